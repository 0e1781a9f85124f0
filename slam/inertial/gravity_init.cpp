/*
 * Finds the tilt of a still body from its accelerometer samples and later carries a rotation
 * forward with the gyroscope. The robust start runs the plain one on two halves and then on the
 * newest samples; each run tests for stillness, guesses from the mean direction and refines two
 * angles by damped least squares. Rotation tracking is a separate path: it turns the previous pose
 * by the gyroscope, then a solver corrects that pose in place through VRAT_ROTATION. No state is
 * kept between calls, and the residual types only point at poses that must outlive them.
 */
#include "slam/inertial/gravity_init.h"

#include "slam/core/motion.h"
#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/impl/log/logger.h"
#include "slam/inertial/inertial_solvers.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <istream>
#include <ostream>

namespace {

// Rx(φ)·Rz(θ), the two-angle gravity model.
Eigen::Matrix3d rx_rz(double alpha, double beta) {
    const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
    Eigen::Matrix3d M;
    M << cb, -sb, 0.0, ca * sb, ca * cb, -sa, sa * sb, sa * cb, ca;
    return M;
}

}  // namespace

namespace nembra {

// Only the spread within a column counts, so gravity or a constant offset adds nothing. Six
// columns with a deviation of 0.01 each sum to 0.06, which passes a threshold of 0.075. A NaN
// reading makes the sum NaN and the answer false.
bool stationary_straightline_detection(const ImuRows& S, double threshold) {
    const Eigen::Index n = S.rows();
    if (n == 0) return false;
    double sum = 0.0;
    for (int c = 0; c < 6; ++c) {
        const double mean = S.col(c).mean();
        sum += std::sqrt((S.col(c).array() - mean).square().sum() / static_cast<double>(n));
    }
    return sum < threshold;
}

void calcul_error(const Eigen::Matrix3d& R, const Eigen::Vector3d& g, const AccelRows& A, double& E,
                  Eigen::Matrix2d& H, Eigen::Vector2d& b) {
    // Inverts the entries of Rx·Rz: (1,2) is −sin α, (2,2) cos α, (0,1) −sin β and (0,0) cos β. M
    // is rebuilt from the two angles, so the cost belongs to the model even when R is not exactly
    // of that form.
    const double alpha = std::atan2(-R(1, 2), R(2, 2));
    const double beta = std::atan2(-R(0, 1), R(0, 0));
    const Eigen::Matrix3d M = rx_rz(alpha, beta);
    const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
    // The columns are the derivatives of (−cos α·sin β, −cos α·cos β, sin α) by α and β. They hold
    // for g = (0, 1, 0) only; another g needs other columns.
    Eigen::Matrix<double, 3, 2> J;
    J.col(0) << sb * sa, cb * sa, ca;
    J.col(1) << -cb * ca, sb * ca, 0.0;
    const Eigen::Vector3d predicted = -(M.transpose() * g);
    E = 0.0;
    H.setZero();
    b.setZero();
    // The same for every sample, and equal to diag(1, cos²α). Near α = ±90° the β entry vanishes,
    // and only the damping added by the optimizer keeps the system solvable.
    const Eigen::Matrix2d JtJ = J.transpose() * J;
    for (Eigen::Index i = 0; i < A.rows(); ++i) {
        const Eigen::Vector3d d = predicted - A.row(i).transpose();
        E += d.squaredNorm();
        H += JtJ;
        b -= J.transpose() * d;
    }
}

int optimize_rotation_from_acceleration(Eigen::Matrix3d& R, const AccelRows& A) {
    const Eigen::Vector3d g(0.0, 1.0, 0.0);
    double E;
    Eigen::Matrix2d H;
    Eigen::Vector2d b;
    calcul_error(R, g, A, E, H, b);
    double lambda = static_cast<double>(0.001f);
    const double settle = static_cast<double>(1e-4f);
    for (int it = 0; it < 10; ++it) {
        // b already carries the minus sign, so the step is added. After a rejected step H and b
        // are unchanged and only lambda has grown, which shortens the next step from the same
        // rotation.
        const Eigen::Vector2d delta = (H + lambda * Eigen::Matrix2d::Identity()).llt().solve(b);
        // rotation_to_eulerZX reads the mirrored entries, so it needs the transpose to yield the α
        // and β that calcul_error takes from R, in elements 0 and 2.
        const Eigen::Vector3d angles = w::rotation_to_eulerZX(R.transpose());
        const Eigen::Matrix3d candidate = rx_rz(angles[0] + delta[0], angles[2] + delta[1]);
        double E2;
        Eigen::Matrix2d H2;
        Eigen::Vector2d b2;
        calcul_error(candidate, g, A, E2, H2, b2);
        // Tested before better or worse: with E = 0.02, a candidate within about 0.000002 ends the
        // fit and is taken even if slightly worse. Equality counts, so a perfect fit with E = 0
        // can stop. A NaN cost fails both tests and counts as a rejected step.
        if (std::abs(E2 - E) <= E * settle) {
            R = candidate;
            return 1;
        }
        if (E2 < E) {
            R = candidate;
            H = H2;
            b = b2;
            E = E2;
            lambda /= 10.0;
        } else {
            lambda *= 10.0;
        }
    }
    return 0;
}

}  // namespace nembra

