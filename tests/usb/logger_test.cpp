// The transport console logger: the %u time text, the line format on a non-console standard
// output, the info threshold, and one logger per library kept out of spdlog's registry.
#include "transport/usb/include/usb.h"
#include "common/log/console_logger.h"
#include "transport/usb/src/usb_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

TEST(TransportLogger, TimeFlagPrintsSecondsAndTensOfMicroseconds) {
    const struct {
        int64_t micros;
        const char* text;
    } rows[] = {
        {12345678, "12.34567"},
        {5000009, "5.00000"},          // the last microsecond digit is dropped, not rounded
        {999999, "0.99999"},
        {0, "0.00000"},
        {4294967296, "4294.96729"},    // 2^32 µs: no 32-bit wrap
        {5000000000, "5000.00000"},
    };
    for (const auto& row : rows) {
        spdlog::memory_buf_t text;
        wq::logging::append_u_time(row.micros, text);
        EXPECT_EQ(fmt::to_string(text), row.text) << row.micros;
    }
}

std::string runProbe() {
    FILE* pipe = popen(WQ_USB_LOGGER_PROBE, "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << WQ_USB_LOGGER_PROBE;
        return {};
    }
    std::string output;
    char buffer[512];
    while (const std::size_t count = fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, count);
    }
    EXPECT_EQ(pclose(pipe), 0);
    return output;
}

TEST(TransportLogger, GoldenLinesOnAPipedStandardOutput) {
    const std::string output = runProbe();
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    // No colour codes (not a console), "\r\n" endings, levels cut to four letters, no debug lines.
    const char* expected[] = {
        R"(\d+\.\d{5} \[info\] device 7 ready\r)",
        R"(\d+\.\d{5} \[warn\] low battery\r)",
        R"(\d+\.\d{5} \[erro\] fixed text \{\}\r)",
        R"(\d+\.\d{5} \[crit\] halt 2\.5\r)",
        // Debug pattern: thread id in 8 columns, then an empty source location (function in 16
        // columns, line in 4), then the message without a blank.
        R"(\d+\.\d{5} \[info\]\[[0-9 ]{8}\]\[ {16}: {4}\]verbose 2\r)",
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
    }
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
    EXPECT_EQ(output.find("hidden"), std::string::npos);
}

TEST(TransportLogger, ConcurrentFirstCallsCreateOneLogger) {
    constexpr int kThreads = 8;
    wq::logging::ConsoleLoggerHolder holder("wq-test-holder-logger");
    std::vector<spdlog::logger*> fromHolder(kThreads);
    std::vector<spdlog::logger*> fromLibrary(kThreads);
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            fromHolder[static_cast<std::size_t>(i)] = holder.get().get();
            fromLibrary[static_cast<std::size_t>(i)] = wq::usb::log::getLogger().get();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_NE(fromHolder[0], nullptr);
    for (int i = 1; i < kThreads; ++i) {
        EXPECT_EQ(fromHolder[static_cast<std::size_t>(i)], fromHolder[0]);
        EXPECT_EQ(fromLibrary[static_cast<std::size_t>(i)], fromLibrary[0]);
    }
    EXPECT_EQ(spdlog::get("wq-test-holder-logger"), nullptr);
}

TEST(TransportLogger, LibraryLoggerStaysOutOfSpdlogsRegistry) {
    const auto logger = wq::usb::log::getLogger();
    EXPECT_EQ(logger->name(), "wq-usb-sdk-logger");
    EXPECT_EQ(FqSlam::USB(false).getLogger(), logger);
    EXPECT_EQ(spdlog::get("wq-usb-sdk-logger"), nullptr);
    EXPECT_NE(spdlog::default_logger().get(), logger.get());

    // Process-wide spdlog settings do not reach it: the threshold stays info.
    spdlog::set_level(spdlog::level::trace);
    EXPECT_EQ(logger->level(), spdlog::level::info);
    EXPECT_FALSE(logger->should_log(spdlog::level::debug));
    spdlog::set_level(spdlog::level::info);

    // setLogLevel switches the pattern only.
    wq::usb::log::setLogLevel(spdlog::level::trace);
    EXPECT_EQ(logger->level(), spdlog::level::info);
    wq::usb::log::setLogLevel(spdlog::level::info);
}

TEST(TransportLogger, VersionText) { EXPECT_EQ(FqSlam::USB::version(), "1.6.0-1"); }

}  // namespace
