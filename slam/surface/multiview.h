// sr::tangentPlanesMultiview: a fisheye keyframe turned into its tangent-plane image by patch
// matching against the stereo partner and earlier keyframes, with the building blocks it is made of.
#pragma once

#include "slam/core/triangulation.h"
#include "slam/surface/camera.h"
#include "slam/surface/image.h"
#include "slam/surface/keyframe.h"
#include "slam/surface/reconstruction_config.h"
#include "slam/surface/tangent_planes.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <vector>

class ResultLoc;
class PoseGraph;

namespace sr {

// World-frame points, the map's point list.
using MultiviewPoints = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
using MultiviewKeyframes = std::map<std::int32_t, std::shared_ptr<Keyframe>>;

// Camera 0 is the keyframe's reference camera, camera 1 its stereo partner; both models are the
// unwarped pinhole models. The seeds are result.matched_p3ds over the first inlier range (clamped
// to the list), or all points when the result has no range. A keyframe id missing from the map
// (the processed one or a covisibility neighbour) throws std::out_of_range. A reference or
// partner image whose size differs from its model's, fewer than two cameras or images, give the
// empty tangent-plane image of the reference size (with one WARNING); such a neighbour is left out.
TangentPlanes tangentPlanesMultiview(const std::vector<CameraInImu>& cameras, const MultiviewPoints& points,
                                     const ResultLoc& result, const PoseGraph& graph, MultiviewKeyframes keyframes,
                                     std::int32_t id, const MultiviewPreProcessingConfig& settings);

namespace mv {

constexpr int kPatchSide = 11;
constexpr int kPatchSize = kPatchSide * kPatchSide;
constexpr float kLargest = std::numeric_limits<float>::max();

// w(x, y) = exp(−3·√(a² + b²)·falloff), a = x − ⌊x/2⌋, b = y − ⌊y/2⌋, computed in double and
// scaled to sum to Side²: the peak sits at the first row and column.
template <int Side>
std::array<float, Side * Side> patchWeightTable(double falloff) {
    std::array<float, Side * Side> w{};
    double sum = 0;
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            const double a = x - x / 2, b = y - y / 2;
            w[y * Side + x] = float(std::exp(-3.0 * std::sqrt(a * a + b * b) * falloff));
            sum += w[y * Side + x];
        }
    const float scale = float(Side * Side / sum);
    for (float& v : w) v *= scale;
    return w;
}

// The 11 × 11 table (falloff 1/5), computed once, never written again.
const std::array<float, kPatchSize>& patchWeights();

// A view's grey and gradient images as float pairs (v(x, y), v(x + 1, y)), one per pixel (a row's
// last pixel pairs with 0), so that a bilinear sample reads its four taps as two pairs.
struct TapPairs {
    std::int32_t width = 0, height = 0;
    std::vector<float> grey, grad;  // 2·width·height each, row-major

    TapPairs() = default;
    // The images have the same size.
    TapPairs(const Image<const std::uint8_t>& grey, const Image<const std::int16_t>& grad);
};

// An 11 × 11 window of grey and gradient samples, row-major (sample i is column i mod 11, row
// i div 11), with per-channel mean and inverse norm 1/√Σ(v − mean)² (infinite for a flat patch).
struct Patch {
    std::array<std::uint8_t, kPatchSize> mask{};
    std::int32_t validCount = kPatchSize;
    std::array<float, kPatchSize> grey{};
    std::array<float, kPatchSize> grad{};
    float greyMean = 0, greyInvNorm = 0, gradMean = 0, gradInvNorm = 0;

