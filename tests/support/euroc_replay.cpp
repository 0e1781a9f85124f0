/*
 * Loads a EuRoC recording and plays it through the real scheduler without waiting for late input.
 * Reading keeps the times both cameras share and the IMU samples between the first and last of
 * them. The constructor queues everything, after which the caller asks for the next kind of data
 * and fetches it. Because nothing is added later, an idle scheduler marks the end of the
 * recording.
 */
#include "tests/support/euroc_replay.h"

#include "tests/support/euroc_csv.h"

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace wq::test {

namespace {

constexpr double kStandardGravity = 9.80665;

// The timestamps (ns) of a camera's data.csv whose image file exists.
std::set<std::int64_t> camera_times(const std::filesystem::path& camera) {
    std::ifstream in(camera / "data.csv");
    if (!in) throw std::runtime_error("cannot read " + (camera / "data.csv").string());
    std::set<std::int64_t> times;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto comma = line.find(',');
        if (comma == std::string::npos) throw std::runtime_error("bad row in " + (camera / "data.csv").string());
        std::string file = line.substr(comma + 1);
        while (!file.empty() && (file.back() == '\r' || file.back() == ' ')) file.pop_back();
        // A listed image missing on disk drops its time here, and with it the pair; the set also
        // sorts the times and merges repeated rows.
        if (std::filesystem::exists(camera / "data" / file)) times.insert(std::stoll(line.substr(0, comma)));
    }
    return times;
}

}  // namespace

EurocReplay::Recording EurocReplay::read(const std::filesystem::path& mav0) {
    Recording recording;
    const std::set<std::int64_t> left = camera_times(mav0 / "cam0");
    const std::set<std::int64_t> right = camera_times(mav0 / "cam1");
    for (std::int64_t t : left)
        if (right.count(t)) recording.frame_times.push_back(static_cast<double>(t) * 1e-9);
    // The time window below calls front() and back(), which need at least one entry.
    if (recording.frame_times.empty()) throw std::runtime_error("no stereo pair in " + mav0.string());
    for (const EurocCsvRow& row : read_euroc_csv(mav0 / "imu0" / "data.csv", 6)) {
        ImuData s;
        s.time = static_cast<double>(row.t_ns) * 1e-9;
        // Both ends are included. Frame and sample times use the same conversion from nanoseconds,
        // so equal stamps compare equal.
        if (s.time < recording.frame_times.front() || s.time > recording.frame_times.back()) continue;
        s.gyro = Eigen::Vector3d(row.values[0], row.values[1], row.values[2]);
        s.accel = Eigen::Vector3d(row.values[3], row.values[4], row.values[5]) / kStandardGravity;
        recording.imu.push_back(s);
    }
    return recording;
}

EurocReplay::EurocReplay(const std::filesystem::path& mav0) : EurocReplay(read(mav0)) {}

// The scheduler is the last member declared, so the status, the mutex and the guards passed to it
// are constructed before it.
EurocReplay::EurocReplay(Recording recording)
    : frame_times_(std::move(recording.frame_times)),
      imu_(std::move(recording.imu)),
      scheduler(false, false, nullptr, status, status_mutex, get, imu_guard, frame, landmarks, tof, rgb, ir, cloud,
                true,
                // Every input is queued before the loop starts: nothing can arrive while it would wait.
                [](std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::microseconds,
                   const std::function<bool()>& done) { return done(); }) {
    paused = false;
    for (double t : frame_times_) {
        auto frames = std::make_shared<w::Frames>();
        frames->frames.resize(2);
        for (std::size_t camera = 0; camera < 2; ++camera) {
            frames->frames[camera].index = camera;
            frames->frames[camera].time = t;
        }
        scheduler.add(frames);
    }
    for (const ImuData& s : imu_) scheduler.add(nullptr, s);
}

// A kind other than NOP passes unchanged; the caller then collects the item with stereo_fisheye or
// imu, which forward to the same scheduler.
DataType EurocReplay::get_next_datatype() {
    const DataType kind = scheduler.get_next_datatype();
    // Everything was queued up front: nothing ready means nothing left.
    return kind == DataType::NOP ? DataType::RETURN : kind;
}

}  // namespace wq::test
