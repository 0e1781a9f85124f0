/*
 * Resizes an image by nearest neighbour and mirrors it in the same pass, giving an opaque RGB32
 * picture. One table per axis first maps target positions to source positions, with the flip
 * already included. The rows are then filled by lookup, in a loop suited to the source format.
 */
#include "viewer/src/image_scaling.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace viewer {
namespace {

std::vector<int> sampleIndices(int source, int target, bool flip) {
    std::vector<int> index(static_cast<std::size_t>(target));
    for (int i = 0; i < target; ++i) {
        // Samples at the centre of each target pixel: 4 to 2 picks 1 and 3, flipped 2 and 0. The
        // result stays below `source`, and 64 bits keep the product from overflowing on large
        // sides.
        const int s = static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * source /
                                       (2 * static_cast<std::int64_t>(target)));
        index[static_cast<std::size_t>(i)] = flip ? source - 1 - s : s;
    }
    return index;
}

}  // namespace

QImage scaledNearest(const QImage& src, QSize size, bool horizontalFlip, bool verticalFlip) {
    if (src.isNull() || size.isEmpty())
        return {};
    const QImage* in = &src;
    QImage converted;
    const QImage::Format format = src.format();
    // The loops below read these four layouts directly; others are converted once up front.
    if (format != QImage::Format_Grayscale8 && format != QImage::Format_RGB888 &&
        format != QImage::Format_RGB32 && format != QImage::Format_ARGB32) {
        converted = src.convertToFormat(QImage::Format_RGB32);
        in = &converted;
    }
    QImage out(size, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    const std::vector<int> xs = sampleIndices(in->width(), size.width(), horizontalFlip);
    const std::vector<int> ys = sampleIndices(in->height(), size.height(), verticalFlip);
    const int w = size.width();
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        // Enlarging repeats source rows: 2 rows to 4 gives 0, 0, 1, 1, so the second of each pair
        // is copied from the finished row above.
        if (y > 0 && ys[static_cast<std::size_t>(y)] == ys[static_cast<std::size_t>(y) - 1]) {
            std::memcpy(row, out.constScanLine(y - 1), static_cast<std::size_t>(w) * sizeof(QRgb));
            continue;
        }
        const uchar* line = in->constScanLine(ys[static_cast<std::size_t>(y)]);
        switch (in->format()) {
            case QImage::Format_Grayscale8:
                for (int x = 0; x < w; ++x) {
                    const QRgb g = line[xs[static_cast<std::size_t>(x)]];
                    row[x] = 0xff000000u | (g * 0x010101u);
                }
                break;
            case QImage::Format_RGB888:
                for (int x = 0; x < w; ++x) {
                    const uchar* p = line + 3 * xs[static_cast<std::size_t>(x)];
                    row[x] = qRgb(p[0], p[1], p[2]);
                }
                break;
            default: {
                // Serves RGB32 and ARGB32 alike; alpha is overwritten with 255, not blended.
                const auto* p = reinterpret_cast<const QRgb*>(line);
                for (int x = 0; x < w; ++x)
                    row[x] = 0xff000000u | p[xs[static_cast<std::size_t>(x)]];
                break;
            }
        }
    }
    return out;
}

}  // namespace viewer
