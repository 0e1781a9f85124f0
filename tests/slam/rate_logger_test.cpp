// Sensor-rate statistics: id anomalies, gap classes, drops, windows against since-start figures,
// the exact texts, a randomized comparison with an unbounded reference written from the
// algorithm, and the "Sensors rates" table of fq::log::RateLogger with its DEBUG reports.
#include "misc_test_support.h"

#include "slam/impl/log/rate_logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace misc_test;
namespace L = fq::log;
using L::RateLoggerSensor;
using L::SensorRateLogger;

// NaN compares unequal to itself, so the tests below match it through its printed text "nan" or
// feed it in as a bad rate.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The order is that of the columns in a row, since the enumerators index the vector made by
// columns(). It is unscoped so that they convert to an index without a cast.
enum Column { TOTAL, NEGATIVE, DUPLIC, BACK_ID, SKIPPED, DROPPED, AVG, DEV, SHORT, LONG, BACK_DT, JUMP };

// The twelve 12-character columns of a row.
std::vector<std::string> columns(const std::string& row) {
    // A cell is five characters right-aligned, a bar, then six left-aligned: the window's figure
    // before the bar, the since-start figure after it. The length is checked with EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 12 <= row.size(); i += 12) out.push_back(row.substr(i, 12));
    EXPECT_EQ(row.size(), 144u) << "[" << row << "]";
    return out;
}

std::string row_of(const SensorRateLogger& logger) { return std::get<2>(logger.to_str()); }

// Traced: the second 2 is a duplicate, 5 after 2 skips 5 - 2 - 1 = 2 ids, 3 after 5 goes back, and
// -1 is negative. Lost ids add up to 1 + 2 + 1 + 1 = 5 out of 6, printed as 83.3. The flag rises
// at the duplicate and stays up, as to_str() has not been called yet.
TEST(StatSensorRateLogger, IdAnomaliesAndTheAnomalyFlag) {
    SensorRateLogger logger(0.01, 0.05, 2.0);
    const int ids[] = {1, 2, 2, 5, 3, -1};
    const bool flag_after[] = {false, false, true, true, true, true};
    for (int k = 0; k < 6; ++k) {
        logger.add(k * 0.01, ids[k]);
        EXPECT_EQ(logger.anomaly(), flag_after[k]) << "after id #" << k;
    }
    const auto [lost, bad, row] = logger.to_str();
    const auto c = columns(row);
    EXPECT_EQ(c[TOTAL], "    5|6     ");
    EXPECT_EQ(c[NEGATIVE], "    1|1     ");
    EXPECT_EQ(c[DUPLIC], "    1|1     ");
    EXPECT_EQ(c[BACK_ID], "    1|1     ");
    EXPECT_EQ(c[SKIPPED], "    2|2     ");
    EXPECT_EQ(c[DROPPED], "    0|0     ");
    EXPECT_EQ(lost, " lost: 83.3% (5/6) dropped: 0% (0/6)");
    EXPECT_EQ(bad, " bad dt: 0% (0/6)");
}

// A gap needs two samples, so one sample leaves all the gap columns at zero and the mean and
// deviation at NaN.
TEST(StatSensorRateLogger, FirstSampleRecordsAnIdButNoGap) {
    SensorRateLogger logger(0.01, 0.05, 2.0);
    logger.add(5.0, 0);
    const auto c = columns(row_of(logger));
    EXPECT_EQ(c[TOTAL], "    0|1     ");  // the first id is never in the window
    for (const int k : {SHORT, LONG, BACK_DT, JUMP}) EXPECT_EQ(c[k], "    0|0     ");
    EXPECT_EQ(c[AVG], "  nan|nan   ");
    EXPECT_EQ(c[DEV], "  nan|nan   ");
}

