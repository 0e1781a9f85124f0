/*
 * Applies logging settings to two shared states, one for the logger and one for CSV output, which
 * the rest of the library reads. Levels and switches are single stored values, while the CSV
 * prefix and the log file stream change under the mutex of their state. Each setter logs its call
 * before it takes that mutex.
 */
#include "slam/impl/log/log_settings.h"

#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/logger.h"

#include <mutex>

namespace fq::log {

void set_log_level(int verbosity, std::string prefix) {
    static std::mutex call_mutex;
    static bool verbose_file_tried = false;  // guarded by call_mutex
    std::lock_guard<std::mutex> lock(call_mutex);

    // Logged on both sides of the change: going from NONE to DEBUG shows the second line, going
    // back shows the first.
    FQ_LOG(DEBUG) << " [Slam::setLogLevel] " << verbosity;
    priv::LoggerStatics& s = priv::loggerStaticsSingleton();
    const Level level = log_level_from_int(verbosity);
    s.console_level.store(level, std::memory_order_relaxed);
    s.file_level.store(level, std::memory_order_relaxed);
    FQ_LOG(DEBUG) << " [Slam::setLogLevel] " << verbosity;

    if (verbosity < 9 || verbose_file_tried) return;
    verbose_file_tried = true;
    const std::string path = prefix + "fqslam_log_verbose.txt";
    // No FQ_LOG while this is held: writing a line can lock file_mutex again on the same thread.
    std::lock_guard<std::mutex> file_lock(s.file_mutex);
    if (s.file_on.exchange(false)) s.file_stream.close();
    s.file_stream.clear();
    s.file_stream.open(path, std::ios::out | std::ios::trunc);
    if (s.file_stream.is_open()) s.file_on.store(true);
}

void set_csv_level(int level) {
    FQ_LOG(DEBUG) << " [Slam::setCsvLevel] " << level;
    priv::csvSaveSingleton().csv_level.store(log_level_from_int(level));
}

void set_csv_prefix_path(std::string prefix) {
    FQ_LOG(DEBUG) << " [Slam::setCsvPrefixPath] " << prefix;
    priv::CsvSaveStatics& s = priv::csvSaveSingleton();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.prefix = std::move(prefix);
}

void set_send_csv_to_logs(bool send) {
    FQ_LOG(DEBUG) << " [Slam::setSendCsvToLogs] " << (send ? "true" : "false");
    priv::csvSaveSingleton().send_to_log.store(send);
}

}  // namespace fq::log
