/*
 * Estimates a tangent plane for the cells of a reference image by matching small grey and gradient
 * patches along viewing rays into a stereo partner and other keyframes. tangentPlanesMultiview
 * fills one MultiviewContext, which the later steps share and change; its views[0] is the stereo
 * partner and the rest are neighbouring keyframes. The seeding functions leave sums in the planes,
 * setUpQueue turns them into means and queues the cells, and explore searches depths and spreads
 * from solved cells to their neighbours. refineDepth narrows an accepted depth with the other
 * views through PlaneWarp, which resamples a patch as a tilted plane would show it. Finally each
 * labelled pixel's ray is cut with its cell's plane to give a dense point image.
 */
#include "slam/surface/multiview.h"

#include "slam/frame/result.h"
#include "slam/impl/log/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/surface/chrono.h"
#include "slam/surface/fast_marching.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <queue>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sr {
namespace mv {

// Built on the first call and shared from then on by similarityTerms and selfDistinctiveness.
const std::array<float, kPatchSize>& patchWeights() {
    static const std::array<float, kPatchSize> table = patchWeightTable<kPatchSide>(1.0 / 5.0);
    return table;
}

std::vector<Eigen::Vector3f> seedPoints(const ResultLoc& result, const MultiviewPoints& points) {
    std::vector<Eigen::Vector3f> out;
    if (!result.inlier_ranges.empty()) {
        const w::Range& range = result.inlier_ranges.front();
        // The range's end is cut to the length of the point list, so a range reaching past it
        // yields fewer points. Only the first range is used, and if it is empty there are no
        // seeds: the fallback to all points applies just when there are no ranges.
        const std::size_t end = std::min<std::size_t>(range.end, result.matched_p3ds.size());
        for (std::size_t i = range.first; i < end; ++i) out.push_back(result.matched_p3ds[i]);
    } else {
        for (const auto& p : points) out.push_back(p.cast<float>());
    }
    return out;
}

// Sums run over all samples while the mean divides by validCount, so the two must agree; the
// extract methods set validCount to kPatchSize.
void Patch::finish() {
    float sg = 0, sd = 0;
    for (int i = 0; i < kPatchSize; ++i) {
        sg += grey[i];
        sd += grad[i];
    }
    finishFromSums(sg, sd);
}

void Patch::finishFromSums(float sg, float sd) {
    // After this, (v − mean)·invNorm has zero mean and unit length, which cancels brightness and
    // contrast differences between images. When every sample equals the mean, the sum of squares
    // is 0 and the inverse infinite; 0·∞ then makes the similarity NaN, and the callers'
    // comparisons are written for that.
    greyMean = sg / float(validCount);
    gradMean = sd / float(validCount);
    float ng = 0, nd = 0;
    for (int i = 0; i < kPatchSize; ++i) {
        ng += (grey[i] - greyMean) * (grey[i] - greyMean);
        nd += (grad[i] - gradMean) * (grad[i] - gradMean);
    }
    greyInvNorm = 1.0f / std::sqrt(ng);
    gradInvNorm = 1.0f / std::sqrt(nd);
}

void Patch::finishBoth(Patch& a, Patch& b) {
    // Does for each patch the operations of finish in the same order, with the two patches'
    // independent sums interleaved in one loop.
    float sga = 0, sda = 0, sgb = 0, sdb = 0;
    for (int i = 0; i < kPatchSize; ++i) {
        sga += a.grey[i];
        sda += a.grad[i];
        sgb += b.grey[i];
        sdb += b.grad[i];
    }
    a.greyMean = sga / float(a.validCount);
    a.gradMean = sda / float(a.validCount);
    b.greyMean = sgb / float(b.validCount);
    b.gradMean = sdb / float(b.validCount);
    float nga = 0, nda = 0, ngb = 0, ndb = 0;
    for (int i = 0; i < kPatchSize; ++i) {
        nga += (a.grey[i] - a.greyMean) * (a.grey[i] - a.greyMean);
        nda += (a.grad[i] - a.gradMean) * (a.grad[i] - a.gradMean);
        ngb += (b.grey[i] - b.greyMean) * (b.grey[i] - b.greyMean);
        ndb += (b.grad[i] - b.gradMean) * (b.grad[i] - b.gradMean);
    }
    a.greyInvNorm = 1.0f / std::sqrt(nga);
    a.gradInvNorm = 1.0f / std::sqrt(nda);
    b.greyInvNorm = 1.0f / std::sqrt(ngb);
    b.gradInvNorm = 1.0f / std::sqrt(ndb);
}

void Patch::extract(const Image<const std::uint8_t>& g, const Image<const std::int16_t>& d, int x, int y) {
    // Whole-pixel samples: every partial sum is an integer below 121·2¹⁵ < 2²⁴, exact in floats, so
    // the integer sums are the float sums in index order.
    std::int32_t sg = 0, sd = 0;
    for (int r = 0; r < kPatchSide; ++r) {
        // Reads x − 5 to x + 5 and y − 5 to y + 5 without a bounds check, so the caller must keep
        // the centre at least five pixels from each border.
        const std::uint8_t* gr = g.row(y - 5 + r) + (x - 5);
        const std::int16_t* dr = d.row(y - 5 + r) + (x - 5);
        for (int c = 0; c < kPatchSide; ++c) {
            grey[r * kPatchSide + c] = float(gr[c]);
            grad[r * kPatchSide + c] = float(dr[c]);
            sg += gr[c];
            sd += dr[c];
        }
    }
    mask.fill(1);
    validCount = kPatchSize;
    finishFromSums(float(sg), float(sd));
}

void Patch::extract(const Image<const std::uint8_t>& g, const Image<const std::int16_t>& d, const Eigen::Vector2f& p) {
    // The offsets are whole pixels, so every sample shares the weights of p's fraction.
    const float x0 = std::floor(p.x()), y0 = std::floor(p.y());
    // For p = (10.25, 20.5), ax is 0.25 and ay 0.5, so the weights are w00 = 0.375, w10 = 0.125,
    // w01 = 0.375 and w11 = 0.125; they add up to 1.
    const float ax = p.x() - x0, ay = p.y() - y0, bx = 1.0f - ax, by = 1.0f - ay;
    const float w00 = bx * by, w10 = ax * by, w01 = bx * ay, w11 = ax * ay;
    // One width indexes both images, so the gradient must have the grey image's size and both must
    // store their rows without gaps. The taps reach one column and one row further than the
    // whole-pixel form does.
    const int w = g.width;
    for (int r = 0; r < kPatchSide; ++r) {
        const std::ptrdiff_t i = std::ptrdiff_t(int(y0) - 5 + r) * w + (int(x0) - 5);
        const std::uint8_t* pg = g.data.get() + i;
        const std::int16_t* pd = d.data.get() + i;
        for (int c = 0; c < kPatchSide; ++c) {
            grey[r * kPatchSide + c] =
                float(pg[c]) * w00 + float(pg[c + 1]) * w10 + float(pg[c + w]) * w01 + float(pg[c + w + 1]) * w11;
            grad[r * kPatchSide + c] =
                float(pd[c]) * w00 + float(pd[c + 1]) * w10 + float(pd[c + w]) * w01 + float(pd[c + w + 1]) * w11;
        }
    }
    mask.fill(1);
    validCount = kPatchSize;
    finish();
}

TapPairs::TapPairs(const Image<const std::uint8_t>& g, const Image<const std::int16_t>& d)
    : width(g.width), height(g.height) {
    // Negative sizes count as zero, which gives empty tables.
    const std::size_t n = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
    grey.resize(2 * n);
    grad.resize(2 * n);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* gr = g.row(y);
        const std::int16_t* dr = d.row(y);
        float* pg = grey.data() + 2 * std::size_t(y) * std::size_t(width);
        float* pd = grad.data() + 2 * std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            // Each pixel is stored next to its right neighbour, so one 8-byte load fetches both
            // horizontal taps. A row 7, 9, 4 becomes 7 9, 9 4, 4 0; the last column has no
            // neighbour and gets 0.
            const bool last = x + 1 == width;
            pg[2 * x] = float(gr[x]);
            pg[2 * x + 1] = last ? 0.0f : float(gr[x + 1]);
            pd[2 * x] = float(dr[x]);
            pd[2 * x + 1] = last ? 0.0f : float(dr[x + 1]);
        }
    }
}

