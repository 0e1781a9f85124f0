/*
 * Runs a session in which the device localises and the host grows the map. A record from the
 * device updates the filter and the pose callbacks at once, then becomes a queued mapping job that
 * replies with the local map. The constructor connects the record slot and starts a watchdog and a
 * status thread; start applies a configuration and stop ends the session for good. session_mutex
 * guards configuration, filter and record handling, map_mutex the changes to the map, guard_mutex
 * the stream statistics, and wake_mutex the waits of the two threads.
 */
#include "slam_api/src/mixed_mode_slam.h"

#include "slam/core/rotation_stats.h"
#include "slam/filters/async_fusion_filter.h"
#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/impl/time/clock.h"
#include "slam/input/scheduler.h"
#include "slam/map/solution.h"
#include "slam_api/include/fq/slam_outputs.h"
#include "slam_api/src/api_conversions.h"
#include "slam_api/src/edge_exchange.h"
#include "slam_api/src/session_settings.h"
#include "slam_api/src/status_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace fq {

namespace {

constexpr double kSlowReply_s = 0.1;
constexpr double kWatchdogPeriod_s = 0.5;

// The mutex covers the lookup only, so the callback runs without it. The returned pointer survives
// insertions into the std::map, but not an erase of that entry.
Callback<void(std::shared_ptr<Pose>)>* source_holder(std::mutex& mutex,
                                                     std::map<Pose::PoseFrom, Callback<void(std::shared_ptr<Pose>)>>& holders,
                                                     Pose::PoseFrom source) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = holders.find(source);
    return it == holders.end() ? nullptr : &it->second;
}

template <typename Holder>
void add_if_set(std::vector<CallbackStatus>& list, const Holder& holder) {
    // A holder without a callback gets no line in the status report.
    if (holder) list.push_back(copy_status_callback_api(holder.status()));
}

}  // namespace

// Either factory may be empty: make_fusion_filter and new_local_map then take their place.
MixedModeSlam::MixedModeSlam(SlamMixedModeDevice& device_, MapModuleFactory map_factory,
                             FusionFilterFactory filter_factory_)
    : device(device_),
      filter_factory(filter_factory_ ? std::move(filter_factory_) : FusionFilterFactory(make_fusion_filter)),
      reply_record(std::make_unique<edge::Import_local_map_info>()) {
    if (!map_factory)
        map_factory = [](std::shared_ptr<CalibrationXModel> c) { return std::shared_ptr<MapModule>(new_local_map(std::move(c))); };
    // Without a calibration there is no map to grow: records are then dropped and start fails.
    if (const std::shared_ptr<CalibrationModels> fisheyes = device.fisheyesCalibration())
        map_module = map_factory(api_to_core(*fisheyes));
    else
        FQ_LOG(log::ERROR) << "SlamDevice does not have a valid fisheyeCalibration";

    // The threads and the record slot come last: a record may arrive as soon as the slot is set,
    // and its handler reads map_module.
    watchdog_thread = std::thread([this] { watchdog(); });
    log_thread = std::thread([this] { logLoop(); });
    device.edgeBufferInput = [this](EdgeHostBuffer buffer, Reply reply) { on_edge_buffer(buffer, reply); };
}

MixedModeSlam::~MixedModeSlam() {
    FQ_LOG(log::DEBUG) << __PRETTY_FUNCTION__ << ":" << __LINE__;
    // Must come before the map goes, because queued jobs and the record handler work on
    // map_module.
    stop();
    map_module.reset();
    FQ_LOG(log::DEBUG) << __PRETTY_FUNCTION__ << ":" << __LINE__;
}

bool MixedModeSlam::start(const SlamConfiguration& c) { return start(c, nullptr); }

