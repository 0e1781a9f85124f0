// The SDK console logger. Set-up, look-up and level changes share one mutex, so concurrent first
// calls cannot register the name twice (spdlog throws on a duplicate name).
#include "sdk/core/logger.h"

#include "common/log/console_logger.h"

#include <wq/log_level.h>

#include "slam/impl/log/log_settings.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <iostream>
#include <mutex>

namespace wq::log {
namespace {

void setSlamLibraryLevel(int level, const std::string& pathPrefix) { fq::log::set_log_level(level, pathPrefix); }

struct LoggerHolder {
    std::mutex mutex;
    // The logger last set up; read without the mutex on every log call.
    std::atomic<std::shared_ptr<spdlog::logger>> logger;
    std::atomic<SlamLevelSetter> slamLevelSetter{&setSlamLibraryLevel};
};

// Never destroyed: code that runs at unload (registry destructors) still logs.
LoggerHolder& holder() {
    static auto* h = new LoggerHolder;
    return *h;
}

std::shared_ptr<spdlog::logger> setupLocked(LoggerHolder& h, const std::vector<spdlog::sink_ptr>& sinks) {
    auto logger = spdlog::get(kLoggerName);
    if (!logger) {
        if (sinks.empty()) {
            logger = spdlog::stdout_color_mt(kLoggerName, spdlog::color_mode::automatic);
        } else {
            logger = std::make_shared<spdlog::logger>(kLoggerName, sinks.begin(), sinks.end());
            spdlog::register_logger(logger);
            std::cout << "logger registered: " << static_cast<const void*>(logger.get()) << ' '
                      << kLoggerName << std::endl;
        }
    }
    logger->set_formatter(defaultFormatter());
    h.logger.store(logger);
    return logger;
}

// The logger exists before any public function runs.
const bool g_loggerAtLoad = static_cast<bool>(getLogger());

}  // namespace

std::shared_ptr<spdlog::logger> setupLogger(const std::vector<spdlog::sink_ptr>& sinks) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    return setupLocked(h, sinks);
}

std::shared_ptr<spdlog::logger> getLogger() {
    auto& h = holder();
    if (auto logger = h.logger.load()) return logger;
    std::lock_guard lock(h.mutex);
    if (auto logger = h.logger.load()) return logger;
    auto logger = setupLocked(h, {});
    logger->set_level(spdlog::level::info);
    return logger;
}

void setLogLevel(spdlog::level::level_enum level) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    auto logger = setupLocked(h, {});
    logger->set_level(spdlog::level::info);
    logger->set_formatter(level > spdlog::level::debug ? defaultFormatter() : verboseFormatter());
    logger->set_level(level);
}

std::unique_ptr<spdlog::formatter> defaultFormatter() { return logging::make_formatter(logging::kNormalPattern); }

std::unique_ptr<spdlog::formatter> verboseFormatter() { return logging::make_formatter(logging::kVerbosePattern); }

void setSlamLevelSetter(SlamLevelSetter setter) {
    holder().slamLevelSetter.store(setter ? setter : &setSlamLibraryLevel);
}

}  // namespace wq::log

void wq::setLogLevel(LogLevel level) {
    const int n = static_cast<int>(level);
    if (n < static_cast<int>(LogLevel::trace) || n > static_cast<int>(LogLevel::off)) return;
    log::setLogLevel(static_cast<spdlog::level::level_enum>(n));
    if (auto setter = log::holder().slamLevelSetter.load()) setter(n <= 1 ? 8 : 0, "./");
}
