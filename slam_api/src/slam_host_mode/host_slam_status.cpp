// The host session's status thread: every 2 s a report of the input streams, the SLAM steps'
// timings, the callbacks, the latest frame and the surface switches.
#include "slam_api/src/slam_host_mode/host_slam.h"

#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/impl/time/clock.h"
#include "slam/mapping/mapping_services.h"
#include "slam_api/src/status_report.h"

#include <sstream>

namespace fq {

namespace {

struct StepName {
    const char* name;
    VoStreamStatus::Entry entry;
};

// A step missing from the snapshot leaves its entry untouched, so a step that has not run yet
// keeps a count of 0 and print_vo_table leaves its row out. A step found overwrites all four
// fields of the entry.
void copy_step(VoStreamStatus& status, const std::map<std::string, TicToc>& steps, const char* name,
               VoStreamStatus::Entry entry, double now) {
    const auto it = steps.find(name);
    if (it == steps.end()) return;
    const TicToc& step = it->second;
    VoStreamStatus::StepInfo& info = status[entry];
    info.count = step.tic_count;
    // The cast to an integer drops the fraction before the value is stored as a double again:
    // 29.97 Hz is reported as 29.0.
    info.frequency = static_cast<double>(static_cast<std::int64_t>(step.fps(now)));
    info.last_start = step.last_timestamp();
    // A step with a count of 0 would otherwise divide by zero here.
    info.mean_process = step.count == 0 ? 0.0 : step.total / step.count;
}

// The holder is tested as a boolean first, so a callback that is not set gets no row in the
// callbacks table.
template <typename Holder>
void add_if_set(std::vector<CallbackStatus>& list, const Holder& holder) {
    if (holder) list.push_back(copy_status_callback_api(holder.status()));
}

}  // namespace

void HostSlam::logLoop() {
    DbgFun trace(__FILE__, __LINE__, __PRETTY_FUNCTION__);
    set_current_thread_name("wq_slam_status");
    while (true) {
        // The thread ends by itself once nobody wants the report: logging is off and no callback
        // is set. Whoever turns either of them on later needs a running thread again.
        if (status_stop.load() || (!configuration.logStatus && !status_callback)) return;
        // The period given to onLogStatus is not used here.
        status_wait(std::chrono::seconds(2));
        // Both outputs can be switched off during the wait. Going back to the loop's head skips
        // the cost of a report and lets the test there end the thread.
        if (!configuration.logStatus && !status_callback) continue;
        if (!imu_initialized.load())
            FQ_LOG(log::DEBUG) << "IMU is not initialized yet, be still.";
        else if (!vslam_initialized.load())
            FQ_LOG(log::DEBUG) << "VSLAM is not initialized yet, be sure to look at some visual features ";
        std::ostringstream report;
        build_status_report(report);
        // The callback gets the same text as the log, and gets it even when logStatus is off.
        status_callback.call_if_set(report.str());
        if (configuration.logStatus) FQ_LOG(log::INFO) << report.str();
    }
}

// Appends one whole report to the stream. vo_status outlives the call, and a row that is not
// refreshed here, for example because its switch is off, keeps the numbers of an earlier report
// while its printed latency keeps growing.
void HostSlam::build_status_report(std::ostream& report) {
    const double now = device.getTimestamp().t;
    // Without a loader both texts are empty but their line ends are still written, so the tables
    // start at the same place in the report.
    report << (loader ? loader->get_rate_logger_string() : std::string()) << '\n';
    report << (loader ? loader->get_congestion_string() : std::string()) << '\n';
    const StreamStatus sensors = loader ? loader->get_stream_status() : StreamStatus();

    const auto sw = [this](ReportSwitch s) { return report_switches[s].load(); };
    // One snapshot serves all the step rows, so they describe the same moment.
    const std::map<std::string, TicToc> steps = timings.snapshot();
    copy_step(vo_status, steps, "PROCESS-FRAME", VoStreamStatus::FISHEYE, now);
    copy_step(vo_status, steps, "PROCESS-IMU", VoStreamStatus::IMU, now);
    copy_step(vo_status, steps, "PROCESS-ToF", VoStreamStatus::TOF, now);
    copy_step(vo_status, steps, "PROCESS-RGB", VoStreamStatus::RGB, now);
    if (sw(PLAN_STEREO)) copy_step(vo_status, steps, "PROCESS-Old-Stereo-Plane", VoStreamStatus::FSH_PLANES, now);
    if (sw(PLAN_TOF)) copy_step(vo_status, steps, "ASYNC-Old-ToF-Plane", VoStreamStatus::TOF_PLANES, now);
    if (sw(SURFACE_RECONSTRUCTION) || sw(SURFACE_PLANES) || sw(INSTANT_PLANES) || sw(INSTANT_RECONSTRUCTION)) {
        if (sw(SURFACE_FISHEYES))
            copy_step(vo_status, steps, "PROCESS-Mesh-ToF", VoStreamStatus::MESH_TOF, now);
        else
            copy_step(vo_status, steps, "PROCESS-Mesh-FSH", VoStreamStatus::MESH_FSH, now);
    }

    // The Mesh-R3D row: the meshing worker's items, once it ran any.
    with_surface([&](sr::SurfaceReconstructionInterface& s) {
        // The timing gives an age instead of a start time, so the start is computed back from the
        // host clock: an age of 0.25 s becomes now - 0.25, which the table shows as about 250 ms.
        const sr::StageTiming mesh = s.meshingTiming();
        if (mesh.count == 0) return;
        VoStreamStatus::StepInfo& info = vo_status[VoStreamStatus::MESH_R3D];
        info.count = mesh.count;
        info.frequency = mesh.frequency;
        // The printer measures the latency on the host clock.
        info.last_start = w::now() - mesh.sinceLastStart;
        info.mean_process = mesh.meanSeconds;
    });

    // The order of insertion is the order of the rows, since print_callbacks_table does not sort:
    // the loader's callbacks, the session's own, the getters and last the pose sources.
    std::vector<CallbackStatus> callbacks;
    if (loader)
        for (const FqslamCallbackStatus& s : loader->get_raw_status()) callbacks.push_back(copy_status_callback_api(s));
    add_if_set(callbacks, status_callback);
    add_if_set(callbacks, fisheyes_callback);
    add_if_set(callbacks, dropped_fisheyes_callback);
    add_if_set(callbacks, imu_callback);
    add_if_set(callbacks, pose_callback);
    add_if_set(callbacks, map_callback);
    add_if_set(callbacks, point_matches_callback);
    add_if_set(callbacks, features_callback);
    add_if_set(callbacks, tof_planes_callback);
    add_if_set(callbacks, stereo_planes_callback);
    add_if_set(callbacks, surface_callback);
    for (const FqslamCallbackStatus& s : getter_statuses()) callbacks.push_back(copy_status_callback_api(s));
    {
        // The lock keeps the map from changing during the walk. It ends before the tables are
        // printed.
        std::lock_guard<std::mutex> lock(pose_source_mutex);
        for (const auto& [source, holder] : pose_source_callbacks)
            callbacks.push_back(copy_status_callback_api(holder.status()));
    }
    fqslamShowSdkStatus(report, sensors, vo_status, callbacks);

    std::stringstream frame;
    {
        // Swapping with an empty stream holds the mutex only briefly and takes the text away, so a
        // frame's summary is printed once. If nothing was written since the last report, this part
        // is empty.
        std::lock_guard<std::mutex> lock(frame_timing_mutex);
        frame_timing.swap(frame);
    }
    report << frame.str();

    // The running flags of the mapping's surface reconstruction; without one nothing of it runs.
    bool running_flags[4] = {false, false, false, false};
    with_surface([&](sr::SurfaceReconstructionInterface& s) {
        // These positions are read back below as running_flags[key], so the four surface switches
        // must have the values 0 to 3 in this same order.
        running_flags[0] = s.reconstructionRunning();
        running_flags[1] = s.planeDetectionRunning();
        running_flags[2] = s.instantReconstructionRunning();
        running_flags[3] = s.instantPlaneDetectionRunning();
    });
    // Pass with_state only for a key that has a place in running_flags; another key would read
    // past the four flags. The switch and the running state are independent, so a line can read
    // "ON Stopped".
    const auto line = [&](const char* label, ReportSwitch key, bool with_state) {
        report << label << " " << (sw(key) ? "ON" : "OFF");
        if (with_state) report << " " << (running_flags[key] ? "Running" : "Stopped");
        report << '\n';
    };
    report << std::boolalpha;
    line(" Surface recons     ", SURFACE_RECONSTRUCTION, true);
    line(" Surface planes     ", SURFACE_PLANES, true);
    line(" Instant recons     ", INSTANT_RECONSTRUCTION, true);
    line(" Instant planes     ", INSTANT_PLANES, true);
    line(" Surface fsh        ", SURFACE_FISHEYES, false);
    line(" Old Plane fsh      ", PLAN_STEREO, false);
    line(" Old Restart p. fsh ", RESTART_PLAN_STEREO, false);
    line(" Old Plane tof      ", PLAN_TOF, false);
    line(" Old Restart p. tof ", RESTART_PLAN_TOF, false);
    line(" Enable mesh old    ", MESH, false);
}

}  // namespace fq
