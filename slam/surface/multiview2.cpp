/*
 * Finds a 3D point for pixels of a stereo keyframe by turning matching into a one-dimensional
 * search: the epipolar table gives a start point and a unit direction in camera 1 for a camera 0
 * pixel, and a disparity is the signed distance along that direction. tangentPlanesMultiview2
 * builds gradient pyramids of both images, plants seeds that pass zncc at all four levels, and
 * grows them over the coarsest level by priority. The finer levels then run in order, searching
 * around the disparity left by the coarser one with ssdOfEach, and the full-resolution matches are
 * triangulated. Patch extraction checks no bounds, so callers test positions with within or loop
 * margins first. Calls share the weight table and one cached epipolar table, which a mutex guards.
 */
#include "slam/surface/multiview2.h"

#include "slam/frame/result.h"
#include "slam/impl/log/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/surface/chrono.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <queue>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sr {
namespace mv2 {

// The function-local static is initialised once even when several threads arrive together, so
// callers may hold the reference without locking.
const std::array<float, kPatchSize>& patchWeights() {
    static const std::array<float, kPatchSize> table = mv::patchWeightTable<kPatchSide>(0.25);
    return table;
}

// Needs all samples filled in. Equal samples give a zero sum of squares and an infinite invNorm;
// zncc then multiplies zero by infinity and returns NaN, which callers must reject.
void Patch::finish() {
    float s = 0;
    for (const float v : samples) s += v;
    mean = s / float(kPatchSize);
    float n = 0;
    for (const float v : samples) n += (v - mean) * (v - mean);
    invNorm = 1.0f / std::sqrt(n);
}

// Pixels are read as one contiguous run, so the row stride equals the width. Negative sizes count
// as zero, and the extra row plus four zeros stay behind the pixels for wide loads near the end.
FloatImage::FloatImage(const Image<const std::uint8_t>& image) : width(image.width), height(image.height) {
    const std::size_t n = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
    values.assign(n + std::size_t(std::max(width, 0)) + 4, 0.0f);
    for (std::size_t i = 0; i < n; ++i) values[i] = float(image.data[std::ptrdiff_t(i)]);
}

namespace {

#if defined(__SSE2__)
// Four consecutive pixels as four floats.
inline __m128 fourAsFloats(const std::uint8_t* p) {
    // The copy through memcpy allows any address, since patch columns are not aligned.
    // Interleaving with zero twice widens the bytes to 32 bits without sign, so 200 stays 200, and
    // the first pixel lands in lane 0.
    std::int32_t word;
    std::memcpy(&word, p, sizeof word);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(word);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}
inline __m128 fourAsFloats(const float* p) { return _mm_loadu_ps(p); }
#endif

// The window of samples at whole-pixel offsets −4..+4 from p, bilinear with p's fraction.
// Float pixels come from a padded buffer: the last column is then lane 0 of a four-lane group.
template <typename T>
void bilinearWindow(std::array<float, kPatchSize>& samples, const T* data, int w, const Eigen::Vector2f& p) {
    // Whole-pixel offsets: one set of bilinear weights for the window.
    const float x0 = std::floor(p.x()), y0 = std::floor(p.y());
    // The four weights add up to 1. For p = (10.25, 20.5), ax = 0.25 and ay = 0.5, so w00 = 0.375,
    // w10 = 0.125, w01 = 0.375 and w11 = 0.125.
    const float ax = p.x() - x0, ay = p.y() - y0, bx = 1.0f - ax, by = 1.0f - ay;
    const float w00 = bx * by, w10 = ax * by, w01 = bx * ay, w11 = ax * ay;
#if defined(__SSE2__)
    const __m128 v00 = _mm_set1_ps(w00), v10 = _mm_set1_ps(w10), v01 = _mm_set1_ps(w01), v11 = _mm_set1_ps(w11);
#endif
    for (int r = 0; r < kPatchSide; ++r) {
        // Blending needs one more row and column than the window, so reads cover floor − 4 to
        // floor + 5 on both axes. A position p must therefore satisfy 4 <= p < size − 5, which
        // within with lo = 5 guarantees.
        const T* q = data + std::ptrdiff_t(int(y0) - 4 + r) * w + (int(x0) - 4);
        int c = 0;
#if defined(__SSE2__)
        // Four columns at a time, each lane the scalar expression below in the same order; byte
        // loads stay inside the columns the scalar form reads.
        const auto four = [&](int col) {
            // a and b are the upper pixel pair, d and e the pair one row down. The additions keep
            // the scalar grouping, because floating-point sums change with order and the versions
            // must agree to the last bit.
            const __m128 a = fourAsFloats(q + col), b = fourAsFloats(q + col + 1);
            const __m128 d = fourAsFloats(q + col + w), e = fourAsFloats(q + col + w + 1);
            return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, v00), _mm_mul_ps(b, v10)), _mm_mul_ps(d, v01)),
                              _mm_mul_ps(e, v11));
        };
        // Covers columns 0 to 7 in two steps. For float pixels the ninth column also uses a
        // four-lane load but stores one lane; the three surplus lanes may run past the row's end,
        // which the padding allows.
        for (; c + 4 <= kPatchSide; c += 4) _mm_storeu_ps(samples.data() + r * kPatchSide + c, four(c));
        if constexpr (std::is_same_v<T, float>)
            for (; c < kPatchSide; ++c) _mm_store_ss(samples.data() + r * kPatchSide + c, four(c));
