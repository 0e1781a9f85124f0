// `Version`: the transport libraries' major.minor.patch record, parsed from device and library
// texts, ordered, packed into a key and printed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// Global namespace: shared by every transport library.
struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;

    Version() = default;
    // Braces, not parentheses: glibc's <sys/sysmacros.h> defines function-like macros major() and minor().
    Version(int32_t majorNumber, int32_t minorNumber, int32_t patchNumber)
        : major{majorNumber}, minor{minorNumber}, patch{patchNumber} {}
    // Pieces split at "." (empty pieces dropped): major; with exactly two pieces the second is
    // the patch ("1.2" is 1.0.2); with three or more, minor and patch. A piece that does not start
    // with a number, or whose number overflows 32 bits, gives 0.
    explicit Version(std::string_view text);

    // ((major * 1024) | minor) << 10 | patch, computed in unsigned 32 bits.
    int32_t key() const;
    // The largest component that fits the key.
    static int32_t max() { return 1023; }
    // "1.3.0"
    std::string toString() const;

    bool operator==(const Version& other) const = default;
    bool operator<(const Version& other) const;
    bool operator<=(const Version& other) const { return !(other < *this); }
    bool operator>(const Version& other) const { return other < *this; }
    bool operator>=(const Version& other) const { return !(*this < other); }
};

// "{1.3.0}"
std::ostream& operator<<(std::ostream& out, const Version& version);
