// Patch descriptor record: construction, correlation against Eigen, Hamming score against
// std::bitset, mixed kinds, feature-position validity and the text form.
#include "slam/core/descriptor_facd.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

namespace {

using w::DescriptorFACD;

// Zero-mean values of both signs, so correlations of either sign occur. The generator is taken by
// reference: successive calls give different vectors, while the fixed seed in each test keeps the
// sequence repeatable.
std::array<float, 16> random_values(std::mt19937& rng) {
    std::normal_distribution<float> n(0.0f, 50.0f);
    std::array<float, 16> v;
    for (float& x : v) x = n(rng);
    return v;
}

// The range spans the whole of int16, so the sign bit varies like the other bits.
std::array<std::int16_t, 16> random_bits(std::mt19937& rng) {
    std::uniform_int_distribution<int> u(-32768, 32767);
    std::array<std::int16_t, 16> b;
    for (auto& x : b) x = std::int16_t(u(rng));
    return b;
}

// Bit k of element i lands at position 16 * i + k. The cast to unsigned keeps the 16-bit pattern
// of negative elements: -1 becomes 0xFFFF and sets 16 bits.
std::bitset<256> as_bitset(const std::array<std::int16_t, 16>& b) {
    std::bitset<256> out;
    for (std::size_t i = 0; i < 16; ++i)
        for (std::size_t k = 0; k < 16; ++k)
            if ((std::uint16_t(b[i]) >> k) & 1u) out.set(16 * i + k);
    return out;
}

TEST(DescriptorFacd, DefaultIsZeroAndScoresLowest) {
    const DescriptorFACD d;
    EXPECT_FALSE(d.is_binary);
    EXPECT_EQ(d.norm, 0.0f);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(d.values[i], 0.0f);
        EXPECT_EQ(d.bits[i], 0);
    }
    std::mt19937 rng(1);
    const DescriptorFACD other(random_values(rng));
    // A zero norm leaves nothing to divide the dot product by; the score is then the lowest one,
    // not NaN, whichever side holds the zero vector.
    EXPECT_EQ(d.compare(other), -1.0f);
    EXPECT_EQ(other.compare(d), -1.0f);
    // The count is of array elements, not bits, so the binary kind also gives 16 although it holds
    // 256 bits.
    EXPECT_EQ(w::nb_element(DescriptorFACD::FACD), 16);
    EXPECT_EQ(w::nb_element(DescriptorFACD::BINARY), 16);
}

TEST(DescriptorFacd, ConstructionFromShortsAndFloats) {
    std::array<std::int16_t, 16> s{};
    // The values run from -5 to 10, so negative shorts are converted too; their squares sum to 55
    // + 385 = 440 and the norm is about 20.98.
    for (int i = 0; i < 16; ++i) s[i] = std::int16_t(i - 5);
    const DescriptorFACD f(s, false);
    EXPECT_FALSE(f.is_binary);
    float sq = 0;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(f.values[i], float(i - 5));
        EXPECT_EQ(f.bits[i], 0);
        sq += float((i - 5) * (i - 5));
    }
    EXPECT_FLOAT_EQ(f.norm, std::sqrt(sq));

    const DescriptorFACD b(s, true);
    EXPECT_TRUE(b.is_binary);
    // The binary kind takes a fixed norm of 1, not one computed from the shorts, and leaves the
    // float values at zero.
    EXPECT_EQ(b.norm, 1.0f);
    EXPECT_EQ(b.bits, s);
    for (float v : b.values) EXPECT_EQ(v, 0.0f);

    // descriptor() replaces the values, recomputes the norm and keeps the kind.
    DescriptorFACD r = b;
    // A 3-4-5 row makes the new norm exact, and using the first and last elements shows that both
    // ends are copied.
    Eigen::Matrix<float, 1, 16> row = Eigen::Matrix<float, 1, 16>::Zero();
    row(0) = 3;
    row(15) = 4;
    r.descriptor(row);
    EXPECT_TRUE(r.is_binary);
    EXPECT_EQ(r.norm, 5.0f);
    EXPECT_EQ(r.values[15], 4.0f);
}

TEST(DescriptorFacd, CorrelationMatchesEigenOnRandomVectors) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        const auto va = random_values(rng), vb = random_values(rng);
        const DescriptorFACD a(va), b(vb);
        const Eigen::Map<const Eigen::Matrix<float, 16, 1>> ea(va.data()), eb(vb.data());
        // The reference is computed in double, so its own rounding stays far below the 1e-6
        // allowed for the float result.
        const Eigen::Matrix<double, 16, 1> da = ea.cast<double>(), db = eb.cast<double>();
        // Plain cosine similarity: no mean is subtracted from either vector before the product.
        const double expected = da.dot(db) / (da.norm() * db.norm());
        EXPECT_NEAR(a.compare(b), expected, 1e-6) << trial;
    }
    // Itself 1, its negation -1.
    const auto v = random_values(rng);
    std::array<float, 16> neg;
    for (int i = 0; i < 16; ++i) neg[i] = -v[i];
    EXPECT_NEAR(DescriptorFACD(v).compare(DescriptorFACD(v)), 1.0f, 1e-6);
    EXPECT_NEAR(DescriptorFACD(v).compare(DescriptorFACD(neg)), -1.0f, 1e-6);
}

