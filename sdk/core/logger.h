// The SDK's console logger "wq-sdk-logger" (spdlog, stdout, "%u" time flag) and its level control.
// Every SDK source file logs through getLogger(); the logger is never spdlog's default logger.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <vector>

namespace wq::log {

inline constexpr const char* kLoggerName = "wq-sdk-logger";

// Finds "wq-sdk-logger" in spdlog's registry or creates and registers it: with no sinks a colour
// console sink on stdout (colour only when stdout is a terminal), otherwise exactly the given
// sinks, announced on stdout by "logger registered: <address> <name>". In every case the logger
// gets the default formatter. The sinks are ignored when the logger is already registered.
std::shared_ptr<spdlog::logger> setupLogger(const std::vector<spdlog::sink_ptr>& sinks = {});

// The SDK's logger. Created with threshold info when the library is loaded (or on the first call
// after it was never set up); later calls change neither its threshold nor its formatter.
std::shared_ptr<spdlog::logger> getLogger();

// Default formatter for info and above, verbose formatter (with the thread id) for trace and
// debug, then the threshold. Touches no other spdlog logger.
void setLogLevel(spdlog::level::level_enum level);

std::unique_ptr<spdlog::formatter> defaultFormatter();
std::unique_ptr<spdlog::formatter> verboseFormatter();

// The SLAM library's log level, which wq::setLogLevel also sets (8 for the SDK levels trace and
// debug, 0 for info to off, always with the path prefix "./"). By default it goes to the SLAM
// library's own setter; tests may put another in its place, and nullptr restores the default.
using SlamLevelSetter = void (*)(int level, const std::string& pathPrefix);
void setSlamLevelSetter(SlamLevelSetter setter);

}  // namespace wq::log
