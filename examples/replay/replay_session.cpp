#include "replay_session.h"

#include <fq/slam.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iomanip>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

namespace wq::replay {

namespace {

using Clock = std::chrono::steady_clock;

// The fusion filter's publication rate in the replay. It does not change the published states (at
// a fixed device time each one is the filter's latest state), only how soon the next one comes,
// and the lock step waits for two of them after each frame set.
constexpr double filter_hz = 5000.0;

fq::SlamConfiguration replay_configuration(const ReplaySettings& settings) {
    fq::SlamConfiguration configuration;
    configuration.replay = !settings.parallel;
    // Online loop closure, with the loop detection it runs over the keyframe vocabulary.
    configuration.loopClosure = settings.loop_closure;
    // The poses an application receives come from the fusion filter.
    configuration.useFusionFilter = true;
    configuration.fetchingFrequency = filter_hz;
    // The recording carries no device keypoints: the host detector finds them.
    configuration.hostDetector = 1;
    configuration.inertialSlam = true;
    configuration.useAccel = true;
    configuration.imuBias = settings.imu_bias;
    return configuration;
}

}  // namespace

ReplayResult replay_recording(RecordingDevice& device, std::ostream* progress, const ReplaySettings& settings) {
    ReplayResult result;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<double, fq::Pose> poses;  // by time: one per frame set
    std::map<double, fq::Pose> fused;  // the filter's, by the time of the set it was sampled after
    std::uint64_t publications = 0;    // filter poses published so far
    fq::Pose last_published;
    std::size_t processed = 0;
    // Set inside fisheyesInput, on this thread, when the session refuses the set being fed.
    bool refused = false;

    fq::Slam slam(device);
    slam.onPose(
        [&](std::shared_ptr<fq::Pose> pose) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                poses[pose->timestamp] = *pose;
            }
            changed.notify_all();
        },
        fq::Pose::FromStereo);
    slam.onPose(
        [&](std::shared_ptr<fq::Pose> pose) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++publications;
                last_published = *pose;
            }
            changed.notify_all();
        },
        fq::Pose::FromLyapunov);
    std::set<double> processed_at;  // the times of the sets processed
    slam.onFisheyes([&](std::shared_ptr<fq::GrayscaleImages> images) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++processed;
            if (images) {
                processed_at.insert(images->timestamp);
                result.processed_times.push_back(images->timestamp);
            }
        }
        changed.notify_all();
    });
    slam.onDroppedFisheyes([&](std::shared_ptr<fq::GrayscaleImages>) { refused = true; });
    if (!slam.start(replay_configuration(settings))) return result;
    result.started = true;
    if (settings.parallel) device.keep_imu_to_end();

    const auto begin = Clock::now();
    std::shared_ptr<fq::Imu> imu;
    std::shared_ptr<fq::GrayscaleImages> images;
    // Lock step: nothing goes in while a frame set is in the session. The set is processed and its
    // pose delivered before the next record, IMU sample or set, is fed: a sample fed meanwhile moves
    // the device clock and the IMU the set's pose sees, so two replays would differ. The session
    // reports a processed set before its pose; a set without a pose (still initialising) is waited
    // for briefly. The loader never runs empty here: it keeps the IMU sample at a set's own time
    // until the next set is there, so processed sets are counted instead, against the sets the
    // session accepted: a refused set is never processed.
    bool set_in_session = false;
    std::size_t accepted = 0;
    double last_accepted = -1.0;
    // The filter's pose at a set's time with the set's pose fused: the second publication after
    // the set's stereo pose (the first may have read the filter before the fusion). The filter
    // publishes from the first pose it fuses on, and it fuses none of confidence 5 or less: before
    // its first publication only such a set is waited for, so which sets are sampled does not
    // depend on how soon the filter's thread runs.
    const auto sample_filter = [&](std::unique_lock<std::mutex>& lock, double t) {
        const auto pose = poses.find(t);
        if (publications == 0 && (pose == poses.end() || pose->second.confidence <= 5)) return;
        const std::uint64_t wanted = publications + 2;
        if (changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return publications >= wanted; }) &&
            std::abs(last_published.timestamp - t) < 1e-6)
            fused[t] = last_published;
    };
    // Without the lock step: each record waits for its offset from the first one in the recording.
    double first_time = -1.0;
    const auto pace = [&](double t) {
        if (first_time < 0) first_time = t;
        std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(t - first_time)));
    };
    const auto await_set = [&]() -> bool {
        if (settings.parallel) return true;
        if (!set_in_session) return true;
        set_in_session = false;
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return processed >= accepted; })) return false;
        changed.wait_for(lock, std::chrono::seconds(2), [&] { return poses.count(last_accepted) > 0; });
        sample_filter(lock, last_accepted);
        return true;
    };
    for (;;) {
        const RecordingDevice::Next kind = device.next(imu, images);
        if (kind == RecordingDevice::Next::End) break;
        // Past the last frame set the IMU serves only that set: once the session has taken it in,
        // the rest of the recording changes nothing the replay measures.
        if (kind == RecordingDevice::Next::Imu && !device.frame_sets_left()) {
            std::lock_guard<std::mutex> lock(mutex);
            if (accepted == 0 || processed_at.count(last_accepted) > 0) break;
        }
        if (!await_set()) {
            result.stalled = true;
            break;
        }
        if (settings.parallel) pace(kind == RecordingDevice::Next::Imu ? imu->timestamp : images->timestamp);
        if (kind == RecordingDevice::Next::Imu) {
            device.delivered(imu->timestamp);
            device.imuInput(std::move(imu));
            ++result.imus;
            continue;
        }
        const double t = images->timestamp;
        device.delivered(t);
        refused = false;
        device.fisheyesInput(std::move(images));
        result.frame_times.push_back(t);
        ++result.frames;
        if (refused) {
            result.dropped.push_back(result.frames - 1);
        } else {
            ++accepted;
            last_accepted = t;
            set_in_session = true;
        }
        if (progress && result.frames % 20 == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            *progress << "frame " << result.frames << "  t " << std::fixed << std::setprecision(3) << t << " s  ";
            if (poses.empty())
                *progress << "initialising";
            else
                *progress << (poses.rbegin()->second.localized ? "Localized" : "Lost") << "  inliers "
                          << poses.rbegin()->second.inlier_count;
            *progress << std::defaultfloat << "\n";
        }
    }

    if (settings.parallel) {
        // The session takes in the last set on its own time (when this wait starts without it,
        // all of the recording's IMU has been fed). Then the device reports itself empty, the
        // session's loop ends after that set, and with it every output of the set is out.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        bool taken = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            taken = changed.wait_until(lock, deadline,
                                       [&] { return accepted == 0 || processed_at.count(last_accepted) > 0; });
        }
        device.finish();
        while (slam.isRunning() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result.ended_after_last_set = taken && !slam.isRunning();
    } else {
        std::unique_lock<std::mutex> lock(mutex);
        const double last = last_accepted;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        changed.wait_until(lock, deadline,
                           [&] { return accepted == 0 || poses.count(last) > 0 || processed >= accepted; });
        // A last set processed without a pose: a moment for a late pose, then stop.
        if (accepted > 0 && poses.count(last) == 0)
            changed.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(500)),
                               [&] { return poses.count(last) > 0; });
        if (accepted > 0) sample_filter(lock, last);
    }
    result.wall_s = std::chrono::duration<double>(Clock::now() - begin).count();
    slam.stop();
    result.loops_closed = slam.loopClosureCount();
    if (settings.imu_bias) result.biases_known = slam.imuBiases(result.gyro_bias, result.accel_bias);

    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [t, pose] : poses) result.poses.push_back(pose);
    for (const auto& [t, pose] : fused) result.filter_poses.push_back(pose);
    return result;
}

