// YUV 4:2:0 colour frames of any size: the input's first four bytes are the width and the height
// (16-bit little-endian), the rest is the frame, in a buffer of exactly its length, through the
// colour image's conversion.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/core/logger.h"

#include <wq/color_image.h>

#include <cstring>
#include <memory>

namespace wq::fuzz {

void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return;
    }
    ColorImage image;
    image.codec = ColorImage::YUV420p;
    image.width = std::size_t{data[0]} | std::size_t{data[1]} << 8;
    image.height = std::size_t{data[2]} | std::size_t{data[3]} << 8;
    const std::size_t frameBytes = size - 4;
    // Exactly the frame's bytes, so that a read past them is a heap overflow.
    std::shared_ptr<std::uint8_t[]> frame(new std::uint8_t[frameBytes]);
    std::memcpy(frame.get(), data + 4, frameBytes);
    image.data = std::shared_ptr<const std::uint8_t>(frame, frame.get());
    image.dataSize = static_cast<std::int32_t>(frameBytes);
    (void)image.toRgb();
}

}  // namespace wq::fuzz
