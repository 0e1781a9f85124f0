// Line logger: levels, line framing on the real standard error descriptor, the date text, the
// verbose log file (once per process, so each case runs in its own child) and concurrent writers.
#include "misc_test_support.h"

#include "slam/impl/log/log_settings.h"
#include "slam/impl/log/logger.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <iomanip>
#include <cctype>
#include <set>
#include <thread>

namespace {

using namespace misc_test;
namespace L = fq::log;

// Seven whole numbers without leading zeros, separated by "-", "-", " ", ":", ":", ".".
bool is_date_text(const std::string& text) {
    // Indexed by the field just read: separators[2] is the space between day and hour,
    // separators[5] the dot before the milliseconds. Seven fields need six separators, so the last
    // field skips this check.
    const std::string separators = "-- ::.";
    std::size_t pos = 0;
    for (std::size_t field = 0; field < 7; ++field) {
        const std::size_t start = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        // Rejects an empty field and a padded one: "03" has length 2 and starts with '0', while a
        // lone "0" passes because its length is 1.
        if (pos == start || (text[start] == '0' && pos - start > 1)) return false;
        if (field < 6) {
            if (pos >= text.size() || text[pos] != separators[field]) return false;
            ++pos;
        }
    }
    // Anything left after the seventh number makes the text invalid.
    return pos == text.size();
}

// The text after the "[date][seconds]" prefix of a line (seconds with exactly 4 decimals), or
// "<bad header>" followed by the line.
std::string after_header(const std::string& text, double* seconds = nullptr) {
    // No bracketed header starts with this marker, so a caller comparing the result with an
    // expected tail fails and prints the whole offending line.
    const std::string bad = "<bad header>" + text;
    // Finds the bracket that closes the date. The date text then starts at index 1 and is date_end
    // - 1 characters long, and the seconds start two characters further on, behind "][".
    const std::size_t date_end = text.find("][");
    if (text.empty() || text[0] != '[' || date_end == std::string::npos) return bad;
    if (!is_date_text(text.substr(1, date_end - 1))) return bad;
    const std::size_t seconds_end = text.find(']', date_end + 2);
    if (seconds_end == std::string::npos) return bad;
    const std::string field = text.substr(date_end + 2, seconds_end - date_end - 2);
    const std::size_t dot = field.find('.');
    // For "12.3456" the dot is at 2 and the size is 7, so 7 - 2 - 1 = 4 decimals. A missing
    // integer part, a sign or an exponent is refused before std::stod sees the field.
    if (dot == std::string::npos || dot == 0 || field.size() - dot - 1 != 4 ||
        field.find_first_not_of("0123456789.") != std::string::npos)
        return bad;
    if (seconds) *seconds = std::stod(field);
    return text.substr(seconds_end + 1);
}

// The size test has to come first: with a longer tail the unsigned subtraction would wrap and
// compare would throw std::out_of_range.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Returns what body wrote to standard error. A logger writes its line when it is destroyed, so the
// body must have finished its logging statement before the text is read.
std::string captured(const std::function<void()>& body) {
    StderrCapture capture;
    body();
    return capture.text();
}

TEST(LogLevel, FromIntAndNames) {
    // Verbosity is not the level's own number: 4 and 8 both give DEBUG, 9 and 10 give the next two
    // levels, and values outside the range, negative or above 10, fall back to NONE. No row yields
    // ULTRA.
    const std::pair<int, L::Level> table[] = {
        {0, L::NONE},  {1, L::ERROR}, {2, L::WARNING}, {3, L::INFO},
        {4, L::DEBUG}, {8, L::DEBUG}, {9, L::VERBOSE}, {10, L::DEV},
        {11, L::NONE}, {-1, L::NONE}, {-100, L::NONE}, {1000, L::NONE},
    };
    for (const auto& [verbosity, level] : table)
        EXPECT_EQ(L::log_level_from_int(verbosity), level) << verbosity;

    const char* names[] = {"NONE", "ERROR", "WARNING", "INFO", "DEBUG", "VERBOSE", "DEV", "ULTRA"};
    // Names are looked up by the level's number, 0 to 7. The two checks after the loop pin the
    // neighbours on both sides, which must give an empty string and not read past the table.
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(L::level_name(i), names[i]);
    EXPECT_STREQ(L::level_name(-1), "");
    EXPECT_STREQ(L::level_name(8), "");
}

TEST(LogDate, FieldsWithoutLeadingZeros) {
    struct Case {
        int year, month, day, hour, minute, second, ms;
        const char* text;
    };
    // The milliseconds are a plain count, not a decimal fraction: 45 ms prints as ".45" and 5 ms
    // as ".5". Reading the tail as a fraction of a second would therefore be wrong.
    const Case cases[] = {
        {2024, 3, 5, 9, 7, 3, 45, "2024-3-5 9:7:3.45"},
        {2024, 3, 5, 9, 7, 3, 5, "2024-3-5 9:7:3.5"},
        {1999, 12, 31, 23, 59, 59, 999, "1999-12-31 23:59:59.999"},
        {2030, 1, 1, 0, 0, 0, 0, "2030-1-1 0:0:0.0"},
    };
    for (const Case& c : cases) {
        std::tm t{};
        // std::tm counts years from 1900 and months from 0, so 2024-3 is stored as 124 and 2.
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(format_date_str(t, c.ms), c.text);
    }
    EXPECT_TRUE(is_date_text(get_date_str())) << get_date_str();
    EXPECT_FALSE(is_date_text("2024-03-5 9:7:3.45"));
}

TEST(LogInitialState, WarningToConsoleNothingToFile) {
    // The process-wide state as the library starts, seen in a child untouched by other tests'
    // level changes (the parent restores them, but the file may have been opened by a child only).
    const std::string failures = run_in_child([] {
        // Collects failures as text, because the checks run in the child process. The parent only
        // sees the returned string, and an empty one means that all of them held.
        ChildChecks check;
        auto& s = L::priv::loggerStaticsSingleton();
        check.expect(s.console_level == L::WARNING, "console level starts at WARNING");
        check.expect(s.file_level == L::NONE, "file level starts at NONE");
        check.expect(!s.file_on, "file output starts off");
        StderrCapture capture;
        FQ_LOG(L::INFO) << "not shown";
        FQ_LOG(L::WARNING) << "lost " << 3 << " frames";
        const std::string text = capture.text();
        check.expect_eq(after_header(text), "   WARNING: lost 3 frames\n\n", "warning line");
        return check.result();
    });
    EXPECT_EQ(failures, "");
}

// Without a location exactly three spaces stand between the header and the level name, and a
// console line ends with two line ends.
TEST(LogFraming, HeaderAndLevelName) {
    LogLevels levels(L::WARNING, L::NONE);
    EXPECT_EQ(captured([] { FQ_LOG(L::INFO) << "quiet"; }), "");
    EXPECT_EQ(captured([] { FQ_LOG(L::DEBUG) << "quiet"; }), "");

    const std::string text = captured([] { FQ_LOG(L::WARNING) << "lost " << 3 << " frames"; });
    EXPECT_EQ(after_header(text), "   WARNING: lost 3 frames\n\n");
    EXPECT_EQ(after_header(captured([] { FQ_LOG(L::ERROR) << "bad"; })), "   ERROR: bad\n\n");
    // A NONE line passes any console level, even NONE.
    LogLevels quiet(L::NONE, L::NONE);
    EXPECT_EQ(after_header(captured([] { FQ_LOG(L::NONE) << "n"; })), "   NONE: n\n\n");
    // The same levels that let the NONE line through stop an ERROR, since a line passes only if
    // its level is not above the threshold.
    EXPECT_EQ(captured([] { FQ_LOG(L::ERROR) << "e"; }), "");
}

TEST(LogFraming, SecondsSinceSystemStart) {
    LogLevels levels(L::WARNING, L::NONE);
    timespec before{}, after{};
    // The clock is read on both sides of the log call, so the printed seconds must fall in
    // between. CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC does not on
    // Linux.
    clock_gettime(CLOCK_BOOTTIME, &before);
    const std::string text = captured([] { FQ_LOG(L::WARNING) << "t"; });
    clock_gettime(CLOCK_BOOTTIME, &after);
    double seconds = 0;
    ASSERT_EQ(after_header(text, &seconds), "   WARNING: t\n\n");
    // The slack of 0.01 s is far more than the rounding to four decimals can shift the value, at
    // most 0.00005 s.
    EXPECT_GE(seconds, before.tv_sec + before.tv_nsec * 1e-9 - 0.01);
    EXPECT_LE(seconds, after.tv_sec + after.tv_nsec * 1e-9 + 0.01);
}

TEST(LogFraming, LocationAtVerbose) {
    LogLevels levels(L::VERBOSE, L::NONE);
    const std::string text = captured([] { FQ_LOG(L::DEBUG) << "x"; });
    // The lambda's signature is what the call site sees; it names the enclosing test body.
    const std::string rest = after_header(text), tail = "  DEBUG: x\n\n";
    // Demanding more than the two spaces plus the tail proves that the location is not empty. It
    // must stop the test on failure, because the subtraction below would wrap on a shorter line.
    ASSERT_TRUE(rest.size() > 2 + tail.size() && rest.substr(0, 2) == "  " && ends_with(rest, tail))
        << text;
    const std::string location = rest.substr(2, rest.size() - 2 - tail.size());
    EXPECT_LE(location.size(), 64u);
    EXPECT_NE(location.find("LocationAtVerbose"), std::string::npos) << location;

    const std::string long_signature(100, 's');
    struct Case {
        std::string signature;
        int line;
        std::string location;
    };
    // The signature is cut to 64 characters before the line number is appended, so the second case
    // prints 66. A line of -1 means no number, while 0 is printed like any other.
    const Case cases[] = {
        {long_signature, -1, std::string(64, 's')},
        {long_signature, 0, std::string(64, 's') + ":0"},
        {"void f()", 42, "void f():42"},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        const std::string line = captured([&] { L::Logger(L::DEBUG, c.signature, c.line) << "m"; });
        // An empty signature still counts as a location: its two separators remain, giving four
        // spaces before the level name where a line without location has three.
        EXPECT_EQ(after_header(line), "  " + c.location + "  DEBUG: m\n\n");
    }
    // The file level alone also turns the location on.
    LogLevels file_verbose(L::WARNING, L::VERBOSE);
    EXPECT_EQ(after_header(captured([] { L::Logger(L::WARNING, "g()", -1) << "w"; })),
              "  g()  WARNING: w\n\n");
}

TEST(LogFraming, LocationDecidedAtConstruction) {
    // ULTRA carries the signature whatever the levels when the line starts.
    LogLevels levels(L::WARNING, L::NONE);
    // Held by pointer so that the test chooses when each line ends: reset() destroys the logger,
    // and that is when the text is written.
    auto ultra = std::make_unique<L::Logger>(L::ULTRA, "u()", -1);
    auto debug = std::make_unique<L::Logger>(L::DEBUG, "d()", -1);
    *ultra << "a";
    *debug << "b";
    // Raised between construction and destruction. The DEBUG line, begun at WARNING, is now
    // printed, so admission is checked at the end of the line, yet it has no location, since that
    // was settled at the start.
    LogLevels all(L::ULTRA, L::NONE);
    EXPECT_EQ(after_header(captured([&] { ultra.reset(); })), "  u()  ULTRA: a\n\n");
    EXPECT_EQ(after_header(captured([&] { debug.reset(); })), "   DEBUG: b\n\n");
}

TEST(LogFraming, OutOfRangeLevelHasEmptyName) {
    LogLevels levels(L::NONE, L::NONE);
    // -1 is below NONE, so it passes even the strictest threshold here, and the name lookup gives
    // an empty string in front of the colon.
    EXPECT_EQ(after_header(captured([] { L::Logger(-1, "f", -1) << "text"; })), "   : text\n\n");
    LogLevels high(L::ULTRA, L::NONE);
    // 8 is one above ULTRA, the highest threshold set in these tests, so the line is dropped. The
    // logger is used directly here, which shows that it filters by itself without the macro.
    EXPECT_EQ(captured([] { L::Logger(8, "f", -1) << "text"; }), "");
}

// Counts how often it is written to a stream, which tells whether a rejected line still formatted
// its values.
struct Probe {
    int* count;
};
std::ostream& operator<<(std::ostream& os, const Probe& p) {
    ++*p.count;
    return os << "probe";
}

TEST(LogFraming, RejectedLineBuildsNothing) {
    LogLevels levels(L::WARNING, L::NONE);
    int inserted = 0, evaluated = 0;
    auto expensive = [&] {
        ++evaluated;
        return 1;
    };
    // The two counters separate two costs: inserted shows whether a value was formatted, evaluated
    // whether the operands were computed at all. Both stay 0, so side effects in the operands of a
    // rejected line do not happen.
    const std::string text = captured([&] { FQ_LOG(L::INFO) << Probe{&inserted} << expensive(); });
    EXPECT_EQ(text, "");
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(evaluated, 0);

    // One expression: an unbraced if/else around it keeps its meaning.
    for (bool flag : {true, false}) {
        // Were the macro a bare if statement, the else would bind to it and not to if (flag). Then
        // flag == false would print nothing, and an admitted line would never reach the else.
        const std::string t = captured([&] {
            if (flag)
                FQ_LOG(L::WARNING) << "yes";
            else
                FQ_LOG(L::WARNING) << "no";
        });
        EXPECT_NE(t.find(flag ? "WARNING: yes\n" : "WARNING: no\n"), std::string::npos) << t;
        // One message gives two entries, the text and the blank line after it. More would mean
        // that both branches had logged.
        EXPECT_EQ(split_lines(t).size(), 2u) << t;
    }
}

TEST(LogFraming, ValueTexts) {
    LogLevels levels(L::WARNING, L::NONE);
    Eigen::Matrix<double, 2, 3> m;
    m << 1, -2.5, 3, 40, 5, 6.123456789;
    const Eigen::Vector3d v(1, 2, 3);
    // The expected text comes from sending the same expressions through a plain stream, so the
    // case does not depend on how Eigen pads its columns. The matrix takes two rows, so this
    // message contains a line end of its own.
    std::ostringstream eigen_text;  // Eigen's own default format at precision 6
    eigen_text << m << "|" << v.transpose() << "|" << (2 * v).transpose();

    struct Case {
        std::function<void()> log;
        std::string message;
    };
    // Order matters for one pair: the plain 2.5 comes right after the line with std::fixed and two
    // decimals, and would print as "2.50" if that state outlived its line.
    const Case cases[] = {
        {[] {
             FQ_LOG(L::WARNING) << std::vector<unsigned int>{1, 2, 3};
         },
         "(1,2,3)"},
        {[] { FQ_LOG(L::WARNING) << std::vector<unsigned int>{}; }, "()"},
        {[] { FQ_LOG(L::WARNING) << true << " " << false; }, "true false"},
        {[] { FQ_LOG(L::WARNING) << 1.0 / 3 << " " << 12345678.9; }, "0.333333 1.23457e+07"},
        {[] { FQ_LOG(L::WARNING) << std::fixed << std::setprecision(2) << 1.0 << " " << 2.5; },
         "1.00 2.50"},
        {[] { FQ_LOG(L::WARNING) << 2.5; }, "2.5"},  // manipulators end with their line
        {[] {
             // The 64-bit values go in beside int and unsigned to show that each integer width
             // prints as a number, while a char prints as a character.
             FQ_LOG(L::WARNING) << -7 << " " << 7u << " " << std::int64_t(-1) << " "
                                << std::uint64_t(1) << 'c';
         },
         "-7 7 -1 1c"},
        {[&] { FQ_LOG(L::WARNING) << m << "|" << v.transpose() << "|" << (2 * v).transpose(); },
         eigen_text.str()},
    };
    for (const Case& c : cases) {
        const std::string text = captured(c.log);
        EXPECT_EQ(after_header(text), "   WARNING: " + c.message + "\n\n");
    }
}

TEST(LogSettings, SetterLinesAndLevels) {
    LogLevels levels(L::WARNING, L::NONE);
    CsvSettings csv;
    const std::string text = captured([] {
        // 4 maps to DEBUG and takes effect at once, which is why the lines of the later setters,
        // written at DEBUG, appear in the capture.
        L::set_log_level(4, "");  // DEBUG, below 9: no file
        L::set_csv_level(5);
        L::set_csv_prefix_path("p/");
        L::set_send_csv_to_logs(true);
        L::set_send_csv_to_logs(false);
    });
    const auto lines = split_lines(text);
    std::vector<std::string> messages;
    // Skips the blank line after each console message. "DEBUG: " has 7 characters, so the cut
    // keeps the space with which each setter message begins.
    for (const auto& line : lines)
        if (!line.empty()) messages.push_back(line.substr(line.find("DEBUG: ") + 7));
    // The first setLogLevel line is written under the old level (WARNING), so only the second
    // shows.
    const std::vector<std::string> expected = {
        " [Slam::setLogLevel] 4", " [Slam::setCsvLevel] 5", " [Slam::setCsvPrefixPath] p/",
        " [Slam::setSendCsvToLogs] true", " [Slam::setSendCsvToLogs] false"};
    EXPECT_EQ(messages, expected) << text;
    auto& s = L::priv::loggerStaticsSingleton();
    // These are read before the silent levels below replace them. The file level follows the
    // console level even though no file is opened.
    EXPECT_EQ(s.console_level, L::DEBUG);
    EXPECT_EQ(s.file_level, L::DEBUG);

    const std::pair<int, int> csv_levels[] = {
        {5, L::DEBUG}, {9, L::VERBOSE}, {0, L::NONE}, {11, L::NONE}, {1, L::ERROR}};
    // Each set_csv_level call logs a line of its own, and at NONE the loop keeps those off
    // standard error.
    LogLevels silent(L::NONE, L::NONE);
    for (const auto& [arg, level] : csv_levels) {
        L::set_csv_level(arg);
        // CSV levels use the same conversion as the log verbosity: 9 becomes VERBOSE, and 11 is
        // out of range and becomes NONE.
        EXPECT_EQ(L::priv::csvSaveSingleton().csv_level, level) << arg;
    }
}

// ---------------------------------------------------------------- the verbose log file

// Runs one verbose-file case in its own process with standard error captured.
std::string verbose_file_case(const std::function<void(ChildChecks&, const TempDir&)>& body) {
    // The log file can be opened once per process, so cases sharing one would depend on which ran
    // first. The result string is built while the capture and the directory still exist, as both
    // are destroyed only on return.
    return run_in_child([&] {
        ChildChecks check;
        TempDir dir;
        StderrCapture capture;
        body(check, dir);
        return check.result();
    });
}

// The logger appends this name straight to the path it is given. That path is a prefix, so the
// calls below end it with a slash.
const std::string kVerboseName = "fqslam_log_verbose.txt";

TEST(LogVerboseFile, NineOpensOnceLaterCallsOpenNothing) {
    const std::string failures = verbose_file_case([](ChildChecks& check, const TempDir& dir) {
        // The folder must exist beforehand, because the logger does not create missing ones and
        // the open would fail.
        std::filesystem::create_directory(dir / "logs");
        L::set_log_level(9, dir / "logs/");
        auto& s = L::priv::loggerStaticsSingleton();
        check.expect(s.console_level == L::VERBOSE && s.file_level == L::VERBOSE, "levels VERBOSE");
        check.expect(s.file_on, "file on");
        FQ_LOG(L::WARNING) << "first";
        L::set_log_level(10, dir / "other/");
        check.expect(s.console_level == L::DEV && s.file_level == L::DEV, "levels DEV");
        check.expect(!std::filesystem::exists(dir / "other/" + kVerboseName), "10 opens nothing");
        FQ_LOG(L::WARNING) << "second";

        // The 9 call logs before it opens the file; the 10 call logs twice into it.
        const std::string text = read_file(dir / "logs/" + kVerboseName);
        const auto lines = split_lines(text);
        check.expect(lines.size() == 4, "four lines in the file: " + text);
        // A file line has one line end where the console has two, so a blank line here means that
        // console framing got into the file.
        check.expect(text.find("\n\n") == std::string::npos, "single line ends: " + text);
        check.expect(!text.empty() && text.back() == '\n', "ends in a line end");
        // The loop below indexes four entries, so a wrong count is reported above and not followed
        // by a read past the end.
        if (lines.size() == 4) {
            // Every file line carries its location: "  <signature>  LEVEL: message".
            const std::string tails[] = {"  WARNING: first", "  DEBUG:  [Slam::setLogLevel] 10",
                                         "  DEBUG:  [Slam::setLogLevel] 10", "  WARNING: second"};
            for (std::size_t k = 0; k < 4; ++k) {
                const std::string rest = after_header(lines[k]);
                check.expect(rest.size() > 2 + tails[k].size() && rest.substr(0, 2) == "  " &&
                                 ends_with(rest, tails[k]),
                             "file line " + lines[k]);
            }
        }
    });
    EXPECT_EQ(failures, "");
}

TEST(LogVerboseFile, ElevenSetsNoneYetOpens) {
    const std::string failures = verbose_file_case([](ChildChecks& check, const TempDir& dir) {
        // The decision to open looks at the number passed in, 9 or more, and not at the level it
        // becomes. 11 becomes NONE and still creates the file.
        L::set_log_level(11, dir.path() + "/");
        auto& s = L::priv::loggerStaticsSingleton();
        check.expect(s.console_level == L::NONE && s.file_level == L::NONE, "levels NONE");
        check.expect(s.file_on, "file on");
        check.expect(std::filesystem::exists(dir / kVerboseName), "file created");
        FQ_LOG(L::ERROR) << "dropped";
        // The file exists but stays empty: ERROR is above the NONE threshold, and so are the
        // setter's own DEBUG lines.
        check.expect_eq(read_file(dir / kVerboseName), "", "nothing admitted at NONE");
    });
    EXPECT_EQ(failures, "");
}

TEST(LogVerboseFile, ZeroAndNegativeOpenNothing) {
    const std::string failures = verbose_file_case([](ChildChecks& check, const TempDir& dir) {
        // 8 is the last value below the opening limit, and -9 shows that the sign is not dropped
        // before the comparison.
        for (int verbosity : {0, -1, -9, 8}) {
            L::set_log_level(verbosity, dir.path() + "/");
            check.expect(!std::filesystem::exists(dir / kVerboseName),
                         "no file after " + std::to_string(verbosity));
        }
        check.expect(!L::priv::loggerStaticsSingleton().file_on, "file off");
        // The calls in the loop did not use up the single attempt, which only a verbosity of 9 or
        // more does.
        L::set_log_level(9, dir.path() + "/");  // the first 9 still opens
        check.expect(std::filesystem::exists(dir / kVerboseName), "9 opens afterwards");
    });
    EXPECT_EQ(failures, "");
}

TEST(LogVerboseFile, FailedOpenIsNotRetried) {
    const std::string failures = verbose_file_case([](ChildChecks& check, const TempDir& dir) {
        // Neither folder exists, so the open fails, and this failed attempt still counts as the
        // only one the process gets.
        L::set_log_level(9, dir / "missing/folder/");
        auto& s = L::priv::loggerStaticsSingleton();
        check.expect(!s.file_on, "file off after a failed open");
        check.expect(s.console_level == L::VERBOSE, "levels still set");
        FQ_LOG(L::WARNING) << "console only";
        // This path would work, so a missing file can only mean that no second attempt was made.
        L::set_log_level(9, dir.path() + "/");
        check.expect(!std::filesystem::exists(dir / kVerboseName), "no second try");
        check.expect(!s.file_on, "file still off");
    });
    EXPECT_EQ(failures, "");
}

// ---------------------------------------------------------------- concurrency

TEST(LogConcurrency, WholeLinesFromEightThreads) {
    const std::string failures = run_in_child([] {
        ChildChecks check;
        TempDir dir;
        {
            StderrCapture discarded;
            L::set_log_level(9, dir.path() + "/");
        }
        // Set directly and not through set_log_level, which would change the file level too. The
        // file stays at VERBOSE, and the console still admits the WARNING lines.
        L::priv::loggerStaticsSingleton().console_level = L::WARNING;
        std::string console;
        {
            StderrCapture capture;
            std::vector<std::thread> threads;
            // 8 threads of 1000 lines give the 8000 distinct pairs expected below, both on the
            // console and in the file.
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([t] {
                    for (int i = 0; i < 1000; ++i)
                        FQ_LOG(L::WARNING) << "thread " << t << " line " << i << " end";
                });
            for (auto& th : threads) th.join();
            console = capture.text();
        }
        // "<header>  <location>  WARNING: thread <t> line <i> end": the file level is
        // VERBOSE, so every line carries its location.
        auto parse = [](const std::string& line, int& t, int& i) {
            // A damaged header comes back as "<bad header>...", which does not start with two
            // spaces, so the line fails to parse.
            const std::string rest = after_header(line);
            const std::size_t at = rest.find("  WARNING: thread ");
            // Room for the three characters that %3s may store plus the terminating null.
            char end[4] = {};
            return rest.substr(0, 2) == "  " && at != std::string::npos &&
                   std::sscanf(rest.c_str() + at, "  WARNING: thread %d line %d %3s", &t, &i,
                               end) == 3 &&
                   std::string(end) == "end" && ends_with(rest, " end");
        };
        auto count_whole = [&](const std::string& text, bool empty_after_each) {
            // A set of (thread, line) pairs, so a message written twice counts once. Reaching 8000
            // therefore proves that no message was lost, which a plain count of lines would not.
            std::set<std::pair<int, int>> seen;
            const auto lines = split_lines(text);
            std::size_t bad = 0;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                // Console messages end in two line ends, so the entries at odd indexes must be
                // empty. Text there means that another thread wrote between a message and its
                // blank line.
                if (empty_after_each && k % 2 == 1) {
                    bad += !lines[k].empty();
                    continue;
                }
                // Reset for each line, so numbers from an earlier one cannot be counted again.
                int t = -1, i = -1;
                if (parse(lines[k], t, i))
                    seen.insert({t, i});
                else if (lines[k].find("thread") != std::string::npos)
                    ++bad;
            }
            return std::make_pair(seen.size(), bad);
        };
        // Both outputs are counted the same way. Only the flag differs, since the file has no
        // blank lines between messages.
        const auto [console_lines, console_bad] = count_whole(console, true);
        check.expect(console_lines == 8000, "console lines " + std::to_string(console_lines));
        check.expect(console_bad == 0, "broken console lines " + std::to_string(console_bad));
        const auto [file_lines, file_bad] = count_whole(read_file(dir / kVerboseName), false);
        check.expect(file_lines == 8000, "file lines " + std::to_string(file_lines));
        check.expect(file_bad == 0, "broken file lines " + std::to_string(file_bad));
        return check.result();
    });
    EXPECT_EQ(failures, "");
}

}  // namespace
