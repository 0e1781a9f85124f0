/*
 * Derives motion from timestamped poses by finite differences: pairs of poses give velocities,
 * triples give accelerations, and the sequence overloads pick the newest poses and forward to the
 * pose overloads. Rotation rates go through the logarithm of the relative rotation, and the local
 * translation forms carry world vectors into the newest body frame with its transposed rotation. A
 * separate routine finds a body's tilt from one accelerometer sample. Nothing is stored between
 * calls; poses run from oldest to newest, and the timestamps differenced must not be equal.
 */
#include "slam/core/motion.h"

#include "slam/core/rotation.h"

#include <cmath>
#include <stdexcept>

namespace w {

namespace {
const PoseT& from_back(const Poses& poses, std::size_t k, const char* what) {
    // k counts back from the newest pose: with 3 poses, k = 1 reads index 1. The size test must
    // come first, because the unsigned subtraction would wrap on a short sequence.
    if (poses.size() <= k) throw std::out_of_range(what);
    return poses[poses.size() - 1 - k];
}
}  // namespace

const PoseT& back(const Poses& poses) { return from_back(poses, 0, "w::back: empty pose sequence"); }
const PoseT& before_back(const Poses& poses) { return from_back(poses, 1, "w::before_back: fewer than 2 poses"); }
const PoseT& before_before_back(const Poses& poses) {
    return from_back(poses, 2, "w::before_before_back: fewer than 3 poses");
}

}  // namespace w

Eigen::Vector3d world_velocity(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, double T1, double T2) {
    return (p2 - p1) / (T2 - T1);
}

Eigen::Matrix3d world_velocity(const Eigen::Matrix3d& R1, const Eigen::Matrix3d& R2, double T1, double T2) {
    // The relative rotation cancels any rotation applied on the left of both matrices, so the rate
    // does not depend on the choice of world axes.
    return w::rotation_log(R1.transpose() * R2) / (T2 - T1);
}

Eigen::Vector3d world_velocity_t(const w::PoseT& P1, const w::PoseT& P2) { return world_velocity(P1.t, P2.t, P1.time, P2.time); }
Eigen::Vector3d world_velocity_t(const w::Poses& poses) { return world_velocity_t(w::before_back(poses), w::back(poses)); }
Eigen::Vector3d get_velocity(const w::PoseT& P1, const w::PoseT& P2) { return world_velocity_t(P1, P2); }

Eigen::Matrix3d world_velocity_r(const w::PoseT& P1, const w::PoseT& P2) {
    return world_velocity(P1.R, P2.R, P1.time, P2.time);
}
Eigen::Matrix3d world_velocity_r(const w::Poses& poses) { return world_velocity_r(w::before_back(poses), w::back(poses)); }

Eigen::Vector3d local_velocity_t(const w::PoseT& P1, const w::PoseT& P2) {
    return P2.R.transpose() * world_velocity_t(P1, P2);
}
Eigen::Vector3d local_velocity_t(const w::Poses& poses) { return local_velocity_t(w::before_back(poses), w::back(poses)); }

// The rate matrix log(R1ᵀ·R2) already lives in the frame of R1; re-expressing it in the newer
// body is the similarity R12ᵀ·W·R12, which keeps it skew so that its vee is a rate vector.
Eigen::Matrix3d local_velocity_r(const w::PoseT& P1, const w::PoseT& P2) {
    const Eigen::Matrix3d R12 = P1.R.transpose() * P2.R;
    return R12.transpose() * world_velocity(P1.R, P2.R, P1.time, P2.time) * R12;
}
Eigen::Vector3d local_velocity_r(const w::Poses& poses) {
    return w::decompose_skew(local_velocity_r(w::before_back(poses), w::back(poses)));
}

Eigen::Vector3d world_acceleration(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, const Eigen::Vector3d& p3,
                                   double T1, double T2, double T3) {
    // Positions 0, 1, 3 at times 0, 1, 2 give velocities 1 and 2, hence an acceleration of (2 - 1)
    // / 1 = 1.
    return ((p3 - p2) / (T3 - T2) - (p2 - p1) / (T2 - T1)) / (T3 - T2);
}

// Difference of the two successive rate vectors over the later interval.
Eigen::Matrix3d world_acceleration(const Eigen::Matrix3d& R1, const Eigen::Matrix3d& R2, const Eigen::Matrix3d& R3,
                                   double T1, double T2, double T3) {
    const Eigen::Matrix3d W12 = world_velocity(R1, R2, T1, T2);
    const Eigen::Matrix3d W23 = world_velocity(R2, R3, T2, T3);
    return (W23 - W12) / (T3 - T2);
}

