// The device-data block that travels with each stereo frame: its field offsets and one bounded
// little-endian field reader, shared by the UVC and VSC block readers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "transport/common/include/stereo.h"

namespace FqSlam::block {

// Offsets in bytes from the start of the block; every value little-endian.
inline constexpr std::size_t kAuxValue = 8;        // float, only printed
inline constexpr std::size_t kFrameNumber = 12;    // u32, 0 = none
inline constexpr std::size_t kRanges = 292;        // i32 start, end of camera 0, then of camera 1
inline constexpr std::size_t kCoordinates = 308;   // slot i: u16 x at +4i, u16 y at +4i+2
inline constexpr std::size_t kDescriptors = 3380;  // slot i: 32 bytes at +32i
inline constexpr std::size_t kRanges2 = 27956;     // four cameras: the second pair's ranges
inline constexpr std::size_t kCoordinates2 = 27972;
inline constexpr std::size_t kDescriptors2 = 31044;
inline constexpr std::size_t kDeviceTime = 43460;  // u64 (two cameras), 0 = none
inline constexpr std::size_t kPointCount = 43828;  // i32
inline constexpr std::size_t kPoints = 43832;      // point j: three floats at +12j
inline constexpr std::size_t kPointIds = 57656;    // point j: u32 at +4j
inline constexpr std::size_t kDeviceTime4 = 71124;  // u64 (four cameras), 0 = none

inline constexpr int kSlots = 768;        // keypoint slots of one camera pair
inline constexpr int kMaxPoints = 1152;
inline constexpr std::size_t kDescriptorBytes = 32;

// Bytes of a block: what the UVC channel copies for two cameras (and in DATA mode), and what a
// four-camera frame carries.
inline constexpr std::size_t kBlockSize = 65336;
inline constexpr std::size_t kBlockSize4 = 93000;

// The field of type T at `offset`, or none when the block's `size` bytes do not hold all of it.
template <typename T>
std::optional<T> read(const uint8_t* data, std::size_t size, std::size_t offset) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (data == nullptr || offset > size || size - offset < sizeof(T)) {
        return std::nullopt;
    }
    static_assert(std::endian::native == std::endian::little, "the block is little-endian");
    T value;
    std::memcpy(&value, data + offset, sizeof(T));
    return value;
}

// Whether the block holds the `length` bytes at `offset`.
inline bool holds(std::size_t size, std::size_t offset, std::size_t length) {
    return offset <= size && size - offset >= length;
}

// Sets the packet's frame number and device time from its block (the four-camera time when it
// carries four images). Both must be present and non-zero; otherwise both become -1 and the
// packet is marked without timestamp. Returns the frame number read, 0 when absent.
inline uint32_t readFrameTime(stereo& packet) {
    const uint8_t* data = packet.data.get();
    const std::size_t size = packet.dataSize;
    const uint32_t number = read<uint32_t>(data, size, kFrameNumber).value_or(0);
    const uint64_t time =
        read<uint64_t>(data, size, packet.images.size() == 4 ? kDeviceTime4 : kDeviceTime).value_or(0);
    packet.timestampValid = number != 0 && time != 0;
    packet.frameNumber = packet.timestampValid ? static_cast<int64_t>(number) : -1;
    packet.edgeTimestamp = packet.timestampValid ? static_cast<int64_t>(time) : -1;
    return number;
}

}  // namespace FqSlam::block
