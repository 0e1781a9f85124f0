/*
 * Moves whole calibration buffers between memory and binary files; both directions report failure
 * by return value, and only writing also logs it.
 */
#include "slam/calibration/imu_calibration_io.h"

#include "slam/impl/log/logger.h"

#include <utility>

namespace fq::imu_io {

bool read_binary_file(const std::string& path, std::size_t size, ImuCalibrationBuffer& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    ImuCalibrationBuffer bytes(size);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    if (std::size_t(file.gcount()) != size) return false;
    // Handed over only after a full read, so a failure leaves the caller's buffer as it was.
    out = std::move(bytes);
    return true;
}

void log_cannot_write(const std::string& path) {
    FQ_LOG(fq::log::ERROR) << "to_file cannot write " << path;
}

bool write_binary_file(const std::string& path, const ImuCalibrationBuffer& bytes) {
    std::ofstream file(path, std::ios::binary);
    if (file) {
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Closing flushes buffered bytes, so testing the stream afterwards also catches errors
        // that appear only then.
        file.close();
    }
    if (!file) {
        log_cannot_write(path);
        return false;
    }
    return true;
}

}  // namespace fq::imu_io
