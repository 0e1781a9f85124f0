// w::GyroFilter: the simplest fusion filter. It rotates the last SLAM pose with the gyroscope
// samples received since and publishes the state at the present every 2 ms on its own thread.
#pragma once

#include "slam/filters/filter.h"

#include <boost/circular_buffer.hpp>

#include <Eigen/Core>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace w {

// Threads: update_extero, update_imu, getStateAt and getStateWithPred may be called from any
// thread; reset and setResultCallback from one control thread, never from the result callback
// (reset there throws std::system_error, resource deadlock). The callback runs on the publishing
// thread "wq_slam_gyro", outside the filter's mutex; an exception from it is logged and dropped.
class GyroFilter : public Filter {
public:
    using Clock = std::function<double()>;

    static constexpr std::size_t kRingCapacity = 100;
    static constexpr double kConfidenceTimeout = 0.5;  // seconds without a pose before confidence 0
    static constexpr unsigned kPublishPeriodMs = 2;

    // clock: seconds on the clock of the poses and samples; empty means w::now. Starts no thread.
    explicit GyroFilter(Clock clock = {});
    // Stops the publishing thread first.
    ~GyroFilter() override;

    // Keeps a pose of confidence above 0 as the last pose (lower confidences are ignored); a pose
    // with a non-finite time, rotation, translation or confidence is dropped with a DEBUG line.
    // jump is not used.
    void update_extero(const PoseT& pose, double confidence, bool jump) override;
    // Only the time and the gyroscope are used; a sample with either non-finite is dropped.
    void update_imu(const ImuData& sample) override;
    // The last pose's rotation turned by the samples since, extrapolated to t with the newest
    // rate; the last pose's translation; zero vectors; FromGyroFilter.
    OutputState getStateAt(double t) override;
    // The state at clock() + predictionTime; the gains and the extra time are not used.
    OutputState getStateWithPred(double predictionTime, double linearGain, double angularGain,
                                 double extraTranslationTime) override;
    // Stops the publishing thread; with restart, starts it again when a callback is set (else
    // logs an ERROR and starts none). The pose, the ring and the confidence survive.
    void reset(bool restart) override;

private:
    OutputState stateAtLocked(double t);
    void publish(std::atomic<bool>& started);

    const Clock clock;
    std::mutex mutex;  // guards everything below except thread and stop
    boost::circular_buffer<ImuData> imu{kRingCapacity};
    std::thread thread;
    std::atomic<bool> stop{false};
    Eigen::Matrix3d lastRotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d lastTranslation = Eigen::Vector3d::Zero();
    double lastTime = -1;
    double lastConfidence = 0;
};

}  // namespace w