#endif
        // Byte images take the ninth column here, and builds without SSE2 take all nine. A byte
        // load of four at column 8 could run past the end of an unpadded image.
        for (; c < kPatchSide; ++c)
            samples[r * kPatchSide + c] =
                float(q[c]) * w00 + float(q[c + 1]) * w10 + float(q[c + w]) * w01 + float(q[c + w + 1]) * w11;
    }
}

}  // namespace

// Whole-pixel version, with no blending: it reads exactly 4 pixels to each side, so x and y must
// lie in [4, size − 4).
void Patch::extract(const Image<const std::uint8_t>& image, int x, int y, bool normalise) {
    for (int r = 0; r < kPatchSide; ++r) {
        const std::uint8_t* row = image.row(y - 4 + r) + (x - 4);
        int c = 0;
#if defined(__SSE2__)
        for (; c + 4 <= kPatchSide; c += 4) _mm_storeu_ps(samples.data() + r * kPatchSide + c, fourAsFloats(row + c));
#endif
        for (; c < kPatchSide; ++c) samples[r * kPatchSide + c] = float(row[c]);
    }
    if (normalise) finish();
}

void Patch::extract(const Image<const std::uint8_t>& image, const Eigen::Vector2f& p, bool normalise) {
    bilinearWindow(samples, image.data.get(), image.width, p);
    if (normalise) finish();
}

void Patch::extract(const FloatImage& image, const Eigen::Vector2f& p, bool normalise) {
    bilinearWindow(samples, image.values.data(), image.width, p);
    if (normalise) finish();
}

// Both patches need finish() first. Identical patches score 1. With all weights equal to 1 the sum
// would be 2 − 2ρ for a correlation ρ, giving (1 + ρ)/2; the centre-heavy weights shift this, so
// treat the score as a similarity, not as an exact correlation.
float zncc(const Patch& a, const Patch& b) {
    const auto& w = patchWeights();
    float s = 0;
    for (int i = 0; i < kPatchSize; ++i) {
        const float e = (a.samples[i] - a.mean) * a.invNorm - (b.samples[i] - b.mean) * b.invNorm;
        s += w[i] * e * e;
    }
    return 1.0f - 0.25f * s;
}

// Compares raw samples, so a brightness offset lowers the score, unlike in zncc. As the weights
// sum to 81, a uniform difference of 51 gives e = 0.2 and a score of 1 − 0.04 = 0.96.
float ssd(const Patch& a, const Patch& b) {
    const auto& w = patchWeights();
    float s = 0;
    for (int i = 0; i < kPatchSize; ++i) {
        const float e = (a.samples[i] - b.samples[i]) / 255.0f;
        s += w[i] * e * e;
    }
    return 1.0f - s / float(kPatchSize);
}

namespace {

// The sums of the first N rows of terms, each in index order; the N running sums stay in
// registers (an array indexed by a run-time count goes through memory at every addition).
template <int N>
void sumTerms(const float (&terms)[kCandidates][kPatchSize], float* s) {
    // Rows from N on are never read, which matters because the caller leaves them uninitialised.
    // Their sums stay 0 and are not copied out.
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (int i = 0; i < kPatchSize; ++i) {
        s0 += terms[0][i];
        if constexpr (N > 1) s1 += terms[1][i];
        if constexpr (N > 2) s2 += terms[2][i];
        if constexpr (N > 3) s3 += terms[3][i];
        if constexpr (N > 4) s4 += terms[4][i];
    }
    const float all[kCandidates] = {s0, s1, s2, s3, s4};
    for (int k = 0; k < N; ++k) s[k] = all[k];
}

// ssd(a, b[k]) for k < count into out[k]: the same terms summed in the same order as ssd. The
// terms, independent of each other, are formed four at a time; the candidates' sums are then
// interleaved so that one sum's additions do not wait for another's.
#if defined(__x86_64__) || defined(__i386__)
#define WQ_MULTIVIEW2_AVX2 1
// The first kPatchSize − kPatchSize mod 8 terms of ssdOfEach, eight at a time, each lane the same
// IEEE division and products; returns how many it formed.
__attribute__((target("avx2"))) int ssdTermsAvx2(const float* a, const float* b, const float* w, float* terms) {
    const __m256 scale = _mm256_set1_ps(255.0f);
    int i = 0;
    for (; i + 8 <= kPatchSize; i += 8) {
        const __m256 e = _mm256_div_ps(_mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)), scale);
        _mm256_storeu_ps(terms + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(w + i), e), e));
    }
    return i;
}
#endif

}  // namespace

