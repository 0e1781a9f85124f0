// Circle descriptors: the 16 pixels of the radius-3 corner circle minus the centre pixel,
// compared by their sum of absolute differences (CircleDescriptor with its builder, and
// w::DescriptorCircle in the patch descriptor record).
#pragma once

#include "slam/core/descriptor_facd.h"
#include "slam/core/image.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

using CircleValues = std::array<std::int16_t, 16>;

struct CircleDescriptor {
    CircleValues circle{};  // circle point k minus the centre, k in the corner circle's order
    std::int32_t score = 0;  // a corner score carried with the descriptor

    CircleDescriptor() = default;
    CircleDescriptor(const CircleValues& circle_, int score_) : circle(circle_), score(score_) {}

    // 1 - (sum of |differences|) / 4080: 1 for equal circles, -1 at the largest difference.
    float compare(const CircleDescriptor& other) const;

    bool operator==(const CircleDescriptor& other) const;
    bool operator!=(const CircleDescriptor& other) const { return !(*this == other); }
};

// The circle as a 16 x 1 column, then " : " and the score.
std::ostream& operator<<(std::ostream& os, const CircleDescriptor& d);

// Makes CircleDescriptor records with the circle offsets of one row stride. Points within 3
// pixels of the border read the circle clamped into the image (and score -1); a point outside
// the image gives zero circle values. An image of another stride is read through its own stride.
class BuildCircleDescriptor {
public:
    explicit BuildCircleDescriptor(int stride);

    // With the FAST corner score of the pixel.
    CircleDescriptor operator()(const fqMat& image, int x, int y) const;
    CircleDescriptor operator()(const fqMat& image, int x, int y, int score) const;

private:
    CircleValues build_descriptor(const fqMat& image, int x, int y) const;

    int stride_;
    std::array<int, 25> pixel{};
};

namespace w {

// The circle descriptor in the patch descriptor record: only circle takes part in compare; the
// inherited values and norm are not computed.
struct DescriptorCircle : DescriptorFACD {
    CircleValues circle{};

    using List = std::vector<DescriptorCircle, Eigen::aligned_allocator<DescriptorCircle>>;

    DescriptorCircle() = default;
    // The circle at (x, y), read with the circle offsets of the image's own stride; clamped
    // into the image within 3 pixels of the border, zero outside the image. norm is set to 1.
    DescriptorCircle(const fqMat& image, int x, int y);
    // circle = the values truncated towards zero (saturated to 16 bits; not a number gives 0).
    explicit DescriptorCircle(const std::array<float, 16>& values);

    float compare(const DescriptorCircle& other) const;

    // Appends DescriptorCircle(image, x, y) for every point from first on, coordinates truncated
    // towards zero; a non-finite point gets zero circle values.
    static void bulk_load(const fqMat& image, const DescriptorFACD::Points& points, std::size_t first, List& out);
};

// The circle as a 16 x 1 column.
std::ostream& operator<<(std::ostream& os, const DescriptorCircle& d);

}  // namespace w