TEST(StatSensorRateLogger, GapClasses) {
    // Nominal 0.01 s, tolerance 5 %: 0.0106 long, 0.0094 short, 0.0201 a jump, -0.001 backwards.
    SensorRateLogger logger(0.01, 0.05, 2.0);
    // The gaps are 0.0106, 0.0094, 0.0201 and -0.001. Regular ones lie between 0.0095 and 0.0105,
    // and a jump starts above twice the nominal period, 0.02. The bad share is (1 short + 1 long +
    // 1 jump) / 5 samples; it is taken over samples, not over the four gaps.
    const double times[] = {0.0, 0.0106, 0.02, 0.0401, 0.0391};
    for (int k = 0; k < 5; ++k) logger.add(times[k], k);
    const auto [lost, bad, row] = logger.to_str();
    const auto c = columns(row);
    EXPECT_EQ(c[SHORT], "    1|1     ");
    EXPECT_EQ(c[LONG], "    1|1     ");
    EXPECT_EQ(c[BACK_DT], "    1|1     ");
    EXPECT_EQ(c[JUMP], "    1|1     ");
    EXPECT_EQ(bad, " bad dt: 60% (3/5)");  // backwards gaps are not counted as bad
    EXPECT_EQ(lost, " lost: 0% (0/5) dropped: 0% (0/5)");
}

// Each series is shorter than its two-second window, so the windowed and since-start figures
// agree. In the first case the times are exact in binary, which puts the gap of 1/8 exactly on the
// limit of 2 * 1/16; as the jump test is strict, it counts as long and enters the mean.
TEST(StatSensorRateLogger, MeanAndRunningDeviationOfRegularGaps) {
    struct Case {
        double nominal_dt;
        std::vector<double> times;
        std::string avg, dev;
    };
    const std::vector<Case> cases = {
        // Gaps 1/16, 1/16, 1/8 (a long gap, not a jump): mean 83.33 ms; the running squared
        // deviation sums only (1/8 - 1/12)^2, giving 29.46 ms. Both truncated to one decimal.
        {0.0625, {0, 0.0625, 0.125, 0.25}, " 83.3|83.3  ", " 29.4|29.4  "},
        // Ten gaps of 1/30 s: 33.3 ms.
        {1.0 / 30,
         {0, 1 / 30., 2 / 30., 3 / 30., 4 / 30., 5 / 30., 6 / 30., 7 / 30., 8 / 30., 9 / 30., 10 / 30.},
         " 33.3|33.3  ",
         "    0|0     "},
        // One regular gap: too few for a mean.
        {0.01, {0, 0.01}, "  nan|nan   ", "  nan|nan   "},
        // Jumps are left out of the mean.
        {0.25, {0, 0.25, 0.5, 5.0}, "  250|250   ", "    0|0     "},
    };
    for (const Case& k : cases) {
        SensorRateLogger logger(k.nominal_dt, 0.05, 2.0);
        for (std::size_t i = 0; i < k.times.size(); ++i) logger.add(k.times[i], int(i));
        const auto c = columns(row_of(logger));
        EXPECT_EQ(c[AVG], k.avg) << k.nominal_dt;
        EXPECT_EQ(c[DEV], k.dev) << k.nominal_dt;
    }
}

TEST(StatSensorRateLogger, DropsAloneAndTheDropWindow) {
    SensorRateLogger only_drop(0.01, 0.05, 2.0);
    // A drop without any sample still raises the flag and gets a percentage: the divisor is drops
    // plus ids, here 1 + 0, while the text in brackets shows drops over ids, 1/0.
    only_drop.add_drop(1.0);
    EXPECT_TRUE(only_drop.anomaly());
    const auto [lost, bad, row] = only_drop.to_str();
    EXPECT_EQ(lost, " lost: 0% (0/0) dropped: 100% (1/0)");
    EXPECT_EQ(bad, " bad dt: 0% (0/0)");
    const auto c = columns(row);
    EXPECT_EQ(c[TOTAL], "    0|0     ");
    EXPECT_EQ(c[DROPPED], "    1|1     ");
    EXPECT_EQ(c[AVG], "  nan|nan   ");

    // History 2 s and last sample at 10 s: drops after 8 s are recent, counted from the newest
    // back to the first that is not.
    SensorRateLogger logger(0.01, 0.05, 2.0);
    for (const double t : {7.0, 8.5, 9.0}) logger.add_drop(t);
    logger.add(10.0, 0);
    EXPECT_EQ(columns(row_of(logger))[DROPPED], "    2|3     ");
    // Drops are kept in order of arrival, not of time. Going back from the newest, 9.9 is after 8
    // and counts, then 7.5 ends the count, so 8.5 and 9.0 behind it no longer show up: 1 recent of
    // 5. The share is 5 / (5 + 1) = 83.3 %.
    logger.add_drop(7.5);
    logger.add_drop(9.9);
    EXPECT_EQ(columns(row_of(logger))[DROPPED], "    1|5     ");
    EXPECT_EQ(std::get<0>(logger.to_str()), " lost: 0% (0/1) dropped: 83.3% (5/1)");
}