void ssdOfEach(const Patch& a, const Patch* b, int count, float* out) {
    // The clamp keeps both the terms array and the switch within kCandidates. Entries of out from
    // count on are not written, so a count of 0 leaves out untouched.
    count = std::clamp(count, 0, kCandidates);
    const auto& w = patchWeights();
    float terms[kCandidates][kPatchSize];
#if defined(WQ_MULTIVIEW2_AVX2)
    // The processor is queried once, on the first call, and the answer is reused.
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    for (int k = 0; k < count; ++k) {
        int i = 0;
#if defined(WQ_MULTIVIEW2_AVX2)
        if (avx2) i = ssdTermsAvx2(a.samples.data(), b[k].samples.data(), w.data(), terms[k]);
#endif
#if defined(__SSE2__)
        const __m128 scale = _mm_set1_ps(255.0f);
        // Continues from wherever the AVX2 part stopped. After 80 terms this loop does nothing and
        // the scalar loop adds the last one; without AVX2 it forms the first 80 itself.
        for (; i + 4 <= kPatchSize; i += 4) {
            const __m128 e = _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(a.samples.data() + i), _mm_loadu_ps(b[k].samples.data() + i)),
                                        scale);
            _mm_storeu_ps(terms[k] + i, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(w.data() + i), e), e));
        }
#endif
        for (; i < kPatchSize; ++i) {
            const float e = (a.samples[i] - b[k].samples[i]) / 255.0f;
            terms[k][i] = w[i] * e * e;
        }
    }
    float s[kCandidates] = {};
    // Turns the run-time count into a template argument, so that each case gets its own loop with
    // the sums fixed at compile time.
    switch (count) {
        case 5: sumTerms<5>(terms, s); break;
        case 4: sumTerms<4>(terms, s); break;
        case 3: sumTerms<3>(terms, s); break;
        case 2: sumTerms<2>(terms, s); break;
        case 1: sumTerms<1>(terms, s); break;
        default: break;
    }
    for (int k = 0; k < count; ++k) out[k] = 1.0f - s[k] / float(kPatchSize);
}

// Uses the samples alone, so p need not be normalised. The last argument applies the same 1/255
// scale as ssd.
float selfDistinctiveness(const Patch& p, const Image<const std::uint8_t>& image, const Eigen::Vector2f& c,
                          const Eigen::Vector2f& u) {
    return mv::shiftedDistance<kPatchSide>(p.samples, patchWeights(), image, c, u, 5, 1.0f / 255.0f);
}

namespace {

// Everything the cached table is matched by. Equality compares the floats exactly, so the smallest
// change of calibration forces a rebuild, and a NaN among the values makes a key unequal even to
// itself.
struct TableKey {
    int width = 0, height = 0;
    std::vector<float> values;  // the transform, then both models' values
    bool operator==(const TableKey&) const = default;
};

TableKey keyOf(const fq::CameraModel_<float>& m0, const fq::CameraModel_<float>& m1, const fq::Transform_<float>& T) {
    TableKey key;
    key.width = int(m0.width());
    key.height = int(m0.height());
    for (int i = 0; i < 9; ++i) key.values.push_back(T.R(i / 3, i % 3));
    for (int i = 0; i < 3; ++i) key.values.push_back(T.t(i));
    const auto a = m0.data(), b = m1.data();
    // The lengths are stored ahead of the values so that the border between the two models is part
    // of the key: 5 + 7 values cannot match 6 + 6 values that happen to read the same in sequence.
    key.values.push_back(float(a.size()));
    key.values.insert(key.values.end(), a.begin(), a.end());
    key.values.push_back(float(b.size()));
    key.values.insert(key.values.end(), b.begin(), b.end());
    return key;
}

}  // namespace

