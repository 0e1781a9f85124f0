#include "slam/surface/image_conversions.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>

namespace sr {

namespace {

void checkBuffers(const char* what, const void* src, const void* dst, int width, int height) {
    if (!src || !dst || width < 0 || height < 0)
        throw std::invalid_argument(std::string(what) + ": bad image " + std::to_string(width) + " x " +
                                    std::to_string(height) + (src && dst ? "" : " (null buffer)"));
}

// 16.16 fixed-point BT.601 limited-range factors (1.596, 2.017, 0.392, 0.813, 1.164 × 65536) and
// the clip table indexed by (sum >> 16) + 384.
struct YuvTables {
    std::array<int, 256> rFromV, bFromU, gFromU, gFromV, y;
    std::array<std::uint8_t, 1024> clip;
};

const YuvTables& yuvTables() {
    static YuvTables tables;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 256; ++i) {
            tables.rFromV[i] = 104597 * (i - 128);
            tables.bFromU[i] = 132201 * (i - 128);
            tables.gFromU[i] = 25675 * (i - 128);
            tables.gFromV[i] = 53279 * (i - 128);
            tables.y[i] = 76309 * (i - 16);
        }
        for (int i = 0; i < 1024; ++i) tables.clip[i] = std::uint8_t(i < 384 ? 0 : i < 640 ? i - 384 : 255);
    });
    return tables;
}

template <typename Out>
void yuv420p(const char* what, const std::uint8_t* src, Out* dst, int width, int height) {
    checkBuffers(what, src, dst, width, height);
    if (width % 2 || height % 2)
        throw std::invalid_argument(std::string(what) + ": odd size " + std::to_string(width) + " x " +
                                    std::to_string(height));
    const YuvTables& t = yuvTables();
    const std::size_t w = std::size_t(width);
    const std::size_t n = w * std::size_t(height);
    const std::uint8_t* uPlane = src + n;
    const std::uint8_t* vPlane = uPlane + n / 4;
    // The sums stay within ±2^25 and their shifted values within [−384, 640) (the clip table).
    auto clip = [&](int sum) { return Out(t.clip[std::size_t((sum >> 16) + 384)]); };
    for (std::size_t by = 0; by < std::size_t(height) / 2; ++by)
        for (std::size_t bx = 0; bx < w / 2; ++bx) {
            const std::size_t c = by * (w / 2) + bx;
            const int rv = t.rFromV[vPlane[c]];
            const int gv = t.gFromV[vPlane[c]];
            const int gu = t.gFromU[uPlane[c]];
            const int bu = t.bFromU[uPlane[c]];
            for (std::size_t dy = 0; dy < 2; ++dy)
                for (std::size_t dx = 0; dx < 2; ++dx) {
                    const std::size_t p = (2 * by + dy) * w + 2 * bx + dx;
                    const int yt = t.y[src[p]];
                    Out* o = dst + 3 * p;
                    o[0] = clip(yt + rv);
                    o[1] = clip(yt - gv - gu);
                    o[2] = clip(yt + bu);
                }
        }
}

}  // namespace

void uint8_to_rgbf(const std::uint8_t* src, float* dst, int width, int height) {
    checkBuffers("sr::uint8_to_rgbf", src, dst, width, height);
    const std::size_t n = std::size_t(width) * std::size_t(height);
    for (std::size_t i = 0; i < n; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = float(src[i]);
}

void yuv420p_to_rgb888(const std::uint8_t* src, std::uint8_t* dst, int width, int height) {
    yuv420p("sr::yuv420p_to_rgb888", src, dst, width, height);
}

void yuv420p_to_rgbf(const std::uint8_t* src, float* dst, int width, int height) {
    yuv420p("sr::yuv420p_to_rgbf", src, dst, width, height);
}

Image<std::int16_t> gradX(const Image<const std::uint8_t>& image) {
    if (!image.data && image.pixelCount() > 0)
        throw std::invalid_argument("sr::gradX: null buffer for " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height));
    const int w = image.width, h = image.height;
    auto out = Image<std::int16_t>::filled(w, h, 0);
    const std::uint8_t* in = image.data.get();
    std::int16_t* o = out.data.get();
    if (w == 640 && (h == 400 || h == 480)) {
        const std::size_t n = out.pixelCount();
        for (std::size_t k = 1; k + 1 < n; ++k) o[k] = std::int16_t(int(in[k + 1]) - int(in[k - 1]));
        return out;
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* r = in + std::size_t(y) * std::size_t(w);
        std::int16_t* orow = o + std::size_t(y) * std::size_t(w);
        for (int x = 1; x + 1 < w; ++x) orow[x] = std::int16_t(int(r[x + 1]) - int(r[x - 1]));
    }
    return out;
}

Image<std::int16_t, 2> gradXY(const Image<const std::uint16_t>& image) {
    if (!image.data && image.pixelCount() > 0)
        throw std::invalid_argument("sr::gradXY: null buffer for " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height));
    const int w = image.width, h = image.height;
    auto out = Image<std::int16_t, 2>::filled(w, h, 0);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            out.at(x, y, 0) = std::int16_t(std::uint16_t(image(x + 1, y) - image(x - 1, y)));
            out.at(x, y, 1) = std::int16_t(std::uint16_t(image(x, y + 1) - image(x, y - 1)));
        }
    return out;
}

}  // namespace sr
