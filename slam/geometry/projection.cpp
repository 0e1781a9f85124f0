/*
 * Moves world points into a camera's frame, applies a depth limit and lets the camera model turn
 * them into pixels, reprojection residuals or yes/no visibility. The visibility and residual
 * functions meet in camera_point followed by project_camera_point, whose three-way verdict tells
 * the residual code whether the model was asked for a pixel. The opposite direction, from pixel to
 * world ray, starts in CameraPose::raytrace and adds the pose's rotation and centre. Nothing is
 * kept between calls, and a pose without a camera yields false or NaN wherever a model is needed.
 */
#include "slam/geometry/projection.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The image-bounds tests; a NaN coordinate fails them.
bool inside(const fq::CameraModel_<double>& model, const Eigen::Vector2d& px) {
    // The comparison is negated because NaN compares false with everything; written as px.x() <
    // 0.0 it would let NaN through to the next test. Zero is inside and the upper bounds are
    // exclusive: at width 640, u = 639.9 passes and u = 640 fails.
    if (!(px.x() >= 0.0 && px.y() >= 0.0)) return false;
    if (!(px.x() < model.width())) return false;
    return px.y() < model.height();
}

// TooClose is kept apart from Rejected because it alone says that the model was not called;
// residual relies on this to choose between plain NaN and a difference from the pixel.
enum class Verdict { TooClose, Rejected, Visible };

// Rejected covers a point the model refuses and a pixel outside the image.
Verdict project_camera_point(const UCM& camera, const Eigen::Vector3d& pc, Eigen::Vector2d& px) {
    if (!(pc.z() >= kMinProjectionDepth)) return Verdict::TooClose;
    return camera.project_in_image(pc, px) ? Verdict::Visible : Verdict::Rejected;
}

// Rᵀ·(p − t), each coordinate summed in the order ((r0·d0 + r1·d1) + r2·d2). x and y are formed
// and stored as one pair: the models read them as one pair, and a pair written as two halves
// cannot be forwarded to that read, which stalls every projection for the store to complete.
[[gnu::always_inline]] inline Eigen::Vector3d camera_point(const fq::Transform_<double>& pose,
                                                           const Eigen::Vector3d& p) {
    // The transpose stands in for the inverse, so R must be a true rotation. With R = I, t = (1,
    // 0, 0) and p = (1, 2, 5) the result is (0, 2, 5).
    const Eigen::Vector3d d = p - pose.t;
    const Eigen::Matrix3d& R = pose.R;
    const Eigen::Vector2d xy = (Eigen::Vector2d(R(0, 0), R(0, 1)) * d.x() + Eigen::Vector2d(R(1, 0), R(1, 1)) * d.y()) +
                               Eigen::Vector2d(R(2, 0), R(2, 1)) * d.z();
    Eigen::Vector3d pc;
    pc.head<2>() = xy;
    pc.z() = (R(0, 2) * d.x() + R(1, 2) * d.y()) + R(2, 2) * d.z();
    return pc;
}

}  // namespace

bool project(const CameraPose& pose, const Eigen::Vector3d& p_world, Eigen::Vector2d& pixel) {
    if (pose.ucm == nullptr) return false;
    return project_camera_point(*pose.ucm, camera_point(pose, p_world), pixel) == Verdict::Visible;
}

bool project(const UCM& camera, const fq::Transform_<double>& pose, const Eigen::Vector3d& p_world,
             Eigen::Vector2d& pixel) {
    return project_camera_point(camera, camera_point(pose, p_world), pixel) == Verdict::Visible;
}

bool project_with_distance_check(const CameraPose& pose, const Eigen::Vector3d& p_world, Eigen::Vector2d& pixel,
                                 int) {
    return project(pose, p_world, pixel);
}

bool project_with_distance_check(const UCM& camera, const fq::Transform_<double>& pose,
                                 const Eigen::Vector3d& p_world, Eigen::Vector2d& pixel, int) {
    return project(camera, pose, p_world, pixel);
}

bool project_without_check(const CameraPose& pose, const Eigen::Vector3d& p_world, Eigen::Vector2d& pixel) {
    if (pose.ucm == nullptr) return false;
    const Eigen::Vector3d pc = camera_point(pose, p_world);
    // Beyond this depth test the model's verdict is final, so a pixel at u = 700 in a 640-wide
    // image can still return true.
    if (!(pc.z() >= kMinProjectionDepth)) return false;
    return pose.ucm->project(pc, pixel);
}

bool seen_in_camera(const CameraPose& pose, const Eigen::Vector3d& p_world) {
    Eigen::Vector2d pixel;
    return project(pose, p_world, pixel);
}

bool seen_in_camera(const UCM& camera, const fq::Transform_<double>& pose, const Eigen::Vector3d& p_world) {
    Eigen::Vector2d pixel;
    return project(camera, pose, p_world, pixel);
}

