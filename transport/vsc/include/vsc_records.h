// The records of the vendor-specific channel's commands and results: the stereo-depth
// configuration, the camera-control and audio blocks, the device map, and neural-network detections.
#pragma once

#include "transport/common/include/byte_buffer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace FqSlam {

#pragma pack(push, 1)
// On-device stereo depth set-up, sent as is (82 bytes, little-endian).
struct sgbm_config {
    uint32_t enable_dewarp = 0;
    float dewarp_zoom_factor = 3.5f;
    uint32_t enable_disparity = 1;
    uint32_t enable_depth = 1;
    uint32_t enable_point_cloud = 0;
    float baseline = 0.08f;  // metres
    float fov = 135.0f;      // degrees
    uint8_t disparity_confidence_threshold = 200;
    float homography[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row by row
    // Device parameters passed through without meaning on this side.
    uint32_t device_param0 = 1;
    float device_param1 = 2.2f;
    uint32_t device_param2 = 1;
    uint8_t device_param3 = 0;
    uint16_t device_param4 = 5000;
    uint16_t device_param5 = 100;
};
#pragma pack(pop)
static_assert(sizeof(sgbm_config) == 82, "sgbm_config is the device's 82-byte block");

// A camera control block: selector, control identifier, value, then control-specific bytes.
struct wqusb_data_t {
    uint8_t bytes[26] = {};
};
static_assert(sizeof(wqusb_data_t) == 26);

// The audio parameter block: byte 0 = 1, byte 1 = parameter number, byte 2 = value.
struct audio_arg_t {
    uint8_t bytes[26] = {};
};
static_assert(sizeof(audio_arg_t) == 26);

// Speaker audio settings, sent as one byte each (parameters 1, 2 and 3 of the audio parameter
// block). The device defines the encodings; the host paces the sound by their byte rate: 8 bytes
// per millisecond, 6 times that for rate 0 and twice for rate 1, doubled again by channels 0 and
// by bandwidth 0.
enum Audio_Rate : int32_t {};
enum Audio_Setereo : int32_t {};
enum Audio_Bandwidth : int32_t {};

// A map of the device's on-board SLAM as an opaque blob; a default map is empty.
struct binary_map {
    int32_t size = 0;  // bytes in data
    ByteBuffer data;   // null when size is 0
};

// Width and height of an image source, in pixels.
struct SourceSize {
    int width = 0;
    int height = 0;
    bool operator==(const SourceSize&) const = default;
};

struct object_keypoint {
    double x = -1;
    double y = -1;
    double confidence = -1;
};

// One neural-network detection, scaled to the source image.
struct object {
    int32_t shape = 0;    // 0 bounding box, 1 human pose
    int32_t typeID = 0;   // -1 for human poses
    std::string type;     // empty when the id has no name
    double x = 0;         // top-left corner, pixels
    double y = 0;
    double width = 0;
    double height = 0;
    double confidence = 0;
    std::vector<object_keypoint> keypoints;  // 18 for human poses
};

// The neural-network descriptor as the application sees it: what the detections mean and which
// sources' results are turned by 180 degrees.
struct object_descriptor {
    std::string type;
    std::vector<std::string> classes;
    double threshold = 0.5;
    bool flip_stereo = true;
    bool flip_rgb = false;
    bool flip_tof = false;
    bool enable_3dbbox = false;
    std::vector<double> prior_bbox_z;  // per class, metres
};

// Raw network output as 32-bit floats.
struct cnn_raw_wrapper {
    std::shared_ptr<float> data;
    int32_t dataSize = 0;  // number of floats
    double hostTimestamp = 0;  // µs
    uint64_t deviceTimestamp = 0;
};

}  // namespace FqSlam