TEST(StatSensorRateLogger, WindowCoversTheLastHistorySizeIdsAndGaps) {
    // The window is counted in samples: 0.03 / 0.01 gives 3. The last three ids are 3, 4, 5 and
    // the last three gaps are 0.01 each, so the early duplicate and the short first gap remain in
    // the since-start figures alone.
    SensorRateLogger logger(0.01, 0.05, 0.03);  // history_size 3
    ASSERT_EQ(logger.history_size(), 3);
    const int ids[] = {1, 1, 2, 3, 4, 5};
    const double times[] = {0, 0.0094, 0.02, 0.03, 0.04, 0.05};  // first gap short
    for (int k = 0; k < 6; ++k) logger.add(times[k], ids[k]);
    const auto c = columns(row_of(logger));
    EXPECT_EQ(c[TOTAL], "    3|6     ");
    EXPECT_EQ(c[DUPLIC], "    0|1     ");
    EXPECT_EQ(c[SHORT], "    0|1     ");
}

// The size is the history divided by the nominal period, rounded to the nearest integer: 2 /
// (1/14) = 28. Periods that are zero, negative, NaN or infinite give 0, and 2 / 1e-12 is capped at
// 1000000.
TEST(StatSensorRateLogger, HistorySizeIsRoundedAndClamped) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, int>> cases = {
        {1.0 / 14, 28}, {0.01, 200}, {1.0 / 15, 30}, {0.1, 20}, {1.0 / 30, 60}, {0.05, 40},
        {0.02, 100},    {0.0, 0},    {-0.01, 0},     {kNaN, 0}, {inf, 0},       {1e-12, 1000000}};
    for (const auto& [nominal_dt, size] : cases)
        EXPECT_EQ(SensorRateLogger(nominal_dt, 0.1, 2.0).history_size(), size) << nominal_dt;
}

// ---------------------------------------------------------------------------------------------
// Reference: the algorithm with every id, gap and drop kept, as simple as it can be written.

struct Reference {
    // The vectors keep the whole stream, so that to_str() can recompute the window from scratch,
    // while the counters carry the since-start figures. A last_time of -1 means no sample yet, so
    // the reference needs sample times that are not negative.
    double nominal_dt, tolerance, history;
    int H;
    std::vector<int> ids;
    std::vector<double> dts, drops;
    long long skipped = 0, duplicate = 0, backward = 0, negative = 0;
    double last_time = -1, dt_sum = 0, dt_sq_sum = 0;
    long long dt_count = 0, short_dts = 0, long_dts = 0, backward_dts = 0, jump_dts = 0;

    Reference(double nominal, double tol, double hist)
        : nominal_dt(nominal), tolerance(tol), history(hist), H(int(std::lround(hist / nominal))) {}