// Settings are gathered in next and replace config only after the checks, so a missing calibration
// (false) or an unsupported tag family (exception) leaves the previous config and filter in place.
// configuration, the log switches and the map counters are already set by then.
bool MixedModeSlam::start(const SlamConfiguration& c, std::streambuf* map) {
    if (log::is_enabled(log::DEBUG)) FQ_LOG(log::DEBUG) << "MixedModeSlam::start() ";
    // stop joins the two threads and clears the record slot, and only the constructor sets these
    // up, so a later start would have neither reports nor records.
    if (stopped.load()) {
        FQ_LOG(log::ERROR) << "MixedModeSlam: a stopped session cannot be started again";
        return false;
    }
    // The handler reads config, the filter and the switches under session_mutex.
    std::lock_guard<std::mutex> lock(session_mutex);
    configuration = c;
    if (configuration.logStatus) create_log_file(configuration.pathPrefix);
    log_status = configuration.logStatus;
    minimal_display = configuration.minimalDisplay;
    // With both counters at zero, the first mapping job that finds a map callback can deliver the
    // map at once, even if its keyframe count equals that of the last delivery before the start.
    last_keyframe_count = 0;
    map_callback_count = 0;

    Config next;
    auto_load_config(next, "");
    if (!configuration.tags.empty()) {
        next.enable_tags = true;
        for (const auto& [family, tags] : configuration.tags) {
            if (family != "36h11" && family != "41h12")
                throw std::runtime_error("Only tag family supported: 36h11,41h12");
            for (const auto& tag : tags) next.tags[family].push_back({tag.id, tag.size});
        }
    }

    const std::shared_ptr<CalibrationModels> fisheyes = device.fisheyesCalibration();
    if (!fisheyes) {
        FQ_LOG(log::ERROR) << "SlamDevice does not have a valid fisheyeCalibration";
        return false;
    }
    next.num_camera = static_cast<int>(fisheyes->calibrations.size());
    next.fisheyes_calibration = api_to_core(*fisheyes);
    next.update_resolution(static_cast<int>(next.fisheyes_calibration->width()),
                           static_cast<int>(next.fisheyes_calibration->height()));
    read_tof_and_rgb_calibrations(device, next);
    copy_surface_settings(configuration, next);
    next.enable_imu_fusion = configuration.inertialSlam;
    next.enable_imu_sensor = configuration.inertialSlam;
    if (!configuration.inertialSlam) next.set_wide_matching_window();
    apply_match_window(configuration, next);
    next.enable_online_loop_closure = configuration.loopClosure;
    next.add_lost_kf = configuration.addLostKF;
    if (configuration.inertialLoc > 0) FQ_LOG(log::WARNING) << " NOT EFFECTIVE";
    // -1 keeps the loaded value, while 0 is a setting of its own.
    if (configuration.imuInitCount != -1) next.nb_imu_to_init_vo = configuration.imuInitCount;
    // These two are switched off here but not on: with multiThreading set, the loaded values
    // stand.
    if (!configuration.multiThreading) {
        next.parallel_mapping = false;
        next.asynchronous_online_loop_closure = false;
    }
    // A minimum accepts 0, a maximum only values above 0; anything else keeps the loaded limit. A
    // minAngleKF of 0 is applied, a maxAngleKF of 0 is not.
    if (configuration.minAngleKF >= 0) next.min_angle_between_keyframe = configuration.minAngleKF;
    if (configuration.maxAngleKF > 0) next.max_angle_between_keyframe = configuration.maxAngleKF;
    if (configuration.minDistKF >= 0) next.min_distance_between_keyframe = configuration.minDistKF;
    if (configuration.maxDistKF > 0) next.max_distance_between_keyframe = configuration.maxDistKF;
    // A new source at each start, so a restart begins from randomSeed and not from where the last
    // run stopped.
    next.seeds = std::make_shared<w::SeedSource>(configuration.randomSeed);

    // The filter reads config from its own thread: the old one goes before config changes.
    device.imuInput.reset();
    filter.reset();
    // The filter made by make_fusion_filter refers to this member, so create_filter has to come
    // after the assignment.
    config = std::move(next);
    if (configuration.replay) {
        apply_replay_settings(config);
        // Replay runs without a filter, and use_fusion_filter below picks that up.
        configuration.useFusionFilter = false;
    } else if (configuration.useFusionFilter) {
        create_filter();
    }
    // Read after create_filter, which clears the setting when the factory returns no filter.
    // update_loc_callbacks then sends the device poses to pose_callback.
    use_fusion_filter = configuration.useFusionFilter;

    if (map) {
        FQ_LOG(log::ERROR) << " MIXED CSLAM NOT EFFECTIVE";
        return false;
    }
    stop_flag = false;
    timing.clear();
    running = true;
    return running.load();
}

