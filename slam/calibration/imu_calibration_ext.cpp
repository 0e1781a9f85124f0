#include "slam/calibration/imu_calibration_ext.h"

#include "slam/calibration/imu_calibration_io.h"
#include "slam/core/rotation.h"
#include "slam/impl/files/file_utils.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>

namespace fq {

namespace {

// How far (relative, Frobenius) a rotation may move to the matrix of a float quaternion.
constexpr double kRotationTolerance = 1e-6;

// Byte offsets of the exchange record in the device buffer.
constexpr std::size_t kVersionAt = 0;
constexpr std::size_t kDaLAt = 4;
constexpr std::size_t kQuaternionAt = 28;
constexpr std::size_t kDwLAt = 44;
constexpr std::size_t kAwAt = 68;
constexpr std::size_t kAccelBiasAt = 104;
constexpr std::size_t kGyroBiasAt = 116;
constexpr std::size_t kTimeOffsetAt = 128;

void load_floats(const ImuCalibrationBuffer& b, std::size_t at, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = imu_io::load_f32(b, at + 4 * i);
}
void store_floats(ImuCalibrationBuffer& b, std::size_t at, const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) imu_io::store_f32(b, at + 4 * i, v[i]);
}

ImuCalibrationExt::RawStructure decode(const ImuCalibrationBuffer& b) {
    ImuCalibrationExt::RawStructure r;
    r.version = imu_io::load_u32(b, kVersionAt);
    load_floats(b, kDaLAt, r.DaL.data(), 6);
    load_floats(b, kQuaternionAt, r.Rw, 4);
    load_floats(b, kDwLAt, r.DwL.data(), 6);
    load_floats(b, kAwAt, r.Aw, 9);
    load_floats(b, kAccelBiasAt, r.accel_bias, 3);
    load_floats(b, kGyroBiasAt, r.gyro_bias, 3);
    r.t_offset_s = imu_io::load_f32(b, kTimeOffsetAt);
    return r;
}

ImuCalibrationBuffer encode(const ImuCalibrationExt::RawStructure& r) {
    ImuCalibrationBuffer b(ImuCalibrationExt::kBufferSize);
    imu_io::store_u32(b, kVersionAt, r.version);
    store_floats(b, kDaLAt, r.DaL.data(), 6);
    store_floats(b, kQuaternionAt, r.Rw, 4);
    store_floats(b, kDwLAt, r.DwL.data(), 6);
    store_floats(b, kAwAt, r.Aw, 9);
    store_floats(b, kAccelBiasAt, r.accel_bias, 3);
    store_floats(b, kGyroBiasAt, r.gyro_bias, 3);
    imu_io::store_f32(b, kTimeOffsetAt, r.t_offset_s);
    return b;
}

template <typename T>
void write_values(std::ostream& os, const T* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) os << (i ? " " : "") << v[i];
}

}  // namespace

ImuCalibrationExt::ImuCalibrationExt() { erase_all(); }

void ImuCalibrationExt::erase_all() {
    DaL_ = {1, 0, 1, 0, 0, 1};
    Rw_.setIdentity();
    Dw_.setIdentity();
    RwDw_.setIdentity();
    Aw_.setZero();
    accel_bias_g_.setZero();
    gyro_bias_.setZero();
    t_offset_s_ = 0;
}

Imu ImuCalibrationExt::apply_calibration(Imu imu) const {
    const Eigen::Vector3d d(imu.accel[0] - accel_bias_g_[0], imu.accel[1] - accel_bias_g_[1],
                            imu.accel[2] - accel_bias_g_[2]);
    const Eigen::Vector3d a(DaL_[0] * d[0], DaL_[1] * d[0] + DaL_[2] * d[1],
                            DaL_[3] * d[0] + DaL_[4] * d[1] + DaL_[5] * d[2]);
    const Eigen::Vector3d w = RwDw_ * (Eigen::Map<const Eigen::Vector3d>(imu.gyro) - Aw_ * a -
                                       gyro_bias_);
    Eigen::Map<Eigen::Vector3d>(imu.accel) = a;
    Eigen::Map<Eigen::Vector3d>(imu.gyro) = w;
    return imu;
}

namespace {

// Not normalised first: a quaternion of norm n gives a matrix that is not a rotation.
Eigen::Matrix3d rotation_of(double qx, double qy, double qz, double qw) {
    const double q[4] = {qx, qy, qz, qw};
    double m[9];
    w::quaternion_to_rotation(q, m);
    return Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(m);
}

// The float quaternion raw_structure writes for R.
std::array<float, 4> float_quaternion(const Eigen::Matrix3d& R) {
    const Eigen::Quaterniond q(R);
    return {float(q.x()), float(q.y()), float(q.z()), float(q.w())};
}

// True when the bytes of q load as a rotation that is written back as q.
bool reproduces(const std::array<float, 4>& q) { return float_quaternion(rotation_of(q[0], q[1], q[2], q[3])) == q; }

}  // namespace

void ImuCalibrationExt::set_Rw_from_quaternion(double x, double y, double z, double w) {
    Rw_ = rotation_of(x, y, z, w);
}

