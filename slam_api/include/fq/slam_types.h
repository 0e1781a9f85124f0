// Public records that applications and the device SDK exchange with the SLAM library (IMU samples,
// poses, grey, colour and ToF images, calibration sets, detections), with their free functions.
#pragma once

#include "array.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Conventions: times are host seconds on the monotonic clock; a rotation is nine doubles row by
// row (element (r, c) at 3r + c) mapping local into reference coordinates, p' = R p + t; metres.
namespace fq {

struct Timestamp {
    double t = -1.0;  // host seconds
};

struct Transform {
    Array<double, 9> rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    Array<double, 3> translation{};
};

// One IMU sample. The recorder writes it field by field at these offsets (a file format).
struct Imu {
    double accel[3] = {0, 0, 0};            // specific force in g (9.80665 m/s²)
    bool flags[3] = {false, false, false};  // from the device sample; not read by the library
    double gyro[3] = {0, 0, 0};             // rad/s
    double magneto[3] = {0, 0, 0};          // as delivered by the device
    double temperature = 0;                 // kelvin, as delivered by the device
    double timestamp = -1;                  // host seconds; -1 when unset
    std::int64_t id = -1;                   // sequence number; -1 when unset
};
static_assert(sizeof(bool) == 1);
static_assert(sizeof(Imu) == 104);
static_assert(offsetof(Imu, accel) == 0);
static_assert(offsetof(Imu, flags) == 24);
static_assert(offsetof(Imu, gyro) == 32);
static_assert(offsetof(Imu, magneto) == 56);
static_assert(offsetof(Imu, temperature) == 80);
static_assert(offsetof(Imu, timestamp) == 88);
static_assert(offsetof(Imu, id) == 96);

struct Pose {
    enum PoseFrom : std::int32_t {
        FromStereo = 0,
        FromLyapunov = 1,
        FromGyroFilter = 2,
        FromRobotFilter = 3,
        FromUndefined = 4,
    };

    PoseFrom source = FromUndefined;
    std::int32_t tracking_state = 2;  // 1 tracking, 0 not tracking, 2 not set
    double timestamp = -1.0;          // host time, seconds
    std::int32_t confidence = 0;      // 0 to 100
    Array<double, 9> rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};  // row by row
    Array<double, 3> translation{};                         // metres
    std::int32_t inlier_count = 0;
    std::int32_t extra_inlier_count = 0;
    bool localized = false;
    bool localized_on_map = false;
    Array<double, 3> linear_velocity{};       // m/s
    Array<double, 3> angular_velocity{};      // rad/s
    Array<double, 3> linear_acceleration{};   // m/s²
    Array<double, 3> angular_acceleration{};  // rad/s²
    double prediction = 0.0;                  // seconds predicted beyond the source state
};

// One camera image, 8-bit grey, with the device's keypoints: descriptors[k] describes points[k].
struct GrayscaleImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::shared_ptr<const std::uint8_t> data;
    std::vector<Array<float, 2>> points;         // pixels, x then y
    std::vector<Array<short int, 16>> descriptors;
    // Bytes at data; 0 when the producer does not say (width · height are then taken as present).
    // An image whose buffer is shorter than width · height is dropped by the library.
    std::size_t size = 0;

    GrayscaleImage() = default;
    GrayscaleImage(std::int32_t width_, std::int32_t height_, std::shared_ptr<const std::uint8_t> data_,
                   std::size_t size_ = 0)
        : width(width_), height(height_), data(std::move(data_)), size(size_) {}
};

// One capture of all fisheye cameras, in camera order.
struct GrayscaleImages {
    // The device's per-capture exposure word, carried as it is.
    struct Exposure {
        std::uint16_t gain = 0;
        std::uint16_t exposure = 0;
        Array<std::uint8_t, 4> further{};
    };

    double timestamp = -1.0;
    std::int64_t id = -1;
    std::vector<GrayscaleImage> images;
    Exposure exposure;
    std::int16_t capture_value = 0;  // the device's per-capture 16-bit value, carried as it is

    // Image i; std::out_of_range outside the set.
    const GrayscaleImage& fisheye(int i) const {
        if (i < 0 || static_cast<std::size_t>(i) >= images.size())
            throw std::out_of_range("GrayscaleImages::fisheye: no image " + std::to_string(i) + " in a set of " +
                                    std::to_string(images.size()));
        return images[static_cast<std::size_t>(i)];
    }
};
static_assert(sizeof(GrayscaleImages::Exposure) == 8);

// Duplicates: the same non-zero number of images, each pair of equal size with both pixel
// buffers set and all width × height bytes equal.
bool check_same_images(const GrayscaleImages& a, const GrayscaleImages& b);