// Called by start with session_mutex held and config already replaced. An empty result from the
// factory is no failure: the session goes on with the device poses.
void MixedModeSlam::create_filter() {
    filter = filter_factory(configuration.filterType, device, config);
    if (!filter) {
        FQ_LOG(log::WARNING) << "Fusion filter " << configuration.filterType
                             << " is not available: the device poses are delivered";
        configuration.useFusionFilter = false;
        return;
    }
    // The cast gives null for the other filter kinds, and fetchingFrequency is then not used.
    if (auto* fusion = dynamic_cast<w::AsyncFusionFilter*>(filter.get()))
        fusion->setFetchingFrequency(configuration.fetchingFrequency);
    device.imuInput = [this](std::shared_ptr<Imu> sample) { on_imu(sample); };
    filter->setResultCallback([this](const w::Filter::OutputState& state) { on_filter_state(state); });
    // Comes after the callback is set, so that a state delivered from the reset on has a receiver.
    filter->reset(true);
}

// The destructor calls this again after an explicit stop; joinable() then skips threads that are
// already joined.
bool MixedModeSlam::stop() {
    running = false;
    stop_flag = true;
    stopped = true;
    {
        // The empty lock is deliberate. A thread that has tested stop_flag but does not wait yet
        // still holds wake_mutex; taking it once lets that thread reach its wait, so the
        // notification below cannot be missed.
        std::lock_guard<std::mutex> lock(wake_mutex);
    }
    wake.notify_all();
    if (watchdog_thread.joinable()) watchdog_thread.join();
    if (log_thread.joinable()) log_thread.join();
    job_queue.stop_work();
    // A running handler holds the slot while it waits for session_mutex: the slot is cleared first.
    device.edgeBufferInput.reset();
    // Waits for a record handler still at work, which uses filter under this mutex.
    std::lock_guard<std::mutex> lock(session_mutex);
    device.imuInput.reset();
    filter.reset();
    return true;
}

// Returns a copy the caller can keep, taken under map_mutex so that it does not catch the map
// halfway through an update or optimisation. Without a map it is an empty Solution, not a null
// pointer.
std::shared_ptr<Solution> MixedModeSlam::getSolution(bool) {
    std::lock_guard<std::mutex> lock(map_mutex);
    auto copy = std::make_shared<Solution>();
    if (map_module) *copy = map_module->solution();
    return copy;
}

MapStat MixedModeSlam::getMapStat(bool) {
    std::cout << __PRETTY_FUNCTION__ << ":" << __LINE__ << " not implemented " << std::endl;
    return MapStat();
}

// A rate limit, not a sleep: it returns at once, with true when the given time has passed since
// the last true. The first call starts the count, so with 0.5 s, calls at 10.0, 10.3 and 10.6 give
// false, false and true. The time is static and therefore shared by all callers in the process.
bool MixedModeSlam::wait_at_least(double seconds) {
    static std::mutex mutex;
    static double last = -1.0;
    std::lock_guard<std::mutex> lock(mutex);
    const double now = w::now();
    if (last < 0) last = now;
    if (now - last < seconds) return false;
    last = now;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Records from the device

void MixedModeSlam::on_edge_buffer(const EdgeHostBuffer& buffer, const Reply& reply) {
    // Held until the record is queued, so start and stop cannot replace config or filter in
    // between. The mapping job does not take this mutex.
    std::lock_guard<std::mutex> lock(session_mutex);
    if (log::is_enabled(log::DEV)) FQ_LOG(log::DEV) << " SLAM Receive buffer " << buffer.size << " " << buffer.timestamp;
    // A record of another size is dropped before a byte of it is read, and gets no reply.
    if (buffer.size != kDeviceRecordSize || !buffer.data) {
        FQ_LOG(log::ERROR) << "MixedModeSlam: RawDataFromDevice size does not match buffer size";
        return;
    }
    if (!map_module) {
        FQ_LOG(log::ERROR) << "MixedModeSlam: no host map without a fisheye calibration, buffer dropped";
        return;
    }
    auto result = std::make_shared<ResultLoc>();
    // A record with a bad feature range is dropped with its own lines and gets no reply.
    if (!convert(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data.get()), buffer.size), *result)) return;
    result->pose.time = buffer.timestamp;
    {
        std::lock_guard<std::mutex> guard(guard_mutex);
        // Device clock minus record time: 12.50 against 12.46 gives a latency of 0.04 s.
        loc_guard.latency = device.getTimestamp().t - buffer.timestamp;
        loc_guard(buffer.timestamp);
    }
    // Done before queueing, so the pose does not wait for mapping jobs that are still pending.
    update_loc_callbacks(*result);
    // The job runs later on the worker, so it holds the result through a shared pointer and has
    // its own copy of the reply function.
    const auto [length, kept] = job_queue.push([this, result, reply] { process(*result, reply); });
    std::lock_guard<std::mutex> guard(guard_mutex);
    loc_guard.buffered = static_cast<std::uint32_t>(length);
    if (!kept) ++loc_guard.lost;
}

