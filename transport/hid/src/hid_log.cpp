#include "transport/hid/src/hid_log.h"

#include "common/log/console_logger.h"

namespace wq::hid::log {

namespace {

// Never destroyed, so that log calls from the library's unload code still find the logger.
wq::logging::ConsoleLoggerHolder& holder() {
    static auto* instance = new wq::logging::ConsoleLoggerHolder(kLoggerName);
    return *instance;
}

// Created when the library is loaded, before any channel exists.
[[maybe_unused]] const bool g_createdAtLoad = static_cast<bool>(holder().get());

}  // namespace

std::shared_ptr<spdlog::logger> getLogger() { return holder().get(); }

spdlog::logger& logger() { return *holder().get(); }

void setLogLevel(spdlog::level::level_enum level) { holder().setLogLevel(level); }

void error(std::string_view text) { logger().error(text); }

}  // namespace wq::hid::log
