// Builders of typed camera rigs from a rig calibration or a legacy rig, the conversion of a
// legacy intrinsic record into one shared model, and pose/transform conversions between precisions.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/cameras/multi_cameras.h"
#include "slam/config/transform.h"

#include <memory>

class CalibrationXModel;

// Selects the precision of UCM_2_CameraModel.
template <typename T>
struct FloatingType {};

// A private clone of the record's model of precision T (its float model for float, its double
// model for double); an empty pointer when the record has none.
template <typename T>
std::shared_ptr<fq::CameraModel_<T>> UCM_2_CameraModel(UCM ucm, FloatingType<T>);

// One camera per calibration camera, in order: its extrinsic in precision T with the rotation
// re-orthonormalised in that precision, and a private clone of its checking model. The time shift
// is copied. A null calibration throws std::invalid_argument; a camera without a model (a type the
// factory does not build) throws std::runtime_error naming its index. Nothing is returned then.
template <typename T>
fq::MultiCameras_<T> create_camera_system(const std::shared_ptr<CalibrationXModel>& calibration);
// The same from a legacy rig; the models are private clones, never shared with the legacy rig.
template <typename T>
fq::MultiCameras_<T> create_camera_system(const MultiCameras& rig);

// The pose's rotation and translation in precision T; the time is dropped.
template <typename T>
fq::Transform_<T> pose_to_transform(const w::PoseT& pose);
fq::Transform_<double> transform_to_pose(const fq::Transform_<double>& transform);
fq::Transform_<double> transform_to_pose(const fq::Transform_<float>& transform);

namespace fq {
// True when any of the twelve values differs or is NaN: a transform holding a NaN is unequal to
// itself.
bool operator!=(const Transform_<double>& a, const Transform_<double>& b);
}  // namespace fq

extern template std::shared_ptr<fq::CameraModel_<float>> UCM_2_CameraModel(UCM, FloatingType<float>);
extern template std::shared_ptr<fq::CameraModel_<double>> UCM_2_CameraModel(UCM, FloatingType<double>);
extern template fq::MultiCameras_<float> create_camera_system<float>(const std::shared_ptr<CalibrationXModel>&);
extern template fq::MultiCameras_<double> create_camera_system<double>(const std::shared_ptr<CalibrationXModel>&);
extern template fq::MultiCameras_<float> create_camera_system<float>(const MultiCameras&);
extern template fq::MultiCameras_<double> create_camera_system<double>(const MultiCameras&);
extern template fq::Transform_<float> pose_to_transform<float>(const w::PoseT&);
extern template fq::Transform_<double> pose_to_transform<double>(const w::PoseT&);
