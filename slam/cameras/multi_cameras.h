// The typed camera rig: per camera its camera-to-body transform and one shared camera model of a
// single precision, with the rig's IMU-to-camera time shift, and the rig's text form.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/cameras/camera_pose.h"
#include "slam/core/transform.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

namespace fq {

// The transform maps camera to body coordinates (p_body = R·p_cam + t).
template <typename T>
struct Camera_ : Transform_<T> {
    std::shared_ptr<CameraModel_<T>> model;

    Camera_() = default;
    Camera_(const Transform_<T>& extrinsic, std::shared_ptr<CameraModel_<T>> model_)
        : Transform_<T>(extrinsic), model(std::move(model_)) {}

    // The camera posed by a body pose (body to world): from_coordinate_system_of(body, extrinsic)
    // with this camera's model, valid while this camera lives.
    CameraPose_<T> compose(const Transform_<T>& body) const;
};

// Built once, then read from any number of threads; the models are shared and never modified.
template <typename T>
struct MultiCameras_ {
    // Microseconds, copied from the calibration or the legacy rig the rig was built from.
    std::int32_t time_shift_us = 0;
    std::vector<Camera_<T>> cameras;

    std::size_t size() const { return cameras.size(); }
    // Camera i; std::out_of_range when i is not below size().
    const Camera_<T>& camera(std::uint64_t i) const;
    // camera(i).compose(body), with the same bound test.
    CameraPose_<T> compose(const Transform_<T>& body, std::uint64_t i) const { return camera(i).compose(body); }
};

// Per camera, in order: "R=\n ", the rotation (three rows), "\nT= ", the translation as one row,
// a line end, the model's own text (" Null model" without a model) and a line end; every line end
// flushes. An empty rig writes nothing.
std::ostream& operator<<(std::ostream& os, const MultiCameras_<float>& rig);
std::ostream& operator<<(std::ostream& os, const MultiCameras_<double>& rig);

extern template struct Camera_<float>;
extern template struct Camera_<double>;
extern template struct MultiCameras_<float>;
extern template struct MultiCameras_<double>;

}  // namespace fq
