// The SDK console logger: time flag, line format per level, level control, explicit sinks and
// isolation from other spdlog loggers.
#include "common/log/console_logger.h"
#include "sdk/core/logger.h"
#include "slam/impl/log/logger.h"
#include "tests/sdk/stdout_capture.h"

#include <wq/log_level.h>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using wq::test::maskTimes;
using wq::test::StdoutCapture;

// Checks the console logger from its time column up to the public level call. The time tests call
// the formatter directly or through a private sink; the others log through the logger registered
// with spdlog and compare captured stdout, or streams given as sinks, after the times are masked
// to T. That registry is shared by the whole process, so tests that need a first set-up drop the
// name beforehand, and the fixture sets the level around each of its tests. The last tests follow
// wq::setLogLevel into both the SDK logger and the SLAM library.
std::string formatUs(std::int64_t us) {
    spdlog::memory_buf_t buf;
    wq::logging::append_u_time(us, buf);
    return fmt::to_string(buf);
}

// Left-aligned and padded to eight columns, so id 1234 is followed by four spaces. It gives the
// calling thread's id and so matches only lines logged from that same thread.
std::string threadIdColumn() { return fmt::format("{:<8}", static_cast<long>(syscall(SYS_gettid))); }

// Each test starts from the load-time state and leaves it for the next: other suites of this
// program (a device query sets the trace level) may run before it in the same process.
class LoggerTest : public testing::Test {
protected:
    // Setting info restores the line format as well as the threshold, since debug and trace add a
    // thread id column.
    void SetUp() override { wq::log::setLogLevel(spdlog::level::info); }
    void TearDown() override { wq::log::setLogLevel(spdlog::level::info); }
};

TEST(LogFormat, TimeFlagTable) {
    const struct {
        // The last digit of the microseconds is cut, not rounded: 12345678 gives 12.34567, and
        // 999999 stays 0.99999 instead of becoming 1.00000. The last row has 2^32 whole seconds,
        // which a 32-bit count would lose.
        std::int64_t us;
        const char* text;
    } cases[] = {
        {12345678, "12.34567"}, {5000009, "5.00000"},       {999999, "0.99999"},
        {0, "0.00000"},         {5000000000, "5000.00000"}, {4294967296LL * 1000000 + 10, "4294967296.00001"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatUs(c.us), c.text) << c.us;
}

TEST(LogFormat, TimeFlagFollowsTheMonotonicClockAndNeverStepsBack) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_formatter(wq::log::defaultFormatter());
    spdlog::logger logger("time-flag-probe", sink);
    const std::int64_t before = wq::logging::monotonic_micros();
    for (int i = 0; i < 50; ++i) logger.info("x");
    const std::int64_t after = wq::logging::monotonic_micros();

    std::istringstream lines(out.str());
    std::string line;
    double previous = 0.0;
    int count = 0;
    while (std::getline(lines, line)) {
        const double t = std::stod(line.substr(0, line.find(' ')));
        // Equal times are allowed, because several lines can fall in the same ten-microsecond
        // step.
        EXPECT_GE(t, previous);
        // The printed time is cut to ten microseconds, so the lower bound is cut the same way:
        // with before at 12345678, a line may show 12.34567, which is 12345670. The extra 1.0
        // absorbs rounding in the conversion from text.
        EXPECT_GE(t * 1e6, static_cast<double>(before / 10 * 10) - 1.0);
        EXPECT_LE(t * 1e6, static_cast<double>(after) + 1.0);
        previous = t;
        ++count;
    }
    // Without the count, a sink that received nothing would pass, as the loop would run no checks.
    EXPECT_EQ(count, 50);
}

TEST_F(LoggerTest, RightAfterLoadInfoIsWrittenInTheDefaultPatternAndDebugIsNot) {
    StdoutCapture capture;
    auto logger = wq::log::getLogger();
    logger->debug("hidden");
    logger->info("hello {}", 42);
    logger->warn("careful");
    logger->error("broken");
    logger->critical("down");
    const std::string out = capture.take();
    // Level names are four characters wide, so error prints as erro, and lines end in \r\n.
    EXPECT_EQ(maskTimes(out), "T [info] hello 42\r\nT [warn] careful\r\nT [erro] broken\r\nT [crit] down\r\n");
    EXPECT_EQ(logger->name(), "wq-sdk-logger");
    EXPECT_EQ(spdlog::get("wq-sdk-logger"), logger);
    EXPECT_NE(spdlog::default_logger(), logger);
}

