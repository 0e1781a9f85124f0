// The command line of wqslam-replay: its options, read whole and checked for range before use.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

namespace wq::replay {

struct Options {
    std::string recording;
    std::string groundtruth;
    std::string trajectory;         // the per-frame poses
    std::string filter_trajectory;  // the fusion filter's poses
    std::optional<double> max_ate;  // metres
    std::optional<std::size_t> frames;
    std::optional<std::size_t> min_localised;
    bool verbose = false;
    bool loop_closure = true;
    bool parallel = false;  // the session as it runs live, the records fed at the recording's pace
    bool imu_bias = false;  // the keyframe window also estimates the IMU biases
};

enum class Parsed { run, help, refused };

void usage(std::ostream& out);

// argv[1..argc-1] into o: help for -h or --help; refused, with one line on err, for an unknown
// option, a missing or malformed value, a count that is not a whole number its type holds, a
// length that is not a finite non-negative number, or no (or a second) recording folder.
Parsed parse_options(int argc, const char* const* argv, Options& o, std::ostream& err);

}  // namespace wq::replay
