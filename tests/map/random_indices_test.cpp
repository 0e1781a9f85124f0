#include "slam/map/random_indices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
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
    RandomIndices shifted(1000, 1014);  // 15 indices: the ordered-set path of get<6>
    for (int i = 0; i < 200; ++i) {
        const auto s = shifted.get<6>();
        EXPECT_GE(s[0], 1000u);
        EXPECT_LE(s[5], 1014u);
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

// An independent draw: the 32-bit output v of a separate std::mt19937 is kept when it falls below
// the last whole multiple of m under 2³², and gives v mod m.
std::uint64_t reference_below(std::mt19937& engine, std::uint64_t m) {
    const std::uint64_t span = std::uint64_t{1} << 32;
    const std::uint64_t limit = span - span % m;
    for (;;) {
        const std::uint64_t v = engine();
        if (v < limit) return v % m;
    }
}

// get<6> takes the shuffle path up to 14 indices (14·0.4 < 6) and the ordered-set path from 15;
// both reproduce a textbook Fisher–Yates (last position down to 1) and an ordered-set draw over a
// separate engine with the same seed, call after call.
TEST(RandomIndices, SixIndicesReproduceShuffleAndOrderedSetDraws) {
    for (const std::uint64_t lowest : {0u, 50u}) {
        for (const std::uint64_t n : {7u, 14u, 15u, 40u}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", lowest = " << lowest);
            RandomIndices r(lowest, lowest + n - 1);
            std::mt19937 engine(12545);
            std::vector<std::uint64_t> deck;
            for (std::uint64_t k = 0; k < n; ++k) deck.push_back(lowest + k);
            for (int call = 0; call < 20; ++call) {
                std::array<std::uint64_t, 6> expected{};
                if (n <= 14) {
                    for (std::size_t i = n - 1; i > 0; --i) std::swap(deck[i], deck[reference_below(engine, i + 1)]);
                    std::copy_n(deck.begin(), 6, expected.begin());
                } else {
                    std::set<std::uint64_t> s;
                    while (s.size() < 6) s.insert(lowest + reference_below(engine, n));
                    std::copy(s.begin(), s.end(), expected.begin());
                }
                ASSERT_EQ(r.get<6>(), expected) << "call " << call;
            }
            EXPECT_EQ(r.cache.empty(), n > 14);
        }
    }
    RandomIndices six(0, 5);
    EXPECT_THROW(six.get<6>(), std::runtime_error);
}

// Uniformity of both paths, χ² against the 0.1 % quantiles: on 7 indices the left-out index of
// the six (7 categories, 6 degrees of freedom: 22.46) and the first index drawn (22.46); on 15
// indices how often each index is drawn (15 categories, 14 degrees of freedom: 36.12).
TEST(RandomIndices, SixIndicesAreUniform) {
    auto chi2 = [](const std::vector<int>& counts, double expected) {
        double c = 0.0;
        for (int k : counts) c += (k - expected) * (k - expected) / expected;
        return c;
    };
    const int draws = 70000;
    RandomIndices small(0, 6);
    std::vector<int> left_out(7, 0), first(7, 0);
    for (int i = 0; i < draws; ++i) {
        const auto s = small.get<6>();
        std::uint64_t sum = 0;
        for (std::uint64_t v : s) sum += v;
        ++left_out[21 - sum];
        ++first[s[0]];
    }
    EXPECT_LT(chi2(left_out, draws / 7.0), 22.46);
    EXPECT_LT(chi2(first, draws / 7.0), 22.46);
    RandomIndices large(0, 14);
    std::vector<int> drawn(15, 0);
    for (int i = 0; i < draws; ++i)
        for (std::uint64_t v : large.get<6>()) ++drawn[v];
    EXPECT_LT(chi2(drawn, draws * 6 / 15.0), 36.12);
}

}  // namespace