namespace {

// The taps of a bilinear sample at the whole pixel (x, y): v(x, y), v(x + 1, y), v(x, y + 1),
// v(x + 1, y + 1) of grey (g) and gradient (d), read from the images or from their pairs.
struct ImageTaps {
    // Borrowed pointers: the images must outlive this object. There is no height, so nothing here
    // can check a row index.
    const std::uint8_t* grey;
    const std::int16_t* grad;
    int width;
#if defined(__SSE2__)
    // Four samples, one per lane, at the pixel indices y·width + x.
    void lanes(const std::int32_t* at, __m128 (&g)[4], __m128 (&d)[4]) const {
        std::ptrdiff_t o[4];
        for (int l = 0; l < 4; ++l) o[l] = at[l];
        const auto taps = [&](const auto* p, std::ptrdiff_t shift) {
            // Both pixel types widen to 32-bit integers first, and their values convert to float
            // exactly.
            return _mm_cvtepi32_ps(_mm_setr_epi32(p[o[0] + shift], p[o[1] + shift], p[o[2] + shift], p[o[3] + shift]));
        };
        const std::ptrdiff_t shifts[4] = {0, 1, width, width + 1};
        for (int t = 0; t < 4; ++t) {
            g[t] = taps(grey, shifts[t]);
            d[t] = taps(grad, shifts[t]);
        }
    }
#endif
    void one(int x, int y, float (&g)[4], float (&d)[4]) const {
        const std::ptrdiff_t i = std::ptrdiff_t(y) * width + x;
        const std::ptrdiff_t shifts[4] = {0, 1, width, width + 1};
        for (int t = 0; t < 4; ++t) {
            g[t] = float(grey[i + shifts[t]]);
            d[t] = float(grad[i + shifts[t]]);
        }
    }
};

// Gives the same taps in the same order as ImageTaps, but from the interleaved floats of TapPairs,
// where the pixel with index i starts at element 2·i.
struct PairTaps {
    const float* grey;
    const float* grad;
    int width;
#if defined(__SSE2__)
    void lanes(const std::int32_t* at, __m128 (&g)[4], __m128 (&d)[4]) const {
        std::ptrdiff_t o[4];
        for (int l = 0; l < 4; ++l) o[l] = 2 * std::ptrdiff_t(at[l]);
        // A row holds two floats per pixel, so the tap below lies 2·width elements further on.
        const std::ptrdiff_t below = 2 * std::ptrdiff_t(width);
        // Two lanes' pairs in each register, then the left and right taps gathered.
        const auto rows = [&](const float* p, std::ptrdiff_t shift, __m128& left, __m128& right) {
            const __m128 a = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p + o[0] + shift)),
                                          reinterpret_cast<const __m64*>(p + o[1] + shift));
            const __m128 b = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p + o[2] + shift)),
                                          reinterpret_cast<const __m64*>(p + o[3] + shift));
            // a holds left0, right0, left1, right1 and b the same for lanes 2 and 3. The even
            // elements are thus the four left taps and the odd ones the four right taps, in lane
            // order.
            left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        };
        rows(grey, 0, g[0], g[1]);
        rows(grey, below, g[2], g[3]);
        rows(grad, 0, d[0], d[1]);
        rows(grad, below, d[2], d[3]);
    }
#endif
    void one(int x, int y, float (&g)[4], float (&d)[4]) const {
        const std::ptrdiff_t i = 2 * (std::ptrdiff_t(y) * width + x), below = 2 * std::ptrdiff_t(width);
        const std::ptrdiff_t shifts[4] = {0, 1, below, below + 1};
        for (int t = 0; t < 4; ++t) {
            g[t] = grey[i + shifts[t]];
            d[t] = grad[i + shifts[t]];
        }
    }
};

// Sample i bilinear at H·(i mod 11, i div 11, 1), the taps read by `taps`.
template <typename Taps>
void extractWarped(Patch& patch, const Taps& taps, const Eigen::Matrix3f& H, bool normalise) {
    // Maps patch positions through H into the image, then blends the four surrounding pixels. No
    // sample is checked against the image here: warpedPatch tests the four corners before it
    // calls.
    const int width = taps.width;
    static_assert((kPatchSide + 1) % 4 == 0, "a patch row and its spare column fill whole lanes");
    for (int r = 0; r < kPatchSide; ++r) {
        // H·(c, r, 1) advanced one column at a time; one spare column pads the row to whole lanes.
        alignas(16) float qx[kPatchSide + 1], qy[kPatchSide + 1], qz[kPatchSide + 1];
        // Each row starts afresh from H, so the rounding of the repeated additions builds up over
        // one row at most.
        Eigen::Vector3f q = H.col(1) * float(r) + H.col(2);
        for (int c = 0; c < kPatchSide; ++c, q += H.col(0)) {
            qx[c] = q.x();
            qy[c] = q.y();
            qz[c] = q.z();
        }
        // The spare lane needs a real position, as it goes through the division and the pixel
        // reads like the others. Its result is dropped when the row is copied out.
        qx[kPatchSide] = qx[kPatchSide - 1];
        qy[kPatchSide] = qy[kPatchSide - 1];
        qz[kPatchSide] = qz[kPatchSide - 1];
        // The caller keeps the corners, hence every sample, at 2 px or more: truncation floors.
        alignas(16) float w00[kPatchSide + 1], w10[kPatchSide + 1], w01[kPatchSide + 1], w11[kPatchSide + 1];
#if defined(__SSE2__)
        alignas(16) std::int32_t at[kPatchSide + 1];
        // Four columns at a time, each lane the scalar arithmetic below (IEEE division and products,
        // truncation toward zero).
        for (int c = 0; c < kPatchSide + 1; c += 4) {
            const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_load_ps(qz + c));
            const __m128 x = _mm_mul_ps(_mm_load_ps(qx + c), inv), y = _mm_mul_ps(_mm_load_ps(qy + c), inv);
            const __m128i jx = _mm_cvttps_epi32(x), jy = _mm_cvttps_epi32(y);
            // The fractions are non-negative because the positions are, so each pair of weights,
            // such as ax and bx, stays within 0 to 1.
            const __m128 ax = _mm_sub_ps(x, _mm_cvtepi32_ps(jx)), ay = _mm_sub_ps(y, _mm_cvtepi32_ps(jy));
            const __m128 one = _mm_set1_ps(1.0f);
            const __m128 bx = _mm_sub_ps(one, ax), by = _mm_sub_ps(one, ay);
            // y·width + x, the sample's top-left pixel index: the low halves of the unsigned 64-bit
            // products (y, width ≥ 0) of the even and the odd lanes, interleaved back.
            const __m128i widths = _mm_set1_epi32(width);
            // SSE2 has no multiplication that keeps the low 32 bits of four lanes, only one that
            // takes lanes 0 and 2. The 4-byte shift moves lanes 1 and 3 there for the second
            // product.
            const __m128i even = _mm_mul_epu32(jy, widths), odd = _mm_mul_epu32(_mm_srli_si128(jy, 4), widths);
            const __m128i rows = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                    _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
            _mm_store_si128(reinterpret_cast<__m128i*>(at + c), _mm_add_epi32(rows, jx));
            _mm_store_ps(w00 + c, _mm_mul_ps(bx, by));
            _mm_store_ps(w10 + c, _mm_mul_ps(ax, by));
            _mm_store_ps(w01 + c, _mm_mul_ps(bx, ay));
            _mm_store_ps(w11 + c, _mm_mul_ps(ax, ay));
        }
        // The four taps of four columns in lanes, then the scalar sum below lane by lane; the spare
        // column reads the pixels of the last one.
        alignas(16) float greyRow[kPatchSide + 1], gradRow[kPatchSide + 1];
        for (int c = 0; c < kPatchSide + 1; c += 4) {
            __m128 g[4], d[4];
            taps.lanes(at + c, g, d);
            const __m128 v00 = _mm_load_ps(w00 + c), v10 = _mm_load_ps(w10 + c);
            const __m128 v01 = _mm_load_ps(w01 + c), v11 = _mm_load_ps(w11 + c);
            const auto bilinear = [&](const __m128(&t)[4]) {
                return _mm_add_ps(
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(t[0], v00), _mm_mul_ps(t[1], v10)), _mm_mul_ps(t[2], v01)),
                    _mm_mul_ps(t[3], v11));
            };
            _mm_store_ps(greyRow + c, bilinear(g));
            _mm_store_ps(gradRow + c, bilinear(d));
        }
        // Copies 11 of the 12 lanes; storing all of them directly would run into the next row and,
        // on the last row, past the end of the array.
        std::copy(greyRow, greyRow + kPatchSide, patch.grey.begin() + r * kPatchSide);
        std::copy(gradRow, gradRow + kPatchSide, patch.grad.begin() + r * kPatchSide);
#else
        std::int32_t ix[kPatchSide], iy[kPatchSide];
        for (int c = 0; c < kPatchSide; ++c) {
            // The scalar form adds its four products in the same order as the vector form above.
            const float inv = 1.0f / qz[c];
            const float x = qx[c] * inv, y = qy[c] * inv;
            ix[c] = int(x);
            iy[c] = int(y);
            const float ax = x - float(ix[c]), ay = y - float(iy[c]), bx = 1.0f - ax, by = 1.0f - ay;
            w00[c] = bx * by;
            w10[c] = ax * by;
            w01[c] = bx * ay;
            w11[c] = ax * ay;
        }
        for (int c = 0; c < kPatchSide; ++c) {
            float g[4], d[4];
            taps.one(ix[c], iy[c], g, d);
            patch.grey[r * kPatchSide + c] = g[0] * w00[c] + g[1] * w10[c] + g[2] * w01[c] + g[3] * w11[c];
            patch.grad[r * kPatchSide + c] = d[0] * w00[c] + d[1] * w10[c] + d[2] * w01[c] + d[3] * w11[c];
        }
#endif
    }
    patch.mask.fill(1);
    patch.validCount = kPatchSize;
    // Without normalisation the means and inverse norms still belong to the slot's previous
    // contents. The caller must run finish or finishBoth before it compares the patch.
    if (normalise) patch.finish();
}

#if defined(__x86_64__) || defined(__i386__)
// Marks that the eight-lane functions exist in this build. Their target attribute lets the
// compiler emit AVX2 for them alone, so the rest of the file still runs on processors without it;
// Patch::extract chooses at run time.
#define WQ_MULTIVIEW_AVX2 1
// The left and right taps of eight samples, one per lane, from their pairs at p + o[l] + shift.
__attribute__((target("avx2"))) inline void pairTaps8(const float* p, const std::ptrdiff_t* o, std::ptrdiff_t shift,
                                                      __m256& left, __m256& right) {
    const auto pair = [](const float* a, const float* b) {
        return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)),
                            reinterpret_cast<const __m64*>(b));
    };
    p += shift;
    // Lanes 0-3 from the first two registers, lanes 4-7 from the last two.
    const __m256 a = _mm256_set_m128(pair(p + o[4], p + o[5]), pair(p + o[0], p + o[1]));
    const __m256 b = _mm256_set_m128(pair(p + o[6], p + o[7]), pair(p + o[2], p + o[3]));
    // This shuffle works inside each 128-bit half. With lanes 0, 1, 4, 5 in a and 2, 3, 6, 7 in b,
    // the result comes out in the order 0 to 7.
    left = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    right = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

