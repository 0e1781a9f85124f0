// Little-endian fields of HID reports and flash images. The decoders pass a 128-byte report buffer,
// so every offset they use (at most 62 plus the field width) lies inside it; image codecs pass
// buffers of the image's size.
#pragma once

#include <bit>
#include <cstdint>

namespace FqSlam::detail {

inline uint16_t u16At(const uint8_t* r, int offset) {
    return static_cast<uint16_t>(r[offset] | r[offset + 1] << 8);
}
inline int16_t i16At(const uint8_t* r, int offset) { return static_cast<int16_t>(u16At(r, offset)); }
inline uint32_t u32At(const uint8_t* r, int offset) {
    return uint32_t{r[offset]} | uint32_t{r[offset + 1]} << 8 | uint32_t{r[offset + 2]} << 16 |
           uint32_t{r[offset + 3]} << 24;
}
inline int32_t i32At(const uint8_t* r, int offset) { return static_cast<int32_t>(u32At(r, offset)); }
inline int64_t i64At(const uint8_t* r, int offset) {
    return static_cast<int64_t>(uint64_t{u32At(r, offset)} | uint64_t{u32At(r, offset + 4)} << 32);
}
inline float f32At(const uint8_t* r, int offset) { return std::bit_cast<float>(u32At(r, offset)); }

inline void putU32At(uint8_t* r, int offset, uint32_t v) {
    r[offset] = static_cast<uint8_t>(v);
    r[offset + 1] = static_cast<uint8_t>(v >> 8);
    r[offset + 2] = static_cast<uint8_t>(v >> 16);
    r[offset + 3] = static_cast<uint8_t>(v >> 24);
}
inline void putI32At(uint8_t* r, int offset, int32_t v) { putU32At(r, offset, static_cast<uint32_t>(v)); }
inline void putF32At(uint8_t* r, int offset, float v) { putU32At(r, offset, std::bit_cast<uint32_t>(v)); }

}  // namespace FqSlam::detail
