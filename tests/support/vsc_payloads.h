// Builders of the payloads the device sends on the vendor channel's bulk IN endpoint: the 32-byte
// header with its kind, device times and the four kind-specific words, then the data, per kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wq::test::vsc {

using Bytes = std::vector<uint8_t>;

struct Header {
    uint8_t kind = 0;
    uint32_t parameter = 0;  // bytes 4..7
    uint32_t time32 = 0;     // bytes 8..11
    uint16_t wordA = 0;      // bytes 16..17
    uint16_t wordB = 0;
    uint16_t wordC = 0;
    uint16_t wordD = 0;
    uint64_t time64 = 0;  // bytes 24..31
};

// n bytes whose value at j is (j * 7 + seed) mod 251, so that a copy from a wrong offset shows.
Bytes pattern(std::size_t n, uint8_t seed);

// The 32-byte header followed by `data` (the kinds whose data begins at byte 32).
Bytes withHeader(const Header& header, const Bytes& data);

// Kind, 32-bit time and parameter in the first 16 bytes, then `data` from byte 16 (the kinds
// whose data begins right after the first half of the header).
Bytes withShortHeader(uint8_t kind, uint32_t time32, const Bytes& data, uint32_t parameter = 0);

// A colour frame in header mode: word A (2 first camera, 5 second), width and height in words C
// and D, `data` from byte 32.
Bytes colourHeaderMode(uint16_t wordA, uint16_t width, uint16_t height, const Bytes& data, uint8_t kind = 1);

// A stereo fisheye frame (kinds 14, 20, 23): width w, total height H, format byte, then the images
// (formats 1 and 3, each image its own pattern) and `block` (formats 2 and 3, after the images
// or at 32 for format 2), padded with zeros to the length the format calls for.
Bytes fisheye(uint8_t kind, uint16_t width, uint16_t totalHeight, uint8_t format, const Bytes& block,
              uint32_t time32 = 7, uint64_t time64 = 9);

// The 26-byte probe block of a start request: format index, frame index, interval in 100 ns.
Bytes probe(uint8_t format, uint8_t frame, uint32_t interval);

// The first `n` bytes of `payload` (a too-short variant).
Bytes truncated(const Bytes& payload, std::size_t n);

}  // namespace wq::test::vsc