    // Classifies one id against its predecessor before[k - 1]. The counters come in by reference
    // so that the same rules serve both the running totals and the window. k = 0 has no
    // predecessor, so such an id can count only as negative.
    static void classify_id(int id, const std::vector<int>& before, std::size_t k, long long& neg,
                            long long& dup, long long& back, long long& skip) {
        if (id < 0) {
            ++neg;
        } else if (k > 0) {
            // After a negative id there is nothing to compare with, so the next id counts nothing,
            // whatever its value. Otherwise prev + 1 is the expected id: with prev = 2, id 5 adds
            // 2 skipped ids, 2 is a duplicate and 1 goes backwards.
            const long long prev = before[k - 1];
            if (prev >= 0 && id != prev + 1) {
                if (id == prev)
                    ++dup;
                else if (id > prev + 1)
                    skip += id - prev - 1;
                else
                    ++back;
            }
        }
    }
    // A gap falls into one of three groups: backwards, jump, or usable. Only usable gaps enter the
    // sums, and short and long ones are among them, so count covers regular, short and long gaps
    // alike.
    void classify_gap(double dt, long long& back, long long& jump, long long& count, double& sum,
                      double& sq, long long& shrt, long long& lng) const {
        if (dt < 0) {
            ++back;
        } else if (dt > 2 * nominal_dt) {
            ++jump;
        } else {
            ++count;
            // The sum is updated first, so each gap is measured against the mean up to and
            // including itself, and earlier terms are not corrected when the mean moves on. For
            // 1/16, 1/16, 1/8 the terms are 0, 0 and (1/8 - 1/12)^2. The order matters, because it
            // changes the printed deviation.
            sum += dt;
            sq += (dt - sum / count) * (dt - sum / count);
            if (dt > nominal_dt + nominal_dt * tolerance)
                ++lng;
            else if (dt < nominal_dt - nominal_dt * tolerance)
                ++shrt;
        }
    }

    void add(double t, int id) {
        // The id is classified before it is stored, so index ids.size() makes before[k - 1] the
        // last id received. Storing it first would compare the id with itself.
        classify_id(id, ids, ids.size(), negative, duplicate, backward, skipped);
        ids.push_back(id);
        if (last_time >= 0) {
            const double dt = t - last_time;
            dts.push_back(dt);
            classify_gap(dt, backward_dts, jump_dts, dt_count, dt_sum, dt_sq_sum, short_dts,
                         long_dts);
        }
        // The time moves on even after a backwards gap, so the next gap is measured from the
        // earlier time and not from the latest one seen.
        last_time = t;
    }
    void add_drop(double t) { drops.push_back(t); }

    // Converts seconds to milliseconds and cuts, without rounding, after one decimal: 0.08333
    // becomes 833.3, then 833, then 83.3. Rounding would change the text, as 29.46 must print as
    // 29.4.
    static double ms(double v) { return double((long long)(v * 10000)) / 10; }

