// The printers of a session's status report: the sensors, VO-processing and callbacks tables,
// fqslamShowSdkStatus that joins them, and get_output_timing, the summary of one processed frame.
#pragma once

#include "slam/input/timing_stat.h"
#include "slam/loop/slam_loop.h"
#include "slam_api/include/fq/slam_types.h"
#include "slam/input/stream_status.h"
#include "slam_api/src/vo_stream_status.h"

#include <ostream>
#include <vector>

namespace fq {

// Each table sets fixed notation with one decimal digit. The sensors and VO tables print the
// seconds since their own first use in the process (host clock); the sensors table sets the
// precision back to 6 digits at its end, the VO table leaves one digit for the callbacks table.
std::ostream& operator<<(std::ostream& os, const StreamStatus& status);
std::ostream& operator<<(std::ostream& os, const VoStreamStatus& status);
std::ostream& operator<<(std::ostream& os, const std::vector<CallbackStatus>& status);

// The same tables with their clocks given: elapsed_s is printed in the header, now_s (seconds on
// the clock of the entries' times) gives the "since last" columns.
void print_sensors_table(std::ostream& os, const StreamStatus& status, double elapsed_s);
void print_vo_table(std::ostream& os, const VoStreamStatus& status, double elapsed_s, double now_s);
void print_callbacks_table(std::ostream& os, const std::vector<CallbackStatus>& status, double now_s);

// The three tables, each followed by a line end; the sensors table only when one of Fisheye,
// IMU, RGB, ToF, IR, Cloud, StereoDepth, Edge, Raw-IMU or Filter-IMU is enabled.
std::ostream& fqslamShowSdkStatus(std::ostream& os, StreamStatus sensors, VoStreamStatus vo,
                                  std::vector<CallbackStatus> callbacks);

// Status text, time, frames, pose, the result's counters and its step timings.
std::ostream& get_output_timing(std::ostream& os, w::ProxyOutput out);

CallbackStatus copy_status_callback_api(const FqslamCallbackStatus& status);

}  // namespace fq
