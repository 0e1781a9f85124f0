/*
 * Builds stereo frames and device-data blocks as byte vectors. A frame is filled with a pattern
 * that depends on position, then overlaid with the optional mark and the caller's block. A block
 * starts as zeros and takes its fields through one bounds-checked writer, which leaves out what
 * does not fit, so the requested size never changes.
 */
#include "tests/support/stereo_frames.h"

#include "transport/common/include/stereo_block.h"

#include <algorithm>
#include <cstring>

namespace wq::test::frames {

namespace block = FqSlam::block;

namespace {

// Writes all bytes of the value or none; memcpy copes with offsets that are not aligned for T.
template <typename T>
void put(std::vector<uint8_t>& bytes, std::size_t offset, T value) {
    if (block::holds(bytes.size(), offset, sizeof(T))) {
        std::memcpy(bytes.data() + offset, &value, sizeof(T));
    }
}

// Slot 3 has its x at coordinates + 12, its y at + 14 and its descriptor at descriptors + 96.
void putKeypoints(std::vector<uint8_t>& bytes, int section, const std::vector<BlockKeypoint>& keypoints,
                  std::size_t coordinates, std::size_t descriptors) {
    for (const BlockKeypoint& point : keypoints) {
        const std::size_t slot = static_cast<std::size_t>(point.slot);
        put(bytes, coordinates + 4 * slot, point.x);
        put(bytes, coordinates + 4 * slot + 2, point.y);
        const std::size_t at = descriptors + 32 * slot;
        if (block::holds(bytes.size(), at, 32)) {
            const auto descriptor = descriptorOf(section, point.slot);
            std::copy(descriptor.begin(), descriptor.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
}

}  // namespace

// 251 is prime and divides no slot size, so a shift by any offset below a slot changes the bytes.
uint8_t patternByte(std::size_t j, std::size_t slotBytes) {
    const std::size_t slot = slotBytes ? j / slotBytes : 0;
    // With 256000-byte slots, byte 255999 is 231 and byte 256000 is 13 (269 modulo 256).
    return static_cast<uint8_t>(slot * 37 + 1 + j % 251);
}

std::vector<uint8_t> stereoFrame(const FrameSpec& spec) {
    std::vector<uint8_t> frame(spec.bytes);
    for (std::size_t j = 0; j < frame.size(); ++j) {
        frame[j] = patternByte(j, spec.slotBytes);
    }
    if (spec.fourCameraMark) {
        put(frame, 208, 640.0f);
    }
    // Copied last, so the block wins over pattern and mark where they overlap; what runs past the
    // frame's end is cut.
    for (std::size_t i = 0; i < spec.block.size() && spec.blockOffset + i < frame.size(); ++i) {
        frame[spec.blockOffset + i] = spec.block[i];
    }
    return frame;
}

std::array<uint8_t, 32> descriptorOf(int section, int slot) {
    std::array<uint8_t, 32> descriptor{};
    for (std::size_t b = 0; b < descriptor.size(); ++b) {
        // Section 1, slot 2 starts at 115 and counts up to 146. Sums wrap at 256, so slots 256
        // apart share a descriptor.
        descriptor[b] = static_cast<uint8_t>(section * 101 + slot * 7 + b);
    }
    return descriptor;
}

std::vector<uint8_t> stereoBlock(const BlockSpec& spec) {
    std::vector<uint8_t> bytes(spec.size, 0);
    put(bytes, block::kAuxValue, spec.aux);
    put(bytes, block::kFrameNumber, spec.frameNumber);
    put(bytes, block::kDeviceTime, spec.deviceTime);
    put(bytes, block::kDeviceTime4, spec.deviceTime4);
    for (std::size_t i = 0; i < 4; ++i) {
        put(bytes, block::kRanges + 4 * i, spec.ranges[i]);
        put(bytes, block::kRanges2 + 4 * i, spec.ranges2[i]);
    }
    putKeypoints(bytes, 0, spec.keypoints, block::kCoordinates, block::kDescriptors);
    putKeypoints(bytes, 1, spec.keypoints2, block::kCoordinates2, block::kDescriptors2);
    // The count is written as given, not taken from points.size(), so the two can differ.
    put(bytes, block::kPointCount, spec.pointCount);
    for (std::size_t j = 0; j < spec.points.size(); ++j) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            put(bytes, block::kPoints + 12 * j + 4 * axis, spec.points[j][axis]);
        }
    }
    for (std::size_t j = 0; j < spec.ids.size(); ++j) {
        put(bytes, block::kPointIds + 4 * j, spec.ids[j]);
    }
    return bytes;
}

}  // namespace wq::test::frames
