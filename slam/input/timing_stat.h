// Statistics of the SLAM input streams and callbacks: BadTimeStampGuard (per-stream count,
// smoothed period, losses) and TimingStat (per-callback count, period and time spent in it).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// Microseconds on the clock of core_get_current_time.
std::int64_t timing_now_us();

// The two steps of the rate of a stream or callback: the period blended with the time since the
// last timestamp (whole microseconds, truncated toward zero), then Hz of that period (0 when it is
// not positive, so nothing divides by zero). Split so that a caller refreshing a rate often can
// keep the Hz of an unchanged blend instead of dividing again.
inline std::int64_t blended_period_us(std::int64_t now_us, std::int64_t last_us, std::int64_t period_us) {
    return std::int64_t(0.01 * double(now_us - last_us) + 0.99 * double(period_us));
}
inline double rate_of_blended_period(std::int64_t p) {
    if (p <= 0) return 0.0;
    return 1.0 / (double(p) / 1000000.0);
}
// Seconds of a last timestamp in microseconds; 0 before the first (negative).
inline double last_timestamp_s(std::int64_t last_us) { return last_us < 0 ? 0.0 : double(last_us) / 1000000.0; }

// Timestamps of one input stream. Not locked: the one thread serving the stream updates it.
struct BadTimeStampGuard {
    explicit BadTimeStampGuard(std::string name);

    std::string name;
    std::int64_t last_us = -1;    // last timestamp seen; -1 before the first
    std::int64_t period_us = -1;  // smoothed interval between timestamps; -1 before two
    std::int32_t count = 0;
    std::uint32_t lost = 0;      // the owner adds the drop counts of its queue here
    std::uint32_t buffered = 0;  // written by the owner for its status table
    double latency = 0.0;        // seconds, written by the owner

    // Records a time in seconds (truncated to microseconds). A time that is not finite or lies
    // beyond the 64-bit microsecond range is ignored. Always true.
    bool operator()(double t_s);
    bool operator()(std::int64_t t_us);

    // Hz from the period blended with the time since the last timestamp, so the rate decays
    // while the stream is silent; 0 when that blend is not positive.
    double fps() const;
    double fps_at(std::int64_t now_us) const;
    // Seconds; 0 before the first timestamp.
    double last_timestamp() const;
};

// The report of one TimingStat.
struct FqslamCallbackStatus {
    std::string name;
    std::uint32_t total = 0;         // calls
    double time_in_callback = 0.0;   // seconds, smoothed
    double frequency = 0.0;          // calls per second
    double last_call = 0.0;          // seconds; 0 before the first call
};

// Calls of one callback. Not locked: the one thread running the callback updates it.
struct TimingStat {
    explicit TimingStat(std::string name);

    std::string name;
    std::int64_t last_call_us = -1;  // start of the last call
    std::int64_t period_us = -1;     // smoothed interval between call starts
    std::int64_t duration_us = -1;   // smoothed time in the call
    std::uint32_t calls = 0;

    // Start of a call now.
    void call();
    // End of the call started by the last call(). The smoothing starts from the initial -1, so
    // the first release gives about 1 % of the duration.
    void release();
    void release_at(std::int64_t now_us);
    // A call at the given time, without reading the clock. Always true.
    bool operator()(std::int64_t t_us);

    std::uint32_t count() const { return calls; }
    double fps() const;
    double fps_at(std::int64_t now_us) const;
    // Microseconds (not seconds); 0 before the first call.
    double last_timestamp() const;

    FqslamCallbackStatus status() const;
    FqslamCallbackStatus status_at(std::int64_t now_us) const;
    // "name duration_us calls fps last_call_us" and an end of line.
    std::ostream& disp(std::ostream& out) const;
    std::ostream& disp_at(std::ostream& out, std::int64_t now_us) const;
};