    // Samples at (x − 5 + col, y − 5 + row); unchecked: the caller keeps 5 pixels inside.
    void extract(const Image<const std::uint8_t>& grey, const Image<const std::int16_t>& grad, int x, int y);
    // Bilinear at the same offsets from a float pixel; the caller keeps 5 pixels and one more inside.
    void extract(const Image<const std::uint8_t>& grey, const Image<const std::int16_t>& grad,
                 const Eigen::Vector2f& p);
    // Sample i bilinear at H·(i mod 11, i div 11, 1); the caller keeps the four corners inside
    // [0, W − 2] × [0, H − 2].
    // Without normalise, the means and inverse norms are left for finish().
    void extract(const Image<const std::uint8_t>& grey, const Image<const std::int16_t>& grad,
                 const Eigen::Matrix3f& H, bool normalise = true);
    // The same samples, bit for bit, read from the pairs of the same images: eight lanes at a time
    // where the processor has AVX2, else extractFourLanes.
    void extract(const TapPairs& pairs, const Eigen::Matrix3f& H, bool normalise = true);
    void extractFourLanes(const TapPairs& pairs, const Eigen::Matrix3f& H, bool normalise = true);
    void finish();
    // finish() from the sums of the grey and the gradient samples taken in index order.
    void finishFromSums(float greySum, float gradSum);
    // finish() of both, each bit for bit as alone; the sums of the one do not wait for the other's.
    static void finishBoth(Patch& a, Patch& b);
};

// The homography taking the patch corners (0, 0), (10, 0), (10, 10), (0, 10) to the four pixels,
// its last entry 1.
Eigen::Matrix3f patchHomography(const std::array<Eigen::Vector2f, 4>& corners);

// 0.8·min + 0.2·max of the grey and gradient zero-mean scores 1 − ¼·Σ w(Â − B̂)²: 1 for copies
// up to gain and offset, NaN when either patch is flat.
float similarity(const Patch& a, const Patch& b);
// similarity(a, b0) and similarity(a, b1), each bit for bit as alone.
void similarityBoth(const Patch& a, const Patch& b0, const Patch& b1, float& s0, float& s1);

// min over q = c ∓ 2u of Σ w·(I(q + offset) − P.grey)²/121; 0 unless both q lie in
// [6, W − 7] × [6, H − 7].
float selfDistinctiveness(const Patch& p, const Image<const std::uint8_t>& grey, const Eigen::Vector2f& c,
                          const Eigen::Vector2f& u);

// Bilinear sample with x1 = ⌊x⌋ + 1; unchecked.
template <typename T>
inline float bilinearAt(const Image<const T>& image, float x, float y) {
    const float x0 = std::floor(x), y0 = std::floor(y);
    const float x1 = x0 + 1.0f, y1 = y0 + 1.0f;
    const T* p = image.data.get() + std::ptrdiff_t(int(y0)) * image.width + int(x0);
    return float(p[0]) * (x1 - x) * (y1 - y) + float(p[1]) * (x - x0) * (y1 - y) +
           float(p[image.width]) * (x1 - x) * (y - y0) + float(p[image.width + 1]) * (x - x0) * (y - y0);
}

// min over q = c ∓ 2u of Σ w·(I(q + offset) − P)²·scale / Side², the image sampled bilinearly
// at the patch offsets; 0 unless both q lie in [border, W − border − 1] × [border, H − border − 1].
template <int Side>
float shiftedDistance(const std::array<float, Side * Side>& patch, const std::array<float, Side * Side>& w,
                      const Image<const std::uint8_t>& image, const Eigen::Vector2f& c, const Eigen::Vector2f& u,
                      int border, float scale) {
    const Eigen::Vector2f q[2] = {c - 2.0f * u, c + 2.0f * u};
    for (const auto& s : q)
        if (!(s.x() >= float(border) && s.y() >= float(border) && s.x() <= float(image.width - border - 1) &&
              s.y() <= float(image.height - border - 1)))
            return 0.0f;
    constexpr int half = Side / 2;
    const int width = image.width;
    float best = std::numeric_limits<float>::max();
    for (const auto& s : q) {
        // Whole-pixel offsets: one set of bilinear weights for the window.
        const float x0 = std::floor(s.x()), y0 = std::floor(s.y());
        const float ax = s.x() - x0, ay = s.y() - y0, bx = 1.0f - ax, by = 1.0f - ay;
        const float w00 = bx * by, w10 = ax * by, w01 = bx * ay, w11 = ax * ay;
        float sum = 0;
        for (int r = 0; r < Side; ++r) {
            const std::uint8_t* p = image.data.get() + std::ptrdiff_t(int(y0) - half + r) * width + (int(x0) - half);
            for (int col = 0; col < Side; ++col) {
                const float v = float(p[col]) * w00 + float(p[col + 1]) * w10 + float(p[col + width]) * w01 +
                                float(p[col + width + 1]) * w11;
                const int i = r * Side + col;
                sum += w[i] * (v - patch[i]) * (v - patch[i]) * scale;
            }
        }
        best = std::min(best, sum / float(Side * Side));
    }
    return best;
}

// The seed points (world): result.matched_p3ds over the first inlier range, the range clamped to
// the list, or all points when the result has no range.
std::vector<Eigen::Vector3f> seedPoints(const ResultLoc& result, const MultiviewPoints& points);

struct Epipolar {
    Eigen::Vector2f direction = Eigen::Vector2f::Zero();  // unit, or zero
    Eigen::Vector2f pixel = Eigen::Vector2f::Zero();      // of the point at the given depth
};
// The projections q1, q2 into view of the points at depth t and t + 0.001 on the reference
// camera-frame unit ray (each (0, 0) when its view-frame z ≤ 0.05 or the model refuses it);
// direction (q2 − q1)/|q2 − q1|, or q2 − q1 when that is zero.
Epipolar epipolarDirection(const CameraInWorld& reference, const CameraInWorld& view, const Eigen::Vector3f& ray,
                           float t);

// The reference camera-frame point p seen in the view's camera frame.
inline Eigen::Vector3f toView(const CameraInWorld& reference, const CameraInWorld& view, const Eigen::Vector3f& p) {
    return view.pose.R.transpose() * (reference.pose * p - view.pose.t);
}

// One other view: the stereo partner (index 0) or a neighbour keyframe's reference camera.
struct ViewData {
    Image<const std::uint8_t> grey;
    Image<const std::int16_t> gradient;
    CameraInWorld camera;
    const Keyframe* keyframe = nullptr;
    // The same images as pairs, read by the plane warps when set.
    std::shared_ptr<const TapPairs> pairs{};
};

struct DepthSample {
    float score = 0;
    float depth = 0;
    Eigen::Vector2f pixel = Eigen::Vector2f::Zero();
};

// With at least three samples: ambiguous when the best score among the samples lying more than
// 1.5 px from the best one exceeds best − margin. The neighbour of a peak on a 1-px search step
// always scores close to it, so comparing with the runner-up would reject nearly every match.
bool ambiguous(const std::vector<DepthSample>& samples, float margin);
// Depth spread of the samples within margin of the best (half the gap to the nearest other
// depth when that spread is 0); the largest float for fewer than two samples.
float depthSpread(const std::vector<DepthSample>& samples, float bestDepth, float margin);

// Scores a plane hypothesis of one cell in one view: the four corner rays (centre ± 5 px) cut by
// the plane, projected into the view, and the homography patch there compared with `compare`.
struct PlaneWarp {
    const Patch* compare = nullptr;
    const ViewData* view = nullptr;
    Eigen::Vector2f centre = Eigen::Vector2f::Zero();
    const CameraInWorld* reference = nullptr;
    float weight = 1.0f;
    // Unit ray of the centre and its local frame e1 = normalise(ŷ × d), e2 = d × e1.
    Eigen::Vector3f d = Eigen::Vector3f::UnitZ(), e1 = Eigen::Vector3f::UnitX(), e2 = Eigen::Vector3f::UnitY();
    // Order (−5, −5), (+5, −5), (+5, +5), (−5, +5), reference camera frame, unit length.
    std::array<Eigen::Vector3f, 4> corners{};

