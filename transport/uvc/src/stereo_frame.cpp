/*
 * Turns the raw bytes of one video frame into a stereo packet or a colour record. For stereo, the
 * byte count gives the layout, the stereo mode decides whether images, the data block or both are
 * cut out, and the channel's resolution fixes where the images lie. readStereoBlock then fills the
 * packet from its own block, so it can also be run again later on a finished packet. Pixels and
 * block either share the frame's buffer or are copied from it. A frame whose parts would reach
 * past its end yields null instead of a partial packet.
 */
#include "transport/uvc/src/stereo_frame.h"

#include "transport/common/include/stereo_block.h"
#include "transport/uvc/include/uvc.h"
#include "transport/uvc/src/uvc_log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>

namespace FqSlam::uvc {

namespace log = wq::uvc::log;

namespace {

constexpr int64_t kFourCameraFrame = 1536000;
constexpr int kDataMode = 6;
// Maps the order of the images in a frame to packet positions: the third image goes to position 3
// and the fourth to position 2. Images and keypoint sections both go through this table, so they
// stay matched.
constexpr std::array<stereo::Position, 4> kPositions{0, 1, 3, 2};

// Where the images of a frame lie: image k at k × slot + offset.
struct ImageGeometry {
    uint32_t width = 0;
    uint32_t height = 0;
    std::size_t slot = 0;
    std::size_t offset = 0;
    std::size_t bytes() const { return static_cast<std::size_t>(width) * height; }
};

// The resolution is tested before the byte count, because the count alone cannot tell 720 rows
// from 800 in slots of the same size. The offset 51200 is 40 rows × 1280 bytes. When neither test
// applies, the images lie back to back in the layout's own size.
ImageGeometry imageGeometry(int32_t resolution, int64_t n, const StereoLayout& layout) {
    if (resolution == RESOLUTION_1280x720) {
        // 1280 × 720 images sit 40 rows into 1280 × 800 slots.
        return {1280, 720, 1024000, 51200};
    }
    if (resolution == RESOLUTION_1280x800 || n == 2048000 || n == 3072000) {
        return {1280, 800, 1024000, 0};
    }
    const std::size_t bytes = static_cast<std::size_t>(layout.width) * layout.height;
    return {static_cast<uint32_t>(layout.width), static_cast<uint32_t>(layout.height), bytes, 0};
}

// With a resolution other than these two, 0 (not set yet) included, every coordinate is accepted.
// For 640 × 400 the point (639, 399) passes and (640, 10) does not.
bool acceptKeypoint(int32_t resolution, uint16_t x, uint16_t y) {
    if (resolution == RESOLUTION_640x400) {
        return x < 640 && y < 400;
    }
    if (resolution == RESOLUTION_1280x800) {
        return x < 1280 && y < 800;
    }
    return true;
}

// One camera's keypoint section: its [start, end) slot range at `ranges`, coordinates and
// descriptors of the pair's slots at `coordinates` and `descriptors`.
void readKeypoints(stereo& packet, stereo::Position position, int camera, std::size_t ranges,
                   std::size_t coordinates, std::size_t descriptors, int32_t resolution) {
    const uint8_t* data = packet.data.get();
    const std::size_t size = packet.dataSize;
    const auto start = block::read<int32_t>(data, size, ranges);
    const auto end = block::read<int32_t>(data, size, ranges + 4);
    if (!start || !end) {
        return;
    }
    // An end equal to the start is valid and gives no keypoints. A negative start must be refused
    // here, since it is cast to an unsigned slot index below.
    if (*start < 0 || *start > *end) {
        log::trace("Bad keypoint detections in UVC structure (idx: {}->{})", *start, *end);
        return;
    }
    stereo_image& image = packet.images[position];
    // The cap keeps a corrupt end from asking for a huge allocation: a range of 0 to 2000000000
    // reserves kSlots entries at most, and the loop stops at kSlots too.
    image.keypoints.reserve(static_cast<std::size_t>(std::min<int64_t>(int64_t{*end} - *start, block::kSlots)));
    int bad = 0;
    for (int32_t i = *start; i < *end && i < block::kSlots; ++i) {
        const std::size_t slot = static_cast<std::size_t>(i);
        // A slot holds x and then y, two bytes each: slot 3 has x at byte 12 and y at byte 14 of
        // the coordinate table. Its descriptor has the same slot number in the descriptor table.
        const auto x = block::read<uint16_t>(data, size, coordinates + 4 * slot);
        const auto y = block::read<uint16_t>(data, size, coordinates + 4 * slot + 2);
        const std::size_t descriptor = descriptors + block::kDescriptorBytes * slot;
        if (!x || !y || !block::holds(size, descriptor, block::kDescriptorBytes)) {
            break;  // the rest of the section lies beyond the block
        }
        // A point outside the image is skipped and counted while the rest of the section is still
        // read. Each one is traced, but the warning comes once per camera, with the total.
        if (!acceptKeypoint(resolution, *x, *y)) {
            ++bad;
            if (resolution == RESOLUTION_640x400) {
                log::trace("UVC::Feature coordinate outside of the image x={}/640 y={}/400", *x, *y);
            } else {
                log::trace("UVC::Feature coordinate outside of the image x={}/1280 y={}/800", *x, *y);
            }
            continue;
        }
        point_data point;
        point.x = *x;
        point.y = *y;
        std::copy_n(data + descriptor, block::kDescriptorBytes, point.descriptor.begin());
        image.keypoints.push_back(point);
    }
    if (bad > 0) {
        log::warn("UVC::Total bad features in camera {} is {}", camera, bad);
    }
}

}  // namespace

// Looks at the bytes only for 256000 and 512000, where the count is ambiguous; for the other
// counts the frame pointer is not read.
std::optional<StereoLayout> stereoLayout(const uint8_t* frame, std::size_t n) {
    switch (n) {
        case 256000:
        case 512000: {
            const auto marker = block::read<float>(frame, n, 208);
            return StereoLayout{640, 400, marker && *marker == 640.0f};
        }
        case 768000: return StereoLayout{640, 400, false};
        case 1024000:
        case 2048000:
        case 3072000: return StereoLayout{1280, 800, false};
        case 1536000: return StereoLayout{640, 400, true};
        default: return std::nullopt;
    }
}

namespace {

// size bytes at `at`: shared with the owner (the buffer `at` points into) when there is one, else
// copied.
ByteBuffer shareOrCopy(const ByteBuffer& owner, const uint8_t* at, std::size_t size) {
    // The shared pointer's aliasing constructor makes the result point at `at` while it holds a
    // reference to the whole buffer. One image kept by a callback therefore keeps the full frame
    // in memory. The address is rebuilt from the owner because `at` points to const bytes.
    if (owner) {
        return ByteBuffer(owner, owner.get() + (at - owner.get()));
    }
    return copyToByteBuffer(at, size);
}

}  // namespace

std::shared_ptr<stereo> decodeStereoFrame(const StereoFrameInput& input) {
    const int64_t n = input.n;
    if (input.frame == nullptr) {
        log::warn("Can't read data info, null pointer");
    }
    if (n <= 0) {
        log::warn("Skip empty image");
    }
    if (input.frame == nullptr || n <= 0) {
        return nullptr;
    }
    const auto layout = stereoLayout(input.frame, static_cast<std::size_t>(n));
    if (!layout) {
        log::warn("Invalid stereo image size: {}", n);
        return nullptr;
    }
    const int w = layout->width;
    const int h = layout->height;
    const int64_t wh = int64_t{w} * h;
    const int m = input.stereoMode;
    // Most of these size checks only warn; the bounds checks further down do the rejecting. A
    // 256000-byte frame in IMAGES mode is warned about here (2 × 256000 = 512000) and dropped when
    // its second image does not fit.
    if (m == kDataMode && n < wh) {
        log::warn("Stereo mode set to DATA but UVC frame size={} lower than {}x{}.", n, w, h);
    } else if (m == 1 && n < 2 * wh) {
        log::warn("Stereo mode set to IMAGES but UVC frame size={} lower than 2x{}x{}.", n, w, h);
    } else if (m >= 2 && m <= 5) {
        if (n < 3 * wh) {
            log::warn("Stereo mode set to IMAGES_AND_DATA ({}) but UVC frame size={} lower than 3x{}x{}.", m, n, w, h);
        }
        // A 512000-byte frame that carries the four-camera marker is dropped here, as four images
        // with a data block need the 1536000-byte form.
        if (layout->fourCameras && n != kFourCameraFrame) {
            log::warn("4 cameras resolution in IMAGES_DATA mode does not fit the image size:{}, it must be {}, "
                      "frame is skipped",
                      n, kFourCameraFrame);
            return nullptr;
        }
    }
    // Only logged: the frame is still cut up in the mode it was read in, even when the channel's
    // mode has changed since.
    if (input.currentStereoMode != m) {
        log::error("Diff in modes: {} {}", input.currentStereoMode, m);
    }
    if (!input.hasCallbacks) {
        return nullptr;
    }

    auto packet = std::make_shared<stereo>();
    packet->hostTimestamp = input.host_us;
    const std::size_t frameBytes = static_cast<std::size_t>(n);
    std::size_t imageCount = 0;
    std::size_t imageBytes = 0;
    // In DATA mode the frame has no images: imageCount and imageBytes stay 0, the block is read
    // from byte 0, and the channel's resolution is not set from the frame.
    if (m != kDataMode) {
        imageCount = layout->fourCameras ? 4 : 2;
        int32_t expected = 0;
        // Replaces the resolution only while it is 0, so one set by the user or by an earlier
        // frame wins. The geometry follows that value: with 1280 × 800 stored, a 512000-byte frame
        // is measured as two 1024000-byte images and dropped.
        input.stereoResolution->compare_exchange_strong(expected, static_cast<int32_t>(wh));
        const ImageGeometry geometry = imageGeometry(input.stereoResolution->load(), n, *layout);
        imageBytes = geometry.bytes();
        // Finds the end of the last image. Two 1280 × 720 images need 1024000 + 51200 + 921600 =
        // 1996800 bytes, which fits a 2048000-byte frame.
        if ((imageCount - 1) * geometry.slot + geometry.offset + imageBytes > frameBytes) {
            log::warn("Can't read stereo, image too small: {} bytes", n);
            return nullptr;
        }
        for (std::size_t k = 0; k < imageCount; ++k) {
            stereo_image image;
            image.data =
                shareOrCopy(input.owner, input.frame + k * geometry.slot + geometry.offset, imageBytes);
            image.size = static_cast<uint32_t>(imageBytes);
            image.height = geometry.height;
            image.width = geometry.width;
            packet->images[kPositions[k]] = std::move(image);
        }
    }
    if (m != 1) {
        const std::size_t blockBytes = imageCount == 4 ? block::kBlockSize4 : block::kBlockSize;
        const std::size_t start = imageCount * imageBytes;
        if (!block::holds(frameBytes, start, blockBytes)) {
            log::warn("Can't read stereo data block, frame too small: {} bytes", n);
            return nullptr;
        }
        packet->data = shareOrCopy(input.owner, input.frame + start, blockBytes);
        packet->dataSize = static_cast<uint32_t>(blockBytes);
        readStereoBlock(*packet, input.stereoResolution->load());
    }
    return packet;
}

// Fills the packet in place from packet.data; without a block nothing changes. The caller must be
// the only user of the packet meanwhile.
void readStereoBlock(stereo& packet, int32_t resolution) {
    if (!packet.data) {
        return;
    }
    const uint8_t* data = packet.data.get();
    const std::size_t size = packet.dataSize;
    // Taken before any keypoints are read, because readKeypoints can add entries to the image map.
    // In DATA mode the map starts empty and gains entries for positions 0 and 1 only.
    const bool four = packet.images.size() == 4;
    const uint32_t number = block::readFrameTime(packet);
    // Without a valid timestamp the packet is still useful, so this is logged and the keypoints
    // and points are read as usual.
    if (!packet.timestampValid) {
        log::trace("No frame No");
        log::debug("Fisheye image without timestamp (n:{}, t:{}, m:{})", number,
                   block::read<uint64_t>(data, size, block::kDeviceTime).value_or(0),
                   block::read<float>(data, size, block::kAuxValue).value_or(0.0f));
    }

    // Makes a repeated read replace the keypoints; without it the second pass would append each
    // one again.
    for (auto& [position, image] : packet.images) {
        image.keypoints.clear();
    }
    // Both cameras of a pair share one coordinate and one descriptor table, and their slot ranges
    // divide it. The ranges are two 4-byte integers each, so the second camera's lie 8 bytes on.
    // The second pair has its own three tables.
    for (int c = 0; c < 2; ++c) {
        readKeypoints(packet, kPositions[c], c, block::kRanges + 8 * c, block::kCoordinates, block::kDescriptors,
                      resolution);
        if (four) {
            readKeypoints(packet, kPositions[c + 2], c + 2, block::kRanges2 + 8 * c, block::kCoordinates2,
                          block::kDescriptors2, resolution);
        }
    }

    const auto count = block::read<int32_t>(data, size, block::kPointCount);
    if (!count || *count < 1 || *count > block::kMaxPoints) {
        return;
    }
    const std::size_t k = static_cast<std::size_t>(*count);
    // Checks both tables in full before the loop, which is why the loop may dereference each read
    // without testing it. Two points need 24 bytes of coordinates and 8 bytes of ids.
    if (!block::holds(size, block::kPoints, 12 * k) || !block::holds(size, block::kPointIds, 4 * k)) {
        return;  // the point table lies beyond the block
    }
    auto points = std::make_shared<Slam3dPoints>();
    points->points.reserve(k);
    points->ids.reserve(k);
    for (std::size_t j = 0; j < k; ++j) {
        std::array<double, 3> point{};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            point[axis] = *block::read<float>(data, size, block::kPoints + 12 * j + 4 * axis);
        }
        points->points.push_back(point);
        points->ids.push_back(*block::read<uint32_t>(data, size, block::kPointIds + 4 * j));
    }
    // Assigned only once the table is complete; the early returns above leave packet.points as it
    // was.
    packet.points = std::move(points);
}

std::shared_ptr<rgb> decodeRgbFrame(const uint8_t* frame, int64_t n, const ByteBuffer& owner) {
    // Taken before anything else, so the time is that of the frame's arrival here and not of the
    // finished record.
    const int64_t host_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    uint32_t width = 0;
    uint32_t height = 0;
    // The sizes are width × height × 3 / 2, as in 1920 × 1080 × 3 / 2 = 3110400.
    switch (n) {
        case 460800: width = 640, height = 480; break;
        case 1382400: width = 1280, height = 720; break;
        case 3110400: width = 1920, height = 1080; break;
        default: std::cerr << "Invalid RGB image size: " << n << std::endl; return nullptr;
    }
    if (frame == nullptr) {
        return nullptr;
    }
    std::cout << "RGB image size: " << n << std::endl;
    auto record = std::make_shared<rgb>();
    record->hostTimestamp = host_us;
    record->deviceTimestamp = 0;
    record->height = height;
    record->width = width;
    record->codec = rgb::YUV420p;
    record->dataSize = static_cast<uint32_t>(n);
    record->data = shareOrCopy(owner, frame, static_cast<std::size_t>(n));
    return record;
}

}  // namespace FqSlam::uvc
