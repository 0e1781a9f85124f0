// Captures what the SDK logger writes to standard output, without terminal colour codes, and
// masks the time stamps of its lines.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace wq::test {

// Removes ANSI colour sequences (ESC '[' digits and ';' 'm').
inline std::string withoutColours(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) ++j;
            if (j < text.size() && text[j] == 'm') {
                i = j;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Replaces the "<seconds>.<5 digits>" that starts each line with "T"; a line starting otherwise
// is kept as it is, so a malformed time shows in the comparison.
inline std::string maskTimes(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(pos, end - pos);
        std::size_t i = 0;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        bool timed = i > 0 && i < line.size() && line[i] == '.';
        for (std::size_t k = 1; timed && k <= 5; ++k)
            timed = i + k < line.size() && std::isdigit(static_cast<unsigned char>(line[i + k]));
        timed = timed && i + 6 < line.size() && line[i + 6] == ' ';
        out += timed ? "T" + line.substr(i + 6) : line;
        pos = end;
    }
    return out;
}

class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!m_taken) testing::internal::GetCapturedStdout();
    }
    // Stops capturing and returns the text without colour sequences.
    std::string take() {
        m_taken = true;
        return withoutColours(testing::internal::GetCapturedStdout());
    }

private:
    bool m_taken = false;
};

}  // namespace wq::test
