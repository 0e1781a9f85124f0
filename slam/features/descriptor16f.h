// 13 x 13 patch descriptors: fq::Descriptor16f (16 projection values of the patch on the base of
// an upright camera) and fq::DescriptorRaw13x13 (which also keeps the patch), made singly, in
// batches of 32, or by fq::extract_descriptor from an fq::Frame.
#pragma once

#include "slam/core/descriptor_facd.h"
#include "slam/core/frame.h"
#include "slam/core/image.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fq {

// 169 pixels of a 13 x 13 patch, row-major: element (dy + 6) * 13 + dx + 6 is pixel
// (x + dx, y + dy); pixels outside the image are 0 and the inside ones keep their places.
using Patch13x13 = std::array<std::uint8_t, 169>;
using Points2f = w::DescriptorFACD::Points;

struct alignas(16) Descriptor16f {
    std::array<float, 16> values{};
    float norm = 0.0f;

    using List = std::vector<Descriptor16f, Eigen::aligned_allocator<Descriptor16f>>;

    Descriptor16f() = default;
    // fq::extract_descriptor on the image.
    Descriptor16f(const fqMat& image, int x, int y);
    // The projection of a 13 x 13 patch.
    explicit Descriptor16f(const Eigen::Matrix<std::uint8_t, 13, 13, Eigen::RowMajor>& patch);
    explicit Descriptor16f(const std::array<std::int16_t, 16>& v);
    explicit Descriptor16f(const std::array<float, 16>& v);
    explicit Descriptor16f(const Eigen::Matrix<float, 16, 1>& v);
    // Always throws std::runtime_error "Descriptor16f::Descriptor16f(int&,int&) not supported".
    Descriptor16f(int& a, int& b);

    // 6 < x < width - 6 and 6 < y < height - 6, in double without rounding.
    static bool is_valid(const Eigen::Vector2d& p, int width, int height);

    // For k = first, first + 32, ... below the number of points: load_n_descriptor<32>.
    static void bulk_load(const fqMat& image, const Points2f& points, std::size_t first, List& out);

protected:
    void project(const Patch13x13& patch);
    void update_norm();
};

struct DescriptorRaw13x13 : Descriptor16f {
    Patch13x13 raw{};

    using List = std::vector<DescriptorRaw13x13, Eigen::aligned_allocator<DescriptorRaw13x13>>;

    DescriptorRaw13x13() = default;
    DescriptorRaw13x13(const fqMat& image, int x, int y);
    explicit DescriptorRaw13x13(const Patch13x13& patch);

    // DescriptorRaw13x13(image, x, y) for every point from first on, coordinates truncated
    // towards zero (after clamping to 7 pixels beyond the image); a non-finite point gets an
    // all-zero patch.
    static void bulk_load(const fqMat& image, const Points2f& points, std::size_t first, List& out);
};

// The 13 x 13 patch at (x, y) of a width x height image of 8-bit pixels (row stride width).
Patch13x13 extract_patch_13x13(const std::uint8_t* pixels, int width, int height, int x, int y);

// Appends the descriptors of points k .. k + N - 1 as one matrix product when more than N points
// follow k, else Descriptor16f(image, x, y) of every point from k on; coordinates are truncated
// towards zero (after clamping to 7 pixels beyond the image), and a non-finite point gets the
// descriptor of an all-zero patch.
template <int N>
void load_n_descriptor(Descriptor16f::List& out, const fqMat& image, std::size_t k, const Points2f& points);
extern template void load_n_descriptor<32>(Descriptor16f::List&, const fqMat&, std::size_t, const Points2f&);

// A descriptor of the kind D at (x, y) of the frame: Descriptor16f and DescriptorRaw13x13 from
// the 13 x 13 patch, w::DescriptorFACD from the 15 x 15 patch with the base of an upright camera.
template <typename D>
D extract_descriptor(const Frame& frame, int x, int y);
template <>
Descriptor16f extract_descriptor<Descriptor16f>(const Frame& frame, int x, int y);
template <>
DescriptorRaw13x13 extract_descriptor<DescriptorRaw13x13>(const Frame& frame, int x, int y);
template <>
w::DescriptorFACD extract_descriptor<w::DescriptorFACD>(const Frame& frame, int x, int y);

}  // namespace fq
