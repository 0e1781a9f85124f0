// The unordered wrapper of the legacy Lyapunov pose filter: late poses and early IMU samples in any
// order, replay from the last kept state, lost-tracking detection, a predicted output; post_filtering.
#pragma once

#include "slam/filters/legacy/lyapunov_pose_filter.h"

#include <Eigen/Core>
#include <boost/align/aligned_allocator.hpp>
#include <boost/circular_buffer.hpp>

#include <functional>
#include <map>

// Poses (extero) keep their confidence; below 10 it becomes 0 and the pose never corrects. Every
// IMU time stamp after the first pose gets an input record, into which the poses that follow the
// previous valid one within 0.1 s are interpolated. Tracking is lost once input records run more
// than 0.35 s past the last valid pose; while lost the filter turns by the gyro alone.
// One thread per instance; the stopwatches and output counters are process-wide, behind one mutex.
class LyapunovUnorderedFilter : public LyapunovPoseFilter {
public:
    struct Imu {
        double t = 0;
        Vec3 acc = Vec3::Zero();   // m/s²
        Vec3 gyro = Vec3::Zero();  // rad/s
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW
    };
    struct Extero {
        double t = 0;
        Matrix3 rotation = Matrix3::Identity();
        Vec3 translation = Vec3::Zero();
        double confidence = 0;
        Vec3 spare = Vec3::Zero();
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW
    };
    struct Input {
        double t = 0;
        Matrix3 rotation = Matrix3::Identity();
        Vec3 translation = Vec3::Zero();
        double confidence = -1;  // −1 until a pose was interpolated into the record
        Vec3 acc = Vec3::Zero();
        Vec3 gyro = Vec3::Zero();
        Vec3 spare = Vec3::Zero();
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW
    };
    struct OutputState {
        w::PoseT pose;  // pose source to world
        Vec3 linear_velocity = Vec3::Zero();
        Vec3 linear_acceleration = Vec3::Zero();
        Vec3 angular_velocity = Vec3::Zero();  // body frame, offset removed
        double confidence = -1;
        // Identity rotation, zero translation, time −1, zero vectors, confidence −1.
        static OutputState Zero() { return OutputState(); }
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW
    };

    static constexpr std::size_t kCapacity = 5000;
    // Both rings are allocated once, at construction, on 32-byte boundaries.
    template <typename T>
    using Ring = boost::circular_buffer<T, boost::alignment::aligned_allocator<T, 32>>;

    LyapunovUnorderedFilter();

    void clear();
    void add_extero(const w::PoseT& pose, double confidence);
    // acc in g.
    void add_imu(const Vec3& acc, const Vec3& gyro, double t);
    // Output at t: predicted from the newest state by at most ±0.8 s unless latest.
    OutputState get_output_state(double t, bool latest = false) { return get_output_state_(t, latest); }
    // Exponential mean of the gyro over the last 2·tau seconds below threshold (rad/s), from at
    // least 10 samples.
    bool is_gyro_static(double threshold, double tau) const;

    // Records older than newest − 3 s, erased only once more than 500 of them gathered.
    template <typename Record>
    static void remove_old(std::map<double, Record>& records);

    const Ring<State>& states() const { return history; }
    const std::map<double, Input>& input_records() const { return inputs; }
    const std::map<double, Extero>& extero_records() const { return exteros; }
    bool lost() const { return m_state.is_lost; }

private:
    OutputState get_output_state_(double t, bool latest);
    OutputState output_of(const State& n) const;
    w::PoseT imu_rotation_integration(const w::PoseT& pose, const Imu& imu) const;

    Ring<State> history;
    Ring<Imu> imus;
    std::function<double(const State&)> state_time = [](const State& s) { return s.t; };
    std::function<double(const Imu&)> imu_time = [](const Imu& s) { return s.t; };
    std::map<double, Extero> exteros;
    std::map<double, Input> inputs;
};

extern template void LyapunovUnorderedFilter::remove_old(std::map<double, LyapunovUnorderedFilter::Extero>&);
extern template void LyapunovUnorderedFilter::remove_old(std::map<double, LyapunovUnorderedFilter::Input>&);

// Adaptive first-order low-pass of the output positions of states (keyed by time) up to t, from the
// newest state at least 3 s old or the first after the newest lost one; the cutoff is
// 1 + 0.5·|v| Hz with v the rate of change over each step. The bool is not read.
void post_filtering(const std::map<double, LyapunovPoseFilter::State>& states, double t, Eigen::Vector3d& position,
                    bool);
