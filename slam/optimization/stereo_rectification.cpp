/*
 * Re-estimates the pose of camera 1 relative to camera 0 from matched pixels by rectifying the
 * pair. The current extrinsics give each camera a rotation that lays the baseline on the x axis;
 * the solver then adjusts both so that matched rays agree in y/z, and the relative pose is read
 * back from the two rotations. The baseline length and camera 0 stay as they are, which leaves
 * five degrees of freedom.
 */
#include "slam/optimization/stereo_rectification.h"

#include "slam/cameras/legacy_rig.h"
#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/impl/log/logger.h"
#include "slam/optimization/recalibration_solvers.h"

#include <Eigen/Geometry>

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace {

// Epipolar gate on b1ᵀ·E·b0; E has unit scale, so finite unit-length rays never exceed 1.
constexpr double kEpipolarGate = 1.002;
constexpr std::size_t kMinMatches = 12;
// Compared strictly, so success takes at least 36 accepted matches; with 12 to 35 the solve still
// runs but the result is false.
constexpr double kMinAcceptedForSuccess = 35.0;
constexpr double kRectificationRobustK = 3.0;

using RowMajor3d = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

Eigen::Matrix3d quaternion_round_trip(const Eigen::Matrix3d& R) {
    // The quaternion helpers work on raw row-major arrays; Eigen's default column-major data would
    // be read as the transpose.
    const RowMajor3d m = R;
    double q[4];
    w::rotation_to_quaternion(m.data(), q);
    RowMajor3d out;
    w::quaternion_to_rotation(q, out.data());
    return out;
}

}  // namespace

bool CF_SRect_Rl_Rr::operator()(const Eigen::Matrix3d& Rl, const Eigen::Matrix3d& Rr, double& r) const {
    const Eigen::Vector3d l = Rl * pl;
    const Eigen::Vector3d q = Rr * pr;
    // Rectified matches lie on the same row: l = (1, 2, 4) and q = (3, 1, 2) both give 0.5, so r =
    // 0 whatever their x.
    r = l.y() / l.z() - q.y() / q.z();
    return true;
}

void CF_SRect_Rl_Rr::analytical_derivative(const Eigen::Matrix3d& Rl, const Eigen::Matrix3d& Rr,
                                           Eigen::Matrix<double, 1, 3>& Jl, Eigen::Matrix<double, 1, 3>& Jr) const {
    const Eigen::Vector3d l = Rl * pl;
    const Eigen::Vector3d q = Rr * pr;
    // d(R·exp([δ]×)·p) = −R·[p]×·δ, and d(y/z) = (z·dy − y·dz)/z².
    Jl = (-l.z() * Rl.row(1) + l.y() * Rl.row(2)) * w::skew_matrixd(pl) / (l.z() * l.z());
    // Signs are opposite to Jl because the right camera's term is subtracted in the residual.
    Jr = (q.z() * Rr.row(1) - q.y() * Rr.row(2)) * w::skew_matrixd(pr) / (q.z() * q.z());
}