TEST_F(LoggerTest, DebugLevelAddsTheThreadIdAndOffSilences) {
    auto logger = wq::log::getLogger();
    {
        StdoutCapture capture;
        wq::log::setLogLevel(spdlog::level::debug);
        logger->trace("hidden");
        logger->debug("shown");
        logger->info("also");
        const std::string out = capture.take();
        const std::string tid = threadIdColumn();
        // The thread id depends on the level the logger is set to, not on the level of the
        // message: the info line carries it here too.
        EXPECT_EQ(maskTimes(out), "T [debu][" + tid + "] shown\r\nT [info][" + tid + "] also\r\n");
    }
    {
        StdoutCapture capture;
        wq::log::setLogLevel(spdlog::level::trace);
        logger->trace("traced");
        EXPECT_EQ(maskTimes(capture.take()), "T [trac][" + threadIdColumn() + "] traced\r\n");
    }
    {
        StdoutCapture capture;
        wq::log::setLogLevel(spdlog::level::off);
        logger->critical("silenced");
        EXPECT_EQ(capture.take(), "");
    }
    {
        StdoutCapture capture;
        wq::log::setLogLevel(spdlog::level::info);
        logger->debug("hidden");
        logger->info("back");
        EXPECT_EQ(maskTimes(capture.take()), "T [info] back\r\n");
    }
}

TEST_F(LoggerTest, SetupWithTwoSinksAnnouncesTheLoggerAndWritesToBoth) {
    // While the name is registered, setupLogger returns the existing logger and ignores its sinks,
    // so the name has to be free for these two to be used.
    spdlog::drop(wq::log::kLoggerName);
    std::ostringstream first, second;
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::ostream_sink_mt>(first),
                                        std::make_shared<spdlog::sinks::ostream_sink_mt>(second)};
    StdoutCapture capture;
    auto logger = wq::log::setupLogger(sinks);
    // Taken before anything is logged, so that it holds the announcement alone. That line ends in
    // a plain \n and has no time or level.
    const std::string announced = capture.take();
    EXPECT_EQ(announced, fmt::format("logger registered: {} wq-sdk-logger\n", fmt::ptr(logger.get())));
    EXPECT_EQ(spdlog::get(wq::log::kLoggerName), logger);
    EXPECT_EQ(wq::log::getLogger(), logger);

    wq::log::getLogger()->info("to both");
    EXPECT_EQ(maskTimes(first.str()), "T [info] to both\r\n");
    EXPECT_EQ(maskTimes(second.str()), "T [info] to both\r\n");

    // Already registered: the sinks argument is ignored and nothing is announced.
    std::ostringstream third;
    StdoutCapture again;
    auto same = wq::log::setupLogger({std::make_shared<spdlog::sinks::ostream_sink_mt>(third)});
    EXPECT_EQ(again.take(), "");
    EXPECT_EQ(same, logger);
    EXPECT_EQ(same->sinks().size(), 2u);
    // The sinks refer to streams local to this test. Left in the registry, the logger would go on
    // writing to them after they are gone.
    spdlog::drop(wq::log::kLoggerName);
}