    static PlaneWarp make(const Patch& compare, const ViewData& view, const CameraInWorld& reference,
                          const Eigen::Vector2f& centre);

    // (θ, φ) = (asin(n·e2), asin(−n·e1)).
    Eigen::Vector2f angles(const Eigen::Vector3f& n) const;
    // −sin φ·e1 + sin θ·e2 − √(1 − sin²φ − sin²θ)·d: always faces the camera.
    Eigen::Vector3f normal(float theta, float phi) const;
    // False when the normal is not finite, a corner meets the plane below 0.05 of its ray, lies
    // behind the view (z ≤ 0.05), does not project or falls outside [2, W − 3] × [2, H − 3].
    bool cost(float theta, float phi, float depth, Patch& slot, float& cost) const;
    // cost() at two depths, each result (return, slot, cost) bit for bit as cost() alone: the
    // two evaluations interleaved so that one's sums do not wait for the other's.
    void costBoth(float theta, float phi, const float (&depth)[2], std::array<Patch, 2>& slots,
                  std::array<float, 2>& costs, std::array<bool, 2>& ok) const;
    // The centre point at depth t projected into the view ((0, 0) when it does not project).
    Eigen::Vector2f centrePixel(float depth) const;
    // The warped patch of cost(), not yet normalised; false where cost() is.
    bool warpedPatch(const Eigen::Vector3f& n, float depth, Patch& slot) const;
};

struct CellState {
    std::int32_t slamCount = 0;
    std::int32_t sampleCount = 0;
    std::int32_t state = 0;  // 0 not queued, 1 queued, 2 done
    float key = 0;
    float score = 0;
    Eigen::Vector2f pixel = Eigen::Vector2f::Zero();  // in the stereo partner
    float depth = 0;
    std::uint64_t viewCount = 0;
};

struct ViewPatch {
    fq::Transform_<float> pose;  // camera to world
    Patch patch;
};

// The data of one call, shared by its stages.
struct MultiviewContext {
    MultiviewPreProcessingConfig settings;
    CameraInWorld reference;
    Image<const std::uint8_t> grey;
    Image<const std::int16_t> gradient;
    std::vector<ViewData> views;  // index 0 the stereo partner
    std::size_t neededViews = 1;
    TangentPlanes planes;
    std::vector<CellState> cells;
    std::vector<Eigen::Vector2f> depthInterval;  // (lo, hi), [minDepth, maxDepth] until refined
    std::vector<Eigen::Vector3f> cellRays;       // unit ray of each cell's centre pixel
    std::set<std::uint32_t> rejected;
    // Neighbour-keyframe samples per cell: depth (min, max), the normal of the nearest one.
    std::vector<Eigen::Vector2f> sampleDepthRange;
    std::vector<Eigen::Vector3f> nearestSampleNormal;

