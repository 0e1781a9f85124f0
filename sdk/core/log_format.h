// Line format of the console loggers: the "%u" time flag (monotonic seconds with five decimals)
// and the default and verbose patterns, each formatter ending lines with "\r\n".
#pragma once

#include <spdlog/pattern_formatter.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>

namespace wq::log {

inline constexpr std::string_view kDefaultPattern = "%u [%^%-4!l%$] %v";
inline constexpr std::string_view kVerbosePattern = "%u [%^%-4!l%$][%-8!t] %v";
inline constexpr std::string_view kLineEnding = "\r\n";

// CLOCK_MONOTONIC in whole microseconds (nanoseconds / 1000, truncated).
inline std::int64_t monotonicMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::int64_t ns = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return ns / 1000;
}

// Appends µs as "<seconds>.<5 digits>": seconds from the full 64-bit count, the fraction in units
// of 10 µs (the last microsecond digit is dropped, not rounded). 12,345,678 → "12.34567".
inline void appendSecondsWithFiveDecimals(std::int64_t us, spdlog::memory_buf_t& dest) {
    fmt::format_to(std::back_inserter(dest), "{}.{:05}", us / 1000000, (us % 1000000) / 10);
}

// The "%u" flag. Any padding given with it in a pattern is ignored.
class u_formatter_flag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
        appendSecondsWithFiveDecimals(monotonicMicroseconds(), dest);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<u_formatter_flag>();
    }
};

// A pattern formatter with local time, "\r\n" line endings and the "%u" flag.
inline std::unique_ptr<spdlog::pattern_formatter> makeFormatter(std::string_view pattern) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                                 std::string(kLineEnding));
    formatter->add_flag<u_formatter_flag>('u').set_pattern(std::string(pattern));
    return formatter;
}

}  // namespace wq::log
