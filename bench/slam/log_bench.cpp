// The line logger and the CSV writer against the usual references: spdlog for log lines (a
// rejected line; an accepted line into a file flushed every line) and fprintf("%.16g") + fflush
// for CSV rows of the same values.
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/log_settings.h"
#include "slam/impl/log/logger.h"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <Eigen/Core>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace L = fq::log;

// A folder of its own under the temporary folder, removed at exit (the text is never destroyed,
// so the exit handler can still read it).
const std::string& bench_dir() {
    static const std::string* const dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wqslam_log_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(bench_dir(), ec);
        });
        return new std::string(pattern);
    }();
    return *dir;
}

// Sets the logger levels for one benchmark and restores them.
struct Levels {
    Levels(int console, int file) {
        auto& s = L::priv::loggerStaticsSingleton();
        saved_console = s.console_level.exchange(console);
        saved_file = s.file_level.exchange(file);
    }
    ~Levels() {
        auto& s = L::priv::loggerStaticsSingleton();
        s.console_level = saved_console;
        s.file_level = saved_file;
    }
    int saved_console, saved_file;
};

void BM_fq_log_rejected(benchmark::State& state) {
    Levels levels(L::WARNING, L::NONE);
    int value = 42;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        FQ_LOG(L::DEBUG) << "value " << value;
    }
}
BENCHMARK(BM_fq_log_rejected);

void BM_spdlog_rejected(benchmark::State& state) {
    auto logger = std::make_shared<spdlog::logger>("rejected",
                                                   std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::warn);
    int value = 42;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        logger->debug("value {}", value);
    }
}
BENCHMARK(BM_spdlog_rejected);

void BM_fq_log_to_file(benchmark::State& state) {
    // Verbosity 11 opens the verbose file (once per process) with both levels NONE, so the
    // setter's own lines stay off the console; then only the file admits the measured lines.
    Levels levels(L::NONE, L::NONE);
    L::set_log_level(11, bench_dir() + "/");
    L::priv::loggerStaticsSingleton().file_level = L::VERBOSE;
    int value = 0;
    for (auto _ : state) FQ_LOG(L::INFO) << "value " << ++value << " of " << 3.25;
}
BENCHMARK(BM_fq_log_to_file);

void BM_spdlog_to_file(benchmark::State& state) {
    auto logger = spdlog::basic_logger_mt("file", bench_dir() + "/spdlog.txt", true);
    logger->flush_on(spdlog::level::trace);
    int value = 0;
    for (auto _ : state) logger->info("value {} of {}", ++value, 3.25);
    spdlog::drop("file");
}
BENCHMARK(BM_spdlog_to_file);

void BM_csv_append(benchmark::State& state) {
    L::priv::csvSaveSingleton().csv_level = L::DEBUG;
    {
        Levels quiet(L::NONE, L::NONE);  // the setter's DEBUG line
        L::set_csv_prefix_path(bench_dir() + "/");
    }
    const Eigen::Vector3d v(0.1, -2.5, 1.0 / 3);
    double t = 0;
    for (auto _ : state) L::csv_append("bench.csv", t += 0.001, v, 7);
    L::priv::csvSaveSingleton().csv_level = L::NONE;
}
BENCHMARK(BM_csv_append);

void BM_fprintf_row(benchmark::State& state) {
    std::FILE* f = std::fopen((bench_dir() + "/fprintf.csv").c_str(), "w");
    const Eigen::Vector3d v(0.1, -2.5, 1.0 / 3);
    double t = 0;
    for (auto _ : state) {
        std::fprintf(f, "%.16g,%.16g,%.16g,%.16g,%d\n", t += 0.001, v.x(), v.y(), v.z(), 7);
        std::fflush(f);
    }
    std::fclose(f);
}
BENCHMARK(BM_fprintf_row);

}  // namespace
