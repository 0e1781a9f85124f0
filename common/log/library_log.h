// The console logger of one library as that library's code writes to it: shared access, the pattern
// switch and one write function per level, declared and defined by two macros inside its log namespace.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>
#include <utility>

// Declares, in the enclosing namespace (which defines `kLoggerName`): `getLogger()` and `logger()`,
// the library's logger, created when the library is loaded and the same object on every call;
// `setLogLevel(level)`, the debug pattern for trace and debug, else the normal one (the threshold
// stays info); `error(text)`, a fixed text written as it is; and trace() … critical() with fmt
// format strings.
#define WQ_DECLARE_LIBRARY_LOG                                                        \
    std::shared_ptr<spdlog::logger> getLogger();                                      \
    spdlog::logger& logger();                                                         \
    void setLogLevel(spdlog::level::level_enum level);                                \
    void error(std::string_view text);                                                \
    template <typename... Args>                                                       \
    void trace(fmt::format_string<Args...> format, Args&&... args) {                  \
        logger().trace(format, std::forward<Args>(args)...);                          \
    }                                                                                 \
    template <typename... Args>                                                       \
    void debug(fmt::format_string<Args...> format, Args&&... args) {                  \
        logger().debug(format, std::forward<Args>(args)...);                          \
    }                                                                                 \
    template <typename... Args>                                                       \
    void info(fmt::format_string<Args...> format, Args&&... args) {                   \
        logger().info(format, std::forward<Args>(args)...);                           \
    }                                                                                 \
    template <typename... Args>                                                       \
    void warn(fmt::format_string<Args...> format, Args&&... args) {                   \
        logger().warn(format, std::forward<Args>(args)...);                           \
    }                                                                                 \
    template <typename... Args>                                                       \
    void error(fmt::format_string<Args...> format, Args&&... args) {                  \
        logger().error(format, std::forward<Args>(args)...);                          \
    }                                                                                 \
    template <typename... Args>                                                       \
    void critical(fmt::format_string<Args...> format, Args&&... args) {               \
        logger().critical(format, std::forward<Args>(args)...);                       \
    }

// Defines what WQ_DECLARE_LIBRARY_LOG declares, once per library, in a source file that includes
// "common/log/console_logger.h". The holder is never destroyed, so that log calls from the library's
// unload code still find the logger, and the logger is created when the library is loaded.
#define WQ_DEFINE_LIBRARY_LOG                                                                 \
    namespace {                                                                               \
    wq::logging::ConsoleLoggerHolder& holder() {                                              \
        static auto* instance = new wq::logging::ConsoleLoggerHolder(kLoggerName);            \
        return *instance;                                                                     \
    }                                                                                         \
    [[maybe_unused]] const bool g_createdAtLoad = static_cast<bool>(holder().get());          \
    }                                                                                         \
    std::shared_ptr<spdlog::logger> getLogger() { return holder().get(); }                    \
    spdlog::logger& logger() { return *holder().get(); }                                      \
    void setLogLevel(spdlog::level::level_enum level) { holder().setLogLevel(level); }        \
    void error(std::string_view text) { logger().error(text); }
