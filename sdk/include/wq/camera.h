// `wq::Camera` and `wq::CameraEx`: the calibration and settings interface of the device's
// cameras. Operations a camera does not offer throw the SDK's "Not implemented" pointer.
#pragma once

#include <wq/calibration.h>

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

class CameraEx : public Camera {
public:
    ~CameraEx() override = default;
};

}  // namespace wq
