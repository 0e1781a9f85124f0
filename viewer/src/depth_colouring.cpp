/*
 * Turns depth samples into RGB32 pictures. Both public overloads run the same template, which
 * converts each sample to metres, scales it to a grey level from 0 to 255 and looks up a colour.
 * The colour index picks the route: a direct table lookup per pixel, or an inverted grey image
 * that OpenCV colours as a whole.
 */
#include "viewer/src/depth_colouring.h"

#include "viewer/src/colour_tables.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>

namespace viewer {
namespace {

constexpr float kValidDepth = 0.1f;  // metres; nearer readings are no measurement

// Grey levels as OpenCV's saturating convertTo computes them: level = d * alpha + beta.
struct GreyScale {
    // Declared before beta, whose initialiser uses it. The range 0.2 to 1.2 m gives alpha 255 and
    // beta -51, so 0.6 m becomes 153 - 51 = 102. Equal limits give 0 for both, which avoids a
    // division by zero and puts every depth at level 0.
    float alpha;
    float beta;
    float maxDistance;

    explicit GreyScale(DepthRange r)
        : alpha(r.maxDistance != r.minDistance ? 255.0f / (r.maxDistance - r.minDistance) : 0.0f),
          beta(r.maxDistance != r.minDistance ? -r.minDistance * alpha : 0.0f),
          maxDistance(r.maxDistance) {}

    // Far depths are capped before scaling, so infinity counts as maxDistance; depths below
    // minDistance come out negative and saturate to 0.
    std::uint8_t operator()(float d) const {
        return cv::saturate_cast<std::uint8_t>(std::min(d, maxDistance) * alpha + beta);
    }
};

// Built once, on the first call; C++ makes that initialisation thread-safe.
const std::array<QRgb, 256>& depthTableRgb32() {
    static const std::array<QRgb, 256> table = [] {
        std::array<QRgb, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = qRgb(depthColourTable[i].r, depthColourTable[i].g, depthColourTable[i].b);
        return t;
    }();
    return table;
}

// The overloads let one template serve both sample types; a 16-bit 8192 becomes about 1 m.
struct Metres {
    float operator()(float v) const { return v; }
    float operator()(std::uint16_t v) const { return static_cast<float>(v) * kShortDepthScale; }
};

template <typename Sample>
QImage colourize(const Sample* src, int width, int height, DepthRange range, int colorIndex) {
    QImage out(width, height, QImage::Format_RGB32);
    const GreyScale grey(range);
    const Metres metres;
    if (!isOpenCvColourMap(colorIndex)) {
        const auto& table = depthTableRgb32();
        for (int y = 0; y < height; ++y) {
            const Sample* in = src + static_cast<std::size_t>(y) * width;
            auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const float d = metres(in[x]);
                // NaN fails the comparison and so takes entry 0, like any reading that is too
                // near.
                row[x] = table[d > kValidDepth ? grey(d) : 0];
            }
        }
        return out;
    }
    cv::Mat inverted(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const Sample* in = src + static_cast<std::size_t>(y) * width;
        auto* row = inverted.ptr<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const float d = metres(in[x]);
            // Inversion gives near pixels the high end of the map: level 102 becomes 153.
            row[x] = static_cast<std::uint8_t>(255 - (d > kValidDepth ? grey(d) : 0));
        }
    }
    cv::Mat bgr;
    cv::applyColorMap(inverted, bgr, colorIndex);
    for (int y = 0; y < height; ++y) {
        const Sample* in = src + static_cast<std::size_t>(y) * width;
        const auto* colours = bgr.ptr<cv::Vec3b>(y);
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        // Validity is tested again on the source, since an invalid pixel and a very near one both
        // hold 255 in the inverted image. OpenCV stores blue first, hence the reversed channel
        // order.
        for (int x = 0; x < width; ++x)
            row[x] = metres(in[x]) > kValidDepth ? qRgb(colours[x][2], colours[x][1], colours[x][0])
                                                 : qRgb(0, 0, 0);
    }
    return out;
}

}  // namespace

// OpenCV's own map 0 cannot be chosen, because 0 stands for the depth colour table.
bool isOpenCvColourMap(int colorIndex) { return colorIndex > 0 && colorIndex <= cv::COLORMAP_DEEPGREEN; }

QImage colourizeDepth(const float* metres, int width, int height, DepthRange range, int colorIndex) {
    return colourize(metres, width, height, range, colorIndex);
}

QImage colourizeDepth(const std::uint16_t* samples, int width, int height, DepthRange range, int colorIndex) {
    return colourize(samples, width, height, range, colorIndex);
}

}  // namespace viewer
