// `wq::TofCamera`: the time-of-flight depth camera stream, with the sensor families, resolutions
// and frame rates it names.
#pragma once

#include <wq/camera.h>
#include <wq/point_cloud.h>
#include <wq/stream.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace wq {

// One ToF frame: depth, IR intensity or point cloud. Copies share the pixel bytes.
struct DepthImage {
    // Content of data. Other values are further data kinds of the device, delivered unchanged.
    enum class Type : std::int32_t {
        Depth_16 = 0,    // depth in millimetres, 16-bit, 2 bytes per pixel
        Depth_32 = 1,    // depth in metres, 32-bit float, 4 bytes per pixel
        IR = 2,          // IR intensity, 16-bit
        Cloud = 3,       // x, y, z as three 32-bit floats per pixel
    };
    Type type = Type::Depth_32;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double confidence = 0.0;
    std::shared_ptr<const std::uint8_t> data;  // row after row
    std::uint32_t dataSize = 0;                // bytes in data
    double hostTimestamp = std::numeric_limits<double>::infinity();  // seconds
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
};

// One RGB-D image: per depth pixel 7 bytes, row after row: red, green, blue of the colour seen
// there (0, 0, 0 where it projects nowhere), then the depth in metres as a float in native byte
// order at byte 3 (not aligned).
struct DepthColorImage {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::shared_ptr<const std::uint8_t> data;
    double hostTimestamp = std::numeric_limits<double>::infinity();  // of the depth image, seconds
};

class TofCamera : public virtual Stream<const DepthImage&>, public virtual Camera {
public:
    // 0..3 device stream modes as they are; 4 is device mode 1 with the frames moved into the
    // SLAM world frame, y turned around.
    enum StreamMode : std::int32_t { CloudOnSlamCoordinates = 4 };
    // Default family: 0, 1, 2. Sony: an index into the ToF type's valid modes.
    enum DistanceMode : std::int32_t { Short = 0, Middle = 1, Long = 2 };
    // 0 the default family (pmd point-cloud layout), 1 Sony.
    enum Manufacturer : std::int32_t { Pmd = 0, Sony = 1 };
    // 0 VGA (640 × 480), 1 QVGA (320 × 240); 2 is what the default family reports.
    enum Resolution : std::int32_t { VGA = 0, QVGA = 1, DefaultFamily = 2 };
    // Frames per second, sent to the device as one byte.
    enum Framerate : std::int32_t {};
    // Work mode of the Sony ToF processing, sent to the device as one byte.
    enum SonyTofLibMode : std::int32_t {};

    ~TofCamera() override = default;

    // Colour-depth images from the pairing worker; -1 without a colour camera or calibrations.
    virtual int registerColorDepthImageCallback(std::function<void(const DepthColorImage&)> callback) = 0;
    virtual bool unregisterColorDepthImageCallback(int id) = 0;
    // Every second pixel of every second row, in the depth unit, in the ToF camera frame.
    virtual std::shared_ptr<PointCloud> depthImageToPointCloud(const DepthImage& image) const = 0;
    // The points of a cloud image (type 3) as they are.
    virtual std::shared_ptr<PointCloud> formatPmdCloudToPointCloudStruct(const DepthImage& image) const = 0;
    virtual bool setStreamMode(StreamMode mode) = 0;
    virtual bool setDistanceMode(DistanceMode mode) = 0;
    virtual Resolution getResolution() = 0;
    virtual Manufacturer getManufacturer() = 0;
    virtual bool setLibWorkMode(SonyTofLibMode mode) = 0;
    virtual bool enableTofIr(bool enable) = 0;
    virtual bool setMode(int mode) = 0;
    virtual bool setSonyTofSetting(SonyTofLibMode libMode, Resolution resolution, Framerate framerate) = 0;
    virtual void setTofIrGamma(double gamma) = 0;
    virtual void setFilterFile(std::string path) = 0;
};

}  // namespace wq