namespace w {
Eigen::Vector3d rotation_to_eulerZX(Eigen::Matrix3d R) {
    return Eigen::Vector3d(std::atan2(-R(2, 1), R(2, 2)), 0.0, std::atan2(-R(1, 0), R(0, 0)));
}
}  // namespace w

bool initialize_orientation(const boost::circular_buffer<ImuData>& window, Eigen::Matrix3d& R) {
    const auto n = static_cast<Eigen::Index>(window.size());
    if (n == 0) return false;
    // S keeps the raw readings, so changes in acceleration strength count against stillness; A
    // keeps directions only, for the fit.
    nembra::ImuRows S(n, 6);
    nembra::AccelRows A(n, 3);
    for (Eigen::Index i = 0; i < n; ++i) {
        const ImuData& s = window[static_cast<std::size_t>(i)];
        S.row(i).head<3>() = s.gyro.transpose();
        S.row(i).tail<3>() = s.accel.transpose();
        // The norm in single precision, as the stillness threshold is.
        const float norm = std::sqrt(static_cast<float>(s.accel.squaredNorm()));
        // A zero or non-finite reading has no direction: such a window is not taken as still.
        if (!(norm > 0.0f) || !std::isfinite(norm)) return false;
        A.row(i) = s.accel.transpose() / static_cast<double>(norm);
    }
    if (!nembra::stationary_straightline_detection(S, static_cast<double>(0.075f))) return false;
    const Eigen::Vector3d m = A.colwise().mean().transpose();
    Eigen::Matrix3d R0 = nembra::initialize_imu_orientation(m);
    nembra::optimize_rotation_from_acceleration(R0, A);
    R = R0;
    return true;
}

bool robust_initialize_orientation(const boost::circular_buffer<ImuData>& window, fq::Transform_<double>& T,
                                   const std::vector<ImuData>& recent) {
    if (window.size() < 10) return false;
    boost::circular_buffer<ImuData> all(window);
    const std::size_t n_recent = std::min<std::size_t>(10, recent.size());
    // A full circular buffer drops its oldest element on push_back, so the count is taken from the
    // buffer afterwards and not computed from the two sizes.
    for (std::size_t i = 0; i < n_recent; ++i) all.push_back(recent[i]);

    const std::size_t n = all.size();
    // With an odd count the middle sample joins neither half: for n = 29, half is 14, and the
    // halves take samples 0 to 13 and 15 to 28.
    const std::size_t half = n / 2;
    boost::circular_buffer<ImuData> first(half), second(half);
    for (std::size_t i = 0; i < half; ++i) first.push_back(all[i]);
    for (std::size_t i = n - half; i < n; ++i) second.push_back(all[i]);
    Eigen::Matrix3d R1, R2;
    if (!initialize_orientation(first, R1) || !initialize_orientation(second, R2)) return false;
    const double disagreement_deg =
        (w::rotation_to_eulerZYX(R1) - w::rotation_to_eulerZYX(R2)).norm() * 180.0 / 3.141592653589793;
    if (!(disagreement_deg < 0.3)) return false;

    boost::circular_buffer<ImuData> final_set(10 + n_recent);
    // Newest first; the order does not matter, since the stillness test and the fit use sums over
    // the samples. The size check at the top keeps this index from wrapping.
    for (std::size_t i = 0; i < 10; ++i) final_set.push_back(window[window.size() - 1 - i]);
    for (std::size_t i = 0; i < n_recent; ++i) final_set.push_back(recent[i]);
    return initialize_orientation(final_set, T.R);
}

bool VRAT_ROTATION::operator()(const Eigen::Matrix3d& R, Eigen::Matrix<double, 6, 1>& r) const {
    r.head<3>() = 35.0 * (R.transpose() * Eigen::Vector3d(0.0, -1.0, 0.0) - imu.accel);
    const Eigen::Matrix3d W = world_velocity(previous_pose->R, R, previous_pose->time, current_pose->time);
    r.tail<3>() = w::decompose_skew(W) - imu.gyro;
    return true;
}

