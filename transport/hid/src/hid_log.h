// The console logger of the HID transport library, "wq-hid-sdk-logger": shared logger access,
// the pattern switch, and one write function per level.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>
#include <utility>

namespace wq::hid::log {

inline constexpr const char* kLoggerName = "wq-hid-sdk-logger";

// The library's logger; created when the library is loaded, the same object on every call.
std::shared_ptr<spdlog::logger> getLogger();
spdlog::logger& logger();

// Installs the debug pattern for trace and debug, else the normal one; the threshold stays info.
void setLogLevel(spdlog::level::level_enum level);

// A fixed text at error level, written as it is.
void error(std::string_view text);

template <typename... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
    logger().trace(format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
    logger().debug(format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    logger().info(format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
    logger().warn(format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
    logger().error(format, std::forward<Args>(args)...);
}
template <typename... Args>
void critical(fmt::format_string<Args...> format, Args&&... args) {
    logger().critical(format, std::forward<Args>(args)...);
}

}  // namespace wq::hid::log