__attribute__((target("avx2"))) inline __m256 bilinear8(const float* p, const std::ptrdiff_t* o, std::ptrdiff_t below,
                                                        __m256 w00, __m256 w10, __m256 w01, __m256 w11) {
    __m256 t00, t10, t01, t11;
    pairTaps8(p, o, 0, t00, t10);
    pairTaps8(p, o, below, t01, t11);
    // The products are added in the order of the four-lane form: float addition is not
    // associative, so another grouping could change the last bits.
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(t00, w00), _mm256_mul_ps(t10, w10)), _mm256_mul_ps(t01, w01)),
        _mm256_mul_ps(t11, w11));
}

// extractWarped on pairs, eight samples at a time over the whole window in index order: each lane
// the arithmetic of the four-lane form (IEEE division and products, no fused multiply-add),
// the rows' H·(c, r, 1) formed by the same additions. Spare lanes repeat the last sample.
__attribute__((target("avx2"))) void extractPairsAvx2(Patch& patch, const float* grey, const float* grad, int width,
                                                      const Eigen::Matrix3f& H) {
    // For 121 samples this is (121 + 7) / 8 · 8 = 128: fifteen full groups and a last one that
    // holds sample 120 and seven copies of it.
    constexpr int kLanes = (kPatchSize + 7) / 8 * 8;
    static_assert(kPatchSize % 8 == 1, "one sample in the last group of eight");
    alignas(32) float qx[kLanes], qy[kLanes], qz[kLanes];
    for (int r = 0; r < kPatchSide; ++r) {
        Eigen::Vector3f q = H.col(1) * float(r) + H.col(2);
        for (int c = 0; c < kPatchSide; ++c, q += H.col(0)) {
            qx[r * kPatchSide + c] = q.x();
            qy[r * kPatchSide + c] = q.y();
            qz[r * kPatchSide + c] = q.z();
        }
    }
    // Fills the padding with a valid position, since the last group also divides by it and reads
    // pixels there.
    for (int i = kPatchSize; i < kLanes; ++i) {
        qx[i] = qx[kPatchSize - 1];
        qy[i] = qy[kPatchSize - 1];
        qz[i] = qz[kPatchSize - 1];
    }
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i widths = _mm256_set1_epi32(width);
    const std::ptrdiff_t below = 2 * std::ptrdiff_t(width);
    for (int i = 0; i < kLanes; i += 8) {
        const __m256 inv = _mm256_div_ps(one, _mm256_load_ps(qz + i));
        const __m256 x = _mm256_mul_ps(_mm256_load_ps(qx + i), inv), y = _mm256_mul_ps(_mm256_load_ps(qy + i), inv);
        const __m256i jx = _mm256_cvttps_epi32(x), jy = _mm256_cvttps_epi32(y);
        const __m256 ax = _mm256_sub_ps(x, _mm256_cvtepi32_ps(jx)), ay = _mm256_sub_ps(y, _mm256_cvtepi32_ps(jy));
        const __m256 bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
        const __m256 w00 = _mm256_mul_ps(bx, by), w10 = _mm256_mul_ps(ax, by);
        const __m256 w01 = _mm256_mul_ps(bx, ay), w11 = _mm256_mul_ps(ax, ay);
        alignas(32) std::int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(_mm256_mullo_epi32(jy, widths), jx));
        std::ptrdiff_t o[8];
        // Widened before doubling, as the elements come in pairs; the product is then formed in
        // pointer width.
        for (int l = 0; l < 8; ++l) o[l] = 2 * std::ptrdiff_t(at[l]);
        const __m256 g = bilinear8(grey, o, below, w00, w10, w01, w11);
        const __m256 d = bilinear8(grad, o, below, w00, w10, w01, w11);
        if (i + 8 <= kPatchSize) {
            _mm256_storeu_ps(patch.grey.data() + i, g);
            _mm256_storeu_ps(patch.grad.data() + i, d);
        } else {
            // In the last group only lane 0 is a sample. Storing eight floats at index 120 would
            // write past the end of the 121-element arrays.
            _mm_store_ss(patch.grey.data() + i, _mm256_castps256_ps128(g));
            _mm_store_ss(patch.grad.data() + i, _mm256_castps256_ps128(d));
        }
    }
}
#endif

}  // namespace

void Patch::extract(const Image<const std::uint8_t>& g, const Image<const std::int16_t>& d, const Eigen::Matrix3f& H,
                    bool normalise) {
    extractWarped(*this, ImageTaps{g.data.get(), d.data.get(), g.width}, H, normalise);
}

void Patch::extract(const TapPairs& pairs, const Eigen::Matrix3f& H, bool normalise) {
#if defined(WQ_MULTIVIEW_AVX2)
    // The processor is asked once, on the first call, and the answer is kept for all later ones.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        extractPairsAvx2(*this, pairs.grey.data(), pairs.grad.data(), pairs.width, H);
        // extractPairsAvx2 writes the samples only, so the mask, the count and the normalisation
        // are done here, as extractWarped does them for the other path.
        mask.fill(1);
        validCount = kPatchSize;
        if (normalise) finish();
        return;
    }
#endif
    extractFourLanes(pairs, H, normalise);
}

void Patch::extractFourLanes(const TapPairs& pairs, const Eigen::Matrix3f& H, bool normalise) {
    extractWarped(*this, PairTaps{pairs.grey.data(), pairs.grad.data(), pairs.width}, H, normalise);
}

// Unit square to the quadrilateral in closed form, then the patch scale 1/10.
Eigen::Matrix3f patchHomography(const std::array<Eigen::Vector2f, 4>& corners) {
    // The corners must follow the order (0, 0), (1, 0), (1, 1), (0, 1) of the unit square, which
    // is the order PlaneWarp::make uses. For corners (20, 30), (30, 30), (30, 40), (20, 40), g and
    // h are 0, a and e are 10, and patch index (c, r) maps to pixel (20 + c, 30 + r).
    const double x0 = corners[0].x(), y0 = corners[0].y(), x1 = corners[1].x(), y1 = corners[1].y();
    const double x2 = corners[2].x(), y2 = corners[2].y(), x3 = corners[3].x(), y3 = corners[3].y();
    const double dx1 = x1 - x2, dx2 = x3 - x2, dx3 = x0 - x1 + x2 - x3;
    const double dy1 = y1 - y2, dy2 = y3 - y2, dy3 = y0 - y1 + y2 - y3;
    double g = 0, h = 0;
    // Both differences vanish for a parallelogram. The map is then affine, and g and h stay 0
    // without a division.
    if (dx3 != 0 || dy3 != 0) {
        const double det = dx1 * dy2 - dx2 * dy1;
        g = (dx3 * dy2 - dx2 * dy3) / det;
        h = (dx1 * dy3 - dx3 * dy1) / det;
    }
    const double a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, d = y1 - y0 + g * y1, e = y3 - y0 + h * y3;
    Eigen::Matrix3f H;
    H << float(a / 10), float(b / 10), float(x0), float(d / 10), float(e / 10), float(y0), float(g / 10),
        float(h / 10), 1.0f;
    return H;
}

namespace {

// The terms w·(Â − B̂)² of the grey and gradient scores, index by index. They are independent:
// formed four at a time.
void similarityTerms(const Patch& a, const Patch& b, float (&tg)[kPatchSize], float (&td)[kPatchSize]) {
    // The patches must be finished, because their means and inverse norms are read here.
    const auto& w = patchWeights();
    int i = 0;
#if defined(__SSE2__)
    const __m128 am = _mm_set1_ps(a.greyMean), an = _mm_set1_ps(a.greyInvNorm);
    const __m128 bm = _mm_set1_ps(b.greyMean), bn = _mm_set1_ps(b.greyInvNorm);
    const __m128 adm = _mm_set1_ps(a.gradMean), adn = _mm_set1_ps(a.gradInvNorm);
    const __m128 bdm = _mm_set1_ps(b.gradMean), bdn = _mm_set1_ps(b.gradInvNorm);
    // Covers samples 0 to 119; i carries over, and sample 120 goes through the scalar loop below.
    for (; i + 4 <= kPatchSize; i += 4) {
        const __m128 wi = _mm_loadu_ps(w.data() + i);
        const __m128 eg = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(a.grey.data() + i), am), an),
                                     _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b.grey.data() + i), bm), bn));
        const __m128 ed = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(a.grad.data() + i), adm), adn),
                                     _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b.grad.data() + i), bdm), bdn));
        _mm_storeu_ps(tg + i, _mm_mul_ps(_mm_mul_ps(wi, eg), eg));
        _mm_storeu_ps(td + i, _mm_mul_ps(_mm_mul_ps(wi, ed), ed));
    }
#endif
    for (; i < kPatchSize; ++i) {
        const float eg = (a.grey[i] - a.greyMean) * a.greyInvNorm - (b.grey[i] - b.greyMean) * b.greyInvNorm;
        const float ed = (a.grad[i] - a.gradMean) * a.gradInvNorm - (b.grad[i] - b.gradMean) * b.gradInvNorm;
        tg[i] = w[i] * eg * eg;
        td[i] = w[i] * ed * ed;
    }
}

// The score of the summed grey and gradient terms.
float similarityOf(float sg, float sd) {
    // Identical patches have sums of 0 and score 1. With sums 0.4 and 0.8, g is 0.9 and d 0.8, and
    // the score is 0.8·0.8 + 0.2·0.9 = 0.82: the weaker channel counts four times as much as the
    // stronger.
    const float g = 1.0f - 0.25f * sg, d = 1.0f - 0.25f * sd;
    // Tested explicitly because std::min and std::max can return the other operand when one is
    // NaN, which would hide a flat patch in one channel.
    if (std::isnan(g) || std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    return 0.8f * std::min(g, d) + 0.2f * std::max(g, d);
}

}  // namespace

