// The HID channel's calibration records and flash-parameter protocol: the first input byte picks
// one read or write of a calibration record, the rest are the device's replies, 63 bytes each, in
// the order the exchange reads them (scripted_device.h). Writes meet their acknowledgements and
// read-backs the same way.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/scripted_device.h"

#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"

#include <array>
#include <cmath>

namespace wq::fuzz {

namespace {

// The values the writes send, exact in single precision so that a faithful read-back matches; the
// seed corpus records a device answering these writes.
FqSlam::transform someTransform() {
    FqSlam::transform t{};
    t.rotation[0] = t.rotation[4] = t.rotation[8] = 1.0;
    t.translation[0] = 0.0625;
    t.translation[1] = -0.25;
    return t;
}

FqSlam::pdm somePdm() {
    FqSlam::pdm p{};
    p.fx = 280.5;
    p.fy = 281.25;
    p.u0 = 320.75;
    p.v0 = 200.125;
    p.width = 640;
    p.height = 400;
    return p;
}

// Every read must leave a value its own checks accept: a proper rotation where the read checks one.
void expectRotation(const double (&m)[9]) {
    float f[9];
    for (int i = 0; i < 9; ++i) {
        f[i] = static_cast<float>(m[i]);
    }
    if (!FqSlam::HID_Private::isValidRotation(f)) {
        finding("an accepted calibration read holds no proper rotation");
    }
}

}  // namespace

void prepare() {
    hid::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
    scriptedHidEngine();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    FqSlam::HID_Private& e = scriptedHidEngine();
    scriptedDevice().script(data + 1, size - 1);
    switch (data[0] % 14) {
    case 0: {
        FqSlam::rgb_calibration c{};
        if (e.readRGBCalibration(c)) {
            expectRotation(c.extrinsic.rotation);
        }
        break;
    }
    case 1: {
        FqSlam::pdm_calibration c{};
        if (e.readToFCalibration(c)) {
            expectRotation(c.extrinsic.rotation);
        }
        break;
    }
    case 2: {
        FqSlam::pdm_calibration c{};
        e.readDisplayCalibration(c);
        break;
    }
    case 3: {
        FqSlam::stereo_pdm_calibration c{};
        if (e.readStereoDisplay(c)) {
            expectRotation(c.calibrations[0].extrinsic.rotation);
            expectRotation(c.calibrations[1].extrinsic.rotation);
        }
        break;
    }
    case 4: {
        FqSlam::stereo_pdm_calibration c{};
        e.readStereoFisheyesPDMCalibration(c);
        break;
    }
    case 5: {
        FqSlam::stereo_fisheyes c{};
        int version = 0;
        e.readStereoFisheyesCalibration(c, version);
        break;
    }
    case 6: {
        std::array<std::uint8_t, 432> buffer{};
        e.readFisheyesBufferCalibration(buffer);
        break;
    }
    case 7: {
        std::array<std::int8_t, 174> block{};
        e.readImuCalib(block);
        break;
    }
    case 8: {
        std::array<float, 14> first{};
        std::array<float, 14> second{};
        e.readImuCalib(first, second);
        break;
    }
    case 9: {
        FqSlam::transform t{};
        FqSlam::pdm p{};
        e.readRGBExtrinsic(t);
        e.readRGBIntrinsic720(p);
        break;
    }
    case 10: {
        FqSlam::rgb_calibration c{};
        c.extrinsic = someTransform();
        c.intrinsic1080 = c.intrinsic720 = c.intrinsic480 = somePdm();
        e.writeRGBCalibration(c);
        break;
    }
    case 11: {
        FqSlam::stereo_pdm_calibration c{};
        c.calibrations[0].extrinsic = c.calibrations[1].extrinsic = someTransform();
        c.calibrations[0].intrinsic = c.calibrations[1].intrinsic = somePdm();
        e.writeStereoFisheyesPDMCalibration(c);
        break;
    }
    case 12: {
        std::array<std::uint8_t, 432> buffer{};
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = static_cast<std::uint8_t>(i * 7);
        }
        e.writeFisheyesBufferCalibration(buffer);
        break;
    }
    default: {
        std::array<std::int8_t, 174> block{};
        block[0] = 1;
        e.writeImuCalib(block);
        break;
    }
    }
    scriptedDevice().script(nullptr, 0);
}

}  // namespace wq::fuzz