// Runs in the record handler with session_mutex held. The callbacks invoked here run under that
// mutex too, so they must not call start or stop on this session, which take it as well.
void MixedModeSlam::update_loc_callbacks(const ResultLoc& r) {
    log_slam_pose(std::make_shared<Pose>(core_to_api(r.pose)), r.prior_pose);
    const double confidence = r.confidence(config);
    // The filter takes localised poses only, whereas the callbacks below get each pose that is set
    // and can tell from its confidence whether to use it.
    if (r.localized(config) && filter) filter->update_extero(r.pose, confidence, r.pose_jumped != 0);

    if (r.pose_set) {
        auto pose = std::make_shared<Pose>(core_to_api(r.pose, w::FromStereo));
        // Truncated before it is tested: 0.8 becomes 0, and the pose is reported as neither
        // tracked nor localised.
        pose->confidence = static_cast<std::int32_t>(confidence);
        pose->tracking_state = pose->confidence != 0 ? 1 : 0;
        pose->localized = pose->confidence != 0;
        // With a filter in use, this callback gets its poses from on_filter_state instead; the
        // callback for the stereo source gets the device pose in both cases.
        if (!use_fusion_filter.load()) pose_callback.call_if_set(pose);
        if (auto* holder = source_holder(pose_source_mutex, pose_source_callbacks, Pose::FromStereo))
            holder->call_if_set(pose);
    }

    if (features_callback && !r.ranges.empty()) {
        auto out = std::make_shared<Detections>();
        out->detections.resize(r.ranges.size());
        for (std::size_t k = 0; k < r.ranges.size(); ++k) {
            const w::Range& range = r.ranges[k];
            Detection& d = out->detections[k];
            // Points and descriptors are separate lists, so the index has to stay below both: a
            // range of 0 to 300 with 280 descriptors yields 280 points.
            for (std::uint64_t i = range.first; i < range.end && i < r.p2ds.size() && i < r.descriptors.size(); ++i) {
                d.points.push_back(Array<float, 2>{{r.p2ds[i].x(), r.p2ds[i].y()}});
                Array<short, 16> values;
                for (std::size_t v = 0; v < 16; ++v) values[v] = descriptor_value_to_short(r.descriptors[i].values[v]);
                d.descriptors.push_back(values);
            }
        }
        features_callback.call_if_set(out);
    }

    if (minimal_display.load()) {
        // Composed apart, so that format settings made by disp do not stay on std::cout.
        std::ostringstream text;
        r.disp(config, text) << std::endl;
        std::cout << text.str();
    }
}

// ---------------------------------------------------------------------------------------------
// Mapping jobs

void MixedModeSlam::process(ResultLoc& result, const Reply& reply) {
    // Sends the step times of this job to the session's timing table, which the status text and
    // logLoop read.
    result.timings = &timing;
    result.tic("HostMapping");
    // A std::exception from mapping, the reply or a callback ends this job alone: it is logged,
    // the status text is still written, and the worker can go on.
    try {
        std::size_t before = 0, after = 0;
        {
            std::lock_guard<std::mutex> lock(map_mutex);
            before = map_module->solution().poses.size();
            map_module->update_map(result);
            after = map_module->solution().poses.size();
        }
        // The job worker is the map's only writer: it reads the map without map_mutex.
        convert(map_module->local_base, *reply_record);
        // reply_record is filled again by the next job, so the reply gets its own copy, which the
        // receiver may keep. The array deleter matches new[].
        std::shared_ptr<std::int8_t> bytes(new std::int8_t[kHostRecordSize], std::default_delete<std::int8_t[]>());
        std::memcpy(bytes.get(), reply_record.get(), kHostRecordSize);
        set_sending(true);
        std::cout << std::fixed;
        try {
            reply({std::shared_ptr<const std::int8_t>(bytes), kHostRecordSize});
        } catch (...) {
            // Otherwise the watchdog would go on warning about a send that is over. The exception
            // then reaches the outer handler.
            set_sending(false);
            throw;
        }
        set_sending(false);

        Solution::P3ds points;
        // Copying the points of the whole map is worth it only if somebody receives the matches.
        if (point_matches_callback) points = map_module->solution().p3ds;
        update_map_callbacks();
        deliver_point_matches(result, points);

        // Runs only when the update added a keyframe, and after the reply, so the device does not
        // wait for the optimisation: 12 keyframes before and 13 after trigger it, 12 and 12 do
        // not.
        if (after > before) {
            std::lock_guard<std::mutex> lock(map_mutex);
            result.tic("OptIncMap");
            map_module->optimize_map();
            result.toc("OptIncMap");
        }
    } catch (const std::exception& e) {
        FQ_LOG(log::ERROR) << "MixedModeSlam: host mapping failed: " << e.what();
    }
    result.toc("HostMapping");
    write_status_text(result);
}

