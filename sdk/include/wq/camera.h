// `wq::Camera` and `wq::CameraEx`: the calibration and settings interface of the device's
// cameras. Operations a camera does not offer throw the SDK's "Not implemented" pointer.
#pragma once

#include <wq/calibration.h>
#include <wq/camera_model.h>

#include <memory>
#include <vector>

namespace wq {

class Camera {
public:
    virtual ~Camera() = default;

    // Each default throws a pointer to a new std::logic_error("Not implemented")
    // (wq/not_implemented.h); the catcher owns it.
    virtual const std::vector<Calibration>& calibration() const;
    virtual bool setResolution(int resolution);
    virtual bool setFramerate(float framerate);
    virtual bool setExposure(int aecMode, int exposureGain, float exposureTimeMs);
    virtual bool setBrightness(int brightness);
};

// A camera that also offers its calibrations with the special unified models and the camera model
// of the frames it delivers. Camera is a virtual base, so a stream class that is also a camera
// through its stream interface holds one Camera.
class CameraEx : public virtual Camera {
public:
    ~CameraEx() override = default;

    virtual const std::vector<CalibrationEx>& calibrationEx() const = 0;
    // The model of the frames last seen; empty by default.
    virtual std::shared_ptr<CameraModel> cameraModel() const;
    // cameraModel() as a one-element list, or an empty list when it is empty.
    virtual std::vector<std::shared_ptr<CameraModel>> camerasModel() const;
};

}  // namespace wq
