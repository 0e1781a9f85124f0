// `wq::ColorCamera` and `wq::ColorCameraEx`: the colour camera stream of devices with one or two
// colour cameras, with their controls (resolution, frame rate, exposure, white balance, focus).
#pragma once

#include <wq/camera.h>
#include <wq/color_image.h>
#include <wq/pose.h>
#include <wq/stream.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace wq {

class Slam;

class ColorCamera : public virtual Stream<const ColorImage&>, public virtual Camera {
public:
    // 0 1920x1080, 1 1280x720, 2 640x480, 3 320x240, 4 2560x1920, 5 3840x2160; passed to the
    // device unchanged.
    enum Resolution : std::int32_t {
        RGB_1920x1080 = 0,
        RGB_1280x720 = 1,
        RGB_640x480 = 2,
        RGB_320x240 = 3,
        RGB_2560x1920 = 4,
        RGB_3840x2160 = 5,
    };
    // Focus: 0 automatic, 1 manual (sent to the device as 0 and 3).
    enum Mode : std::int32_t { AF = 0, MF = 1 };

    ~ColorCamera() override = default;

    // Exposure compensation -9..9.
    virtual bool setCompensation(int compensation) = 0;
    // White balance mode 0..8.
    virtual bool setAwb(int awb) = 0;
    virtual bool setResolution(const Resolution& resolution) = 0;
    // Whether the device's colour camera has autofocus.
    virtual bool isSupportAFRGB() = 0;
    virtual bool setRGBMode(const Mode& mode) = 0;
    // Only in manual focus mode.
    virtual bool setRGBFocalDistance(std::uint8_t distance) = 0;
    // Camera 0 is the first colour camera, 1 the second.
    virtual bool startCameras(int camera) = 0;
    virtual bool stopCameras(int camera) = 0;
    virtual bool setCamsResolution(const Resolution& resolution, int camera) = 0;
    virtual bool setCamsFramerate(float framerate, int camera) = 0;
    // The second colour camera's frames; -1 when the device has none.
    virtual int registerCam2Callback(std::function<void(const ColorImage&)> callback) = 0;
    virtual bool unregisterCam2Callback(int id) = 0;

    using Camera::setResolution;
};

// The colour camera as the device object creates it; the device object sets the weak
// self-reference when it creates the camera.
class ColorCameraEx : public ColorCamera, public std::enable_shared_from_this<ColorCameraEx> {
public:
    ~ColorCameraEx() override = default;

    // Tag detection threads on this camera's frames, as the static operations of
    // wq::TagDetector (wq/tag_detector.h). An empty SLAM pointer logs "Tag detector not started
    // because slam pointer is NULL" and gives an empty identifier; a camera not owned by a
    // shared_ptr throws std::bad_weak_ptr.
    std::string startTagDetector(std::shared_ptr<Slam> slam, const std::string& tagFamily, double tagSize,
                                 double refreshRate);
    bool stopTagDetector(const std::string& id);
    std::map<int, Pose> getTagDetections(const std::string& id);
    std::string getCode(const std::string& id, int index) const;
    std::shared_ptr<ColorCameraEx> getThis();
};

}  // namespace wq
