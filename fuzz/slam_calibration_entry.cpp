// The SLAM library's calibration buffers: the input as an IMU calibration buffer (offset or
// extended model), as a rig calibration's binary form and as its text form. What is accepted is
// written and read again and must give the same bytes (the text form: the same text once read).
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "slam/calibration/calibration.h"
#include "slam/calibration/imu_calibration.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace wq::fuzz {

namespace {

bool sameBytes(const ::CalibrationBuffer& a, const ::CalibrationBuffer& b) {
    return a.second == b.second && (a.second == 0 || std::memcmp(a.first.get(), b.first.get(), a.second) == 0);
}

void imuBuffer(const std::uint8_t* data, std::size_t size) {
    const fq::ImuCalibrationBuffer bytes(reinterpret_cast<const std::int8_t*>(data),
                                         reinterpret_cast<const std::int8_t*>(data) + size);
    const auto calibration = fq::ImuCalibration::create_from_buffer(bytes);
    if (!calibration) {
        return;
    }
    const fq::ImuCalibrationBuffer written = calibration->buffer();
    const auto again = fq::ImuCalibration::create_from_buffer(written);
    if (!again || again->buffer() != written) {
        finding("an IMU calibration buffer does not read back to the same bytes");
    }
}

void rigBinary(const std::uint8_t* data, std::size_t size) {
    ::CalibrationXModel rig;
    try {
        rig.load_from_buffer(data, size);
    } catch (const std::runtime_error&) {
        return;
    }
    const ::CalibrationBuffer written = rig.buffer();
    ::CalibrationXModel again;
    try {
        again.load_from_buffer(written);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        finding("a rig calibration's binary form is refused by its reader");
    }
    if (!sameBytes(again.buffer(), written)) {
        finding("a rig calibration's binary form does not read back to the same bytes");
    }
}

std::string textOf(const ::CalibrationXModel& rig) {
    std::ostringstream out;
    rig.output_raw(out);
    return out.str();
}

void rigText(const std::uint8_t* data, std::size_t size) {
    ::CalibrationXModel rig;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    // The text reader refuses a camera count outside 0..16 (std::length_error) and a model it
    // cannot read (std::runtime_error).
    try {
        rig.input_raw(in);
    } catch (const std::length_error&) {
        return;
    } catch (const std::runtime_error&) {
        return;
    }
    const std::string written = textOf(rig);
    ::CalibrationXModel again;
    std::istringstream back(written);
    try {
        again.input_raw(back);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        finding("a rig calibration's text form is refused by its reader");
    }
    if (textOf(again) != written) {
        finding("a rig calibration's text form does not read back to the same text");
    }
}

}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    imuBuffer(data, size);
    rigBinary(data, size);
    rigText(data, size);
}

}  // namespace wq::fuzz