float similarity(const Patch& a, const Patch& b) {
    // The terms summed one by one in index order.
    float tg[kPatchSize], td[kPatchSize];
    similarityTerms(a, b, tg, td);
    float sg = 0, sd = 0;
    for (int k = 0; k < kPatchSize; ++k) {
        sg += tg[k];
        sd += td[k];
    }
    return similarityOf(sg, sd);
}

void similarityBoth(const Patch& a, const Patch& b0, const Patch& b1, float& s0, float& s1) {
    // Scores two candidates against one patch, as two calls of similarity would, with the four
    // independent running sums sharing one loop.
    float tg0[kPatchSize], td0[kPatchSize], tg1[kPatchSize], td1[kPatchSize];
    similarityTerms(a, b0, tg0, td0);
    similarityTerms(a, b1, tg1, td1);
    float sg0 = 0, sd0 = 0, sg1 = 0, sd1 = 0;
    for (int k = 0; k < kPatchSize; ++k) {
        sg0 += tg0[k];
        sd0 += td0[k];
        sg1 += tg1[k];
        sd1 += td1[k];
    }
    s0 = similarityOf(sg0, sd0);
    s1 = similarityOf(sg1, sd1);
}

float selfDistinctiveness(const Patch& p, const Image<const std::uint8_t>& grey, const Eigen::Vector2f& c,
                          const Eigen::Vector2f& u) {
    return shiftedDistance<kPatchSide>(p.grey, patchWeights(), grey, c, u, 6, 1.0f);
}

Epipolar epipolarDirection(const CameraInWorld& reference, const CameraInWorld& view, const Eigen::Vector3f& ray,
                           float t) {
    // Projects the ray at one depth; a point the view cannot project becomes pixel (0, 0).
    auto pixelOf = [&](float depth) {
        Eigen::Vector2f q = Eigen::Vector2f::Zero();
        if (!view.project(toView(reference, view, depth * ray), q)) q.setZero();
        return q;
    };
    Epipolar e;
    // The pixel's shift over a depth step of 0.001 gives the direction in which the match moves as
    // depth grows. refineDepth relies on that sign to tell the near side from the far side.
    const Eigen::Vector2f q1 = pixelOf(t), q2 = pixelOf(t + 0.001f);
    const Eigen::Vector2f diff = q2 - q1;
    const float n = diff.norm();
    // If the pixel does not move, the direction stays the zero vector instead of dividing by zero;
    // refineDepth tests for it.
    e.direction = n > 0 ? Eigen::Vector2f(diff / n) : diff;
    e.pixel = q1;
    return e;
}

bool ambiguous(const std::vector<DepthSample>& samples, float margin) {
    // One or two samples are too few to show a second peak, so they never count as ambiguous.
    if (samples.size() < 3) return false;
    std::size_t best = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i].score > samples[best].score || std::isnan(samples[best].score)) best = i;
    // Looks for a rival peak. Samples within 1.5 pixels of the best belong to the same peak and
    // are ignored. With a best score of 0.9, a margin of 0.1 and a sample of 0.85 four pixels
    // away, 0.85 > 0.8 makes the match ambiguous. If all scores are NaN the final comparison is
    // false.
    float other = -kLargest;
    for (const auto& s : samples)
        if ((s.pixel - samples[best].pixel).squaredNorm() > 1.5f * 1.5f && s.score > other) other = s.score;
    return other > samples[best].score - margin;
}

float depthSpread(const std::vector<DepthSample>& samples, float bestDepth, float margin) {
    if (samples.size() < 2) return kLargest;
    float best = -kLargest;
    for (const auto& s : samples)
        if (s.score > best) best = s.score;
    // Measures how far apart in depth the nearly best samples lie. With scores 0.9, 0.88 and 0.5
    // at depths 1.0, 1.2 and 1.5 and a margin of 0.1, the first two qualify and the spread is 0.2.
    float lo = kLargest, hi = -kLargest;
    for (const auto& s : samples)
        if (s.score > best - margin) {
            lo = std::min(lo, s.depth);
            hi = std::max(hi, s.depth);
        }
    if (hi > lo) return hi - lo;
    // Only one depth qualified, so the resolution of the sampling limits the answer: half the
    // distance to the nearest other depth. If no sample has another depth, the result is kLargest.
    float gap = kLargest;
    for (const auto& s : samples)
        if (s.depth != bestDepth) gap = std::min(gap, std::abs(s.depth - bestDepth));
    return gap == kLargest ? kLargest : 0.5f * gap;
}

PlaneWarp PlaneWarp::make(const Patch& compare, const ViewData& view, const CameraInWorld& reference,
                          const Eigen::Vector2f& centre) {
    PlaneWarp w;
    // The warp keeps pointers to the patch, the view and the reference camera, not copies. All
    // three must stay in place while it is used, so the list of views must not grow after warps
    // have been made.
    w.compare = &compare;
    w.view = &view;
    w.centre = centre;
    w.reference = &reference;
    w.d = reference.raytrace(centre).normalized();
    // e1 and e2 complete the viewing ray d to an orthonormal frame in which the normal's tilt is
    // expressed. For d along z, e1 is the x axis and e2 the y axis.
    w.e1 = Eigen::Vector3f::UnitY().cross(w.d).normalized();
    w.e2 = w.d.cross(w.e1);
    // Eleven samples span ten pixels, hence ±5 around the centre. The order of the corners must
    // match patchHomography.
    static const float offsets[4][2] = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
    for (int i = 0; i < 4; ++i)
        w.corners[i] = reference.raytrace(centre + Eigen::Vector2f(offsets[i][0], offsets[i][1])).normalized();
    return w;
}

Eigen::Vector2f PlaneWarp::angles(const Eigen::Vector3f& n) const {
    // Reads back the two angles that normal turns into a vector: n·e2 is sin θ and −n·e1 is sin φ.
    return Eigen::Vector2f(std::asin(n.dot(e2)), std::asin(-n.dot(e1)));
}

Eigen::Vector3f PlaneWarp::normal(float theta, float phi) const {
    const float sp = std::sin(phi), st = std::sin(theta);
    // Both angles at 0 give −d, a plane facing the camera. The root makes the vector unit length;
    // when the two squared sines add up to more than 1 it is NaN, and cost and costBoth refuse
    // such a normal.
    return -sp * e1 + st * e2 - std::sqrt(1.0f - sp * sp - st * st) * d;
}

Eigen::Vector2f PlaneWarp::centrePixel(float depth) const {
    Eigen::Vector2f q = Eigen::Vector2f::Zero();
    if (!view->camera.project(toView(*reference, view->camera, depth * d), q)) q.setZero();
    return q;
}

bool PlaneWarp::warpedPatch(const Eigen::Vector3f& n, float depth, Patch& slot) const {
    const Eigen::Vector3f P = depth * d;
    const float np = n.dot(P);
    const float W = view->camera.model->width(), H = view->camera.model->height();
    std::array<Eigen::Vector2f, 4> pixels;
    for (int i = 0; i < 4; ++i) {
        // The plane consists of the points X with n·X = n·P, so the corner's ray meets it at this
        // distance. The negated comparison also refuses NaN and corners whose plane point lies
        // behind the camera.
        const float lambda = np / n.dot(corners[i]);
        if (!(lambda >= 0.05f)) return false;
        const Eigen::Vector3f X = toView(*reference, view->camera, lambda * corners[i]);
        if (!view->camera.project(X, pixels[i])) return false;
        // The samples lie within the quadrilateral of these corners, so keeping the corners two
        // pixels inside keeps each bilinear read, which reaches one pixel right and down, inside
        // the image. Written as a negation so that NaN is refused too.
        if (!(pixels[i].x() >= 2 && pixels[i].y() >= 2 && pixels[i].x() <= W - 3 && pixels[i].y() <= H - 3))
            return false;
    }
    // The converted pairs are preferred when the view has them. The patch is left unnormalised, so
    // that costBoth can finish two slots together.
    if (view->pairs) slot.extract(*view->pairs, patchHomography(pixels), false);
    else slot.extract(view->grey, view->gradient, patchHomography(pixels), false);
    return true;
}

bool PlaneWarp::cost(float theta, float phi, float depth, Patch& slot, float& out) const {
    const Eigen::Vector3f n = normal(theta, phi);
    // On failure out is left as it was, so the caller must look at the result first. A flat patch
    // succeeds with a NaN cost, which loses each "less than" comparison in refineDepth.
    if (!n.allFinite() || !warpedPatch(n, depth, slot)) return false;
    slot.finish();
    out = (1.0f - similarity(*compare, slot)) * weight;
    return true;
}

void PlaneWarp::costBoth(float theta, float phi, const float (&depth)[2], std::array<Patch, 2>& slots,
                         std::array<float, 2>& costs, std::array<bool, 2>& ok) const {
    // Both depths share one plane orientation, so the normal is computed once. When both warps
    // succeed, the two patches are finished and scored together; otherwise the one that succeeded
    // takes the single path, and costs[i] is meaningful only where ok[i] is set.
    const Eigen::Vector3f n = normal(theta, phi);
    const bool finite = n.allFinite();
    for (int i = 0; i < 2; ++i) ok[i] = finite && warpedPatch(n, depth[i], slots[i]);
    if (ok[0] && ok[1]) {
        Patch::finishBoth(slots[0], slots[1]);
        float s[2];
        similarityBoth(*compare, slots[0], slots[1], s[0], s[1]);
        for (int i = 0; i < 2; ++i) costs[i] = (1.0f - s[i]) * weight;
        return;
    }
    for (int i = 0; i < 2; ++i)
        if (ok[i]) {
            slots[i].finish();
            costs[i] = (1.0f - similarity(*compare, slots[i])) * weight;
        }
}