std::shared_ptr<const EpipolarTable> epipolarTable(const fq::CameraModel_<float>& model0,
                                                   const fq::CameraModel_<float>& model1,
                                                   const fq::Transform_<float>& T) {
    static std::mutex mutex;
    static TableKey cachedKey;
    static std::shared_ptr<const EpipolarTable> cached;
    TableKey key = keyOf(model0, model1, T);
    // The lock is held through the whole build, so threads asking at the same time wait and then
    // share the result instead of building it twice. There is one cache slot, and two rigs used in
    // turn rebuild it at every switch.
    std::lock_guard<std::mutex> lock(mutex);
    if (cached && cachedKey == key) return cached;
    const int W = key.width, H = key.height;
    auto table = std::make_shared<EpipolarTable>(std::size_t(std::max(W, 0)) * std::size_t(std::max(H, 0)));
    auto project = [&](const Eigen::Vector3f& p) {
        Eigen::Vector2f q = Eigen::Vector2f::Zero();
        // Written as a negated comparison so that a NaN depth is refused too. Points at depth 0.05
        // or less, or that the model cannot project, map to (0, 0).
        if (!(p.z() > 0.05f) || !model1.project(p.data(), q.data())) q.setZero();
        return q;
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float px[2] = {float(x), float(y)};
            // The result of raytrace is not checked. If it leaves r unset, the NaN survives the
            // transform, both projections become (0, 0), and the entry is all zeros.
            Eigen::Vector3f r = Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN());
            model0.raytrace(px, r.data());
            // The direction comes from a small step in depth: the same ray at parameters 1 and
            // 1.001 is projected, and the difference points towards growing depth.
            const Eigen::Vector2f q1 = project(T * r), q2 = project(T * Eigen::Vector3f(1.001f * r));
            Eigen::Vector2f d = q2 - q1;
            const float n = d.norm();
            // Unit length makes a disparity count pixels along the line. When both projections
            // coincide the direction stays zero, which also avoids dividing by zero.
            if (n > 0) d /= n;
            (*table)[std::size_t(y) * W + x] = EpipolarLine{q1.x(), q1.y(), d.x(), d.y()};
        }
    // Key and table are replaced after the build has succeeded, so a failed allocation leaves the
    // old pair matching. Callers still holding the old table keep it alive through their shared
    // pointer.
    cachedKey = std::move(key);
    cached = table;
    return cached;
}

}  // namespace mv2

namespace mv2 {
namespace {

// One pyramid level with arrays of one entry per reference pixel. Disparities are in this level's
// own pixels and NaN where none is known; a score of 0 means no accepted match. State is 0 for
// untouched, 1 for given a disparity and 2 for processed.
struct DisparityLevel {
    float scale = 1;
    Image<const std::uint8_t> reference;
    Image<const std::uint8_t> partner;
    std::vector<std::int32_t> state;
    std::vector<float> disparity;
    std::vector<float> score;
    struct Seed {
        std::int32_t x, y;
        float disparity;
    };
    std::vector<Seed> seeds;

    std::size_t index(int x, int y) const { return std::size_t(y) * std::size_t(reference.width) + std::size_t(x); }
};

struct QueueEntry {
    float priority;
    std::int32_t x, y;
    // std::priority_queue puts the greatest element on top, so this order hands out the highest
    // priority first.
    bool operator<(const QueueEntry& o) const { return priority < o.priority; }
};

// std::lround for |v| < 2³¹, inline: v minus its truncation is exact, so the half is exact too.
int roundHalfAway(float v) {
    const int t = int(v);
    const float f = v - float(t);
    return f >= 0.5f ? t + 1 : f <= -0.5f ? t - 1 : t;
}

// Inside [lo, size − lo) in both coordinates.
bool within(const Eigen::Vector2f& p, const Image<const std::uint8_t>& image, float lo) {
    return p.x() >= lo && p.y() >= lo && p.x() < float(image.width) - lo && p.y() < float(image.height) - lo;
}

// A single NaN among the four neighbours makes the result NaN, even if its weight is 0. The caller
// relies on this to notice the edge of the known area and to fall back to the nearest value.
float bilinearNan(const std::vector<float>& v, int width, int height, float x, float y) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= width || y0 + 1 >= height) return std::numeric_limits<float>::quiet_NaN();
    const float fx = x - float(x0), fy = y - float(y0);
    const float* p = v.data() + std::size_t(y0) * width + x0;
    return p[0] * (1 - fx) * (1 - fy) + p[1] * fx * (1 - fy) + p[width] * (1 - fx) * fy + p[width + 1] * fx * fy;
}

}  // namespace
}  // namespace mv2

