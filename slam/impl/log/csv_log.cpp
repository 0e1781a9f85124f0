/*
 * Keeps one writer per CSV file name in a shared registry and routes headers and rows to it.
 * Callers find or create the writer under the registry mutex, then write after releasing it, under
 * the writer's own mutex. The level is tested before any lookup, so a disabled facility creates no
 * files.
 */
#include "slam/impl/log/csv_log.h"

#include "slam/impl/time/clock.h"

#include <chrono>
#include <stdexcept>

namespace fq::log::priv {

CsvSaveStatics& csvSaveSingleton() {
    // Left undestroyed so that threads or static destructors still logging at exit find it intact.
    static CsvSaveStatics* const statics = new CsvSaveStatics();
    return *statics;
}

CsvSave::CsvSave(const std::string& name_, int level_) : name(name_), level(level_) {
    // The prefix is read here, once; changing it later does not move files already opened.
    stream.open(csvSaveSingleton().prefix + name, std::ios::out | std::ios::trunc);
    stream.precision(16);
}

CsvSave& CsvSave::find_or_create(const std::string& name, int level) {
    CsvSaveStatics& s = csvSaveSingleton();
    std::string failed_path;
    CsvSave* writer = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.writers.find(name);
        if (it == s.writers.end()) {
            auto inserted =
                s.writers.emplace(name, std::unique_ptr<CsvSave>(new CsvSave(name, level)));
            if (!inserted.second)
                throw std::runtime_error("Cannot add a CSV file writer for file name : " + name +
                                         ".");
            it = inserted.first;
            // Just the path is noted under the lock; the message is logged once the mutex is
            // released.
            if (!it->second->stream.is_open()) failed_path = s.prefix + name;
        }
        // The pointer stays valid after unlocking, because the map owns each writer through a
        // unique_ptr and entries are never removed.
        writer = it->second.get();
    }
    // Reported once, when the writer is created; its rows are then dropped by the failed stream.
    if (!failed_path.empty()) FQ_LOG(ERROR) << "Cannot open CSV file " << failed_path;
    return *writer;
}

void CsvSave::file_init(const std::string& name, int level, const std::string& header) {
    CsvSaveStatics& s = csvSaveSingleton();
    if (s.csv_level.load(std::memory_order_relaxed) <= 0) return;
    CsvSave& writer = find_or_create(name, level);
    // exchange: two threads initialising the same file write its header once.
    if (writer.header_written.exchange(true)) return;
    if (s.csv_level.load(std::memory_order_relaxed) >= writer.level.load()) writer.append(header);
    // A row appended before the first file_init has already created the writer at DEBUG; this
    // gives it the requested level. Later calls return above and leave the level unchanged.
    writer.level.store(level);
}

void CsvSave::log_(const std::ostringstream& row) const {
    FQ_LOG(DEBUG) << "csv_file:" << name << ':' << row.str();
}

}  // namespace fq::log::priv

namespace fq::log {

int csv_level() { return priv::csvSaveSingleton().csv_level.load(std::memory_order_relaxed); }

double system_time_s() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // 1500000 microseconds become 1.5 seconds.
    return static_cast<double>(us.count()) * 1e-6;
}

void profiling(double timestamp, const char* key, double dt) {
    constexpr const char* kProfiling = "profiling.csv";
    if (csv_level() < VERBOSE) return;
    // Repeated on each call, so no separate setup is needed; after the first, header_written makes
    // it return without writing.
    priv::CsvSave::file_init(kProfiling, DEBUG, "t,timestamp,key,dt");
    csv_append(kProfiling, w::elapsed_time(), timestamp, key, dt);
}

}  // namespace fq::log
