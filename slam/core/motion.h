// Finite-difference velocities and accelerations of timestamped pose sequences, an IMU sample
// synthesised from poses, and the initial orientation of one accelerometer sample.
// World frame: y points down (gravity +y); a body at rest reads (0, −1, 0) g in the world.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"

namespace w {

// Newest, second and third newest poses; throw std::out_of_range when the sequence is shorter.
const PoseT& back(const Poses& poses);
const PoseT& before_back(const Poses& poses);
const PoseT& before_before_back(const Poses& poses);

}  // namespace w

Eigen::Vector3d world_velocity(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, double T1, double T2);
// Rate matrix log(R1ᵀ·R2)/(T2 − T1).
Eigen::Matrix3d world_velocity(const Eigen::Matrix3d& R1, const Eigen::Matrix3d& R2, double T1, double T2);
Eigen::Vector3d world_velocity_t(const w::PoseT& P1, const w::PoseT& P2);
Eigen::Vector3d world_velocity_t(const w::Poses& poses);
Eigen::Vector3d get_velocity(const w::PoseT& P1, const w::PoseT& P2);
Eigen::Matrix3d world_velocity_r(const w::PoseT& P1, const w::PoseT& P2);
Eigen::Matrix3d world_velocity_r(const w::Poses& poses);
// Velocity in the newer body frame.
Eigen::Vector3d local_velocity_t(const w::PoseT& P1, const w::PoseT& P2);
Eigen::Vector3d local_velocity_t(const w::Poses& poses);
// Angular rate in the newer body frame, as a rate matrix and as a vector.
Eigen::Matrix3d local_velocity_r(const w::PoseT& P1, const w::PoseT& P2);
Eigen::Vector3d local_velocity_r(const w::Poses& poses);

Eigen::Vector3d world_acceleration(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, const Eigen::Vector3d& p3,
                                   double T1, double T2, double T3);
// Angular acceleration from the two successive rates over the later interval (a rate-of-rate matrix).
Eigen::Matrix3d world_acceleration(const Eigen::Matrix3d& R1, const Eigen::Matrix3d& R2, const Eigen::Matrix3d& R3,
                                   double T1, double T2, double T3);
Eigen::Vector3d world_acceleration_r(const w::PoseT& P1, const w::PoseT& P2, const w::PoseT& P3);
// Second differences divided by k; the "_t" forms subtract gravity (0, 1, 0) in units of k.
Eigen::Vector3d world_acceleration_t_no_g(const w::PoseT& P1, const w::PoseT& P2, const w::PoseT& P3, double k);
Eigen::Vector3d world_acceleration_t(const w::PoseT& P1, const w::PoseT& P2, const w::PoseT& P3, double k);
Eigen::Vector3d local_acceleration_t_no_g(const w::PoseT& P1, const w::PoseT& P2, const w::PoseT& P3, double k);
// The specific force in the newest body frame, in units of k.
Eigen::Vector3d local_acceleration_t(const w::PoseT& P1, const w::PoseT& P2, const w::PoseT& P3, double k);
Eigen::Vector3d local_acceleration_t(const w::Poses& poses, double k);

// vee(log R): the rotation vector of the pose.
Eigen::Vector3d world_angle(const w::PoseT& P);
// Difference of the second rows of A and B: the world's vertical axis seen in the two bodies.
Eigen::Vector3d diff_gravity(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B);

// IMU sample synthesised over a window of a poses ending at the second newest; the default
// sample when the window does not fit (a ≥ n, n ≤ 3 or a < 0).
ImuData get_velocity_and_acceleration_size(const w::Poses& poses, int a, double k);

namespace nembra {
// Body-to-world rotation mapping the accelerometer sample f onto the world's up (0, −1, 0).
Eigen::Matrix3d initialize_imu_orientation(const Eigen::Vector3d& f);
}  // namespace nembra

Eigen::Matrix3d initialize_imu_orientation(const Eigen::Vector3d& f);
