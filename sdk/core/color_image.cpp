// YUV 4:2:0 planar to packed RGB through 16.16 fixed-point BT.601 tables: integer look-ups and
// one clamp look-up per channel, no floating point and no branch per pixel.
#include <wq/color_image.h>
#include <wq/not_implemented.h>

#include "sdk/core/logger.h"

#include <algorithm>

namespace wq {
namespace {

struct Yuv420pTables {
    std::int32_t luma[256];
    std::int32_t redFromV[256];
    std::int32_t greenFromU[256];
    std::int32_t greenFromV[256];
    std::int32_t blueFromU[256];
    // 384 zeros, 0..255, 384 × 255: a 16.16 sum s clamps to clamp[384 + (s >> 16)].
    std::uint8_t clamp[1024];

    Yuv420pTables() {
        for (int i = 0; i < 256; ++i) {
            luma[i] = 76309 * (i - 16);
            redFromV[i] = 104597 * (i - 128);
            greenFromU[i] = 25675 * (i - 128);
            greenFromV[i] = 53279 * (i - 128);
            blueFromU[i] = 132201 * (i - 128);
        }
        for (int i = 0; i < 1024; ++i) clamp[i] = static_cast<std::uint8_t>(std::clamp(i - 384, 0, 255));
    }
};

const Yuv420pTables& tables() {
    static const Yuv420pTables t;
    return t;
}

struct Chroma {
    std::int32_t rv, gv, gu, bu;
};

Chroma chroma(const Yuv420pTables& t, std::uint8_t u, std::uint8_t v) {
    return {t.redFromV[v], t.greenFromV[v], t.greenFromU[u], t.blueFromU[u]};
}

inline void writePixel(const Yuv420pTables& t, std::uint8_t y, const Chroma& c, std::uint8_t* out) {
    const std::int32_t l = t.luma[y];
    // C++20 defines >> on negative values as arithmetic.
    out[0] = t.clamp[384 + ((l + c.rv) >> 16)];
    out[1] = t.clamp[384 + ((l - c.gv - c.gu) >> 16)];
    out[2] = t.clamp[384 + ((l + c.bu) >> 16)];
}

}  // namespace

void init_yuv420p_table() { tables(); }

void yuv420p_to_rgb888(const std::uint8_t* src, std::uint8_t* dst, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const Yuv420pTables& t = tables();
    const std::ptrdiff_t w = width, h = height;
    const std::ptrdiff_t cw = w / 2, ch = h / 2;
    const std::uint8_t* planeY = src;
    const std::uint8_t* planeU = src + w * h;
    const std::uint8_t* planeV = planeU + cw * ch;

    for (std::ptrdiff_t y = 0; y < h; ++y) {
        const std::uint8_t* rowY = planeY + y * w;
        std::uint8_t* out = dst + y * w * 3;
        if (cw == 0 || ch == 0) {  // one pixel wide or high: no chroma plane at all
            const Chroma neutral = chroma(t, 128, 128);
            for (std::ptrdiff_t x = 0; x < w; ++x) writePixel(t, rowY[x], neutral, out + 3 * x);
            continue;
        }
        // A trailing odd row reuses the last chroma row.
        const std::ptrdiff_t cy = std::min(y / 2, ch - 1);
        const std::uint8_t* rowU = planeU + cy * cw;
        const std::uint8_t* rowV = planeV + cy * cw;
        for (std::ptrdiff_t cx = 0; cx < cw; ++cx) {
            const Chroma c = chroma(t, rowU[cx], rowV[cx]);
            writePixel(t, rowY[2 * cx], c, out + 6 * cx);
            writePixel(t, rowY[2 * cx + 1], c, out + 6 * cx + 3);
        }
        if (w % 2 != 0) {  // a trailing odd column reuses the last chroma column
            writePixel(t, rowY[w - 1], chroma(t, rowU[cw - 1], rowV[cw - 1]), out + 3 * (w - 1));
        }
    }
}

RgbImage ColorImage::toRgb() const {
    if (codec != YUV420p) throwNotImplemented();
    // Sizes above INT32_MAX cannot be covered by dataSize; below it every product fits in 64 bits.
    constexpr std::size_t kMaxSide = 0x7fffffff;
    const bool sized = width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
    const std::uint64_t needed = sized ? width * height + 2 * (width / 2) * (height / 2) : 0;
    if (!sized || !data || dataSize < 0 || static_cast<std::uint64_t>(dataSize) < needed) {
        wq::log::getLogger()->error("Invalid YUV420p frame {}x{} ({} bytes)", width, height, dataSize);
        return {};
    }
    auto pixels = std::make_shared_for_overwrite<std::uint8_t[]>(width * height * 3);
    yuv420p_to_rgb888(data.get(), pixels.get(), static_cast<int>(width), static_cast<int>(height));
    return {width, height, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
}

}  // namespace wq
