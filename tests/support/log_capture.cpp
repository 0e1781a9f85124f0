/*
 * Collects what a logger emits by adding a sink to it and taking that sink out again on
 * destruction. Queries work on a copy of the collected lines, so the lock is not held while they
 * are compared.
 */
#include "tests/support/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

namespace wq::test {

// The public methods lock the mutex that base_sink also holds around sink_it_, so reading and
// logging can overlap across threads.
class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Line> lines() {
        std::lock_guard lock(mutex_);
        return m_lines;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        m_lines.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        // The payload is a view into memory valid only during the call, so the text is copied.
        m_lines.push_back({message.level, std::string(message.payload.begin(), message.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<Line> m_lines;
};

LogCapture::LogCapture(std::shared_ptr<spdlog::logger> logger)
    : m_logger(std::move(logger)), m_sink(std::make_shared<Sink>()) {
    m_logger->sinks().push_back(m_sink);
}

LogCapture::~LogCapture() {
    auto& sinks = m_logger->sinks();
    // Removes by pointer identity, leaving the logger's other sinks in their order.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
}

std::vector<LogCapture::Line> LogCapture::lines() const { return m_sink->lines(); }

int LogCapture::count(spdlog::level::level_enum level, std::string_view text) const {
    const auto all = lines();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Line& line) {
        return line.level == level && line.text == text;
    }));
}

int LogCapture::countPrefix(std::string_view prefix) const {
    const auto all = lines();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Line& line) {
        return line.text.compare(0, prefix.size(), prefix) == 0;
    }));
}

void LogCapture::clear() { m_sink->clear(); }

}  // namespace wq::test
