// fq::LogStat: the intervals between successive time stamps of one stream, kept in a ring of
// 3000 and summarised as one text line (mean, deviation, extremes, outliers).
#pragma once

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <mutex>
#include <string>

namespace fq {

// Every call takes the object's mutex, so any thread may record or render.
class LogStat {
public:
    static constexpr std::size_t kCapacity = 3000;
    using Ring = boost::circular_buffer<double>;

    explicit LogStat(std::string name);
    ~LogStat();

    LogStat(const LogStat&) = delete;
    LogStat& operator=(const LogStat&) = delete;

    // One time stamp, seconds. It adds the interval since the previous one when that was > 0.
    void operator()(double t);
    // The summary line of the intervals gathered since the last call, which are then forgotten;
    // "" when there are none.
    std::string str();
    // Number of time stamps received since construction.
    std::int64_t total();

    // Mean and population deviation of the intervals (NaN for an empty ring).
    static void calc_ave_std(const Ring& intervals, double& ave, double& std);
    // The same over their reciprocals, rates in Hz.
    static void calc_fps_ave_std(const Ring& intervals, double& ave, double& std);
    // Smallest and largest interval (NaN for an empty ring).
    static void calc_min_max(const Ring& intervals, double& min, double& max);

private:
    // Called with mutex held and at least one interval.
    std::string disp_();

    std::mutex mutex;
    std::string name;
    Ring intervals{kCapacity};  // seconds
    double last_time = 0;       // seconds
    std::int64_t total_count = 0;
};

}  // namespace fq
