// Captures what the SLAM library's logger writes to standard error, at a console level chosen for
// the capture's lifetime (header only; needs GoogleTest and wqslam).
#pragma once

#include "slam/impl/log/logger.h"

#include <gtest/gtest.h>

#include <string>

namespace wq::test {

// Sets the console level for its lifetime and collects the logger's standard-error text. One
// capture at a time per process (GoogleTest's stderr capture is not nestable).
class SlamConsoleCapture {
public:
    explicit SlamConsoleCapture(int level)
        : saved_(fq::log::priv::loggerStaticsSingleton().console_level.exchange(level)) {
        testing::internal::CaptureStderr();
    }
    ~SlamConsoleCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
        fq::log::priv::loggerStaticsSingleton().console_level = saved_;
    }
    SlamConsoleCapture(const SlamConsoleCapture&) = delete;
    SlamConsoleCapture& operator=(const SlamConsoleCapture&) = delete;

    // What was written so far; ends the capture.
    std::string text() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    int saved_;
    bool taken_ = false;
};

// What the SLAM library writes to standard error at the given console level while f runs.
template <typename F>
std::string slam_console_text(int level, F&& f) {
    SlamConsoleCapture capture(level);
    f();
    return capture.text();
}

}  // namespace wq::test
