// The EuRoC folder layout (mav0/cam0, cam1, imu0) written as a recording both the SLAM library and
// the SDK replay: the session recording of the library's input recorder ("calib_fisheyes.bin",
// "imus.bin", "fisheyes.bin", the EuRoC time base in "euroc_t0_ns.txt") and, beside it, the SDK's
// record folder ("calibration.bin", "imu.bin", "fisheye_images.bin") that wq::Player plays.
#pragma once

#include "tools/euroc2rec/euroc_sensor.h"

#include <wq/calibration.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace wq::euroc {

struct ConversionCounts {
    std::size_t imus = 0;
    std::size_t sdk_imus = 0;  // the SDK form's: up to 50 ms after the last stereo pair
    std::size_t pairs = 0;
    std::int64_t t0_ns = 0;  // the first IMU time; recording time t = (t_ns − t0_ns)·1e-9 + 1.0
};

// Recording seconds of an EuRoC nanosecond time.
inline double rebased_time(std::int64_t t_ns, std::int64_t t0_ns) { return double(t_ns - t0_ns) * 1e-9 + 1.0; }

// One camera as the SDK's calibration: a PDCM model (k1, k2, p1, p2) with T_BS, camera to body.
CalibrationEx sdk_camera(const EurocCamera& camera);

// euroc_dir holds mav0 (or is mav0). IMU rows: gyroscope rad/s, accelerometer m/s² → g; stereo
// pairs: the timestamps listed in both cameras' data.csv. The SDK form keeps the accelerometer in
// m/s², counts its times in µs from the first IMU sample and ends its IMU samples 50 ms after the
// last stereo pair, since the SDK's player replays in real time. On any error (a missing file, a row that
// the strict reader of euroc_csv.h refuses, an unreadable PNG or one whose size is not the camera's
// resolution) `error` names the file (and the line and field) and nothing is left at out_dir; an
// existing out_dir is replaced only on success.
bool euroc_to_recording(const std::filesystem::path& euroc_dir, const std::filesystem::path& out_dir,
                        ConversionCounts& counts, std::string& error);

}  // namespace wq::euroc