// Brackets each reply on the job worker. The start time is stored before sending turns true, both
// under wake_mutex, so the watchdog never pairs a running send with the start of an earlier one.
void MixedModeSlam::set_sending(bool on) {
    {
        std::lock_guard<std::mutex> lock(wake_mutex);
        if (on) send_start = w::now();
        sending = on;
    }
    wake.notify_all();
}

// Sorts the device's inlier pairs by camera, each pair naming a map point and an image point of
// the record. With 500 map points and 200 image points, the pair 499 and 199 is kept, while 500
// and 10 is counted as dropped.
void MixedModeSlam::deliver_point_matches(const ResultLoc& r, const Solution::P3ds& points) {
    if (!point_matches_callback || r.ranges.empty()) return;
    auto out = std::make_shared<PointMatches>();
    out->id = static_cast<std::uint64_t>(-1);
    out->timestamp = -1.0;
    // One list per feature range, so a camera without inliers keeps its place with an empty list.
    out->matches.resize(r.ranges.size());
    std::size_t dropped = 0;
    for (const w::Range& range : r.inlier_ranges) {
        // An inlier range of a camera without a list would write past the end of matches.
        if (range.camera >= out->matches.size()) continue;
        for (std::uint64_t i = range.first; i < range.end && i < r.i3ds.size() && i < r.i2ds.size(); ++i) {
            const std::uint32_t i3d = r.i3ds[i];
            const std::uint32_t i2d = r.i2ds[i];
            // The device names points of the local map it was sent; one beyond the map is left out.
            if (i3d >= points.size() || i2d >= r.p2ds.size()) {
                ++dropped;
                continue;
            }
            PointMatches::Triple t;
            t.p3d = to_api_array(points[i3d]);
            t.p2d = Array<float, 2>{{r.p2ds[i2d].x(), r.p2ds[i2d].y()}};
            t.id = i3d;
            out->matches[range.camera].push_back(t);
        }
    }
    if (dropped > 0)
        FQ_LOG(log::ERROR) << "MixedModeSlam: left out " << dropped << " point match(es) naming no point of the "
                           << points.size() << " map points";
    point_matches_callback.call_if_set(out);
}

void MixedModeSlam::update_map_callbacks() {
    // Tested before the counter, so jobs without a callback do not use it up.
    if (!map_callback) return;
    // Calls 1, 101, 201 and so on pass. A keyframe added at call 50 is thus delivered at call 101
    // at the earliest.
    if (map_callback_count.fetch_add(1) % 100 != 0) return;
    const Solution& map = map_module->solution();
    const std::uint64_t keyframes = map.poses.size();
    if (keyframes == 0 || keyframes == last_keyframe_count.load()) return;
    last_keyframe_count = keyframes;
    auto out = std::make_shared<Map>();
    // A point must be an inlier in three keyframes, or in all of them while there are fewer: with
    // two keyframes two are enough, otherwise a young map would be delivered without points.
    const std::size_t needed = std::min<std::size_t>(3, keyframes);
    for (std::size_t i = 0; i < map.p3ds.size(); ++i)
        if (map.count_p3d_inliers(i) >= needed) out->points.push_back(to_api_array(map.p3ds[i]));
    map_callback.call_if_set(out);
}

