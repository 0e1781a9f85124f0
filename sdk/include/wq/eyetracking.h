// The eye-tracking interfaces: the eye cameras, the gaze stream and the iris stream.
#pragma once

#include <wq/camera.h>
#include <wq/stream.h>

namespace wq {

struct EyetrackingImage;
struct WQ_ET_EYE_DATA_EX;
struct WQ_IRIS_DATA;

class EyetrackingCamera : public virtual Stream<const EyetrackingImage&>, public virtual Camera {
public:
    ~EyetrackingCamera() override = default;

    using Camera::setExposure;
    // True when the device accepted the setting.
    virtual bool setExposure(int leftGain, float leftTimeMs, int rightGain, float rightTimeMs) = 0;
    virtual bool setLedBrighness(int eye, int index, int brightness) = 0;
};

class GazeStream : public virtual Stream<const WQ_ET_EYE_DATA_EX&> {
public:
    ~GazeStream() override = default;
};

class IrisStream : public virtual Stream<const WQ_IRIS_DATA&> {
public:
    ~IrisStream() override = default;
};

}  // namespace wq
