/*
 * Corrects accelerometer and gyroscope samples by subtracting a bias and multiplying by a 3x3
 * matrix, one pair per sensor. The parameters sit in one flat float array, values_, whose order is
 * also the buffer order, so encoding and decoding are plain loops over it. Loaders fill the array
 * from device bytes, a binary file or text; the correction, the dump and the writers read it.
 * Gains and temperatures are carried along without entering the correction.
 */
#include "slam/calibration/imu_calibration_offset.h"

#include "slam/calibration/imu_calibration_io.h"
#include "slam/impl/files/file_utils.h"
#include "slam/impl/log/logger.h"

#include <cmath>
#include <ostream>

namespace fq {

namespace {

// MA·(v − b) with MA row by row and everything widened to double.
void correct(const float* m, const float* bias, double* v) {
    // Taken before the loop because v is both input and output: the second row would otherwise use
    // the already corrected v[0]. With an identity matrix, v = (1, 2, 3) and bias (0.5, 0, 0) give
    // (0.5, 2, 3).
    const double d[3] = {v[0] - double(bias[0]), v[1] - double(bias[1]), v[2] - double(bias[2])};
    for (int r = 0; r < 3; ++r)
        v[r] = double(m[3 * r]) * d[0] + double(m[3 * r + 1]) * d[1] + double(m[3 * r + 2]) * d[2];
}

float norm3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void write_row(std::ostream& os, const float* v) {
    os << " " << v[0] << " " << v[1] << " " << v[2] << " \n";
}

}  // namespace

ImuCalibrationOffset::ImuCalibrationOffset() {
    set_identity(kAccelRotScale);
    set_identity(kGyroRotScale);
}

void ImuCalibrationOffset::set_identity(std::size_t matrix) {
    // Stored row by row, the diagonal lies at offsets 0, 4 and 8.
    for (std::size_t i = 0; i < 9; ++i) values_[matrix + i] = (i % 4 == 0) ? 1.0f : 0.0f;
}

Imu ImuCalibrationOffset::apply_calibration(Imu imu) const {
    correct(&values_[kAccelRotScale], &values_[kAccelBias], imu.accel);
    correct(&values_[kGyroRotScale], &values_[kGyroBias], imu.gyro);
    return imu;
}

ImuCalibrationBuffer ImuCalibrationOffset::buffer() const {
    ImuCalibrationBuffer b(kBufferSize);
    for (std::size_t i = 0; i < kValueCount; ++i) imu_io::store_f32(b, 4 * i, values_[i]);
    return b;
}

void ImuCalibrationOffset::decode(const ImuCalibrationBuffer& buffer) {
    for (std::size_t i = 0; i < kValueCount; ++i) values_[i] = imu_io::load_f32(buffer, 4 * i);
}

// A wrong size leaves the model untouched, but a refusal after decoding resets it to a default
// one, as the old values are already overwritten. Identity has a diagonal sum of 3, a zero matrix
// 0; one matrix below the limit is enough to refuse.
bool ImuCalibrationOffset::init_from_buffer(const ImuCalibrationBuffer& buffer) {
    if (buffer.size() != kBufferSize) return false;
    decode(buffer);
    const auto diagonal = [this](std::size_t m) {
        return std::fabs(values_[m]) + std::fabs(values_[m + 4]) + std::fabs(values_[m + 8]);
    };
    // An erased or blank flash page reads as zeros: such a matrix would wipe every sample.
    if (diagonal(kAccelRotScale) < 1e-6f || diagonal(kGyroRotScale) < 1e-6f) {
        *this = ImuCalibrationOffset();
        FQ_LOG(fq::log::ERROR) << "IMU buffer contains abnormal data";
        return false;
    }
    return true;
}

// The order of entries must match from_txt, which skips labels by position. Number precision is
// whatever the stream has set.
std::ostream& ImuCalibrationOffset::disp(std::ostream& os) const {
    const float* v = values_.data();
    os << imu_io::padded("AccelBias=", 18) << v[kAccelBias] << " " << v[kAccelBias + 1] << " "
       << v[kAccelBias + 2] << "\n";
    os << imu_io::padded("AccelGain=", 18) << v[kAccelGain] << "\n";
    os << imu_io::padded("AccelRotScale=", 17) << "\n";
    for (std::size_t r = 0; r < 3; ++r) write_row(os, v + kAccelRotScale + 3 * r);
    os << imu_io::padded("GyroBias=", 18) << v[kGyroBias] << " " << v[kGyroBias + 1] << " "
       << v[kGyroBias + 2] << "\n";
    os << imu_io::padded("GyroGain=", 18) << v[kGyroGain] << "\n";
    os << imu_io::padded("GyroRotScale=", 17) << "\n";
    for (std::size_t r = 0; r < 3; ++r) write_row(os, v + kGyroRotScale + 3 * r);
    os << imu_io::padded("Temperature=", 18) << v[kAccelTemperature] << "\n";
    return os;
}

// Any scale held in the two matrices is reset with the rotation; biases, gains and temperatures
// stay.
void ImuCalibrationOffset::erase_rotation() {
    set_identity(kAccelRotScale);
    set_identity(kGyroRotScale);
}

void ImuCalibrationOffset::erase_bias() {
    for (std::size_t i = 0; i < 3; ++i) values_[kAccelBias + i] = values_[kGyroBias + i] = 0.0f;
}

// Values go straight into the model, so a file that breaks off midway returns false with the
// earlier ones already replaced.
bool ImuCalibrationOffset::from_txt(const std::string& path) {
    imu_io::WordReader in(path);
    if (in.word() == "AccelBias=") {
        // Labelled form: each label is skipped unread, only the first one chooses the form.
        const auto values = [&](std::size_t first, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) in.value(values_[first + i]);
        };
        values(kAccelBias, 3);
        in.word();
        values(kAccelGain, 1);
        in.word();
        values(kAccelRotScale, 9);
        in.word();
        values(kGyroBias, 3);
        in.word();
        values(kGyroGain, 1);
        in.word();
        values(kGyroRotScale, 9);
        in.word();
        double t = 0;
        // The dump holds a single temperature, so it is put into both sensors' slots.
        if (in.value(t)) temperature(t);
        return in.ok();
    }
    // Plain form: 28 numbers in buffer order from the start of the file.
    imu_io::WordReader plain(path);
    // A second reader is needed because the first has already consumed the opening word, here the
    // first number.
    for (std::size_t i = 0; i < kValueCount; ++i) plain.value(values_[i]);
    return plain.ok();
}