PoseCoverage pose_coverage(const ReplayResult& result) {
    PoseCoverage c;
    std::map<double, const fq::Pose*> by_time;
    for (const fq::Pose& pose : result.poses) by_time[pose.timestamp] = &pose;
    const std::set<double> processed(result.processed_times.begin(), result.processed_times.end());
    std::size_t next_dropped = 0;  // result.dropped is in feeding order
    for (std::size_t i = 0; i < result.frame_times.size(); ++i) {
        if (next_dropped < result.dropped.size() && result.dropped[next_dropped] == i) {
            ++next_dropped;
            ++c.refused;
            continue;
        }
        const auto it = by_time.find(result.frame_times[i]);
        if (it == by_time.end()) {
            if (!processed.count(result.frame_times[i]))
                ++c.not_processed;
            else if (c.first_with_pose < 0)
                ++c.before_first_pose;
            else
                ++c.processed_after_first;
            if (c.first_with_pose >= 0) ++c.missing_after_first;
            continue;
        }
        if (c.first_with_pose < 0) c.first_with_pose = std::ptrdiff_t(i);
        if (!it->second->localized) continue;
        ++c.localized;
        if (c.first_localized < 0) c.first_localized = std::ptrdiff_t(i);
    }
    c.without_pose = c.refused + c.not_processed + c.before_first_pose + c.processed_after_first;
    c.last_with_pose = !result.frame_times.empty() && by_time.count(result.frame_times.back()) > 0;
    return c;
}

}  // namespace wq::replay