bool faceCamera(const Eigen::Vector3f& m, Eigen::Vector3f& n, float maxNormalAngleDeg) {
    const Eigen::Vector3f g = m.normalized();
    // The cosine of the angle between the normal and the direction back to the camera, assuming n
    // has unit length. A limit of 60° requires at least 0.5. The flip of n stays in effect even
    // when the result is false.
    float v = -g.dot(n);
    if (v < 0) {
        n = -n;
        v = -v;
    }
    return v >= std::cos(maxNormalAngleDeg * float(M_PI) / 180.0f);
}

void MultiviewContext::init(int width, int height, bool gridLabels) {
    // Sizes the per-cell arrays that the seeding and exploration steps index by cell. The
    // reference camera must already be set, as the cell rays are computed from it.
    planes = TangentPlanes(width, height, 2 * settings.rectHalfSize + 1);
    cells.assign(planes.planes.size(), CellState{});
    depthInterval.assign(planes.planes.size(), Eigen::Vector2f(settings.minDepth, settings.maxDepth));
    // An empty range: the first sample is below the lower end and above the upper one, so it sets
    // both.
    sampleDepthRange.assign(planes.planes.size(), Eigen::Vector2f(kLargest, 0));
    nearestSampleNormal.assign(planes.planes.size(), Eigen::Vector3f::Zero());
    cellRays.resize(planes.planes.size());
    for (std::uint32_t k = 0; k < planes.planes.size(); ++k)
        cellRays[k] = reference.raytrace(planes.getRectCenterPixel(k).cast<float>()).normalized();
    // Labels each pixel by the grid square it lies in: with squares of 11 pixels and 58 columns,
    // pixel (25, 13) gets 1·58 + 2 = 60. Pixels beyond the last whole square keep their label.
    // When the flag is off, planeIndex has to be filled by the caller.
    if (gridLabels)
        for (int y = 0; y < planes.rectRows * planes.rectSize; ++y)
            for (int x = 0; x < planes.rectCols * planes.rectSize; ++x)
                planes.planeIndex[std::size_t(y) * width + x] =
                    std::uint32_t((y / planes.rectSize) * planes.rectCols + x / planes.rectSize);
}

bool MultiviewContext::centreInside(std::uint32_t k) const {
    const Eigen::Vector2i c = planes.getRectCenterPixel(k);
    // For a width of 640 this admits columns 6 to 633, which leaves room for the patch and the
    // pixel beyond it.
    return 5 < c.x() && c.x() < planes.width - 6 && 5 < c.y() && c.y() < planes.height - 6;
}

std::vector<PlaneWarp> MultiviewContext::warps(const Patch& compare, std::uint32_t k) const {
    std::vector<PlaneWarp> out;
    out.reserve(views.size());
    const Eigen::Vector2f c = planes.getRectCenterPixel(k).cast<float>();
    // One warp per view in the order of views: refineDepth uses warps[v] for views[v]. Each holds
    // a pointer to compare, which must outlive the list.
    for (const auto& v : views) out.push_back(PlaneWarp::make(compare, v, reference, c));
    return out;
}

void MultiviewContext::removePlane(std::uint32_t k) {
    planes.planes[k] = TangentPlane{};
    cells[k].state = 0;
}

Refinement refineDepth(MultiviewContext& cx, std::uint32_t k, const w::Ray& worldRay, float D, float theta, float phi,
                       std::vector<PlaneWarp>& warps, const Patch& reference) {
    const auto& s = cx.settings;
    // lo and hi are distances from the reference camera, and nearPoint and farPoint are the world
    // points at those ends. They describe one interval and have to change together.
    float lo = s.minDepth, hi = s.maxDepth;
    Eigen::Vector3d nearPoint = worldRay.origin + double(s.minDepth) * worldRay.direction;
    Eigen::Vector3d farPoint = worldRay.origin + double(s.maxDepth) * worldRay.direction;
    // Search lengths are odd, so a view replaces the depth only from a length of 3 upwards.
    int bestLength = 2;
    std::vector<std::size_t> remaining;
    // View 0 is left out of the search because the incoming depth was found with it. It still
    // narrows the interval first, through current = 0.
    for (std::size_t v = 1; v < cx.views.size(); ++v) remaining.push_back(v);
    int current = 0;
    Refinement out;
    std::map<std::size_t, int> lengths;
    bool first = true;
    const Eigen::Vector3f& d = cx.cellRays[k];
    const Eigen::Vector3d refCentre = cx.reference.pose.t.cast<double>();
    const float refWidth = cx.reference.model->width();
    Patch bestPatch;
    std::array<Patch, 2> slots;
    std::array<float, 2> costs{};
    std::array<bool, 2> ok{};
    std::vector<float> depths;
    std::vector<DepthSample> samples;
    while (true) {
        if (current >= 0) {
            const CameraInWorld& cam = cx.views[std::size_t(current)].camera;
            const Epipolar e = epipolarDirection(cx.reference, cam, d, D);
            // The match is taken to be good to 1.3 pixels either way along the epipolar line.
            // Intersecting the rays of those two pixels with the cell's ray turns that tolerance
            // into a depth interval; the minus side is the nearer one because the direction points
            // towards growing depth.
            if (!e.direction.isZero()) {
                Eigen::Vector3d m1, m2;
                const bool ok1 = w::triangulate_mid_point(worldRay, cam.ray(Eigen::Vector2f(e.pixel - 1.3f * e.direction)), m1);
                const bool ok2 = w::triangulate_mid_point(worldRay, cam.ray(Eigen::Vector2f(e.pixel + 1.3f * e.direction)), m2);
                if (ok1 && ok2) {
                    const float r1 = float((m1 - refCentre).norm()), r2 = float((m2 - refCentre).norm());
                    // The ends move inwards only, so a view with little parallax cannot widen what
                    // an earlier one has settled.
                    if (r1 > lo) {
                        lo = r1;
                        nearPoint = m1;
                    }
                    if (r2 < hi) {
                        hi = r2;
                        farPoint = m2;
                    }
                }
            }
            // explore reads this interval after the call and stores its width as the plane's
            // uncertainty.
            cx.depthInterval[k] = Eigen::Vector2f(lo, hi);
        }
        // accepted does not contain the stereo partner, hence the + 1. A narrow interval alone is
        // not enough while fewer than neededViews agree.
        if (remaining.empty() || (hi - lo <= s.depthIntervalDone && out.accepted.size() + 1 >= cx.neededViews)) break;

        std::size_t chosen = remaining.size();
        int chosenLength = 0;
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            const std::size_t v = remaining[i];
            const CameraInWorld& cam = cx.views[v].camera;
            Eigen::Vector2f pn, pf;
            const Eigen::Vector3f xn = cam.pose.R.transpose() * (nearPoint.cast<float>() - cam.pose.t);
            const Eigen::Vector3f xf = cam.pose.R.transpose() * (farPoint.cast<float>() - cam.pose.t);
            // A view that cannot see both ends is passed over for this round but stays in
            // remaining, since a narrower interval may bring it into sight later.
            if (!cam.projectCheck<6>(xn, pn) || !cam.projectCheck<6>(xf, pf)) continue;
            // The number of depths that moves the pixel by about half a pixel per step: ends 3.2
            // pixels apart give 2·4 + 1 = 9.
            const int L = 2 * int(std::ceil((pn - pf).norm())) + 1;
            // Keeps the length a view had when it was first measured. Later, narrower intervals do
            // not change it, and the choice of the final depth below uses this value.
            if (first || !lengths.count(v)) lengths[v] = L;
            // The shortest search goes first: it costs the fewest patches, and its success
            // shortens the searches of the remaining views.
            if (chosen == remaining.size() || L < chosenLength) {
                chosen = i;
                chosenLength = L;
            }
        }
        first = false;
        // No remaining view sees both ends, and without a new match the interval cannot change, so
        // the loop ends.
        if (chosen == remaining.size()) break;
        const std::size_t v = remaining[chosen];
        remaining[chosen] = remaining.back();
        remaining.pop_back();

        const Patch* compare = &reference;
        // Among the reference and the accepted views, picks the patch seen from the camera closest
        // to the new view, where perspective and lighting differ least. The pointer into accepted
        // stays valid because the list grows only after the comparisons are finished.
        if (s.compareWithNearestView) {
            const Eigen::Vector3f vc = cx.views[v].camera.pose.t;
            float nearest = (cx.reference.pose.t - vc).norm();
            for (const auto& a : out.accepted) {
                const float dist = (a.pose.t - vc).norm();
                if (dist < nearest) {
                    nearest = dist;
                    compare = &a.patch;
                }
            }
        }
        // A copy, so that the changed patch pointer does not leak into the caller's warps.
        PlaneWarp warp = warps[v];
        warp.compare = compare;

        samples.clear();
        float lowest = kLargest, tb = 0;
        const int L = chosenLength;
        if (L > 0 && float(L) < refWidth) {
            const float step = (hi - lo) / float(L - 1);
            // The depths do not depend on the costs: listed first, then costed two at a time and
            // taken in order.
            depths.clear();
            // Visits every second depth. With L = 9 the offsets are 0, 2, 4, 6 and 8 steps, five
            // costs instead of nine; the skipped neighbours of the winner are tried afterwards.
            float t = std::max(lo, s.minDepth);
            for (int i = 0;; i += 2) {
                depths.push_back(t);
                t += 2 * step;
                if (t > s.maxDepth || i + 2 >= L) break;
            }
            for (std::size_t j = 0; j < depths.size(); j += 2) {
                const int count = j + 1 < depths.size() ? 2 : 1;
                if (count == 2) warp.costBoth(theta, phi, {depths[j], depths[j + 1]}, slots, costs, ok);
                else ok[0] = warp.cost(theta, phi, depths[j], slots[0], costs[0]);
                for (int m = 0; m < count; ++m) {
                    if (!ok[m]) continue;
                    const float tm = depths[j + std::size_t(m)];
                    samples.push_back({1.0f - costs[m], tm, warp.centrePixel(tm)});
                    if (costs[m] < lowest) {
                        lowest = costs[m];
                        tb = tm;
                        // Swapping keeps the winning patch out of the slot, which the next pair of
                        // depths overwrites.
                        std::swap(bestPatch, slots[std::size_t(m)]);
                    }
                }
            }
            if (tb > 0) {
                // Tries the two depths skipped beside the winner. Both offsets are taken from
                // base, because tb may already have moved when the second is examined. These two
                // are not added to samples, so the ambiguity test sees the coarse depths only.
                const float base = tb;
                warp.costBoth(theta, phi, {base - step, base + step}, slots, costs, ok);
                for (int m = 0; m < 2; ++m)
                    if (ok[m] && costs[m] < lowest) {
                        lowest = costs[m];
                        tb = m == 0 ? base - step : base + step;
                        std::swap(bestPatch, slots[std::size_t(m)]);
                    }
            }
        }
        // If no depth could be costed, lowest is still kLargest and the test fails. The view is
        // then spent without effect, and current = −1 makes the next round skip the narrowing.
        if (!(1.0f - lowest >= s.minSimilarity) || ambiguous(samples, s.ambiguityMargin / 2)) {
            current = -1;
            continue;
        }
        out.accepted.push_back(ViewPatch{cx.views[v].camera.pose, bestPatch});
        // Every accepted view narrows the interval, but the depth comes from the one with the
        // longest first search, because a path of more pixels resolves depth more finely. If no
        // view is accepted, the incoming depth is returned.
        if (bestLength < lengths[v]) {
            bestLength = lengths[v];
            D = tb;
        }
        current = int(v);
    }
    out.depth = D;
    return out;
}