bool calib_extrinsic_5dof(MultiCameras& rig, const std::vector<Eigen::Vector2d>& pts0,
                          const std::vector<Eigen::Vector2d>& pts1) {
    const std::size_t n = pts0.size();
    if (n < kMinMatches) {
        FQ_LOG(fq::log::WARNING) << "Skip extrinsic stereo recalibration because not enough match " << n;
        return false;
    }
    if (pts1.size() < n)
        throw std::out_of_range("calib_extrinsic_5dof: " + std::to_string(pts1.size()) +
                                " matches in camera 1 for " + std::to_string(n) + " in camera 0");
    const Camera& cam0 = rig.camera(0);
    const Camera& cam1 = rig.camera(1);
    const fq::Transform_<double> T0 = cam0.extrinsic();
    const fq::Transform_<double> T01 = T0.inverse() * cam1.extrinsic();
    const double c = T01.t.norm();
    // Written as a negation so that a NaN baseline is caught too; c is a divisor below.
    if (!(c > 0.0) || !std::isfinite(c)) {
        FQ_LOG(fq::log::WARNING) << "Skip extrinsic stereo recalibration: the camera centres coincide (baseline " << c
                                 << ")";
        return false;
    }
    // For a perfect match b1ᵀ·E·b0 is zero, since both rays and the baseline lie in one plane.
    const Eigen::Matrix3d E = cam1.R.transpose() * w::skew_matrixd(cam1.t - cam0.t) * cam0.R / c;

    const fq::Transform_<double> T10 = T01.inverse();
    const Eigen::Vector3d e = T10.t / T10.t.norm();
    // T10.t is camera 0's centre seen from camera 1, so q0 points from camera 0 to camera 1. For e
    // = (-1, 0, 0), q0, q1 and q2 are the x, y and z axes and Q is the identity.
    const Eigen::Vector3d q0 = -e;
    Eigen::Vector3d q1 = Eigen::Vector3d::UnitZ().cross(q0);
    if (!(q1.squaredNorm() > 0.0)) {
        // A baseline along camera 1's optical axis has no rectifying rotation of this form.
        FQ_LOG(fq::log::WARNING) << "Skip extrinsic stereo recalibration: the baseline lies along the optical axis";
        return false;
    }
    q1 /= q1.norm();
    Eigen::Vector3d q2 = q0.cross(q1);
    if (q2.squaredNorm() > 0.0) q2 /= q2.norm();
    Eigen::Matrix3d Q;
    Q.row(0) = q0.transpose();
    Q.row(1) = q1.transpose();
    Q.row(2) = q2.transpose();

    // Camera 0's rays are first turned into camera 1's frame, then both cameras share the
    // rectifying rotation Q.
    Eigen::Matrix3d Rl = quaternion_round_trip(Q * T10.R);
    Eigen::Matrix3d Rr = quaternion_round_trip(Q);

    recalibration::RectificationSolver solver(-1.0, 50, 0.999999999, 1e-16);
    double n_acc = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector3d b0 = cam0.ucm.raytrace(pts0[i]);
        const Eigen::Vector3d b1 = cam1.ucm.raytrace(pts1.at(i));
        const double U = b1.dot(E * b0);
        // A NaN value fails this comparison, so a match whose ray is NaN is rejected as well.
        if (std::abs(U) < kEpipolarGate) {
            n_acc += 1.0;
            solver.add(CF_SRect_Rl_Rr(kRectificationRobustK, b0, b1), &Rl, &Rr);
        } else {
            std::cout << " reject match[" << i << "] " << U << " > " << kEpipolarGate << std::endl;
        }
    }
    // Turning Rl and Rr together about the rectified x axis leaves the recovered pose unchanged,
    // so perfect matches cannot fix that angle. This term acts on Rr alone.
    solver.add(CF_SRect_Rr{n_acc}, &Rr);

    try {
        lma::enable_verbose_output report(std::cerr, true);
        report.color = true;
        solver.solve(recalibration::Ldlt{}, report);
    } catch (...) {
        // The rotations keep their last accepted values; the cost test below then fails.
    }

    // Inverts the construction above: with Rl and Rr unchanged it gives back T10, as Rrᵀ·Rl =
    // T10.R and -c·q0 = T10.t. Matches carry no scale, hence the old length c.
    const fq::Transform_<double> T10_new(Rr.transpose() * Rl, -c * Rr.row(0).transpose());
    const fq::Transform_<double> old = cam1.extrinsic();
    const fq::Transform_<double> T1_new = T0 * T10_new.inverse();
    // Camera 1 is overwritten before the success test, so a false return from here on still leaves
    // the new pose in the rig.
    Camera& out = rig.cameras[1];
    out.R = T1_new.R;
    out.t = T1_new.t;

    std::cout << " Shift : " << (old.t - out.t).transpose() << std::endl;
    std::cout << " DRot : " << w::rotation_residual(old.R, out.R).transpose() << std::endl;
    return solver.initial_cost > solver.final_cost && n_acc > kMinAcceptedForSuccess;
}
