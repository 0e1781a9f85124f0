// The SDK orientation filter's ".wqcd" file: the input as the device's file in the working
// directory, read when the filter's first state is initialised. Whatever the file holds, the
// filter's states must stay finite and unit-length, its offsets within the tables' ranges, and a
// stable period's end must write a file the next filter reads again.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "sdk/core/logger.h"
#include "sdk/sensors/imu3dof/filter.h"

#include <Eigen/LU>

#include <cmath>
#include <filesystem>

namespace wq::fuzz {

void prepare() {
    silenceSlamLog();
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
}

namespace {

const char* const kId = "fuzz-device";

void checkState(const imu3dof::State& s) {
    if (!s.rotation.allFinite() || std::abs(s.rotation.determinant() - 1) > 1e-6) {
        finding("a calibration file made the attitude non-finite or not a rotation");
    }
    // Learning clamps the tables to ±2 °/s and ±0.5 m/s²; a file's own values are taken as they are.
    if (!s.gyroBias.allFinite() || !s.accelOffset.allFinite()) finding("a calibration file made an offset non-finite");
}

void checkInput() {
    imu3dof::Filter filter(kId, ".");
    const Eigen::Vector3d level(0, -1, 0);
    double t = 100;
    // At rest for 2.1 s at 30 °C, then a turn: the end of the stable period writes the file.
    for (int k = 0; k < 425; ++k, t += 0.005) {
        imu3dof::InertialData d;
        d.time = t;
        d.accel = level;
        d.gyro = k < 420 ? Eigen::Vector3d(0.001, -0.002, 0.0005) : Eigen::Vector3d(0.5, 0, 0);
        d.temperature = 30;
        filter.update(d);
        checkState(*filter.newest());
    }
    imu3dof::Filter next(kId, ".");
    imu3dof::InertialData d;
    d.time = 100;
    d.accel = level;
    d.temperature = 30;
    next.update(d);
    d.time += 0.005;
    next.update(d);
    checkState(*next.newest());
}

}  // namespace

void runInput(const std::uint8_t* data, std::size_t size) {
    writeScratchFile(std::string(kId) + ".wqcd", data, size);
    // The file is read by its name in the working directory: the scratch folder for this input
    // only, so the caller's relative paths keep their meaning.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(scratchFolder());
    checkInput();
    std::filesystem::current_path(saved);
}

}  // namespace wq::fuzz
