// fq::ImuCalibrationTarvo: the device-variant IMU correction (inverse accelerometer and gyroscope
// matrices, gyroscope-to-body rotation, biases in m/s²), its 280-byte buffer and text dump.
#pragma once

#include "slam/calibration/imu_calibration.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace fq {

class ImuCalibrationTarvo : public ImuCalibration {
public:
    static constexpr std::size_t kBufferSize = 280;

    // Version 2, identity matrices, zero biases.
    ImuCalibrationTarvo();

    // a' = A_1·(g·a − ba)/g, w' = (Rbg·G_1)·(w − bg).
    Imu apply_calibration(Imu imu) const override;
    // Version, A_1, G_1, Rbg (column by column), biases; padding and tail written as zeros.
    ImuCalibrationBuffer buffer() const override;
    // A size other than 280: ERROR line, false, model unchanged. No value is tested.
    bool init_from_buffer(const ImuCalibrationBuffer& buffer) override;
    // Switches the stream to fixed notation after the first line, and leaves it so.
    std::ostream& disp(std::ostream& os) const override;
    // Matrices to identity, biases to 0; version unchanged.
    void erase_all() override;

    // A dump written by disp (first word "Tarvo"). False on another first word or any failed
    // read; values read before it stay in the model.
    bool from_txt(const std::string& path);

private:
    std::int32_t version_ = 2;
    Eigen::Matrix3d A_1_;             // inverse accelerometer matrix, on m/s²
    Eigen::Matrix3d G_1_;             // inverse gyroscope matrix
    Eigen::Matrix3d Rbg_;             // gyroscope to body
    Eigen::Vector3d accel_bias_mps2_;
    Eigen::Vector3d gyro_bias_;
};

}  // namespace fq
