// The IMU calibration handle over the SLAM library's correction models, and its plain offset form.
#include <wq/imu_sensor.h>

#include "sdk/core/logger.h"
#include "sdk/sensors/imu_calibration_bytes.h"
#include "slam/calibration/imu_calibration.h"

#include <stdexcept>
#include <utility>

namespace wq {

// A buffer the library cannot turn into a model leaves the handle undefined; that is logged, not
// thrown. Callers test defined() before going on, because apply(), buffer() and disp() throw on an
// undefined handle.
ImuSensorCalibration::ImuSensorCalibration(const std::vector<std::int8_t>& buffer)
    : model(fq::ImuCalibration::create_from_buffer(buffer)) {
    if (!model) {
        log::getLogger()->error("ImuSensorCalibration created from buffer[{}] failed!", buffer.size());
    }
}

void ImuSensorCalibration::apply(Imu& sample) const {
    if (!model) {
        throw std::runtime_error("ImuCalibration model not defined, cannot apply calibration");
    }
    // Only the two vectors pass through the model, both in one call; the sample's times,
    // temperature and other fields stay as they were.
    fq::Imu in;
    for (int i = 0; i < 3; ++i) {
        in.accel[i] = sample.accel[i];
        in.gyro[i] = sample.gyro[i];
    }
    const fq::Imu out = model->apply_calibration(in);
    for (int i = 0; i < 3; ++i) {
        sample.accel[i] = out.accel[i];
        sample.gyro[i] = out.gyro[i];
    }
}

std::vector<std::int8_t> ImuSensorCalibration::buffer() const {
    if (!model) {
        throw std::runtime_error("ImuCalibration model not defined, cannot return buffer");
    }
    return model->buffer();
}

std::ostream& ImuSensorCalibration::disp(std::ostream& os) const {
    if (!model) {
        throw std::runtime_error("ImuCalibration model not defined, cannot disp calibration");
    }
    return model->disp(os);
}

// A null pointer is accepted and makes the handle undefined again, so a later apply() throws.
void ImuSensorCalibration::setCalibration(std::shared_ptr<fq::ImuCalibration> calibration) {
    model = std::move(calibration);
}

DeprecatedImuSensorCalibration::DeprecatedImuSensorCalibration(const ImuSensorCalibration& calibration) {
    if (!calibration.model) {
        throw std::runtime_error("Cannot initialize DeprecatedImuSensorCalibration from undefined ImuSensorCalibration");
    }
    // Only the offset form (112 bytes) has these fields; any other form keeps the defaults.
    const std::vector<std::int8_t> bytes = calibration.model->buffer();
    if (bytes.size() != detail::kOffsetBufferBytes) {
        log::getLogger()->warn("DeprecatedImuSensorCalibration: a calibration of {} bytes is not in the offset form",
                               bytes.size());
        // An extended calibration (132 bytes) ends here too: the caller gets an object with
        // default values and a warning, not an exception.
        return;
    }
    const detail::OffsetFloats f = detail::offsetFloats(bytes);
    // The nine matrix entries keep their flat order here and in toImuSensorCalibration(), so a
    // round trip does not transpose them.
    for (std::size_t i = 0; i < 9; ++i) {
        accelScaleInv[i] = f[detail::kAccelMatrix + i];
        gyroScaleInv[i] = f[detail::kGyroMatrix + i];
    }
    for (std::size_t i = 0; i < 3; ++i) {
        accelBias[i] = f[detail::kAccelBias + i];
        gyroBias[i] = f[detail::kGyroBias + i];
    }
    // The plain form has one temperature for both sensors; the accelerometer's is the one kept.
    temperature = f[detail::kAccelTemperature];
}

// Rebuilds the 112-byte form, narrowing the values to float. What the plain form does not hold is
// not restored: reference temperatures of 25 (accelerometer) and 30 (gyroscope) come back as 25
// for both, and the gains as 0.
ImuSensorCalibration DeprecatedImuSensorCalibration::toImuSensorCalibration() const {
    detail::OffsetFloats f{};  // gains 0, the offset model's defaults
    for (std::size_t i = 0; i < 9; ++i) {
        f[detail::kAccelMatrix + i] = detail::toFloat(accelScaleInv[i]);
        f[detail::kGyroMatrix + i] = detail::toFloat(gyroScaleInv[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        f[detail::kAccelBias + i] = detail::toFloat(accelBias[i]);
        f[detail::kGyroBias + i] = detail::toFloat(gyroBias[i]);
    }
    f[detail::kAccelTemperature] = detail::toFloat(temperature);
    f[detail::kGyroTemperature] = detail::toFloat(temperature);
    return ImuSensorCalibration(detail::offsetBuffer(f));
}

}  // namespace wq