void ImuCalibrationExt::set_Dw_lower(const Array<double, 6>& d) {
    Dw_ << d[0], 0, 0,  //
        d[1], d[2], 0,  //
        d[3], d[4], d[5];
}

Array<double, 6> ImuCalibrationExt::Dw_lower() const {
    return {Dw_(0, 0), Dw_(1, 0), Dw_(1, 1), Dw_(2, 0), Dw_(2, 1), Dw_(2, 2)};
}

ImuCalibrationExt ImuCalibrationExt::init(const RawStructure& r) {
    DaL_ = r.DaL.cast<double>();
    set_Rw_from_quaternion(r.Rw[0], r.Rw[1], r.Rw[2], r.Rw[3]);
    set_Dw_lower(r.DwL.cast<double>());
    RwDw_ = Rw_ * Dw_;
    for (int i = 0; i < 9; ++i) Aw_(i % 3, i / 3) = double(r.Aw[i]) * g_;
    for (int i = 0; i < 3; ++i) {
        accel_bias_g_[i] = double(r.accel_bias[i]) / g_;
        gyro_bias_[i] = r.gyro_bias[i];
    }
    t_offset_s_ = r.t_offset_s;
    return *this;
}

ImuCalibrationExt::RawStructure ImuCalibrationExt::raw_structure() const {
    RawStructure r;
    r.version = std::uint32_t(version_);
    r.DaL = DaL_.cast<float>();
    r.DwL = Dw_lower().cast<float>();
    const Eigen::Quaterniond q(Rw_);
    r.Rw[0] = float(q.x());
    r.Rw[1] = float(q.y());
    r.Rw[2] = float(q.z());
    r.Rw[3] = float(q.w());
    for (int i = 0; i < 9; ++i) r.Aw[i] = float(Aw_(i % 3, i / 3) / g_);
    for (int i = 0; i < 3; ++i) {
        r.accel_bias[i] = float(accel_bias_g_[i] * g_);
        r.gyro_bias[i] = float(gyro_bias_[i]);
    }
    r.t_offset_s = float(t_offset_s_);
    return r;
}

ImuCalibrationBuffer ImuCalibrationExt::buffer() const { return encode(raw_structure()); }

bool ImuCalibrationExt::init_from_buffer(const ImuCalibrationBuffer& buffer) {
    if (buffer.size() != kBufferSize) return false;
    init(decode(buffer));
    // Whatever does not survive the conversion (a foreign version, a quaternion that is not
    // the model's own) would be written back differently: refuse it.
    const ImuCalibrationBuffer again = this->buffer();
    bool same = true;
    for (std::size_t i = 0; i < kBufferSize; ++i) {
        if (again[i] == buffer[i]) continue;
        same = false;
        FQ_LOG(fq::log::ERROR) << " buf diff [" << i << "] : " << int(again[i]) << " "
                               << int(buffer[i]) << couleur.reset();
    }
    return same;
}

std::ostream& ImuCalibrationExt::disp(std::ostream& os) const {
    const RawStructure r = raw_structure();
    // Rate, noise densities, random walks and "rayz" are not held by the model: constant texts.
    os << imu_io::padded("ImuCalibVersion=", 20) << "1\n"
       << imu_io::padded("rate(Hz)=", 20) << "0\n"
       << imu_io::padded("acc_noise_density=", 20) << "0\n"
       << imu_io::padded("acc_random_walk=", 20) << "0\n"
       << imu_io::padded("gyro_noise_density=", 20) << "0\n"
       << imu_io::padded("gyro_random_walk=", 20) << "0\n"
       << imu_io::padded("t_offset_s=", 20) << t_offset_s_ << "\n";
    os << imu_io::padded("DaL=", 20);
    write_values(os, r.DaL.data(), 6);
    os << "\n" << imu_io::padded("rayz=", 20) << "0 0 0 0 0 0\n";
    os << imu_io::padded("Rw(qx,qy,qz,qw)=", 20);
    write_values(os, r.Rw, 4);
    os << "\n" << imu_io::padded("DwL=", 20);
    write_values(os, r.DwL.data(), 6);
    os << " \n" << imu_io::padded("Aw=", 18) << "\n";
    for (int row = 0; row < 3; ++row) {
        const Eigen::Vector3d per_mps2 = Aw_.row(row).transpose() / g_;
        write_values(os, per_mps2.data(), 3);
        os << "\n";
    }
    os << "#bax,bay,baz, bgx,bgy,bgz\n";
    const Eigen::Vector3d accel_bias_mps2 = accel_bias_g_ * g_;
    write_values(os, accel_bias_mps2.data(), 3);
    os << " ";
    write_values(os, gyro_bias_.data(), 3);
    return os;
}

bool ImuCalibrationExt::first_word(const std::string& word) {
    return word == "ImuCalibVersion=" || word == "rate(Hz)=";
}