bool ImuCalibrationOffset::from_binary(const std::string& path) {
    // The size is settled before decode, which reads at fixed offsets without bounds checks.
    if (get_binary_file_size(path) != kBufferSize) return false;
    ImuCalibrationBuffer bytes;
    if (!imu_io::read_binary_file(path, kBufferSize, bytes)) return false;
    decode(bytes);
    return true;
}

bool ImuCalibrationOffset::to_binary(const std::string& path) const {
    return imu_io::write_binary_file(path, buffer());
}

float ImuCalibrationOffset::accel_norm() const { return norm3(&values_[kAccelBias]); }
float ImuCalibrationOffset::gyro_norm() const { return norm3(&values_[kGyroBias]); }

void ImuCalibrationOffset::accel_offset(const double* v) {
    for (std::size_t i = 0; i < 3; ++i) values_[kAccelBias + i] = float(v[i]);
}

void ImuCalibrationOffset::gyro_offset(const double* v) {
    for (std::size_t i = 0; i < 3; ++i) values_[kGyroBias + i] = float(v[i]);
}

void ImuCalibrationOffset::temperature(double t) {
    values_[kAccelTemperature] = values_[kGyroTemperature] = float(t);
}

float ImuCalibrationOffset::temperature() const { return values_[kAccelTemperature]; }

// Exact comparison that includes gains and temperatures; a model holding a NaN differs even from
// itself.
bool ImuCalibrationOffset::operator==(const ImuCalibrationOffset& other) const {
    for (std::size_t i = 0; i < kValueCount; ++i)
        if (!(values_[i] == other.values_[i])) return false;
    return true;
}

std::ostream& operator<<(std::ostream& os, const ImuCalibrationOffset& calibration) {
    return calibration.disp(os);
}

}  // namespace fq
