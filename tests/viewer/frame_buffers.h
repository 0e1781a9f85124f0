// Frame buffers for the viewer's image tests: exact-size heap copies, so that a read past the
// end of a frame is caught by AddressSanitizer.
#pragma once

#include <QImage>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace viewer_test {

inline std::shared_ptr<const unsigned char> exactBuffer(const void* bytes, std::size_t size) {
    std::shared_ptr<unsigned char> buffer(new unsigned char[size == 0 ? 1 : size],
                                          std::default_delete<unsigned char[]>());
    if (size > 0)
        std::memcpy(buffer.get(), bytes, size);
    return buffer;
}

template <typename T>
std::shared_ptr<const unsigned char> exactBuffer(const std::vector<T>& samples) {
    return exactBuffer(samples.data(), samples.size() * sizeof(T));
}

inline QRgb pixelAt(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffffu; }

inline bool allBlack(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (pixelAt(image, x, y) != 0)
                return false;
    return true;
}

}  // namespace viewer_test
