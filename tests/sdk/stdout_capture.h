// Captures what the SDK logger writes to standard output, without terminal colour codes.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace wq::test {

class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!m_taken) testing::internal::GetCapturedStdout();
    }
    // Stops capturing and returns the text with ANSI colour sequences removed.
    std::string take() {
        m_taken = true;
        static const std::regex colour("\x1b\\[[0-9;]*m");
        return std::regex_replace(testing::internal::GetCapturedStdout(), colour, "");
    }

private:
    bool m_taken = false;
};

}  // namespace wq::test
