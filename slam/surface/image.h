// sr::Image: the light image handle of the surface reconstruction, sizes over a shared pixel
// buffer (copies share the pixels), with the byte-to-float cast, 2x2 binning, derivative and sampling.
#pragma once

#include <Eigen/Core>

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace sr {

// T is the element type (a const T marks a read-only view), N the channel count. Channel c of
// pixel (x, y) is element (y·width + x)·N + c: rows follow each other without padding.
template <typename T, int N = 1>
struct Image {
    static_assert(N >= 1, "sr::Image holds at least one channel");
    using Element = T;
    using Mutable = std::remove_const_t<T>;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::shared_ptr<T[]> data;

    Image() = default;

    // A buffer of its own, its values left uninitialised. Negative sizes, or a pixel count no
    // size_t holds, throw std::invalid_argument.
    Image(int width_, int height_) : width(width_), height(height_) {
        data = std::shared_ptr<T[]>(new Mutable[elementCount(width_, height_)]);
    }
    // Every element set to value.
    static Image filled(int width_, int height_, Mutable value) {
        Image out(width_, height_);
        Mutable* p = const_cast<Mutable*>(out.data.get());
        const std::size_t n = out.pixelCount() * N;
        for (std::size_t i = 0; i < n; ++i) p[i] = value;
        return out;
    }

    // Shares the given buffer, which must hold width·height·N elements.
    Image(int width_, int height_, std::shared_ptr<T[]> buffer)
        : width(width_), height(height_), data(std::move(buffer)) {}

    // Wraps memory the image does not own: releasing the last handle frees nothing, so the caller
    // keeps the memory alive while the image (or a copy) is used.
    Image(int width_, int height_, T* foreign) : width(width_), height(height_), data(foreign, [](T*) {}) {}

    Image(const Image&) = default;
    Image(Image&&) noexcept = default;
    Image& operator=(const Image&) = default;
    Image& operator=(Image&&) noexcept = default;

    // The read-only view of a writable image, sharing its buffer.
    template <typename U>
        requires(std::is_const_v<T> && std::is_same_v<const U, T> && !std::is_const_v<U>)
    Image(const Image<U, N>& other) : width(other.width), height(other.height), data(other.data) {}

    bool empty() const { return !data || width <= 0 || height <= 0; }
    std::size_t pixelCount() const { return std::size_t(width) * std::size_t(height); }

    // Unchecked in release builds: the callers test the position first.
    T& operator()(int x, int y) const {
        assert(data && x >= 0 && y >= 0 && x < width && y < height);
        return data[(std::ptrdiff_t(y) * width + x) * N];
    }
    T& at(int x, int y, int c) const {
        assert(data && x >= 0 && y >= 0 && x < width && y < height && c >= 0 && c < N);
        return data[(std::ptrdiff_t(y) * width + x) * N + c];
    }
    T* row(int y) const {
        assert(data && y >= 0 && y < height);
        return data.get() + std::ptrdiff_t(y) * width * N;
    }

    // B ≤ x < width − B and B ≤ y < height − B; p is any 2-vector or Eigen expression. A NaN
    // coordinate is outside.
    template <int B, typename P>
    bool isInside(const P& p) const {
        const float x = float(p(0));
        const float y = float(p(1));
        return x >= float(B) && x < float(width - B) && y >= float(B) && y < float(height - B);
    }

    // The bytes converted to float, in a buffer of its own.
    template <typename U = const float>
        requires(std::is_same_v<Mutable, std::uint8_t> && std::is_same_v<std::remove_const_t<U>, float>)
    Image<U, N> cast() const {
        Image<float, N> out(width, height);
        const std::size_t n = pixelCount() * N;
        const T* src = data.get();
        float* dst = out.data.get();
        for (std::size_t i = 0; i < n; ++i) dst[i] = float(src[i]);
        return out;
    }

    // width/2 × height/2: each pixel the truncated mean of its 2×2 block; an odd last column or
    // row is dropped.
    Image<std::uint8_t> binning2x2() const
        requires(std::is_same_v<Mutable, std::uint8_t> && N == 1)
    {
        const int w = width / 2;
        const int h = height / 2;
        Image<std::uint8_t> out(w, h);
        for (int y = 0; y < h; ++y) {
            const T* r0 = row(2 * y);
            const T* r1 = r0 + width;
            std::uint8_t* o = out.row(y);
            for (int x = 0; x < w; ++x)
                o[x] = std::uint8_t((unsigned(r0[2 * x]) + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) / 4);
        }
        return out;
    }

    // (|I(x+1, y) − I(x−1, y)| + |I(x, y+1) − I(x, y−1)|)/2 truncated; the one-pixel frame is 0.
    Image<std::uint8_t> derivative() const
        requires(std::is_same_v<Mutable, std::uint8_t> && N == 1)
    {
        auto out = Image<std::uint8_t>::filled(width, height, 0);
        for (int y = 1; y + 1 < height; ++y) {
            const T* r = row(y);
            const T* up = r - width;
            const T* down = r + width;
            std::uint8_t* o = out.row(y);
            for (int x = 1; x + 1 < width; ++x) {
                const int dx = std::abs(int(r[x + 1]) - int(r[x - 1]));
                const int dy = std::abs(int(down[x]) - int(up[x]));
                o[x] = std::uint8_t((dx + dy) / 2);
            }
        }
        return out;
    }

    // Bilinear value at (x, y) from the pixels (x0, y0) and (x0 + 1, y0 + 1), x0 = ⌊x⌋ and
    // y0 = ⌊y⌋ (an integral position reads the next pixel with weight 0). Unchecked: the caller
    // keeps 0 ≤ x < width − 1 and 0 ≤ y < height − 1.
    float bilinear(float x, float y) const
        requires(std::is_same_v<Mutable, float> && N == 1)
    {
        const float x0 = std::floor(x);
        const float y0 = std::floor(y);
        const float x1 = x0 + 1.0f;
        const float y1 = y0 + 1.0f;
        const int ix = int(x0);
        const int iy = int(y0);
        assert(ix >= 0 && iy >= 0 && ix + 1 < width && iy + 1 < height);
        const T* p = data.get() + std::ptrdiff_t(iy) * width + ix;
        return p[0] * (x1 - x) * (y1 - y) + p[1] * (x - x0) * (y1 - y) + p[width] * (x1 - x) * (y - y0) +
               p[width + 1] * (x - x0) * (y - y0);
    }

    static std::size_t elementCount(int w, int h) {
        if (w < 0 || h < 0)
            throw std::invalid_argument("sr::Image: negative size " + std::to_string(w) + " x " + std::to_string(h));
        const std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(T) / N;
        if (h != 0 && std::size_t(w) > limit / std::size_t(h))
            throw std::invalid_argument("sr::Image: size " + std::to_string(w) + " x " + std::to_string(h) +
                                        " too large");
        return std::size_t(w) * std::size_t(h) * N;
    }
};

}  // namespace sr
