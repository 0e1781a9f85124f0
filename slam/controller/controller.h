// The controller tracker's type: its model, controller identifier and IMU calibration mode codes,
// and the private state record that every stage of the tracker shares.
#pragma once

namespace ctrl {

class Controller {
public:
    // 1: the pair of two-ring controllers; any other value: the single 10-LED controller.
    using Type = int;
    // 0: the single controller; 1 and 2: the first and second of a pair.
    using ControllerId = int;
    // 0: off; > 0: online LED-to-IMU calibration; ≥ 2: patterns without the preset rotation.
    using ImuCalibrationMode = int;

    struct Private;
};

}  // namespace ctrl
