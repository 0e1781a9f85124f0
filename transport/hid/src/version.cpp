#include "transport/hid/include/version.h"

#include "transport/hid/src/version_text.h"

#include <cctype>
#include <ostream>
#include <tuple>

namespace FqSlam::detail {

int32_t leadingInt(std::string_view text) {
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

std::vector<std::string_view> splitFields(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t at = text.find(separator);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(at + 1);
    }
}

}  // namespace FqSlam::detail

Version::Version(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::string_view piece : FqSlam::detail::splitFields(text, '.')) {
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
    }
    if (!pieces.empty()) {
        major = FqSlam::detail::leadingInt(pieces[0]);
    }
    if (pieces.size() == 2) {
        patch = FqSlam::detail::leadingInt(pieces[1]);
    } else if (pieces.size() >= 3) {
        minor = FqSlam::detail::leadingInt(pieces[1]);
        patch = FqSlam::detail::leadingInt(pieces[2]);
    }
}

int32_t Version::key() const {
    const uint32_t packed = (((static_cast<uint32_t>(major) * 1024u) | static_cast<uint32_t>(minor)) << 10) |
                            static_cast<uint32_t>(patch);
    return static_cast<int32_t>(packed);
}

std::string Version::toString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

bool Version::operator<(const Version& other) const {
    return std::tie(major, minor, patch) < std::tie(other.major, other.minor, other.patch);
}

std::ostream& operator<<(std::ostream& out, const Version& version) {
    return out << "{" << version.toString() << "}";
}
