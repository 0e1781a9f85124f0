/*
 * Refines an integer corner position to a fraction of a pixel in two independent ways. One takes a
 * step computed from differences in the 3x3 neighbourhood and falls back to the input when that
 * step cannot be used. The other averages pixel coordinates over a 7x7 window, weighted by
 * intensity, and logs to standard output. Neither keeps state between calls.
 */
#include "slam/features/corner_subpixel.h"

#include <cmath>
#include <iostream>

Eigen::Vector2f subpixel_refinement(const fqMat& image, int x, int y) {
    const Eigen::Vector2f unchanged{float(x), float(y)};
    if (!image.data || x < 1 || y < 1 || x > image.cols - 2 || y > image.rows - 2) return unchanged;
    const std::uint8_t* base = image.data.get();
    const int w = image.cols;
    auto I = [&](int c, int r) { return int(base[std::size_t(r) * w + c]); };
    const float dyy = float(I(x, y + 1) + I(x, y - 1) - 2 * I(x, y));
    const float dxx = float(I(x + 1, y) + I(x - 1, y) - 2 * I(x, y));
    const float g =
        float(I(x - 1, y + 1) - I(x + 1, y + 1) - I(x - 1, y - 1) + I(x + 1, y - 1)) * 0.25f;
    const float nx = float(x) + dxx / (-2.0f * dyy);
    const float ny = float(y) - g / dyy;
    // A zero dyy divides to infinity, or to NaN when dxx is zero too, so this test also stops ny,
    // which has the same divisor.
    if (!std::isfinite(nx)) return unchanged;
    const Eigen::Vector2f moved(nx, ny);
    if (!((moved - unchanged).norm() <= 0.5f)) return unchanged;
    return moved;
}

Eigen::Vector2f subpixel_refinement_(const fqMat& image, PointU16 p) {
    std::cout << " findSubpixelCentroid " << p.x << " " << p.y << " / " << image.cols << ","
              << image.rows << " ---> ";
    long long sum = 0, sx = 0, sy = 0;
    if (image.data) {
        const std::uint8_t* base = image.data.get();
        for (int r = int(p.y) - 3; r <= int(p.y) + 3; ++r) {
            if (r < 0 || r >= image.rows) continue;
            for (int c = int(p.x) - 3; c <= int(p.x) + 3; ++c) {
                if (c < 0 || c >= image.cols) continue;
                const int v = base[std::size_t(r) * image.cols + c];
                sum += v;
                sx += (long long)v * c;
                sy += (long long)v * r;
            }
        }
    }
    // The sums use image coordinates, so no window offset is added: intensity 100 at column 10 and
    // 300 at column 11 give 4300 / 400 = 10.75.
    const Eigen::Vector2f result = sum > 0 ? Eigen::Vector2f(float(sx) / float(sum),
                                                             float(sy) / float(sum))
                                           : Eigen::Vector2f(float(p.x), float(p.y));
    std::cout << " result : " << result.x() << " " << result.y() << std::endl;
    return result;
}
