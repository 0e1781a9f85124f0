// The observation-list wrapper of the legacy Lyapunov pose filter: IMU samples and poses kept in
// time-keyed maps, a state cached after every step, pose queries answered by replaying both streams.
#pragma once

#include "slam/filters/legacy/lyapunov_pose_filter.h"

#include <Eigen/Core>

#include <map>
#include <utility>

// Samples and poses may arrive in any order: each invalidates the cached states after its time
// and the next query steps the filter again from the newest state left. One thread per instance;
// the stopwatches are process-wide.
class LyapunovPoseFilterWithObsList {
public:
    using Vec3 = Eigen::Vector3d;
    using State = LyapunovPoseFilter::State;

    struct IMU {
        Vec3 acc;   // m/s²
        Vec3 gyro;  // rad/s
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW
    };
    struct Extero {
        w::PoseT pose;
        double confidence = 0;
    };
    struct OutputState {
        w::PoseT pose;
        Vec3 linear_velocity = Vec3::Zero();
        Vec3 angular_velocity = Vec3::Zero();
        double confidence = 0;
        // Identity rotation, zero translation, time −1, zero vectors, confidence 0.
        static OutputState Zero() { return OutputState(); }
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW
    };

    explicit LyapunovPoseFilterWithObsList(const LyapunovPoseFilter& observer) : filter(observer) {}

    void update_extero(const w::PoseT& pose, double confidence);
    // acc in g.
    void update_imu(const Vec3& acc, const Vec3& gyro, double t);
    // Pose at t (predicted from the newest state by at most ±0.8 s) and its linear velocity.
    std::pair<w::PoseT, Vec3> get_pose_vel(double t);
    // The whole output at t: pose, velocities and the confidence of the first pose at or after t
    // (0 when there is none); latest gives the newest state without prediction.
    OutputState get_output_state(double t, bool latest = false) { return get_output_state_(t, latest); }

    // Records older than newest − span, erased only once more than 500 of them gathered.
    template <typename Record>
    static void remove_old(std::map<double, Record>& records, double span);

    LyapunovPoseFilter filter;
    std::map<double, State> states;
    std::map<double, IMU> imus;
    std::map<double, Extero> exteros;

private:
    OutputState get_output_state_(double t, bool latest);
    // Erases the cached states later than t, unless every cached state is later.
    void invalidate_after(double t);
};

extern template void LyapunovPoseFilterWithObsList::remove_old(std::map<double, LyapunovPoseFilterWithObsList::IMU>&,
                                                               double);
extern template void LyapunovPoseFilterWithObsList::remove_old(
    std::map<double, LyapunovPoseFilterWithObsList::Extero>&, double);
