// w::AsyncFusionFilter, the fusion service of host SLAM: poses and IMU samples from any thread go
// into a replaying Lyapunov filter; the thread "wq_slam_fusion_filter" publishes its newest state
// extrapolated to the creator's clock at the fetching frequency (500 Hz by default).
#pragma once

#include "slam/filters/filter.h"
#include "slam/filters/unordered_pose_filter.h"
#include "slam/impl/profiling/stopwatch.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace w {

// Locks: filterMutex guards the unordered filters, outputMutex the published states, jumpMutex
// the jump members; no two are held at once. readyMutex (a leaf) only pairs with readyChanged. Queries never take filterMutex. The result callback
// runs on the filter's thread outside every lock and must not block or call reset.
class AsyncFusionFilter : public Filter {
public:
    // The steady clock in nanoseconds and the sleep until such a time; tests pass virtual ones.
    // waitForNs blocks on cv (lock released meanwhile) until done holds or the nanoseconds have
    // passed; left empty, a real wait on cv.
    struct SteadyClock {
        std::function<std::int64_t()> nowNs;
        std::function<void(std::int64_t)> sleepUntilNs;
        std::function<void(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ns,
                           const std::function<bool()>& done)>
            waitForNs = nullptr;
    };
    static SteadyClock systemSteadyClock();

    explicit AsyncFusionFilter(SteadyClock clock = systemSteadyClock());
    ~AsyncFusionFilter() override;

    // Poses of confidence 5 or less are dropped and mark the next one as a relocalisation.
    void update_extero(const PoseT& pose, double confidence, bool jump) override;
    // Dropped until the first accepted pose.
    void update_imu(const ImuData& sample) override;
    // The published state just before t, predicted to t.
    OutputState getStateAt(double t) override;
    // The published state predicted to nowFunction() + predictionTime.
    OutputState getStateWithPred(double predictionTime, double linearGain, double angularGain,
                                 double extraTranslationTime) override;
    // Stops the thread and clears the filters; with restart starts the thread again.
    void reset(bool restart) override;

    // Setters take no lock: call them while the thread is stopped.
    void setDeviceUuid(const std::string& uuid, const std::string& directory);
    // A value that is not finite or is below 0.5 Hz is refused with an ERROR.
    void setFetchingFrequency(double hz);
    void setIntegrationParametersWhenLost(double maxIntegrationTimeWhenLost, double lostVelocityTimeConstant,
                                          double lostAccelerationTolerance, double lostAccelerationToleranceRatio,
                                          double longLostTime);
    void setPositionUpdatedWhenlost(bool value);
    void setSmoothAfterJumpTime(double seconds);
    void setSmoothFilterCutAngularSpeed(double value);

    // The creator's clock (seconds on the clock of the inputs) and two session settings; never
    // empty. With the default nowFunction the filter never publishes.
    std::function<double()> nowFunction = [] { return -1.0; };
    std::function<double()> predictionTimeFunction = [] { return 0.0; };
    std::function<double()> cutSpeedFunction = [] { return 0.1; };

private:
    friend struct AsyncFusionFilterAccess;

    void callbackLoop();
    // One paced step: true when a state was published.
    bool updateState();
    OutputState getState();
    void setState(const OutputState& s);
    OutputState state();
    // limitDt: more than 0.7 s is not predicted (the null state).
    OutputState doPrediction(const OutputState& S, double dt, double linearGain, double angularGain,
                             double extraTranslationTime, bool limitDt);
    void start();
    void kill();

    const SteadyClock clock;
    std::mutex filterMutex;
    fq::pfil::UnorderedPoseFilter<fq::pfil::LyapunovPoseFilter> lyap{"lyap"};
    fq::pfil::UnorderedPoseFilter<fq::pfil::Imu3DofPoseFilter> lyapLight{"lyapLight"};
    std::mutex outputMutex;
    boost::circular_buffer<OutputState> lyapHistory{1000};
    boost::circular_buffer<OutputState> lightHistory{1000};
    OutputState lyapState = OutputState::Zero();
    OutputState lightState = OutputState::Zero();
    bool runBoth = false;
    std::int32_t mode = 0;  // 0 "lyap", 1 "lyapLight"
    std::atomic<bool> stopRequested{true};
    std::atomic<bool> ready{false};
    // Signalled when ready turns true and when a stop is requested: until the first pose the
    // thread waits on it instead of polling.
    std::mutex readyMutex;
    std::condition_variable readyChanged;
    void signalReadyChanged();
    void waitUntilReady();
    std::thread callbackThread;
    // Set once start has created callbackThread; kill waits up to 0.5 s for it.
    std::atomic<bool> threadLaunched{false};
    std::int64_t nextDeadline = 0;  // ns of the steady clock; 0 unset
    double lastStateTime = -1;
    double fetchingFrequency = 500;
    double smoothFilterCutAngularSpeed = 0;
    double smoothAfterJumpTime = 0;
    std::atomic<bool> lowConfidenceSeen{false};  // written by the pose thread and by reset
    std::mutex jumpMutex;
    Eigen::Vector3d jumpOffset = Eigen::Vector3d::Zero();
    double jumpTime = -1;
    double jumpLogThreshold = 0;  // paces the smoothing's DEBUG line
    std::string deviceUuid;

    // Timing probes of the filter calls, used while the console is at DEV; guarded by filterMutex
    // (a wait probe is stopped once the mutex is held).
    TicToc getProbe{"get_last_output"};
    TicToc getWaitProbe{"get_last_output mtx"};
    TicToc exteroProbe{"update_extero"};
    TicToc exteroWaitProbe{"update_extero mtx"};
    TicToc imuProbe{"update_imu"};
    long getCalls = 0, exteroCalls = 0, imuCalls = 0;
};

}  // namespace w
