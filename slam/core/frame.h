// Frame records of the SLAM library: w::Frame (one camera's image with its features),
// w::Frames (one capture of all cameras) and fq::Frame (an image seen by descriptor extraction).
#pragma once

#include "slam/core/descriptor_facd.h"
#include "slam/core/image.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace w {

// The per-capture exposure word of the device: the session reads gain and exposure from it; the
// four further bytes are carried as they are.
struct ExposureWord {
    std::uint16_t gain = 0;
    std::uint16_t exposure = 0;
    std::array<std::uint8_t, 4> further{};
};
static_assert(sizeof(ExposureWord) == 8);

using Descriptors = std::vector<DescriptorFACD, Eigen::aligned_allocator<DescriptorFACD>>;
using Points2f = std::vector<Eigen::Vector2f, Eigen::aligned_allocator<Eigen::Vector2f>>;

// One camera's image of a capture. Copies share the pixels and copy the features.
struct Frame {
    fqMat image;
    std::uint64_t index = 0;  // camera index within its frame set
    Descriptors descriptors;  // descriptors[k] describes points[k]
    Points2f points;          // feature positions, pixels
    double time = -1.0;       // seconds
    ExposureWord exposure;
    std::int16_t capture_value = 0;  // the device's per-capture 16-bit value, carried as is
};

// One capture of all cameras.
struct Frames {
    std::vector<Frame> frames;  // one per camera, in camera order
    // Per-set callback, given a pointer to the SLAM loop's feature record of the set (a
    // FrameSetFeatures).
    std::function<void(const void*)> on_release;
    // Seconds: [0] interval since the previous set's arrival, [1] arrival host time, [2] time
    // handed to the SLAM loop, [3] a further time of the input side.
    std::array<double, 4> timestamps{-1.0, -1.0, -1.0, -1.0};
    std::int64_t capture_id = -1;  // the device value mirrored as the public capture id

    std::size_t size() const { return frames.size(); }
    // Throws std::out_of_range for i >= size() (a negative index converts to a huge one).
    const Frame& at(std::size_t i) const { return frames.at(i); }
    // The first frame's time; -1 for an empty set.
    double sec() const { return frames.empty() ? -1.0 : frames.front().time; }
};

// The SLAM loop's feature record of one frame set, as the per-set callback reads it: the frames,
// the 2-D points and their descriptors of all cameras, and per camera the range [first, end) of
// its entries in those two lists.
struct FrameSetFeatures {
    const std::vector<Frame>* frames = nullptr;
    const Points2f* points = nullptr;
    const Descriptors* descriptors = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> camera_ranges;
};

}  // namespace w

namespace fq {

// An image as descriptor extraction sees it; shares the pixels of the fqMat it was made from.
struct Frame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::shared_ptr<const std::uint8_t> data;

    Frame() = default;
    explicit Frame(const fqMat& image) : width(image.cols), height(image.rows), data(image.data) {}
};

}  // namespace fq
