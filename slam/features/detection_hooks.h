// Application hooks of feature detection: functions the application registers for the library to
// call, held in process-wide slots that share one mutex, and descriptors on plain arrays.
#pragma once

#include "slam/core/array.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <mutex>

// Smooths a width x height 8-bit image in place (the width is also the row stride). Called from
// the detectors' threads, so it must tolerate concurrent calls on different buffers.
using ApplyBlurFunction = std::function<void(std::uint8_t* pixels, int width, int height)>;

// The one mutex of every detection hook slot: a getter copies its slot and a setter exchanges it
// while holding it. It is a leaf lock; no hook is called with it held.
std::mutex& detection_hooks_mutex();

// Stores the smoothing function once: a second call returns false, logs the ERROR line
// "ApplyBlurFunctor is already defined" and keeps the first function.
bool set_apply_blur_function(ApplyBlurFunction function);
// A copy of the smoothing slot; empty when nothing was set.
ApplyBlurFunction get_apply_blur_function();

// Plain records exchanged with the application's detection hooks.
namespace fq::fp {

struct Image {
    const std::uint8_t* data = nullptr;  // first pixel, 8-bit grey
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
};

struct DetectorConfig {
    int threshold = 0;
    int target = 0;
    int per_tile = 0;
};

// Entries [begin, end) of a returned array.
struct Range {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

struct Feature {
    fq::Array<float, 2> position{};
    fq::Array<float, 16> descriptor{};
    int id = 0;
};

}  // namespace fq::fp

namespace fq {

// Computes features of count images. Hands back count ranges and point and descriptor arrays
// covering every index they name; the arrays stay the application's.
using ComputeFeaturePointsCallback =
    std::function<void(const fp::Image* images, unsigned count, fp::DetectorConfig& config,
                       Array<float, 2>*& points, Array<short int, 16>*& descriptors,
                       fp::Range*& ranges)>;
using ComputeDetectionsCallback =
    std::function<void(const fp::Image* images, unsigned count, fp::DetectorConfig& config,
                       Array<float, 2>*& points, fp::Range*& ranges)>;
using ComputeDescriptorsCallback =
    std::function<void(const fp::Image* images, unsigned count, const Array<float, 2>* points,
                       Array<short int, 16>*& descriptors, fp::Range*& ranges)>;
using LookForFeaturesCallback = std::function<void(
    unsigned count, const fp::Feature* features, const fp::Range* ranges, fp::Feature*& found,
    fp::Range*& found_ranges, const fp::Image* images, const void** context, bool flag)>;

// Each setter replaces its slot (an empty function empties it); each getter returns a copy.
void setComputeFeaturePointsCallback(ComputeFeaturePointsCallback callback);
ComputeFeaturePointsCallback getComputeFeaturePointsCallback();
void setComputeDetectionsCallback(ComputeDetectionsCallback callback);
ComputeDetectionsCallback getComputeDetectionsCallback();
void setComputeComputeDescriptorsCallback(ComputeDescriptorsCallback callback);
ComputeDescriptorsCallback getComputeComputeDescriptorsCallback();
void setLookForFeaturesCallback(LookForFeaturesCallback callback);
LookForFeaturesCallback getLookForFeaturesCallback();

}  // namespace fq

// The 16 values of the descriptor of the patch at (x, y) of a width x height image (width is
// also the row stride), made with base. A null image or a non-positive size throws
// std::invalid_argument; a base of another shape throws as the descriptor constructor does.
fq::Array<float, 16> build_descriptor(const std::uint8_t* pixels, int width, int height, int x,
                                      int y, const Eigen::MatrixXf& base);
// Normalised correlation of two 16-value descriptors; -1 when either is all zero.
float compare_descriptor(const fq::Array<float, 16>& a, const fq::Array<float, 16>& b);
