// `wq::SgbmCamera`: the stereo depth (semi-global block matching) stream computed on the device,
// its configuration record `wq::sgbm_config` and its frames `wq::SgbmImage`.
#pragma once

#include <wq/camera.h>
#include <wq/point_cloud.h>
#include <wq/stream.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace wq {

// The device's stereo depth configuration. The device interprets every field; the SDK passes them
// unchanged (max_distance and min_distance are shown in millimetres by the viewer).
struct sgbm_config {
    std::int32_t enable_dewarp = 1;
    float dewarp_zoom_factor = 1.0f;
    std::int32_t enable_disparity = 0;
    std::int32_t enable_depth = 1;
    std::int32_t enable_point_cloud = 0;
    float baseline = 0.08f;
    float fov = 96.0f;
    std::uint8_t disparity_confidence_threshold = 255;
    float homography[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row by row
    std::int32_t device_param_1 = 1;
    float device_param_2 = 2.2f;
    std::int32_t device_param_3 = 0;
    std::uint8_t device_param_4 = 0;
    std::uint16_t max_distance = 8000;
    std::uint16_t min_distance = 100;
};

// One stereo depth result, its bytes shared with the transport packet.
struct SgbmImage {
    enum Type : std::int32_t {
        SGBM_DATA = 0,         // the disparity output
        SGBM_DEPTH_DATA = 1,   // 16 bits per pixel
        SGBM_POINT_CLOUD = 2,  // 6 bytes per pixel
    };
    Type type = SGBM_DATA;
    std::size_t width = 0;
    std::size_t height = 0;
    std::shared_ptr<const std::uint8_t> data;
    std::int32_t dataSize = 0;
    double hostTimestamp = std::numeric_limits<double>::infinity();  // receive time, seconds
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
};

class SgbmCamera : public virtual Stream<const SgbmImage&>, public virtual Camera {
public:
    // 1 asks the device for output kind 3, any other value for kind 67.
    enum Mode : std::int32_t { Default = 0, Kind3 = 1 };
    // 0 frames of 640x480 pixels, 1 of 1280x720.
    enum Resolution : std::int32_t { RES_640x480 = 0, RES_1280x720 = 1 };

    ~SgbmCamera() override = default;

    using Stream<const SgbmImage&>::start;

    virtual Mode mode() const = 0;
    // Keeps the configuration and sends it with the start.
    virtual bool start(const sgbm_config& config) = 0;
    // JSON text {"sgbm_config": {...}}; the device is started whether or not the text was valid.
    virtual bool start(const std::string& json) = 0;
    virtual bool setConfig(const std::string& json) = 0;
    virtual bool setSgbmResolution(const Resolution& resolution) = 0;
    // Judged from the size of the last frame; 0 when it is neither size.
    virtual Resolution getSgbmResolution() = 0;
    // A 16-bit depth image lifted through the first fisheye camera's model: one point per pixel
    // whose ray can be traced, in row-major order (distance along the ray, in the image's unit).
    // Empty pointer without a fisheye model; a cloud without points when dataSize ≠ w·h·2.
    virtual std::shared_ptr<PointCloud> depthImageToPointCloud(const SgbmImage& image) const = 0;
};

}  // namespace wq