    // Sizes the image, the cells and their rays; labels every pixel with its grid cell when
    // gridLabels is set (the pipeline labels by segmentation instead).
    void init(int width, int height, bool gridLabels);
    bool centreInside(std::uint32_t k) const;  // 5 < x < W − 6 and 5 < y < H − 6
    std::vector<PlaneWarp> warps(const Patch& compare, std::uint32_t k) const;
    void removePlane(std::uint32_t k);
};

struct ExplorationItem {
    float key;
    std::uint64_t cell;
    bool operator<(const ExplorationItem& o) const { return key < o.key; }
};
// Largest key on top.
using ExplorationQueue = std::priority_queue<ExplorationItem>;

// Seeding: the SLAM points (world) summed into the cells they project to, and (optionally) the
// neighbour keyframes' planes; each returns the count taken.
std::size_t seedFromSlamPoints(MultiviewContext& cx, const std::vector<Eigen::Vector3f>& world);
std::size_t seedFromOtherKeyframes(MultiviewContext& cx);
// Averages the seeds, predicts their partner pixels and queues every seeded cell (key 0 within
// 6 px of the border); returns the smallest key of the SLAM-seeded cells.
float setUpQueue(MultiviewContext& cx, ExplorationQueue& queue);
// Best-first growth: pops the most distinctive cell, searches its match along the partner's
// epipolar line within the window of its prior, refines it over the other views and queues its
// neighbours.
void explore(MultiviewContext& cx, ExplorationQueue& queue, float minSeedKey);

struct Refinement {
    float depth = 0;
    std::vector<ViewPatch> accepted;
};
// The depth interval of cell k narrowed view by view, shortest epipolar segment first, until
// it is at most depthIntervalDone wide with neededViews views; writes depthInterval[k].
Refinement refineDepth(MultiviewContext& cx, std::uint32_t k, const w::Ray& worldRay, float depth, float theta,
                       float phi, std::vector<PlaneWarp>& warps, const Patch& reference);

// Ray-plane depth along the cell's unit ray for the plane through m with normal n.
inline float rayPlaneDepth(const Eigen::Vector3f& r, const Eigen::Vector3f& m, const Eigen::Vector3f& n) {
    return m.dot(n) / r.dot(n);
}
// Turns n toward the camera for the point m; true when then seen within maxNormalAngleDeg.
bool faceCamera(const Eigen::Vector3f& m, Eigen::Vector3f& n, float maxNormalAngleDeg);

// The stages after the exploration, in their order.
void filterAndRefine(MultiviewContext& cx);
void filterPass(MultiviewContext& cx, bool last);
void refinePass(MultiviewContext& cx);
void optimiseDepthAndNormals(MultiviewContext& cx);
void fillSinglePlanes(MultiviewContext& cx);
void fillBorderPlanes(MultiviewContext& cx);
void fillPlanarHoles(MultiviewContext& cx);

}  // namespace mv
}  // namespace sr