TangentPlanes tangentPlanesMultiview2(const std::vector<CameraInImu>& cameras, const MultiviewPoints& points,
                                      const ResultLoc& result, const PoseGraph& graph, MultiviewKeyframes keyframes,
                                      std::int32_t id, const MultiviewPreProcessingConfig& settings) {
    using namespace mv2;
    Chrono chrono;
    const bool debug = fq::log::is_enabled(fq::log::DEBUG);
    const std::shared_ptr<Keyframe>& keyframe = keyframes.at(id);
    const int rectSize = std::max(1, 2 * settings.rectHalfSize + 1);
    const int W = keyframe->images.empty() ? 0 : keyframe->images[0].width;
    const int H = keyframe->images.empty() ? 0 : keyframe->images[0].height;
    // Created before the checks, so that the early returns hand back a result of the image's size
    // without points.
    TangentPlanes out(W, H, rectSize);
    if (cameras.size() < 2 || keyframe->images.size() < 2) {
        FQ_LOG(fq::log::WARNING) << "Surface::tangentPlanesMultiview2: keyframe " << id
                                 << " lacks the two cameras and images of a stereo pair";
        return out;
    }
    const fq::Transform_<float> body = result.pose.transform<float>();
    const CameraInWorld C0 = cameras[0].compose(body), C1 = cameras[1].compose(body);
    const Image<const std::uint8_t>& grey0 = keyframe->images[0];
    const Image<const std::uint8_t>& grey1 = keyframe->images[1];
    auto sized = [](const Image<const std::uint8_t>& g, const CameraInWorld& c) {
        return !g.empty() && float(g.width) == c.model->width() && float(g.height) == c.model->height();
    };
    if (!sized(grey0, C0) || !sized(grey1, C1) || grey0.width != grey1.width || grey0.height != grey1.height) {
        FQ_LOG(fq::log::WARNING) << "Surface::tangentPlanesMultiview2: image size differs from its camera model";
        return out;
    }
    // The coarsest level needs room for a 9 × 9 patch inside its 5-pixel border.
    if (W / 8 < 11 || H / 8 < 11) {
        FQ_LOG(fq::log::WARNING) << "Surface::tangentPlanesMultiview2: image " << W << " x " << H
                                 << " too small for the four-level pyramid";
        return out;
    }

    std::size_t viewCount = 1;
    if (settings.maxViews > 1 && id >= 0) {
        float last = 0;
        for (const std::uint32_t n : graph.best_neighbours(std::size_t(id), 100)) {
            if (viewCount >= settings.maxViews) break;
            const std::shared_ptr<Keyframe>& other = keyframes.at(std::int32_t(n));
            const CameraInWorld cam = cameras[0].compose(other->bodyPose.transform<float>());
            const float b = (cam.pose.t - C0.pose.t).norm();
            if (b >= settings.minBaseline + last) {
                ++viewCount;
                last = b;
            }
        }
    }
    if (debug)
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview2: number of preselected other views: " << viewCount
                               << " [delta " << chrono.deltaMs() << "ms]";

    // Going from camera 0 to the world and on to camera 1 gives the relative pose. Holding the
    // shared pointer keeps the table valid even if another call replaces the cached one meanwhile.
    const std::shared_ptr<const EpipolarTable> tablePtr =
        epipolarTable(*C0.model, *C1.model, C1.pose.inverse() * C0.pose);
    const EpipolarTable& table = *tablePtr;
    // Takes full-resolution coordinates, so callers on coarser levels scale up first. Clamping
    // keeps the index inside the table after rounding.
    auto entry = [&](int x, int y) -> const EpipolarLine& {
        x = std::clamp(x, 0, W - 1);
        y = std::clamp(y, 0, H - 1);
        return table[std::size_t(y) * W + x];
    };

    std::vector<DisparityLevel> levels(4);
    {
        Image<const std::uint8_t> r = grey0.derivative(), p = grey1.derivative();
        for (int l = 0; l < 4; ++l) {
            DisparityLevel& L = levels[l];
            L.scale = 1.0f / float(1 << l);
            if (l > 0) {
                // Each level is binned from the one before it, so the scales run 1, 0.5, 0.25 and
                // 0.125. The gradient is taken once, at full size.
                r = levels[l - 1].reference.binning2x2();
                p = levels[l - 1].partner.binning2x2();
            }
            L.reference = r;
            L.partner = p;
            const std::size_t n = r.pixelCount();
            L.state.assign(n, 0);
            L.disparity.assign(n, std::numeric_limits<float>::quiet_NaN());
            L.score.assign(n, 0.0f);
        }
    }
    DisparityLevel& E = levels[3];
    const float minSim = settings.minSimilarity;

    // Seeds.
    std::size_t seedCount = 0;
    // Accepts a 3D world point as a seed only if it projects well inside both coarsest images and
    // its patches agree at all levels. State, disparity and seed lists are written after the last
    // level has passed.
    auto seed = [&](const Eigen::Vector3f& P) {
        const Eigen::Vector3f p0 = C0.pose.inverse() * P, p1 = C1.pose.inverse() * P;
        Eigen::Vector2f u0, u1;
        if (!(p0.z() > 0.05f) || !C0.model->project(p0.data(), u0.data())) return;
        if (!within(Eigen::Vector2f(u0 * 0.125f), E.reference, 5)) return;
        if (!(p1.z() > 0.05f) || !C1.model->project(p1.data(), u1.data())) return;
        if (!within(Eigen::Vector2f(u1 * 0.125f), E.partner, 5)) return;
        const EpipolarLine& e = entry(roundHalfAway(u0.x()), roundHalfAway(u0.y()));
        const Eigen::Vector2f point(e.x, e.y), dir(e.dx, e.dy);
        // Projects the offset from the line's start onto its unit direction. What remains across
        // the line is dropped, since later searches move along it only.
        const float f = (u1 - point).dot(dir);
        Patch a, b;
        bool ok = true;
        for (auto& L : levels) {
            const float s = L.scale;
            const int qx = roundHalfAway(u0.x() * s), qy = roundHalfAway(u0.y() * s);
            const Eigen::Vector2f cand = s * (point + f * dir);
            // The projection onto the linearised line may leave the image where the seed does not.
            if (!within(cand, L.partner, 5) || !within(Eigen::Vector2f(float(qx), float(qy)), L.reference, 4)) {
                ok = false;
                break;
            }
            a.extract(L.reference, qx, qy);
            b.extract(L.partner, cand);
            const float z = zncc(a, b);
            // The negated test also drops flat patches, whose score is NaN.
            if (!(z >= minSim)) {
                ok = false;
                break;
            }
            L.score[L.index(qx, qy)] = z;
        }
        if (!ok) {
            // Levels that passed before the failing one already hold a score, which must not
            // survive as a match. The bounds test is needed because the failure may itself come
            // from a position near or beyond the edge.
            for (auto& L : levels) {
                const int qx = roundHalfAway(u0.x() * L.scale), qy = roundHalfAway(u0.y() * L.scale);
                if (qx >= 0 && qy >= 0 && qx < L.reference.width && qy < L.reference.height) L.score[L.index(qx, qy)] = 0;
            }
            return;
        }
        ++seedCount;
        for (auto& L : levels) {
            const int qx = roundHalfAway(u0.x() * L.scale), qy = roundHalfAway(u0.y() * L.scale);
            L.state[L.index(qx, qy)] = 1;
            // The disparity shrinks with the image: f = 24 at full size is stored as 12, 6 and 3
            // on the coarser levels.
            L.disparity[L.index(qx, qy)] = f * L.scale;
            L.seeds.push_back({qx, qy, f * L.scale});
        }
    };
    for (const Eigen::Vector3f& p : mv::seedPoints(result, points)) seed(p);
    if (debug)
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview2: " << seedCount
                               << " visual-slam 3D points will be used has depth seeds [delta " << chrono.deltaMs()
                               << "ms]";

    // Coarsest level: best-first propagation from the seeds.
    {
        // The largest float marks seeds, which therefore leave the queue before any pixel they
        // spread to.
        constexpr float kSeed = std::numeric_limits<float>::max();
        std::priority_queue<QueueEntry> queue;
        for (const auto& s : E.seeds) queue.push({kSeed, s.x, s.y});
        const int EW = E.reference.width, EH = E.reference.height;
        Patch P, candidate;
        // Offers disparity d to the four neighbours. It reads P from the enclosing scope, so the
        // patch of the current pixel must have been extracted before the call.
        auto spread = [&](int x, int y, float d) {
            static const int offsets[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
            for (const auto& o : offsets) {
                const int mx = x + o[0], my = y + o[1];
                if (mx < 5 || my < 5 || mx >= EW - 5 || my >= EH - 5) continue;
                if (E.state[E.index(mx, my)] != 0) continue;
                const EpipolarLine& e = entry(mx * 8, my * 8);
                // The line's start is in full-resolution pixels and needs scaling; d already
                // counts coarse pixels and the direction has no scale.
                const Eigen::Vector2f pos = 0.125f * Eigen::Vector2f(e.x, e.y) + d * Eigen::Vector2f(e.dx, e.dy);
                if (!within(pos, E.partner, 5)) continue;
                const float priority = selfDistinctiveness(P, E.reference, Eigen::Vector2f(float(mx), float(my)),
                                                           Eigen::Vector2f(e.dx, e.dy));
                // Marking on entry to the queue keeps a pixel from being queued again by another
                // neighbour. It comes after the checks, so a neighbour refused for this d can
                // still be reached with a different one.
                E.state[E.index(mx, my)] = 1;
                E.disparity[E.index(mx, my)] = d;
                queue.push({priority, mx, my});
            }
        };
        while (!queue.empty()) {
            const QueueEntry top = queue.top();
            queue.pop();
            // The top is the greatest priority left, so the rest can be dropped as well. Dropped
            // pixels keep the disparity they were offered, with score 0, and the next finer level
            // still searches around it.
            if (top.priority < settings.ambiguityMargin) break;
            const int x = top.x, y = top.y;
            P.extract(E.reference, x, y);
            const EpipolarLine& e = entry(x * 8, y * 8);
            const Eigen::Vector2f point = 0.125f * Eigen::Vector2f(e.x, e.y), dir(e.dx, e.dy);
            const std::size_t n = E.index(x, y);
            const float d0 = E.disparity[n];
            // Seeds were verified in both images already, so they keep their disparity and pass it
            // on without a search.
            if (top.priority == kSeed) {
                E.state[n] = 2;
                spread(x, y, d0);
                continue;
            }
            if (!within(Eigen::Vector2f(point + d0 * dir), E.partner, 5)) {
                E.state[n] = 2;
                continue;
            }
            float bestScore = 0, bestDisparity = 0;
            for (int i = 0; i < 7; ++i) {
                // Seven trials, 6/7 pixel apart, starting 3 below the offered value: for d0 = 10
                // they are 7, 7.86, 8.71, 9.57, 10.43, 11.29 and 12.14.
                const float di = (d0 - 3.0f) + float(i) * 6.0f / 7.0f;
                const Eigen::Vector2f pos = point + di * dir;
                if (!within(pos, E.partner, 5)) continue;
                candidate.extract(E.partner, pos);
                const float z = zncc(P, candidate);
                // A NaN score fails this test. If no trial scores above 0, disparity 0 is stored
                // with score 0.
                if (z > bestScore) {
                    bestScore = z;
                    bestDisparity = di;
                }
            }
            E.state[n] = 2;
            E.disparity[n] = bestDisparity;
            E.score[n] = bestScore;
            // Growth continues only from pixels that matched well enough, which stops a poor match
            // from handing on its disparity.
            if (bestScore >= minSim) spread(x, y, bestDisparity);
        }
    }
    if (debug)
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview2: Scale: " << E.scale << " [delta "
                               << chrono.deltaMs() << "ms]";

    // Finer levels: five disparities around the doubled coarser one.
    {
        Patch P;
        Patch candidates[kCandidates];
        float disparities[kCandidates];
        // Must run from coarse to fine, since each level reads the finished disparities of the
        // level above it.
        for (int l = 2; l >= 0; --l) {
            DisparityLevel& L = levels[l];
            const DisparityLevel& K = levels[l + 1];
            const float s = L.scale;
            // The coarsest border of 5 pixels in this level's units: 10, 20 and 40 pixels for
            // scales 0.25, 0.5 and 1.
            const int M = roundHalfAway(s / 0.125f * 5.0f);
            const int LW = L.reference.width, LH = L.reference.height;
            const int KW = K.reference.width, KH = K.reference.height;
            const float toCoarse = 0.125f / s;
            // The candidates are sampled from the partner as floats, converted once per level.
            const FloatImage partner(L.partner);
            for (int y = M; y < LH - M; ++y)
                for (int x = M; x < LW - M; ++x) {
                    const int cx = std::min(roundHalfAway(0.5f * float(x)), KW - 1);
                    const int cy = std::min(roundHalfAway(0.5f * float(y)), KH - 1);
                    const float c = K.disparity[K.index(cx, cy)];
                    // With no coarse disparity there is nothing to search around. The pixel keeps
                    // what a seed wrote there, or else NaN and score 0.
                    if (std::isnan(c)) continue;
                    P.extract(L.reference, x, y, false);
                    const EpipolarLine& e = entry(roundHalfAway(float(x) / s), roundHalfAway(float(y) / s));
                    float dc = bilinearNan(K.disparity, KW, KH, 0.5f * float(x), 0.5f * float(y));
                    if (std::isnan(dc)) dc = c;
                    // Pixels are half as large here, so the same shift measures twice as many of
                    // them.
                    const float p = 2.0f * dc;
                    const Eigen::Vector2f point = s * Eigen::Vector2f(e.x, e.y), dir(e.dx, e.dy);
                    float bestScore = 0, bestDisparity = 0;
                    int count = 0;
                    for (int i = 0; i < kCandidates; ++i) {
                        // Five trials, 0.8 pixel apart: for p = 12 they are 10, 10.8, 11.6, 12.4
                        // and 13.2.
                        const float di = (p - 2.0f) + float(i) * 4.0f / 5.0f;
                        const Eigen::Vector2f pos = point + di * dir;
                        // Tested at the coarsest scale, so at full size the position stays at
                        // least 40 pixels from the left and top edges. That is more than the
                        // unchecked extraction below needs.
                        if (!within(Eigen::Vector2f(pos * toCoarse), E.partner, 5)) continue;
                        // Accepted trials are packed without gaps, and disparities is filled in
                        // step, so that scores[k] belongs to disparities[k] even when earlier
                        // trials were skipped.
                        candidates[count].extract(partner, pos, false);
                        disparities[count] = di;
                        ++count;
                    }
                    float scores[kCandidates];
                    ssdOfEach(P, candidates, count, scores);
                    // Only the first count scores are set. The strict comparison keeps the smaller
                    // disparity on a tie, as the trials ascend.
                    for (int k = 0; k < count; ++k)
                        if (scores[k] > bestScore) {
                            bestScore = scores[k];
                            bestDisparity = disparities[k];
                        }
                    L.disparity[L.index(x, y)] = bestDisparity;
                    L.score[L.index(x, y)] = bestScore;
                }
            if (debug)
                FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview2: Scale: " << s << " [delta "
                                       << chrono.deltaMs() << "ms]";
        }
    }
    if (debug)
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview2: Multi-scale stereo disparity [delta "
                               << chrono.deltaMs() << "ms]";

    // Depth by the closest points of the two rays.
    const DisparityLevel& F = levels[0];
    const Eigen::Vector3f o1 = C0.pose.t, o2 = C1.pose.t;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t n = F.index(x, y);
            // Also skips pixels the refinement never reached, whose score is still 0, as long as
            // minSim is positive.
            if (!(F.score[n] >= minSim)) continue;
            const float px[2] = {float(x), float(y)};
            Eigen::Vector3f r;
            if (!C0.model->raytrace(px, r.data())) continue;
            const EpipolarLine& e = table[n];
            const Eigen::Vector2f m = Eigen::Vector2f(e.x, e.y) + F.disparity[n] * Eigen::Vector2f(e.dx, e.dy);
            Eigen::Vector3f r1;
            if (!C1.model->raytrace(m.data(), r1.data())) continue;
            // Both rays are turned into world axes so that they can be compared. The camera-frame
            // ray r is kept for the result.
            const Eigen::Vector3f d1 = C0.pose.R * r, d2 = C1.pose.R * r1;
            const Eigen::Vector3f b = o2 - o1;
            // Solves the 2 × 2 normal equations for the parameters that bring the rays closest.
            // With b = (1, 0, 0), d1 = (0, 0, 1) and d2 = (−0.5, 0, 1): a12 = −1, a22 = 1.25, det
            // = 0.25 and r2v = 0.5, so tA = tB = 2 and the rays meet at depth 2.
            const float a11 = d1.dot(d1), a12 = -d1.dot(d2), a22 = d2.dot(d2);
            const float det = a11 * a22 - a12 * a12;
            const float r1v = d1.dot(b), r2v = -d2.dot(b);
            const float tA = (a22 * r1v - a12 * r2v) / det;
            const float tB = (-a12 * r1v + a11 * r2v) / det;
            // Drops matches that meet behind either camera. The negated form also catches the NaN
            // from 0/0 when the rays are parallel.
            if (!(tA >= 0) || !(tB >= 0)) continue;
            // The point lies on camera 0's own ray, not midway between the two, so it still
            // projects to pixel (x, y).
            out.points[n] = tA * r;
        }
    if (debug) {
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview2: Stereo disparity converted to depth [delta "
                               << chrono.deltaMs() << "ms]";
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview2: Multiview depth refinement [delta "
                               << chrono.deltaMs() << "ms]";
        FQ_LOG(fq::log::DEBUG) << "Surface::tangentPlanesMultiview2: Depth image completed [total "
                               << chrono.totalMs() << "ms]";
    }
    return out;
}

}  // namespace sr
