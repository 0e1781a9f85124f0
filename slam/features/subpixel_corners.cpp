// Corner refinement by gradient orthogonality over bilinear sub-pixel patches.
#include "slam/features/subpixel_corners.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>
#include <vector>

namespace fqcv {

// Rounds to nearest, so a weight of 0.25 becomes 16384 and 1.0 becomes 65536.
int scale_fixpt::operator()(float w) const { return int(std::lround(double(w) * 65536.0)); }

// Adding 32768, half a unit, before the shift rounds to nearest: 100.5 is held as 6586368, and
// (6586368 + 32768) >> 16 gives 101.
std::uint8_t cast_8u::operator()(int v) const {
    return std::uint8_t(std::clamp((v + 32768) >> 16, 0, 255));
}

namespace {

bool finite(const Eigen::Vector2d& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// The patch origin of a centre: integer cell and fractional offsets. The origin is first clamped
// to a little beyond the image, which changes no sample (all of them are replicated border
// pixels there) but keeps the integer conversion defined.
struct Origin {
    // The cell may be negative or past the image, so it needs clamping or a bounds test before use
    // as an index. The offsets a (x) and b (y) lie in [0, 1).
    int ix, iy;
    double a, b;
};
// Needs a finite centre, because std::clamp passes NaN through to the integer conversion. A 5-wide
// window centred at x = 10.25 starts at 8.25, giving ix = 8 and a = 0.25.
Origin patch_origin(const Eigen::Vector2d& center, fqSize src, fqSize win) {
    const double x0 = std::clamp(center.x() - (win.width - 1) * 0.5, -double(win.width) - 2.0, double(src.width) + 1.0);
    const double y0 =
        std::clamp(center.y() - (win.height - 1) * 0.5, -double(win.height) - 2.0, double(src.height) + 1.0);
    const double fx = std::floor(x0), fy = std::floor(y0);
    return {int(fx), int(fy), x0 - fx, y0 - fy};
}

// Rounded to single precision. A nearly singular system can step past the float range: such an
// estimate is far outside the image anyway, so it is held at 1e30 to keep the conversion defined.
double to_float(double v) { return double(float(std::clamp(v, -1e30, 1e30))); }

// The fast 8-bit -> float extraction of the inside case: the right-hand term of each output
// pixel, rescaled by (1 - a) / a, is the left-hand term of the next (a kept at 0.0001 or more).
void rect_8u32f_inside(const std::uint8_t* src, std::size_t stride, const Origin& o, fqSize win, float* dst) {
    // The floor keeps the division below finite. At a whole-pixel position a is 0.0001 and s is
    // about 9999, so the right neighbour still enters with a weight of 0.0001.
    const float a = std::max(float(o.a), 0.0001f);
    const float b = float(o.b);
    const float s = (1.0f - a) / a;
    const float a1 = a * (1.0f - b), a2 = a * b;
    for (int r = 0; r < win.height; ++r) {
        const std::uint8_t* p0 = src + std::size_t(o.iy + r) * stride + std::size_t(o.ix);
        const std::uint8_t* p1 = p0 + stride;
        float* out = dst + std::size_t(r) * std::size_t(win.width);
        // Only the first pixel of a row needs its left-hand term computed directly. With a = 0.25,
        // s is 3: the right-hand term, 0.25 times a column's vertical mix, becomes 0.75 times that
        // mix, the left-hand term of the next pixel.
        float prev = (1.0f - a) * ((1.0f - b) * p0[0] + b * p1[0]);
        for (int j = 0; j < win.width; ++j) {
            const float t = a1 * p0[j + 1] + a2 * p1[j + 1];
            out[j] = prev + t;
            prev = t * s;
        }
    }
}

// getRectSubPix3 into a caller's buffer of win.height x win.width floats.
bool rect_8u32f(const fqMat& image, fqSize win, const Eigen::Vector2d& center, float* dst) {
    const fqSize src{image.cols, image.rows};
    const Origin o = patch_origin(center, src, win);
    // Interpolation reads one column and one row beyond the patch, ix + win.width and iy +
    // win.height, so both must be strictly inside the image. The fast path does no clamping of its
    // own.
    if (o.ix >= 0 && o.ix + win.width < src.width && o.iy >= 0 && o.iy + win.height < src.height) {
        rect_8u32f_inside(image.data.get(), std::size_t(src.width), o, win, dst);
        return true;
    }
    // Step arguments are in bytes. The source step equals the width because the image is one byte
    // per pixel with rows packed together.
    return getRectSubPix_Cn_3<std::uint8_t, float, float, nop>(image.data.get(), std::size_t(src.width), src, dst,
                                                               std::size_t(win.width) * sizeof(float), win,
                                                               center, 1);
}

}  // namespace

template <typename TS, typename TD, typename WT, typename CastOp>
bool getRectSubPix_Cn_3(const TS* src, std::size_t src_step, fqSize src_size, TD* dst, std::size_t dst_step,
                        fqSize win_size, const Eigen::Vector2d& center, int cn) {
    if (!finite(center) || !src || !dst || src_size.width <= 0 || src_size.height <= 0 || cn <= 0) return false;
    const Origin o = patch_origin(center, src_size, win_size);
    const float a = float(o.a), b = float(o.b);
    // First digit is the row (1 upper, 2 lower), second the column (1 left, 2 right). With a =
    // 0.25 and b = 0.5 the weights are 0.375, 0.125, 0.375 and 0.125, or 24576, 8192, 24576 and
    // 8192 in fixed point, summing to 65536.
    WT w11, w12, w21, w22;
    if constexpr (std::is_same_v<WT, int>) {
        const scale_fixpt fix;
        w11 = fix((1.0f - a) * (1.0f - b));
        w12 = fix(a * (1.0f - b));
        w21 = fix((1.0f - a) * b);
        w22 = fix(a * b);
    } else {
        w11 = (1.0f - a) * (1.0f - b);
        w12 = a * (1.0f - b);
        w21 = (1.0f - a) * b;
        w22 = a * b;
    }
    const CastOp cast;
    // Offsets go through a byte pointer because src_step counts bytes, whatever TS is.
    const auto row_of = [&](int r) {
        return reinterpret_cast<const TS*>(reinterpret_cast<const std::uint8_t*>(src) +
                                           std::size_t(std::clamp(r, 0, src_size.height - 1)) * src_step);
    };
    const int last_col = src_size.width - 1;
    for (int i = 0; i < win_size.height; ++i) {
        // Rows and columns past the border are the nearest border row or column: bilinear
        // interpolation of the border-replicated image.
        const TS* r0 = row_of(o.iy + i);
        const TS* r1 = row_of(o.iy + i + 1);
        TD* out = reinterpret_cast<TD*>(reinterpret_cast<std::uint8_t*>(dst) + std::size_t(i) * dst_step);
        for (int j = 0; j < win_size.width; ++j) {
            // Both columns are clamped separately, then scaled by cn so that channels stay apart.
            // In a 10-wide image, column 9 pairs with itself, and the two weights add up to the
            // plain border pixel.
            const std::size_t c0 = std::size_t(std::clamp(o.ix + j, 0, last_col)) * std::size_t(cn);
            const std::size_t c1 = std::size_t(std::clamp(o.ix + j + 1, 0, last_col)) * std::size_t(cn);
            for (int k = 0; k < cn; ++k) {
                const WT v = r0[c0 + std::size_t(k)] * w11 + r0[c1 + std::size_t(k)] * w12 +
                             r1[c0 + std::size_t(k)] * w21 + r1[c1 + std::size_t(k)] * w22;
                out[std::size_t(j) * std::size_t(cn) + std::size_t(k)] = cast(v);
            }
        }
    }
    return true;
}

// The template body is visible in this unit alone, so these instances must match the extern
// declarations in the header. Another type combination needs a line in both places or it will not
// link.
template bool getRectSubPix_Cn_3<std::uint8_t, std::uint8_t, int, cast_8u>(const std::uint8_t*, std::size_t, fqSize,
                                                                           std::uint8_t*, std::size_t, fqSize,
                                                                           const Eigen::Vector2d&, int);
template bool getRectSubPix_Cn_3<std::uint8_t, float, float, nop>(const std::uint8_t*, std::size_t, fqSize, float*,
                                                                  std::size_t, fqSize, const Eigen::Vector2d&, int);
template bool getRectSubPix_Cn_3<float, float, float, nop>(const float*, std::size_t, fqSize, float*, std::size_t,
                                                           fqSize, const Eigen::Vector2d&, int);

bool getRectSubPix3(const fqMat& image, fqSize patch_size, const Eigen::Vector2d& center, fqMat2& patch,
                    int /*patch_type*/) {
    // Reset before the checks, so a rejected call cannot leave an earlier patch in the output.
    patch = fqMat2();
    if (!has_gray8_pixels(image) || patch_size.width <= 0 || patch_size.height <= 0 || !finite(center)) return false;
    patch.create(patch_size.height, patch_size.width, 5);
    return rect_8u32f(image, patch_size, center, reinterpret_cast<float*>(patch.data.get()));
}

bool cornerSubPix3(const fqMat& image, Corners& corners, fqSize win, const TermCriteria& criteria) {
    if (win.width < 1 || win.height < 1 || !has_gray8_pixels(image)) return false;
    int max_iters = 100;
    if (criteria.type & TermCriteria::COUNT) max_iters = std::clamp(criteria.max_count, 1, 100);
    // A missing EPS bit and a negative or NaN epsilon all give 0. Iteration then ends early only
    // on a step of exactly zero, which the rounding to single precision makes reachable.
    const double eps = (criteria.type & TermCriteria::EPS) && criteria.epsilon >= 0 ? criteria.epsilon : 0.0;
    const double eps2 = eps * eps;

    const int ww = 2 * win.width + 1, wh = 2 * win.height + 1;
    // Weights fall from 1 at the centre to e^-1 (about 0.37) at the middle of an edge and e^-2
    // (about 0.14) at the window's corners. They depend only on win, so one table serves all
    // corners and iterations.
    std::vector<float> mask(std::size_t(ww) * std::size_t(wh));
    for (int i = 0; i < wh; ++i) {
        const float vy = float(i - win.height) / float(win.height);
        for (int j = 0; j < ww; ++j) {
            const float vx = float(j - win.width) / float(win.width);
            mask[std::size_t(i) * std::size_t(ww) + std::size_t(j)] = std::exp(-vy * vy) * std::exp(-vx * vx);
        }
    }
    // The extra pixel on each side feeds the central differences at the window's edge: a half
    // window of 5 gives an 11 x 11 window and a 13 x 13 patch.
    const fqSize work{ww + 2, wh + 2};
    std::vector<float> patch(std::size_t(work.width) * std::size_t(work.height));
    const auto P = [&](int r, int c) { return patch[std::size_t(r) * std::size_t(work.width) + std::size_t(c)]; };

    for (Eigen::Vector2d& corner : corners) {
        if (!finite(corner)) continue;
        const Eigen::Vector2d c0 = corner;
        Eigen::Vector2d q = c0;
        // No loop condition: the exits are a singular system, an estimate outside the image, the
        // iteration limit and a small enough step.
        for (int iter = 0;;) {
            if (!rect_8u32f(image, work, q, patch.data())) return false;
            double A = 0, B = 0, C = 0, b1 = 0, b2 = 0;
            for (int i = 0; i < wh; ++i) {
                const double py = i - win.height;
                for (int j = 0; j < ww; ++j) {
                    const double m = mask[std::size_t(i) * std::size_t(ww) + std::size_t(j)];
                    // Window cell (i, j) sits at patch cell (i + 1, j + 1), hence the shifted
                    // indices. The differences are not halved, because a common gradient scale
                    // cancels when the system is solved.
                    const double gx = double(P(i + 1, j + 2)) - double(P(i + 1, j));
                    const double gy = double(P(i + 2, j + 1)) - double(P(i, j + 1));
                    const double gxx = gx * gx * m, gxy = gx * gy * m, gyy = gy * gy * m;
                    const double px = j - win.width;
                    // Accumulates the normal equations for the point whose offsets to the window
                    // pixels are, in the weighted least-squares sense, orthogonal to the gradients
                    // there. px and py are measured from the window centre, so the solution is a
                    // shift from q and not an image position.
                    A += gxx;
                    B += gxy;
                    C += gyy;
                    b1 += gxx * px + gxy * py;
                    b2 += gxy * px + gyy * py;
                }
            }
            const double det = A * C - B * B;
            // A flat patch, or one whose gradients all share a direction, does not fix a point.
            // The estimate reached so far is kept, which on the first pass is the input corner.
            if (std::abs(det) <= DBL_EPSILON * DBL_EPSILON) break;
            // Cramer's rule for the symmetric 2 x 2 system. With A = 4, B = 0, C = 2, b1 = 2 and
            // b2 = 1, det is 8 and the step is (0.5, 0.5).
            const Eigen::Vector2d next(to_float(q.x() + (C * b1 - B * b2) / det),
                                       to_float(q.y() + (A * b2 - B * b1) / det));
            // Squared length, compared with eps2 to avoid a root. It is taken after rounding, so
            // it measures the move really applied.
            const double err = (next - q).squaredNorm();
            q = next;
            ++iter;
            // Ends the iteration before another patch is sampled around an outside position. The
            // estimate still goes through the distance test below, so one just past the border can
            // be stored.
            if (!(q.x() >= 0 && q.x() < image.cols && q.y() >= 0 && q.y() < image.rows)) break;
            if (iter >= max_iters || err <= eps2) break;
        }
        // Limits the total drift from the input corner, not the single step, separately in x and
        // y. The negated form also rejects a NaN estimate.
        if (!(std::abs(q.x() - c0.x()) <= win.width && std::abs(q.y() - c0.y()) <= win.height)) continue;
        corner = q;
    }
    return true;
}

}  // namespace fqcv
