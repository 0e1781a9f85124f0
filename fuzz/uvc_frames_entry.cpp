// UVC frames: the first input byte picks a frame layout (bits 0..2: one of the seven stereo sizes
// or a colour size), the stereo mode (bits 3..5: 1 images, 2..5 images and data, 6 data only) and
// whether the channel's resolution is still unset (bit 6). The rest fills the frame, repeated to
// its size, through the stereo decode (images by position, the device-data block read into the
// packet) or the colour decode, and is read as a device-data block of its own length.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "transport/common/include/byte_buffer.h"
#include "transport/uvc/src/stereo_frame.h"
#include "transport/uvc/src/uvc_log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace wq::fuzz {

namespace {

constexpr std::array<std::size_t, 8> kFrameBytes = {256000, 512000, 768000, 1024000, 1536000, 2048000, 3072000,
                                                    460800};
constexpr std::array<std::int32_t, 3> kResolutions = {256000, 1024000, 0};

}  // namespace

void prepare() {
    uvc::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return;
    }
    const std::uint8_t shape = data[0];
    const std::uint8_t* body = data + 1;
    const std::size_t bodySize = size - 1;

    FqSlam::stereo block;
    block.data = FqSlam::copyToByteBuffer(body, bodySize);
    block.dataSize = static_cast<std::uint32_t>(bodySize);
    FqSlam::uvc::readStereoBlock(block, kResolutions[shape % kResolutions.size()]);

    static std::vector<std::uint8_t> frame;
    frame.resize(kFrameBytes[shape & 7]);
    for (std::size_t j = 0; j < frame.size(); j += bodySize) {
        std::copy_n(body, std::min(bodySize, frame.size() - j), frame.begin() + static_cast<std::ptrdiff_t>(j));
    }
    if ((shape & 7) == 7) {
        (void)FqSlam::uvc::decodeRgbFrame(frame.data(), static_cast<std::int64_t>(frame.size()));
        return;
    }
    // The resolution the layout names (640 × 400 or 1280 × 800), or unset.
    const bool large = frame.size() == 1024000 || frame.size() == 2048000 || frame.size() == 3072000;
    std::atomic<std::int32_t> resolution{(shape & 0x40) != 0 ? 0 : large ? 1024000 : 256000};
    FqSlam::uvc::StereoFrameInput input;
    input.frame = frame.data();
    input.n = static_cast<std::int64_t>(frame.size());
    input.stereoMode = 1 + ((shape >> 3) & 7) % 6;
    input.currentStereoMode = input.stereoMode;
    input.stereoResolution = &resolution;
    // Bit 7: the packet shares the frame's buffer, as the channel's own frames do.
    FqSlam::ByteBuffer owner;
    if ((shape & 0x80) != 0) {
        owner = FqSlam::copyToByteBuffer(frame.data(), frame.size());
        input.frame = owner.get();
        input.owner = owner;
    }
    (void)FqSlam::uvc::decodeStereoFrame(input);
}

}  // namespace wq::fuzz
