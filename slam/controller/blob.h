// LED blobs of a grey image: 8-connected labelling by a two-row scan with Rem's union-find, the
// blob tests and weighted centres, a local-contrast enhancement, and two small numeric helpers.
#pragma once

#include "slam/core/image.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace ctrl {

struct Blob {
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
    Eigen::Vector2d center = Eigen::Vector2d::Zero();  // pixels, x = column, y = row, pixel centres at integers
    std::int32_t area = 0;                             // pixels of the region
    double squaredRadius = 0;                          // area / π
};

// The thresholds of the blob tests (the tracker's parameters).
struct BlobParams {
    int blobThreshold = 70;  // foreground from this grey level on
    int blobMinPeak = 130;
    int blobMinPeakLarge = 190;  // peak needed from blobLargeArea pixels on
    int blobLargeArea = 5;
    int blobMaxArea = 1256;
    double blobMaxElongation = 3.0;     // ratio of the two weighted spreads
    double blobElongationMinArea = 3.0;  // the elongation test applies above this area
};

// Union-find over provisional labels; the root of a set is its smallest label.
class RemSP {
public:
    // Parents for `capacity` labels, entry 0 (the background) holding 0.
    explicit RemSP(std::uint32_t capacity);
    std::uint32_t newLabel() {
        parent_[next_] = next_;
        return next_++;
    }
    // Unites the sets of i and j (splicing) and returns the root of the union.
    std::uint32_t merge(std::uint32_t i, std::uint32_t j);
    // Replaces each parent by its final label, regions numbered 1… in the order of their roots;
    // returns the label count including the background.
    std::uint32_t flatten();
    std::uint32_t parent(std::uint32_t i) const { return parent_[i]; }
    std::uint32_t size() const { return next_; }

private:
    std::unique_ptr<std::uint32_t[]> parent_;
    std::uint32_t next_ = 1;
};

// Labels the pixels strictly above `threshold`, 8-connected, into width × height labels (row
// stride = width); regions are numbered in the order a two-row stripe scan first meets them.
// labelCount receives the region count + 1. Sizes at or below 0 label nothing (count 1).
void ctbLabeling(int width, int height, const std::uint8_t* pixels, std::uint8_t threshold, std::uint32_t* labels,
                 std::uint32_t& labelCount);

// Appends the regions of an 8-bit image that pass the tests, in label order. An image without
// pixels, or of another element type, gives nothing.
void detectBlobs(const BlobParams& params, const fqMat& image, int minArea, std::vector<Blob>& blobs);

// Replaces the image's buffer by the local contrast: per interior pixel min(255, Σ max(0, c − n))
// over its 3 × 3 neighbourhood; the border stays 0.
void enhanceBlobImage(fqMat& image);

// True when p lies within Margin pixels of the border.
template <int Margin>
bool isOutsideImage(const Eigen::Vector2d& p, int width, int height) {
    return p.x() < Margin + 0.5 || p.y() < Margin + 0.5 || p.x() >= width - Margin - 1 || p.y() >= height - Margin - 1;
}
extern template bool isOutsideImage<5>(const Eigen::Vector2d&, int, int);

// x rounded to `digits` decimal places, halves away from zero.
double roundAt(int digits, double x);

}  // namespace ctrl
