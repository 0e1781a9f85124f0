// The UVC library's log lines captured for a test, trace and debug included while it runs.
#pragma once

#include "tests/support/log_capture.h"
#include "transport/uvc/src/uvc_log.h"

#include <spdlog/spdlog.h>

namespace wq::test {

constexpr auto kTrace = spdlog::level::trace;
constexpr auto kDebug = spdlog::level::debug;
constexpr auto kWarn = spdlog::level::warn;
constexpr auto kError = spdlog::level::err;

// Lowers the UVC logger's threshold to trace for its lifetime (the library keeps info).
class UvcTraceLevel {
public:
    UvcTraceLevel() : m_previous(wq::uvc::log::logger().level()) { wq::uvc::log::logger().set_level(kTrace); }
    ~UvcTraceLevel() { wq::uvc::log::logger().set_level(m_previous); }
    UvcTraceLevel(const UvcTraceLevel&) = delete;
    UvcTraceLevel& operator=(const UvcTraceLevel&) = delete;

private:
    spdlog::level::level_enum m_previous;
};

}  // namespace wq::test
