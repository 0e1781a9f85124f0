/*
 * Formats report bytes as hex by splitting each into two digits, and picks out leading bytes for
 * error lines.
 */
#include "transport/hid/src/hex_text.h"

#include <algorithm>

namespace FqSlam {

std::string printable(const uint8_t* data, std::size_t length, bool compact) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Separated text needs 5 * length - 1 characters, 14 for three bytes, so appending does not
    // reallocate.
    text.reserve(compact ? 2 + 2 * length : 5 * length);
    if (compact) {
        text += "0x";
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (!compact) {
            text += i == 0 ? "0x" : ",0x";
        }
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

std::array<int, 4> firstFourBytes(const uint8_t* data, int length) {
    std::array<int, 4> bytes{};
    // A null buffer or negative length yields four zeros.
    const int available = data && length > 0 ? std::min(length, 4) : 0;
    for (int i = 0; i < available; ++i) {
        bytes[static_cast<std::size_t>(i)] = data[i];
    }
    return bytes;
}

}  // namespace FqSlam
