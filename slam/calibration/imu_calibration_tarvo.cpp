/*
 * Corrects IMU samples with double-precision matrices and biases, and carries that model through a
 * binary buffer and a text dump. The buffer writer and reader share one set of byte offsets, while
 * disp and from_txt must agree on the order of labels and numbers. Matrices travel column by
 * column in the buffer but row by row in the text, so the two paths use separate helpers.
 */
#include "slam/calibration/imu_calibration_tarvo.h"

#include "slam/calibration/imu_calibration_io.h"
#include "slam/impl/log/logger.h"

#include <ios>
#include <ostream>

namespace fq {

namespace {

// Byte offsets in the 280-byte buffer; 4..8 is padding and 272..280 a tail the model does not
// hold, both written as zeros and ignored when read.
constexpr std::size_t kTarvoVersionAt = 0;
constexpr std::size_t kA1At = 8;
// Each offset is the previous one plus its field's size: 8 + 9·8 = 80, 80 + 72 = 152, 152 + 72 =
// 224, 224 + 3·8 = 248, which ends at 272.
constexpr std::size_t kG1At = 80;
constexpr std::size_t kRbgAt = 152;
constexpr std::size_t kTarvoAccelBiasAt = 224;
constexpr std::size_t kTarvoGyroBiasAt = 248;

constexpr double kGravity = 9.80665;  // m/s² per g

// Column by column, as the device stores Eigen's memory order.
template <typename Derived>
void load_doubles(const ImuCalibrationBuffer& b, std::size_t at, Eigen::MatrixBase<Derived>& m) {
    // The single index follows column-major storage, so in a 3×3 matrix i = 1 is row 1, column 0.
    for (Eigen::Index i = 0; i < m.size(); ++i) m(i) = imu_io::load_f64(b, at + 8 * std::size_t(i));
}
template <typename Derived>
void store_doubles(ImuCalibrationBuffer& b, std::size_t at, const Eigen::MatrixBase<Derived>& m) {
    for (Eigen::Index i = 0; i < m.size(); ++i) imu_io::store_f64(b, at + 8 * std::size_t(i), m(i));
}

void write_rows(std::ostream& os, const Eigen::Matrix3d& m) {
    for (int r = 0; r < 3; ++r) os << m(r, 0) << " " << m(r, 1) << " " << m(r, 2) << "\n";
}

template <typename Derived>
void read_row_major(imu_io::WordReader& in, Eigen::MatrixBase<Derived>& m) {
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) in.value(m(r, c));
}

}  // namespace

// Fixed-size Eigen members start uninitialised, so this call gives them their first values;
// version_ comes from its member initialiser.
ImuCalibrationTarvo::ImuCalibrationTarvo() { erase_all(); }

void ImuCalibrationTarvo::erase_all() {
    A_1_.setIdentity();
    G_1_.setIdentity();
    Rbg_.setIdentity();
    accel_bias_mps2_.setZero();
    gyro_bias_.setZero();
}

Imu ImuCalibrationTarvo::apply_calibration(Imu imu) const {
    Eigen::Map<Eigen::Vector3d> a(imu.accel);
    Eigen::Map<Eigen::Vector3d> w(imu.gyro);
    // The bias is in m/s² but samples are in g, hence the scaling both ways: with an identity
    // matrix, 1 g and a bias of 0.980665 give 0.9 g.
    a = A_1_ * (kGravity * a - accel_bias_mps2_) / kGravity;
    w = (Rbg_ * G_1_) * (w - gyro_bias_);
    return imu;
}

ImuCalibrationBuffer ImuCalibrationTarvo::buffer() const {
    ImuCalibrationBuffer b(kBufferSize, 0);
    imu_io::store_u32(b, kTarvoVersionAt, std::uint32_t(version_));
    store_doubles(b, kA1At, A_1_);
    store_doubles(b, kG1At, G_1_);
    store_doubles(b, kRbgAt, Rbg_);
    store_doubles(b, kTarvoAccelBiasAt, accel_bias_mps2_);
    store_doubles(b, kTarvoGyroBiasAt, gyro_bias_);
    return b;
}

bool ImuCalibrationTarvo::init_from_buffer(const ImuCalibrationBuffer& buffer) {
    if (buffer.size() != kBufferSize) {
        FQ_LOG(fq::log::ERROR) << "ImuCalibrationTarvo::init_from_buffer size mismtach: "
                               << buffer.size() << " " << kBufferSize;
        return false;
    }
    // The casts keep the sign through the unsigned field: -1 is stored as 0xFFFFFFFF and reads
    // back as -1.
    version_ = std::int32_t(imu_io::load_u32(buffer, kTarvoVersionAt));
    load_doubles(buffer, kA1At, A_1_);
    load_doubles(buffer, kG1At, G_1_);
    load_doubles(buffer, kRbgAt, Rbg_);
    load_doubles(buffer, kTarvoAccelBiasAt, accel_bias_mps2_);
    load_doubles(buffer, kTarvoGyroBiasAt, gyro_bias_);
    return true;
}

std::ostream& ImuCalibrationTarvo::disp(std::ostream& os) const {
    // Values are printed with the stream's current precision, so a dump restores the model only to
    // that many decimals.
    os << "Tarvo " << version_ << "\n" << std::fixed;
    os << "A_1=\n";
    write_rows(os, A_1_);
    os << "G_1=\n";
    write_rows(os, G_1_);
    os << "Rbg=\n";
    write_rows(os, Rbg_);
    // Eigen's matrix text form: values right-aligned to the widest.
    os << "AccelBias= " << accel_bias_mps2_.transpose() << "\n";
    os << "GyroBias=  " << gyro_bias_.transpose() << "\n";
    return os;
}

bool ImuCalibrationTarvo::from_txt(const std::string& path) {
    imu_io::WordReader in(path);
    if (in.word() != "Tarvo") return false;
    in.value(version_);
    // Labels are skipped by position without being compared, so each must stay a single word,
    // separated from its numbers by whitespace.
    in.word();
    read_row_major(in, A_1_);
    in.word();
    read_row_major(in, G_1_);
    in.word();
    read_row_major(in, Rbg_);
    in.word();
    for (int i = 0; i < 3; ++i) in.value(accel_bias_mps2_[i]);
    in.word();
    for (int i = 0; i < 3; ++i) in.value(gyro_bias_[i]);
    return in.ok();
}

}  // namespace fq
