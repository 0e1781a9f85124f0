// SDK log levels and the application's control over the SDK's console logger
// ("wq-sdk-logger"; the SPDLOG_LEVEL environment variable names it the same way).
#pragma once

namespace wq {

// The numbers of spdlog's levels.
enum class LogLevel : int { trace = 0, debug = 1, info = 2, warn = 3, err = 4, critical = 5, off = 6 };

// Sets the SDK logger's threshold (trace and debug lines also show the thread id) and the SLAM
// library's level. A value outside trace..off changes nothing.
void setLogLevel(LogLevel level);

}  // namespace wq
