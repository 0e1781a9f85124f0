// Process-wide settings of the SLAM library's logging: the log levels with the verbose log file,
// and the CSV level, path prefix and route-to-log switch. Each logs its call at DEBUG.
#pragma once

#include <string>

namespace fq::log {

// Sets the console and the file level to log_level_from_int(verbosity). The first call of the
// process with a verbosity of 9 or more opens prefix + "fqslam_log_verbose.txt" (no separator is
// added); that open is tried once per process, whether it succeeds or not.
void set_log_level(int verbosity, std::string prefix);

// CSV level log_level_from_int(level): 0 or anything outside 1..10 turns CSV output off.
void set_csv_level(int level);

// Prefix of the files of CSV writers created from now on; existing writers keep their files.
void set_csv_prefix_path(std::string prefix);

// true: CSV rows become DEBUG log lines "csv_file:<name>:<row>" instead of file rows.
void set_send_csv_to_logs(bool send);

}  // namespace fq::log
