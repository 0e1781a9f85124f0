// Builders of typed camera rigs camera by camera or from a legacy rig, the conversion of a
// legacy intrinsic record into one shared model, and pose/transform conversions between precisions.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/cameras/multi_cameras.h"
#include "slam/core/transform.h"

#include <cstddef>
#include <memory>

// Selects the precision of UCM_2_CameraModel.
template <typename T>
struct FloatingType {};

// A private clone of the record's model of precision T (its float model for float, its double
// model for double); an empty pointer when the record has none.
template <typename T>
std::shared_ptr<fq::CameraModel_<T>> UCM_2_CameraModel(UCM ucm, FloatingType<T>);

// Appends camera `index` to a rig being built: the extrinsic in precision T with the rotation
// re-orthonormalised in that precision, and a private clone of the record's checking model. A
// record without a model (a type the factory does not build) throws std::runtime_error naming the
// index. The rig builder from a calibration (slam/calibration/calibration.h) adds its cameras so.
template <typename T>
void append_rig_camera(fq::MultiCameras_<T>& rig, const fq::Transform_<double>& extrinsic, const UCM& ucm,
                       std::size_t index);

// One camera per legacy rig camera, in order, as append_rig_camera adds them; the time shift is
// copied. The models are private clones, never shared with the legacy rig.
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
extern template void append_rig_camera<float>(fq::MultiCameras_<float>&, const fq::Transform_<double>&, const UCM&,
                                              std::size_t);
extern template void append_rig_camera<double>(fq::MultiCameras_<double>&, const fq::Transform_<double>&,
                                               const UCM&, std::size_t);
extern template fq::MultiCameras_<float> create_camera_system<float>(const MultiCameras&);
extern template fq::MultiCameras_<double> create_camera_system<double>(const MultiCameras&);
extern template fq::Transform_<float> pose_to_transform<float>(const w::PoseT&);
extern template fq::Transform_<double> pose_to_transform<double>(const w::PoseT&);
