// The SLAM library's line logger: levels, the process-wide sink levels and verbose file, the
// FQ_LOG call idiom and the date text of log lines.
#pragma once

#include <atomic>
#include <ctime>
#include <fstream>
#include <iosfwd>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fq::log {

// Held in an int: values outside 0..7 are accepted everywhere and print as an empty name.
enum Level : int {
    NONE = 0,
    ERROR = 1,
    WARNING = 2,
    INFO = 3,
    DEBUG = 4,
    VERBOSE = 5,
    DEV = 6,
    ULTRA = 7,
};

// "NONE" ... "ULTRA"; "" for a value outside 0..7.
const char* level_name(int level);

// 1 ERROR, 2 WARNING, 3 INFO, 4..8 DEBUG, 9 VERBOSE, 10 DEV, anything else NONE (never ULTRA).
Level log_level_from_int(int verbosity);

namespace priv {

// The shared logger state. Created on first use and never destroyed, so a log call from a static
// destructor still finds it; every line is flushed when written, so nothing waits for exit.
// Lock order: file_mutex and console_mutex are leaves; no other lock is taken while holding them.
struct LoggerStatics {
    LoggerStatics();

    std::atomic<int> console_level{WARNING};
    std::atomic<int> file_level{NONE};
    // Seconds: added to the wall clock (seconds since 1970) it gives seconds since system start.
    const double time_origin;
    // True only while file_stream is open; flipped under file_mutex.
    std::atomic<bool> file_on{false};
    std::ofstream file_stream;

    std::mutex console_mutex;  // one whole console line per write
    std::mutex file_mutex;     // one whole file line per write; also guards opening file_stream
};

LoggerStatics& loggerStaticsSingleton();

}  // namespace priv

// True when the console or the file level admits a line of this level: the only work done for a
// line that neither sink takes.
inline bool is_enabled(int level) {
    const priv::LoggerStatics& s = priv::loggerStaticsSingleton();
    return s.console_level.load(std::memory_order_relaxed) >= level ||
           s.file_level.load(std::memory_order_relaxed) >= level;
}

// One log line under construction; written to the sinks when the object ends. Local to the
// call site's thread, never copied.
class Logger {
public:
    // function_signature is cut to 64 characters; line -1 means no line number.
    Logger(int level, const std::string& function_signature, int line);
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    template <typename T>
    Logger& operator<<(const T& value) {
        message << value;
        return *this;
    }
    Logger& operator<<(bool value);
    Logger& operator<<(const std::vector<unsigned int>& values);  // "(1,2,3)", "()"
    Logger& operator<<(std::ostream& (*manipulator)(std::ostream&));
    Logger& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

private:
    int level;
    std::string header;
    std::string level_name;
    std::string location;
    std::ostringstream message;
};

}  // namespace fq::log

namespace fq::log::priv {
// Turns a finished logging chain into void, so FQ_LOG is one expression ("&" binds after "<<").
struct LogVoidify {
    void operator&(const Logger&) const {}
};
}  // namespace fq::log::priv

// The call idiom: the levels are tested before anything is built, so a rejected line costs two
// integer compares. One expression, safe in an unbraced if/else; L is evaluated twice:
//     FQ_LOG(fq::log::WARNING) << "lost " << n << " frames";
#define FQ_LOG(L)             \
    !::fq::log::is_enabled(L) \
        ? (void)0             \
        : ::fq::log::priv::LogVoidify() & ::fq::log::Logger((L), __PRETTY_FUNCTION__, -1)

// Local date and time "year-month-day hour:minute:second.milliseconds", every field without
// leading zeros: 2024-03-05 09:07:03.045 gives "2024-3-5 9:7:3.45".
std::string get_date_str();
// The formatting of get_date_str for a given calendar time and millisecond field.
std::string format_date_str(const std::tm& calendar, int milliseconds);
