// The SDK's version record (major.minor.patch with comparisons, a packed key and a text form)
// and the version, source revision and release date of this build.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace wq {

struct Version {
    int major;
    int minor;
    int patch;

    Version(int major, int minor, int patch);
    // Pieces between "." (empty ones dropped): one piece gives the major, two give major and
    // patch ("3.2" is 3.0.2), three or more give major, minor and patch. Each piece is read like
    // strtol (leading blanks, a sign, digits); a piece without a number, or whose number does not
    // fit in an int, gives 0 for its field. Never fails.
    explicit Version(const std::string& text);

    // A patch of max() means "any patch" and is left out of toString().
    static int max();

    // ((major × 1024) | minor) << 10 | patch.
    int key() const;
    // "major.minor[.patch]-<release date>".
    std::string toString() const;

    friend bool operator==(const Version& a, const Version& b);
    friend bool operator!=(const Version& a, const Version& b);
    friend bool operator<(const Version& a, const Version& b);
    friend bool operator<=(const Version& a, const Version& b);
    friend bool operator>(const Version& a, const Version& b);
    friend bool operator>=(const Version& a, const Version& b);
};

std::ostream& operator<<(std::ostream& os, const Version& v);

// 3.2.0.
Version version();
// The first 8 lower-case hex digits of the source revision this library was configured from,
// "00000000" when it was not built from a git checkout.
std::string commit();
// "20240905".
std::string releaseInfo();

}  // namespace wq