namespace {

// The warps check bounds against the camera model but index with the image width, and one offset
// serves both images. All three sizes must therefore agree.
bool sameSize(const Image<const std::uint8_t>& g, const Image<const std::int16_t>& d, const CameraInWorld& cam) {
    return !g.empty() && !d.empty() && g.width == d.width && g.height == d.height &&
           float(g.width) == cam.model->width() && float(g.height) == cam.model->height();
}

void warnSize() {
    FQ_LOG(fq::log::WARNING) << "Surface::tangentPlanesMultiview: image size differs from its camera model";
}

}  // namespace

void explore(MultiviewContext& cx, ExplorationQueue& queue, float minSeedKey) {
    // Grows the solved area outwards from the queued cells until the queue is empty. State 0 marks
    // a cell that may be queued, 1 a queued one and 2 a finished one. A cell is pushed only from
    // state 0 and a solved cell does not return to it, so the loop ends.
    const auto& s = cx.settings;
    TangentPlanes& tp = cx.planes;
    const ViewData& partnerView = cx.views[0];
    const CameraInWorld& partner = partnerView.camera;
    const int W = tp.width, H = tp.height;
    const int rectHalf = s.rectHalfSize;
    // Halfway between the minimum and a perfect score: a minimum of 0.6 gives 0.8. It applies to
    // matches that lie a cell's size or more from the prediction.
    const float qualityHigh = (s.minSimilarity + 1.0f) / 2.0f;
    bool secondDone = false;
    Patch V, candidate;
    std::vector<DepthSample> samples;
    auto partnerPoint = [&](const Eigen::Vector3f& p) { return toView(cx.reference, partner, p); };

    while (true) {
        if (queue.empty()) {
            if (!secondDone && s.secondSeeding && !cx.cells.empty()) {
                // Runs once, when the first wave has died out, to reach areas that no solved
                // neighbour leads to. Cells that were already tried and rejected are excluded.
                secondDone = true;
                for (std::uint32_t k = 0; k < cx.cells.size(); ++k) {
                    const Eigen::Vector2i c = tp.getRectCenterPixel(k);
                    if (cx.cells[k].state != 0 || cx.rejected.count(k) || !cx.reference.isInsideImage<6>(c)) continue;
                    V.extract(cx.grey, cx.gradient, c.x(), c.y());
                    // No depth is known here, so the image's horizontal direction stands in for
                    // the epipolar one. The cell must reach half the key of the least distinctive
                    // SLAM seed.
                    const float key = selfDistinctiveness(V, cx.grey, c.cast<float>(), Eigen::Vector2f(1, 0));
                    if (key > 0.5f * minSeedKey) {
                        queue.push({key, k});
                        cx.cells[k].state = 1;
                        cx.cells[k].key = key;
                    }
                }
            }
            if (queue.empty()) break;
        }
        const std::uint32_t k = std::uint32_t(queue.top().cell);
        queue.pop();
        const Eigen::Vector2i c = tp.getRectCenterPixel(k);
        // Such a cell keeps state 1 and whatever plane its seeding gave it.
        if (!cx.reference.isInsideImage<6>(c)) continue;
        CellState& cs = cx.cells[k];
        TangentPlane& plane = tp.planes[k];
        const Eigen::Vector3f& d = cx.cellRays[k];

        V.extract(cx.grey, cx.gradient, c.x(), c.y());
        float left = 0, top = 0, right = float(partnerView.grey.width), bottom = float(partnerView.grey.height);
        float t0, lowest, highest;
        // A seeded cell brings its own prediction, so the search is held to about half a cell
        // around the predicted pixel. The other cells start from their neighbours.
        if (cs.sampleCount > 0 || cs.slamCount > 0) {
            t0 = lowest = highest = plane.point.norm();
            left = std::floor(cs.pixel.x()) - float(rectHalf);
            right = std::ceil(cs.pixel.x()) + float(rectHalf);
            top = std::floor(cs.pixel.y()) - float(rectHalf);
            bottom = std::ceil(cs.pixel.y()) + float(rectHalf);
        } else {
            float sum = 0;
            int count = 0;
            lowest = kLargest;
            highest = -kLargest;
            for (const std::uint32_t z : tp.neighbors4(k)) {
                if (!(tp.planes[z].radius > 0)) continue;
                const float depth = std::clamp(tp.planes[z].point.norm(), s.minDepth, s.maxDepth);
                sum += depth;
                ++count;
                lowest = std::min(lowest, depth);
                highest = std::max(highest, depth);
                const Eigen::Vector2f& zp = cx.cells[z].pixel;
                // A neighbour's match bounds the search on its side: the match of the cell above
                // limits the top, that of the left cell the left, and so on. Sides without a
                // solved neighbour stay open to the image border.
                if (z + std::uint32_t(tp.rectCols) == k) top = std::floor(zp.y());
                else if (z + 1 == k) left = std::floor(zp.x());
                else if (z == k + 1) right = std::ceil(zp.x());
                else bottom = std::ceil(zp.y());
            }
            if (count > 0) {
                t0 = sum / float(count);
            } else {
                // Nothing is known nearby, as with cells of the second seeding, so the search
                // starts in the middle of the permitted range.
                lowest = s.minDepth;
                highest = s.maxDepth;
                t0 = 0.5f * (lowest + highest);
            }
        }

        bool notProjectable = false;
        bool accepted = false;
        samples.clear();
        DepthSample best{std::numeric_limits<float>::quiet_NaN(), t0, Eigen::Vector2f::Zero()};
        Eigen::Vector2f Y = Eigen::Vector2f::Zero();
        float threshold = s.minSimilarity;
        auto thresholdOf = [&] { return (Y - best.pixel).norm() >= float(tp.rectSize) ? qualityHigh : s.minSimilarity; };
        // A flat partner patch at the prediction scores NaN; any number then beats it.
        auto better = [&](float score) { return score > best.score || (std::isnan(best.score) && !std::isnan(score)); };
        if (t0 > 0) {
            if (!partner.projectCheck<6>(partnerPoint(t0 * d), Y)) {
                notProjectable = true;
            } else {
                candidate.extract(partnerView.grey, partnerView.gradient, Y);
                best = {similarity(V, candidate), t0, Y};
                samples.push_back(best);
                // Where the ray ends at the greatest depth. Once the upward search reaches this
                // pixel, more depth no longer moves the match.
                Eigen::Vector2f maxPixel(-1, -1);
                if (!partner.project(partnerPoint(s.maxDepth * d), maxPixel)) maxPixel = Eigen::Vector2f(-1, -1);
                float downDepth = t0, upDepth = t0;
                Eigen::Vector2f lastDown = Y, lastUp = Y;
                auto inWindow = [&](const Eigen::Vector2f& q) {
                    return left < q.x() && q.x() < right && top < q.y() && q.y() < bottom;
                };
                auto score = [&](const Eigen::Vector2f& q, float depth) {
                    candidate.extract(partnerView.grey, partnerView.gradient, q);
                    const float sc = similarity(V, candidate);
                    samples.push_back({sc, depth, q});
                    if (better(sc)) best = {sc, depth, q};
                };
                // Searches outwards from the prediction, one sample nearer and one farther per
                // round. Setting downDepth or upDepth to its limit is also how a direction is
                // marked as finished.
                while (downDepth > s.minDepth || upDepth < s.maxDepth) {
                    if (downDepth > s.minDepth) {
                        Eigen::Vector2f q = lastDown;
                        // Advances in small depth steps until the pixel has moved by at least one
                        // from the last scored one, so that no two neighbouring samples see nearly
                        // the same patch. Leaving the image ends this direction.
                        do {
                            downDepth -= s.depthStep;
                            if (downDepth <= s.minDepth) {
                                downDepth = s.minDepth;
                                break;
                            }
                            if (!partner.projectCheck<6>(partnerPoint(downDepth * d), q)) {
                                downDepth = s.minDepth;
                                break;
                            }
                        } while ((q - lastDown).squaredNorm() < 1.0f);
                        if (downDepth > s.minDepth && partner.isInsideImage<6>(q)) {
                            // Beyond the window the match would pass a neighbour's or stray too
                            // far from the prediction, so this direction stops.
                            if (!inWindow(q)) downDepth = s.minDepth;
                            else {
                                score(q, downDepth);
                                lastDown = q;
                            }
                        }
                    }
                    // The mirror image of the step above, towards greater depth.
                    if (upDepth < s.maxDepth) {
                        Eigen::Vector2f q = lastUp;
                        do {
                            upDepth += s.depthStep;
                            if (upDepth >= s.maxDepth) {
                                upDepth = s.maxDepth;
                                break;
                            }
                            if (!partner.projectCheck<6>(partnerPoint(upDepth * d), q)) {
                                upDepth = s.maxDepth;
                                break;
                            }
                        } while ((q - lastUp).squaredNorm() < 1.0f);
                        if (q == maxPixel) upDepth = s.maxDepth;
                        if (upDepth < s.maxDepth && partner.isInsideImage<6>(q)) {
                            if (!inWindow(q)) upDepth = s.maxDepth;
                            else {
                                score(q, upDepth);
                                lastUp = q;
                            }
                        }
                    }
                    threshold = thresholdOf();
                    if (best.score >= threshold) {
                        // An early stop needs a good enough match, half a cell walked both ways or
                        // a finished direction, and a searched range that encloses all
                        // neighbouring depths. Otherwise a slightly better match at a neighbour's
                        // depth could be missed.
                        const bool downDone = (lastDown - Y).norm() >= float(rectHalf) || downDepth <= s.minDepth;
                        const bool upDone = (lastUp - Y).norm() >= float(rectHalf) || upDepth >= s.maxDepth;
                        if (downDone && upDone && lowest > downDepth && highest < upDepth) break;
                    }
                }
                threshold = thresholdOf();
                // The rival test matters when the window is open to the left or right image
                // border. A window limited on both sides by a prediction or by neighbours skips
                // it.
                const bool testAmbiguity = left <= 0 || right >= float(partnerView.grey.width);
                accepted = best.score >= threshold && !(testAmbiguity && ambiguous(samples, s.ambiguityMargin));
            }
        }

        if (accepted) {
            cx.rejected.erase(k);
            std::vector<PlaneWarp> warps = cx.warps(V, k);
            // The match lies within a pixel of what other keyframes predicted. The averaged plane
            // with its tilted normal is kept, and the refinement over the other views is skipped.
            if (cs.sampleCount >= 1 && (cs.pixel - best.pixel).norm() <= 1.0f) {
                cs.score = best.score;
                cs.pixel = best.pixel;
                cs.depth = best.depth;
                // Confirmed from other keyframes' planes: valid, and grows like any accepted cell.
                if (!(plane.radius > 0)) plane.radius = 0.001f;
                if (plane.normal.squaredNorm() > 0) plane.normal.normalize();
            } else {
                plane.point = best.depth * d;
                // The plane starts out facing the camera, which corresponds to the two zero angles
                // passed to refineDepth.
                plane.normal = -d;
                plane.radius = 0.001f;
                plane.depthUncertainty = depthSpread(samples, best.depth, s.ambiguityMargin);
                cs.score = best.score;
                cs.pixel = best.pixel;
                cs.depth = best.depth;
                w::Ray ray = cx.reference.ray(cx.reference.raytrace(c.cast<float>()));
                const Refinement r = refineDepth(cx, k, ray, best.depth, 0, 0, warps, V);
                plane.point = r.depth * d;
                plane.depthUncertainty = cx.depthInterval[k].y() - cx.depthInterval[k].x();
                cs.depth = r.depth;
                cs.viewCount = r.accepted.size() + 1;
            }
        } else {
            // Remembered so that the second seeding leaves this cell out; a later success through
            // a neighbour removes the entry.
            cx.rejected.insert(k);
        }

        // Tests the plane, not accepted: a SLAM seed already has a radius, so it keeps its plane
        // and still spreads to its neighbours when its own search fails.
        if (plane.radius > 0) {
            cs.state = 2;
            const float depth = plane.point.norm();
            for (const std::uint32_t z : tp.neighbors4(k)) {
                // State 0 includes cells whose search failed before. They get another try here,
                // now with this cell's depth and pixel as a prediction.
                if (cx.cells[z].state != 0) continue;
                const Eigen::Vector2i cz = tp.getRectCenterPixel(z);
                if (!(5 < cz.x() && cz.x() < W - 6 && 5 < cz.y() && cz.y() < H - 6)) continue;
                candidate.extract(cx.grey, cx.gradient, cz.x(), cz.y());
                // The neighbour's key is measured along the epipolar direction it would have at
                // this cell's depth, since that is the line its search will follow.
                const Epipolar e = epipolarDirection(cx.reference, partner, cx.cellRays[z], depth);
                const float key = selfDistinctiveness(candidate, cx.grey, cz.cast<float>(), e.direction);
                queue.push({key, z});
                cx.cells[z].state = 1;
                cx.cells[z].key = key;
            }
        } else {
            // A failed cell may be queued again by a neighbour solved later. One whose prediction
            // could not be projected is finished for good.
            cs.state = notProjectable ? 2 : 0;
        }
    }
}

