// One request and its reply on the HID channel, in the fixed 63-byte framing of the flash and
// calibration exchanges, and the pause after an accepted flash write.
#pragma once

#include "transport/hid/src/hid_private.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

namespace FqSlam::detail {

inline constexpr int kFlashReportBytes = 63;
// After the device accepts a flash write it needs this long before the value reads back.
inline constexpr std::chrono::seconds kFlashSettle{3};
using FlashReport = std::array<uint8_t, kFlashReportBytes>;

// Writes `request` and reads one reply into `reply`, zeroed first so that a failed or short read
// never leaves an earlier reply's bytes behind. The caller holds the exchange lock. True when both
// the write and the read succeeded.
inline bool flashExchange(HID_Private& hid, const FlashReport& request, uint8_t* reply, int replyBytes) {
    std::fill_n(reply, replyBytes, uint8_t{0});
    const bool written = hid.write(request.data(), kFlashReportBytes);
    const bool read = written && hid.read(reply, kFlashReportBytes);
    return written && read;
}

}  // namespace FqSlam::detail
