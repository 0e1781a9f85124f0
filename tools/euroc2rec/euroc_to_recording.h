// The EuRoC folder layout (mav0/cam0, cam1, imu0) written as a session recording: the folder the
// SLAM library's input recorder writes, with the EuRoC time base in "euroc_t0_ns.txt".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace wq::euroc {

struct ConversionCounts {
    std::size_t imus = 0;
    std::size_t pairs = 0;
    std::int64_t t0_ns = 0;  // the first IMU time; recording time t = (t_ns − t0_ns)·1e-9 + 1.0
};

// Recording seconds of an EuRoC nanosecond time.
inline double rebased_time(std::int64_t t_ns, std::int64_t t0_ns) { return double(t_ns - t0_ns) * 1e-9 + 1.0; }

// euroc_dir holds mav0 (or is mav0). IMU rows: gyroscope rad/s, accelerometer m/s² → g; stereo
// pairs: the timestamps listed in both cameras' data.csv. On any error (a missing file, a row that
// the strict reader of euroc_csv.h refuses, an unreadable PNG or one whose size is not the camera's
// resolution) `error` names the file (and the line and field) and nothing is left at out_dir; an
// existing out_dir is replaced only on success.
bool euroc_to_recording(const std::filesystem::path& euroc_dir, const std::filesystem::path& out_dir,
                        ConversionCounts& counts, std::string& error);

}  // namespace wq::euroc
