// FAST scores and circles: every score against a brute-force reference written here, on random
// 7x7 patches, in both code paths.
#include "features_test_support.h"

#include "slam/features/fast_score.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>

namespace {

using fast_detail::Simd;
using features_test::brute_corner;

// Each path is asked for by name and compared with the same reference value, so a path that
// differs fails on its own rather than being hidden by whichever one the public functions pick.
constexpr Simd kScorePaths[] = {Simd::scalar, Simd::sse2, Simd::avx2};

// A 7x7 patch, centre at (3, 3).
struct Patch {
    // 49 pixels are just enough: the circle reaches 3 pixels from the centre, so with stride 7 its
    // offsets stay inside the array. The centre is index 24. centre() points into this array, so
    // the patch must outlive the pointer.
    std::array<std::uint8_t, 49> px{};
    const std::uint8_t* centre() const { return px.data() + 3 * 7 + 3; }
};

// Patches of three kinds: uniform noise, a centre against a noisy arc of contrast, and few grey
// levels (many ties).
Patch random_patch(std::mt19937& rng) {
    Patch p;
    const int kind = int(rng() % 3);
    for (auto& v : p.px) {
        // Only 100, 110 and 120 occur, so circle points often equal the centre or each other,
        // which tests the strict comparisons.
        if (kind == 2) v = std::uint8_t(100 + 10 * int(rng() % 3));
        else v = std::uint8_t(rng() & 0xFF);
    }
    if (kind == 1) {
        int offsets[25];
        makeOffsets16(offsets, 7);
        const int start = int(rng() % 16);
        // Lengths 7 to 11 lie on both sides of the 9 points that the 16-point test needs.
        const int len = 7 + int(rng() % 5);
        const int sign = rng() % 2 ? 1 : -1;
        const int base = p.centre()[0];
        for (int k = 0; k < len; ++k) {
            const int v = base + sign * int(rng() % 80);
            const_cast<std::uint8_t*>(p.centre())[offsets[(start + k) % 16]] =
                std::uint8_t(std::clamp(v, 0, 255));
        }
    }
    return p;
}

// Largest t in -256..255 for which the segment test of `arc` consecutive points on the circle
// passes; the test is monotone in t, so a bisection finds it.
int brute_score(const std::uint8_t* c, const int (*circle)[2], int n, int arc, int stride) {
    // Raising t tightens both comparisons, so once one t fails, every larger t fails too.
    auto passes = [&](int t) {
        const int v = c[0];
        for (int start = 0; start < n; ++start) {
            bool bright = true, dark = true;
            for (int k = 0; k < arc; ++k) {
                const int* d = circle[(start + k) % n];
                const int q = c[d[0] + d[1] * stride];
                bright = bright && q > v + t;
                dark = dark && q < v - t;
            }
            if (bright || dark) return true;
        }
        return false;
    };
    // passes(255) cannot hold, since no 8-bit difference exceeds 255; the highest reachable score
    // is 254.
    int lo = -256, hi = 255;  // passes(lo) always holds: every difference exceeds -256
    while (lo < hi) {
        // The midpoint rounds up. With lo = 3 and hi = 4, rounding down would give mid = 3, and a
        // pass would set lo to 3 again without end.
        const int mid = lo + (hi - lo + 1) / 2;
        if (passes(mid)) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

// Offsets are (x, y) in ring order. The order and the starting point matter, because the table
// test compares entry by entry.
constexpr int kCircle16[16][2] = {{0, 3},  {1, 3},  {2, 2},  {3, 1},   {3, 0},   {3, -1},
                                  {2, -2}, {1, -3}, {0, -3}, {-1, -3}, {-2, -2}, {-3, -1},
                                  {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};
constexpr int kCircle8[8][2] = {{0, 3}, {3, 3}, {3, 0}, {3, -3}, {0, -3}, {-3, -3}, {-3, 0}, {-3, 3}};

TEST(CircleOffsets, TablesRepeatTheirCircle) {
    // 25 entries are the 16-point circle plus its first 9 points again, so an arc of 9 starting at
    // any point can be read without wrapping the index. The 8-point circle repeats three times,
    // plus one entry.
    int a[25], b[25], c[25], e[25];
    makeOffsets16(a, 640);
    makeOffsets(b, 640);
    vv::pixel_offset_(640, c);
    makeOffsets8(e, 640);
    for (int k = 0; k < 25; ++k) {
        EXPECT_EQ(a[k], kCircle16[k % 16][0] + kCircle16[k % 16][1] * 640) << k;
        EXPECT_EQ(b[k], a[k]);
        EXPECT_EQ(c[k], a[k]);
        EXPECT_EQ(e[k], kCircle8[k % 8][0] + kCircle8[k % 8][1] * 640) << k;
    }
}

TEST(FeatureScore, MatchesBruteForceSegmentTestOnRandomPatches) {
    int o16[25], o8[25];
    makeOffsets16(o16, 7);
    makeOffsets8(o8, 7);
    std::mt19937 rng(1234);
    for (int i = 0; i < 100000; ++i) {
        const Patch p = random_patch(rng);
        const int s16 = brute_score(p.centre(), kCircle16, 16, 9, 7);
        const int s8 = brute_score(p.centre(), kCircle8, 8, 5, 7);
        int sad = 0;
        // Just the first 16 entries count, as the rest of the table repeats points and would add
        // them twice.
        for (int k = 0; k < 16; ++k) sad += std::abs(p.centre()[0] - p.centre()[o16[k]]);
        for (Simd simd : kScorePaths) {
            ASSERT_EQ(fast_detail::score16(p.centre(), o16, simd), s16) << i;
            ASSERT_EQ(fast_detail::score8(p.centre(), o8, simd), s8) << i;
            ASSERT_EQ(fast_detail::score16_f(p.centre(), o16, simd), sad) << i;
        }
        // The last arguments 99, -5 and 0 differ on purpose: the expected score is the same
        // whatever is passed there.
        ASSERT_EQ(feature_score16(p.centre(), o16, 99), s16);
        ASSERT_EQ(feature_score(p.centre(), o16, -5), s16);
        ASSERT_EQ(feature_score8(p.centre(), o8, 0), s8);
        ASSERT_EQ(feature_score16_f(p.centre(), o16), sad);
        // The score is the segment test's own threshold: passes at s, fails at s + 1.
        if (s16 >= -255 && s16 < 255) {
            ASSERT_TRUE(brute_corner(p.centre(), 7, s16));
            ASSERT_FALSE(brute_corner(p.centre(), 7, s16 + 1));
        }
    }
}

TEST(FeatureScore, FlatAndArcTable) {
    int o[25];
    makeOffsets16(o, 7);
    struct Case {
        const char* name;
        int centre, arc_value, arc_len, expected;
    };
    // The comparison is strict, so a contrast of 30 scores 29: 130 > 100 + 29 holds, 130 > 100 +
    // 30 does not. With 8 bright points every run of 9 includes one equal to the centre, which
    // passes only up to t = -1.
    const Case cases[] = {
        {"flat", 100, 100, 0, -1},
        {"9-arc brighter by 30", 100, 130, 9, 29},
        {"9-arc darker by 30", 100, 70, 9, 29},
        {"9-arc brighter by 1", 100, 101, 9, 0},
        {"8-arc brighter by 30", 100, 130, 8, -1},
        {"white on black", 255, 0, 16, 254},
    };
    for (const Case& c : cases) {
        Patch p;
        p.px.fill(std::uint8_t(c.centre));
        for (int k = 0; k < c.arc_len; ++k)
            const_cast<std::uint8_t*>(p.centre())[o[(5 + k) % 16]] = std::uint8_t(c.arc_value);
        for (Simd simd : kScorePaths) EXPECT_EQ(fast_detail::score16(p.centre(), o, simd), c.expected) << c.name;
    }
}

TEST(FeatureScore, HalfCircleContrastNeedsMoreThanFourSteps) {
    int o[25];
    makeOffsets16(o, 7);
    // Circle points 0..8 alternate between two levels for the first `steps` steps.
    auto patch_with_steps = [&](int steps, int low, int high) {
        Patch p;
        p.px.fill(std::uint8_t(low));
        int level = low;
        for (int k = 1; k <= 8; ++k) {
            // After the last step the level is held: 4 steps end on low, 5 end on high and leave
            // points 5 to 8 high.
            if (k <= steps) level = level == low ? high : low;
            const_cast<std::uint8_t*>(p.centre())[o[k]] = std::uint8_t(level);
        }
        return p;
    };
    EXPECT_EQ(vv::feature_score(patch_with_steps(4, 10, 60).centre(), o, 20), 0);
    // The result is the contrast between the levels, 60 - 10 = 50, not the threshold.
    EXPECT_EQ(vv::feature_score(patch_with_steps(5, 10, 60).centre(), o, 20), 50);
    // Strictly above the threshold.
    EXPECT_EQ(vv::feature_score(patch_with_steps(8, 10, 60).centre(), o, 50), 0);
    EXPECT_EQ(vv::feature_score(patch_with_steps(8, 10, 60).centre(), o, 49), 50);
    // The centre is not read.
    Patch p = patch_with_steps(5, 10, 60);
    const int before = vv::feature_score(p.centre(), o, 20);
    const_cast<std::uint8_t*>(p.centre())[0] = 255;
    EXPECT_EQ(vv::feature_score(p.centre(), o, 20), before);
}

}  // namespace
