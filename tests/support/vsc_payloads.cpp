/*
 * Builds byte vectors that tests use as device payloads. The two header builders start from a
 * zeroed header, copy each field to its fixed offset and append the data. The colour and fisheye
 * builders fill a Header and end in withHeader, so the field offsets are kept in one place. No
 * state is shared between calls.
 */
#include "tests/support/vsc_payloads.h"

#include <algorithm>
#include <cstring>

namespace wq::test::vsc {

namespace {

// Copies the value in host byte order; memcpy needs no alignment of the offset. T sets how many
// bytes are written, and the caller must have sized the vector to hold them.
template <typename T>
void put(Bytes& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (std::size_t j = 0; j < n; ++j) {
        // 251 is prime, so the values repeat only every 251 bytes and a shift by 256 still changes
        // them. Seed 1 gives 1, 8, 15.
        bytes[j] = static_cast<uint8_t>((j * 7 + seed) % 251);
    }
    return bytes;
}

Bytes withHeader(const Header& header, const Bytes& data) {
    // Bytes 1 to 3 and 12 to 15 are not set below and stay zero.
    Bytes bytes(32, 0);
    bytes[0] = header.kind;
    put(bytes, 4, header.parameter);
    put(bytes, 8, header.time32);
    put(bytes, 16, header.wordA);
    put(bytes, 18, header.wordB);
    put(bytes, 20, header.wordC);
    put(bytes, 22, header.wordD);
    put(bytes, 24, header.time64);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

Bytes withShortHeader(uint8_t kind, uint32_t time32, const Bytes& data, uint32_t parameter) {
    Bytes bytes(16, 0);
    bytes[0] = kind;
    put(bytes, 4, parameter);
    put(bytes, 8, time32);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

Bytes colourHeaderMode(uint16_t wordA, uint16_t width, uint16_t height, const Bytes& data, uint8_t kind) {
    Header header;
    header.kind = kind;
    header.time32 = 11;
    header.time64 = 13;
    header.wordA = wordA;
    header.wordC = width;
    header.wordD = height;
    return withHeader(header, data);
}

Bytes fisheye(uint8_t kind, uint16_t width, uint16_t totalHeight, uint8_t format, const Bytes& block,
              uint32_t time32, uint64_t time64) {
    Header header;
    header.kind = kind;
    header.time32 = time32;
    header.time64 = time64;
    header.wordA = width;
    header.wordB = totalHeight;
    header.wordC = format;  // the format is the byte at 20
    // For 640 by 800 this is 512000 bytes; format 2 takes 256000 and format 3 takes 768000.
    const std::size_t pixels = std::size_t{width} * totalHeight;
    std::size_t length = pixels;
    if (format == 2) {
        length = pixels / 2;
    } else if (format == 3) {
        length = pixels * 3 / 2;
    }
    // A total of 800 gives two images of 400 rows and 960 gives two of 480; a multiple of both,
    // such as 2400, counts as 400-row images.
    const std::size_t imageHeight = totalHeight % 400 == 0 ? 400 : 480;
    const std::size_t cameras = imageHeight ? totalHeight / imageHeight : 0;
    const std::size_t imageBytes = std::size_t{width} * imageHeight;
    Bytes data(length, 0);
    std::size_t blockOffset = 0;
    if (format == 1 || format == 3) {
        for (std::size_t k = 0; k < cameras && (k + 1) * imageBytes <= length; ++k) {
            const Bytes image = pattern(imageBytes, static_cast<uint8_t>(k + 1));
            std::copy(image.begin(), image.end(), data.begin() + static_cast<std::ptrdiff_t>(k * imageBytes));
        }
        blockOffset = cameras * imageBytes;
    }
    if (format != 1) {
        // Testing the offset first keeps the unsigned subtraction from wrapping. A block that is
        // too long is cut, and a short one leaves zeros behind it.
        const std::size_t fits = blockOffset < length ? std::min(block.size(), length - blockOffset) : 0;
        std::copy_n(block.begin(), fits, data.begin() + static_cast<std::ptrdiff_t>(blockOffset));
    }
    return withHeader(header, data);
}

Bytes probe(uint8_t format, uint8_t frame, uint32_t interval) {
    Bytes bytes(26, 0);
    bytes[2] = format;
    bytes[3] = frame;
    std::memcpy(bytes.data() + 4, &interval, 4);
    return bytes;
}

Bytes truncated(const Bytes& payload, std::size_t n) {
    // The clamp keeps the end iterator inside the payload, so a larger n returns the whole
    // payload.
    return Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(std::min(n, payload.size())));
}

}  // namespace wq::test::vsc
