// Test tools for the logging and housekeeping utilities: a temporary folder, capture of the
// standard error descriptor and of C++ streams, guards that restore the process-wide log and CSV
// settings, and a runner that executes a check in a fresh process (for once-per-process state).
#pragma once

#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

namespace detail {

// The environment entry that makes a test program the child of run_in_child: the number of the
// call whose body it runs and the descriptor it writes the result to.
inline constexpr const char* kChildEnv = "WQ_TEST_CHILD_CALL";
// The child's first byte, so that a child in which the call was not reached is not taken for a
// pass.
inline constexpr char kRanMark = '+';
// The test program's settings that would select other tests in the child or let it overwrite the
// parent's report.
inline bool parent_only(const std::string& entry) {
    for (const char* name : {"GTEST_SHARD_INDEX=", "GTEST_TOTAL_SHARDS=", "GTEST_SHARD_STATUS_FILE=", "GTEST_OUTPUT=",
                             "GTEST_FILTER="})
        if (entry.rfind(name, 0) == 0) return true;
    return entry.rfind(std::string(kChildEnv) + "=", 0) == 0;
}

// This process's run_in_child calls so far within the current run of the current test (a test
// repeated in one process counts again from 1, as its child does).
inline int& child_calls() {
    static int calls = 0;
    struct Reset : ::testing::EmptyTestEventListener {
        void OnTestStart(const ::testing::TestInfo&) override { calls = 0; }
    };
    // Installed during the first test that calls; from the next test on it clears the count.
    [[maybe_unused]] static const bool installed = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new Reset);
        return true;
    }();
    return calls;
}

}  // namespace detail

// Runs body in a fresh process: the test program started again (execve) with only the current
// test selected, in which the same call runs body and ends the process. A plain fork would copy
// this process as it is, with locks held by threads the child does not have and with process-wide
// first-use state left by earlier tests. The test's code before the call runs again in the child;
// earlier run_in_child calls of the test return "" there without running their bodies.
// body returns "" when its checks pass, else what failed; the parent gets that text, or a note
// when the child crashed or a sanitizer made it exit with an error status.
inline std::string run_in_child(const std::function<std::string()>& body) {
    const int call = ++detail::child_calls();
    if (const char* selected = std::getenv(detail::kChildEnv)) {
        int wanted = 0, fd = -1;
        if (std::sscanf(selected, "%d:%d", &wanted, &fd) != 2 || fd < 0) std::_Exit(3);
        if (call != wanted) return "";
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        } catch (...) {
            result = "unknown exception";
        }
        result.insert(0, 1, detail::kRanMark);
        std::size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = write(fd, result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        close(fd);
        // exit (not _exit) so that sanitizers run their end-of-process reports.
        std::exit(0);
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "run_in_child needs a running test";
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // Everything the child needs is made before the fork: between fork and execve only
    // async-signal-safe calls are allowed.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::string selected = std::string(detail::kChildEnv) + "=" + std::to_string(call) + ":" + std::to_string(fds[1]);
    std::vector<std::string> environment{selected};
    for (char** e = environ; *e; ++e)
        if (!detail::parent_only(*e)) environment.emplace_back(*e);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        if (quiet >= 0) dup2(quiet, STDOUT_FILENO);  // the child's own test report
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (quiet >= 0) close(quiet);
    close(fds[1]);
    std::string result;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const bool ran = !result.empty() && result.front() == detail::kRanMark;
    if (ran) result.erase(0, 1);
    if (!WIFEXITED(status))
        return result + " [child killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    if (WEXITSTATUS(status) != 0)
        return result + " [child exit status " + std::to_string(WEXITSTATUS(status)) + "]";
    if (!ran) return "the child did not reach call " + std::to_string(call) + " of " + filter;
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
