/*
 * Builds a three-part version from text, orders and prints it, and packs it into one integer; a
 * separate helper splits text at a separator.
 */
#include "transport/hid/include/version.h"

#include "transport/hid/src/version_text.h"

#include <ostream>
#include <tuple>

namespace FqSlam::detail {

// Yields at least one field and keeps empty ones: "1..2" gives "1", "" and "2". The views point
// into the caller's text, which must outlive them.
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
    const auto numbers = wq::version_text::parse(text);
    major = numbers.major;
    minor = numbers.minor;
    patch = numbers.patch;
}

int32_t Version::key() const {
    // Packs 1.2.3 as (1024 | 2) << 10 | 3 = 1050627. Minor and patch must stay within 0 to 1023 to
    // keep the parts apart.
    const uint32_t packed = (((static_cast<uint32_t>(major) * 1024u) | static_cast<uint32_t>(minor)) << 10) |
                            static_cast<uint32_t>(patch);
    return static_cast<int32_t>(packed);
}

std::string Version::toString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

bool Version::operator<(const Version& other) const {
    // Compares the parts themselves, not key(), so the 10-bit limits do not apply.
    return std::tie(major, minor, patch) < std::tie(other.major, other.minor, other.patch);
}

std::ostream& operator<<(std::ostream& out, const Version& version) {
    return out << "{" << version.toString() << "}";
}
