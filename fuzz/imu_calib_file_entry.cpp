// "imu_calib.json": one input as the file's text through the reader; a calibration it accepts is
// written and read again, twice, and the second round trip must give the same bytes.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/core/logger.h"
#include "sdk/sensors/imu_calibration_file.h"

namespace wq::fuzz {

void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
}

namespace {

// Writes the calibration and reads it back; a calibration read from a file must do both.
ImuSensorCalibration throughFile(const ImuSensorCalibration& calibration) {
    if (!detail::writeImuCalibrationFile(calibration, scratchFolder())) {
        finding("a calibration read from a file cannot be written");
    }
    ImuSensorCalibration again;
    if (!detail::readImuCalibrationFile(again, scratchFolder())) {
        finding("a written file is refused by the reader");
    }
    return again;
}

}  // namespace

void runInput(const std::uint8_t* data, std::size_t size) {
    writeScratchFile(detail::kImuCalibrationFileName, data, size);
    ImuSensorCalibration read;
    if (!detail::readImuCalibrationFile(read, scratchFolder())) {
        return;
    }
    if (!read.defined()) {
        finding("the reader accepted a file without giving a calibration");
    }
    // The extended model normalises the file's rotation quaternion, so a file's first read may
    // differ from what it wrote; from then on the model's own values must come back unchanged.
    const ImuSensorCalibration once = throughFile(read);
    if (throughFile(once).buffer() != once.buffer()) {
        finding("a round trip through the file changed the calibration");
    }
}

}  // namespace wq::fuzz
