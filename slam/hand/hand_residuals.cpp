/*
 * Computes the residual values of the hand fit for a given model and length scale. The two
 * per-joint errors take a joint position from the model, bring it into a camera's coordinates,
 * project it and compare it with a detected keypoint or with measured depth. Both clear r first,
 * so a term that cannot be evaluated stays zero and exerts no pull. The joint-limit error uses no
 * camera and reads the articulation parameters directly.
 */
#include "slam/hand/hand_residuals.h"

#include "slam/core/rotation.h"

#include <utility>
#include <cmath>
#include <limits>

namespace hg {

namespace {

Eigen::Vector2d project(const fq::CameraModel_<double>& camera, const Eigen::Vector3d& q) {
    // The point starts as NaN so that, if camera.project writes nothing, every comparison in
    // inside_image is false and the point counts as outside.
    Eigen::Vector2d p(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
    camera.project(q.data(), p.data());
    return p;
}

}  // namespace

float depth_median(const fqMat& depth, double x, double y) {
    // Far outside the image no block pixel exists; this also keeps the rounding in int range.
    if (!(x > -2.0 && y > -2.0 && x < double(depth.cols) + 2.0 && y < double(depth.rows) + 2.0)) return 0.0f;
    const int u = static_cast<int>(std::round(x));
    const int v = static_cast<int>(std::round(y));
    const float* pixels = reinterpret_cast<const float*>(depth.data.get());
    float values[4];
    int n = 0;
    for (int r = v - 1; r <= v; ++r) {
        if (r < 0 || r >= depth.rows) continue;
        for (int c = u - 1; c <= u; ++c) {
            if (c < 0 || c >= depth.cols) continue;
            const float d = pixels[std::ptrdiff_t(r) * depth.cols + c];
            if (d >= 0.1f && d <= 0.8f) values[n++] = d;
        }
    }
    // With 0.5, 0.3, 0.4 and 0.6 the sorted array gives values[2] = 0.5; with just two values the
    // larger one is returned.
    if (n < 2) return 0.0f;
    for (int i = 1; i < n; ++i)  // insertion sort of at most four values
        for (int k = i; k > 0 && values[k] < values[k - 1]; --k) std::swap(values[k], values[k - 1]);
    return values[n / 2];
}

bool inside_image(const fq::CameraModel_<double>& camera, const Eigen::Vector2d& p) {
    return p.x() > -0.5 && p.y() > -0.5 && p.x() < camera.width() - 0.5 && p.y() < camera.height() - 0.5;
}

bool ErrorWrtDetectedBones::error_(const HandModel& model, double scale, Eigen::Vector3d& r) const {
    r.setZero();
    const std::size_t j = static_cast<std::size_t>(joint);
    const Eigen::Vector3d p = model.jointPose(j, scale).t;
    const Eigen::Vector2d pi_j = project(*camera, w::to_coordinate_system_of(*cameraPose, p));
    // Leaves all three terms at zero, the direction term included, even if the parent would be
    // visible.
    if (!inside_image(*camera, pi_j)) return true;
    const Eigen::Vector2d& k = (*keypoints)[j];
    r.head<2>() = k - pi_j;
    if (j > 0) {
        const std::size_t parent = static_cast<std::size_t>(model.joints[j].parent);
        const Eigen::Vector3d p_par = model.jointPose(parent, scale).t;
        const Eigen::Vector2d pi_par = project(*camera, w::to_coordinate_system_of(*cameraPose, p_par));
        if (inside_image(*camera, pi_par)) {
            const Eigen::Vector2d e = k - (*keypoints)[parent];
            const Eigen::Vector2d g = pi_j - pi_par;
            const double f = e.norm();
            const double l = g.norm();
            // Half of one minus the cosine between the bones: 0 when aligned, 0.5 at right angles,
            // 1 when opposite. The minimum lengths, 4 pixels detected and 1 projected, keep the
            // divisions away from zero and skip bones too short to give a direction.
            if (f >= 4.0 && l >= 1.0) r[2] = 0.5 * (1.0 - (g / l).dot(e / f));
        }
    }
    if (j == 0) {
        r[0] *= 0.1;
        r[1] *= 0.1;
        r[2] *= 2.0;
    } else {
        r[2] *= 5.0;
    }
    return true;
}

bool ErrorWrtDepthSensing::error_(const HandModel& model, double scale, Eigen::Vector3d& r) const {
    r.setZero();
    const std::size_t j = static_cast<std::size_t>(joint);
    const Eigen::Vector3d& o = *rayOrigin;
    const Eigen::Vector3d p = model.jointPose(j, scale).t;
    // Orthogonal projection onto the ray, which holds only for a ray of unit length. With o at the
    // origin and ray (0, 0, 1), p = (0.1, 0, 0.5) becomes (0, 0, 0.5): the sideways offset is
    // dropped and just the distance along the ray is left to be judged by depth.
    const Eigen::Vector3d p_on_ray = o + ((p - o).dot(ray)) * ray;
    const Eigen::Vector3d q = w::to_coordinate_system_of(*depthPose, p_on_ray);
    const Eigen::Vector2d pi_j = project(*depthCamera, q);
    if (!inside_image(*depthCamera, pi_j)) return true;
    const fqMat& image = depthFrame->image;
    // The radius sum in single precision.
    const float radius = static_cast<float>(scale) * model.joints[j].radius;
    const double range = q.norm();
    const float d0 = depth_median(image, pi_j.x(), pi_j.y());
    // The radius moves the measured surface back to the joint centre. A depth of 0.50 with radius
    // 0.01 and range 0.48 gives 0.03, which the final factor turns into 6.
    if (d0 > 0.0f) r[0] = double(d0 + radius) - range;
    if (j > 0) {
        const std::size_t parent = static_cast<std::size_t>(model.joints[j].parent);
        const Eigen::Vector3d p_par = model.jointPose(parent, scale).t;
        const Eigen::Vector3d par_on_ray = o + ((p_par - o).dot(parentRay)) * parentRay;
        const Eigen::Vector2d pi_par = project(*depthCamera, w::to_coordinate_system_of(*depthPose, par_on_ray));
        if (inside_image(*depthCamera, pi_par)) {
            const Eigen::Vector2d m1 = pi_j + 0.33 * (pi_par - pi_j);
            const Eigen::Vector2d m2 = pi_j + 0.66 * (pi_par - pi_j);
            const float d1 = depth_median(image, m1.x(), m1.y());
            // The samples along the bone are compared with the joint's own radius and range;
            // nothing is interpolated towards the parent.
            if (d1 > 0.0f) r[1] = double(d1 + radius) - range;
            const float d2 = depth_median(image, m2.x(), m2.y());
            if (d2 > 0.0f) r[2] = double(d2 + radius) - range;
        }
    }
    r *= 200.0;
    return true;
}

bool ErrorJointLimit::operator()(const HandModel& model, Vector17d& r) const {
    // The first six parameters have no limit term. r has 17 rows and is not cleared here, so
    // model.dofs must hold exactly 23 entries for each row to be written and none to be exceeded.
    for (std::size_t k = 6; k < model.dofs.size(); ++k) {
        const HandModel::Dof& d = model.dofs[k];
        const Joint& joint = model.joints[d.joint];
        double x;
        if (d.dof < 3) {
            x = joint.dofPose.t[static_cast<Eigen::Index>(d.dof)];
        } else {
            const Eigen::Matrix3d W = w::rotation_log(joint.dofPose.R);
            // The logarithm of a rotation is skew-symmetric; these three entries are its rotation
            // vector, so dof 3, 4 and 5 read the x, y and z components.
            const Eigen::Vector3d v(W(2, 1), W(0, 2), W(1, 0));
            x = v[static_cast<Eigen::Index>(d.dof - 3)];
        }
        const auto i = static_cast<Eigen::Index>(d.dof);
        double violation = 0.0;
        // Zero anywhere between the limits, both ends included. With an upper limit of 1.2, x =
        // 1.25 violates by 0.05 and yields a residual of 50.
        if (x > joint.upperLimits[i])
            violation = x - joint.upperLimits[i];
        else if (x < joint.lowerLimits[i])
            violation = joint.lowerLimits[i] - x;
        r[static_cast<Eigen::Index>(k - 6)] = 1000.0 * violation;
    }
    return true;
}

}  // namespace hg
