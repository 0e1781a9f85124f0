/*
 * Watches sensor streams by comparing each sample's id and time with those of the sample before
 * it. RateLogger routes samples and drops to one SensorRateLogger per sensor, which updates its
 * since-start counters at once and keeps recent raw values in rings. Rendering replays those rings
 * through the same classifiers, so the short-history and since-start figures follow identical
 * rules. An id anomaly or a drop also raises a flag, and on the stereo stream that flag triggers
 * DEBUG lines at the next rendering.
 */
#include "slam/impl/log/rate_logger.h"

#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace fq::log {

namespace {

constexpr double kHistorySeconds = 2.0;
constexpr int kSensorCount = 11;

// An enum class can hold any int, so this guards the tables indexed by sensor.
bool is_known(RateLoggerSensor sensor) {
    return int(sensor) >= 0 && int(sensor) < kSensorCount;
}

// A 2 s history at a period of 1/14 s gives 28 samples, and at 0.01 s it gives 200. The upper
// limit is tested before the conversion, so a tiny period cannot overflow the int.
int clamped_history_size(double history, double nominal_dt) {
    if (!(nominal_dt > 0) || !std::isfinite(nominal_dt)) return 0;
    const double samples = history / nominal_dt;
    if (!(samples > 0)) return 0;  // also NaN
    if (samples >= SensorRateLogger::kMaxHistorySize) return SensorRateLogger::kMaxHistorySize;
    return int(std::lround(samples));
}

// Seconds shown in milliseconds, truncated to one decimal; NaN stays NaN.
double ms_one_decimal(double seconds) { return std::trunc(seconds * 10000) / 10; }

// Percentage of count in total, truncated to one decimal.
double percent(double count, double total) { return std::trunc(count / total * 1000) / 10; }

void mean_and_deviation(const SensorRateLogger::GapCounts& gaps, double& mean, double& deviation) {
    // The deviation divides by count - 1, so it needs at least two regular gaps.
    if (gaps.count < 2) {
        mean = deviation = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    mean = ms_one_decimal(gaps.sum / double(gaps.count));
    deviation = ms_one_decimal(std::sqrt(gaps.sq_sum / double(gaps.count - 1)));
}

// One 12-character column: window value right-aligned in 5, "|", since-start value left-aligned
// in 6.
template <typename A, typename B>
void column(std::ostream& s, const A& window, const B& since_start) {
    // The widths are minimums: a since-start value longer than six characters widens its column
    // instead of being cut.
    s << std::right << std::setw(5) << window << '|' << std::left << std::setw(6) << since_start;
}

}  // namespace

const char* rate_logger_sensor_name(RateLoggerSensor sensor) {
    static const char* const names[kSensorCount] = {
        "STEREO_DEPTH", "EDGE", "STEREO_IMAGE", "IMU",  "TOF_DEPTH", "TOF_IR",
        "TOF_CLOUD",    "LIDAR", "RGB",         "ODO",  "AUDIO"};
    return is_known(sensor) ? names[int(sensor)] : "";
}

// Ids 5, 6, 6, 9, 4 count one duplicate, two skipped (7 and 8) and one backward. A negative id is
// counted as such, and the id after it is not compared with anything.
void SensorRateLogger::IdCounts::count(int id, const int* prev) {
    if (id < 0) {
        ++negative;
        return;
    }
    if (!prev || *prev < 0) return;
    // 64 bits: prev + 1 must not overflow for prev = INT_MAX.
    const std::int64_t expected = std::int64_t(*prev) + 1;
    if (id == expected) return;
    if (id == *prev)
        ++duplicate;
    else if (id > expected)
        skipped += id - expected;
    else
        ++backward;
}

// With a period of 0.1 s and a tolerance of 0.1, a gap of 0.05 is short, 0.105 is regular, 0.15 is
// long and 0.25 is a jump. Jumps and backward steps stay out of the sums, so one outage does not
// distort the mean.
void SensorRateLogger::GapCounts::count_gap(double dt, double nominal_dt, double tolerance) {
    if (dt < 0) {
        ++backward;
    } else if (dt > 2 * nominal_dt) {
        ++jump;
    } else {
        ++count;
        sum += dt;
        // Measured from the mean up to and including this gap, so the first gap adds 0 and no
        // second pass is needed.
        const double deviation = dt - sum / double(count);
        sq_sum += deviation * deviation;
        if (dt > nominal_dt + nominal_dt * tolerance)
            ++long_dt;
        else if (dt < nominal_dt - nominal_dt * tolerance)
            ++short_dt;
    }
}

// history_size_ is declared before the rings, so it is already set when they are sized. The ids
// ring holds at least one id, which lets the next sample be compared even when the window is
// empty.
SensorRateLogger::SensorRateLogger(double nominal_dt_, double tolerance_, double history_)
    : nominal_dt(nominal_dt_),
      tolerance(tolerance_),
      history(history_),
      history_size_(clamped_history_size(history_, nominal_dt_)),
      ids(std::size_t(history_size_) + 1),
      dts(std::size_t(history_size_)),
      drops(std::max<std::size_t>(4 * std::size_t(history_size_), 1024)) {}

void SensorRateLogger::add(double t, int id) {
    const std::int64_t anomalies_before = id_counts.sum();
    // Must come before the push, while back() is still the previous id.
    id_counts.count(id, ids.empty() ? nullptr : &ids.back());
    ids.push_back(id);
    ++id_count;
    // The first sample has no predecessor and adds no gap. Irregular gaps are counted here but do
    // not raise the anomaly flag.
    if (last_time >= 0) {
        const double dt = t - last_time;
        dts.push_back(dt);
        gap_counts.count_gap(dt, nominal_dt, tolerance);
    }
    last_time = t;
    if (id_counts.sum() > anomalies_before) anomaly_ = true;
}

void SensorRateLogger::add_drop(double t) {
    drops.push_back(t);
    ++drop_count;
    anomaly_ = true;
}

std::tuple<std::string, std::string, std::string> SensorRateLogger::to_str() const {
    // Id window: the last history_size ids, each compared with its predecessor, never the first
    // id of the stream. ids holds the window and the id just before it.
    const std::int64_t n = id_count;
    // With a history of 28, 10 ids give a window of 9 and 100 ids give 28. The window is always
    // smaller than the ring's content, so ids[k - 1] below exists.
    const std::int64_t window_start = std::max<std::int64_t>(1, n - history_size_);
    const std::int64_t window_ids = n > 0 ? n - window_start : 0;
    IdCounts window_id_counts;
    for (std::size_t k = ids.size() - std::size_t(window_ids); k < ids.size(); ++k)
        window_id_counts.count(ids[k], &ids[k - 1]);

    std::int64_t window_drops = 0;
    // Walks back from the newest drop and stops at the first one too old, so it relies on drops
    // arriving in time order. The reference is the last sample: at 10 s with a 2 s history, drops
    // at 8.5 and 9.9 count and one at 7.5 ends the walk.
    for (auto it = drops.rbegin(); it != drops.rend() && *it > last_time - history; ++it)
        ++window_drops;

    GapCounts window_gaps;
    for (const double dt : dts) window_gaps.count_gap(dt, nominal_dt, tolerance);

    double window_mean, window_deviation, mean, deviation;
    mean_and_deviation(window_gaps, window_mean, window_deviation);
    mean_and_deviation(gap_counts, mean, deviation);

    std::ostringstream row;
    column(row, window_ids, n);
    column(row, window_id_counts.negative, id_counts.negative);
    column(row, window_id_counts.duplicate, id_counts.duplicate);
    column(row, window_id_counts.backward, id_counts.backward);
    column(row, window_id_counts.skipped, id_counts.skipped);
    column(row, window_drops, drop_count);
    column(row, window_mean, mean);
    column(row, window_deviation, deviation);
    column(row, window_gaps.short_dt, gap_counts.short_dt);
    column(row, window_gaps.long_dt, gap_counts.long_dt);
    column(row, window_gaps.backward, gap_counts.backward);
    column(row, window_gaps.jump, gap_counts.jump);

    // Percentages are of samples plus drops, while the fraction beside them shows samples alone:
    // 90 samples and 10 drops read "dropped: 10% (10/90)".
    const double total = double(drop_count + n);
    const std::int64_t lost = id_counts.sum();
    const std::int64_t bad = gap_counts.short_dt + gap_counts.long_dt + gap_counts.jump;
    std::ostringstream lost_text, bad_text;
    lost_text << " lost: " << percent(double(lost), total) << "% (" << lost << "/" << n << ")"
              << " dropped: " << percent(double(drop_count), total) << "% (" << drop_count << "/"
              << n << ")";
    bad_text << " bad dt: " << percent(double(bad), total) << "%" << " (" << bad << "/" << n << ")";
    return {lost_text.str(), bad_text.str(), row.str()};
}

RateLogger::RateLogger(double stereo_rate_, double imu_rate_)
    : stereo_rate(stereo_rate_), imu_rate(imu_rate_) {}

void RateLogger::init_logger(RateLoggerSensor sensor) {
    if (!is_known(sensor) || loggers.count(sensor)) return;
    // Nominal period (s) and relative tolerance of each kind, by sensor value.
    static const double settings[kSensorCount][2] = {
        {1.0 / 14, 0.3},  {0.01, 0.05},     {0, 0.05},  {0, 0.1},   {1.0 / 15, 0.1}, {1.0 / 15, 0.1},
        {1.0 / 15, 0.1},  {0.1, 0.1},       {1.0 / 30, 0.1}, {0.05, 0.1}, {0.02, 0.1}};
    double nominal_dt = settings[int(sensor)][0];
    // The table holds 0 for the two configurable sensors. A rate of 0 gives an infinite period,
    // under which no finite gap is short, long or a jump.
    if (sensor == RateLoggerSensor::STEREO_IMAGE) nominal_dt = 1 / stereo_rate;
    if (sensor == RateLoggerSensor::IMU) nominal_dt = 1 / imu_rate;
    loggers.emplace(sensor, SensorRateLogger(nominal_dt, settings[int(sensor)][1], kHistorySeconds));
}

SensorRateLogger& RateLogger::logger(RateLoggerSensor sensor) {
    init_logger(sensor);
    // init_logger ignores an unknown sensor, so a failed lookup here means the value was out of
    // range.
    const auto it = loggers.find(sensor);
    if (it == loggers.end())
        throw std::out_of_range("RateLogger: no sensor " + std::to_string(int(sensor)));
    return it->second;
}

void RateLogger::add(RateLoggerSensor sensor, double t, int id) { logger(sensor).add(t, id); }

void RateLogger::add_drop(RateLoggerSensor sensor, double t) { logger(sensor).add_drop(t); }

std::string RateLogger::to_str(bool print) {
    std::ostringstream s;
    if (print) {
        const std::string dashes(153, '-');
        s << "Sensors rates (format: over-short-history|since-start, AVG-DT & DEV-DT in ms):\n"
          << dashes << "\n"
          << "SENSOR-NAME " << "   TOTAL    " << "NEGATIVE-ID " << " DUPLIC-ID  " << "  BACK-ID   "
          << " SKIPPED-ID " << " NB-DROPPED " << "   AVG-DT   " << "   DEV-DT   " << "  SHORT-DT  "
          << "  LONG-DT   " << "  BACK-DT   " << "  JUMP-DT   \n"
          << dashes << "\n";
    }
    bool report = false;
    // Only the stereo flag is consulted: an anomaly on the IMU stream alone reports nothing, while
    // one on the stereo stream reports both.
    const auto stereo = loggers.find(RateLoggerSensor::STEREO_IMAGE);
    if (stereo != loggers.end() && stereo->second.anomaly()) {
        stereo->second.clear_anomaly();
        report = true;
    }
    for (const auto& [sensor, logger] : loggers) {
        const bool report_this = report && (sensor == RateLoggerSensor::STEREO_IMAGE ||
                                            sensor == RateLoggerSensor::IMU);
        // Skips the replay of the rings for sensors whose result would not be used.
        if (!print && !report_this) continue;
        const auto [lost_text, bad_text, row] = logger.to_str();
        if (print) s << std::setw(12) << std::right << rate_logger_sensor_name(sensor) << row << "\n";
        if (report_this && sensor == RateLoggerSensor::STEREO_IMAGE)
            FQ_LOG(DEBUG) << "STEREO frames stream: " << lost_text << " " << bad_text;
        if (report_this && sensor == RateLoggerSensor::IMU)
            FQ_LOG(DEBUG) << "IMU frames stream: " << bad_text;
    }
    return s.str();
}

}  // namespace fq::log
