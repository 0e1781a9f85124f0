// Parsing of version texts ("3.2.1"), one rule for the SDK's and the HID library's version records:
// the dot-separated pieces with the empty ones dropped, each read as a leading integer.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wq::version_text {

// The integer at the start of `text`: leading blanks skipped, one sign allowed, digits up to the
// first other character. 0 when there is no number or it does not fit 32 bits.
inline int32_t leadingInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        digits = true;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) {
            return 0;
        }
    }
    if (!digits) {
        return 0;
    }
    value = negative ? -value : value;
    return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

struct Numbers {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
};

// One piece is the major number; two are major.patch (the minor number stays 0); three or more
// are major.minor.patch and the rest is ignored.
inline Numbers parse(std::string_view text) {
    std::string_view pieces[3];
    std::size_t count = 0;
    while (count < 3) {
        const std::size_t dot = text.find('.');
        const std::string_view piece = text.substr(0, dot);
        if (!piece.empty()) {
            pieces[count++] = piece;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    Numbers numbers;
    if (count >= 1) {
        numbers.major = leadingInt(pieces[0]);
    }
    if (count == 2) {
        numbers.patch = leadingInt(pieces[1]);
    } else if (count == 3) {
        numbers.minor = leadingInt(pieces[1]);
        numbers.patch = leadingInt(pieces[2]);
    }
    return numbers;
}

}  // namespace wq::version_text
