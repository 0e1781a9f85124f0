// Test tools for the logging and housekeeping utilities: a temporary folder, capture of the
// standard error descriptor and of C++ streams, guards that restore the process-wide log and CSV
// settings, and a runner that executes a check in a forked child (for once-per-process state).
#pragma once

#include "slam/impl/misc/csv_log.h"
#include "slam/impl/misc/logger.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace misc_test {

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wqslam_misc_XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Redirects file descriptor 2 into a file until text() or destruction, so the test sees the
// bytes the process really writes to standard error.
class StderrCapture {
public:
    StderrCapture() : file_(dir_ / "stderr.txt") {
        std::cerr.flush();
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }

    std::string text() {
        restore();
        return read_file(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::cerr.flush();
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }

    TempDir dir_;
    std::string file_;
    int saved_ = -1;
};

// Swaps the buffer of a C++ stream (std::cout, std::clog) for a string buffer.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& os) : os_(os), saved_(os.rdbuf(buffer_.rdbuf())) {}
    ~StreamCapture() { os_.rdbuf(saved_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostream& os_;
    std::ostringstream buffer_;
    std::streambuf* saved_;
};

// Sets the logger's console and file levels and restores the previous ones on exit.
class LogLevels {
public:
    LogLevels(int console, int file) {
        auto& s = fq::log::priv::loggerStaticsSingleton();
        saved_console_ = s.console_level.exchange(console);
        saved_file_ = s.file_level.exchange(file);
    }
    ~LogLevels() {
        auto& s = fq::log::priv::loggerStaticsSingleton();
        s.console_level.store(saved_console_);
        s.file_level.store(saved_file_);
    }
    LogLevels(const LogLevels&) = delete;
    LogLevels& operator=(const LogLevels&) = delete;

private:
    int saved_console_;
    int saved_file_;
};

// Restores the CSV level, prefix and route-to-log switch on exit.
class CsvSettings {
public:
    CsvSettings() {
        auto& s = fq::log::priv::csvSaveSingleton();
        level_ = s.csv_level.load();
        send_ = s.send_to_log.load();
        std::lock_guard<std::mutex> lock(s.mutex);
        prefix_ = s.prefix;
    }
    ~CsvSettings() {
        auto& s = fq::log::priv::csvSaveSingleton();
        s.csv_level.store(level_);
        s.send_to_log.store(send_);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.prefix = prefix_;
    }
    CsvSettings(const CsvSettings&) = delete;
    CsvSettings& operator=(const CsvSettings&) = delete;

private:
    int level_;
    bool send_;
    std::string prefix_;
};

// Runs body in a forked child, which starts from the parent's memory but changes nothing in it.
// body returns "" when its checks pass, else what failed; the parent gets that text, or a note
// when the child crashed or a sanitizer made it exit with an error status.
inline std::string run_in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        } catch (...) {
            result = "unknown exception";
        }
        std::size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        close(fds[1]);
        // exit (not _exit) so that sanitizers run their end-of-process reports.
        std::exit(0);
    }
    close(fds[1]);
    std::string result;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return result + " [child killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    if (WEXITSTATUS(status) != 0)
        return result + " [child exit status " + std::to_string(WEXITSTATUS(status)) + "]";
    return result;
}

// Collects failed checks of a child body as text.
class ChildChecks {
public:
    void expect(bool ok, const std::string& what) {
        if (!ok) failures_ += what + "\n";
    }
    void expect_eq(const std::string& actual, const std::string& expected,
                   const std::string& what) {
        if (actual != expected)
            failures_ += what + ": got [" + actual + "] expected [" + expected + "]\n";
    }
    const std::string& result() const { return failures_; }

private:
    std::string failures_;
};

// Runs a call with the console log at the given level and returns its log lines as
// "LEVEL: message" (the date and time prefix removed). Every console line is followed by an
// empty line, which separates the messages (messages may span lines).
template <typename F>
std::vector<std::string> logged_by(int console_level, F&& call) {
    std::string text;
    {
        LogLevels levels(console_level, fq::log::NONE);
        StderrCapture capture;
        call();
        text = capture.text();
    }
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\n\n", start);
        if (end == std::string::npos) end = text.size();
        std::string record = text.substr(start, end - start);
        start = end + 2;
        // "[date][seconds]" then "  " then "LEVEL: message".
        const std::size_t header_end = record.find("] ");
        if (header_end != std::string::npos) record = record.substr(header_end + 2);
        const std::size_t first = record.find_first_not_of(' ');
        messages.push_back(first == std::string::npos ? record : record.substr(first));
    }
    return messages;
}

}  // namespace misc_test
