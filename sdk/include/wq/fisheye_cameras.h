// The fisheye stereo stream: grey images of one capture, the keypoints the device computed on
// them, and the interfaces of the fisheye camera stream with its calibrations and resolutions.
#pragma once

#include <wq/calibration.h>
#include <wq/camera.h>
#include <wq/fisheye_calibration.h>
#include <wq/pose.h>
#include <wq/stream.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wq {

class Slam;
class TagDetector;

// 8-bit grey image, rows back to back; the bytes are shared with the packet they came from.
struct GrayScaleImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::shared_ptr<const std::uint8_t> data;
};

// The images of every fisheye camera of one capture, in camera order.
struct FisheyeImages {
    double hostTimestamp = std::numeric_limits<double>::infinity();  // seconds
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
    std::vector<GrayScaleImage> images;
    std::int64_t id = -1;  // the device's frame number; -1 when it sent none
};

// Keypoints and D-byte descriptors the device computed on the N images of one capture.
template <int N, int D>
struct FisheyeKeyPoints {
    struct Features {
        std::int64_t size;                              // keypoint count k
        std::shared_ptr<const float> keypoints;         // 2k floats: x, y in pixels
        std::shared_ptr<const std::uint8_t> descriptors;  // D·k bytes, in keypoint order
    };

    std::int64_t id = -1;
    double hostTimestamp = std::numeric_limits<double>::infinity();
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
    std::array<Features, N> descriptors;
};

// Images and keypoints of one capture. Only the `descriptors` of the nested keypoint sets are
// filled (keypoints for two cameras, keypoints4 for four); time and frame number are in `images`.
struct Frames {
    FisheyeImages images;
    FisheyeKeyPoints<2, 32> keypoints;
    FisheyeKeyPoints<4, 32> keypoints4;
};

class FisheyeCameras : public virtual Stream<const FisheyeImages&>, public virtual Camera {
public:
    ~FisheyeCameras() override = default;

    // Already rectified images that some devices send on a stream of their own.
    virtual int registerAntiDistortionCallback(std::function<void(const FisheyeImages&)> callback) = 0;
    virtual bool unregisterAntiDistortionCallback(int id) = 0;
    virtual bool checkAntiDistortionSupport() = 0;
};

class FisheyeCamerasEx : public FisheyeCameras, public std::enable_shared_from_this<FisheyeCamerasEx> {
public:
    // Resolution class of the fisheye images, by image width.
    enum ResolutionMode : std::int32_t {
        RESOLUTION_LOW = 1,     // width 300 to 599
        RESOLUTION_MEDIUM = 2,  // width 600 to 999
        RESOLUTION_HIGH = 3,    // width 1000 and more
    };

    FisheyeCamerasEx();
    ~FisheyeCamerasEx() override;

    // Keypoint callbacks of four- and two-camera captures; a capture with another camera count
    // does not reach them. −1 when the device has no fisheye channel.
    virtual int registerKeyPointsCallback(std::function<void(const FisheyeKeyPoints<4, 32>&)> callback) = 0;
    virtual int registerKeyPointsCallback(std::function<void(const FisheyeKeyPoints<2, 32>&)> callback) = 0;
    // False also when the callback was removed but others of its kind remain.
    virtual bool unregisterKeyPointsCallback(int id) = 0;
    virtual bool unregisterKeyPoints4Callback(int id) = 0;
    virtual int registerFramesCallback(std::function<void(const Frames&)> callback) = 0;
    virtual bool unregisterFramesCallback(int id) = 0;

    // One calibration per camera, in camera order (left, right, then left2, right2), for the
    // current resolution; loaded from the device (or the virtual device's file) on first use.
    // The list is replaced by setCalibration and the resolution switch: a caller that keeps it
    // while other threads may replace it copies it first.
    virtual const std::vector<CalibrationEx>& calibrationEx() const = 0;
    // The calibrations as accepted from the device (every completed device read appends).
    virtual const std::vector<CalibrationEx>& defaultcalibration() const = 0;
    // Switches the device, the video transport and the calibration to the mode (2 or 3).
    // A copy of the latest image set (pixels shared); the first call starts the image stream.
    virtual FisheyeImages lastImages() = 0;
    virtual bool setResolutionMode(ResolutionMode mode) = 0;
    // The part of the stream the application supplies (DeviceEx::StereoInputType; 3: nothing).
    virtual std::int32_t externalStereoInputType() = 0;
    virtual bool getAecParameters(std::vector<std::int32_t>& parameters) = 0;
    virtual void setAecParameters(const std::vector<std::int32_t>& parameters) = 0;

    // Tag detection threads on these cameras' frame sets, as the static operations of
    // wq::TagDetector (wq/tag_detector.h); an empty SLAM pointer logs "Tag detector not started
    // because slam pointer is NULL" and gives an empty identifier. Cameras not owned by a
    // shared_ptr throw std::bad_weak_ptr.
    std::string startTagDetector(std::shared_ptr<Slam> slam, const std::string& tagFamily, double tagSize,
                                 double refreshRate);
    bool stopTagDetector(const std::string& id);
    std::map<int, Pose> getTagDetections(const std::string& id);
    std::string getCode(const std::string& id, int index) const;

    // One-shot detection with one detector per family, built from calibrationEx() on first use
    // and kept for the life of this object (empty results while there is no calibration).
    // Poses relative to the device, stamped with the frame set's times.
    std::vector<std::pair<int, Pose>> detectTags(const FisheyeImages& images, const std::string& tagFamily,
                                                 double tagSize);
    // The same on the latest frame set: the first call subscribes to this stream for good and
    // normally finds none yet.
    std::vector<std::pair<int, Pose>> detectTags(const std::string& tagFamily, double tagSize);
    // The latest frame set's tags in the SLAM world, through slam->getPoseAt at its time.
    std::vector<std::pair<int, Pose>> detectTags(std::shared_ptr<Slam> slam, const std::string& tagFamily,
                                                 double tagSize);
    // Corners of the tags in one grey image.
    std::vector<std::pair<int, std::array<std::array<double, 2>, 4>>> detectTags(const GrayScaleImage& image,
                                                                                 const std::string& tagFamily);

private:
    struct TagState;

    std::shared_ptr<FisheyeCamerasEx> getThis();
    std::shared_ptr<TagDetector> getDetector(const std::string& tagFamily);
    FisheyeImages latestTagFrame();

    std::unique_ptr<TagState> m_tagState;
};

}  // namespace wq
