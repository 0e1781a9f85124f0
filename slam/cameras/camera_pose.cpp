/*
 * Moves a world point into the camera frame, drops it when it lies too near or behind, and hands
 * the rest to the camera model. Pixel queries and residuals pass through the same gate, so they
 * agree on which points are seen. The squared residual is built on the vector one.
 */
#include "slam/cameras/camera_pose.h"

#include <cmath>

namespace fq {

namespace {

constexpr double kMinDepth = 0.01;

template <typename T>
bool project_seen(const CameraPose_<T>& c, const Eigen::Matrix<T, 3, 1>& X, Eigen::Matrix<T, 2, 1>& pixel) {
    if (!c.model) return false;
    const Eigen::Matrix<T, 3, 1> q = c.R.transpose() * (X - c.t);
    // Written so that a NaN depth fails.
    if (!(static_cast<double>(q.z()) >= kMinDepth)) return false;
    return c.model->project(q.data(), pixel.data());
}

}  // namespace

template <typename T>
bool CameraPose_<T>::project(const Vec3& X, Vec2& pixel, bool image_check) const {
    if (!project_seen(*this, X, pixel)) return false;
    if (!image_check) return true;
    // The upper bounds are exclusive: at width 640, x = 639.5 passes and 640 fails. The pixel
    // stays written either way.
    return pixel.x() >= T(0) && pixel.x() < model->width() && pixel.y() >= T(0) && pixel.y() < model->height();
}

template <typename T>
bool CameraPose_<T>::residual(const Vec3& X, const Vec2& observation, Vec2& r) const {
    Vec2 pixel;
    if (!project_seen(*this, X, pixel)) return false;
    // A non-finite residual (projection or observation) would poison the cost and the robust
    // scale's median.
    const Vec2 d = pixel - observation;
    if (!d.allFinite()) return false;
    r = d;
    return true;
}

template <typename T>
typename CameraPose_<T>::Residual CameraPose_<T>::residual(const Vec3& X, const Vec2& observation) const {
    // Set before the call: the vector form leaves r alone on failure, so these values are then
    // squared.
    Vec2 r(T(1e30), T(1e30));
    const bool valid = residual(X, observation, r);
    return {r.x() * r.x() + r.y() * r.y(), valid};
}

template struct CameraPose_<float>;
template struct CameraPose_<double>;

}  // namespace fq
