/*
 * Sends sensor calibration requests that share the prefix 02 BF 9B and differ in their fourth
 * byte, which selects the operation. Each call takes its own copy of the channel and fails, or
 * returns default values, when there is none.
 */
#include "transport/edge/include/bno080.h"

#include "transport/edge/src/exchange.h"

#include <algorithm>

namespace FqSlam {

BNO080::~BNO080() = default;

BNO080::Accuracy BNO080::getCaibrationAccuracy() {
    const auto hid = m_channel.get();
    static constexpr uint8_t kRequest[] = {0x02, 0xBF, 0x9B, 0x02};
    detail::EdgeReply reply{};
    Accuracy accuracy;
    // The reply counts only if its byte 3 repeats the request's 0x02; otherwise the values stay as
    // constructed.
    if (hid &&
        detail::sendQuery(*hid, kRequest, sizeof kRequest, reply, "Failed to get BNO080 Caibration Accuracy") ==
            detail::QueryResult::Done &&
        reply[3] == 2) {
        std::copy_n(reply.begin() + 4, 6, accuracy.values);
    }
    return accuracy;
}

bool BNO080::saveCalibrationResultToFlash() {
    const auto hid = m_channel.get();
    static constexpr uint8_t kRequest[] = {0x02, 0xBF, 0x9B, 0x01};
    return hid && detail::sendCommand(*hid, kRequest, sizeof kRequest);
}

bool BNO080::setCalibrationMode(uint8_t mode) {
    const auto hid = m_channel.get();
    const uint8_t request[] = {0x02, 0xBF, 0x9B, 0x00, mode};
    if (!hid || !detail::sendCommand(*hid, request, sizeof request)) {
        return false;
    }
    // Reached only after a successful send, so a failed call keeps the former mode.
    m_mode = mode;
    return true;
}

}  // namespace FqSlam
