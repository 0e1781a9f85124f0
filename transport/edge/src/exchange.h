// One request and its reply on a HID channel, under the channel's exchange lock.
#pragma once

#include "transport/hid/include/hid.h"

#include <array>
#include <cstdint>
#include <iostream>

namespace FqSlam::detail {

inline constexpr int kEdgeReplyLength = 63;
using EdgeReply = std::array<uint8_t, kEdgeReplyLength>;

// A plain command: the request, then one reply read and discarded. Returns whether the request
// was written; `replyRead` (when given) whether the reply was read.
inline bool sendCommand(HID& hid, const uint8_t* request, int length, bool* replyRead = nullptr) {
    auto exchange = hid.lockExchange();
    if (!hid.write(request, length)) {
        return false;
    }
    const bool read = hid.readToNull(kEdgeReplyLength);
    if (replyRead) {
        *replyRead = read;
    }
    return true;
}

enum class QueryResult { Done, WriteFailed, ReadFailed };

// A query: the request, then one reply read into `reply`. A failed write writes `writeNotice`
// (when given) and a failed read "Failed to read from HID" on standard error, each with a line end.
inline QueryResult sendQuery(HID& hid, const uint8_t* request, int length, EdgeReply& reply,
                             const char* writeNotice = nullptr) {
    auto exchange = hid.lockExchange();
    if (!hid.write(request, length)) {
        if (writeNotice) {
            std::cerr << writeNotice << std::endl;
        }
        return QueryResult::WriteFailed;
    }
    if (!hid.read(reply.data(), kEdgeReplyLength)) {
        std::cerr << "Failed to read from HID" << std::endl;
        return QueryResult::ReadFailed;
    }
    return QueryResult::Done;
}

}  // namespace FqSlam::detail
