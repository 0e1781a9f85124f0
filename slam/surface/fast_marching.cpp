#include "slam/surface/fast_marching.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sr {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kLargest = std::numeric_limits<float>::max();
constexpr auto kFrozen = std::uint8_t(MarchState::Frozen);
constexpr auto kKnown = std::uint8_t(MarchState::Known);
constexpr auto kTrial = std::uint8_t(MarchState::Trial);
constexpr auto kFar = std::uint8_t(MarchState::Far);

[[noreturn]] void badSize() { throw std::runtime_error("sr::FastMarching: bad input images size"); }
[[noreturn]] void outsideInterior() {
    throw std::out_of_range("sr::FastMarching: start or target outside the image interior");
}

std::shared_ptr<std::uint8_t[]> allocateStates(int width, int height) {
    if (width < 0 || height < 0)
        throw std::invalid_argument("sr::FastMarching: negative size " + std::to_string(width) + " x " +
                                    std::to_string(height));
    // The queue holds pixel indices of 32 bits.
    if (std::uint64_t(width) * std::uint64_t(height) > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument("sr::FastMarching: size " + std::to_string(width) + " x " +
                                    std::to_string(height) + " has too many pixels");
    return std::shared_ptr<std::uint8_t[]>(new std::uint8_t[std::size_t(width) * std::size_t(height)]);
}

// Rows 0, 1, h − 2, h − 1 and columns 0, 1, w − 2, w − 1; on an image smaller than 5 × 5 that is
// every pixel.
void freeze(std::uint8_t* state, int width, int height) {
    const std::size_t w = std::size_t(width);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = state + std::size_t(y) * w;
        if (y < 2 || y >= height - 2) {
            std::fill(row, row + w, kFrozen);
            continue;
        }
        for (int x : {0, 1, width - 2, width - 1})
            if (x >= 0 && x < width) row[x] = kFrozen;
    }
}

// The queue key of the update: the solution u of (u − a)² + (u − b)² = c² when it exists, else
// the one-sided step.
inline float eikonal(float a, float b, float c) {
    const float d = 2.0f * c * c - (a - b) * (a - b);
    return d >= 0.0f ? (a + b + std::sqrt(d)) * 0.5f : std::min(a, b) + c;
}

// The pixels are accepted all over the image (every seed's front grows at once), so the rows
// around the next pixel to accept are fetched while the current one is processed.
template <typename... Rows>
inline void prefetchAround(std::ptrdiff_t i, std::ptrdiff_t w, const Rows*... rows) {
    (__builtin_prefetch(rows + i - w), ...);
    (__builtin_prefetch(rows + i), ...);
    (__builtin_prefetch(rows + i + w), ...);
}

inline float guideDifference(std::uint8_t a, std::uint8_t b) { return float(std::abs(int(a) - int(b))); }
inline float guideDifference(float a, float b) { return std::fabs(a - b); }

#if defined(__SSE2__)
// Float selections on SSE lanes: a compiler turns the plain conditional into a branch, and which
// neighbour is smaller is a coin toss for a predictor.
struct Lane {
    __m128 v;
    explicit Lane(float x) : v(_mm_set_ss(x)) {}
    explicit Lane(__m128 x) : v(x) {}
    float value() const { return _mm_cvtss_f32(v); }
};
inline Lane less(Lane a, Lane b) { return Lane(_mm_cmplt_ss(a.v, b.v)); }
inline Lane atLeast(Lane a, Lane b) { return Lane(_mm_cmpge_ss(a.v, b.v)); }
inline Lane select(Lane mask, Lane x, Lane y) { return Lane(_mm_or_ps(_mm_and_ps(mask.v, x.v), _mm_andnot_ps(mask.v, y.v))); }
inline Lane mask(bool b) { return Lane(_mm_castsi128_ps(_mm_cvtsi32_si128(-int(b)))); }
inline std::uint32_t select(Lane mask, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t m = std::uint32_t(_mm_cvtsi128_si32(_mm_castps_si128(mask.v)));
    return (x & m) | (y & ~m);
}
#else
struct Lane {
    float v;
    bool m = false;
    explicit Lane(float x) : v(x) {}
    Lane(float x, bool mask) : v(x), m(mask) {}
    float value() const { return v; }
};
inline Lane less(Lane a, Lane b) { return Lane(0.0f, a.v < b.v); }
inline Lane atLeast(Lane a, Lane b) { return Lane(0.0f, a.v >= b.v); }
inline Lane select(Lane mask, Lane x, Lane y) { return mask.m ? x : y; }
inline Lane mask(bool b) { return Lane(0.0f, b); }
inline std::uint32_t select(Lane mask, std::uint32_t x, std::uint32_t y) { return mask.m ? x : y; }
#endif

