// Clocks, stopwatches and the profiler: clock resolution and bases against clock_gettime,
// TicToc figures from explicit time stamps, the stopwatch display line, profiler and DataTime
// texts.
#include "misc_test_support.h"

#include "slam/impl/log/couleur.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/impl/profiling/time_profiler.h"
#include "slam/impl/time/clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <functional>
#include <type_traits>

namespace {

using namespace misc_test;
namespace L = fq::log;

double clock_seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

TEST(Clock, NowIsWholeMicrosecondsOfTheMonotonicClock) {
    for (int k = 0; k < 100; ++k) {
        const double before = clock_seconds(CLOCK_MONOTONIC);
        const double t = w::now();
        const double after = clock_seconds(CLOCK_MONOTONIC);
        ASSERT_EQ(double(std::llround(t * 1e6)) * 1e-6, t);
        ASSERT_GE(t, before - 1e-6);
        ASSERT_LE(t, after);
    }
    // Each value is bracketed by reads of its reference, so a descheduled thread cannot fail it.
    const double us_before = w::now_us();
    const double s = w::now();
    const double us_after = w::now_us();
    EXPECT_EQ(us_before, std::floor(us_before));
    EXPECT_GE(s * 1e6, us_before - 1e-3);  // the product rounds, the microseconds do not
    EXPECT_LE(s * 1e6, us_after + 1e-3);
    EXPECT_LE(w::start_time(), w::now());
    const double before = w::now();
    const double elapsed = w::elapsed_time();
    const double after = w::now();
    EXPECT_GE(elapsed, before - w::start_time());
    EXPECT_LE(elapsed, after - w::start_time());
}

// The value lies between two reads of the boot clock, less the documented 1 ms of its whole-
// millisecond start and the 50 µs of the reads that fix it (and 1 µs of truncation each way).
void expect_within_boot_clock(const std::function<double()>& value) {
    const double before_us = clock_seconds(CLOCK_BOOTTIME) * 1e6;
    const double t = value();
    const double after_us = clock_seconds(CLOCK_BOOTTIME) * 1e6;
    EXPECT_EQ(t, std::floor(t));
    EXPECT_GE(t, before_us - 1051);
    EXPECT_LE(t, after_us + 51);
}

TEST(Clock, UptimeMicroseconds) {
    const double first = core_get_current_time();
    for (int k = 0; k < 100; ++k) expect_within_boot_clock(core_get_current_time);
    set_current_time_function([] { return 42.0; });
    const double later = core_get_current_time();
    EXPECT_GE(later, first);
    expect_within_boot_clock(core_get_current_time);
}

TEST(Clock, Tempo) {
    w::tempo(0);  // how soon it returns depends on the machine's load, so only the sleep is checked
    const double t0 = w::now();
    w::tempo(15);
    EXPECT_GE(w::now() - t0, 0.015 - 1e-6);
}

TEST(TicToc, PeriodFromTimeStamps) {
    TicToc t("frames");
    t.tic(10.0);
    EXPECT_EQ(t.tic_count, 1);
    EXPECT_EQ(t.last_timestamp(), 10.0);
    EXPECT_EQ(t.period, 0.0);
    t.tic(10.1);
    EXPECT_NEAR(t.period, 0.1, 1e-12);
    const double before = w::now();
    t.tic(10.3);
    const double after = w::now();
    EXPECT_NEAR(t.period, 0.01 * 0.2 + 0.99 * 0.1, 1e-12);
    EXPECT_NEAR(t.period, 0.101, 1e-12);
    EXPECT_EQ(t.tic_count, 3);
    // tic(t) starts the measurement on the clock, not at the time stamp.
    EXPECT_GE(t.start, before);
    EXPECT_LE(t.start, after);

    TicToc live("live");
    live.tic();
    EXPECT_EQ(live.period, 0.0);
    EXPECT_EQ(live.last_tick, live.start);
}

TEST(TicToc, Fps) {
    struct Case {
        double period, gap, fps;
    };
    const Case cases[] = {
        {0.1, 0.6, 1 / (0.01 * 0.6 + 0.99 * 0.1)},  // a long gap pulls the rate down
        {0.1, 0.2, 10},
        {0.1, 0.5, 10},  // 0.5 itself is not a long gap
        {0.0, 0.2, 0},
        {0.0, 1.0, 1 / (0.01 * 1.0)},
    };
    for (const Case& c : cases) {
        TicToc t("fps");
        t.period = c.period;
        t.last_tick = 100;
        EXPECT_NEAR(t.fps(100 + c.gap), c.fps, 1e-9) << c.period << " " << c.gap;
    }
}

TEST(TicToc, Laps) {
    TicToc t("laps");
    t.tic();
    w::tempo(2);
    t.toc();
    const double first = t.last;
    w::tempo(8);
    t.toc();
    const double second = t.last;
    EXPECT_GE(first, 0.002);
    EXPECT_GE(second, 0.008);
    EXPECT_EQ(t.count, 2);
    EXPECT_DOUBLE_EQ(t.total, first + second);
    EXPECT_EQ(t.max, std::max(first, second));
    // dtime measures a lap without touching max.
    w::tempo(12);
    const double lap = t.dtime();
    EXPECT_GE(lap, 0.012);
    EXPECT_EQ(t.last, lap);
    EXPECT_EQ(t.max, std::max(first, second));
    EXPECT_EQ(t.count, 3);
    EXPECT_DOUBLE_EQ(t.total, first + second + lap);
}

TEST(TicToc, DisplayLine) {
    LogLevels levels(L::DEBUG, L::NONE);
    const Couleur c;
    const std::string expected =
        c.white() + c.bold() + "Time of idle : mean=0 total=0 n=0 max=0" + c.reset() + "\n\n";
    std::string text;
    {
        StderrCapture capture;
        TicToc("idle").force_disp();
        text = capture.text();
    }
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
    EXPECT_NE(text.find("   DEBUG: \x1b[37m\x1b[1mTime of"), std::string::npos) << text;

    TicToc t("run");
    t.count = 4;
    t.total = 2;
    t.max = 0.75;
    {
        StderrCapture capture;
        t.force_disp();
        text = capture.text();
    }
    EXPECT_NE(text.find("Time of run : mean=0.5 total=2 n=4 max=0.75"), std::string::npos) << text;

    // With the display switch off, toc_and_disp measures and writes nothing.
    {
        StderrCapture capture;
        t.tic().toc_and_disp();
        EXPECT_EQ(capture.text(), "");
    }
    EXPECT_EQ(t.count, 5);
    enable_tic_toc();
    {
        StderrCapture capture;
        t.disp();
        EXPECT_NE(capture.text().find("Time of run"), std::string::npos);
    }
    disable_tic_toc();
    LogLevels warning(L::WARNING, L::NONE);
    StderrCapture capture;
    TicToc("quiet").force_disp();
    EXPECT_EQ(capture.text(), "");
}

TEST(Tic, EnabledAndDisabled) {
    static_assert(std::is_empty_v<utils::Tic<0>>);
    const utils::Tic<0> off("stage");
    (void)off;
    const double before = w::now();
    utils::Tic<1> on("stage");
    EXPECT_EQ(on.label, "stage");
    EXPECT_GE(on.start, before);
    EXPECT_LE(on.start, w::now());
}

TEST(TimeProfiler, Display) {
    fq::TimeProfiler p("p");
    {
        StreamCapture clog(std::clog);
        p.display();
        p.log_at("a", 1.0, true);
        p.display();
        EXPECT_EQ(clog.text(), "");
    }
    p.log_at("b", 1.25, true);
    p.log_at("c", 2.0, false);
    StreamCapture clog(std::clog);
    p.display();
    EXPECT_EQ(clog.text(), "[p] b 0.2500 c 0.7500 total 0.2500\n");
}

TEST(TimeProfiler, NowIsWholeMicrosecondsOfTheWallClock) {
    const double before = clock_seconds(CLOCK_REALTIME);
    const double t = fq::TimeProfiler::now();
    EXPECT_EQ(double(std::llround(t * 1e6)) * 1e-6, t);
    EXPECT_GE(t, before - 1e-6);
    EXPECT_LE(t, clock_seconds(CLOCK_REALTIME));
    fq::TimeProfiler p("live");
    const double log_before = clock_seconds(CLOCK_REALTIME);
    p.log_now("x", true);
    const double log_after = clock_seconds(CLOCK_REALTIME);
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].label, "x");
    EXPECT_TRUE(p.entries[0].counted);
    EXPECT_GE(p.entries[0].time, log_before - 1e-6);
    EXPECT_LE(p.entries[0].time, log_after);
}

TEST(DataTime, Text) {
    const std::pair<double, std::string> cases[] = {
        {0.0005, " sec=0.00050000, us=500"},
        {0.0000019, " sec=0.00000190, us=1"},  // truncated, not rounded
        {2.5, " sec=2.50000000, us=2500000"},
        {-0.0000019, " sec=-0.00000190, us=-1"},
    };
    for (const auto& [seconds, text] : cases) {
        std::ostringstream s;
        s << DataTime{seconds};
        EXPECT_EQ(s.str(), text);
    }
    std::ostringstream s;
    s << DataTime{0.0005} << " " << 1.5;
    EXPECT_EQ(s.str(), " sec=0.00050000, us=500 1.50000000");
}

}  // namespace