void VRAT_ROTATION::analytical_derivative(const Eigen::Matrix3d& R, Eigen::Matrix<double, 6, 3>& J) const {
    const Eigen::Vector3d w = R.row(1).transpose();
    J.topRows<3>() << 0.0, w[2], -w[1], -w[2], 0.0, w[0], w[1], -w[0], 0.0;
    J.topRows<3>() *= 35.0;
    const Eigen::Matrix3d M = previous_pose->R.transpose() * R;
    // The residual divides by current_pose's time instead; both agree because
    // inertial_update_rotation gives the estimate the sample's time before solving.
    const double delta = imu.time - previous_pose->time;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) J(3 + i, j) = (i == j ? 1.0 : 0.5) * M(i, j) / delta;
}

bool VelocityAngle::operator()(const w::PoseT& pose, Eigen::Vector3d& r) const {
    r = w::decompose_skew(world_velocity_r(*reference, pose)) - gyro;
    return true;
}

std::pair<w::PoseT, double> inertial_update_rotation(const w::PoseT& first, const w::PoseT& previous,
                                                     const ImuData& sample) {
    const double a = first.time, b = previous.time, c = sample.time;
    w::PoseT estimate = previous;
    estimate.time = c;
    if (std::isnan(a + b + c)) return {estimate, 1e30};
    if (!(c - b < 1.0)) {
        FQ_LOG(fq::log::DEBUG) << std::setprecision(16) << "Strange timestamp diff. : " << c - b << " should be < 1";
        return {estimate, 1e30};
    }
    w::apply_rotation(estimate.R, (c - b) * sample.gyro);
    // Times 0.00, 0.01, 0.02 are refined. Times 0.00, 0.02, 0.06 are not, as they span more than
    // 0.05, and the pose turned by the gyroscope alone is returned with 1e30. A sample older than
    // previous ends there too.
    if (b > a + 0.0001 && c > b + 0.0001 && c - a < 0.05) {
        // The solver writes into estimate.R as it iterates, so this copy preserves the
        // gyroscope-only rotation for the NaN case.
        const w::PoseT rotated = estimate;
        inertial::RotationSolver solver(0.1, 3, 0.9999, 1e-16);
        solver.add(VRAT_ROTATION{&first, &previous, &estimate, sample}, &estimate.R);
        try {
            solver.solve(inertial::Ldlt(), lma::default_callbacks_for_solver());
        } catch (const lma::NAN_ERROR& e) {
            FQ_LOG(fq::log::DEBUG) << "Exception in rotation update while lost: " << e.what();
            return {rotated, 1e30};
        }
        return {estimate, solver.RMS()};
    }
    FQ_LOG(fq::log::DEBUG) << std::setprecision(16) << "Strange timestamp ordering : " << a << " " << b << " " << c;
    return {estimate, 1e30};
}

std::ostream& operator<<(std::ostream& os, const ImuData& imu) {
    return os << imu.time << ' ' << imu.gyro[0] << ' ' << imu.gyro[1] << ' ' << imu.gyro[2] << ' ' << imu.accel[0]
              << ' ' << imu.accel[1] << ' ' << imu.accel[2];
}

std::istream& operator>>(std::istream& is, ImuData& imu) {
    // Read into locals first, so a record cut short leaves the old vectors in place; the time
    // becomes 0 if no number could be read.
    double t = 0.0;
    double v[6] = {0, 0, 0, 0, 0, 0};
    is >> t;
    imu.time = t;
    for (double& x : v) is >> x;
    if (is) {
        imu.gyro = Eigen::Vector3d(v[0], v[1], v[2]);
        imu.accel = Eigen::Vector3d(v[3], v[4], v[5]);
    }
    return is;
}

bool rest_biases(const boost::circular_buffer<ImuData>& window, Eigen::Vector3d& gyro_bias,
                 Eigen::Vector3d& accel_bias) {
    if (window.empty()) return false;
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero(), accel = Eigen::Vector3d::Zero();
    for (const ImuData& s : window) {
        gyro += s.gyro;
        accel += s.accel;
    }
    gyro /= static_cast<double>(window.size());
    accel /= static_cast<double>(window.size());
    const double norm = accel.norm();
    if (!(norm > 0.0) || !std::isfinite(norm) || !gyro.allFinite()) return false;
    gyro_bias = gyro;
    // The factor leaves a vector of length |norm − 1|: a mean of norm 1.02 gives a bias of 0.02
    // along the reading, one of 0.98 gives 0.02 against it.
    accel_bias = accel * (1.0 - 1.0 / norm);
    return true;
}