bool ImuCalibrationExt::from_txt(const std::string& path) {
    erase_all();
    imu_io::WordReader in(path);
    const std::string first = in.word();
    if (!first_word(first)) {
        FQ_LOG(fq::log::ERROR) << "Cannot load file " << path;
        return false;
    }
    if (first == "ImuCalibVersion=") {
        // As in binary files, a version other than the model's own would not load back from the
        // binary form saved from it.
        const auto own = version_;
        in.value(version_);
        if (version_ != own) {
            FQ_LOG(fq::log::ERROR) << "Cannot load file " << path << ": version " << version_ << " is not "
                                   << own;
            version_ = own;
            return false;
        }
        in.word();
    }
    // Rate, noise densities and random walks: read and dropped.
    double dropped = 0;
    in.value(dropped);
    for (int i = 0; i < 4; ++i) {
        in.word();
        in.value(dropped);
    }
    in.word();
    in.value(t_offset_s_);
    in.word();
    for (double& v : DaL_) in.value(v);
    in.word();
    for (int i = 0; i < 6; ++i) in.value(dropped);
    in.word();
    double q[4] = {0, 0, 0, 1};
    bool q_read = true;
    for (double& v : q) q_read = in.value(v) && q_read;
    if (q_read) set_Rw_from_quaternion(q[0], q[1], q[2], q[3]);
    in.word();
    Array<double, 6> lower = Dw_lower();
    for (double& v : lower) in.value(v);
    set_Dw_lower(lower);
    in.word();
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            double v = 0;
            if (in.value(v)) Aw_(row, col) = v * g_;
        }
    }
    RwDw_ = Rw_ * Dw_;
    FQ_LOG(fq::log::DEBUG) << " Offset = " << t_offset_s_ << " DaL = " << DaL_[0] << " "
                           << DaL_[1] << " " << DaL_[2] << " " << DaL_[3] << " " << DaL_[4]
                           << " " << DaL_[5] << " RwQ = " << q[0] << " " << q[1] << " " << q[2]
                           << " " << q[3] << " Rw =\n " << Rw_ << " Dw =\n " << Dw_
                           << " Aw =\n " << Aw_ << " RwDw = \n " << RwDw_;
    in.word();
    in.word();
    for (int i = 0; i < 3; ++i) {
        double v = 0;
        if (in.value(v)) accel_bias_g_[i] = v / g_;
    }
    for (int i = 0; i < 3; ++i) in.value(gyro_bias_[i]);
    FQ_LOG(fq::log::DEBUG) << "AccelOffset " << accel_bias_g_.transpose() << " GyroOffset "
                           << gyro_bias_.transpose();
    if (!in.ok()) return false;
    // What loads must save as itself, as binary files do: the rotation is taken in the form its
    // bytes give back, or the file is refused.
    if (!settle_rotation()) {
        FQ_LOG(fq::log::ERROR) << "Cannot load file " << path
                               << ": the rotation has no quaternion that its binary form reproduces";
        return false;
    }
    return true;
}

// A float quaternion read back as a matrix may give another float quaternion. The rotation is
// moved to the nearest float quaternion whose bytes give itself back: the one it writes, or one
// of the quaternions an ulp from it in each coefficient, provided its matrix stays within float
// rounding of the rotation (a quaternion that is not a unit one gives a matrix that its written
// quaternion does not). A misalignment rotation (a few degrees) always has one.
bool ImuCalibrationExt::settle_rotation() {
    const std::array<float, 4> written = float_quaternion(Rw_);
    std::array<float, 4> best{};
    double best_distance = std::numeric_limits<double>::infinity();
    for (int code = 0; code < 81; ++code) {
        std::array<float, 4> q = written;
        for (int k = 0, c = code; k < 4; ++k, c /= 3) {
            if (c % 3 == 1) q[k] = std::nextafter(q[k], 2.0f);
            if (c % 3 == 2) q[k] = std::nextafter(q[k], -2.0f);
        }
        if (!reproduces(q)) continue;
        const double distance = (rotation_of(q[0], q[1], q[2], q[3]) - Rw_).squaredNorm();
        if (distance < best_distance) {
            best_distance = distance;
            best = q;
        }
    }
    if (!(best_distance <= kRotationTolerance * kRotationTolerance * std::max(1.0, Rw_.squaredNorm()))) return false;
    Rw_ = rotation_of(best[0], best[1], best[2], best[3]);
    RwDw_ = Rw_ * Dw_;
    return true;
}

// The rule of device bytes holds for files too: a file whose content does not survive the
// conversion (a quaternion that is not the model's own) would be saved as another calibration.
bool ImuCalibrationExt::from_binary(const std::string& path) {
    if (get_binary_file_size(path) != kBufferSize) return false;
    ImuCalibrationBuffer bytes;
    if (!imu_io::read_binary_file(path, kBufferSize, bytes)) return false;
    // A refused file leaves this calibration as it was.
    ImuCalibrationExt candidate = *this;
    if (!candidate.init_from_buffer(bytes)) return false;
    *this = candidate;
    return true;
}

bool ImuCalibrationExt::to_binary(const std::string& path) const {
    return imu_io::write_binary_file(path, buffer());
}

}  // namespace fq
