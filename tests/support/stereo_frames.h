// Builders of the device's stereo video frames and of the device-data block that travels with
// them, from field values: each image slot of a frame carries its own byte pattern, so that an
// image cut at a wrong offset shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wq::test::frames {

// Byte j of a frame whose image slots are `slotBytes` long: pattern of slot j / slotBytes.
uint8_t patternByte(std::size_t j, std::size_t slotBytes);

struct FrameSpec {
    std::size_t bytes = 768000;
    std::size_t slotBytes = 256000;  // the pattern changes at each slot boundary
    bool fourCameraMark = false;     // the float 640.0 at bytes 208..211
    std::vector<uint8_t> block;      // written at blockOffset, as far as it fits
    std::size_t blockOffset = 0;
};

// A frame of the layouts the device sends: 640 × 400 slots (256000 bytes) for the 256000-,
// 512000-, 768000- and 1536000-byte frames, 1280 × 800 slots (1024000) for the larger ones.
std::vector<uint8_t> stereoFrame(const FrameSpec& spec);

// The 32 descriptor bytes of a keypoint slot of section 0 (first pair) or 1 (second pair).
std::array<uint8_t, 32> descriptorOf(int section, int slot);

struct BlockKeypoint {
    int slot = 0;  // 0..767
    uint16_t x = 0;
    uint16_t y = 0;
};

// Field values of a device-data block; fields are written only where the block holds all of
// their bytes, so a short block simply lacks them.
struct BlockSpec {
    std::size_t size = 65336;
    float aux = 0.0f;
    uint32_t frameNumber = 0;
    uint64_t deviceTime = 0;   // two-camera layout
    uint64_t deviceTime4 = 0;  // four-camera layout
    // start, end of the first camera, then of the second: first pair, then second pair.
    std::array<int32_t, 4> ranges{0, 0, 0, 0};
    std::array<int32_t, 4> ranges2{0, 0, 0, 0};
    // Slots written with their coordinates and descriptorOf(section, slot).
    std::vector<BlockKeypoint> keypoints;
    std::vector<BlockKeypoint> keypoints2;
    int32_t pointCount = 0;
    std::vector<std::array<float, 3>> points;  // written from point 0
    std::vector<uint32_t> ids;
};

std::vector<uint8_t> stereoBlock(const BlockSpec& spec);

}  // namespace wq::test::frames
