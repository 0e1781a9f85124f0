// fq::ImuCalibration: the interface of the IMU correction models (offset, extended, device
// variant), the factories that build one from device bytes or a file, and their file writers.
#pragma once

#include "slam/core/imu_record.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace fq {

// A calibration as the device stores it in flash: little-endian IEEE-754 values, no header.
using ImuCalibrationBuffer = std::vector<std::int8_t>;

// Models are plain values without a lock: const operations may run on several threads at once,
// changes (loaders, erase) must not overlap with other users of the same object.
class ImuCalibration {
public:
    // Corrects the accelerometer and gyroscope triples; every other member passes through.
    virtual Imu apply_calibration(Imu imu) const = 0;
    virtual ImuCalibrationBuffer buffer() const = 0;
    // True when the model was loaded from the bytes; a buffer of the wrong size is refused.
    virtual bool init_from_buffer(const ImuCalibrationBuffer& buffer) = 0;
    // ".txt": the text dump in fixed notation with 10 decimals; ".bin": the buffer. False with an
    // ERROR line for any other extension or when the file cannot be written.
    virtual bool export_to_file(const std::string& path) const;
    // The text dump of the model.
    virtual std::ostream& disp(std::ostream& os) const = 0;
    virtual ~ImuCalibration();
    virtual void erase_rotation();
    virtual void erase_bias();
    // erase_rotation then erase_bias, unless a model overrides it with its own reset.
    virtual void erase_all();

    // 112 bytes: offset model; 132 bytes: extended model. Anything else, or bytes the model
    // rejects: ERROR line and an empty pointer.
    static std::shared_ptr<ImuCalibration> create_from_buffer(const ImuCalibrationBuffer& buffer);
    // ".bin" chosen by its size (112, 132, 280), ".txt" by its first word; extensions are
    // compared case-sensitively. Missing file, unknown kind or failed load: ERROR, empty pointer.
    static std::shared_ptr<ImuCalibration> create_from_file(std::string path);

protected:
    ImuCalibration() = default;
    ImuCalibration(const ImuCalibration&) = default;
    ImuCalibration& operator=(const ImuCalibration&) = default;
};

// The pointee's disp; an empty pointer writes nothing.
std::ostream& operator<<(std::ostream& os, const std::shared_ptr<ImuCalibration>& calibration);

// Writes prefix + ".txt" (dump, 10 significant digits), prefix + "_raw.txt" (dump, fixed, 10
// decimals) and prefix + ".bin" (buffer). An empty pointer writes nothing.
void save_txt_binary(const std::string& prefix, const std::shared_ptr<ImuCalibration>& calibration);

}  // namespace fq
