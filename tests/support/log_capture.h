// Captures the lines a spdlog logger writes (level and message text), so tests can assert the
// exact texts a library logs.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wq::test {

// Attaches a sink to `logger` for its lifetime. Sinks are not guarded against concurrent logging:
// create and destroy the capture while no other thread logs through that logger.
class LogCapture {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };

    explicit LogCapture(std::shared_ptr<spdlog::logger> logger);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // Lines with exactly this level and text.
    int count(spdlog::level::level_enum level, std::string_view text) const;
    bool contains(spdlog::level::level_enum level, std::string_view text) const {
        return count(level, text) > 0;
    }
    // Lines whose text starts with `prefix`, any level.
    int countPrefix(std::string_view prefix) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<Sink> m_sink;
};

}  // namespace wq::test
