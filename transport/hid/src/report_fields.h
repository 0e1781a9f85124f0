// Little-endian fields of HID reports. Callers pass a 128-byte report buffer, so every offset the
// decoders use (at most 62 plus the field width) lies inside it.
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

}  // namespace FqSlam::detail
