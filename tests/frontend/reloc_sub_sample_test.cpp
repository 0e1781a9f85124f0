#include "slam/frontend/reloc_sub_sample.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RelocSubSample, BacksOffWhileLostAndResetsOnceLocalised) {
    RelocSubSample s{0, 1, 3, 0, 2};
    // Attempt, attempt (period 2), skip, attempt, skip, attempt (period 3), skip, skip, attempt.
    const std::vector<bool> expected{false, false, true, false, true, false, true, true, false};
    std::vector<bool> got;
    for (std::size_t k = 0; k < expected.size(); ++k) got.push_back(s(true));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(s.period, 3);
    // The period stays at its maximum.
    for (int k = 0; k < 12; ++k) s(true);
    EXPECT_EQ(s.period, 3);
    EXPECT_FALSE(s(false));
    EXPECT_EQ(s.period, 1);
    EXPECT_EQ(s.attempts, 0);
    EXPECT_FALSE(s(true));
}

}  // namespace
