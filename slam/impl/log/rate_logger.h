// Health statistics of the SLAM input streams: per-sensor sequence-id anomalies, drops and
// irregular time gaps (fq::log::SensorRateLogger) and the "Sensors rates" table (fq::log::RateLogger).
#pragma once

#include <boost/circular_buffer.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace fq::log {

// The input streams watched; each has its own nominal period and tolerance (see RateLogger).
enum class RateLoggerSensor : int {
    STEREO_DEPTH = 0,
    EDGE = 1,
    STEREO_IMAGE = 2,
    IMU = 3,
    TOF_DEPTH = 4,
    TOF_IR = 5,
    TOF_CLOUD = 6,
    LIDAR = 7,
    RGB = 8,
    ODO = 9,
    AUDIO = 10,
};

// "STEREO_DEPTH" ... "AUDIO"; "" for a value outside 0..10.
const char* rate_logger_sensor_name(RateLoggerSensor sensor);

// Bookkeeping of one sensor stream. Each figure is shown over a short recent history (the last
// history_size ids and gaps, the drops of the last `history` seconds) and since the start. Memory
// stays bounded: only the recent ids, gaps and drop times are kept, the since-start figures are
// counters. Not thread-safe: its owner serialises every call.
class SensorRateLogger {
public:
    // Seconds: the expected gap between samples, its relative tolerance, the short history.
    SensorRateLogger(double nominal_dt, double tolerance, double history);

    // One sample: time in seconds and the stream's sequence id.
    void add(double t, int id);
    // One sample of this stream dropped downstream, by its time in seconds.
    void add_drop(double t);

    // (lost-and-dropped text, bad-gap text, table row).
    std::tuple<std::string, std::string, std::string> to_str() const;

    // Set by an id anomaly or a drop; only the table rendering clears it (for STEREO_IMAGE).
    bool anomaly() const { return anomaly_; }
    void clear_anomaly() { anomaly_ = false; }

    // history / nominal_dt rounded, clamped to 0..kMaxHistorySize (0 for a zero, negative or
    // non-finite period).
    int history_size() const { return history_size_; }
    static constexpr int kMaxHistorySize = 1000000;

    // Id anomalies counted by comparing each id with its predecessor.
    struct IdCounts {
        std::int64_t negative = 0, duplicate = 0, backward = 0, skipped = 0;
        // prev is null for the first id of the stream (or of a window's first comparison).
        void count(int id, const int* prev);
        std::int64_t sum() const { return negative + duplicate + backward + skipped; }
    };
    // Gaps between successive sample times, classified against the nominal period.
    struct GapCounts {
        std::int64_t backward = 0, jump = 0, short_dt = 0, long_dt = 0;
        std::int64_t count = 0;  // regular gaps (neither backwards nor jumps)
        double sum = 0;          // of the regular gaps, seconds
        double sq_sum = 0;       // running squared deviation of the regular gaps
        void count_gap(double dt, double nominal_dt, double tolerance);
    };

private:
    double nominal_dt;
    double tolerance;
    double history;
    int history_size_;

    // The newest history_size + 1 ids: the window compares each of its ids with its predecessor.
    boost::circular_buffer<int> ids;
    std::int64_t id_count = 0;
    IdCounts id_counts;

    boost::circular_buffer<double> dts;  // the newest history_size gaps, seconds
    double last_time = -1;               // seconds; -1 before the first sample
    GapCounts gap_counts;

    // The newest drop times, max(4 * history_size, 1024) of them: enough for the drop window of
    // any stream whose drops are its own samples.
    boost::circular_buffer<double> drops;
    std::int64_t drop_count = 0;

    bool anomaly_ = false;
};

// One SensorRateLogger per sensor kind, created by its first sample or drop, and the table of
// them all. Not thread-safe: its owner serialises every call.
class RateLogger {
public:
    // Nominal stereo frame rate and IMU rate in Hz (a rate of 0 or NaN gives empty windows).
    RateLogger(double stereo_rate, double imu_rate);

    // A sensor outside 0..10 throws std::out_of_range.
    void add(RateLoggerSensor sensor, double t, int id);
    void add_drop(RateLoggerSensor sensor, double t);
    // Creates the sensor's logger with its kind's settings; nothing for an existing logger or a
    // value outside 0..10.
    void init_logger(RateLoggerSensor sensor);

    // The "Sensors rates" table when print is set, else "". Either way, an anomaly of the stereo
    // stream is cleared and reported by DEBUG lines for the stereo and IMU streams.
    std::string to_str(bool print);

private:
    SensorRateLogger& logger(RateLoggerSensor sensor);

    std::map<RateLoggerSensor, SensorRateLogger> loggers;
    double stereo_rate;
    double imu_rate;
};

// A member of the session's input loader with no behaviour of its own.
struct CongestionLogger {
    double limit = 100.0;
    std::uint64_t count = 0;
    std::string name;
    std::mutex mutex;
    std::array<std::map<std::string, double>, 3> maps;
};

}  // namespace fq::log