Eigen::Vector3d world_acceleration_r(const w::PoseT& P1, const w::PoseT& P2, const w::PoseT& P3) {
    return w::decompose_skew(world_acceleration(P1.R, P2.R, P3.R, P1.time, P2.time, P3.time));
}

Eigen::Vector3d world_acceleration_t_no_g(const w::PoseT& P1, const w::PoseT& P2, const w::PoseT& P3, double k) {
    return world_acceleration(P1.t, P2.t, P3.t, P1.time, P2.time, P3.time) / k;
}

Eigen::Vector3d world_acceleration_t(const w::PoseT& P1, const w::PoseT& P2, const w::PoseT& P3, double k) {
    // k divides before gravity is removed, so it must be the size of gravity in the units of the
    // poses; a body at constant velocity then yields (0, -1, 0).
    return world_acceleration_t_no_g(P1, P2, P3, k) - Eigen::Vector3d(0, 1, 0);
}

Eigen::Vector3d local_acceleration_t_no_g(const w::PoseT& P1, const w::PoseT& P2, const w::PoseT& P3, double k) {
    return P3.R.transpose() * world_acceleration_t_no_g(P1, P2, P3, k);
}

Eigen::Vector3d local_acceleration_t(const w::PoseT& P1, const w::PoseT& P2, const w::PoseT& P3, double k) {
    return P3.R.transpose() * world_acceleration_t(P1, P2, P3, k);
}

Eigen::Vector3d local_acceleration_t(const w::Poses& poses, double k) {
    return local_acceleration_t(w::before_before_back(poses), w::before_back(poses), w::back(poses), k);
}

Eigen::Vector3d world_angle(const w::PoseT& P) { return w::decompose_skew(w::rotation_log(P.R)); }

Eigen::Vector3d diff_gravity(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return Eigen::Vector3d(A(1, 0) - B(1, 0), A(1, 1) - B(1, 1), A(1, 2) - B(1, 2));
}

ImuData get_velocity_and_acceleration_size(const w::Poses& poses, int a, double k) {
    ImuData imu;
    const long n = static_cast<long>(poses.size());
    // a < n keeps n - a - 1 at 0 or above before the cast to an unsigned index. With n = 10 and a
    // = 4, h is 2 and the three poses are those at 5, 7 and 8.
    if (a < 0 || a >= n || n <= 3) return imu;
    const long h = a / 2;
    const w::PoseT& Pa = poses[static_cast<std::size_t>(n - a - 1)];
    const w::PoseT& Ph = poses[static_cast<std::size_t>(n - h - 1)];
    const w::PoseT& Pn = poses[static_cast<std::size_t>(n - 2)];
    imu.accel = local_acceleration_t(Pa, Ph, Pn, k);
    imu.gyro = w::decompose_skew(world_velocity(Ph.R, Pn.R, Ph.time, Pn.time));
    return imu;
}

namespace nembra {

Eigen::Matrix3d initialize_imu_orientation(const Eigen::Vector3d& f) {
    // f must not be zero, since its length is divided out and only its direction counts. For f =
    // (0, -1, 0), s is 0, c is 1 and psi is 0, so R is the identity.
    const Eigen::Vector3d u = f / f.norm();
    const double s = u.z();
    Eigen::Matrix3d R;
    // One gravity direction leaves the turn about the world's vertical open; both branches settle
    // it by using no rotation about y.
    if (std::abs(s) < 0.984807753012208) {  // cos 10°
        // R = rotx(θ)·rotz(ψ) with sin θ = s.
        const double c = std::cos(std::asin(s));
        // u is minus the second row of R, which supplies both arguments. In this branch c exceeds
        // sin 10°, about 0.17, so the divisions stay well conditioned.
        const double psi = std::atan2(-u.x() / c, -u.y() / c);
        const double d = std::cos(psi), e = std::sin(psi);
        R << d, -e, 0, e * c, d * c, -s, s * e, s * d, c;
    } else {
        // The body's z axis is within 10° of the vertical: the heading cannot be read, so only the
        // tilt about x is kept. Sine and cosine come from the same angle so that R stays a rotation
        // when the sample also has an x component.
        const double theta = std::atan2(s, -u.y());
        R = w::rotx(theta);
    }
    return R;
}

}  // namespace nembra

Eigen::Matrix3d initialize_imu_orientation(const Eigen::Vector3d& f) { return nembra::initialize_imu_orientation(f); }
