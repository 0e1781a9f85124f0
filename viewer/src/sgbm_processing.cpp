/*
 * Turns 16-bit depth maps and 8-bit disparity maps into RGB pictures. The functions keep no state
 * between calls: a depth map may first go through sgbmFillHoles and then, with a range in metres
 * whose far end sgbmFarMetres can supply, into sgbmColorize. Both depth colourings work out the
 * result once per millimetre value in a table and then only look pixels up. Disparity takes its
 * own path through the JET map and an optional speckle mask.
 */
#include "viewer/src/sgbm_processing.h"

#include "viewer/src/depth_colouring.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// g(t) = 1.5 - |t| limited to [0, 1], scaled to a byte by truncation.
std::uint8_t rampComponent(double t) {
    const double g = std::clamp(1.5 - std::abs(t), 0.0, 1.0);
    return static_cast<std::uint8_t>(255.0 * g);
}

void colorizeBuiltIn(const cv::Mat& depth, double nearM, double farM, cv::Mat& rgb) {
    rgb.create(depth.size(), CV_8UC3);
    // The negated comparison is also true when a bound is NaN, so such a range ends here as well.
    if (!(farM > nearM)) {
        rgb.setTo(cv::Scalar::all(0));
        return;
    }
    // Depths beyond farM are black, so the table stops at the first millimetre value past it.
    const double lastMm = std::min(65535.0, std::floor(farM * 1000.0) + 1.0);
    // With farM = 2 the table has 2002 entries, 0 to 2001 mm. The last stays black because 2.001 >
    // 2, and the bounds check in the pixel loop blackens larger depths.
    const std::size_t entries = static_cast<std::size_t>(lastMm) + 1;
    std::vector<cv::Vec3b> table(entries, cv::Vec3b(0, 0, 0));
    for (std::size_t v = 0; v < entries; ++v) {
        const double e = static_cast<double>(v) / 1000.0;
        if (e <= nearM || e > farM) continue;
        const double f = (e - nearM) / (farM - nearM);
        // The channels are one hump shifted along f: f close to 0 gives about (0, 0, 127), f = 0.5
        // gives (127, 255, 127) and f = 1 gives (127, 0, 0).
        table[v] = cv::Vec3b(rampComponent(4 * f - 3), rampComponent(4 * f - 2), rampComponent(4 * f - 1));
    }
    for (int r = 0; r < depth.rows; ++r) {
        const auto* in = depth.ptr<std::uint16_t>(r);
        auto* out = rgb.ptr<cv::Vec3b>(r);
        for (int c = 0; c < depth.cols; ++c) out[c] = in[c] < entries ? table[in[c]] : cv::Vec3b(0, 0, 0);
    }
}

void colorizeMap(const cv::Mat& depth, double nearM, double farM, int colorMap, cv::Mat& rgb) {
    const double nearMm = 1000.0 * nearM;
    const double farMm = 1000.0 * farM;
    // One entry for every 16-bit value, so the pixel loop needs no bounds check.
    std::vector<std::uint8_t> table(65536, 0);
    if (farMm > nearMm) {
        for (std::size_t v = 0; v < table.size(); ++v) {
            // Clamping keeps the level within 0..255. For 500 to 2500 mm, a depth of 1500 gives
            // 127, while 0 mm becomes level 0 and takes the map's first colour.
            const double clamped = std::max(nearMm, std::min(static_cast<double>(v), farMm));
            table[v] = static_cast<std::uint8_t>((clamped - nearMm) / (farMm - nearMm) * 255.0);
        }
    }
    cv::Mat grey(depth.size(), CV_8UC1);
    for (int r = 0; r < depth.rows; ++r) {
        const auto* in = depth.ptr<std::uint16_t>(r);
        auto* out = grey.ptr<std::uint8_t>(r);
        for (int c = 0; c < depth.cols; ++c) out[c] = table[in[c]];
    }
    cv::Mat bgr;
    cv::applyColorMap(grey, bgr, colorMap);
    // applyColorMap writes blue first, while callers expect red first.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
}

}  // namespace

