// fq::LogStat: the summary line (values, widths, outliers and short intervals), the window
// emptied by str, the 3000-interval ring, time stamps that add no interval, and concurrent use.
#include "slam/impl/log/log_stat.h"
#include "slam/impl/time/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// stat.str() with its age field (which depends on the clock) replaced by "<age>"; the age itself
// must lie between w::now before and after the call, less last_time, to its 4 shown decimals.
std::string str_without_age(fq::LogStat& stat, double last_time) {
    const double before_s = w::now();
    const std::string line = stat.str();
    const double after_s = w::now();
    const std::string before = "Last: ", after = " sec";
    const std::size_t start = line.find(before);
    const std::size_t end = line.find(after, start);
    if (start == std::string::npos || end == std::string::npos) return "<no age> " + line;
    const double shown = std::stod(line.substr(start + before.size(), end - start - before.size()));
    if (!(shown >= before_s - last_time - 5e-5 && shown <= after_s - last_time + 5e-5)) return "<bad age> " + line;
    return line.substr(0, start) + "Last: <age>" + line.substr(end);
}

TEST(StatLogStat, SummaryOfThreeTimeStamps) {
    fq::LogStat stat("imu");
    for (const double t : {1.0, 1.1, 1.3}) stat(t);
    EXPECT_EQ(str_without_age(stat, 1.3),
              "[imu]: Last: <age> sec #     2 avg-dt= 150.0000 ms, stdev= 50.0000 ms, min= "
              "100.0000 ms, max= 200.0000 ms, # 0 >2*stdev, # 0 <0.5ms\n");
    EXPECT_EQ(stat.str(), "");
    EXPECT_EQ(stat.total(), 3);
    // The window restarts but the last time stamp is kept: the next interval is 0.2 s.
    stat(1.5);
    EXPECT_EQ(str_without_age(stat, 1.5),
              "[imu]: Last: <age> sec #     1 avg-dt= 200.0000 ms, stdev= 0.0000 ms, min= "
              "200.0000 ms, max= 200.0000 ms, # 0 >2*stdev, # 0 <0.5ms\n");
}

TEST(StatLogStat, OutliersAndShortIntervals) {
    fq::LogStat stat("cam");
    double t = 10.0;
    stat(t);
    for (int i = 0; i < 20; ++i) stat(t += 0.01);
    stat(t += 0.1);     // beyond 2 deviations from the mean
    stat(t += 0.0001);  // shorter than 0.5 ms, not an outlier
    const std::string line = stat.str();
    EXPECT_NE(line.find(" ms, # 1 >2*stdev, # 1 <0.5ms\n"), std::string::npos) << line;
    EXPECT_NE(line.find("#    22 avg-dt="), std::string::npos) << line;

    // Equal intervals: deviation 0 (no outlier test below 0.1 ms of deviation).
    fq::LogStat steady("steady");
    for (int i = 1; i <= 50; ++i) steady(i * 0.5);
    const std::string steady_line = steady.str();
    EXPECT_NE(steady_line.find("stdev= 0.0000 ms"), std::string::npos) << steady_line;
    EXPECT_NE(steady_line.find("# 0 >2*stdev"), std::string::npos) << steady_line;
}

TEST(StatLogStat, TimeStampsAfterANonPositiveOneAddNoInterval) {
    fq::LogStat stat("s");
    stat(0.0);
    stat(1.0);  // the previous stamp was 0: no interval
    EXPECT_EQ(stat.str(), "");
    stat(2.0);
    EXPECT_NE(stat.str().find("avg-dt= 1000.0000 ms"), std::string::npos);
    stat(-3.0);  // an interval of -5 s, then nothing after the negative stamp
    EXPECT_NE(stat.str().find("avg-dt= -5000.0000 ms"), std::string::npos);
    stat(4.0);
    EXPECT_EQ(stat.str(), "");
    EXPECT_EQ(stat.total(), 5);
}

TEST(StatLogStat, RingKeepsTheNewest3000Intervals) {
    fq::LogStat stat("ring");
    stat(1.0);
    stat(2.0);  // one interval of 1 s, then 3000 of 1 ms push it out
    double t = 2.0;
    for (int i = 0; i < 3000; ++i) stat(t += 0.001);
    const std::string line = stat.str();
    EXPECT_NE(line.find("#  3000 avg-dt="), std::string::npos) << line;
    EXPECT_NE(line.find("max= 1.0000 ms"), std::string::npos) << line;
}

TEST(StatLogStat, MeanDeviationRatesAndExtremes) {
    fq::LogStat::Ring ring(10);
    double a, b;
    fq::LogStat::calc_ave_std(ring, a, b);
    EXPECT_TRUE(std::isnan(a) && std::isnan(b));
    fq::LogStat::calc_fps_ave_std(ring, a, b);
    EXPECT_TRUE(std::isnan(a) && std::isnan(b));
    fq::LogStat::calc_min_max(ring, a, b);
    EXPECT_TRUE(std::isnan(a) && std::isnan(b));

    ring.push_back(0.1);
    ring.push_back(0.2);
    ring.push_back(0.4);
    fq::LogStat::calc_ave_std(ring, a, b);
    EXPECT_NEAR(a, 0.7 / 3, 1e-12);
    EXPECT_NEAR(b, std::sqrt((0.01 + 0.04 + 0.16) / 3 - a * a), 1e-12);  // population
    fq::LogStat::calc_fps_ave_std(ring, a, b);
    EXPECT_NEAR(a, (10 + 5 + 2.5) / 3, 1e-12);
    EXPECT_NEAR(b, std::sqrt((100 + 25 + 6.25) / 3 - a * a), 1e-12);
    fq::LogStat::calc_min_max(ring, a, b);
    EXPECT_EQ(a, 0.1);
    EXPECT_EQ(b, 0.4);
}

TEST(StatLogStat, ConcurrentRecordersAndReaders) {
    fq::LogStat stat("shared");
    constexpr int kThreads = 4;
    constexpr int kStamps = 2000;
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&, k] {
            for (int i = 1; i <= kStamps; ++i) {
                stat(k + i * 1e-3);
                if (i % 100 == 0) stat.str();
                if (i % 250 == 0) stat.total();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(stat.total(), kThreads * kStamps);
}

}  // namespace
