// Fast marching on a pixel grid: arrival images of a front spreading through 4-neighbours at a
// per-pixel cost, and the segmentation that labels each pixel with the seed whose front comes first.
#pragma once

#include "slam/surface/keyed_heap.h"
#include "slam/surface/image.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

namespace sr {

// One queued pixel; cells order by value alone (equal values are not broken by position).
struct Cell {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float value = 0.0f;

    Cell() = default;
    Cell(std::int32_t x_, std::int32_t y_, float value_) : x(x_), y(y_), value(value_) {}

    bool operator>(const Cell& other) const { return value > other.value; }
    bool operator<(const Cell& other) const { return value < other.value; }
};

// Per-pixel state of a march. Frozen is the two-pixel frame of the image, which no front enters:
// the neighbour updates read one pixel beyond a queued pixel and stay inside the image.
enum class MarchState : std::uint8_t { Frozen = 0, Known = 1, Trial = 2, Far = 3 };

// Seeds, start rows, start and target pixels must satisfy 2 ≤ x ≤ width − 3 and 2 ≤ y ≤ height − 3.
inline bool insideMarchInterior(int x, int y, int width, int height) {
    return x >= 2 && y >= 2 && x <= width - 3 && y <= height - 3;
}

// A pixel is queued once, with the value it had when the front first reached it; later updates
// change its arrival value but not its queue key, so pixels are accepted in the order of their
// first-reached values, equal values in the order fq::Heap<Cell> gives them. Every compute starts
// from scratch; one object serves any number of runs of its size, on one thread at a time.
template <typename T>
class FastMarching {
public:
    using Pixel = Eigen::Vector2i;

    // Negative sizes, or more than 2^32 − 1 pixels, throw std::invalid_argument.
    FastMarching(int width, int height);
    virtual ~FastMarching();

    // Marches from every pixel (x, startRow), 2 ≤ x < width − 2, and returns the pixels of the
    // target row in the order they are accepted, stopping once maxCount of them are; maxCount 0
    // marches until the queue is empty, below 0 or above width − 4 it becomes width − 4.
    // cost and arrival must have the object's size, else std::runtime_error
    // "sr::FastMarching: bad input images size"; a start or target row outside the march
    // interior throws std::out_of_range. Nothing is written on either error.
    std::vector<Pixel> compute(const Image<const T>& cost, int startRow, int targetRow, Image<T> arrival,
                               int maxCount);

    // Marches from start until target is accepted (or the queue is empty). Errors as above.
    void compute(const Image<const T>& cost, const Pixel& start, const Pixel& target, Image<T> arrival);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    // States Far, arrivals +infinity, queue empty.
    void prepare(const Image<T>& arrival);
    void seed(int x, int y, T* arrival);
    // Accepts the top pixel and returns its index y·width + x.
    std::uint32_t acceptTop();
    // Updates the 4 neighbours of pixel i and queues the Far ones.
    void updateNeighbours(std::uint32_t i, const T* cost, T* arrival);

    std::int32_t width_;
    std::int32_t height_;
    std::shared_ptr<std::uint8_t[]> state_;
    // Pixel indices keyed by their first-reached values.
    fq::KeyedHeap queue_;
};

// Labels are seed indices in list order; 0xFFFFFFFF marks an unlabelled pixel (the frame, a
// pixel no front reached, and every pixel of a run without seeds inside the interior). A pixel
// takes its label when it is accepted, from the accepted 4-neighbour with the smallest guide
// difference + arrival (the first of right, left, down, up on a tie), so every region is one
// 4-connected piece around its seed.
template <typename G>
class FastMarchingSegmentation {
public:
    using Pixel = Eigen::Vector2i;
    static constexpr std::uint32_t kNoLabel = 0xFFFFFFFFu;

    // Negative sizes, or more than 2^32 − 1 pixels, throw std::invalid_argument.
    FastMarchingSegmentation(int width, int height);
    virtual ~FastMarchingSegmentation();

    // A step between neighbours costs |guide difference| + stepCost. guide, labels and (when not
    // null) arrival must have the object's size, else std::runtime_error
    // "sr::FastMarching: bad input images size" and nothing is written. A seed outside the march
    // interior is skipped (its label never appears); a seed on a pixel an earlier seed took is
    // skipped too. With a null arrival the object's own image is used.
    void compute(const Image<const G>& guide, float stepCost, const std::vector<Pixel>& seeds,
                 Image<std::uint32_t> labels, Image<float>* arrival);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::int32_t width_;
    std::int32_t height_;
    std::shared_ptr<std::uint8_t[]> state_;
    Image<float> ownArrival_;
    fq::KeyedHeap queue_;
    // Arrival, label and guide value of each pixel side by side during a compute (made by the
    // first one), copied to the arrival and label images at its end.
    std::shared_ptr<unsigned char[]> records_;
};

extern template class FastMarching<float>;
extern template class FastMarchingSegmentation<std::uint8_t>;
extern template class FastMarchingSegmentation<float>;

}  // namespace sr
