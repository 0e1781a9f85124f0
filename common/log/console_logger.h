// Console logging shared by the transport libraries and the SDK (header only, internal): the `%u`
// monotonic-time flag, the line patterns, and a once-created console logger kept out of spdlog's registry.
#pragma once

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

namespace wq::logging {

// "seconds.fraction level message"; the debug pattern adds thread id, function and line.
inline constexpr const char* kNormalPattern = "%u [%^%-4!l%$] %v";
inline constexpr const char* kDebugPattern = "%u [%^%-4!l%$][%-8!t][%16!!:%4#]%v";
// The SDK's verbose pattern: the normal one with the thread id.
inline constexpr const char* kVerbosePattern = "%u [%^%-4!l%$][%-8!t] %v";
inline constexpr const char* kLineEnding = "\r\n";

// Appends the `%u` text of a monotonic time: whole seconds, a point, then the fraction in units of
// 10 µs on five digits (the last microsecond digit is dropped, not rounded). The seconds come from
// the full 64-bit count, so the text keeps counting past 2^32 µs.
inline void append_u_time(int64_t micros, spdlog::memory_buf_t& dest) {
    fmt::format_to(std::back_inserter(dest), "{}.{:05}", micros / 1000000, (micros % 1000000) / 10);
}

inline int64_t monotonic_micros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

// The `%u` flag. It ignores any padding given with it in a pattern.
class u_formatter_flag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
        append_u_time(monotonic_micros(), dest);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<u_formatter_flag>();
    }
};

// A pattern formatter with local time, "\r\n" line endings and the `%u` flag.
inline std::unique_ptr<spdlog::formatter> make_formatter(const char* pattern) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                                  kLineEnding);
    formatter->add_flag<u_formatter_flag>('u').set_pattern(pattern);
    return formatter;
}

// One library's console logger: a colour console sink on standard output (colour only when it is
// a terminal), threshold info, the normal pattern. spdlog's registry is shared by the whole
// process, so the logger is deliberately not registered there: spdlog::get, set_level,
// set_formatter and SPDLOG_LEVEL never reach it. Creation happens once, whichever thread asks first.
class ConsoleLoggerHolder {
public:
    explicit ConsoleLoggerHolder(std::string name) : m_name(std::move(name)) {}

    const std::shared_ptr<spdlog::logger>& get() {
        std::call_once(m_once, [this] {
            auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
            auto logger = std::make_shared<spdlog::logger>(m_name, std::move(sink));
            logger->set_level(spdlog::level::info);
            logger->set_formatter(make_formatter(kNormalPattern));
            m_logger = std::move(logger);
        });
        return m_logger;
    }

    // Switches the pattern only: the debug pattern for trace and debug, else the normal one. The
    // threshold stays info.
    void setLogLevel(spdlog::level::level_enum level) {
        const bool verbose = level == spdlog::level::trace || level == spdlog::level::debug;
        get()->set_formatter(make_formatter(verbose ? kDebugPattern : kNormalPattern));
    }

private:
    std::string m_name;
    std::once_flag m_once;
    std::shared_ptr<spdlog::logger> m_logger;
};

}  // namespace wq::logging
