// Cutting one video frame of the UVC channel into a stereo packet (camera images by position, the
// device-data block) and reading the block into the packet; decoding a colour frame.
#pragma once

#include "transport/common/include/byte_buffer.h"
#include "transport/common/include/stereo.h"
#include "transport/common/include/stream_records.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace FqSlam::uvc {

// One camera image's size in a frame of n bytes, and whether the frame holds four of them.
struct StereoLayout {
    int width = 0;
    int height = 0;
    bool fourCameras = false;
};

// By byte count: 256000 and 512000 are 640 × 400 (four cameras when bytes 208..211 hold the float
// 640.0), 768000 is 640 × 400, 1024000, 2048000 and 3072000 are 1280 × 800, 1536000 is four
// 640 × 400 cameras. None for any other count.
std::optional<StereoLayout> stereoLayout(const uint8_t* frame, std::size_t n);

struct StereoFrameInput {
    const uint8_t* frame = nullptr;
    // When set, `frame` points into this buffer and the packet's images and block share it rather
    // than copying their bytes out of it (the buffer must not change afterwards).
    ByteBuffer owner;
    int64_t n = 0;             // byte count of the frame
    int stereoMode = 3;        // the mode the frame was read in
    int currentStereoMode = 3;  // the channel's mode now
    bool hasCallbacks = true;  // without, no packet is built
    uint64_t host_us = 0;
    // The channel's resolution; the first frame sets it when 0.
    std::atomic<int32_t>* stereoResolution = nullptr;
};

// The packet of one stereo frame, or null when the frame is dropped (with a log line) or nobody
// would receive it. Every image and the block are checked to lie inside the frame before they are
// copied out of it, or shared with it when the input names its owner.
std::shared_ptr<stereo> decodeStereoFrame(const StereoFrameInput& input);

// Reads the packet's data block into its frame number, device time, keypoints per position and
// 3-D points. Reads a field only when the block holds all of it; keypoint coordinates are checked
// against the image size that `stereoResolution` names (256000 and 1024000 only).
void readStereoBlock(stereo& packet, int32_t stereoResolution);

// A colour frame of 460800, 1382400 or 3110400 bytes (640 × 480, 1280 × 720, 1920 × 1080 in 4:2:0)
// as an `rgb` record with codec YUV420p and the system clock's time; null for any other size. With
// an owner (a buffer `frame` points into, unchanged afterwards) the record shares the bytes.
std::shared_ptr<rgb> decodeRgbFrame(const uint8_t* frame, int64_t n, const ByteBuffer& owner = {});

}  // namespace FqSlam::uvc