void MixedModeSlam::write_status_text(const ResultLoc& r) {
    std::ostringstream s;
    s << "| SLAM status= " << " chépo" << '\n';
    s << std::fixed << std::setprecision(2) << "| Time (s)= " << std::setw(4) << r.pose.time << '\n';
    const Eigen::Matrix<double, 6, 1> c = w::pose_to_coords(r.pose);
    s << std::setprecision(3) << "| x,y,z (m)= " << c[0] << "," << c[1] << "," << c[2] << '\n';
    s << std::setprecision(1) << "| pitch,yaw,roll (deg)= " << c[3] << "," << c[4] << "," << c[5] << '\n';
    const auto line = [&s](const char* label, auto value) { s << "| " << label << "= " << value << '\n'; };
    line("To origin", r.pose.t.norm());
    line("Features", r.p2ds.size());
    line("Inliers", r.nb_inliers);
    line("MoreInliers", r.more_result.nb_inliers);
    line("NbMatches", r.nb_matches);
    line("Local map features", r.local_map_size);
    line("Local map more features", r.more_local_map_size);
    line("Map keyframes", r.keyframe_count);
    s << "| ---------------------------------------------------------------\n";
    s << "| " << std::setw(22) << "calls" << std::setw(13) << "time/calls" << std::setw(13) << "last time"
      << std::setw(13) << "total time\n";
    for (const auto& [name, step] : timing.snapshot()) {
        // The mean is total over count, so 1.2 s in 4 calls prints 0.30000; a count of 0 prints
        // zero instead of dividing by it.
        s << "| " << std::setprecision(0) << std::setw(17) << name << std::setw(10) << step.count
          << std::setprecision(5) << std::setw(13) << (step.count == 0 ? 0.0 : step.total / step.count)
          << std::setprecision(3) << std::setw(13) << step.last << std::setw(12) << step.total << '\n';
    }
    s << "| ---------------------------------------------------------------\n";
    // Locked only to swap in the finished text, so logLoop reads a complete table and the worker
    // hardly waits.
    std::lock_guard<std::mutex> lock(status_text_mutex);
    status_text.str(s.str());
}

// ---------------------------------------------------------------------------------------------
// Filter hooks, watchdog and status

void MixedModeSlam::on_imu(const std::shared_ptr<Imu>& sample) {
    if (!sample) return;
    const ImuData data = api_to_core(*sample);
    {
        // logLoop reads the same guard from its own thread. The lock ends before the filter is
        // updated.
        std::lock_guard<std::mutex> guard(guard_mutex);
        imu_guard(sample->timestamp);
        imu_guard.latency = device.getTimestamp().t - sample->timestamp;
    }
    // Reads filter without session_mutex. start and stop therefore clear device.imuInput before
    // they drop the filter, and create_filter connects it only once the filter exists.
    if (filter) filter->update_imu(data);
    log_imu(data);
}

void MixedModeSlam::on_filter_state(const w::Filter::OutputState& state) {
    auto pose = std::make_shared<Pose>(core_to_api(state.pose, state.poseFrom));
    // Converting NaN or infinity to an integer is undefined, so both become 0 first, which marks
    // the pose as not tracked.
    pose->confidence = static_cast<std::int32_t>(std::isfinite(state.confidence) ? state.confidence : 0.0);
    pose->tracking_state = pose->confidence > 0 ? 1 : 0;
    pose->localized = pose->confidence > 0;
    pose->linear_velocity = to_api_array(state.speed);
    pose->angular_velocity = to_api_array(state.gyro);
    pose->linear_acceleration = to_api_array(state.linAcc);
    pose->angular_acceleration = to_api_array(state.angAcc);
    log_filter_pose(pose);
    // The general callback and the one for the pose's source share one Pose object, so a change
    // made by the first is seen by the second.
    pose_callback.call_if_set(pose);
    if (auto* holder = source_holder(pose_source_mutex, pose_source_callbacks, core_to_api(state.poseFrom)))
        holder->call_if_set(pose);
}

// True after the full time, false as soon as stop is requested; a negative time counts as 0. The
// predicate is needed because set_sending notifies the same condition variable, which must not cut
// the sleep short.
bool MixedModeSlam::sleep_unless_stopped(double seconds) {
    std::unique_lock<std::mutex> lock(wake_mutex);
    return !wake.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)), [this] { return stop_flag.load(); });
}

