// fq::CameraPose_: a camera posed in the world (camera-to-world transform and a non-owning model
// pointer) that projects world points and measures reprojection residuals, single and double.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

namespace fq {

// A world point X is seen at camera coordinates q = Rᵀ(X − t). It counts as seen when its depth
// q_z, widened to double, is at least 0.01 (NaN is not) and the model projects it.
template <typename T>
struct CameraPose_ : Transform_<T> {
    using Vec2 = Eigen::Matrix<T, 2, 1>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;

    // The model is the rig's; it must outlive the posed camera.
    const CameraModel_<T>* model = nullptr;

    // The squared reprojection error and whether it could be measured. Unmeasurable residuals
    // carry 1e30 in both components, so their squared error is 2e60 in double and +∞ in float.
    struct Residual {
        T squared_error;
        bool valid;
    };

    CameraPose_() = default;
    CameraPose_(const Transform_<T>& camera_to_world, const CameraModel_<T>* model_)
        : Transform_<T>(camera_to_world), model(model_) {}

    // The pixel of X. With image_check the pixel must also lie in [0, width) × [0, height) of the
    // model. False (pixel not to be used) when X is not seen or there is no model.
    bool project(const Vec3& X, Vec2& pixel, bool image_check) const;
    // projection − observation. False, r untouched, when X is not seen or the difference is not
    // finite (a NaN observation, a model giving a non-finite pixel).
    bool residual(const Vec3& X, const Vec2& observation, Vec2& r) const;
    // The squared form of the same test.
    Residual residual(const Vec3& X, const Vec2& observation) const;
};

extern template struct CameraPose_<float>;
extern template struct CameraPose_<double>;

}  // namespace fq
