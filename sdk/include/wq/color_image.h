// Colour frames of the colour cameras and their conversion to packed RGB, with the table-driven
// BT.601 YUV 4:2:0 planar to RGB converter behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace wq {

// Packed RGB: width × height × 3 bytes, R, G, B per pixel, rows without gaps.
struct RgbImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::shared_ptr<const std::uint8_t> data;
};

// One colour frame as the colour stream delivers it.
struct ColorImage {
    // Other values the colour stream receives pass through unchanged.
    enum Codec : std::int32_t {
        YUYV = 0,     // 4:2:2 packed, 2 bytes per pixel
        YUV420p = 1,  // 4:2:0 planar: Y, then U and V of (width/2) × (height/2) each
        JPEG = 2,     // a JPEG bitstream
    };
    Codec codec = YUYV;
    std::size_t width = 0;
    std::size_t height = 0;
    std::shared_ptr<const std::uint8_t> data;  // shared with the transport packet, not copied
    std::int32_t dataSize = 0;                 // bytes in data
    double hostTimestamp = std::numeric_limits<double>::infinity();  // seconds
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();

    // YUV420p only (any other codec throws as throwNotImplemented()). A frame with a zero size or
    // fewer than w·h + 2·(w/2)·(h/2) bytes logs "Invalid YUV420p frame WxH (N bytes)" and gives
    // an empty image (0×0, no data).
    RgbImage toRgb() const;
};

// Builds the conversion tables; later calls change nothing. Conversions build them on first use,
// calling this at start-up only moves that work out of the first frame.
void init_yuv420p_table();

// Converts a YUV 4:2:0 planar frame (src holds width·height + 2·(width/2)·(height/2) bytes) into
// width·height·3 bytes of packed RGB at dst. Each 2×2 luma block shares one chroma sample; a
// trailing odd column or row takes the chroma of the last block column or row, and a frame one
// pixel wide or high (no chroma) converts with U = V = 128. Values truncate (Y = 235 gives 254).
// Returns at once when width or height ≤ 0.
void yuv420p_to_rgb888(const std::uint8_t* src, std::uint8_t* dst, int width, int height);

}  // namespace wq