// The segmentation's arrival, label and guide value of one pixel side by side: a pixel's update
// reads its four neighbours, and with separate images every one of them costs a line of each. The
// label is 16-bit while the seeds allow it (its largest value then marks no label).
template <typename G, typename L>
struct Record {
    float arrival;
    L label;
    G guide;
};

// The segmentation's new arrival value at pixel i. Horizontal pass (right, left), then vertical
// (down, up): t is the smallest difference + arrival over all four, the update uses each pass's
// first strict smallest, its difference and arrival.
template <typename G, typename L>
inline float segmentationUpdate(const Record<G, L>* r, std::ptrdiff_t i, std::ptrdiff_t w, float stepCost) {
    const G gi = r[i].guide;
    const float d0 = guideDifference(gi, r[i + 1].guide), d1 = guideDifference(gi, r[i - 1].guide);
    const float d2 = guideDifference(gi, r[i + w].guide), d3 = guideDifference(gi, r[i - w].guide);
    const float a0 = r[i + 1].arrival, a1 = r[i - 1].arrival, a2 = r[i + w].arrival, a3 = r[i - w].arrival;
    const float s0 = d0 + a0, s1 = d1 + a1, s2 = d2 + a2, s3 = d3 + a3;
    const float t = std::min(std::min(std::min(std::min(kLargest, s0), s1), s2), s3);

    const Lane largest(kLargest), zero(0.0f);
    const Lane h0 = less(Lane(s0), largest);
    const Lane h1 = less(Lane(s1), select(h0, Lane(s0), largest));
    const float gh = select(h1, Lane(d1), select(h0, Lane(d0), zero)).value();
    const float ah = select(h1, Lane(a1), select(h0, Lane(a0), largest)).value();
    const Lane v0 = less(Lane(s2), largest);
    const Lane v1 = less(Lane(s3), select(v0, Lane(s2), largest));
    const float gv = select(v1, Lane(d3), select(v0, Lane(d2), zero)).value();
    const float av = select(v1, Lane(a3), select(v0, Lane(a2), largest)).value();

    const float c = (gh + gv) * 0.5f + stepCost;
    const float d = 2.0f * c * c - (ah - av) * (ah - av);
#if defined(__SSE2__)
    const Lane root(_mm_sqrt_ss(_mm_set_ss(d)));  // NaN below 0, without the errno path
    return select(atLeast(Lane(d), zero), Lane((ah + av + root.value()) * 0.5f), Lane(t + stepCost)).value();
#else
    return d >= 0.0f ? (ah + av + std::sqrt(d)) * 0.5f : t + stepCost;
#endif
}

// The segmentation's march over records r with the seeds already queued and the frame frozen.
template <typename G, typename L>
void segment(Record<G, L>* r, std::uint8_t* state, std::ptrdiff_t w, float stepCost, fq::KeyedHeap& queue) {
    while (!queue.empty()) {
        const std::ptrdiff_t centre = queue.topIndex();
        queue.pop();
        // The pixels are accepted all over the image, each a miss: the rows around the next one
        // and the two candidates after it are fetched while this one is processed. The updates
        // of the pixels above and below the next one read two rows further.
        if (queue.size() >= 3) {
            prefetchAround(queue.indexAt(1), w, state, r);
            prefetchAround(queue.indexAt(2), w, state, r);
        }
        if (!queue.empty()) {
            const std::ptrdiff_t next = queue.topIndex();
            prefetchAround(next, w, state, r);
            prefetchAround(next, 2 * w, r);
        }
        if (state[centre] == kTrial) {
            // The label is settled on acceptance from the accepted neighbours alone: a label taken
            // from a neighbour that was still Trial could change with it afterwards and leave this
            // pixel cut off from its region. Each accepted pixel then joins its seed through
            // pixels of its own label, accepted before it. The first strict minimum wins; the
            // choice is made without branches, as it is a coin toss for a predictor.
            const G gc = r[centre].guide;
            const std::ptrdiff_t q[4] = {centre + 1, centre - 1, centre + w, centre - w};
            float t = kLargest;
            std::uint32_t l = r[centre].label;
            for (const std::ptrdiff_t j : q) {
                const Lane s = select(mask(state[j] == kKnown), Lane(guideDifference(gc, r[j].guide) + r[j].arrival),
                                      Lane(kInfinity));
                const Lane smaller = less(s, Lane(t));
                t = select(smaller, s, Lane(t)).value();
                l = select(smaller, std::uint32_t(r[j].label), l);
            }
            r[centre].label = L(l);
        }
        state[centre] = kKnown;
        const std::ptrdiff_t offsets[4] = {1, w, -1, -w};
        for (const std::ptrdiff_t o : offsets) {
            const std::ptrdiff_t i = centre + o;
            if (state[i] < kTrial) continue;
            r[i].arrival = segmentationUpdate(r, i, w, stepCost);
        }
        for (const std::ptrdiff_t o : offsets) {
            const std::ptrdiff_t i = centre + o;
            if (state[i] != kFar) continue;
            state[i] = kTrial;
            queue.push(r[i].arrival, std::uint32_t(i));
        }
    }
    queue.clear();
}

