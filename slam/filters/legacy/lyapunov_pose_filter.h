// The legacy Lyapunov pose observer: IMU samples and 6-DoF poses fused into orientation and
// position, with gyro and accelerometer offsets, a gravity ratio and an online hand-eye rotation.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

#include <cstdint>
#include <limits>

// World frame y down, gravity (0, 9.80665, 0); times in seconds, rates in rad/s, specific force in
// m/s². A pose maps the pose source's frame to the world; the estimated orientation is the IMU's,
// the pose source being the IMU frame turned by extrinsic_rotation (R_pose = R_imu·Mx).
// One thread per instance; the sample counter of the calibration progress line is process-wide.
class LyapunovPoseFilter {
public:
    using Vec3 = Eigen::Vector3d;
    using Matrix3 = Eigen::Matrix3d;

    struct State {
        double t = -1;
        Matrix3 extero_rotation = Matrix3::Identity();
        Vec3 extero_position = Vec3::Zero();
        Vec3 gyro = Vec3::Zero();
        Vec3 acc = Vec3::Zero();
        Matrix3 rotation = Matrix3::Identity();           // IMU body to world
        Matrix3 angular_velocity = Matrix3::Zero();       // [ω_c]× of the last step
        Vec3 gyro_offset = Vec3::Zero();
        Vec3 gyro_offset_rate = Vec3::Zero();
        std::int32_t calib_update_count = 0;
        std::int32_t calib_axis_count[3] = {0, 0, 0};
        std::int32_t calib_threshold = 50;
        Matrix3 calib_reference_rotation = Matrix3::Identity();
        Matrix3 calib_imu_rotation = Matrix3::Identity();
        Eigen::Matrix4d calib_normal_matrix = Eigen::Matrix4d::Zero();
        Matrix3 calib_extrinsic = Matrix3::Identity();    // last solved target
        Matrix3 extrinsic_rotation = Matrix3::Identity();  // applied (Mx)
        double calib_start_time = std::numeric_limits<double>::max();
        Vec3 position = Vec3::Zero();
        Vec3 position_rate = Vec3::Zero();
        Vec3 velocity = Vec3::Zero();
        Vec3 acceleration = Vec3::Zero();
        Vec3 acc_offset = Vec3::Zero();
        Vec3 acc_offset_rate = Vec3::Zero();
        double acc_scale = 1;
        double spare = 0;
        double gravity_ratio = 1;
        double vertical_residual = 0;
        Vec3 output_position = Vec3::Zero();
        Vec3 output_velocity = Vec3::Zero();
        bool is_lost = false;

        EIGEN_MAKE_ALIGNED_OPERATOR_NEW
    };

    // Response times in seconds (rotation, gyro offset, the three translation orders). Throws
    // std::runtime_error as set_dynamics does.
    LyapunovPoseFilter(double t_rot, double t_gyro_offset, double t_trans1, double t_trans2, double t_acc_offset);
    virtual ~LyapunovPoseFilter() = default;
    LyapunovPoseFilter(const LyapunovPoseFilter&) = default;
    LyapunovPoseFilter& operator=(const LyapunovPoseFilter&) = default;

    // Gains with the observer poles at −3/τ. Throws std::runtime_error "LyapunovPoseFilter: bad
    // config (#1)" when b ≤ 5a, e ≤ 5c or e ≤ 5d, "(#2)" for a gain ≤ 0, "(#3)" when the third-order
    // condition k_acc_offset < k_pos1·k_pos2 fails; on a throw the gains are unchanged.
    void set_dynamics(double t_rot, double t_gyro_offset, double t_trans1, double t_trans2, double t_acc_offset);

    // Back to the uninitialised defaults; gains, gravity and the flags stay.
    void clear();
    void set_state(const State& state);
    State get_state() const { return m_state; }
    // Orientation, smoothed position and time of the current state.
    w::PoseT get_pose() const;
    bool is_initialised() const { return initialised; }

    void update_extero(const w::PoseT& pose);
    void update_imu(const Vec3& acc, const Vec3& gyro, double t);
    void update_imu_and_extero(const Vec3& acc, const Vec3& gyro, double t, const fq::Transform_<double>& pose);
    // Prediction from the IMU alone; rotation_only keeps the positions and zeroes the velocities.
    void simple_integration(const Vec3& acc, const Vec3& gyro, double t, bool rotation_only);

    Vec3 gravity{0, 9.80665, 0};
    double k_rot = 0;
    double k_gyro_offset = 0;
    double k_pos1 = 0, k_pos2 = 0, k_acc_offset = 0;
    double dt = 0;  // step of the last call, seconds

protected:
    friend class LyapunovPoseFilterWithObsList;

    // Default state, flags on, gains zero: for owners that write their gains themselves.
    LyapunovPoseFilter() { clear(); }

    void update();
    // Older update rule: stored gains, first-order rotation step re-orthonormalised, no extrinsic,
    // scale, gravity ratio or clamps. Not called by the public operations.
    void update_old();
    static Matrix3 Pa(const Matrix3& m);
    static Matrix3 S(const Vec3& v);
    static Vec3 clamp(Vec3 v, double m);

    State m_state;
    State next;  // inputs of the running step, then its result
    bool initialised = false;
    bool reanchor = false;

public:
    bool gain_schedule = true;
    bool online_extrinsic_calibration = true;

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

private:
    // The first pose: orientation, positions and correction target; no step.
    void initialise(double t, const fq::Transform_<double>& pose);
    // Algorithms of the hand-eye rotation, on m_state after a step.
    void calibrate_extrinsic();
    void apply_extrinsic();
};
