/*
 * Builds a common virtual camera for a stereo pair and measures how far a match is from lying on
 * one row in it. compute_homography derives one matrix per camera from the relative pose and the
 * averaged intrinsics; rectified_error then applies those matrices to the raytraced pixels, so
 * both calls need the same cameras in the same order.
 */
#include "slam/geometry/homography.h"

#include <Eigen/Geometry>

#include <cmath>
#include <limits>

namespace {

constexpr double kUnusable = 1e30;
constexpr double kMinForward = 1e-4;

// A zero vector stays zero instead of becoming NaN, which is how a missing baseline passes through
// without an exception.
void normalise_if_nonzero(Eigen::Vector3d& v) {
    const double n2 = v.squaredNorm();
    if (n2 > 0.0) v /= std::sqrt(n2);
}

// Through Eigen's quaternion and back, unnormalised: it snaps a near-rotation onto a rotation.
Eigen::Matrix3d through_quaternion(const Eigen::Matrix3d& M) { return Eigen::Quaterniond(M).toRotationMatrix(); }

}  // namespace

std::pair<Eigen::Matrix3d, Eigen::Matrix3d> compute_homography(const fq::Transform_<double>& T1,
                                                               const fq::Transform_<double>& T2,
                                                               const UCM& camera1, const UCM& camera2) {
    const fq::Transform_<double> T12 = T1.inverse() * T2;
    const fq::Transform_<double> T21 = T12.inverse();
    Eigen::Vector3d b = T21.t;  // camera 1's centre in camera 2's frame
    normalise_if_nonzero(b);

    // The three axes are written in camera 2's frame and become the rows of Rn, so Rn turns camera
    // 2's directions into the virtual camera. With b = (−1,0,0) they come out as x, y and z, and
    // Rn is the identity.
    Eigen::Vector3d e0 = -b;
    Eigen::Vector3d e1 = Eigen::Vector3d::UnitZ().cross(e0);
    normalise_if_nonzero(e1);
    Eigen::Vector3d e2 = e0.cross(e1);
    normalise_if_nonzero(e2);
    Eigen::Matrix3d Rn;
    Rn.row(0) = e0.transpose();
    Rn.row(1) = e1.transpose();
    Rn.row(2) = e2.transpose();

    // T21.R first brings camera 1's rays into camera 2's frame. A has to be formed before the next
    // statement replaces Rn.
    const Eigen::Matrix3d A = through_quaternion(Rn * T21.R);
    Rn = through_quaternion(Rn);

    // A record without model gives a NaN K, so every rectified error is NaN rather than a crash.
    Eigen::Matrix3d K = Eigen::Matrix3d::Identity();
    K(0, 0) = K(1, 1) = K(0, 2) = K(1, 2) = std::numeric_limits<double>::quiet_NaN();
    if (camera1.model_d() && camera2.model_d()) {
        const auto& m1 = *camera1.model_d();
        const auto& m2 = *camera2.model_d();
        K(0, 0) = (m1.fx() + m2.fx()) / 2;
        K(1, 1) = (m1.fy() + m2.fy()) / 2;
        K(0, 2) = (m1.u0() + m2.u0()) / 2;
        K(1, 2) = (m1.v0() + m2.v0()) / 2;
    }
    return {K * A, K * Rn};
}

double rectified_error(const UCM& camera1, const UCM& camera2, const Eigen::Matrix3d& H1, const Eigen::Matrix3d& H2,
                       const Eigen::Vector2d& pixel1, const Eigen::Vector2d& pixel2) {
    const Eigen::Vector3d r1 = camera1.raytrace(pixel1);
    // Written as a negated comparison so that a NaN component is also rejected.
    if (!(r1.z() > kMinForward)) return kUnusable;
    const Eigen::Vector3d q = H1 * r1;
    const Eigen::Vector3d r2 = camera2.raytrace(pixel2);
    if (!(r2.z() > kMinForward)) return kUnusable;
    const Eigen::Vector3d s = H2 * r2;
    // Dividing by the third component gives the pixel row: q = (0,480,2) and s = (0,723,3) give
    // |240 − 241| = 1.
    return std::abs(q.y() / q.z() - s.y() / s.z());
}
