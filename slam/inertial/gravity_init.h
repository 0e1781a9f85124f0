// Orientation of the body with respect to gravity from the accelerometer (stillness test, two-angle
// refinement, robust two-half check), rotation tracking from the IMU alone, and the text form of ImuData.
// World frame y down: a body at rest reads Rᵀ·(0, −1, 0) on the accelerometer, in units of g.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"

#include <Eigen/Core>
#include <boost/circular_buffer.hpp>

#include <iosfwd>
#include <utility>
#include <vector>

// Still (at rest or in uniform straight motion) when the six columns' population standard
// deviations sum below 0.075f; R is then the rotation whose up direction Rᵀ·(0, −1, 0) best fits
// the normalised accelerometer readings. A window with a zero or non-finite accelerometer norm is
// not still. R is written only on success.
bool initialize_orientation(const boost::circular_buffer<ImuData>& window, Eigen::Matrix3d& R);

// The window (at least 10 samples) extended by the first ten samples of recent, split into two
// halves that must both be still and agree within 0.3°; then the orientation of the ten newest
// window samples and the ten recent ones. Only T's rotation is written, and only on success.
bool robust_initialize_orientation(const boost::circular_buffer<ImuData>& window, fq::Transform_<double>& T,
                                   const std::vector<ImuData>& recent);

// The biases a window taken at rest shows: the gyroscope's is its mean rate (rad/s); of the
// accelerometer's only the part along gravity can be told from the tilt, the excess of the mean
// reading's norm over 1 g, along that reading (g). False, nothing written, for an empty window or
// a mean reading of zero or non-finite norm.
bool rest_biases(const boost::circular_buffer<ImuData>& window, Eigen::Vector3d& gyro_bias,
                 Eigen::Vector3d& accel_bias);

namespace nembra {

using ImuRows = Eigen::Matrix<double, Eigen::Dynamic, 6>;   // gyroscope x y z, accelerometer x y z
using AccelRows = Eigen::Matrix<double, Eigen::Dynamic, 3>;  // unit accelerometer directions

// Sum of the six columns' population standard deviations strictly below threshold.
bool stationary_straightline_detection(const ImuRows& S, double threshold);

// Two-angle Levenberg-Marquardt fit of R = Rx(α)·Rz(β) to the directions A; 1 when the cost
// settled, 0 after 10 iterations. R holds the last accepted rotation.
int optimize_rotation_from_acceleration(Eigen::Matrix3d& R, const AccelRows& A);

// Cost E = Σ|−Rᵀg − aᵢ|² of the model Rx(α)·Rz(β) read from R, with its Gauss-Newton normal
// equations H = ΣJᵀJ and b = −ΣJᵀdᵢ in (α, β).
void calcul_error(const Eigen::Matrix3d& R, const Eigen::Vector3d& g, const AccelRows& A, double& E,
                  Eigen::Matrix2d& H, Eigen::Vector2d& b);

}  // namespace nembra

namespace w {
// (atan2(−R(2,1), R(2,2)), 0, atan2(−R(1,0), R(0,0))).
Eigen::Vector3d rotation_to_eulerZX(Eigen::Matrix3d R);
}  // namespace w

// Rotation refinement of one IMU sample: r₀..₂ = 35·(Rᵀ·(0, −1, 0) − accel), r₃..₅ = the rotation
// rate from previous_pose to the estimate minus the gyroscope. The parameter block is the rotation
// of current_pose; first_pose is carried and not used.
struct VRAT_ROTATION {
    const w::PoseT* first_pose = nullptr;
    const w::PoseT* previous_pose = nullptr;
    const w::PoseT* current_pose = nullptr;
    ImuData imu;

    bool operator()(const Eigen::Matrix3d& R, Eigen::Matrix<double, 6, 1>& r) const;
    // Rows 3-5 approximate the rate derivative by M/Δ on the diagonal and 0.5·M/Δ elsewhere,
    // M = R_prevᵀ·R, Δ = imu.time − previous_pose.time.
    void analytical_derivative(const Eigen::Matrix3d& R, Eigen::Matrix<double, 6, 3>& J) const;
};

// Rotation rate from reference to pose minus gyro.
struct VelocityAngle {
    const w::PoseT* reference = nullptr;
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();

    bool operator()(const w::PoseT& pose, Eigen::Vector3d& r) const;
};

// previous turned by the gyroscope to the sample's time and, when the three times are close and
// ordered, refined by VRAT_ROTATION (3 iterations); the error is the refinement's RMS residual,
// 1e30 when no refinement took place. The translation stays that of previous.
std::pair<w::PoseT, double> inertial_update_rotation(const w::PoseT& first, const w::PoseT& previous,
                                                     const ImuData& sample);

// "time gx gy gz ax ay az" in the stream's format. Reading assigns the time even when it fails.
std::ostream& operator<<(std::ostream& os, const ImuData& imu);
std::istream& operator>>(std::istream& is, ImuData& imu);