// Holds wake_mutex except while waiting, and follows one send at a time through its start, its
// duration and its end. A send that starts at 20.0 s and lasts 0.8 s is reported at about 20.1 and
// 20.6 s.
void MixedModeSlam::watchdog() {
    set_current_thread_name("wq_mixed_watch");
    std::unique_lock<std::mutex> lock(wake_mutex);
    while (!stop_flag.load()) {
        wake.wait(lock, [this] { return stop_flag.load() || sending.load(); });
        // One send: a first look once it has lasted 0.1 s, then every 0.5 s while it lasts.
        const double started = send_start.load();
        // The start time identifies the send: if one ends and another begins before this thread
        // wakes, sending is true again but the start differs.
        const auto same_send = [this, started] { return sending.load() && send_start.load() == started; };
        // Time already gone counts: waking 0.03 s after the start leaves 0.07 s to wait.
        double wait_s = kSlowReply_s - (w::now() - started);
        while (!stop_flag.load() && same_send()) {
            wake.wait_for(lock, std::chrono::duration<double>(std::max(wait_s, 0.0)),
                          [&] { return stop_flag.load() || !same_send(); });
            if (stop_flag.load() || !same_send()) break;
            const double now = w::now();
            if (now - started > kSlowReply_s && log::is_enabled(log::WARNING))
                FQ_LOG(log::WARNING) << " Warning: VSC send takes more than " << now - started << " sec"
                                     << " " << now << " " << started;
            wait_s = kWatchdogPeriod_s;
        }
        // The send ended: wait for the next one.
        wake.wait(lock, [this, started] { return stop_flag.load() || !sending.load() || send_start.load() != started; });
    }
}

void MixedModeSlam::logLoop() {
    set_current_thread_name("wq_mixed_status");
    while (!stop_flag.load()) {
        // Read anew in each round, so a changed period applies once the current wait is over.
        const double period = status_period.load();
        // Rounded down to whole milliseconds: 0.2507 s becomes 0.25 s.
        if (!sleep_unless_stopped(std::floor(period * 1000.0) / 1000.0)) return;
        // Nothing wants a report yet: a status callback or logStatus may come with a later call.
        if (!log_status.load() && !status_callback) continue;

        std::vector<CallbackStatus> callbacks;
        add_if_set(callbacks, status_callback);
        add_if_set(callbacks, fisheyes_callback);
        add_if_set(callbacks, imu_callback);
        add_if_set(callbacks, pose_callback);
        add_if_set(callbacks, map_callback);
        add_if_set(callbacks, point_matches_callback);
        add_if_set(callbacks, features_callback);
        for (const FqslamCallbackStatus& s : getter_statuses()) callbacks.push_back(copy_status_callback_api(s));

        StreamStatus sensors;
        {
            std::lock_guard<std::mutex> guard(guard_mutex);
            const auto fill = [](StreamStatus::StreamInfo& info, BadTimeStampGuard& g, bool queue) {
                info.enabled = true;
                update_stream_info(info, g);
                // Records wait in the job queue and show its length at the last push; IMU samples
                // are not queued and show 0.
                info.in_buffer = queue ? static_cast<std::int32_t>(g.buffered) : 0;
                info.latency = g.latency;
            };
            fill(sensors[StreamStatus::EDGE], loc_guard, true);
            fill(sensors[StreamStatus::IMU], imu_guard, false);
        }
        VoStreamStatus vo;
        const std::map<std::string, TicToc> steps = timing.snapshot();
        // Before the first mapping job there is no such step, and the entry keeps its default
        // values.
        if (const auto it = steps.find("HostMapping"); it != steps.end()) {
            const TicToc& step = it->second;
            VoStreamStatus::StepInfo& info = vo[VoStreamStatus::HOST_MAPPING];
            info.count = step.tic_count;
            // The integer cast drops the fraction: a rate of 14.8 is reported as 14.
            info.frequency = static_cast<double>(static_cast<std::int64_t>(step.fps(device.getTimestamp().t)));
            info.last_start = step.last_timestamp();
            info.mean_process = step.count == 0 ? 0.0 : step.total / step.count;
        }
        std::ostringstream report;
        fqslamShowSdkStatus(report, sensors, vo, callbacks);
        // The callback gets the report without the mapping text, which is appended afterwards for
        // the console.
        status_callback.call_if_set(report.str());
        {
            std::lock_guard<std::mutex> lock(status_text_mutex);
            report << status_text.str();
        }
        std::cout << report.str() << std::endl;
    }
}

}  // namespace fq