    std::tuple<std::string, std::string, std::string> to_str() const {
        const long long n = (long long)ids.size();
        // The id at index 0 is never in the window, hence the lower bound of 1. With 6 ids and H =
        // 3 the window starts at index 3; with 3 ids and H = 60 it starts at 1 and holds 2 ids.
        // Its first id is still compared with the predecessor just outside it.
        const long long start = std::max(1LL, n - H);
        long long wneg = 0, wdup = 0, wback = 0, wskip = 0;
        for (long long k = start; k < n; ++k)
            classify_id(ids[k], ids, std::size_t(k), wneg, wdup, wback, wskip);
        // Without ids, start is 1 and n - start would be -1, so the empty case is set to 0 by
        // hand.
        const long long wids = n == 0 ? 0 : n - start;
        long long wdrops = 0;
        // Counts from the newest drop and stops at the first one that is not recent, so a late
        // entry with an old time hides those stored before it. The limit follows the last sample's
        // time, not that of the newest drop.
        for (long long k = (long long)drops.size() - 1; k >= 0 && drops[k] > last_time - history;
             --k)
            ++wdrops;
        long long wbackdt = 0, wjump = 0, wcount = 0, wshort = 0, wlong = 0;
        double wsum = 0, wsq = 0;
        // The min keeps the unsigned subtraction from wrapping around while fewer than H gaps
        // exist; the loop then covers all of them.
        const std::size_t first_gap = dts.size() - std::min<std::size_t>(H, dts.size());
        // The window's sums start from zero, so its running mean begins at the window's first gap.
        // The deviation may therefore differ from the since-start one even where the gaps look
        // alike.
        for (std::size_t k = first_gap; k < dts.size(); ++k)
            classify_gap(dts[k], wbackdt, wjump, wcount, wsum, wsq, wshort, wlong);
        // Two usable gaps are the minimum for a mean and a deviation. The deviation divides by
        // count - 1, which would be zero for a single gap.
        const double wmean = wcount >= 2 ? ms(wsum / wcount) : kNaN;
        const double wdev = wcount >= 2 ? ms(std::sqrt(wsq / (wcount - 1))) : kNaN;
        const double mean = dt_count >= 2 ? ms(dt_sum / dt_count) : kNaN;
        const double dev = dt_count >= 2 ? ms(std::sqrt(dt_sq_sum / (dt_count - 1))) : kNaN;

        std::ostringstream row;
        // The lambda is generic because counts are integers while means are doubles that may be
        // NaN. setw applies to the next output alone and is given for both halves; left and right
        // persist, so each call sets them again.
        auto col = [&row](auto a, auto b) {
            row << std::setw(5) << std::right << a << "|" << std::setw(6) << std::left << b;
        };
        col(wids, n);
        col(wneg, negative);
        col(wdup, duplicate);
        col(wback, backward);
        col(wskip, skipped);
        col(wdrops, (long long)drops.size());
        col(wmean, mean);
        col(wdev, dev);
        col(wshort, short_dts);
        col(wlong, long_dts);
        col(wbackdt, backward_dts);
        col(wjump, jump_dts);

        // Percentages are taken over ids plus drops, while the brackets show the id count n. They
        // are cut after one decimal like the times: 5/6 gives 833, then 83.3.
        const double total = double(drops.size() + ids.size());
        auto pct = [total](long long v) { return double((long long)(v / total * 1000)) / 10; };
        const long long lost = negative + duplicate + backward + skipped;
        // Backwards gaps are left out here, though they have a column of their own in the row.
        const long long bad = short_dts + long_dts + jump_dts;
        std::ostringstream a, b;
        a << " lost: " << pct(lost) << "% (" << lost << "/" << n << ")"
          << " dropped: " << pct((long long)drops.size()) << "% (" << drops.size() << "/" << n
          << ")";
        b << " bad dt: " << pct(bad) << "%" << " (" << bad << "/" << n << ")";
        return {a.str(), b.str(), row.str()};
    }
};

