// MapVersion, the 600-byte header every map carries (file layout version, random 128-bit
// identifier, stamp date, descriptor kind, quality), its packing into w::Range records and text form.
#pragma once

#include "slam/core/range.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "the map header is copied byte for byte into little-endian files");

using MapUuid = std::array<std::uint64_t, 2>;

// A new random identifier; safe to call from any thread.
MapUuid make_uuid();

// Copied byte for byte between memory and the map file: every field is one 64-bit word.
struct MapVersion {
    static constexpr std::uint64_t kMagic0 = 0x139c6a29d50644b1ULL;
    static constexpr std::uint64_t kMagic1 = 0x112210f4b2d230a2ULL;
    static constexpr std::uint64_t kByteSize = 600;
    static constexpr std::uint64_t kLayoutVersion = 2;

    std::array<std::uint64_t, 2> magic{kMagic0, kMagic1};
    std::uint64_t version = kLayoutVersion;
    std::uint64_t size = 0;
    MapUuid uuid{};
    std::uint64_t device = 0;
    std::uint64_t reserved_word = 0;
    std::uint64_t date = 0;
    std::uint64_t descriptor = 0;
    std::uint64_t precision = 0;
    std::uint64_t quality = 0;
    std::array<std::uint64_t, 63> reserved{};

    // Magic words, version 2, size 0, a new identifier, date now, everything else zero.
    MapVersion();

    // The header of a map without version: magic words, version and size 0, a fresh identifier.
    static MapVersion get_empty();

    // Stamps the header: version 2, size 600, a new identifier, date now, the given descriptor
    // kind (sign-extended); device, precision, quality and the reserved words zero. The magic
    // words are left as they are.
    void set_version(int descriptor_kind);
};

static_assert(sizeof(MapVersion) == 600);
static_assert(offsetof(MapVersion, magic) == 0);
static_assert(offsetof(MapVersion, version) == 16);
static_assert(offsetof(MapVersion, size) == 24);
static_assert(offsetof(MapVersion, uuid) == 32);
static_assert(offsetof(MapVersion, device) == 48);
static_assert(offsetof(MapVersion, reserved_word) == 56);
static_assert(offsetof(MapVersion, date) == 64);
static_assert(offsetof(MapVersion, descriptor) == 72);
static_assert(offsetof(MapVersion, precision) == 80);
static_assert(offsetof(MapVersion, quality) == 88);
static_assert(offsetof(MapVersion, reserved) == 96);

// Number of w::Range records the packed header occupies (608 bytes, the last 8 zero).
constexpr std::size_t kMapVersionRanges = 19;

// The header packed into 19 ranges; a header of version 0 is packed all the same, with an ERROR.
std::vector<w::Range> map_version_to_range(const MapVersion& header);
// True when the first range starts with the two magic words.
bool ranges_contain_version(const std::vector<w::Range>& ranges);
// Starts from MapVersion() and copies `size` bytes of the ranges over it, never more than the
// 600 bytes of the record nor more than the ranges hold.
MapVersion ranges_to_map_version(const std::vector<w::Range>& ranges);

// Nine labelled lines: version, size, identifier (short form), device, date, descriptor,
// precision, quality, and "Reserved" with 64.
std::ostream& operator<<(std::ostream& os, const MapVersion& header);
// Short form of an identifier: word0 + (word1 mod 10000000), wrapping.
std::uint64_t short_uuid(const MapUuid& uuid);
std::ostream& operator<<(std::ostream& os, const MapUuid& uuid);
