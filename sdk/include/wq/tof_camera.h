// `wq::TofCamera`: the time-of-flight depth camera stream, with the sensor families, resolutions
// and frame rates it names.
#pragma once

#include <wq/camera.h>
#include <wq/stream.h>

#include <cstdint>
#include <limits>
#include <memory>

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

class TofCamera : public virtual Stream<const DepthImage&>, public virtual Camera {
public:
    // 0 the default family (pmd point-cloud layout), 1 Sony.
    enum Manufacturer : std::int32_t { Pmd = 0, Sony = 1 };
    // 0 VGA (640 × 480), 1 QVGA (320 × 240); 2 is what the default family reports.
    enum Resolution : std::int32_t { VGA = 0, QVGA = 1, DefaultFamily = 2 };
    // Frames per second, sent to the device as one byte.
    enum Framerate : std::int32_t {};
    // Work mode of the Sony ToF processing, sent to the device as one byte.
    enum SonyTofLibMode : std::int32_t {};

    ~TofCamera() override = default;
};

}  // namespace wq