std::size_t seedFromSlamPoints(MultiviewContext& cx, const std::vector<Eigen::Vector3f>& world) {
    const auto& settings = cx.settings;
    TangentPlanes& tp = cx.planes;
    std::size_t count = 0;
    const fq::Transform_<float> worldToRef = cx.reference.pose.inverse();
    for (const Eigen::Vector3f& p : world) {
        const Eigen::Vector3f q = worldToRef * p;
        const float r = q.norm();
        // Written as a negated conjunction so that a NaN coordinate is skipped as well.
        if (!(r >= settings.minDepth && r <= settings.maxDepth && q.z() > 0.05f)) continue;
        Eigen::Vector2f pixel;
        if (!cx.reference.project(q, pixel) || !cx.reference.isInsideImage<6>(pixel) || !tp.isInside(pixel)) continue;
        const std::uint32_t k = tp.getTangentPlaneIdx(pixel);
        if (k >= tp.planes.size()) continue;
        // Adds the points up; setUpQueue divides by slamCount. The cell's depth is that of the
        // last point, and the radius marks the plane as valid before any matching.
        tp.planes[k].point += q;
        tp.planes[k].radius = 0.001f;
        tp.planes[k].depthUncertainty = settings.maxDepthUncertainty;
        cx.cells[k].slamCount += 1;
        cx.cells[k].depth = r;
        ++count;
    }
    return count;
}

std::size_t seedFromOtherKeyframes(MultiviewContext& cx) {
    const auto& settings = cx.settings;
    TangentPlanes& tp = cx.planes;
    const fq::Transform_<float> worldToRef = cx.reference.pose.inverse();
    std::size_t samples = 0;
    const float cosMax = std::cos(settings.maxNormalAngleDeg * float(M_PI) / 180.0f);
    // Starts at 1 because view 0 is the stereo partner, which belongs to the keyframe being
    // processed.
    for (std::size_t v = 1; v < cx.views.size(); ++v) {
        const Keyframe* other = cx.views[v].keyframe;
        if (!other || other->planes.planeCount <= 0) continue;
        // The other planes are given in their own camera's frame: this goes through the world into
        // the reference camera's frame.
        const fq::Transform_<float> viewToRef = worldToRef * cx.views[v].camera.pose;
        for (const TangentPlane& op : other->planes.planes) {
            if (!(op.radius > 0)) continue;
            const Eigen::Vector3f p = viewToRef * op.point;
            const float r = p.norm();
            if (!(r >= settings.minDepth && r <= settings.maxDepth)) continue;
            Eigen::Vector2f pixel;
            if (!cx.reference.projectCheck<6>(p, pixel) || !tp.isInside(pixel)) continue;
            const std::uint32_t k = tp.getTangentPlaneIdx(pixel);
            if (k >= tp.planes.size()) continue;
            const Eigen::Vector3f m = viewToRef.R * op.normal;
            const Eigen::Vector3f ray = cx.reference.raytrace(pixel).normalized();
            // Skips planes seen too obliquely or from behind: the normal, turned into this frame,
            // must point back along the pixel's ray within the permitted angle.
            if (!(-m.dot(ray) >= cosMax)) continue;
            // SLAM points take precedence, so seedFromSlamPoints must have run before this
            // function.
            if (cx.cells[k].slamCount >= 1) continue;
            Eigen::Vector2f& range = cx.sampleDepthRange[k];
            range.y() = std::max(range.y(), r);
            if (r < range.x()) {
                // The nearest sample's normal is kept apart from the sum, for the case where the
                // samples turn out to lie at different depths.
                range.x() = r;
                cx.nearestSampleNormal[k] = m;
            }
            tp.planes[k].point += p;
            tp.planes[k].normal += m;
            tp.planes[k].depthUncertainty = settings.maxDepthUncertainty;
            // The radius is not set, so these planes are only predictions until explore confirms
            // them.
            cx.cells[k].sampleCount += 1;
            ++samples;
        }
    }
    return samples;
}

