// Crossings between the SDK's public records and the SLAM library's: poses, transforms, IMU
// samples, calibrations, planes, 3-D points, grey images and tags. Stateless and thread-safe; pixels
// are shared, never copied.
//
// Units: SDK accelerations are m/s², the library's g; SDK confidence is 0..1, the library's an
// integer percentage. Rotations cross in their stored order (row by row on both sides).
#pragma once

#include <wq/calibration.h>
#include <wq/fisheye_cameras.h>
#include <wq/imu_sensor.h>
#include <wq/pose.h>
#include <wq/slam.h>
#include <wq/tag_detector.h>
#include <wq/transform.h>

#include <fq/apriltag_detector.h>
#include <fq/slam_outputs.h>
#include <fq/slam_types.h>

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace wq {

// Host timestamp, translation, rotation (quaternion recomputed), motion vectors; confidence
// c / 100 clamped to [0, 1], except the library's 255 ("unknown"), which gives 0. The edge
// timestamp is left as it was.
void convert(Pose& to, const fq::Pose& from);
// Timestamp, translation, rotation, motion vectors; confidence rounded to a percentage (half away
// from zero). Source and tracking state keep the target's values.
void convert(fq::Pose& to, const Pose& from);

void convert(Transform& to, const fq::Transform& from);
Transform convert_(const fq::Transform& from);
void convert(fq::Transform& to, const Transform& from);
fq::Transform convert_(const Transform& from);

// Accelerometer to g; the edge timestamp is not carried, the target's identifier stays.
void convert(fq::Imu& to, const Imu& from);

// One camera model with the camera's extrinsic: type 1 (w, h, fx, fy, u0, v0, xi), type 4 (w, h,
// fx, fy, u0, v0, the five distortion values, 0, 0) or type 8 (w, h, fx, fy, u0, v0, eu, ev,
// alpha, beta).
fq::CalibrationModels::CalibrationModel convert_(const UnifiedCameraModel& model, const Transform& extrinsic);
fq::CalibrationModels::CalibrationModel convert_(const PolynomialDistortionCameraModel& model,
                                                 const Transform& extrinsic);
fq::CalibrationModels::CalibrationModel convert_(const SpecialUnifiedCameraModel& model, const Transform& extrinsic);
// The first model of size w × h (unified, then polynomial distortion, then special unified) with
// the calibration's extrinsic; without one, type 0 with no values and rotation and translation 0.
fq::CalibrationModels::CalibrationModel convert_(const CalibrationEx& calibration, int w, int h);

// One model per camera with its extrinsic, the time shift 0. Each camera's model comes from the
// first entry of its model lists, a later list overriding an earlier one: special unified over
// polynomial distortion over unified. A camera without any model keeps type 0 and no values.
fq::CalibrationModels convert_(const std::vector<CalibrationEx>& calibrations);
void convert(fq::CalibrationModels& to, const std::vector<CalibrationEx>& calibrations);
fq::CalibrationModels convert(const std::vector<CalibrationEx>& calibrations);
// One calibration set per polynomial-distortion model of each camera, in camera then list order:
// in the set built for camera i, cameras before i carry their extrinsics without model, camera i
// its model (type 4) and the cameras after i default models.
void convert(std::vector<fq::CalibrationModels>& to, const std::vector<CalibrationEx>& calibrations);

// The target is replaced; the library plane's point on the plane is dropped (0 the other way).
void convert(std::vector<Plane>& to, const std::vector<fq::Plane>& from);
void convert(std::vector<fq::Plane>& to, const std::vector<Plane>& from);
void convert(std::vector<fq::Array<double, 3>>& to, const std::vector<std::array<double, 3>>& from);

// Pixels shared, no features; the set's timestamp -1 and identifier -1 (frame times are not
// carried).
fq::GrayscaleImage convert_(const GrayScaleImage& image);
fq::GrayscaleImages convert_(const FisheyeImages& images);

// Tags: identifier, corners, rotation (stored order), translation and confidence to their places.
fq::AprilTagDetector::TagDetection convert_(const TagDetection& from);
TagDetection convert_(const fq::AprilTagDetector::TagDetection& from);
TagPose convert_(const fq::AprilTagDetector::TagPose& from);
fq::AprilTagDetector::TagPose convert_(const TagPose& from);
// (identifier, pose) per tag pose, in order, the quaternion from the rotation: without time (host
// +∞, edge the smallest int64), or at the given times.
std::vector<std::pair<int, Pose>> convert_(const std::vector<fq::AprilTagDetector::TagPose>& from);
std::vector<std::pair<int, Pose>> convert_(const std::vector<TagPose>& from, std::int64_t edgeTimestampUs,
                                           double hostTimestamp);

// Element i of the result is convert_ of element i.
template <typename To, typename From>
std::vector<To> convertVector_(const std::vector<From>& from) {
    std::vector<To> to;
    to.reserve(from.size());
    for (const From& element : from) {
        to.push_back(convert_(element));
    }
    return to;
}

// The same keys (those of empty vectors too), each vector converted by convertVector_.
template <typename To, typename From>
std::map<int, std::vector<To>> convertMap_(const std::map<int, std::vector<From>>& from) {
    std::map<int, std::vector<To>> to;
    for (const auto& [key, list] : from) {
        to.emplace(key, convertVector_<To>(list));
    }
    return to;
}

// A default-constructed To filled by convert(To&, const From&).
template <typename To, typename From>
To convertTo(const From& from) {
    To to{};
    convert(to, from);
    return to;
}

}  // namespace wq
