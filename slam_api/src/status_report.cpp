/*
 * Formats status data as fixed-width text tables and one processed frame's summary.
 * fqslamShowSdkStatus goes through the stream operators, which find the times a table needs and
 * pass them to the print functions; these read no clock themselves, so their output depends only
 * on their arguments and the stream's format. The format flags stay set on the stream from one
 * table to the next, which makes the order of printing matter. The only state shared between
 * threads is the pair of time origins, guarded by origins_mutex.
 */
#include "slam_api/src/status_report.h"

#include "slam/core/rotation_stats.h"
#include "slam/frame/result.h"
#include "slam/frame/timing_table.h"
#include "slam/impl/time/clock.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <mutex>
#include <limits>
#include <string>

namespace fq {

namespace {

// Seconds since the first call with this origin (host clock, microseconds).
double seconds_since_origin(double& origin_us) {
    const double now_us = core_get_current_time();
    // A negative origin means that it has not been set yet. The first call therefore returns 0,
    // and a call 2,500,000 microseconds later returns 2.5. Callers hold origins_mutex, because
    // this reads and writes the origin.
    if (origin_us < 0) origin_us = now_us;
    return (now_us - origin_us) / 1e6;
}

// Each table has its own origin, so the two header times can differ when one table was first
// printed later than the other.
double sensors_origin_us = -1.0;
double vo_origin_us = -1.0;
std::mutex origins_mutex;

// The returned reference points to one buffer per thread, which the next call on that thread
// overwrites. Write it out at once and do not keep it.
const std::string& dashes(std::size_t n) {
    static thread_local std::string text;
    text.assign(n, '-');
    return text;
}

struct SensorRow {
    const char* name;
    StreamStatus::Entry entry;
};
// Sets the labels and the order of the rows. Values are looked up by entry and not by position, so
// rows can be reordered without touching StreamStatus.
constexpr SensorRow kSensorRows[] = {
    {"Fisheye", StreamStatus::FISHEYE},       {"IMU", StreamStatus::IMU},
    {"RGB", StreamStatus::RGB},               {"ToF", StreamStatus::TOF},
    {"IR", StreamStatus::IR},                 {"Cloud", StreamStatus::CLOUD},
    {"StereoDepth", StreamStatus::STEREO_DEPTH}, {"Edge", StreamStatus::EDGE},
    {"Raw-IMU", StreamStatus::RAW_IMU},       {"Filter-IMU", StreamStatus::FILTER_IMU},
    {"Filter-Gyro", StreamStatus::FILTER_GYRO}, {"Evolution", StreamStatus::EVOLUTION},
};

struct VoRow {
    const char* name;
    VoStreamStatus::Entry entry;
};
// Mesh-R3D reads the eighth entry; the two mesh step timings of the host loop follow it.
constexpr VoRow kVoRows[] = {
    {"HostMapping", VoStreamStatus::HOST_MAPPING}, {"Fisheye", VoStreamStatus::FISHEYE},
    {"IMU", VoStreamStatus::IMU},                  {"ToF", VoStreamStatus::TOF},
    {"RGB", VoStreamStatus::RGB},                  {"Fsh-Planes", VoStreamStatus::FSH_PLANES},
    {"ToF-Planes", VoStreamStatus::TOF_PLANES},    {"Mesh-R3D", VoStreamStatus::MESH_R3D},
    {"Mesh-ToF", VoStreamStatus::MESH_TOF},        {"Mesh-FSH", VoStreamStatus::MESH_FSH},
};

}  // namespace

void print_sensors_table(std::ostream& os, const StreamStatus& status, double elapsed_s) {
    os << std::dec << std::fixed << std::setprecision(1) << std::right;
    os << "--------------------------\n| Sensors Streams status |\n" << dashes(97) << '\n';
    os << "|" << std::setw(11) << elapsed_s
       << "    |   Enable  | In VO buffer |  Lost  |  Total  |  Frequency(Hz)  |  Latency(ms)  |\n"
       << dashes(97) << '\n';
    for (const SensorRow& row : kSensorRows) {
        const StreamStatus::StreamInfo& s = status[row.entry];
        // A stream that is off but has delivered data keeps its row, with "OFF" and "###" for the
        // rates. Only one that is off and has a total of 0 is left out.
        if (!s.enabled && s.total == 0) continue;
        // The column widths of a row add up to the 97 characters of the dashed rule
        // (2+11+11+14+13+8+13+18+7). Change a width, the header text and the rule together.
        os << "| " << std::setw(11) << row.name << std::setw(11) << (s.enabled ? "ON" : "OFF") << std::setw(14)
           << s.in_buffer << std::setw(13) << s.lost << std::setw(8) << s.total;
        // The casts cut the fraction off and do not round: a latency of 0.0337 s is shown as 33.
        if (s.enabled)
            os << std::setw(13) << static_cast<std::int64_t>(s.frequency) << std::setw(18)
               << static_cast<std::int64_t>(s.latency * 1000.0);
        else
            os << std::setw(13) << "###" << std::setw(18) << "###";
        os << std::setw(7) << "|" << '\n';
    }
    // No line end follows the closing rule; fqslamShowSdkStatus adds it.
    os << dashes(97) << std::setprecision(6);
}

void print_vo_table(std::ostream& os, const VoStreamStatus& status, double elapsed_s, double now_s) {
    os << std::dec << std::fixed << std::setprecision(1) << std::right;
    os << "------------------------\n| VO processing status |\n" << dashes(82) << '\n';
    os << "|" << std::setw(11) << elapsed_s
       << "    |  Total  |  Avg. process(ms) |  Data freq.(Hz)  |  Latency(ms)  |\n"
       << dashes(82) << '\n';
    for (const VoRow& row : kVoRows) {
        const VoStreamStatus::StepInfo& s = status[row.entry];
        // Steps that have not run are left out, so a session that uses few steps gets a short
        // table.
        if (s.count == 0) continue;
        // Times are stored in seconds and shown in milliseconds: a mean of 0.0123 prints as 12.3,
        // and a start at 105.0 with now_s at 105.25 prints a latency of 250. The second is only
        // right when last_start and now_s come from the same clock. The widths add up to the
        // rule's 82.
        os << "| " << std::setw(10) << row.name << std::setw(12) << s.count << std::setw(14)
           << s.mean_process * 1000.0 << std::setw(20) << s.frequency << std::setw(17)
           << static_cast<std::int64_t>((now_s - s.last_start) * 1000.0) << std::setw(7) << "|" << '\n';
    }
    os << dashes(82);
}

void print_callbacks_table(std::ostream& os, const std::vector<CallbackStatus>& status, double now_s) {
    // The name column is as wide as the longest name, and the other columns take 85 characters:
    // with a longest name of 20 the rules are 105 dashes long. An empty list gives a width of 0
    // and just the header.
    std::size_t longest = 0;
    for (const CallbackStatus& s : status) longest = std::max(longest, s.name.size());
    const int L = static_cast<int>(longest);
    // Only the alignment is set here. The number format is whatever the stream already has, which
    // after the VO table is fixed with one decimal.
    os << std::right;
    os << "--------------------\n| Callbacks status |\n" << dashes(longest + 85) << '\n';
    os << "|" << std::setw(L) << "Name"
       << "|    Total    |  TimeInCallback(ms)  |   Frequency(Hz)   |   Since last call(ms)   |\n"
       << dashes(longest + 85) << '\n';
    for (const CallbackStatus& s : status) {
        // A callback never called has no last call: the time since it is infinite.
        const double since_ms = s.calls > 0 && s.last_call > 0 ? (now_s - s.last_call) * 1000.0
                                                                : std::numeric_limits<double>::infinity();
        os << "|" << std::setw(L) << s.name << "|" << std::setw(10) << s.calls << std::setw(17)
           << s.time_in_callback * 1000.0 << std::setw(22) << s.frequency << std::setw(22) << since_ms
           << std::setw(12) << "|" << '\n';
    }
    os << dashes(longest + 85) << '\n';
}

std::ostream& operator<<(std::ostream& os, const StreamStatus& status) {
    double elapsed = 0;
    {
        // The lock covers only the origin; the printing happens after its release, so a slow
        // stream does not hold up another thread.
        std::lock_guard<std::mutex> lock(origins_mutex);
        elapsed = seconds_since_origin(sensors_origin_us);
    }
    print_sensors_table(os, status, elapsed);
    return os;
}

std::ostream& operator<<(std::ostream& os, const VoStreamStatus& status) {
    double elapsed = 0;
    {
        std::lock_guard<std::mutex> lock(origins_mutex);
        elapsed = seconds_since_origin(vo_origin_us);
    }
    print_vo_table(os, status, elapsed, w::now());
    return os;
}

std::ostream& operator<<(std::ostream& os, const std::vector<CallbackStatus>& status) {
    // The holders' last-call times are on the host clock of their statistics.
    print_callbacks_table(os, status, static_cast<double>(timing_now_us()) / 1e6);
    return os;
}

std::ostream& fqslamShowSdkStatus(std::ostream& os, StreamStatus sensors, VoStreamStatus vo,
                                  std::vector<CallbackStatus> callbacks) {
    // Filter-Gyro and Evolution are not in this list: they have rows in the table, but neither
    // makes the table appear when it is the only stream enabled.
    constexpr StreamStatus::Entry shown[] = {
        StreamStatus::FISHEYE, StreamStatus::IMU,  StreamStatus::RGB,     StreamStatus::TOF,
        StreamStatus::IR,      StreamStatus::CLOUD, StreamStatus::STEREO_DEPTH, StreamStatus::EDGE,
        StreamStatus::RAW_IMU, StreamStatus::FILTER_IMU};
    const bool any = std::any_of(std::begin(shown), std::end(shown), [&](StreamStatus::Entry e) { return sensors[e].enabled; });
    if (any) os << sensors << '\n';
    // The VO table has to come directly before the callbacks table, which relies on the number
    // format it leaves behind.
    os << vo << '\n';
    os << callbacks << '\n';
    return os;
}

// The pose, frames and result pointers may each be null. A missing pose is replaced by a default
// one, missing frames count as 0, and without a result its counters and step rows are left out.
std::ostream& get_output_timing(std::ostream& os, w::ProxyOutput out) {
    const w::PoseT pose = out.pose ? *out.pose : w::PoseT();
    os << "| SLAM status= " << out.status << '\n';
    os << std::fixed << std::setprecision(2) << "| Time (s)= " << std::setw(4) << pose.time << '\n';
    const std::size_t frames = out.frames ? out.frames->size() : 0;
    os << "| #Fsh [" << frames << "] ";
    if (frames > 0) {
        // Only the first frame of the set is described, its size as rows x columns; the count
        // before it covers the whole set.
        const w::Frame& f = out.frames->frames.front();
        os << "(" << f.image.rows << "x" << f.image.cols << "), "
           << "GainExp(" << f.exposure.gain << "," << f.exposure.exposure << ")";
    }
    os << '\n';
    // The six coordinates are printed without conversion: the first three as metres, the last
    // three as degrees.
    const Eigen::Matrix<double, 6, 1> c = w::pose_to_coords(pose);
    os << std::setprecision(3) << "| " << "x,y,z (m)" << "= " << float(c[0]) << "," << float(c[1]) << ","
       << float(c[2]) << '\n';
    os << std::setprecision(1) << "| " << "pitch,yaw,roll (deg)" << "= " << float(c[3]) << "," << float(c[4])
       << "," << float(c[5]) << '\n';
    if (out.result) {
        const ResultLoc& r = *out.result;
        // Counters go through the same floating-point output as the distance, with the one decimal
        // set above, so 40 inliers print as "40.0".
        const auto value = [&os](const char* label, double v) { os << "| " << label << "= " << float(v) << '\n'; };
        value("To origin", pose.t.norm());
        value("Features", double(r.p2ds.size()));
        value("Inliers", double(r.nb_inliers));
        value("MoreInliers", double(r.more_result.nb_inliers));
        value("NbMatches", double(r.nb_matches));
        value("Local map features", double(r.local_map_size));
        value("Local map more features", double(r.more_local_map_size));
        value("Map keyframes", double(r.keyframe_count));
    }
    os << "| ------------------------------------------------------" << '\n';
    os << std::right << "| " << std::setw(22) << "calls" << std::setw(13) << "time/calls" << std::setw(13)
       << "total time" << '\n';
    // A result can come without a timing table; the column titles are then followed directly by
    // the closing line.
    if (out.result && out.result->timings) {
        for (const auto& [name, step] : out.result->timings->snapshot()) {
            const double per_call = step.count == 0 ? 0.0 : step.total / step.count;
            // The precision changes inside the row: none for the count, 5 decimals for the time
            // per call, 3 for the total. With 4 calls and a total of 0.5 s this prints 4, 0.12500
            // and 0.500. Left alignment stays on after the loop, so later columns must set their
            // own.
            os << "| " << std::fixed << std::setprecision(0) << std::left << std::setw(25) << name << std::setw(10)
               << step.count << std::setprecision(5) << std::setw(13) << per_call << std::setprecision(3)
               << std::setw(12) << step.total << '\n';
        }
    }
    os << "| ------------------------------------------------------" << '\n';
    return os;
}

CallbackStatus copy_status_callback_api(const FqslamCallbackStatus& s) {
    CallbackStatus out;
    out.name = s.name;
    out.calls = static_cast<std::int32_t>(s.total);
    out.time_in_callback = s.time_in_callback;
    out.frequency = s.frequency;
    out.last_call = s.last_call;
    return out;
}

}  // namespace fq
