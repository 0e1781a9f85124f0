/*
 * Keeps the newest poses of a vision-only session in a bounded queue and answers pose queries from
 * it. start() registers onPose() with the pose registry and then runs the inherited start, so
 * poses arrive while callers query; one mutex guards the queue. getPose() smooths the recent poses
 * and extends the motion between the last two to the wanted time, whereas getPoseAt() returns a
 * stored pose unchanged.
 */
#include "sdk/slam/slam_vision_only.h"

#include "sdk/core/logger.h"
#include "transport/platform/clock.h"

#include <wq/rotation.h>

#include <cmath>
#include <limits>

namespace wq {
namespace {

constexpr std::size_t kMinimumPoses = 5;
constexpr std::size_t kFilterWindow = 50;
constexpr double kMaximumGap_s = 0.5;
constexpr double kPoseAtTolerance_s = 0.05;

double nowSeconds() { return static_cast<double>(FqSlam::platform::clock().now_us()) * 1e-6; }

// Time constant (s) of the smoothing at speed `speed` with limit `threshold`: 0.01 s above the
// limit, 1 s at a tenth of it, longer still towards rest.
double timeConstant(double speed, double threshold) {
    const double minimum = threshold > 0.0 ? 0.01 : 0.0;
    if (speed > threshold) {
        return minimum;
    }
    // With a limit of 0.5, a speed of 0.05 gives 1 s, 0.275 gives 0.505 s and rest about 1.11 s.
    // The division needs a limit above zero; staticFilter() calls this only for limits over 1e-6.
    return (1.0 - (speed - 0.1 * threshold) / (threshold - 0.1 * threshold)) * (1.0 - minimum) + minimum;
}

std::int64_t blendEdge(std::int64_t e0, std::int64_t e1, double a) {
    const double value = std::round((1.0 - a) * static_cast<double>(e0) + a * static_cast<double>(e1));
    if (!(std::abs(value) < 9.2e18)) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

double norm(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

SlamVisionOnly::SlamVisionOnly(std::shared_ptr<DeviceDriver> driver, bool loopClosure)
    : SlamMixedMode(driver, loopClosure, false, false, false, false, false, false, false, false, false, 0.1, -1.0, -1.0,
                    1, true) {
    // The configuration filled by the base constructor is discarded, so apart from the three
    // fields below the library's defaults apply until start() writes its fixed settings.
    m_config = std::make_unique<fq::SlamConfiguration>();
    m_config->inertialSlam = false;
    m_config->useFusionFilter = false;
    m_config->loopClosure = loopClosure;
}

bool SlamVisionOnly::start() {
    if (m_started) {
        return true;
    }
    m_started = true;
    // Registered before the session starts, so that its first pose is stored too.
    m_poseCallbackId = callbackMaps().poseCallbackMap.registerCallback([this](const Pose& pose) { onPose(pose); });
    const bool started = SlamMixedMode::start();
    if (!started) {
        // Otherwise the next start would answer true without starting anything.
        m_started = false;
        callbackMaps().poseCallbackMap.unregisterCallback(m_poseCallbackId);
        m_poseCallbackId = -1;
    }
    return started;
}

bool SlamVisionOnly::stop() {
    if (!m_started) {
        return true;
    }
    m_started = false;
    callbackMaps().poseCallbackMap.unregisterCallback(m_poseCallbackId);
    m_poseCallbackId = -1;
    return SlamMixedMode::stop();
}

void SlamVisionOnly::onPose(const Pose& pose) {
    std::lock_guard lock(m_mutex);
    if (m_poses.size() == kCapacity) {
        m_poses.pop_front();
    }
    m_poses.push_back(pose);
}

void SlamVisionOnly::setFilterParameters(bool enabled, double translationThreshold, double rotationThreshold) {
    m_staticRotationThreshold.exchange(rotationThreshold);
    m_staticTranslationThreshold.exchange(translationThreshold);
    // The switch is written last: a query that sees the filter turned on by this call also sees
    // its limits.
    m_staticFilterEnabled.exchange(enabled);
}

std::pair<Pose, Pose> SlamVisionOnly::staticFilter(const std::deque<Pose>& poses, double T, double R) {
    // poses must not be empty, as poses[start] is read at once; getPose() guarantees five. With
    // 100 stored poses the run begins at index 50.
    const std::size_t start = poses.size() <= kFilterWindow ? 0 : poses.size() - kFilterWindow;
    Pose previous = poses[start];
    Pose current = previous;
    for (std::size_t i = start + 1; i < poses.size(); ++i) {
        current = poses[i];
        const double dt = current.hostTimestamp - previous.hostTimestamp;
        // A repeated or earlier time would make the velocity division meaningless, so such a pose
        // never becomes the predecessor.
        if (!(dt > 0.0)) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            current.linearVelocity[k] = 0.75 * (current.translation[k] - previous.translation[k]) / dt +
                                        0.25 * previous.linearVelocity[k];
        }
        current.angularVelocity = angularVelocity(previous.rotation, current.rotation, dt);
        if (T > 1e-6) {
            // At a limit of 0.5 and a step of 0.02 s, a speed of 0.05 moves only 2% of the way to
            // the new position, a speed over the limit 86%.
            const double k = std::exp(-dt / timeConstant(norm(current.linearVelocity), T));
            for (int j = 0; j < 3; ++j) {
                current.translation[j] = previous.translation[j] + (current.translation[j] - previous.translation[j]) * (1.0 - k);
            }
        }
        if (R > 1e-6) {
            const double s = 1.0 - std::exp(-dt / timeConstant(norm(current.angularVelocity), R));
            current.rotation = rotLinearInterpolation(previous.rotation, current.rotation, s);
            current.quaternion = rotationToQuaternion(current.rotation);
        }
        // The last pose is not copied, so previous stays its predecessor in the result.
        if (i + 1 < poses.size()) {
            previous = current;
        }
    }
    return {previous, current};
}

bool SlamVisionOnly::getPose(Pose& pose, double prediction) {
    std::unique_lock lock(m_mutex);
    if (m_poses.size() < kMinimumPoses) {
        return false;
    }
    const double t = prediction + nowSeconds();
    const Pose& secondNewest = m_poses[m_poses.size() - 2];
    if (secondNewest.hostTimestamp < t - kMaximumGap_s) {
        log::getLogger()->debug("Too much gap in VO poses: {:4.1f} s", t - secondNewest.hostTimestamp);
        return false;
    }
    if (!m_staticFilterEnabled) {
        pose = m_poses.back();
        return true;
    }
    const auto [p0, p1] = staticFilter(m_poses, m_staticTranslationThreshold, m_staticRotationThreshold);
    // p0 and p1 are copies, so new poses may arrive during the rest.
    lock.unlock();
    const double span = p1.hostTimestamp - p0.hostTimestamp;
    if (!(span > 0.0)) {
        pose = p1;
        return true;
    }
    // With poses at 10.00 and 10.02 s and t = 10.05, a is 2.5, which places the result one and a
    // half steps beyond the newest pose.
    const double a = (t - p0.hostTimestamp) / span;
    for (int k = 0; k < 3; ++k) {
        pose.translation[k] = (1.0 - a) * p0.translation[k] + a * p1.translation[k];
    }
    pose.rotation = rotLinearInterpolation(p0.rotation, p1.rotation, a);
    pose.quaternion = rotationToQuaternion(pose.rotation);
    pose.hostTimestamp = t;
    pose.edgeTimestampUs = blendEdge(p0.edgeTimestampUs, p1.edgeTimestampUs, a);
    pose.confidence = (1.0 - a) * p0.confidence + a * p1.confidence;
    return true;
}

bool SlamVisionOnly::getPoseAt(Pose& pose, double hostTimestamp) {
    std::lock_guard lock(m_mutex);
    if (m_poses.size() < kMinimumPoses) {
        return false;
    }
    // The first hit from the newest end wins, which need not be the closest: with poses at 10.00
    // and 10.04, a query for 10.00 returns the one at 10.04.
    for (auto it = m_poses.rbegin(); it != m_poses.rend(); ++it) {
        if (std::abs(it->hostTimestamp - hostTimestamp) < kPoseAtTolerance_s) {
            pose = *it;
            return true;
        }
    }
    return false;
}

}  // namespace wq
