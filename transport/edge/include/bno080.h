// `FqSlam::BNO080`: calibration commands of an edge device's BNO080 inertial sensor (accuracy,
// saving the calibration to flash, calibration mode).
#pragma once

#include "transport/edge/include/hid_channel_slot.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace FqSlam {

class Edge;

// Requests 02 BF 9B 02 (accuracy), 02 BF 9B 01 (save), 02 BF 9B 00 mode. An object built by an
// application has no channel, and every command then fails; `Edge::imuSensor()` is the one its
// edge channel drives.
class BNO080 {
public:
    // The reply bytes 4..9 in order (each 0..255); all zero when not read.
    struct Accuracy {
        int32_t values[6] = {};
        bool operator==(const Accuracy&) const = default;
    };

    BNO080() = default;
    virtual ~BNO080();
    BNO080(const BNO080&) = delete;
    BNO080& operator=(const BNO080&) = delete;

    // All zero without a channel, on a failed exchange, or when the reply's byte 3 is not 2.
    Accuracy getCaibrationAccuracy();
    // True when the request was written (its reply is read and discarded).
    bool saveCalibrationResultToFlash();
    // On success the mode is stored.
    bool setCalibrationMode(uint8_t mode);
    uint8_t calibrationMode() const { return m_mode.load(); }

private:
    friend class Edge;
    void setChannel(std::shared_ptr<HID> channel) { m_channel.set(std::move(channel)); }

    HidChannelSlot m_channel;
    std::atomic<uint8_t> m_mode{1};
};

}  // namespace FqSlam