Eigen::Vector3d to_camera_frame(const CameraPose& pose, const Eigen::Vector3d& p_world) {
    // The camera model is not consulted, so this also works for a pose without camera and for
    // points behind it.
    return camera_point(pose, p_world);
}

Eigen::Vector3d to_world_frame(const CameraPose& pose, const Eigen::Vector3d& p_camera) {
    return pose.R * p_camera + pose.t;
}

bool residual(const CameraPose& pose, const Eigen::Vector3d& p_world, const Eigen::Vector2d& observed,
              Eigen::Vector2d& out) {
    // A model that rejects a point may leave the pixel unwritten: NaN then shows in out.
    Eigen::Vector2d pixel(kNaN, kNaN);
    // A missing camera counts as Rejected and leaves pixel at its NaN start, so the subtraction
    // below gives NaN without a branch of its own.
    const Verdict v = pose.ucm == nullptr ? Verdict::Rejected
                                          : project_camera_point(*pose.ucm, camera_point(pose, p_world), pixel);
    if (v == Verdict::TooClose) {
        out.setConstant(kNaN);
        return false;
    }
    // For a pixel at u = 650 in a 640-wide image and an observation at 630, out.x() is 20 although
    // the result is false.
    out = pixel - observed;
    return v == Verdict::Visible;
}

bool residual(const CameraPose& pose, const Eigen::Vector3d& p_world, const Eigen::Vector2f& observed,
              Eigen::Vector2d& out) {
    return residual(pose, p_world, Eigen::Vector2d(observed.cast<double>()), out);
}

bool residual(const fq::Transform_<double>& T1, const fq::Transform_<double>& T2, const UCM& camera,
              const Eigen::Vector3d& p, const Eigen::Vector2d& observed, Eigen::Vector2d& out) {
    // p goes forwards through T1 and backwards through T2. With identity rotations, T1.t = (0, 0,
    // 2), T2.t = (0.5, 0, 0) and p = (0, 0, 3), pc becomes (-0.5, 0, 5).
    const Eigen::Vector3d in_T2_frame = T1.R.lazyProduct(p) + T1.t;
    const Eigen::Vector3d pc = camera_point(T2, in_T2_frame);
    Eigen::Vector2d pixel;
    if (project_camera_point(camera, pc, pixel) != Verdict::Visible) return false;
    out = pixel - observed;
    return true;
}

bool residual(const fq::Transform_<double>& T1, const fq::Transform_<double>& T2, const UCM& camera,
              const Eigen::Vector3d& p, const Eigen::Vector2f& observed, Eigen::Vector2d& out) {
    return residual(T1, T2, camera, p, Eigen::Vector2d(observed.cast<double>()), out);
}

Residual residual(const CameraPose& pose, const Eigen::Vector3d& p_world, const Eigen::Vector2d& observed) {
    Eigen::Vector2d out;
    // out needs no start value because the called form writes it on every path. A difference of
    // (3, 4) is reported as 25, not 5.
    const bool valid = residual(pose, p_world, observed, out);
    return Residual{out.squaredNorm(), valid};
}

Residual residual(const CameraPose& pose, const Eigen::Vector3d& p_world, const Eigen::Vector2f& observed) {
    return residual(pose, p_world, Eigen::Vector2d(observed.cast<double>()));
}

// CameraPose members declared with the Foundation's record.

Eigen::Vector3d CameraPose::raytrace(const Eigen::Vector2d& pixel) const {
    // The NaN carries on into ray and normalized_ray: their direction shows the missing camera
    // while the origin is still the pose's centre.
    return ucm == nullptr ? Eigen::Vector3d::Constant(kNaN) : ucm->raytrace(pixel);
}

w::Ray CameraPose::ray(const Eigen::Vector2d& pixel) const {
    w::Ray r;
    r.origin = t;
    r.direction = R * raytrace(pixel);
    return r;
}

w::Ray CameraPose::ray(const Eigen::Vector2f& pixel) const { return ray(Eigen::Vector2d(pixel.cast<double>())); }

w::Ray CameraPose::normalized_ray(const Eigen::Vector2d& pixel) const {
    w::Ray r = ray(pixel);
    const double n2 = r.direction.squaredNorm();
    // The test is false for a zero and for a NaN length, so such a direction is returned as it is.
    if (n2 > 0.0) r.direction /= std::sqrt(n2);
    return r;
}

w::Ray CameraPose::normalized_ray(const Eigen::Vector2f& pixel) const {
    return normalized_ray(Eigen::Vector2d(pixel.cast<double>()));
}

bool CameraPose::inside_the_image(const Eigen::Vector2d& pixel) const {
    if (ucm == nullptr || !ucm->model_d()) return false;
    return inside(*ucm->model_d(), pixel);
}
