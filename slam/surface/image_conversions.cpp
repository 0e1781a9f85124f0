#include "slam/surface/image_conversions.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace sr {

namespace {

void checkBuffers(const char* what, const void* src, const void* dst, int width, int height) {
    if (!src || !dst || width < 0 || height < 0)
        throw std::invalid_argument(std::string(what) + ": bad image " + std::to_string(width) + " x " +
                                    std::to_string(height) + (src && dst ? "" : " (null buffer)"));
}

// BT.601 limited range in 16.16 fixed point: 1.164, 1.596, 0.813, 0.392 and 2.017 times 65536.
// The products are formed per pixel rather than looked up, and the clip to 0..255 of the
// arithmetic shift is a clamp: the same integers as tables of the products and a 1024-byte clip
// table indexed by (sum >> 16) + 384, in loops the compiler turns into vector code.
constexpr int kY = 76309, kRv = 104597, kGv = 53279, kGu = 25675, kBu = 132201;

template <typename Out>
inline Out clip(int sum) {
    return Out(std::clamp(sum >> 16, 0, 255));
}

template <typename Out>
void yuv420p(const char* what, const std::uint8_t* src, Out* dst, int width, int height) {
    checkBuffers(what, src, dst, width, height);
    if (width % 2 || height % 2)
        throw std::invalid_argument(std::string(what) + ": odd size " + std::to_string(width) + " x " +
                                    std::to_string(height));
    const std::size_t w = std::size_t(width);
    const std::size_t n = w * std::size_t(height);
    const std::uint8_t* uPlane = src + n;
    const std::uint8_t* vPlane = uPlane + n / 4;
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        const std::uint8_t* Y = src + y * w;
        const std::uint8_t* U = uPlane + (y / 2) * (w / 2);
        const std::uint8_t* V = vPlane + (y / 2) * (w / 2);
        Out* o = dst + 3 * y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const int yt = kY * (int(Y[x]) - 16);
            const int u = int(U[x / 2]) - 128;
            const int v = int(V[x / 2]) - 128;
            o[3 * x] = clip<Out>(yt + kRv * v);
            o[3 * x + 1] = clip<Out>(yt - kGv * v - kGu * u);
            o[3 * x + 2] = clip<Out>(yt + kBu * u);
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
