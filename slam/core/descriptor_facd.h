// w::DescriptorFACD, the 16-value patch descriptor every image feature carries (or a 256-bit
// device descriptor in the same record): construction, correlation and Hamming scores, validity.
#pragma once

#include "slam/core/image.h"
#include "slam/core/image_view.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <tuple>
#include <vector>

namespace w {

// A plain record: copies are member-wise, every field starts at zero. A float descriptor keeps
// its bits at zero and a binary one its values at zero, so neither ever reads an unset field.
struct alignas(16) DescriptorFACD {
    // Descriptor kinds a configuration may name; every kind has 16 values.
    enum Mode : int { FACD = 0, BINARY = 1 };

    std::array<float, 16> values{};       // projections of the patch on the 16 basis patches
    float norm = 0.0f;                    // Euclidean norm of values; 1 for a binary descriptor
    bool is_binary = false;               // the descriptor is the 256-bit string in bits
    std::array<std::int16_t, 16> bits{};  // the 256-bit string of a binary descriptor

    DescriptorFACD() = default;
    // binary: bits = d, norm 1; otherwise values = d as floats with their norm.
    DescriptorFACD(const std::array<std::int16_t, 16>& d, bool binary);
    explicit DescriptorFACD(const std::array<float, 16>& d);

    // A 15 x 15 patch, row-major: element (dy + 7) * 15 + dx + 7 is pixel (x + dx, y + dy).
    using Patch = Eigen::Matrix<float, 225, 1>;
    using Points = std::vector<Eigen::Vector2f, Eigen::aligned_allocator<Eigen::Vector2f>>;
    using List = std::vector<DescriptorFACD, Eigen::aligned_allocator<DescriptorFACD>>;

    // The patch at pixel (x, y) projected on the 16 columns of base (225 x 16, see w::UFACD).
    // A patch clipped by the image border is shifted towards the top-left and padded with
    // zeros. A base of another shape throws std::runtime_error "Cannot create descriptor because
    // patch 225x1 does not match base size <rows>".
    DescriptorFACD(const fqMat& image, int x, int y, const Eigen::MatrixXf& base);
    DescriptorFACD(const fqView& view, int x, int y, const Eigen::MatrixXf& base);

    // The patch turned by a multiple of 90 degrees so that the brighter corner of the diagonal
    // pair of 7 x 7 corner blocks with the larger difference comes to the top-left (ties turn
    // the top-right corner there).
    static Patch patch_orientation_90(const Patch& patch);

    // Appends one descriptor per point from index first on: batches of 32 (coordinates rounded)
    // while more than 32 points remain, then one at a time (coordinates truncated). A
    // non-finite point gets an all-zero descriptor; far-outside points are clamped to 8 pixels
    // beyond the image first. The base shape is checked once, before any descriptor is made.
    static void bulk_load(const fqMat& image, const Points& points, std::size_t first, List& out,
                          const Eigen::MatrixXf& base);

    // Searches the window of half-size radius around the rounded prediction for the strongest
    // FAST corner (score above 6), or the score-weighted centroid of the window; pixels whose
    // circle leaves the image are skipped. Returns (position, its descriptor, whether it
    // correlates with reference above min_score), or (predicted, reference, false) when no
    // pixel scores above 6 or the prediction is not finite.
    static std::tuple<Eigen::Vector2f, DescriptorFACD, bool> look_for_feature(
        const fqMat& image, const DescriptorFACD& reference, const Eigen::Vector2f& predicted,
        int radius, float min_score, bool centroid, const Eigen::MatrixXf& base);

    // Replaces values and recomputes norm; is_binary is left as it is.
    void descriptor(const Eigen::Matrix<float, 1, 16>& row);

    // Normalised correlation in [-1, 1]; a binary descriptor scores by compareBinary. -1 when
    // either norm is 0 or the two kinds differ.
    float compare(const DescriptorFACD& other) const;
    // 1 - (differing bits) / 128: 1 for equal strings, -1 when every bit differs; -1 when the
    // two kinds differ.
    float compareBinary(const DescriptorFACD& other) const;

    // True when the 15 x 15 patch around p lies inside a width x height image with a pixel to
    // spare: 7 < x < width - 7 and 7 < y < height - 7. Float coordinates are rounded half away
    // from zero first; a non-finite coordinate is never valid.
    static bool is_valid(const Eigen::Matrix<std::uint16_t, 2, 1>& p, int width, int height);
    static bool is_valid(const Eigen::Vector2f& p, int width, int height);
    static bool is_valid(const Eigen::Vector2d& p, int width, int height);

    // Equal values and norms; kinds and bits are not looked at.
    bool operator==(const DescriptorFACD& other) const;
    // Any value differs; norms, kinds and bits are not looked at.
    bool operator!=(const DescriptorFACD& other) const;

private:
    void update_norm();
    void init(const fqMat& image, int x, int y, const Eigen::MatrixXf& base);
    void project(const Patch& patch, const Eigen::MatrixXf& base);

public:
    // Zeros, then the pixels of rows y - 7 .. y + 7 and columns x - 7 .. x + 7 inside the image.
    static void extract_square_patch(int rows, int cols, const std::uint8_t* pixels, int y, int x,
                                     float* patch);
};
static_assert(sizeof(DescriptorFACD) == 112 && offsetof(DescriptorFACD, values) == 0);

// The number of values of a descriptor kind: 16 for every kind.
int nb_element(DescriptorFACD::Mode mode);

// Throws the shape error of the image constructor unless base is 225 x 16.
void check_base_shape(const Eigen::MatrixXf& base);

// Appends the descriptors of points k .. k + N - 1 as one matrix product when more than N
// points follow k (coordinates rounded), else of every point from k on, one by one (coordinates
// truncated). Both forms check the base shape.
template <int N>
void load_n_descriptor(DescriptorFACD::List& out, const fqMat& image, std::size_t k,
                       const DescriptorFACD::Points& points, const Eigen::MatrixXf& base);
extern template void load_n_descriptor<32>(DescriptorFACD::List&, const fqMat&, std::size_t,
                                           const DescriptorFACD::Points&, const Eigen::MatrixXf&);

// The 16 values as a column, one per line, in the linear-algebra library's default format.
std::ostream& operator<<(std::ostream& out, const DescriptorFACD& d);

}  // namespace w
