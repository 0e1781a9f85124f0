#include "slam/surface/fast_marching.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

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

    const std::ptrdiff_t w = width_;
    const std::size_t n = std::size_t(width_) * std::size_t(height_);
    std::uint8_t* state = state_.get();
    float* A = (arrival ? arrival->data : ownArrival_.data).get();
    std::uint32_t* label = labels.data.get();
    const G* g = guide.data.get();

    std::fill(state, state + n, kFar);
    std::fill(A, A + n, kInfinity);
    std::fill(label, label + n, kNoLabel);
    queue_.clear();

    for (std::size_t s = 0; s < seeds.size(); ++s) {
        const Pixel& p = seeds[s];
        if (!insideMarchInterior(p.x(), p.y(), width_, height_)) continue;
        const std::size_t i = std::size_t(p.y()) * std::size_t(width_) + std::size_t(p.x());
        if (state[i] == kKnown) continue;
        A[i] = 0.0f;
        label[i] = std::uint32_t(s);
        state[i] = kKnown;
        queue_.push(0.0f, std::uint32_t(i));
    }
    freeze(state, width_, height_);

    while (!queue_.empty()) {
        const std::ptrdiff_t centre = queue_.topIndex();
        queue_.pop();
        if (!queue_.empty()) prefetchAround(queue_.topIndex(), w, state, A, label, g);
        if (state[centre] == kTrial) {
            // The label is settled on acceptance from the accepted neighbours alone: a label taken
            // from a neighbour that was still Trial could change with it afterwards and leave this
            // pixel cut off from its region. Each accepted pixel then joins its seed through
            // pixels of its own label, accepted before it.
            const G gc = g[centre];
            const std::ptrdiff_t q[4] = {centre + 1, centre - 1, centre + w, centre - w};
            float t = kLargest;
            for (const std::ptrdiff_t j : q)
                if (state[j] == kKnown) {
                    const float s = guideDifference(gc, g[j]) + A[j];
                    if (s < t) {
                        t = s;
                        label[centre] = label[j];
                    }
                }
        }
        state[centre] = kKnown;
        const std::ptrdiff_t offsets[4] = {1, w, -1, -w};
        for (const std::ptrdiff_t o : offsets) {
            const std::ptrdiff_t i = centre + o;
            if (state[i] < kTrial) continue;
            const G gi = g[i];
            // Horizontal pass (right, left), then vertical (down, up): t is the smallest difference +
            // arrival over all four, the update uses each pass's own smallest.
            const std::ptrdiff_t q[4] = {i + 1, i - 1, i + w, i - w};
            float diff[4];
            float sum[4];
            for (int k = 0; k < 4; ++k) {
                diff[k] = guideDifference(gi, g[q[k]]);
                sum[k] = diff[k] + A[q[k]];
            }
            float t = kLargest;
            for (int k = 0; k < 4; ++k) t = std::min(t, sum[k]);
            float gh = 0.0f, ah = kLargest, gv = 0.0f, av = kLargest;
            float sh = kLargest, sv = kLargest;
            for (int k = 0; k < 2; ++k)
                if (sum[k] < sh) {
                    sh = sum[k];
                    gh = diff[k];
                    ah = A[q[k]];
                }
            for (int k = 2; k < 4; ++k)
                if (sum[k] < sv) {
                    sv = sum[k];
                    gv = diff[k];
                    av = A[q[k]];
                }
            const float c = (gh + gv) * 0.5f + stepCost;
            const float d = 2.0f * c * c - (ah - av) * (ah - av);
            A[i] = d >= 0.0f ? (ah + av + std::sqrt(d)) * 0.5f : t + stepCost;
        }
        for (const std::ptrdiff_t o : offsets) {
            const std::ptrdiff_t i = centre + o;
            if (state[i] != kFar) continue;
            state[i] = kTrial;
            queue_.push(A[i], std::uint32_t(i));
        }
    }
    queue_.clear();
}

template class FastMarching<float>;
template class FastMarchingSegmentation<std::uint8_t>;
template class FastMarchingSegmentation<float>;

}  // namespace sr
