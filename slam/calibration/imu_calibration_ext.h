// fq::ImuCalibrationExt: the extended IMU correction (lower-triangular accelerometer matrix,
// gyroscope misalignment, scale and acceleration sensitivity), its 132-byte record and its files.
#pragma once

#include "slam/calibration/imu_calibration.h"
#include "slam/core/array.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace fq {

class ImuCalibrationExt : public ImuCalibration {
public:
    static constexpr std::size_t kBufferSize = 132;

    // The exchange record, as it travels in the device buffer (little-endian, no padding):
    //   0 version (u32) | 4 DaL (6 f32) | 28 Rw quaternion qx qy qz qw (4 f32) | 44 DwL (6 f32) |
    //   68 Aw per m/s², column by column (9 f32) | 104 accelerometer bias, m/s² (3 f32) |
    //   116 gyroscope bias (3 f32) | 128 t_offset_s (f32)
    // Filled and read field by field; its memory image is never used as the buffer.
    struct RawStructure {
        std::uint32_t version = 1;
        Array<float, 6> DaL{};  // a00 a10 a11 a20 a21 a22
        float Rw[4] = {0, 0, 0, 0};
        Array<float, 6> DwL{};  // d00 d10 d11 d20 d21 d22
        float Aw[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        float accel_bias[3] = {0, 0, 0};
        float gyro_bias[3] = {0, 0, 0};
        float t_offset_s = 0;
    };

    ImuCalibrationExt();
    ImuCalibrationExt(const ImuCalibrationExt&) = default;
    ImuCalibrationExt& operator=(const ImuCalibrationExt&) = default;

    // a' = La·(a − ba), w' = RwDw·(w − Aw·a' − bg); t_offset_s and version unused.
    Imu apply_calibration(Imu imu) const override;
    // raw_structure() serialised to its 132 bytes.
    ImuCalibrationBuffer buffer() const override;
    // A size other than 132: false, no message. Otherwise loads through init and accepts the
    // bytes only when they re-serialise to themselves (one ERROR line per differing byte).
    bool init_from_buffer(const ImuCalibrationBuffer& buffer) override;
    std::ostream& disp(std::ostream& os) const override;
    // DaL, Rw, Dw, RwDw to identity; Aw, biases and t_offset_s to 0; version and g unchanged.
    void erase_all() override;

    // Loads every field of r but its version (the model keeps its own) and returns a copy.
    ImuCalibrationExt init(const RawStructure& r);
    RawStructure raw_structure() const;

    // Reads a dump written by disp, from a "ImuCalibVersion=" or a "rate(Hz)=" first word. False
    // on a wrong first word or any failed read; values read before it stay in the model. The
    // rotation is then moved (by an ulp of its float quaternion at most, the matrix within 1e-6)
    // to one whose bytes reproduce it, so that the binary form saved from it loads back to the
    // same bytes, as binary files must; without such a quaternion (a quaternion that is not a unit
    // one; some large rotations; never a misalignment of a few degrees) the file is refused with
    // an ERROR line, as is a version other than the model's own.
    bool from_txt(const std::string& path);
    // A file of exactly 132 bytes, loaded through init; else false, unchanged.
    bool from_binary(const std::string& path);
    // Writes buffer(); false (with an ERROR line) when the file cannot be written.
    bool to_binary(const std::string& path) const;

    // True for the words that open an extended-model text file.
    static bool first_word(const std::string& word);

private:
    void set_Rw_from_quaternion(double qx, double qy, double qz, double qw);
    bool settle_rotation();
    void set_Dw_lower(const Array<double, 6>& lower);
    Array<double, 6> Dw_lower() const;

    std::int32_t version_ = 1;
    Array<double, 6> DaL_{};             // La packed row by row: a00 a10 a11 a20 a21 a22
    Eigen::Matrix3d Rw_;                 // gyroscope misalignment rotation
    Eigen::Matrix3d Dw_;                 // lower-triangular gyroscope matrix
    Eigen::Matrix3d RwDw_;               // Rw·Dw, recomputed whenever Rw or Dw is loaded
    Eigen::Matrix3d Aw_;                 // acceleration sensitivity per g (per m/s² times g)
    Eigen::Vector3d accel_bias_g_;       // in g
    Eigen::Vector3d gyro_bias_;
    double t_offset_s_ = 0;
    double g_ = 9.80665;                 // m/s² per g
};

}  // namespace fq
