// CSV logs of the SLAM library: one writer per file name under a common path prefix, a header
// line and rows of 16 significant digits, written from any thread (csv_init, csv_append), and the
// step durations of "profiling.csv".
#pragma once

#include "slam/impl/log/logger.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace fq::log::priv {

class CsvSave;

// The shared CSV state. Created on first use and never destroyed (rows are flushed one by one).
// Lock order: mutex may be held while the logger's sink mutexes are taken, never the reverse;
// it is never held while a row is formatted or written.
struct CsvSaveStatics {
    // Rows go to the DEBUG log instead of their files.
    std::atomic<bool> send_to_log{false};
    // 0 or less: the facility is off and no file is created.
    std::atomic<int> csv_level{NONE};
    std::mutex mutex;  // guards prefix and writers
    // Prepended as is (no separator added) to a file name when its writer is created.
    std::string prefix;
    std::map<std::string, std::unique_ptr<CsvSave>> writers;
};

CsvSaveStatics& csvSaveSingleton();

// The writer of one CSV file; created on the first call that finds the facility on, never removed.
class CsvSave {
public:
    // Registers the file with its level and writes its header once, if the level admits it.
    static void file_init(const std::string& name, int level, const std::string& header);

    template <typename... Values>
    static void file_append(const std::string& name, const Values&... values) {
        CsvSaveStatics& s = csvSaveSingleton();
        if (s.csv_level.load(std::memory_order_relaxed) <= 0) return;
        CsvSave& writer = find_or_create(name, DEBUG);
        if (s.csv_level.load(std::memory_order_relaxed) >= writer.level.load())
            writer.append(values...);
    }

private:
    // Opens prefix + name for writing (an existing file is emptied); called with the shared
    // mutex held, which guards prefix. A file that cannot be opened drops its rows.
    explicit CsvSave(const std::string& name, int level = DEBUG);

    // Finds the writer of a file or creates it at the given level; a creation whose file did
    // not open is logged once as an ERROR line.
    static CsvSave& find_or_create(const std::string& name, int level);

    template <typename... Values>
    void append(const Values&... values) {
        if (!csvSaveSingleton().send_to_log.load()) {
            std::lock_guard<std::mutex> lock(mutex);
            append_(stream, values...);
            stream << '\n';
            stream.flush();
        } else {
            std::ostringstream row;
            row.precision(16);
            append_(row, values...);
            row << '\n';
            log_(row);
        }
    }

    template <typename First, typename... Rest>
    static void append_(std::ostream& os, const First& first, const Rest&... rest) {
        put(os, first);
        ((os << ',', put(os, rest)), ...);
    }

    // Columns: a number or a text is one column; an Eigen vector one column per coefficient;
    // a quaternion its four coefficients in storage order (x, y, z, w).
    template <typename T>
    static void put(std::ostream& os, const T& value) {
        if constexpr (std::is_base_of_v<Eigen::DenseBase<T>, T>) {
            for (Eigen::Index i = 0; i < value.size(); ++i) {
                if (i > 0) os << ',';
                put(os, value(i));
            }
        } else if constexpr (std::is_base_of_v<Eigen::QuaternionBase<T>, T>) {
            put(os, value.coeffs());
        } else if constexpr (std::is_same_v<T, float>) {
            os << double(value);
        } else {
            os << value;
        }
    }

    void log_(const std::ostringstream& row) const;

    const std::string name;  // names the file in the rows routed to the log
    std::mutex mutex;        // one row at a time into stream
    std::ofstream stream;
    std::atomic<bool> header_written{false};
    std::atomic<int> level;
};

}  // namespace fq::log::priv

namespace fq::log {

// Registers a CSV file at level DEBUG with its header line, e.g. csv_init("gyro_w.csv", "t,x,y,z").
inline void csv_init(const std::string& name, const std::string& header) {
    priv::CsvSave::file_init(name, DEBUG, header);
}

// Appends one row: numbers, texts, Eigen vectors and quaternions, comma-separated, 16 digits.
template <typename... Values>
void csv_append(const std::string& name, const Values&... values) {
    priv::CsvSave::file_append(name, values...);
}

// The process-wide CSV level (a fq::log::Level; 0 when CSV output is off).
int csv_level();
// The system clock in seconds, microsecond resolution.
double system_time_s();

// One row of "profiling.csv" (step durations), written when the CSV level is at least 5:
// (elapsed time, timestamp, key, dt).
void profiling(double timestamp, const char* key, double dt);

}  // namespace fq::log
