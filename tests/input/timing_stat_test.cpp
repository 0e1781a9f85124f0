// Stream and callback statistics: the smoothing rule, the decaying rate, the -1 blend of the
// time in call, the report record and the report text.
#include "slam/input/timing_stat.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace {

TEST(BadTimeStampGuard, CountsAndSmoothsThePeriod) {
    BadTimeStampGuard fresh("IMU");
    EXPECT_EQ(fresh.last_timestamp(), 0.0);
    EXPECT_EQ(fresh.count, 0);
    EXPECT_EQ(fresh.last_us, -1);
    EXPECT_EQ(fresh.period_us, -1);

    BadTimeStampGuard g("IMU");
    for (double t : {0.0, 0.1, 0.2}) EXPECT_TRUE(g(t));
    EXPECT_EQ(g.count, 3);
    EXPECT_EQ(g.period_us, 100000);
    EXPECT_EQ(g.last_us, 200000);
    EXPECT_DOUBLE_EQ(g.last_timestamp(), 0.2);

    // 0.01 x 200000 + 0.99 x 100000 = 101000, truncated toward zero.
    EXPECT_TRUE(g(std::int64_t(400000)));
    EXPECT_EQ(g.period_us, 101000);
    // A step backwards is smoothed like any other: trunc(0.01 x -1000 + 0.99 x 101000) = 99980.
    g(std::int64_t(399000));
    EXPECT_EQ(g.period_us, 99980);
}

TEST(BadTimeStampGuard, IgnoresTimesThatAreNotNumbers) {
    BadTimeStampGuard g("FRAME");
    g(1.0);
    for (double t : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_TRUE(g(t));
    EXPECT_EQ(g.count, 1);
    EXPECT_EQ(g.last_us, 1000000);
    EXPECT_EQ(g.period_us, -1);
}

TEST(BadTimeStampGuard, RateDecaysAndNeverDividesByZero) {
    BadTimeStampGuard g("IMU");
    g(std::int64_t(0));
    g(std::int64_t(10000));  // period 10 ms
    // At the last timestamp: 1 / 0.0099 s (0.99 x 10000 = 9900 µs).
    EXPECT_NEAR(g.fps_at(10000), 1e6 / 9900.0, 1e-9);
    // One second of silence: 0.01 x 1e6 + 9900 = 19900 µs.
    EXPECT_NEAR(g.fps_at(1010000), 1e6 / 19900.0, 1e-9);

    // A period of 0 blended at the last time gives 0 µs: no rate rather than a division by zero.
    BadTimeStampGuard same("IMU");
    same(std::int64_t(5000));
    same(std::int64_t(5000));
    EXPECT_EQ(same.period_us, 0);
    EXPECT_EQ(same.fps_at(5000), 0.0);
    // A negative blend (a clock behind the stream) is 0 too.
    EXPECT_EQ(same.fps_at(0), 0.0);
}

TEST(TimingStat, CallsReleasesAndReports) {
    TimingStat s("on_pose");
    EXPECT_EQ(s.count(), 0u);
    EXPECT_EQ(s.last_timestamp(), 0.0);
    s(std::int64_t(1000000));
    // A first call of 10 ms blends with the initial -1: trunc(0.01 x 10000 + 0.99 x -1) = 99.
    s.release_at(1010000);
    EXPECT_EQ(s.duration_us, 99);
    s(std::int64_t(1020000));
    EXPECT_EQ(s.period_us, 20000);
    s.release_at(1030000);
    EXPECT_EQ(s.duration_us, std::int64_t(0.01 * 10000 + 0.99 * 99));
    EXPECT_EQ(s.count(), 2u);
    EXPECT_EQ(s.last_timestamp(), 1020000.0);  // microseconds, not divided

    const FqslamCallbackStatus st = s.status_at(1020000);
    EXPECT_EQ(st.name, "on_pose");
    EXPECT_EQ(st.total, 2u);
    EXPECT_DOUBLE_EQ(st.time_in_callback, double(s.duration_us) / 1e6);
    EXPECT_NEAR(st.frequency, 1e6 / 19800.0, 1e-9);
    EXPECT_DOUBLE_EQ(st.last_call, 1.02);

    std::ostringstream text;
    s.disp_at(text, 1020000);
    std::ostringstream expected;
    expected << "on_pose " << s.duration_us << " 2 " << (1e6 / 19800.0) << " 1.02e+06\n";
    EXPECT_EQ(text.str(), expected.str());

    // Before any call: last call 0 in both forms.
    TimingStat idle("idle");
    EXPECT_EQ(idle.status_at(0).last_call, 0.0);
    std::ostringstream idle_text;
    idle.disp_at(idle_text, 0);
    EXPECT_EQ(idle_text.str(), "idle -1 0 0 0\n");
}

TEST(TimingStat, ClockedCallUsesTheSessionClock) {
    TimingStat s("raw");
    const std::int64_t before = timing_now_us();
    s.call();
    const std::int64_t after = timing_now_us();
    EXPECT_GE(s.last_call_us, before);
    EXPECT_LE(s.last_call_us, after);
    s.release();
    EXPECT_GE(s.duration_us, -1);
}

}  // namespace
