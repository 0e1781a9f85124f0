// "imu_calib.json": one input as the file's text through the reader; a calibration it accepts is
// written and read again, and must come back with the same bytes.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/core/logger.h"
#include "sdk/sensors/imu_calibration_file.h"

namespace wq::fuzz {

void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    writeScratchFile(detail::kImuCalibrationFileName, data, size);
    ImuSensorCalibration read;
    if (!detail::readImuCalibrationFile(read, scratchFolder())) {
        return;
    }
    if (!read.defined()) {
        finding("the reader accepted a file without giving a calibration");
    }
    if (!detail::writeImuCalibrationFile(read, scratchFolder())) {
        finding("a calibration read from a file cannot be written");
    }
    ImuSensorCalibration again;
    if (!detail::readImuCalibrationFile(again, scratchFolder())) {
        finding("a written file is refused by the reader");
    }
    if (again.buffer() != read.buffer()) {
        finding("a round trip through the file changed the calibration");
    }
}

}  // namespace wq::fuzz