double sgbmFarMetres(int width, std::uint16_t maxDistanceMm) {
    // 48° in radians and the 8 cm baseline as the single-precision value the device uses.
    constexpr double kHalfFov = 0.8377580846497648;
    constexpr double kBaseline = static_cast<double>(0.08f);
    // Focal length in pixels times baseline, divided by one pixel of disparity: a width of 640
    // gives about 23 m, so a maximum of 30000 mm is cut to that and 10000 mm stays 10 m.
    const double resolved = width * kBaseline / (2.0 * std::tan(kHalfFov));
    return std::min(maxDistanceMm / 1000.0, resolved);
}

cv::Mat sgbmFillHoles(const cv::Mat& depth, int halfWidth, std::uint16_t holeMin, std::uint16_t holeMax) {
    CV_Assert(depth.type() == CV_16UC1);
    if (halfWidth <= 0 || depth.empty()) return depth;

    // The mask is binary, so an 8-bit mask closes exactly like a 16-bit one, at half the memory.
    cv::Mat valid;
    cv::inRange(depth, cv::Scalar(holeMin), cv::Scalar(holeMax), valid);
    const int k = (halfWidth + 1) / 2;
    // The size is always odd, which centres the element: halfWidth 3 gives k = 2 and a 5x5
    // ellipse.
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * k + 1, 2 * k + 1));
    cv::Mat closed;
    // With the default border value, pixels outside the frame influence neither the dilation nor
    // the erosion.
    cv::morphologyEx(valid, closed, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());

    cv::Mat filled = depth.clone();
    std::vector<std::uint16_t> window;
    window.reserve(static_cast<std::size_t>(4 * halfWidth * halfWidth));
    for (int r = 0; r < depth.rows; ++r) {
        const auto* closedRow = closed.ptr<std::uint8_t>(r);
        const auto* validRow = valid.ptr<std::uint8_t>(r);
        auto* outRow = filled.ptr<std::uint16_t>(r);
        for (int c = 0; c < depth.cols; ++c) {
            if (!closedRow[c] || validRow[c]) continue;
            window.clear();
            const int r0 = std::max(0, r - halfWidth), r1 = std::min(depth.rows, r + halfWidth);
            const int c0 = std::max(0, c - halfWidth), c1 = std::min(depth.cols, c + halfWidth);
            for (int wr = r0; wr < r1; ++wr) {
                const auto* in = depth.ptr<std::uint16_t>(wr);
                const auto* ok = valid.ptr<std::uint8_t>(wr);
                for (int wc = c0; wc < c1; ++wc)
                    if (ok[wc]) window.push_back(in[wc]);
            }
            if (window.empty()) continue;
            // Four values 800, 900, 1000, 1200 give index 2, hence 1000. The result is a measured
            // depth, never an average across an edge.
            const auto middle = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
            std::nth_element(window.begin(), middle, window.end());
            outRow[c] = *middle;
        }
    }
    return filled;
}

void sgbmColorize(const cv::Mat& depth, double nearM, double farM, int colorIndex, cv::Mat& rgb) {
    CV_Assert(depth.type() == CV_16UC1);
    if (viewer::isOpenCvColourMap(colorIndex))
        colorizeMap(depth, nearM, farM, colorIndex, rgb);
    else
        colorizeBuiltIn(depth, nearM, farM, rgb);
}

void sgbmColorizeDisparity(const cv::Mat& disparity, bool maskSpeckles, cv::Mat& rgb) {
    CV_Assert(disparity.type() == CV_8UC1);
    cv::Mat scaled;
    // Saturation starts above 102: a disparity of 100 becomes 250, and 103 becomes 255.
    disparity.convertTo(scaled, CV_8U, 2.5);
    cv::Mat bgr;
    cv::applyColorMap(scaled, bgr, cv::COLORMAP_JET);
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    if (maskSpeckles) {
        cv::Mat median;
        cv::medianBlur(scaled, median, 3);
        // A lone non-zero pixel among zeros has median 0 and turns black; a zero pixel among
        // mostly non-zero neighbours keeps its JET colour.
        rgb.setTo(cv::Scalar::all(0), median == 0);
    }
}