// Fills the records, queues the seeds (label = list index), freezes the frame, marches and writes
// the arrival and label images.
template <typename L, typename G>
void runSegmentation(void* storage, const G* g, std::uint8_t* state, int width, int height, float stepCost,
                     const std::vector<Eigen::Vector2i>& seeds, std::uint32_t* label, float* A,
                     fq::KeyedHeap& queue) {
    constexpr L none = std::numeric_limits<L>::max();
    const std::size_t n = std::size_t(width) * std::size_t(height);
    Record<G, L>* r = static_cast<Record<G, L>*>(storage);
    for (std::size_t i = 0; i < n; ++i) r[i] = Record<G, L>{kInfinity, none, g[i]};
    std::fill(state, state + n, kFar);
    queue.clear();
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        const Eigen::Vector2i& p = seeds[s];
        if (!insideMarchInterior(p.x(), p.y(), width, height)) continue;
        const std::size_t i = std::size_t(p.y()) * std::size_t(width) + std::size_t(p.x());
        if (state[i] == kKnown) continue;
        r[i].arrival = 0.0f;
        r[i].label = L(s);
        state[i] = kKnown;
        queue.push(0.0f, std::uint32_t(i));
    }
    freeze(state, width, height);
    segment(r, state, width, stepCost, queue);
    for (std::size_t i = 0; i < n; ++i) {
        A[i] = r[i].arrival;
        label[i] = r[i].label == none ? 0xFFFFFFFFu : std::uint32_t(r[i].label);
    }
}

}  // namespace

template <typename T>
FastMarching<T>::FastMarching(int width, int height)
    : width_(width), height_(height), state_(allocateStates(width, height)) {}

template <typename T>
FastMarching<T>::~FastMarching() = default;

template <typename T>
void FastMarching<T>::prepare(const Image<T>& arrival) {
    const std::size_t n = std::size_t(width_) * std::size_t(height_);
    std::fill(state_.get(), state_.get() + n, kFar);
    std::fill(arrival.data.get(), arrival.data.get() + n, T(kInfinity));
    queue_.clear();
}

template <typename T>
void FastMarching<T>::seed(int x, int y, T* arrival) {
    const std::size_t i = std::size_t(y) * std::size_t(width_) + std::size_t(x);
    arrival[i] = T(0);
    state_[i] = kKnown;
    queue_.push(0.0f, std::uint32_t(i));
}

template <typename T>
void FastMarching<T>::updateNeighbours(std::uint32_t p, const T* cost, T* arrival) {
    const std::ptrdiff_t w = width_;
    std::uint8_t* state = state_.get();
    const std::ptrdiff_t centre = p;
    const std::ptrdiff_t offsets[4] = {1, w, -1, -w};
    for (const std::ptrdiff_t o : offsets) {
        const std::ptrdiff_t i = centre + o;
        if (state[i] < kTrial) continue;
        const T a = std::min(arrival[i - 1], arrival[i + 1]);
        const T b = std::min(arrival[i - w], arrival[i + w]);
        arrival[i] = eikonal(a, b, cost[i]);
    }
    for (const std::ptrdiff_t o : offsets) {
        const std::ptrdiff_t i = centre + o;
        if (state[i] != kFar) continue;
        state[i] = kTrial;
        queue_.push(float(arrival[i]), std::uint32_t(i));
    }
}

