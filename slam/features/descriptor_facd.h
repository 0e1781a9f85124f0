// w::DescriptorFACD, the 16-value patch descriptor every image feature carries (or a 256-bit
// device descriptor in the same record): construction, correlation and Hamming scores, validity.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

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
};
static_assert(sizeof(DescriptorFACD) == 112 && offsetof(DescriptorFACD, values) == 0);

// The number of values of a descriptor kind: 16 for every kind.
int nb_element(DescriptorFACD::Mode mode);

// The 16 values as a column, one per line, in the linear-algebra library's default format.
std::ostream& operator<<(std::ostream& out, const DescriptorFACD& d);

}  // namespace w
