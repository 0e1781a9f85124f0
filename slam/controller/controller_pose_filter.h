// ctrl::ControllerPoseFilter: one controller's IMU samples fused with its late optical poses by
// replaying the visual-inertial observer, answering the pose and confidence at any time.
#pragma once

#include "slam/core/imu_data.h"
#include "slam/core/transform.h"
#include "slam/filters/lyapunov_pose_filter.h"
#include "slam/impl/threads/work_queue.h"

#include <Eigen/Core>
#include <boost/circular_buffer.hpp>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

namespace ctrl {

// Answers read the observer's own position and velocity, not its smoothed output, which holds the
// optical position for two seconds after an initialisation.
// Inputs are queued on two workers (IMU, optical) whose threads start with their first item;
// queries run on the caller's thread. Times are seconds on the host clock of the tracker, poses
// controller → world. Lock order: stateMutex is released before offsetsMutex is taken.
class ControllerPoseFilter {
public:
    using State = fq::pfil::LyapunovPoseFilter::State;
    using Answer = std::pair<w::PoseT, double>;  // pose (time −1: none) and confidence

    static constexpr std::size_t kImuCapacity = 1000;
    static constexpr std::size_t kHistoryCapacity = 1000;
    // Propagated states kept after the newest history state; older ones are dropped.
    static constexpr std::size_t kIntegratedCapacity = 1000;
    static constexpr double kMaxPrediction = 0.05;  // seconds
    // IMU samples waiting for the IMU worker beyond this are dropped, oldest first: 4 s at 1 kHz.
    static constexpr std::size_t kMaxPendingImu = 4000;

    ControllerPoseFilter();
    // Stops both workers first (pending items are dropped).
    ~ControllerPoseFilter();

    ControllerPoseFilter(const ControllerPoseFilter&) = delete;
    ControllerPoseFilter& operator=(const ControllerPoseFilter&) = delete;

    // A sample with a non-finite time, gyro or accelerometer reading is dropped (WARNING, at most
    // one a second). When kMaxPendingImu samples already wait, the oldest waiting one is dropped
    // (WARNING, at most one a second).
    void addImu(const ImuData& sample);
    // A negative time requests a reset. A pose with a non-finite time, rotation, translation or
    // confidence is dropped (WARNING, at most one a second).
    void addExtero(const w::PoseT& pose, double confidence);

    // The pose at t: interpolated inside the covered span, predicted up to kMaxPrediction beyond
    // it, otherwise the identity with time −1 and confidence 0. `state`, when given, receives the
    // state the answer was taken from (untouched for the no-pose answer).
    Answer getPoseAt(double t, State* state = nullptr) const;
    // The IMU offsets of the newest optical replay (rad/s, m/s²).
    void getOffsets(Eigen::Vector3d& gyro, Eigen::Vector3d& acc) const;
    // Propagates the newest integrated state with one sample, without buffering it. False when
    // no optical pose has started an integration yet.
    bool integrate(const ImuData& sample);

    // Number of states of the propagated chain, the history state included.
    std::size_t integratedStateCount() const;
    // Blocks until every input queued so far has been processed. Not while the filter is being
    // destroyed (its pending inputs are dropped then).
    void waitUntilIdle() const;

private:
    friend struct ControllerPoseFilterTestAccess;
    using ExteroItem = std::pair<w::PoseT, double>;

    void processImu(const ImuData& sample);
    void processExtero(const w::PoseT& pose, double confidence);
    // Called with stateMutex held; `first` indexes imuBuffer.
    void rebaseIntegration(const State& state, std::size_t first);
    void appendIntegrated(const State& state);
    // Count one input queued, and one processed (waking the waiters); no other lock held.
    void inputQueued();
    void inputDone(std::size_t count = 1);
    // The i-th state of the chain: 0 the base, then the propagated ones, oldest first.
    const State& integrated(std::size_t i) const { return i == 0 ? integrationBase : propagated[i - 1]; }
    std::size_t integratedCount() const { return hasIntegration ? propagated.size() + 1 : 0; }

    fq::pfil::LyapunovPoseFilter imuFilter;
    fq::pfil::LyapunovPoseFilter exteroFilter;
    w::PoseT lastExtero;
    double lastExteroConfidence = 0;
    boost::circular_buffer<ImuData> imuBuffer{kImuCapacity};
    boost::circular_buffer<State> stateHistory{kHistoryCapacity};
    // The chain: the newest history state (integrationBase) followed by one state per IMU sample
    // applied after it (propagated). integrationGap: propagated states were dropped since the
    // base, so no answer is interpolated between the base and the oldest one kept.
    bool hasIntegration = false;
    bool integrationGap = false;
    State integrationBase;
    boost::circular_buffer<State> propagated{kIntegratedCapacity};
    mutable std::mutex stateMutex;
    mutable std::mutex offsetsMutex;
    Eigen::Vector3d gyroOffset = Eigen::Vector3d::Zero();
    Eigen::Vector3d accOffset = Eigen::Vector3d::Zero();
    mutable std::mutex idleMutex;  // guards the two counts; taken with no other lock held
    mutable std::condition_variable idleCondition;
    std::size_t inputsQueued = 0;
    std::size_t inputsDone = 0;
    // Runs on the IMU worker before each sample; set before the first sample or never (a test
    // holds the worker with it).
    std::function<void(const ImuData&)> beforeImuSample;
    // Declared last so that they are destroyed first; the destructor stops them before anything.
    fq::Worker<ImuData> imuWorker;
    fq::Worker<ExteroItem> exteroWorker;
};

}  // namespace ctrl