float setUpQueue(MultiviewContext& cx, ExplorationQueue& queue) {
    const auto& settings = cx.settings;
    TangentPlanes& tp = cx.planes;
    float minSeedKey = kLargest;
    Patch patch;
    for (std::uint32_t k = 0; k < tp.planes.size(); ++k) {
        CellState& cs = cx.cells[k];
        TangentPlane& plane = tp.planes[k];
        // Must run once after all seeding, as it turns the sums into means in place.
        if (cs.slamCount > 0) {
            plane.point /= float(cs.slamCount);
        } else if (cs.sampleCount == 0) {
            continue;
        } else if (cx.sampleDepthRange[k].y() - cx.sampleDepthRange[k].x() < settings.maxDepthUncertainty) {
            plane.point /= float(cs.sampleCount);
            plane.normal /= float(cs.sampleCount);
        } else {
            // Depths that spread this far come from different surfaces, and their mean would lie
            // on none. With samples at 2.0 and 3.5 and a limit of 0.1, the point goes to distance
            // 2.0 along the mean direction and takes the nearest sample's normal.
            plane.point = cx.sampleDepthRange[k].x() * plane.point.normalized();
            plane.normal = cx.nearestSampleNormal[k];
        }
        Eigen::Vector2f pixel;
        if (cx.views[0].camera.project(toView(cx.reference, cx.views[0].camera, plane.point), pixel)) cs.pixel = pixel;
        const Eigen::Vector2i c = tp.getRectCenterPixel(k);
        float key = 0;
        // A cell whose centre lies too close to the border keeps key 0 and does not influence
        // minSeedKey, as no patch can be read there.
        if (cx.reference.isInsideImage<6>(c)) {
            patch.extract(cx.grey, cx.gradient, c.x(), c.y());
            const Epipolar e = epipolarDirection(cx.reference, cx.views[0].camera, cx.cellRays[k], plane.point.norm());
            key = selfDistinctiveness(patch, cx.grey, c.cast<float>(), e.direction);
            // Only SLAM seeds set the measure for the second seeding. Without one the result is
            // kLargest.
            if (cs.slamCount > 0) minSeedKey = std::min(minSeedKey, key);
        }
        queue.push({key, k});
        cs.state = 1;
        cs.key = kLargest;
    }
    return minSeedKey;
}

}  // namespace mv

TangentPlanes tangentPlanesMultiview(const std::vector<CameraInImu>& cameras, const MultiviewPoints& points,
                                     const ResultLoc& result, const PoseGraph& graph, MultiviewKeyframes keyframes,
                                     std::int32_t id, const MultiviewPreProcessingConfig& settings) {
    using namespace mv;
    Chrono chrono;
    const std::shared_ptr<Keyframe>& keyframe = keyframes.at(id);
    const bool debug = fq::log::is_enabled(fq::log::DEBUG);
    const int rectSize = 2 * settings.rectHalfSize + 1;
    const int refWidth = keyframe->images.empty() ? 0 : keyframe->images[0].width;
    const int refHeight = keyframe->images.empty() ? 0 : keyframe->images[0].height;
    if (cameras.size() < 2 || keyframe->images.size() < 2 || keyframe->gradients.size() < 2 || rectSize < 1) {
        FQ_LOG(fq::log::WARNING) << "Surface::tangentPlanesMultiview: keyframe " << id
                                 << " lacks the two cameras, images and gradients of a stereo pair";
        // The result still has the image's size but no planes; the grid needs a cell size of at
        // least 1.
        return TangentPlanes(refWidth, refHeight, std::max(rectSize, 1));
    }

    MultiviewContext cx;
    cx.settings = settings;
    const fq::Transform_<float> body = result.pose.transform<float>();
    // The reference camera must be set before init, which derives the cells' rays from it.
    cx.reference = cameras[0].compose(body);
    cx.grey = keyframe->images[0];
    cx.gradient = keyframe->gradients[0];
    // Both images of the pair are placed with the same body pose, so only the cameras' mounting
    // separates them. This becomes views[0], on which explore and setUpQueue depend.
    ViewData partner{keyframe->images[1], keyframe->gradients[1], cameras[1].compose(body), keyframe.get()};
    if (!sameSize(cx.grey, cx.gradient, cx.reference) || !sameSize(partner.grey, partner.gradient, partner.camera)) {
        warnSize();
        return TangentPlanes(refWidth, refHeight, rectSize);
    }
    cx.views.push_back(partner);

    // A negative id cannot name a node of the graph, so such a keyframe gets no neighbours and
    // works with the stereo pair alone.
    const std::vector<std::uint32_t> neighbours =
        id >= 0 ? graph.best_neighbours(std::size_t(id), 100) : std::vector<std::uint32_t>{};
    if (settings.maxViews > 1) {
        float lastBaseline = 0;
        for (const std::uint32_t n : neighbours) {
            if (cx.views.size() >= settings.maxViews) break;
            const std::shared_ptr<Keyframe>& other = keyframes.at(std::int32_t(n));
            const CameraInWorld cam = cameras[0].compose(other->bodyPose.transform<float>());
            const float baseline = (cam.pose.t - cx.reference.pose.t).norm();
            // Each further view must be at least as far away as the last one taken. With a minimum
            // of 0.15, baselines 0.1, 0.3, 0.2, 0.5 give the views at 0.3 and 0.5.
            if (baseline < settings.minBaseline || baseline < lastBaseline) continue;
            if (other->images.empty() || other->gradients.empty() ||
                !sameSize(other->images[0], other->gradients[0], cam)) {
                warnSize();
                continue;
            }
            cx.views.push_back(ViewData{other->images[0], other->gradients[0], cam, other.get()});
            lastBaseline = baseline;
        }
    }
    // Never more than there are, or the early stop in refineDepth could not be reached.
    cx.neededViews = std::min<std::size_t>(cx.views.size(), settings.minViews);
    // The plane warps sample every view many times per cell: its taps converted once.
    for (ViewData& v : cx.views) v.pairs = std::make_shared<const TapPairs>(v.grey, v.gradient);
    if (debug)
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview: number of preselected other views: "
                               << cx.views.size() << " [delta " << chrono.deltaMs() << "ms]";

    const int W = cx.grey.width, H = cx.grey.height;
    cx.init(W, H, false);
    TangentPlanes& tp = cx.planes;
    {
        std::vector<Eigen::Vector2i> seeds;
        seeds.reserve(tp.planes.size());
        for (std::uint32_t k = 0; k < tp.planes.size(); ++k) seeds.push_back(tp.getRectCenterPixel(k));
        // Seed k is the centre of cell k, and the labels are written straight into planeIndex.
        // This must come before the seeding, which looks up a pixel's cell there.
        FastMarchingSegmentation<std::uint8_t> segmentation(W, H);
        segmentation.compute(cx.grey, 5.0f, seeds, Image<std::uint32_t>(W, H, tp.planeIndex.data()), nullptr);
    }
    if (debug)
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview: image segmented [delta " << chrono.deltaMs()
                               << "ms]";

    const std::size_t slamPoints = seedFromSlamPoints(cx, seedPoints(result, points));
    if (debug)
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview: depth initialized from " << slamPoints
                               << " visual-slam 3D points [delta " << chrono.deltaMs() << "ms]";
    if (settings.useOtherKeyframePlanes) {
        const std::size_t samples = seedFromOtherKeyframes(cx);
        if (debug)
            FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview: depth initialized from " << samples
                                   << " samples from other views [delta " << chrono.deltaMs() << "ms]";
    }
    ExplorationQueue queue;
    const float minSeedKey = setUpQueue(cx, queue);
    if (debug)
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview: Exploration heap initialized with "
                               << queue.size() << " elements [delta " << chrono.deltaMs() << "ms]";

    explore(cx, queue, minSeedKey);
    if (debug)
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview: Depth image explored [delta " << chrono.deltaMs()
                               << "ms]";

    auto stage = [&](const char* text) {
        if (debug)
            FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview: " << text << " [delta " << chrono.deltaMs()
                                   << "ms]";
    };
    filterAndRefine(cx);
    stage("Depth image filtered and normals re-estimated");
    stage("Depth refined using multiview and normals");
    if (settings.optimizeDepthAndNormals) {
        optimiseDepthAndNormals(cx);
        stage("Depth and normals optimized");
    }
    fillSinglePlanes(cx);
    stage("Missing single planes filled");
    fillBorderPlanes(cx);
    stage("Missing planes at exploration border filled");
    if (settings.fillPlanarHoles) fillPlanarHoles(cx);
    stage("Planar holes filled");

    // Full resolution.
    tp.planeCount = 0;
    // Counted afresh, since the stages above can add and remove planes.
    for (const auto& p : tp.planes)
        if (p.radius > 0) ++tp.planeCount;
    tp.pointCount = 0;
    const std::shared_ptr<fq::CameraModel_<float>> model =
        settings.unwarpers.empty() ? cx.reference.model : settings.unwarpers.front().model();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::uint32_t k = tp.planeIndex[std::size_t(y) * W + x];
            // Pixels without a cell, or whose cell has no valid plane, get no point.
            if (k >= tp.planes.size() || !(tp.planes[k].radius > 0)) continue;
            TangentPlane& plane = tp.planes[k];
            const float px[2] = {float(x), float(y)};
            Eigen::Vector3f r = Eigen::Vector3f::Zero();
            if (!model->raytrace(px, r.data())) continue;
            if (r.norm() > 0) r.normalize();
            // Cuts the pixel's unit ray with the plane. For a plane through (0, 0, 2) with normal
            // (0, 0, −1) and the ray (0.6, 0, 0.8), t is −2 / −0.8 = 2.5 and the point is (1.5, 0,
            // 2). A ray parallel to the plane gives an infinite or NaN t, which the range test
            // below refuses.
            const float t = plane.point.dot(plane.normal) / r.dot(plane.normal);
            if (!(t >= settings.minDepth && t <= settings.maxDepth)) continue;
            tp.points[std::size_t(y) * W + x] = t * r;
            ++tp.pointCount;
            // Grows the radius until it covers the farthest point of the cell; in the example
            // above the distance is 1.5.
            plane.radius = std::max(plane.radius, (t * r - plane.point).norm());
        }
    if (debug)
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview: Full resolution " << W << "x" << H
                               << " depth frame generated [total " << chrono.totalMs() << "ms]";
    // A member of a local object is not moved implicitly on return, so without std::move the point
    // image would be copied.
    return std::move(cx.planes);
}

}  // namespace sr