template <typename T>
std::uint32_t FastMarching<T>::acceptTop() {
    const std::uint32_t p = queue_.topIndex();
    queue_.pop();
    state_[p] = kKnown;
    if (!queue_.empty()) prefetchAround(queue_.topIndex(), width_, state_.get());
    return p;
}

template <typename T>
std::vector<typename FastMarching<T>::Pixel> FastMarching<T>::compute(const Image<const T>& cost, int startRow,
                                                                      int targetRow, Image<T> arrival,
                                                                      int maxCount) {
    if (cost.width != width_ || cost.height != height_ || arrival.width != width_ || arrival.height != height_ ||
        !cost.data || !arrival.data)
        badSize();
    if (!insideMarchInterior(2, startRow, width_, height_) || !insideMarchInterior(2, targetRow, width_, height_))
        outsideInterior();
    const int limit = width_ - 4;
    if (maxCount < 0 || maxCount > limit) maxCount = limit;

    prepare(arrival);
    T* a = arrival.data.get();
    for (int x = 2; x < width_ - 2; ++x) seed(x, startRow, a);
    freeze(state_.get(), width_, height_);

    std::vector<Pixel> reached;
    const std::uint32_t rowStart = std::uint32_t(targetRow) * std::uint32_t(width_);
    while (!queue_.empty()) {
        const std::uint32_t p = acceptTop();
        if (p - rowStart < std::uint32_t(width_)) {
            reached.emplace_back(int(p - rowStart), targetRow);
            if (int(reached.size()) == maxCount) break;
        }
        updateNeighbours(p, cost.data.get(), a);
    }
    queue_.clear();
    return reached;
}

template <typename T>
void FastMarching<T>::compute(const Image<const T>& cost, const Pixel& start, const Pixel& target,
                              Image<T> arrival) {
    if (cost.width != width_ || cost.height != height_ || arrival.width != width_ || arrival.height != height_ ||
        !cost.data || !arrival.data)
        badSize();
    if (!insideMarchInterior(start.x(), start.y(), width_, height_) ||
        !insideMarchInterior(target.x(), target.y(), width_, height_))
        outsideInterior();

    prepare(arrival);
    T* a = arrival.data.get();
    seed(start.x(), start.y(), a);
    freeze(state_.get(), width_, height_);

    const std::uint32_t stop = std::uint32_t(target.y()) * std::uint32_t(width_) + std::uint32_t(target.x());
    while (!queue_.empty()) {
        const std::uint32_t p = acceptTop();
        if (p == stop) break;
        updateNeighbours(p, cost.data.get(), a);
    }
    queue_.clear();
}

template <typename G>
FastMarchingSegmentation<G>::FastMarchingSegmentation(int width, int height)
    : width_(width), height_(height), state_(allocateStates(width, height)), ownArrival_(width, height) {}

template <typename G>
FastMarchingSegmentation<G>::~FastMarchingSegmentation() = default;

template <typename G>
void FastMarchingSegmentation<G>::compute(const Image<const G>& guide, float stepCost,
                                          const std::vector<Pixel>& seeds, Image<std::uint32_t> labels,
                                          Image<float>* arrival) {
    if (guide.width != width_ || guide.height != height_ || labels.width != width_ || labels.height != height_ ||
        !guide.data || !labels.data)
        badSize();
    if (arrival && (arrival->width != width_ || arrival->height != height_ || !arrival->data)) badSize();

    float* A = (arrival ? arrival->data : ownArrival_.data).get();
    if (!records_)
        records_ = std::shared_ptr<unsigned char[]>(
            new unsigned char[std::size_t(width_) * std::size_t(height_) * sizeof(Record<G, std::uint32_t>)]);
    // Labels of 16 bits while every seed index fits below their largest value.
    if (seeds.size() < std::numeric_limits<std::uint16_t>::max())
        runSegmentation<std::uint16_t>(records_.get(), guide.data.get(), state_.get(), width_, height_, stepCost, seeds,
                                       labels.data.get(), A, queue_);
    else
        runSegmentation<std::uint32_t>(records_.get(), guide.data.get(), state_.get(), width_, height_, stepCost, seeds,
                                       labels.data.get(), A, queue_);
}

template class FastMarching<float>;
template class FastMarchingSegmentation<std::uint8_t>;
template class FastMarchingSegmentation<float>;

}  // namespace sr
