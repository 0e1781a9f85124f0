// The controller tracker in the library's core types: its model, identifier and IMU calibration
// mode codes, the IMU and pose inputs, the per-identifier pose queries, and the private state.
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/core/image.h"
#include "slam/core/imu_data.h"
#include "slam/core/transform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace ctrl {

class Controller {
public:
    // 1: the pair of two-ring controllers; any other value: the single 10-LED controller.
    using Type = int;
    // 0: the single controller; 1 and 2: the first and second of a pair.
    using ControllerId = int;
    // 0: off; > 0: online LED-to-IMU calibration; ≥ 2: patterns without the preset rotation.
    using ImuCalibrationMode = int;
    // The headset (body → world) at a host time in seconds; time −1: no pose known.
    using HeadsetPoseAt = std::function<w::PoseT(double)>;
    // Identifier, controller → world pose with its time, confidence.
    using OnControllerPose = std::function<void(ControllerId, const w::PoseT&, double)>;
    // Pose (time −1: none) and confidence.
    using PoseAnswer = std::pair<w::PoseT, double>;

    struct Private;

    // Throws std::runtime_error for a pattern below 4 LEDs and, in synthetic mode,
    // std::out_of_range for a rig without cameras. randomSeed: the seed of the relocalisation's
    // random draws (trackers made with the same seed draw the same).
    Controller(Type type, const std::shared_ptr<CalibrationXModel>& calibration, HeadsetPoseAt headsetPoseAt,
               OnControllerPose onControllerPose, bool synthetic, ImuCalibrationMode mode,
               std::uint64_t randomSeed = 1);
    // Stops every worker thread of the tracker before its state goes.
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Identifier 2 feeds controller index 1, every other identifier index 0. Any thread. The
    // filter keeps at most ControllerPoseFilter::kMaxPendingImu samples waiting, dropping the oldest.
    void pushControllerImu(const ImuData& sample, ControllerId id);
    // Queues one frame set (one image per rig camera, in rig order, host seconds) for the LED
    // worker, which the first call starts. A set with more images than cameras, or with an image
    // without pixels or not of camera 0's size, is dropped with an ERROR. Any thread.
    void pushLedFrames(const std::vector<fqMat>& images, double time);
    // Always throws std::runtime_error: poses from the controller's own cameras are not taken.
    void pushControllerSlamPose(const fq::Transform_<double>& pose, double time);
    // Every identifier of the model (0 alone, or 1 and 2), each with its filter's answer at the
    // time: the identity with time −1 and confidence 0 where none can be given.
    std::map<ControllerId, PoseAnswer> getControllersPoseInWorldAt(double time) const;
    ImuCalibrationMode imuCalibrationMode() const;
    bool syntheticLEDs() const;

    // The shared state, for the stages of the tracker and their tests.
    Private& state() { return *d_; }
    const Private& state() const { return *d_; }

    // The controller index of an identifier.
    static std::size_t indexOf(ControllerId id) { return id == 2 ? 1 : 0; }

private:
    std::unique_ptr<Private> d_;
};

}  // namespace ctrl
