// The SDK version record and the build's identity.
#include <wq/version.h>

#include <cctype>
#include <climits>
#include <tuple>
#include <vector>

#ifndef WQSDK_COMMIT
#define WQSDK_COMMIT "00000000"
#endif

namespace wq {
namespace {

constexpr const char* kReleaseDate = "20240905";

// strtol-like: leading blanks, an optional sign, then digits up to the first other character.
// No digits, or a value outside int, give 0.
int leadingInt(const std::string& piece) {
    std::size_t i = 0;
    while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    if (i >= piece.size() || !std::isdigit(static_cast<unsigned char>(piece[i]))) return 0;
    long long value = 0;
    for (; i < piece.size() && std::isdigit(static_cast<unsigned char>(piece[i])); ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

std::vector<std::string> nonEmptyPieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dot = text.find('.', start);
        const std::size_t end = dot == std::string::npos ? text.size() : dot;
        if (end > start) pieces.push_back(text.substr(start, end - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return pieces;
}

auto tied(const Version& v) { return std::tie(v.major, v.minor, v.patch); }

}  // namespace

Version::Version(int major, int minor, int patch) : major(major), minor(minor), patch(patch) {}

Version::Version(const std::string& text) : major(0), minor(0), patch(0) {
    const auto pieces = nonEmptyPieces(text);
    if (!pieces.empty()) major = leadingInt(pieces[0]);
    if (pieces.size() == 2) {
        patch = leadingInt(pieces[1]);
    } else if (pieces.size() >= 3) {
        minor = leadingInt(pieces[1]);
        patch = leadingInt(pieces[2]);
    }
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
