/*
 * Checks the stopwatch's millisecond texts on a hand-moved clock, its default steady clock, and
 * the sign helper.
 */
#include "slam/surface/chrono.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SrChrono, MillisecondTextsOnAnInjectedClock) {
    double now = 1000.0;
    // The lambda captures by reference, so each change of now is seen at the next reading.
    sr::Chrono chrono([&] { return now; });
    now += 0.0015;
    EXPECT_EQ(chrono.deltaMs(), "1.500");
    now += 0.012345;
    EXPECT_EQ(chrono.deltaMs(), "12.345") << "the interval since the previous delta";
    // Counted from the start, not the last delta: 1.5 + 12.345 = 13.845.
    EXPECT_EQ(chrono.totalMs(), "13.845");
    EXPECT_EQ(chrono.totalMs(), "13.845") << "totalMs changes nothing";
    now += 0.0000009;
    EXPECT_EQ(chrono.deltaMs(), "0.000") << "truncated to whole microseconds";
    now += 2.5;
    EXPECT_EQ(chrono.deltaMs(), "2500.000");

    struct Case {
        double seconds;
        const char* text;
    };
    // 0.0129999 s is 12.9999 ms; rounding would give 13.000, truncation gives 12.999.
    for (const Case c : {Case{0.0, "0.000"}, Case{0.012345, "12.345"}, Case{0.0129999, "12.999"},
                         Case{1e-6, "0.001"}, Case{123.456789, "123456.789"}})
        EXPECT_EQ(sr::Chrono::format(c.seconds), c.text) << c.seconds;
}

TEST(SrChrono, SteadyClockAdvances) {
    sr::Chrono chrono;
    EXPECT_LE(chrono.start, sr::Chrono::steadySeconds());
    EXPECT_EQ(chrono.start, chrono.last);
    const std::string total = chrono.totalMs();
    EXPECT_NE(total.find('.'), std::string::npos);
    // The point and three decimals make four characters.
    EXPECT_EQ(total.size() - total.find('.'), 4u);
}

TEST(SrChrono, Sign) {
    EXPECT_EQ(sr::sign(-5), -1);
    EXPECT_EQ(sr::sign(-1), -1);
    // Zero counts as positive.
    EXPECT_EQ(sr::sign(0), 1);
    EXPECT_EQ(sr::sign(3), 1);
}

}  // namespace