// Feeds both implementations the same random stream and compares their texts exactly, so the
// reference must agree in truncation and in the order of its floating-point sums as well. The
// fixed seed repeats the same stream on each run.
TEST(StatSensorRateLogger, BoundedLoggerMatchesTheUnboundedReference) {
    struct Setting {
        double nominal_dt, tolerance, history;
    };
    // The windows hold 200, 3, 60 and 400 samples. The window of 3 is renewed all the time, which
    // exercises ids and gaps leaving it.
    const Setting settings[] = {{0.01, 0.05, 2.0}, {0.01, 0.05, 0.03}, {1.0 / 30, 0.1, 2.0},
                                {0.005, 0.1, 2.0}};
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr int kSamples = 100000;
    for (const Setting& s : settings) {
        SensorRateLogger logger(s.nominal_dt, s.tolerance, s.history);
        Reference reference(s.nominal_dt, s.tolerance, s.history);
        ASSERT_EQ(logger.history_size(), reference.H);
        // Starting at 100 keeps the time positive in spite of backwards gaps; a negative time
        // would look to the reference like a stream without samples.
        double t = 100.0;
        int id = 0;
        for (int k = 0; k < kSamples; ++k) {
            const double r = unit(rng);
            // About 4 % of the ids are disturbed. max(0, id) lets the sequence recover after a
            // negative id: from -3 the regular branch goes on with 1.
            if (r < 0.01)
                id = -1 - int(unit(rng) * 5);  // negative
            else if (r < 0.02)
                id = id;  // duplicate (after a negative: counts nothing)
            else if (r < 0.03)
                id = std::max(0, id - 1 - int(unit(rng) * 3));  // backwards
            else if (r < 0.04)
                id = std::max(0, id) + 2 + int(unit(rng) * 4);  // skipped
            else
                id = std::max(0, id) + 1;
            const double g = unit(rng);
            // Regular gaps spread from 0.9 to 1.1 of the nominal period. With a tolerance of 5 %
            // about half of them already count as short or long, with 10 % they reach just to the
            // limits.
            double dt = s.nominal_dt * (0.9 + 0.2 * unit(rng));
            if (g < 0.01)
                dt = -s.nominal_dt * unit(rng);  // backwards
            else if (g < 0.02)
                dt = s.nominal_dt * (2.1 + 3 * unit(rng));  // jump
            else if (g < 0.05)
                dt = s.nominal_dt * (0.6 + 0.8 * unit(rng));  // often short or long
            t += dt;
            logger.add(t, id);
            reference.add(t, id);
            if (unit(rng) < 0.05) {  // a drop of one of its own recent samples
                const double drop_time = t - s.nominal_dt * 3 * unit(rng);
                logger.add_drop(drop_time);
                reference.add_drop(drop_time);
            }
            // Comparing at intervals keeps the run short. 997 shares no factor with the window
            // sizes, so the checks meet the window at varying offsets, and k = 0 and the last
            // sample are compared too. ASSERT stops at the first mismatch.
            if (k % 997 == 0 || k == kSamples - 1) {
                ASSERT_EQ(logger.to_str(), reference.to_str())
                    << "sample " << k << " nominal " << s.nominal_dt;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// fq::log::RateLogger

const std::string kDashes(153, '-');
// Reads kDashes during its own initialisation, so it must stay below it: objects of one source
// file are initialised in order of definition. The heading is four lines long, which puts the
// first sensor row at line index 4.
const std::string kHeading =
    "Sensors rates (format: over-short-history|since-start, AVG-DT & DEV-DT in ms):\n" + kDashes +
    "\n" + "SENSOR-NAME " + "   TOTAL    " + "NEGATIVE-ID " + " DUPLIC-ID  " + "  BACK-ID   " +
    " SKIPPED-ID " + " NB-DROPPED " + "   AVG-DT   " + "   DEV-DT   " + "  SHORT-DT  " +
    "  LONG-DT   " + "  BACK-DT   " + "  JUMP-DT   \n" + kDashes + "\n";

TEST(StatRateLogger, GoldenTable) {
    // The arguments are the rates of STEREO_IMAGE and IMU in Hz. A sensor gets a row with its
    // first sample or drop, so at this point the table is the bare heading.
    L::RateLogger rates(30.0, 200.0);
    EXPECT_EQ(rates.to_str(true), kHeading);

    for (int k = 0; k < 3; ++k) rates.add(RateLoggerSensor::STEREO_IMAGE, k / 30.0, k);
    rates.add(RateLoggerSensor::IMU, 0.0, 10);
    rates.add(RateLoggerSensor::IMU, 0.005, 11);
    rates.add_drop(RateLoggerSensor::RGB, 0.02);
    const std::string zeros = "    0|0     ";
    const std::string expected =
        kHeading +
        // STEREO_IMAGE: 3 ids (2 in the window), two gaps of 1/30 s.
        "STEREO_IMAGE" + "    2|3     " + zeros + zeros + zeros + zeros + zeros + " 33.3|33.3  " +
        zeros + zeros + zeros + zeros + zeros + "\n" +
        // IMU: 2 ids, one gap: too few for a mean.
        "         IMU" + "    1|2     " + zeros + zeros + zeros + zeros + zeros + "  nan|nan   " +
        "  nan|nan   " + zeros + zeros + zeros + zeros + "\n" +
        // RGB: made by a drop alone.
        "         RGB" + zeros + zeros + zeros + zeros + zeros + "    1|1     " + "  nan|nan   " +
        "  nan|nan   " + zeros + zeros + zeros + zeros + "\n";
    EXPECT_EQ(rates.to_str(true), expected);
}

TEST(StatRateLogger, EachSensorKindHasItsPeriodToleranceAndName) {
    struct Kind {
        RateLoggerSensor sensor;
        const char* name;
        double nominal_dt;
        double tolerance;
    };
    // The two constructor rates, 25 and 500, set the periods of STEREO_IMAGE and IMU; the other
    // periods are fixed. Tolerances differ as well, so both are part of what the table pins down.
    const std::vector<Kind> kinds = {
        {RateLoggerSensor::STEREO_DEPTH, "STEREO_DEPTH", 1.0 / 14, 0.3},
        {RateLoggerSensor::EDGE, "EDGE", 0.01, 0.05},
        {RateLoggerSensor::STEREO_IMAGE, "STEREO_IMAGE", 1.0 / 25, 0.05},
        {RateLoggerSensor::IMU, "IMU", 1.0 / 500, 0.1},
        {RateLoggerSensor::TOF_DEPTH, "TOF_DEPTH", 1.0 / 15, 0.1},
        {RateLoggerSensor::TOF_IR, "TOF_IR", 1.0 / 15, 0.1},
        {RateLoggerSensor::TOF_CLOUD, "TOF_CLOUD", 1.0 / 15, 0.1},
        {RateLoggerSensor::LIDAR, "LIDAR", 0.1, 0.1},
        {RateLoggerSensor::RGB, "RGB", 1.0 / 30, 0.1},
        {RateLoggerSensor::ODO, "ODO", 0.05, 0.1},
        {RateLoggerSensor::AUDIO, "AUDIO", 0.02, 0.1},
    };
    for (const Kind& kind : kinds) {
        L::RateLogger rates(25.0, 500.0);
        // Ten samples more than the window holds make the two halves of the TOTAL cell differ. For
        // LIDAR the window is 2 / 0.1 = 20, and after the three extra samples below the cell reads
        // 20|33.
        const int history_size = int(std::lround(2.0 / kind.nominal_dt));
        double t = 0;
        int id = 0;
        for (; id < history_size + 10; ++id, t += kind.nominal_dt)
            rates.add(kind.sensor, t, id);
        // Within tolerance, just beyond it on the long side, just beyond it on the short side.
        for (const double factor : {1 + 0.8 * kind.tolerance, 1 + 1.2 * kind.tolerance,
                                    1 - 1.2 * kind.tolerance}) {
            t += kind.nominal_dt * factor;
            rates.add(kind.sensor, t, id++);
        }
        const std::vector<std::string> lines = split_lines(rates.to_str(true));
        ASSERT_EQ(lines.size(), 5u);
        const std::string& line = lines[4];
        std::ostringstream name;
        name << std::setw(12) << kind.name;
        EXPECT_EQ(line.substr(0, 12), name.str());
        const auto c = columns(line.substr(12));
        std::ostringstream total;
        total << std::setw(5) << history_size << "|" << std::setw(6) << std::left << id;
        EXPECT_EQ(c[TOTAL], total.str()) << kind.name;
        // For LIDAR the factor 1.12 makes a gap of 0.112 s against a limit of 0.11, and 0.88 makes
        // 0.088 s against 0.09. Even with the largest tolerance, 0.3, the long factor is 1.36,
        // below the jump limit of 2.
        EXPECT_EQ(c[LONG], "    1|1     ") << kind.name;
        EXPECT_EQ(c[SHORT], "    1|1     ") << kind.name;
    }
}

// The report hangs on the anomaly flag of STEREO_IMAGE. Each to_str() call clears that flag, so
// the order of the blocks matters: every block starts from the state the previous call left.
TEST(StatRateLogger, StereoAnomalyIsReportedAtDebugOnceAndClearedEvenWithoutPrinting) {
    L::RateLogger rates(30.0, 200.0);
    rates.add(RateLoggerSensor::STEREO_IMAGE, 0.0, 1);
    rates.add(RateLoggerSensor::STEREO_IMAGE, 1 / 30.0, 1);  // duplicate: anomaly
    rates.add(RateLoggerSensor::IMU, 0.0, 0);
    rates.add(RateLoggerSensor::IMU, 0.02, 1);  // a jump
    {
        LogLevels levels(L::DEBUG, L::NONE);
        StderrCapture capture;
        EXPECT_EQ(rates.to_str(false), "");
        const std::string text = capture.text();
        EXPECT_NE(text.find("DEBUG: STEREO frames stream:  lost: 50% (1/2) dropped: 0% (0/2)  bad "
                            "dt: 0% (0/2)\n"),
                  std::string::npos)
            << text;
        // The IMU line comes along with the stereo report. At 200 Hz the nominal gap is 0.005 s,
        // so 0.02 s exceeds twice that and is one bad gap over two samples, 50 %.
        EXPECT_NE(text.find("DEBUG: IMU frames stream:  bad dt: 50% (1/2)\n"), std::string::npos)
            << text;
    }
    {
        // The flag is cleared: nothing more to report.
        LogLevels levels(L::DEBUG, L::NONE);
        StderrCapture capture;
        EXPECT_EQ(rates.to_str(false), "");
        EXPECT_EQ(capture.text(), "");
    }
    // A drop sets the flag again; with DEBUG off nothing is written, yet the flag is cleared.
    rates.add_drop(RateLoggerSensor::STEREO_IMAGE, 0.05);
    {
        LogLevels levels(L::WARNING, L::NONE);
        StderrCapture capture;
        rates.to_str(true);
        EXPECT_EQ(capture.text(), "");
    }
    {
        // DEBUG is on again but no data came in between, so silence here shows that the call at
        // WARNING level did clear the flag.
        LogLevels levels(L::DEBUG, L::NONE);
        StderrCapture capture;
        rates.to_str(false);
        EXPECT_EQ(capture.text(), "");
    }
    // Anomalies of other streams do not trigger the report.
    rates.add(RateLoggerSensor::IMU, 0.025, 1);
    {
        LogLevels levels(L::DEBUG, L::NONE);
        StderrCapture capture;
        rates.to_str(false);
        EXPECT_EQ(capture.text(), "");
    }
}

TEST(StatRateLogger, BadSensorsAndRates) {
    L::RateLogger rates(30.0, 200.0);
    // The values lie on both sides of the valid sensors. add() and add_drop() throw, whereas
    // init_logger() returns normally and creates no row, as the bare heading after the loop shows.
    for (const int bad : {-1, 11, 1000}) {
        EXPECT_THROW(rates.add(RateLoggerSensor(bad), 1.0, 0), std::out_of_range) << bad;
        EXPECT_THROW(rates.add_drop(RateLoggerSensor(bad), 1.0), std::out_of_range) << bad;
        rates.init_logger(RateLoggerSensor(bad));
        EXPECT_STREQ(L::rate_logger_sensor_name(RateLoggerSensor(bad)), "");
    }
    EXPECT_EQ(rates.to_str(true), kHeading);

    // A rate of 0 or NaN gives an empty window and NaN window means.
    for (const double rate : {0.0, kNaN}) {
        L::RateLogger odd(rate, rate);
        for (int k = 0; k < 5; ++k) {
            odd.add(RateLoggerSensor::STEREO_IMAGE, k * 0.05, k);
            odd.add(RateLoggerSensor::IMU, k * 0.005, k);
        }
        const std::vector<std::string> lines = split_lines(odd.to_str(true));
        ASSERT_EQ(lines.size(), 6u);
        for (const int l : {4, 5}) {
            const auto c = columns(lines[l].substr(12));
            EXPECT_EQ(c[TOTAL], "    0|5     ") << rate;
            // Only the window half is compared, up to the bar. With a history size of 0 the window
            // never holds a gap, so its mean is NaN, while the since-start count still reaches 5.
            EXPECT_EQ(c[AVG].substr(0, 6), "  nan|") << rate;
        }
    }
}

}  // namespace
