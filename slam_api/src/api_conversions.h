// Conversions between the public records of the SLAM interface and the core records of the
// engine (IMU samples, poses, frames, colour and ToF images, calibrations, camera rigs).
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/cameras/multi_cameras.h"
#include "slam/config/on_pose_from.h"
#include "slam/core/frame.h"
#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/input/input_records.h"
#include "slam/input/slam_records.h"
#include "slam/planes/planar_surface.h"
#include "slam_api/include/fq/slam_outputs.h"
#include "slam_api/include/fq/slam_types.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace fq {

// Same matrix, stored column by column.
fq::Transform_<double> api_to_core(const Transform& transform);
// Rates, specific force, magnetometer, time and temperature; the accelerometer and gyroscope
// validity flags set; the sample's own flags and id are not used.
ImuData api_to_core(const Imu& imu);
// An empty pointer gives a default sample.
ImuData api_to_core(const std::shared_ptr<Imu>& imu);
// Rotation, translation and timestamp only.
w::PoseT api_to_core(const Pose& pose);
// A model with fewer values than its type needs throws std::runtime_error naming the camera and
// both counts, before anything is built; extra values are ignored.
std::shared_ptr<CalibrationXModel> api_to_core(const CalibrationModels& calibration);
// The pixels of a public image record, shared, with the record's byte count (0: not given). A
// buffer shorter than the geometry gives an image without pixels and one ERROR line naming `what`.
fqMat api_image(int rows, int cols, int type, std::shared_ptr<const std::uint8_t> data, std::size_t size,
                const std::string& what);
// One frame per image, pixels shared; descriptors binary when `binary` is 1. An image whose
// point and descriptor lists differ keeps their first min(n, m) pairs (one ERROR line); one whose
// buffer is shorter than its geometry is left without pixels (api_image).
std::shared_ptr<w::Frames> api_to_core(const GrayscaleImages& images, int binary);
// An empty pointer gives an empty pointer.
std::shared_ptr<w::Frames> api_to_core(const std::shared_ptr<GrayscaleImages>& images, int binary);

// An empty pointer gives an empty set.
CalibrationModels core_to_api(const std::shared_ptr<CalibrationXModel>& calibration);
// Zeroed flags; id from a process-wide counter starting at 0.
Imu core_to_api(const ImuData& sample);
Pose core_to_api(const w::PoseT& pose);
// Source from origins 0, 18 and 19 only; every other origin leaves FromUndefined.
Pose core_to_api(const w::PoseT& pose, w::OnPoseFrom origin);
std::shared_ptr<GrayscaleImages> core_to_api(const w::Frames& frames);
std::shared_ptr<GrayscaleImages> core_to_api(const std::shared_ptr<w::Frames>& frames);
std::shared_ptr<RGB> core_to_api(const std::shared_ptr<FqSlamRGB>& image);
// id from a second process-wide counter starting at 0.
std::shared_ptr<ToF> core_to_api(const w::Frame& frame);
// Origins 0, 18, 19, 20 give FromStereo, FromLyapunov, FromGyroFilter, FromRobotFilter; the rest
// FromUndefined.
Pose::PoseFrom core_to_api(w::OnPoseFrom origin);
// normal and distance = −d from the plane's equation, origin = the plane frame's translation,
// points = the closed border; id = the surface's identifier, or the given key, in decimal.
Plane core_to_api(const w::PlanarSurface& surface);
Plane core_to_api(const w::PlanarSurface& surface, std::uint64_t key);

// One camera per model, its rotation re-orthonormalised; a type the factory does not build gives
// a camera without a model, which users of the rig must test.
fq::MultiCameras_<double> convert_to_fq_cameras(const CalibrationModels& calibration);
fq::MultiCameras_<float> convert_to_fq_cameras_f(const CalibrationModels& calibration);

void save_txt(const std::string& path, const std::shared_ptr<CalibrationXModel>& calibration);
void save_txt_binary(const std::string& prefix, const std::shared_ptr<CalibrationXModel>& calibration);

// The keypoints of an image paired with their descriptors: min(points, descriptors), with one
// ERROR line naming the camera and both counts when they differ.
std::size_t paired_keypoints(const GrayscaleImage& image, std::size_t camera);

// The map re-expression of redefineMapCoordinate(Transform_, in, out) with the public pose's
// rotation and translation as T (its timestamp is not used).
bool redefineMapCoordinate(Pose pose, std::streambuf* in, std::streambuf* out);

}  // namespace fq