struct RGB {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t data_size = 0;  // bytes
    double timestamp = -1.0;
    std::int64_t id = -1;
    std::shared_ptr<const std::uint8_t> data;
    std::int32_t codec = 0;  // the SDK's colour codec code, passed through
};

struct ToF {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double timestamp = -1.0;
    std::int64_t id = -1;
    std::shared_ptr<const std::uint8_t> data;  // 32-bit float depth per pixel
    // Bytes at data; 0 when the producer does not say (width · height · 4 are then taken as
    // present). A frame whose buffer is shorter than that is dropped by the library.
    std::size_t size = 0;
};

// Per camera, landmark identifier to image position.
using Landmarks = std::vector<std::map<int, Array<float, 2>>>;

// One calibration set: per camera its model and its camera-to-IMU transform.
struct CalibrationModels {
    struct CalibrationModel {
        // The camera-model type codes of the library.
        using Type = std::uint8_t;
        static constexpr Type PINHOLE = 0, UCMXI = 1, UCMALPHA = 2, EUCM = 3, PDM = 4, DSCM = 5, KBCM = 6,
                              EUCM_PDM = 7, SEUCM = 8, GPDCM = 9, VSEUCM = 10, VGPDCM = 11;

        Type type = PINHOLE;
        Array<double, 9> rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};  // camera to IMU, row by row
        Array<double, 3> translation{};
        std::vector<double> values;  // width, height, fx, fy, u0, v0, then the model's parameters

        // Values a type needs: 6 PINHOLE ... 26 VGPDCM; -1 for a code above 11.
        static int value_count(Type type);
    };

    std::vector<CalibrationModel> calibrations;  // camera order
    std::int32_t imu_fisheye_shift_us = 0;

    // Sets camera index's type and its values to the type's count read from `values`. An index
    // beyond the cameras: std::out_of_range; a code above 11: std::runtime_error "fisheye
    // calibration model is undefined"; nothing changes then.
    void setK(std::size_t index, CalibrationModel::Type type, const double* values);
};

struct LocInfo {
    std::vector<std::uint64_t> keyframe_ids;
    std::vector<Pose> keyframe_poses;  // same order
    std::vector<Array<float, 3>> points;
};

struct EdgeHostBuffer {
    std::shared_ptr<const std::int8_t> data;
    std::uint64_t size = 0;  // bytes
    double timestamp = -1.0;
};

// The keypoints of one camera.
struct Detection {
    std::vector<Array<float, 2>> points;
    std::vector<Array<short, 16>> descriptors;
};

// The keypoints of one capture, one Detection per camera.
struct Detections {
    double time = -1.0;
    std::int64_t id = -1;
    std::vector<Detection> detections;
};

struct MapStat {
    std::int32_t first = 1;
    std::int32_t keyframes = 0;
    std::int32_t mean = 0;     // mean of the map's per-keyframe integer list, truncated
    float ratio_2d_3d = 0.0f;  // fraction of 2-D points linked to a 3-D point
};

struct CallbackStatus {
    std::string name;
    std::int32_t calls = 0;
    double time_in_callback = 0.0;  // seconds
    double frequency = 0.0;         // Hz
    double last_call = 0.0;         // seconds
};

// Output records of a session, defined in slam_outputs.h.
struct PointMatches;
struct Map;
struct Plane;
struct AprilTag;
struct PointClouds;
struct Surfaces;

// "FromStereo" ... "FromUndefined"; any other value gives this function's signature text.
std::string poseFromToString(Pose::PoseFrom from);
// Unit quaternion (x, y, z, w) of a row-major rotation.
Array<double, 4> to_quaternion(const Array<double, 9>& rotation);
// Angles (x, y, z) in radians with R = Ry(y) Rx(x) Rz(z).
Array<double, 3> to_yxz_euler(const Array<double, 9>& rotation);

// The binary calibration form (bytes, size), or a file chosen by extension (".txt", ".bin").
// Unreadable input throws std::runtime_error.
CalibrationModels load_calibration(std::pair<const char*, std::size_t> bytes);
CalibrationModels load_calibration(const std::string& path);
// The text form to path.
void save_txt(const std::string& path, const CalibrationModels& calibration);
// prefix + ".txt" (text form) and prefix + ".bin" (binary form).
void save_txt_binary(const std::string& prefix, const CalibrationModels& calibration);
// The text form of the set or of the file at path; the readable layout.
std::ostream& display_calibration(std::ostream& os, const CalibrationModels& calibration);
std::ostream& display_calibration(std::ostream& os, const std::string& path);
std::ostream& display_calibration_nice(std::ostream& os, const CalibrationModels& calibration);

}  // namespace fq
