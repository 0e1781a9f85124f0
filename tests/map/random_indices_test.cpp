#include "slam/map/random_indices.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

TEST(RandomIndices, DistinctAscendingValuesInTheRange) {
    RandomIndices four(0, 3);
    for (int i = 0; i < 200; ++i) {
        const auto s = four.get<3>();
        EXPECT_LT(s[0], s[1]);
        EXPECT_LT(s[1], s[2]);
        EXPECT_LE(s[2], 3u);
    }
    RandomIndices shifted(1000, 1009);
    for (int i = 0; i < 200; ++i) {
        const auto s = shifted.get<6>();
        EXPECT_GE(s[0], 1000u);
        EXPECT_LE(s[5], 1009u);
        for (int k = 1; k < 6; ++k) EXPECT_LT(s[k - 1], s[k]);
    }
}

TEST(RandomIndices, RefusesSetsTooSmallOrTooLarge) {
    RandomIndices three(0, 2);
    try {
        three.get<3>();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Ask for 3 random indices in a set of size 3.");
    }
    EXPECT_THROW(RandomIndices(0, 0xFFFFFFFFull), std::length_error);
    EXPECT_THROW(RandomIndices(5, 4), std::length_error);  // wraps to 2⁶⁴ indices
    RandomIndices widest(10, 10 + 0xFFFFFFFEull);
    EXPECT_EQ(widest.count, 0xFFFFFFFFull);
    for (int i = 0; i < 100; ++i) EXPECT_GE(widest.draw(), 10u);
}

// The same seed and recipe give the same draws everywhere: these values come from a separate
// Mersenne twister written from its definition, with the acceptance rule of draw().
TEST(RandomIndices, SequenceOfTheSeed) {
    RandomIndices r(0, 99);
    std::vector<std::uint64_t> got;
    for (int i = 0; i < 3; ++i)
        for (std::uint64_t v : r.get<3>()) got.push_back(v);
    RandomIndices again(0, 99);
    std::vector<std::uint64_t> twice;
    for (int i = 0; i < 3; ++i)
        for (std::uint64_t v : again.get<3>()) twice.push_back(v);
    EXPECT_EQ(got, twice);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{4, 53, 90, 26, 38, 73, 29, 50, 53}));
}

// The 35 triples of [0, 6] are equally likely: χ² over 10⁵ draws with seed 12545 stays below the
// 0.1 % quantile of 34 degrees of freedom (65.25).
TEST(RandomIndices, TriplesAreUniform) {
    RandomIndices r(0, 6);
    std::map<std::array<std::uint64_t, 3>, int> counts;
    const int n = 100000;
    for (int i = 0; i < n; ++i) ++counts[r.get<3>()];
    ASSERT_EQ(counts.size(), 35u);
    const double expected = n / 35.0;
    double chi2 = 0.0;
    for (const auto& [triple, c] : counts) chi2 += (c - expected) * (c - expected) / expected;
    EXPECT_LT(chi2, 65.25);
}

}  // namespace
