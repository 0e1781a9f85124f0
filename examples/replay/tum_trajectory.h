// Trajectories in the TUM text form: one "t tx ty tz qx qy qz qw" line per pose.
#pragma once

#include <fq/slam_types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wq::replay {

// The EuRoC time of a recording time, in seconds text with 9 decimals (exact to the nanosecond).
std::string euroc_seconds(double t, std::int64_t t0_ns);

// Writes the poses (recording times) with EuRoC seconds; false when the file cannot be written.
bool write_tum(const std::string& path, const std::vector<fq::Pose>& poses, std::int64_t t0_ns);

}  // namespace wq::replay
