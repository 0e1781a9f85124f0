// `wq::SlamVisionOnly`: visual SLAM on the host without inertial data or fusion filter; the
// back-end keeps the last poses and answers pose queries by smoothing, interpolation and
// prediction.
#pragma once

#include "sdk/slam/slam_mixed_mode.h"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace wq {

// Euclidean norm.
double norm(const std::array<double, 3>& v);

class SlamVisionOnly : public SlamMixedMode {
public:
    static constexpr std::size_t kCapacity = 100;

    SlamVisionOnly(std::shared_ptr<DeviceDriver> driver, bool loopClosure);

    // Idempotent: a start while started and a stop while stopped answer true and do nothing.
    bool start() override;
    bool stop() override;
    // From the stored poses (at least 5): the pose at now + prediction (s), from the two newest
    // poses after the static filter, or the newest as stored with the filter off. False when the
    // second-newest pose is more than 0.5 s older than that time.
    bool getPose(Pose& pose, double prediction) override;
    // The newest stored pose strictly less than 0.05 s from the host time.
    bool getPoseAt(Pose& pose, double hostTimestamp) override;

    // The back-end's own pose handler: appends to the ring of the last kCapacity poses.
    void onPose(const Pose& pose);
    // Filter switch and speed limits (m/s, rad/s) above which positions and rotations are not
    // smoothed; limits of 0 disable the smoothing. Safe while poses arrive.
    void setFilterParameters(bool enabled, double translationThreshold, double rotationThreshold);

    // The static filter over the stored poses (oldest first): the filtered second-newest and
    // newest of the last 50.
    static std::pair<Pose, Pose> staticFilter(const std::deque<Pose>& poses, double translationThreshold,
                                              double rotationThreshold);

private:
    std::deque<Pose> m_poses;
    std::mutex m_mutex;  // guards m_poses
    bool m_started = false;
    int m_poseCallbackId = -1;
    std::atomic<bool> m_staticFilterEnabled{true};
    std::atomic<double> m_staticTranslationThreshold{0.5};
    std::atomic<double> m_staticRotationThreshold{0.5};
};

}  // namespace wq
