/*
 * Fills descriptor records, scores them against each other and tests whether a patch fits an
 * image. Float construction and descriptor() both end in update_norm, so compare can divide by two
 * stored norms instead of summing squares again. compare hands over to compareBinary as soon as
 * its own side is binary, which also settles mixed pairs from that side. The is_valid overloads
 * share one border test.
 */
#include "slam/core/descriptor_facd.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>

namespace w {

DescriptorFACD::DescriptorFACD(const std::array<std::int16_t, 16>& d, bool binary) {
    if (binary) {
        bits = d;
        norm = 1.0f;
        is_binary = true;
        return;
    }
    for (std::size_t i = 0; i < 16; ++i) values[i] = float(d[i]);
    update_norm();
}

DescriptorFACD::DescriptorFACD(const std::array<float, 16>& d) : values(d) { update_norm(); }

void DescriptorFACD::descriptor(const Eigen::Matrix<float, 1, 16>& row) {
    for (int i = 0; i < 16; ++i) values[std::size_t(i)] = row(i);
    update_norm();
}

void DescriptorFACD::update_norm() {
    float sum = 0.0f;
    for (const float v : values) sum += v * v;
    norm = std::sqrt(sum);
}

float DescriptorFACD::compare(const DescriptorFACD& other) const {
    if (is_binary) return compareBinary(other);
    if (other.is_binary) return -1.0f;
    // Testing the product catches a zero norm on either side before the division, where 0 / 0
    // would give NaN.
    const float p = other.norm * norm;
    if (p == 0.0f) return -1.0f;
    // values sits at the start of a 16-byte aligned record: the dot product runs on packets.
    using Values = Eigen::Map<const Eigen::Matrix<float, 16, 1>, Eigen::Aligned16>;
    return Values(values.data()).dot(Values(other.values.data())) / p;
}

float DescriptorFACD::compareBinary(const DescriptorFACD& other) const {
    if (is_binary != other.is_binary) return -1.0f;
    // Four 64-bit words: the same count as eight 32-bit ones, in half the steps.
    std::uint64_t a[4], b[4];
    // memcpy regroups the 16-bit elements without breaking aliasing rules; the grouping cannot
    // change how many bits differ.
    std::memcpy(a, bits.data(), sizeof a);
    std::memcpy(b, other.bits.data(), sizeof b);
    int h = 0;
    for (int i = 0; i < 4; ++i) h += std::popcount(a[i] ^ b[i]);
    // Of the 256 bits, 64 differing give 1 - 64 / 128 = 0.5 and 128 give 0.
    return 1.0f - float(h) / 128.0f;
}

namespace {

bool inside(long x, long y, int width, int height) {
    // With width 640, x may run from 8 to 632, so the patch columns x - 7 to x + 7 stay within 1
    // to 639. A width or height below 16 accepts no point.
    return x > 7 && y > 7 && x < long(width) - 7 && y < long(height) - 7;
}

// std::lround is undefined beyond the range of long: such a coordinate lies outside any image.
template <typename T>
bool rounded_inside(T x, T y, int width, int height) {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    constexpr T limit = T(1e9);
    if (std::abs(x) > limit || std::abs(y) > limit) return false;
    return inside(std::lround(x), std::lround(y), width, height);
}

}  // namespace

bool DescriptorFACD::is_valid(const Eigen::Matrix<std::uint16_t, 2, 1>& p, int width, int height) {
    return inside(p.x(), p.y(), width, height);
}

bool DescriptorFACD::is_valid(const Eigen::Vector2f& p, int width, int height) {
    return rounded_inside(p.x(), p.y(), width, height);
}

bool DescriptorFACD::is_valid(const Eigen::Vector2d& p, int width, int height) {
    return rounded_inside(p.x(), p.y(), width, height);
}

bool DescriptorFACD::operator==(const DescriptorFACD& other) const {
    return values == other.values && norm == other.norm;
}

bool DescriptorFACD::operator!=(const DescriptorFACD& other) const { return values != other.values; }

int nb_element(DescriptorFACD::Mode) { return 16; }

std::ostream& operator<<(std::ostream& out, const DescriptorFACD& d) {
    return out << Eigen::Map<const Eigen::Matrix<float, 16, 1>>(d.values.data());
}

}  // namespace w