TEST_F(LoggerTest, OtherSpdlogLoggersKeepTheirLevelAndPattern) {
    std::ostringstream out;
    auto other = std::make_shared<spdlog::logger>("someone-else", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    // Stricter than the trace level set on the SDK logger below, so a level change that leaked
    // across would let "no" through.
    other->set_level(spdlog::level::warn);
    other->set_formatter(std::make_unique<spdlog::pattern_formatter>("<%v>", spdlog::pattern_time_type::local, "\n"));
    spdlog::register_logger(other);

    wq::log::setLogLevel(spdlog::level::trace);
    other->info("no");
    other->warn("yes");
    EXPECT_EQ(other->level(), spdlog::level::warn);
    EXPECT_EQ(out.str(), "<yes>\n");
    // Its sink writes to the local stream, so the logger must not stay registered beyond this
    // test.
    spdlog::drop("someone-else");
}

TEST_F(LoggerTest, ConcurrentFirstSetUpRegistersTheNameOnce) {
    // Frees the name so that the eight threads compete to create the logger.
    spdlog::drop(wq::log::kLoggerName);
    std::vector<std::shared_ptr<spdlog::logger>> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i, &seen] {
            // Even threads enter through the level call and odd ones go straight to set-up, which
            // makes the two entry points race each other.
            if (i % 2 == 0) wq::log::setLogLevel(spdlog::level::info);
            // The vector has its full size before the threads start and each writes only its own
            // slot, so no lock is needed; i is captured by value because the loop goes on changing
            // it.
            seen[i] = wq::log::setupLogger();
        });
    }
    for (auto& t : threads) t.join();
    const auto registered = spdlog::get(wq::log::kLoggerName);
    // Has to stop here on null: if no set-up had worked, the null pointers would compare equal
    // below.
    ASSERT_TRUE(registered);
    for (const auto& l : seen) EXPECT_EQ(l, registered);
    EXPECT_EQ(wq::log::getLogger(), registered);
}

TEST_F(LoggerTest, SpdlogLevelEnvironmentReachesTheLoggerByName) {
    setenv("SPDLOG_LEVEL", "wq-sdk-logger=debug", 1);
    spdlog::cfg::load_env_levels();
    // Removed as soon as it has been read, so later code in this process does not see it.
    unsetenv("SPDLOG_LEVEL");
    EXPECT_EQ(wq::log::getLogger()->level(), spdlog::level::debug);
}

// Records what wq::setLogLevel hands to the SLAM library's level setter.
std::vector<std::pair<int, std::string>> g_slamLevels;
void recordSlamLevel(int level, const std::string& prefix) { g_slamLevels.emplace_back(level, prefix); }

TEST_F(LoggerTest, PublicSetLogLevelSetsBothLibrariesAndIgnoresUnknownLevels) {
    wq::log::setSlamLevelSetter(&recordSlamLevel);
    // The sdk numbers follow spdlog's order from trace, 0, to off, 6. Trace and debug pass on 8,
    // info and above pass on 0.
    const struct {
        int sdk;
        int slam;
    } table[] = {{0, 8}, {1, 8}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
    for (const auto& row : table) {
        g_slamLevels.clear();
        wq::setLogLevel(static_cast<wq::LogLevel>(row.sdk));
        EXPECT_EQ(wq::log::getLogger()->level(), static_cast<spdlog::level::level_enum>(row.sdk));
        // One level change must reach the setter exactly once; the list is cleared before each
        // row.
        ASSERT_EQ(g_slamLevels.size(), 1u) << row.sdk;
        EXPECT_EQ(g_slamLevels[0], std::make_pair(row.slam, std::string("./")));
    }
    g_slamLevels.clear();
    wq::setLogLevel(wq::LogLevel::warn);
    wq::setLogLevel(static_cast<wq::LogLevel>(7));
    wq::setLogLevel(static_cast<wq::LogLevel>(-1));
    EXPECT_EQ(wq::log::getLogger()->level(), spdlog::level::warn);
    // Only the warn call was passed on. 7 and -1 lie outside 0 to 6 and change neither library.
    EXPECT_EQ(g_slamLevels.size(), 1u);
    // Ends the replacement, which would otherwise keep recording levels that the next test expects
    // in the SLAM logger.
    wq::log::setSlamLevelSetter(nullptr);
}

// Without a replacement, the SDK level reaches the SLAM library's own logger.
TEST_F(LoggerTest, PublicSetLogLevelReachesTheSlamLogger) {
    auto& slam = fq::log::priv::loggerStaticsSingleton();
    const auto console = slam.console_level.load();
    const auto file = slam.file_level.load();
    wq::setLogLevel(wq::LogLevel::debug);
    EXPECT_EQ(slam.console_level.load(), fq::log::DEBUG);
    EXPECT_EQ(slam.file_level.load(), fq::log::DEBUG);
    wq::setLogLevel(wq::LogLevel::warn);
    EXPECT_EQ(slam.console_level.load(), fq::log::NONE);
    slam.console_level = console;
    slam.file_level = file;
    wq::setLogLevel(wq::LogLevel::info);
}

}  // namespace
