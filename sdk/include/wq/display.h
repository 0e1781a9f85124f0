// `wq::Display` and `wq::DisplayEx`: the head-mounted display of a headset: on, off, brightness,
// and the stereo calibration of its two eyes (index 0 the left eye, 1 the right eye).
#pragma once

#include <wq/calibration.h>
#include <wq/camera_model.h>

#include <memory>
#include <vector>

namespace wq {

class Display {
public:
    // The eyes' calibrations without their special unified models.
    virtual const std::vector<Calibration>& calibration() = 0;
    virtual bool open() = 0;
    virtual bool close() = 0;
    // The level's low byte is sent.
    virtual bool setBrightnessLevel(int level) = 0;
    virtual ~Display() = default;
};

class DisplayEx : public Display {
public:
    // Read from the device on first use; empty while nothing could be read.
    virtual const std::vector<CalibrationEx>& calibrationEx() = 0;
    // One model per eye that has a polynomial-distortion model, from the calibration held (it is
    // not read from the device).
    virtual std::vector<std::shared_ptr<CameraModel>> camerasModel() { return {}; }
};

}  // namespace wq
