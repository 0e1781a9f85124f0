// A recording replayed through a host SLAM session in lock step: every IMU sample up to a frame
// set's time before it, the next set only once the previous one the session accepted is processed
// and its pose is delivered (or 2 s passed without one), the stereo poses and the fusion filter's
// poses at the sets' times collected.
#pragma once

#include "recording_device.h"

#include <fq/slam_types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace wq::replay {

struct ReplayResult {
    bool started = false;     // the session accepted the configuration
    bool stalled = false;     // a frame set was not processed within 30 s: feeding stopped
    std::size_t frames = 0;   // frame sets fed
    std::size_t imus = 0;     // IMU samples fed
    std::vector<double> frame_times;   // recording seconds, in feeding order
    std::vector<std::size_t> dropped;  // indices into frame_times of the sets the session refused
    std::vector<double> processed_times;  // the sets the session processed, in processing order
    std::vector<fq::Pose> poses;       // stereo poses, in time order, one per frame set at most
    // The fusion filter's poses (what an application receives), in time order: at most one per
    // accepted frame set, the filter's state at the set's time once the set's stereo pose is fused.
    std::vector<fq::Pose> filter_poses;
    std::uint64_t loops_closed = 0;    // loop closures the session's map adopted
    // With imu_bias: the IMU biases the session applied at its end (rad/s, m/s²), when known.
    bool biases_known = false;
    std::array<double, 3> gyro_bias{};
    std::array<double, 3> accel_bias{};
    double wall_s = 0.0;      // from the first record fed to the last pose (or the wait's end)
    // Without the lock step: the session ended as soon as it had processed the last set it
    // accepted (false: the replay gave up waiting for that, after 30 s).
    bool ended_after_last_set = false;
};

struct ReplaySettings {
    bool loop_closure = true;  // the session's online loop closure
    // The session as it runs live (parallel mapping, asynchronous loop closure), each record fed
    // at its time in the recording instead of in lock step: its results depend on the machine.
    bool parallel = false;
    bool imu_bias = false;  // the keyframe window with bias blocks
};

// Runs one session on the opened device. A progress line goes to `progress` every 20 frame sets
// (none when null). In lock step, after the last set, waits until the last accepted set's pose
// arrived, or the session processed every set it accepted, or 30 s. Without it, the IMU goes on
// past the last set until the session has taken that set in (or the recording's IMU ends), then
// the session is told the device is empty and the replay ends when its loop has (at most 30 s).
ReplayResult replay_recording(RecordingDevice& device, std::ostream* progress, const ReplaySettings& settings = {});

// The per-frame figures of a replay over the sets the session accepted: the first frame set with a
// pose, the sets after it without one, and the localised poses (indices count every set fed); and
// why each set fed without a pose has none.
struct PoseCoverage {
    std::ptrdiff_t first_with_pose = -1;
    std::ptrdiff_t first_localized = -1;  // initialisation done: poses before it are placeholders
    std::size_t missing_after_first = 0;
    std::size_t localized = 0;
    std::size_t without_pose = 0;  // the sum of the four below
    std::size_t refused = 0;       // the session refused the set as it was fed
    std::size_t not_processed = 0; // accepted but never processed (a live session keeps the newest set)
    std::size_t before_first_pose = 0;  // processed while the session was initialising
    std::size_t processed_after_first = 0;  // processed without a pose after the first pose
    bool last_with_pose = false;  // the last set fed has a pose
};
PoseCoverage pose_coverage(const ReplayResult& result);

}  // namespace wq::replay
