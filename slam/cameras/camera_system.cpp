/*
 * Turns legacy rig records into rigs of one precision. For each camera the model is cloned out of
 * its record, the extrinsic is cast and its rotation made orthonormal again, and the two are
 * appended together. Building a whole rig is a loop over the single-camera append, so both routes
 * give the same camera. The other functions convert poses between precisions and compare
 * transforms.
 */
#include "slam/cameras/camera_system.h"

#include "slam/core/rotation.h"

#include <stdexcept>
#include <string>

namespace {

// The empty tag argument selects the overload at compile time, so template code writes one call
// for both precisions.
const std::shared_ptr<fq::CameraModel_<float>>& model_of(const UCM& ucm, FloatingType<float>) { return ucm.model_f(); }
const std::shared_ptr<fq::CameraModel_<double>>& model_of(const UCM& ucm, FloatingType<double>) {
    return ucm.model_d();
}

}  // namespace

template <typename T>
std::shared_ptr<fq::CameraModel_<T>> UCM_2_CameraModel(UCM ucm, FloatingType<T> precision) {
    // The copy clones the models the record holds, so the result is never shared with a caller.
    const UCM copy(ucm);
    // model_of gives a reference into the local copy; returning by value takes a share of the
    // model, which therefore outlives the copy.
    return model_of(copy, precision);
}

template <typename T>
void append_rig_camera(fq::MultiCameras_<T>& rig, const fq::Transform_<double>& extrinsic, const UCM& ucm,
                       std::size_t index) {
    std::shared_ptr<fq::CameraModel_<T>> model = UCM_2_CameraModel(ucm, FloatingType<T>());
    // Tested before anything is appended, so a throw leaves the rig as it was.
    if (!model)
        throw std::runtime_error("create_camera_system: camera " + std::to_string(index) + " has no camera model");
    fq::Transform_<T> Rt = extrinsic.cast<T>();
    // Done after the cast, because rounding the nine entries to float disturbs orthonormality
    // again.
    w::re_orthogonalize(Rt.R);
    rig.cameras.emplace_back(Rt, std::move(model));
}

template <typename T>
fq::MultiCameras_<T> create_camera_system(const MultiCameras& legacy) {
    fq::MultiCameras_<T> rig;
    rig.cameras.reserve(legacy.size());
    for (std::size_t i = 0; i < legacy.size(); ++i) append_rig_camera(rig, legacy.cameras[i], legacy.cameras[i].ucm, i);
    rig.time_shift_us = legacy.time_shift_us;
    return rig;
}

template <typename T>
fq::Transform_<T> pose_to_transform(const w::PoseT& pose) {
    return pose.cast<T>();
}

fq::Transform_<double> transform_to_pose(const fq::Transform_<double>& transform) { return transform; }
fq::Transform_<double> transform_to_pose(const fq::Transform_<float>& transform) { return transform.cast<double>(); }

namespace fq {
bool operator!=(const Transform_<double>& a, const Transform_<double>& b) {
    // No tolerance: values one rounding step apart are unequal, while 0.0 and -0.0 are equal.
    for (int i = 0; i < 9; ++i)
        if (!(a.R.data()[i] == b.R.data()[i])) return true;
    for (int i = 0; i < 3; ++i)
        if (!(a.t[i] == b.t[i])) return true;
    return false;
}
}  // namespace fq

template std::shared_ptr<fq::CameraModel_<float>> UCM_2_CameraModel(UCM, FloatingType<float>);
template std::shared_ptr<fq::CameraModel_<double>> UCM_2_CameraModel(UCM, FloatingType<double>);
template void append_rig_camera<float>(fq::MultiCameras_<float>&, const fq::Transform_<double>&, const UCM&,
                                       std::size_t);
template void append_rig_camera<double>(fq::MultiCameras_<double>&, const fq::Transform_<double>&, const UCM&,
                                        std::size_t);
template fq::MultiCameras_<float> create_camera_system<float>(const MultiCameras&);
template fq::MultiCameras_<double> create_camera_system<double>(const MultiCameras&);
template fq::Transform_<float> pose_to_transform<float>(const w::PoseT&);
template fq::Transform_<double> pose_to_transform<double>(const w::PoseT&);
