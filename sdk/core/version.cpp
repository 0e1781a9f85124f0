// The SDK version record and the build's identity.
#include <wq/version.h>

#include "common/version_text.h"

#include <tuple>

#ifndef WQSDK_COMMIT
#define WQSDK_COMMIT "00000000"
#endif

namespace wq {
namespace {

constexpr const char* kReleaseDate = "20240905";

auto tied(const Version& v) { return std::tie(v.major, v.minor, v.patch); }

}  // namespace

Version::Version(int major, int minor, int patch) : major(major), minor(minor), patch(patch) {}

Version::Version(const std::string& text) : major(0), minor(0), patch(0) {
    const auto numbers = version_text::parse(text);
    major = numbers.major;
    minor = numbers.minor;
    patch = numbers.patch;
}

int Version::max() { return 1023; }

int Version::key() const {
    // Unsigned arithmetic: negative or large fields wrap instead of overflowing.
    const unsigned k = ((static_cast<unsigned>(major) * 1024u) | static_cast<unsigned>(minor)) << 10 |
                       static_cast<unsigned>(patch);
    return static_cast<int>(k);
}

std::string Version::toString() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor);
    if (patch < max()) s += "." + std::to_string(patch);
    return s + "-" + kReleaseDate;
}

bool operator==(const Version& a, const Version& b) { return tied(a) == tied(b); }
bool operator!=(const Version& a, const Version& b) { return tied(a) != tied(b); }
bool operator<(const Version& a, const Version& b) { return tied(a) < tied(b); }
bool operator<=(const Version& a, const Version& b) { return tied(a) <= tied(b); }
bool operator>(const Version& a, const Version& b) { return tied(a) > tied(b); }
bool operator>=(const Version& a, const Version& b) { return tied(a) >= tied(b); }

std::ostream& operator<<(std::ostream& os, const Version& v) { return os << v.toString(); }

Version version() { return Version(3, 2, 0); }

std::string commit() { return WQSDK_COMMIT; }

std::string releaseInfo() { return kReleaseDate; }

}  // namespace wq
