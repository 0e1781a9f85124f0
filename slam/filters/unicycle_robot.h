// w::UniCycleRobot: the fusion filter of a ground robot that only moves along its own forward axis
// (body z), fusing every IMU sample and every SLAM pose with its confidence into states predicted
// to the present, published every 10 ms on its own thread; with its configuration and statistics.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/filters/filter.h"
#include "slam/filters/tempo.h"

#include <boost/circular_buffer.hpp>

#include <Eigen/Core>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <thread>

namespace w {

struct UniCycleRobotConfig {
    double turnRateThreshold = 0.17453292519943295;  // rad/s (10°/s): turning above it, no speed learning
    double nominalSpeed = 0.35;                      // m/s: initial learned speed; samples ≥ twice it are dropped
    Eigen::Vector3d leverArm = Eigen::Vector3d(0.035, 0.18, -0.213);  // m, body frame: the point whose speed is measured
    std::int32_t minConfidence = 15;                 // below: the SLAM pose is bad
    std::int32_t trustedConfidence = 50;             // at or above: never bad
    double maxRotationStd = 0.17453292519943295;     // rad (10°), per rotation-disagreement component
    double maxTranslationStd = 0.2;                  // m, per translation-disagreement component
    double freezeDelay = 2.0;                        // s without a good pose before the position freezes
    double fusionWeight = 0.5;                       // weight of the prediction in the fused pose
    double gravityAlignment = 0.001;                 // share of the turn towards gravity per update
};

// Exponentially weighted running mean and variance of a scalar; the mean is NaN while empty.
struct MovingVariance {
    double mean;
    double variance = 0.0;

    MovingVariance();
    // The first sample sets the mean; then α = 2/(n + 1), d = s − mean, mean += α·d,
    // variance = (1 − α)·(variance + α·d²).
    void update(double s, int n);
    // (s − mean)/√variance, unguarded: NaN or ±∞ while empty or without spread.
    double stdScore(double s) const;
};

// The outcome of one SLAM update. Without a jump both poses stay default (time −1).
struct UniCycleRobotStatus {
    bool hadToReset = false;
    bool slamPoseIsBad = false;
    bool slamJumpDetected = false;
    w::PoseT slamPose;
    w::PoseT predictedPose;
};

// Three flag lines, then " Slam translation error = " and |slamPose.t − predictedPose.t|, no line end.
std::ostream& operator<<(std::ostream& os, const UniCycleRobotStatus& s);

// Conventions: poses map body to world; body z forward, body y vertical (gyroscope y is the yaw
// rate); world y down, gravity (0, 9.80665, 0) m/s²; accelerometer in units of 9.80665 m/s².
// IMU samples must come in time order and SLAM poses on the same clock. Nothing is stored until
// 100 IMU samples are buffered. An IMU sample more than 1 s after the previous one drops every
// stored and predicted state (nothing is stored until the next SLAM pose, which restarts the
// history from itself); the statistics and the learned speed are kept.
//
// Threads: update_extero and update_imu may come from different producers; any thread may call
// getStateAt, getStateWithPred, setResultCallback and reset (reset never from the result
// callback). The output thread (left unnamed) publishes getStateAt(w::now()) every 10 ms after
// reset(true) with a callback, calling a copy of the callback taken under the filter lock, with no
// lock of the filter held; what the callback throws is logged and dropped. The callback may
// destroy the filter: the destructor then does not join the thread it runs on, and the thread
// ends as soon as the callback returns without touching the destroyed object.
// Lock order: control → filter → IMU → state, and IMU → prediction; getStateAt takes state, then
// prediction, never both at once.
class UniCycleRobot : public Filter {
public:
    // Longest prediction chain kept (5 s of samples at 200 Hz); the oldest state goes first.
    static constexpr std::size_t kMaxPredictedStates = 1000;

    explicit UniCycleRobot(UniCycleRobotConfig config);
    UniCycleRobot();
    ~UniCycleRobot() override;

    // A SLAM pose; the confidence (0 to 100) is truncated to an integer (NaN counts as 0);
    // the jump flag is not used.
    void update_extero(const w::PoseT& pose, double confidence, bool jumpFlag) override;
    void update_imu(const ImuData& sample) override;
    // The fused state at t: a stored state, an interpolation, the prediction chain or an
    // extrapolation beyond it. Before anything is stored: identity, time −1, confidence 0.
    OutputState getStateAt(double t) override;
    // Stops and joins the output thread; with restart, starts it again when a callback is set
    // (otherwise logs ERROR "RobotFilter setting empty callback"). Never clears the data.
    void reset(bool restart) override;
    // Under the filter lock: takes effect from the next publication, also while the thread runs.
    void setResultCallback(ResultCallback callback) override;

    // The pose with its time, five zero vectors, confidence 0, source FromUndef. `value` unused.
    static OutputState blankOutputState(const w::PoseT& pose, double value);

    // What the filter has learnt and holds, read under its locks.
    struct Diagnostics {
        UniCycleRobotStatus lastStatus;  // of the newest update that ran Algorithm 3
        int direction = 0;
        double learnedSpeed = 0.0;
        double speedMean = 0.0;
        double lastGoodTime = 0.0;
        bool slamPoseBad = true;
        OutputState newestStored;  // Zero() while nothing is stored
        std::size_t storedStates = 0;
        std::size_t storedPoses = 0;
        std::size_t imuSamples = 0;
        std::size_t predictedStates = 0;
    };
    Diagnostics diagnostics();

private:
    UniCycleRobotStatus robot_updateState(const w::PoseT& pose, std::int32_t confidence);
    void robot_updateImu(const ImuData& sample);
    OutputState robot_getState(double t);
    // Reset of an update (under the filter and IMU locks): history restarts from the pose.
    UniCycleRobotStatus restart_from(const w::PoseT& pose, std::int32_t confidence);
    void output_loop(std::atomic<bool>& started);

    const UniCycleRobotConfig config;

    boost::circular_buffer<w::PoseT> slamPoses{5};         // filter lock
    boost::circular_buffer<OutputState> updatedStates{5};  // state lock
    boost::circular_buffer<ImuData> imuSamples{100};       // IMU lock
    boost::circular_buffer<OutputState> predictedStates{kMaxPredictedStates};  // prediction lock

    // Filter lock.
    MovingVariance rotationStats[3];
    MovingVariance translationStats[3];
    MovingVariance speedStats;
    std::int32_t direction = 0;
    double learnedSpeed;
    double lastGoodTime = 0.0;
    bool slamPoseBad = true;
    UniCycleRobotStatus lastStatus;

    std::atomic<bool> stopRequested{false};
    std::thread outputThread;  // control lock
    Tempo tempo;

    std::mutex controlMutex;  // serialises reset
    std::mutex filterMutex;
    std::mutex imuMutex;
    std::mutex stateMutex;
    std::mutex predictionMutex;
};

}  // namespace w
