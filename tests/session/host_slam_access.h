// Test access to fq::HostSlam's engine configuration, callback set and handlers, and the session
// fixtures of the session tests: a two-camera calibration and a filter that records its inputs.
#pragma once

#include "slam_api/src/slam_host_mode/host_slam.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace fq {

// Every function is a static forward to the session passed in, so no instance of this struct is
// needed. An accessor that returns a non-const reference exposes the session's own object: a write
// through it changes the session at once, and no accessor takes a lock. While session threads run,
// the test must order such accesses itself.
struct HostSlamTestAccess {
    // A different object from the one configuration() returns: the handler tests set engine values
    // such as min_inlier_to_be_localized here and start-up options such as useFusionFilter there.
    static Config& config(HostSlam& s) { return s.config; }
    static SlamConfiguration& configuration(HostSlam& s) { return s.configuration; }
    static w::SlamCallBack& callbacks(HostSlam& s) { return s.callback_set; }
    static void output(HostSlam& s, const w::ProxyOutput& out) { s.on_output(out); }
    static void filter_state(HostSlam& s, const w::Filter::OutputState& state) { s.on_filter_state(state); }
    static w::Filter* filter(HostSlam& s) { return s.filter.get(); }
    // Hands out the owning pointer, so a test can move its own filter in. Doing so destroys the
    // previous filter, and a raw pointer taken earlier from filter() then dangles.
    static std::unique_ptr<w::Filter>& filter_slot(HostSlam& s) { return s.filter; }
    static std::array<std::uint64_t, 2>& reference_map_id(HostSlam& s) { return s.reference_map_id; }
    static std::int32_t reference_point_count(HostSlam& s) { return s.reference_point_count; }
    static Callback<void(float)>& reference_holder(HostSlam& s) { return s.reference_localisation_callback; }
    static Callback<void(float)>& shared_map_localisation_holder(HostSlam& s) {
        return s.shared_map_localisation_callback;
    }
    static std::atomic<bool>& running(HostSlam& s) { return s.running; }
    // True when the member holds an object; it does not tell whether the thread's work is still
    // going on.
    static bool has_thread(HostSlam& s) { return static_cast<bool>(s.slam_thread); }
    static bool has_loader(HostSlam& s) { return static_cast<bool>(s.loader); }

    // Map operations and the map output.
    static std::unique_ptr<Algo>& algo(HostSlam& s) { return s.algo; }
    // The running engine's map, or the one the last stop kept.
    static Solution& engine_map(HostSlam& s) { return s.algo ? s.algo->get_solution() : *s.stopped_map; }
    // The mutex itself, so that a test can hold it and see how the session behaves meanwhile.
    static std::mutex& block_map_update(HostSlam& s) { return s.block_map_update; }
    static AsyncCallback<Solution>& map_output(HostSlam& s) { return *s.map_output; }
    static void output_map(HostSlam& s) { s.output_map(); }
    // The map is taken by value and moved on; a caller that still needs its map passes a copy.
    static void try_to_output_map(HostSlam& s, Solution map) { s.try_to_output_map(std::move(map)); }
    static std::uint64_t& map_output_counter(HostSlam& s) { return s.map_output_counter; }
    static double& last_map_output_time(HostSlam& s) { return s.last_map_output_time; }
    // A snapshot of the atomic, unlike cslam_flag(), whose reference lets a test store as well as
    // read.
    static bool switch_request(HostSlam& s) { return s.switch_request.load(); }
    static std::atomic<bool>& cslam_flag(HostSlam& s) { return s.cslam_flag; }
    static const Solution& switch_map(HostSlam& s) { return s.switch_map; }

    // Session logs and the status report.
    static void create_log_file(HostSlam& s, const std::string& prefix) { s.create_log_file(prefix); }
    static void log_imu(HostSlam& s, const ImuData& sample) { s.log_imu(sample); }
    static void log_frames(HostSlam& s, const w::Frames& frames) { s.log_frames(frames); }
    static void log_slam_pose(HostSlam& s, std::shared_ptr<Pose> pose, const w::PoseT& inertial) {
        s.log_slam_pose(std::move(pose), inertial);
    }
    static void log_slam_info(HostSlam& s, const std::vector<double>& values) { s.log_slam_info(values); }
    static void log_filter_pose(HostSlam& s, std::shared_ptr<Pose> pose) { s.log_filter_pose(std::move(pose)); }
    static void log_filter_get_pose(HostSlam& s, std::shared_ptr<Pose> pose) { s.log_filter_get_pose(std::move(pose)); }
    static void log_filter_get_pose_at(HostSlam& s, std::shared_ptr<Pose> pose) {
        s.log_filter_get_pose_at(std::move(pose));
    }
    // Returned by reference so that a test can replace the wait, for instance with a function that
    // returns at once.
    static std::function<void(std::chrono::milliseconds)>& status_wait(HostSlam& s) { return s.status_wait; }
    static void build_status_report(HostSlam& s, std::ostream& os) { s.build_status_report(os); }
    static TimingTable& timings(HostSlam& s) { return s.timings; }

    // The surface reconstruction's handlers and the switches the SLAM thread publishes.
    static void register_surface_handlers(HostSlam& s) { s.register_surface_handlers(); }
    static void set_report_switch(HostSlam& s, std::size_t which, bool on) { s.report_switches[which] = on; }
};

}  // namespace fq

namespace wq::test {

inline std::shared_ptr<fq::CalibrationModels> session_calibration() {
    auto set = std::make_shared<fq::CalibrationModels>();
    for (int c = 0; c < 2; ++c) {
        fq::CalibrationModels::CalibrationModel m;
        m.type = fq::CalibrationModels::CalibrationModel::PINHOLE;
        m.values = {640, 480, 400, 400, 320, 240};
        m.translation = {{0.1 * c, 0, 0}};
        set->calibrations.push_back(m);
    }
    return set;
}

// A fusion filter that answers a fixed state and counts what it is fed.
class RecordingFilter : public w::Filter {
public:
    void update_extero(const w::PoseT&, double, bool) override { ++poses; }
    void update_imu(const ImuData&) override { ++imus; }
    // Works on a copy, so the stored state keeps its own time: with state.pose.time 0, a query at
    // 2.5 answers 2.5 and the next query starts from 0 again.
    OutputState getStateAt(double t) override {
        OutputState s = state;
        s.pose.time = t;
        return s;
    }
    // Ignores its four arguments, so the time in the answer is the stored one, not a requested
    // one.
    OutputState getStateWithPred(double, double, double, double) override { return state; }
    void reset(bool) override { ++resets; }

    // Not protected by a lock, so it is to be filled in before another thread queries the filter.
    OutputState state;
    // Atomic, so a test can read the counts while another thread feeds the filter.
    std::atomic<int> poses{0}, imus{0}, resets{0};
};

}  // namespace wq::test