TEST(DescriptorFacd, HammingScoreMatchesBitset) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        const auto ba = random_bits(rng), bb = random_bits(rng);
        const DescriptorFACD a(ba, true), b(bb, true);
        // The score maps the number of differing bits linearly onto [-1, 1]: 0 bits give 1, 128
        // give 0 and 256 give -1.
        const double h = double((as_bitset(ba) ^ as_bitset(bb)).count());
        EXPECT_NEAR(a.compareBinary(b), 1.0 - h / 128.0, 1e-6) << trial;
        // A binary descriptor's compare is its Hamming score.
        EXPECT_EQ(a.compare(b), a.compareBinary(b));
    }
    // 0, 64 and 256 differing bits.
    std::array<std::int16_t, 16> zero{}, quarter{}, all{};
    // An element of -1 has its 16 bits set, so four of them differ from zero in 64 bits and score
    // 1 - 64/128 = 0.5. The three scores here are exact in float, which allows EXPECT_EQ.
    for (int i = 0; i < 4; ++i) quarter[i] = -1;
    all.fill(-1);
    const DescriptorFACD z(zero, true);
    EXPECT_EQ(z.compareBinary(DescriptorFACD(zero, true)), 1.0f);
    EXPECT_EQ(z.compareBinary(DescriptorFACD(quarter, true)), 0.5f);
    EXPECT_EQ(z.compareBinary(DescriptorFACD(all, true)), -1.0f);
}

TEST(DescriptorFacd, MixedKindsScoreLowest) {
    std::mt19937 rng(3);
    const DescriptorFACD f(random_values(rng));
    const DescriptorFACD b(random_bits(rng), true);
    EXPECT_EQ(f.compare(b), -1.0f);
    EXPECT_EQ(b.compare(f), -1.0f);
    // compareBinary checks the kinds itself, so calling it directly does not get round the rule
    // that compare follows.
    EXPECT_EQ(f.compareBinary(b), -1.0f);
    EXPECT_EQ(b.compareBinary(f), -1.0f);
}

TEST(DescriptorFacd, EqualityLooksAtValuesAndNormsOnly) {
    std::mt19937 rng(5);
    const auto v = random_values(rng);
    DescriptorFACD a(v), b(v);
    // Neither the bits nor the kind takes part in equality: the two records are equal here,
    // although compare would score them -1 as mixed kinds.
    b.bits[3] = 77;
    b.is_binary = true;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    // A norm that differs breaks == but not !=.
    b.norm += 1.0f;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a != b);
    b.values[7] += 1.0f;
    EXPECT_TRUE(a != b);
}

TEST(DescriptorFacd, PositionValidity) {
    struct Case {
        double x, y;
        bool valid;
    };
    // The margin is 8 pixels with both ends included: in a 640 x 480 image x may run from 8 to 632
    // and y from 8 to 472. The cases sit on each limit or one pixel outside it.
    const Case cases[] = {{8, 8, true},     {7, 100, false},  {632, 100, true}, {633, 100, false},
                          {100, 472, true}, {100, 473, false}, {100, 7, false}};
    for (const Case& c : cases) {
        // The same point goes through the integer, float and double forms, which must agree on
        // whole coordinates.
        const Eigen::Matrix<std::uint16_t, 2, 1> u(std::uint16_t(c.x), std::uint16_t(c.y));
        EXPECT_EQ(DescriptorFACD::is_valid(u, 640, 480), c.valid) << c.x << "," << c.y;
        EXPECT_EQ(DescriptorFACD::is_valid(Eigen::Vector2f(float(c.x), float(c.y)), 640, 480), c.valid);
        EXPECT_EQ(DescriptorFACD::is_valid(Eigen::Vector2d(c.x, c.y), 640, 480), c.valid);
    }
    // Rounding half away from zero: 7.5 is 8, 7.4 is 7; 632.4 is 632, 632.5 is 633.
    EXPECT_TRUE(DescriptorFACD::is_valid(Eigen::Vector2f(7.5f, 100), 640, 480));
    EXPECT_FALSE(DescriptorFACD::is_valid(Eigen::Vector2f(7.4f, 100), 640, 480));
    EXPECT_TRUE(DescriptorFACD::is_valid(Eigen::Vector2d(632.4, 100), 640, 480));
    EXPECT_FALSE(DescriptorFACD::is_valid(Eigen::Vector2d(632.5, 100), 640, 480));
    // Non-finite and huge coordinates are outside every image.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e300};
    // Each value is tried in x and in y beside a valid 100, so one bad coordinate is enough to
    // reject the point. 1e300 fits no integer type, so rounding to an integer cannot come before
    // the rejection.
    for (double b : bad) {
        EXPECT_FALSE(DescriptorFACD::is_valid(Eigen::Vector2d(b, 100), 640, 480)) << b;
        EXPECT_FALSE(DescriptorFACD::is_valid(Eigen::Vector2d(100, b), 640, 480)) << b;
        EXPECT_FALSE(DescriptorFACD::is_valid(Eigen::Vector2f(float(b), 100), 640, 480)) << b;
    }
}

TEST(DescriptorFacd, PrintsValuesAsEigenColumn) {
    std::array<float, 16> v{};
    for (int i = 0; i < 16; ++i) v[i] = 0.5f * float(i);
    std::ostringstream got, expected;
    DescriptorFACD d(v);
    // The bits must not show up in the text, even when they are set.
    d.bits[0] = 99;
    got << d;
    // Both streams keep their default format, so the texts can be compared character by character.
    expected << Eigen::Map<const Eigen::Matrix<float, 16, 1>>(v.data());
    EXPECT_EQ(got.str(), expected.str());
    const std::string text = got.str();
    // Sixteen rows are separated by 15 line breaks, with none after the last.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
}

}  // namespace
