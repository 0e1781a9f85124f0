/*
 * Builds each log line in its own Logger object and writes it out when that object is destroyed.
 * The constructor fixes the time and location, the stream operators collect text in a private
 * buffer, and the destructor joins the parts and hands them to the sinks. Threads meet only at the
 * shared levels and at the two sink mutexes, which are held just for the write. A line therefore
 * appears whole, but its place in the output follows when it ended, not when it began.
 */
#include "slam/impl/log/logger.h"

#include "slam/impl/time/platform_time.h"

#include <cstdio>
#include <iostream>

namespace fq::log {

namespace {

constexpr std::size_t kMaxSignatureLength = 64;

// The clock counts units of 100 ns, so 10,000,000 of them make one second.
double seconds_since_1970() { return double(platform::wall_clock_100ns()) * 100 * 1e-9; }

}  // namespace

const char* level_name(int level) {
    static const char* const names[] = {"NONE",  "ERROR",   "WARNING", "INFO",
                                        "DEBUG", "VERBOSE", "DEV",     "ULTRA"};
    return level >= NONE && level <= ULTRA ? names[level] : "";
}

Level log_level_from_int(int verbosity) {
    switch (verbosity) {
        case 1:
            return ERROR;
        case 2:
            return WARNING;
        case 3:
            return INFO;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            return DEBUG;
        case 9:
            return VERBOSE;
        case 10:
            return DEV;
        default:
            return NONE;
    }
}

namespace priv {

// Taken once: uptime 50 s at wall time 1000 s gives -950, so a line at wall time 1010 s shows 60.
// If the wall clock is set later, the shown seconds shift with it.
LoggerStatics::LoggerStatics()
    : time_origin(double(platform::uptime_ms()) * 0.001 - seconds_since_1970()) {}

LoggerStatics& loggerStaticsSingleton() {
    static LoggerStatics* const statics = new LoggerStatics();
    return *statics;
}

}  // namespace priv

Logger::Logger(int level_, const std::string& function_signature, int line) : level(level_) {
    const priv::LoggerStatics& s = priv::loggerStaticsSingleton();
    const double seconds = seconds_since_1970() + s.time_origin;

    // snprintf rather than a string stream: this runs for every accepted line.
    char seconds_text[32];
    std::snprintf(seconds_text, sizeof seconds_text, "%.4f", seconds);
    header = '[' + get_date_str() + "][" + seconds_text + "] ";
    // Qualified because the member of the same name hides the function here.
    level_name = fq::log::level_name(level);

    // The location is decided for the line as a whole, so raising either sink to VERBOSE adds it
    // to the lines of both.
    if (level == ULTRA || s.console_level.load(std::memory_order_relaxed) >= VERBOSE ||
        s.file_level.load(std::memory_order_relaxed) >= VERBOSE) {
        location = ' ' + function_signature.substr(0, kMaxSignatureLength);
        if (line >= 0) location += ':' + std::to_string(line);
    }
    location += "  ";
}

Logger::~Logger() {
    priv::LoggerStatics& s = priv::loggerStaticsSingleton();
    // The levels are read afresh, so a change made while the line was being built decides where it
    // goes.
    const bool to_console = s.console_level.load(std::memory_order_relaxed) >= level;
    const bool to_file = s.file_level.load(std::memory_order_relaxed) >= level && s.file_on.load();
    if (!to_console && !to_file) return;

    std::string text = header + location + level_name + ": " + message.str() + '\n';
    if (to_file) {
        std::lock_guard<std::mutex> lock(s.file_mutex);
        // Checked again under the lock, since the file may have been closed after the first look.
        if (s.file_on.load()) {
            s.file_stream.write(text.data(), std::streamsize(text.size()));
            s.file_stream.flush();
        }
    }
    if (to_console) {
        // The empty line that follows every console line goes out in the same write.
        text += '\n';
        std::lock_guard<std::mutex> lock(s.console_mutex);
        std::cerr.write(text.data(), std::streamsize(text.size()));
        std::cerr.flush();
    }
}

Logger& Logger::operator<<(bool value) {
    message << (value ? "true" : "false");
    return *this;
}

Logger& Logger::operator<<(const std::vector<unsigned int>& values) {
    message << '(';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) message << ',';
        message << values[i];
    }
    message << ')';
    return *this;
}

// Manipulators such as std::endl are templates with no single type to deduce, so the generic
// operator cannot take them. Here std::endl only adds a newline to the buffer; the sinks are
// untouched.
Logger& Logger::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    message << manipulator;
    return *this;
}

Logger& Logger::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    message << manipulator;
    return *this;
}

}  // namespace fq::log

std::string get_date_str() {
    std::tm calendar{};
    int milliseconds = 0;
    fq::platform::local_time_now(calendar, milliseconds);
    return format_date_str(calendar, milliseconds);
}

std::string format_date_str(const std::tm& calendar, int milliseconds) {
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0. Seven ints of at most 11 characters and six
    // separators fit the buffer.
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d.%d", calendar.tm_year + 1900,
                  calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                  calendar.tm_sec, milliseconds);
    return text;
}
