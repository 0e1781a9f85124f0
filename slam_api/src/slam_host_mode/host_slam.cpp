/*
 * Runs a SLAM session on a device. Starting first stops what ran before, translates the public
 * configuration into the engine's Config, builds loader, filter and engine, and launches the SLAM
 * thread, which launches the status thread and signals that it runs. While that thread exists it
 * owns the Config and the result, so most setters queue an edit instead of writing. A switch to a
 * reference map runs the loop a second time on the same thread with a new engine. Stopping joins
 * the threads first and only then releases engine, loader and filter, keeping a copy of the map.
 */
#include "slam_api/src/slam_host_mode/host_slam.h"

#include "slam_api/src/session_settings.h"

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_model.h"
#include "slam/config/descriptor_camera_rotation.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/features/area_detect.h"
#include "slam/features/ufacd.h"
#include "slam/filters/async_fusion_filter.h"
#include "slam/frontend/front_end.h"
#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/impl/time/clock.h"
#include "slam/map/map_file.h"
#include "slam/map/solution.h"
#include "slam_api/src/api_conversions.h"
#include "slam_api/src/configuration_image.h"
#include "slam_api/src/new_loader/new_loader.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace fq {

namespace {

// a is both the confidence and the switch: setImuConstraint(0, b) stores both numbers but turns
// the translation-only update off.
void apply_imu_constraint(Config& c, double a, double b) {
    c.use_update_translation_only_imu_confidence = a;
    c.imu_constraint_value = b;
    c.use_update_translation_only = a > 0;
}

// The tag switch, read by the keyframe insertion, and the tag constraints of the map optimisation.
void enable_tag_constraints(Config& c) {
    c.enable_tags = true;
    c.tag_constraints = true;
}

// start does not catch this exception, so an unknown family reaches its caller before an engine or
// a thread has been made.
void check_tag_family(const std::string& family) {
    if (family != "36h11" && family != "41h12") throw std::runtime_error("Only tag family supported: 36h11,41h12");
}

double seconds_since(double t0) { return w::now() - t0; }

}  // namespace

// The maps written for debugging with logBinary: a failure is logged, the session goes on.
void write_debug_map(const std::string& name, const Solution& map) {
    try {
        serialize_to_file(name, map);
    } catch (const std::exception& e) {
        FQ_LOG(log::ERROR) << "Cannot write " << name << ": " << e.what();
    }
}

// A negative value means that no time has been recorded yet. The member is static, so all sessions
// of the process share it.
double HostSlam::wait_at_least_recorded_time = -1.0;

// Returns true at most once per interval for the whole process. The first call only records the
// time. With 5 seconds, calls at 100, 103, 105 and 109 give false, false, true, false.
bool HostSlam::wait_at_least(double seconds) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const double now = w::now();
    if (wait_at_least_recorded_time < 0) {
        wait_at_least_recorded_time = now;
        return false;
    }
    // A refused call leaves the recorded time alone; otherwise frequent calls would put off the
    // next true for ever.
    if (now - wait_at_least_recorded_time < seconds) return false;
    wait_at_least_recorded_time = now;
    return true;
}

// An empty factory is replaced by make_fusion_filter, so create_filter can call the member without
// testing it.
HostSlam::HostSlam(SlamDevice& device_, FusionFilterFactory factory_)
    : device(device_), factory(factory_ ? std::move(factory_) : FusionFilterFactory(make_fusion_filter)) {
    DbgFun trace(__FILE__, __LINE__, __PRETTY_FUNCTION__);
    FQ_LOG(log::DEBUG) << "[CREATE SLAMIMPL]";
    // The worker thread behind this object starts with the first map handed over and calls back
    // into this session, so it must end before the session's members do.
    map_output = std::make_unique<AsyncCallback<Solution>>("wq_map_output",
                                                           [this](Solution map) { try_to_output_map(std::move(map)); });
    // Points into this session. Each assignment of a fresh ResultLoc drops the pointer, so the
    // places that do so set it again.
    result.timings = &timings;
    fill_callback_set();
}

// stop comes first because the SLAM thread uses the loader and the engine. It has released both
// when it returns, so the two resets after it normally find nothing left.
HostSlam::~HostSlam() {
    DbgFun trace(__FILE__, __LINE__, __PRETTY_FUNCTION__);
    FQ_LOG(log::DEBUG) << "[DESTROY SLAMIMPL]";
    double t0 = w::now();
    stop();
    FQ_LOG(log::DEV) << " Time to stop slam " << seconds_since(t0);
    t0 = w::now();
    loader.reset();
    FQ_LOG(log::DEV) << " Time to destroy loader " << seconds_since(t0);
    t0 = w::now();
    {
        std::lock_guard<std::mutex> lock(algo_mutex);
        algo.reset();
    }
    FQ_LOG(log::DEV) << " Time to release SLAM memory " << seconds_since(t0);
    // Joins the delivery thread while the members that a delivery reads still exist.
    map_output.reset();
    FQ_LOG(log::DEBUG) << "[DESTROY SLAMIMPL] DONE";
}

// The lock is needed because the SLAM thread swaps the engine when it switches to a reference map.
bool HostSlam::engine_present() {
    std::lock_guard<std::mutex> lock(algo_mutex);
    return static_cast<bool>(algo);
}

// Without a loader, before a start or after a stop, there is nothing to read, which counts as
// empty.
bool HostSlam::loaderIsEmpty() { return loader ? loader->empty() : true; }

std::uint64_t HostSlam::loopClosureCount() { return loop_closures.load(); }

// Answers only while no SLAM thread exists. stop leaves result in place, so the biases of the last
// run can be read until the next start clears them. On false the arrays are untouched.
bool HostSlam::imuBiases(std::array<double, 3>& gyro, std::array<double, 3>& accel) {
    {
        // The result belongs to the SLAM thread while it runs.
        std::lock_guard<std::mutex> lock(edits_mutex);
        if (slam_thread_present) return false;
    }
    if (!result.map_initialized) return false;
    for (int i = 0; i < 3; ++i) {
        gyro[i] = result.gyro_bias[i];
        // The engine's bias is in multiples of gravity_force: with 9.81, a stored 0.01 is returned
        // as 0.0981.
        accel[i] = result.accel_bias[i] * config.gravity_force;
    }
    return true;
}

// Adds what the coordinator counted since the last visit. Readings of 2 and 5 add 2 and 3; a new
// coordinator then read at 1 adds 1, for a total of 6.
void HostSlam::count_loop_closures() {
    const MappingInterface* mapping = algo ? algo->get_mapping() : nullptr;
    // A new coordinator (a start on a map, a switch to a reference map) counts from 0.
    if (mapping != counted_mapping) {
        counted_mapping = mapping;
        counted_loop_closures = 0;
    }
    if (!mapping) return;
    const std::uint64_t adopted = mapping->loop_closures_adopted();
    // The counts are unsigned, so a reading below the previous one would wrap to a huge number; it
    // adds nothing and becomes the new base.
    if (adopted > counted_loop_closures) loop_closures += adopted - counted_loop_closures;
    counted_loop_closures = adopted;
}

bool HostSlam::start(const SlamConfiguration& c) { return start(c, nullptr); }

// Blocks until the SLAM thread has signalled that it runs. False means that the device has no
// fisheye calibration, or that the map cannot be read or has no poses; the earlier session is
// stopped by then in each of these cases. A null map starts a new map instead of localising on a
// given one.
bool HostSlam::start(const SlamConfiguration& c, std::streambuf* map) {
    DbgFun trace(__FILE__, __LINE__, __PRETTY_FUNCTION__);
    FQ_LOG(log::DEBUG) << "HostSlam::start() ";
    // The members filled below belong to a running SLAM thread, so that thread has to end first.
    stop();
    // The session's own copy: filterType, inertialLoc and useFusionFilter may be corrected in it
    // without touching the caller's object. The log text and the image file are made before those
    // corrections.
    configuration = c;

    if (configuration.logStatus) create_log_file(configuration.pathPrefix);
    if (configuration.logStatus && log::is_enabled(log::INFO)) {
        std::ostringstream text;
        text << configuration;
        FQ_LOG(log::INFO) << text.str();
    }
    // The prefix "run_" and session 3 give "run_3_cfg.bin" and "run_3_map.bin".
    const std::string id_prefix = configuration.pathPrefix + std::to_string(session_id);
    if (configuration.logBinary && !write_configuration_image(id_prefix + "_cfg.bin", configuration))
        FQ_LOG(log::ERROR) << "Cannot write " << id_prefix << "_cfg.bin";
    const int recorder_index = configuration.logBinary ? session_id : 0;

    // Whether a status callback exists is sampled here; one set later does not change what the
    // loader was told.
    loader = create_new_loader(device, configuration.replay, configuration.logStatus || bool(status_callback),
                               configuration.useAccel, recorder_index, configuration.pathPrefix,
                               configuration.hostDetector != 0, configuration.descriptorMode == 1);
    reference_point_count = 0;
    last_map_output_time = -1.0;
    loop_closures = 0;
    counted_mapping = nullptr;
    counted_loop_closures = 0;

    // Built in a local object, so that a return or exception on the way leaves the session's
    // config as it was.
    Config next;
    // Comes before the assignments below, so that they win over what it loads.
    auto_load_config(next, "");
    next.localizer_switch = configuration.localizationVariant;
    next.output_prefix = configuration.pathPrefix;
    next.output_index = recorder_index;
    if (!configuration.tags.empty()) {
        enable_tag_constraints(next);
        for (const auto& [family, tags] : configuration.tags) {
            check_tag_family(family);
            for (const auto& tag : tags) next.tags[family].push_back({tag.id, tag.size});
        }
    }
    if (!configuration.relativeTags.empty()) {
        enable_tag_constraints(next);
        for (const auto& [family, tags] : configuration.relativeTags) {
            check_tag_family(family);
            // Unlike the plain tags, these carry a pose and go into a separate table.
            for (const auto& tag : tags) next.pose_tags[family].push_back({tag.id, tag.size, api_to_core(tag.pose)});
        }
    }
    if (configuration.mappingVariant) {
        // The front end's and the coordinator's names of the same switch: keyframes matched
        // along the feature tracks, with the smaller local map.
        next.more_3d_points_size = 0;
        next.light_mode = true;
        next.track_mode = true;
    }

    const std::shared_ptr<CalibrationModels> fisheyes = device.fisheyesCalibration();
    if (!fisheyes) {
        FQ_LOG(log::ERROR) << "SlamDevice does not have a valid fisheyeCalibration";
        return false;
    }
    next.num_camera = static_cast<int>(fisheyes->calibrations.size());
    next.fisheyes_calibration = api_to_core(*fisheyes);
    if (log::is_enabled(log::INFO)) {
        std::ostringstream dump;
        next.fisheyes_calibration->output_nice(dump);
        FQ_LOG(log::INFO) << "Fisheyes CALIBRATION\n" << dump.str();
    }
    // Needs the calibration, which supplies the image size; the detection area further down uses
    // the width and height set here.
    next.update_resolution(static_cast<int>(next.fisheyes_calibration->width()),
                           static_cast<int>(next.fisheyes_calibration->height()));
    read_tof_and_rgb_calibrations(device, next, true);
    copy_surface_settings(configuration, next);
    // A registered plane callback is enough to turn on its kind of plane detection when the
    // configuration asks for no planes.
    if (!configuration.planes && !configuration.instantPlanes) {
        if (tof_planes_callback) next.enable_plan_tof = true;
        if (stereo_planes_callback) next.enable_plan_stereo = true;
    }
    next.enable_imu_fusion = configuration.inertialSlam;
    next.enable_imu_sensor = configuration.inertialSlam;
    next.enable_imu_bias = configuration.inertialSlam && configuration.imuBias;
    next.filter_bad_motion = configuration.filterBadMotion;
    next.max_translation_speed = configuration.translationSpeed;
    next.max_rotation_speed = configuration.rotationSpeed;
    next.enable_online_loop_closure = configuration.loopClosure;
    next.add_lost_kf = configuration.addLostKF;
    next.disable_relocalization = configuration.disableRelocalization;
    next.cslam_reset_map = configuration.cslamSetting;
    // Without the accelerometer only filter type 1 is kept: a request for 0 or 2 becomes 1 here,
    // before create_filter passes the type to the factory.
    if (!configuration.useAccel) {
        next.disable_accel();
        if (configuration.filterType != 1) {
            FQ_LOG(log::INFO) << "Accelerometer disable, using GyroOnly filter";
            configuration.filterType = 1;
        }
    }
    next.loc_with_ransac = configuration.locWithRansac;
    if (next.enable_imu_fusion)
        next.update_translation_imu = true;
    else
        next.set_wide_matching_window();
    apply_match_window(configuration, next);
    if (configuration.inertialLoc > 0) {
        // A value of 1.2 is cut to 0.95 with a warning; 0.95 itself passes unchanged.
        if (configuration.inertialLoc > 0.95) {
            FQ_LOG(log::WARNING) << "imuConstraintInLocalization max value is 0.95";
            configuration.inertialLoc = 0.95;
        }
        apply_imu_constraint(next, configuration.inertialLoc, configuration.inertialLocSecond);
    } else {
        // Written explicitly, since the configuration loaded at the top may have turned it on.
        next.use_update_translation_only = false;
    }
    next.detect_static_device = configuration.detectStaticDevice;
    next.disable_reloc_when_static = configuration.disableRelocWhenStatic;
    next.low_speed_test = configuration.lowSpeedTest;
    next.imu_setting = configuration.imuSetting;
    next.imu_init_parameter_b = configuration.imuInitParameterB;
    next.imu_init_parameter_c = configuration.imuInitParameterC;
    next.imu_init_parameter_d = configuration.imuInitParameterD;
    if (configuration.robustToMovingObject) {
        next.more_3d_points_size = 0;
        // Adds to whatever ratio is in force at this point: 0.8, for example, becomes 0.825.
        next.ratio += 0.025;
    }
    next.nb_imu_to_init_vo = configuration.imuInitCount;
    next.imu_init_threshold = configuration.imuInitThreshold;
    next.imu_init_parameter_a = configuration.imuInitParameterA;
    next.imu_initialization_duration = configuration.imuInitParameterA;  // s the keyframes span first
    // Initialisation with motion: the front end allows mapping before the inertial state is
    // initialised, and the coordinator initialises the map from the motion.
    const bool with_motion = configuration.imuInitThreshold > 0 && configuration.imuInitThreshold < 1000;
    // Both bounds are excluded: a threshold of 5 turns initialisation with motion on, while 0 and
    // 1000 leave it off. imu_initialization receives the raw number in each case.
    next.use_imu_init_threshold = with_motion;
    next.enable_motion_init = with_motion;
    next.imu_initialization = configuration.imuInitThreshold;
    next.front_end_parameter = configuration.frontEndParameter;
    if (configuration.hostDetector != 0)
        next.enable_host_detection(configuration.hostDetector, configuration.blurLevel, configuration.hostDetectorFlag,
                                   configuration.minThreshold, configuration.target, configuration.hostDetectorParam1,
                                   configuration.hostDetectorParam2, configuration.minX, configuration.maxX,
                                   configuration.minY, configuration.maxY, configuration.subPixel,
                                   configuration.multiThreadedDetection,
                                   static_cast<CameraSensor>(configuration.cameraSensor));
    // Set through a free function and not in next, so this switch is not tied to the session being
    // started.
    w::isOld13x13() = configuration.old13x13;
    next.loc_detection.descriptor_mode = configuration.descriptorMode;
    next.init_detection.descriptor_mode = configuration.descriptorMode;
    // The calibration is asked for a second time and may be missing, in which case both detections
    // keep their default rotation. Otherwise one rotation is computed from the poses and models of
    // all cameras and given to both, so that they stay equal.
    if (configuration.cameraRigFromCalibration && next.num_camera > 0) {
        if (const auto again = device.fisheyesCalibration()) {
            std::vector<DescriptorCameraRotation::RigCamera> rig;
            for (const auto& camera : again->calibrations) {
                Transform extrinsic;
                extrinsic.rotation = camera.rotation;
                extrinsic.translation = camera.translation;
                rig.emplace_back(api_to_core(extrinsic), createCameraModel(camera.type, camera.values));
            }
            const DescriptorCameraRotation rotation(rig);
            next.loc_detection.camera_rotation = rotation;
            next.init_detection.camera_rotation = rotation;
        }
    }
    // Another kind of loader, or none, gives a null pointer here and goes without the area and the
    // callback.
    if (auto* new_loader = dynamic_cast<NewLoader*>(loader.get())) {
        new_loader->setDetectionArea(AreaDetect(configuration.minX, configuration.maxX, configuration.minY,
                                                configuration.maxY, next.width, next.height));
        new_loader->setRefusedFisheyesCallback(
            [this](std::shared_ptr<GrayscaleImages> images) { dropped_fisheyes_callback.call_if_set(std::move(images)); });
    }
    next.use_algo4 = false;
    next.delay_slam_init = configuration.delaySlamInit;
    next.jump_on_map_time = configuration.mapJumpDelay;
    // Turns off the asynchronous form of the loop closure, not the loop closure itself:
    // enable_online_loop_closure keeps its value.
    if (!configuration.multiThreading) {
        next.parallel_mapping = false;
        next.asynchronous_online_loop_closure = false;
    }
    // The order in threadSettings is the SLAM thread, the mapping thread, then three entries for
    // the detector.
    next.slam_thread_hint = configuration.threadSettings[0];
    next.mapping_thread_hint = configuration.threadSettings[1];
    for (std::size_t i = 0; i < 3; ++i) next.detector_thread_hints[i] = configuration.threadSettings[i + 2];
    // A negative minimum keeps the Config's own value, while 0 is taken as a real minimum. A
    // maximum has to be above 0, so 0 counts as not given.
    if (configuration.minAngleKF >= 0) next.min_angle_between_keyframe = configuration.minAngleKF;
    if (configuration.maxAngleKF > 0) next.max_angle_between_keyframe = configuration.maxAngleKF;
    if (configuration.minDistKF >= 0) next.min_distance_between_keyframe = configuration.minDistKF;
    if (configuration.maxDistKF > 0) next.max_distance_between_keyframe = configuration.maxDistKF;
    // A limit of 5 becomes 15 and 40 stays 40; 0 or less keeps the Config's own limit.
    if (configuration.maxKF > 0) next.max_number_of_keyframe_before_auto_clear = std::max(configuration.maxKF, 15);
    next.search_features_loc = configuration.searchFeaturesLoc;
    next.search_features_map = configuration.searchFeaturesMap;
    next.device_uuid = device.getUuid();
    // Copies of the Config copy only this pointer, so they draw from the same source instead of
    // each repeating its sequence.
    next.seeds = std::make_shared<w::SeedSource>(configuration.randomSeed);

    // A start that fails before this point leaves the map kept by stop in place.
    stopped_map.reset();
    // From here until the SLAM thread exists, the setters wait: config is being handed over.
    std::unique_lock<std::mutex> edits_lock(edits_mutex);
    // Replaces the whole Config, including what the setters wrote into it while no SLAM thread
    // existed; the given configuration wins over those calls.
    config = std::move(next);
    config_edits.clear();
    edits_pending = false;

    // A replay keeps the filter an application asks for: it runs on the device's clock, which
    // follows the recording.
    if (configuration.replay) apply_replay_settings(config);
    // Comes after the Config is in place, because the factory is given it.
    if (configuration.useFusionFilter) create_filter();

    if (map) {
        FQ_LOG(log::DEBUG) << "Loading feature map from buf";
        Solution loaded;
        try {
            parse_solution_from_buf(map, loaded);
        } catch (const std::exception& e) {
            FQ_LOG(log::ERROR) << "HostSlam: cannot read the map to localise on: " << e.what();
            return false;
        }
        // A map without keyframe poses offers nothing to localise on.
        if (loaded.poses.empty()) return false;
        // These switches have to be set before the engine is constructed from config. They select
        // localisation on the reference map, with loop detection but without online loop closure.
        config.cslam = true;
        config.enable_loop_detection = true;
        config.enable_online_loop_closure = false;
        config.use_accel = false;
        {
            std::lock_guard<std::mutex> lock(reference_map_id_mutex);
            reference_map_id = loaded.map_version.uuid;
        }
        // Built and filled before algo_mutex is taken, so that other threads wait only for the
        // pointer to be moved, not for the map to be loaded.
        auto engine = std::make_unique<Algo3>(config);
        if (configuration.logBinary) write_debug_map(id_prefix + "_map.bin", loaded);
        reference_point_count = static_cast<std::int32_t>(loaded.p3ds.size());
        engine->set_cslam_solution(loaded);
        std::lock_guard<std::mutex> lock(algo_mutex);
        algo = std::move(engine);
    } else {
        std::lock_guard<std::mutex> lock(algo_mutex);
        algo = std::make_unique<Algo3>(config);
    }
    loop_config = config;

    // stop has left this flag raised; the new loop would end at once if it were not cleared before
    // the thread starts.
    stop_flag = false;
    last_map_output_time = -1.0;
    map_output_counter = 90;
    vo_status = VoStreamStatus();
    timings.clear();
    result = ResultLoc();
    result.timings = &timings;
    last_shared_map_time = -1.0;
    callback_set.on_output = [this](w::ProxyOutput out) { on_output(out); };
    publish_tof_plane_switch();
    register_surface_handlers();

    {
        std::lock_guard<std::mutex> lock(started_mutex);
        // Cleared before the thread is made. A flag left from the last run would end the wait
        // below too early, and clearing it later could erase the new thread's signal.
        started_event = false;
    }
    // Raised under edits_mutex, so a setter that waited for the lock finds the flag and queues its
    // edit instead of writing config beside the new thread.
    slam_thread_present = true;
    slam_thread = std::make_unique<std::thread>([this] { run(); });
    edits_lock.unlock();

    std::unique_lock<std::mutex> lock(started_mutex);
    // The predicate covers a signal sent before this wait begins as well as a spurious wake-up.
    started_condition.wait(lock, [this] { return started_event; });
    return true;
}

// A factory that returns null turns the filter off for this session instead of failing the start.
void HostSlam::create_filter() {
    std::unique_ptr<w::Filter> made = factory(configuration.filterType, device, config);
    filter = std::move(made);
    if (!filter) {
        configuration.useFusionFilter = false;
        return;
    }
    // Other filter types skip these settings but still get the callbacks and the reset below.
    if (auto* fusion = dynamic_cast<w::AsyncFusionFilter*>(filter.get())) {
        // The session's own settings of the Lyapunov service.
        fusion->setFetchingFrequency(configuration.fetchingFrequency);
        fusion->setPositionUpdatedWhenlost(configuration.positionUpdatedWhenLost);
        const double* lost = configuration.integrationParametersWhenLost;
        fusion->setIntegrationParametersWhenLost(lost[0], lost[1], lost[2], lost[3], lost[4]);
        const std::string uuid = device.getUuid();
        if (!uuid.empty()) fusion->setDeviceUuid(uuid, "./");
    }
    // Samples go from the loader straight to the filter, not through the SLAM loop. The callback
    // uses this session's filter, which is why stop destroys the loader before the filter.
    if (loader)
        loader->setRawNewImuCallbackForFilter([this](ImuData sample) {
            if (filter) filter->update_imu(sample);
        });
    filter->setResultCallback([this](const w::Filter::OutputState& state) { on_filter_state(state); });
    // Last, so that the settings and the result callback are in place when the filter begins; run
    // makes the matching call with false at its end.
    filter->reset(true);
}

// Body of the SLAM thread: it signals start, runs the loop until that ends, then winds down the
// loader, the status thread and the filter. The winding down also happens when the loop ends by
// itself or by an exception.
void HostSlam::run() {
    DbgFun trace(__FILE__, __LINE__, __PRETTY_FUNCTION__);
    set_current_thread_name("wq_slam_loc");
    set_current_thread_affinity(config.slam_thread_hint);
    FQ_LOG(log::DEBUG) << "Start thread [wq_slam_loc]: " << std::this_thread::get_id();
    FQ_LOG(log::DEBUG) << "[HostSlam::run()]";
    // Set before the signal below, so that the session already counts as running when start
    // returns.
    running = true;
    status_stop = false;
    if (loader) loader->resume();
    // Before start() returns: its caller then finds the status thread there (it ends at once when
    // nobody consumes the status).
    status_thread = std::make_unique<std::thread>([this] { logLoop(); });
    // Named before start returns, so that a caller never finds it under the SLAM thread's name.
    set_thread_name(*status_thread, "wq_slam_status");
    {
        std::lock_guard<std::mutex> lock(started_mutex);
        started_event = true;
    }
    started_condition.notify_all();

    try {
        // An exception that left the thread function would terminate the process; caught here, it
        // ends the session like a normal stop.
        run_loop();
    } catch (const std::exception& e) {
        FQ_LOG(log::ERROR) << " SLAM stopped because of exception: " << e.what();
    } catch (...) {
        FQ_LOG(log::ERROR) << " SLAM stopped because of uncaught exception: ";
    }

    running = false;
    stop_flag = true;
    FQ_LOG(log::DEV) << "End of SLAM loop: pause loader";
    // Paused first, so that the loader does not go on feeding a session whose loop has ended.
    if (loader) loader->pause();
    FQ_LOG(log::DEV) << "End of SLAM loop: notify log loop";
    // Raised before the notification, so that the woken status thread sees it and the join below
    // can finish.
    status_stop = true;
    status_tempo.notify();
    if (status_thread && status_thread->joinable()) {
        FQ_LOG(log::DEV) << "End of SLAM loop: join log thread";
        const double t0 = w::now();
        status_thread->join();
        FQ_LOG(log::DEV) << " Time to stop log status " << seconds_since(t0);
    }
    status_thread.reset();
    if (filter) filter->reset(false);
    FQ_LOG(log::DEBUG) << "EXIT SLAM LOOP ";
}

void HostSlam::run_loop() {
    // The engine is used without algo_mutex: it is replaced on this same thread, or taken away
    // after stop has joined it.
    w::slam_loop_(w::ProxyInput{loader, result, *algo, config, block_map_update, stop_flag, requests}, callback_set,
                  filter);
    if (!switch_request.load()) return;
    FQ_LOG(log::DEBUG) << session_id << " CSLAM: Switching to CSLAM";
    // Must come before the test of running. stop clears running first and raises stop_flag second:
    // either the test below sees the cleared running, or the flag is raised after this line and
    // ends the second loop.
    stop_flag = false;
    switch_request = false;
    // A stop that came while the first loop ended (its running flag cleared before its stop flag):
    // no restart, or the join in stop would wait for a loop nobody ends.
    if (!running.load()) {
        stop_flag = true;
        return;
    }
    // Written without the lock, since this thread owns config while it runs. The engine below is
    // built from the changed values.
    config.cslam = true;
    config.enable_loop_detection = true;
    config.enable_online_loop_closure = false;
    std::unique_ptr<Algo> engine = std::make_unique<Algo3>(config);
    if (configuration.logBinary)
        write_debug_map(configuration.pathPrefix + std::to_string(session_id) + "_map.bin", switch_map);
    reference_point_count = static_cast<std::int32_t>(switch_map.p3ds.size());
    engine->set_cslam_solution(switch_map);
    {
        std::lock_guard<std::mutex> lock(algo_mutex);
        algo.swap(engine);
    }
    engine.reset();  // the replaced engine's workers end outside the lock
    // The last pose is carried over, so that the second loop continues from where the device was;
    // the rest of the result starts afresh.
    const w::PoseT pose = result.pose;
    result = ResultLoc();
    result.pose = pose;
    result.timings = &timings;
    cslam_flag = true;
    last_map_output_time = -1.0;
    w::slam_loop_(w::ProxyInput{loader, result, *algo, config, block_map_update, stop_flag, requests}, callback_set,
                  filter);
}

// Called once the SLAM thread has been joined. loop_closures is left out, so the total can still
// be read after a stop; start clears it.
void HostSlam::reset_var() {
    DbgFun trace(__FILE__, __LINE__, __PRETTY_FUNCTION__);
    imu_initialized.exchange(false);
    vslam_initialized.exchange(false);
    cslam_flag.exchange(false);
    switch_request.exchange(false);
    reference_point_count = 0;
    last_map_output_time = -1.0;
    highest_keyframe_count = 0;
    pending_threshold = 0;
    pending_target = 0;
    pending_blur = 0;
    last_shared_map_time = -1.0;
}

// Can be called when nothing runs, since each step tests for what it ends; start and the
// destructor both rely on this. The result is true in all cases.
bool HostSlam::stop() {
    DbgFun trace(__FILE__, __LINE__, __PRETTY_FUNCTION__);
    FQ_LOG(log::DEBUG) << "HostSlam::stop() ";
    const double t0 = w::now();
    // Cleared before stop_flag is raised; run_loop depends on this order when it decides whether
    // to begin its second loop.
    running.exchange(false);
    cslam_flag.exchange(false);
    stop_flag.exchange(true);
    // The caller must not be the SLAM thread itself, which cannot join itself.
    if (slam_thread && slam_thread->joinable()) {
        FQ_LOG(log::DEV) << "Join slam algo thread ";
        slam_thread->join();
        FQ_LOG(log::DEV) << "Slam algo thread is stopped ";
    }
    slam_thread.reset();
    // The per-run state belongs to the SLAM thread: cleared once it has ended.
    reset_var();
    {
        std::lock_guard<std::mutex> lock(edits_mutex);
        slam_thread_present = false;
    }
    apply_config_edits();  // what the SLAM thread did not take before it ended
    publish_tof_plane_switch();
    FQ_LOG(log::DEV) << " Time to stop SLAM " << seconds_since(t0);
    double t1 = w::now();
    if (th_switch_cslam && th_switch_cslam->joinable()) th_switch_cslam->join();
    th_switch_cslam.reset();
    FQ_LOG(log::DEV) << " Time to stop switch CSLAM " << seconds_since(t1);
    t1 = w::now();
    // Safe only after the join above, because the loop works on the engine by reference.
    end_engine();
    FQ_LOG(log::DEV) << " Time to end the engine " << seconds_since(t1);
    t1 = w::now();
    if (loader) {
        FQ_LOG(log::DEBUG) << "Destroy newloader";
        loader.reset();
    }
    FQ_LOG(log::DEV) << " Time to stop loader " << seconds_since(t1);
    t1 = w::now();
    // After the loader, whose sample callback calls into the filter.
    filter.reset();
    FQ_LOG(log::DEV) << " Time to stop filter " << seconds_since(t1);
    return true;
}

// Takes the engine out under the lock, so that engine_present is false at once, and does the slow
// waiting and destruction without holding it.
void HostSlam::end_engine() {
    std::unique_ptr<Algo> ended;
    {
        std::lock_guard<std::mutex> lock(algo_mutex);
        ended = std::move(algo);
    }
    if (!ended) return;
    // Lets outstanding mapping work finish, so that the copy taken next includes it.
    ended->wait_for_mapping();
    auto kept = std::make_unique<Solution>();
    if (MappingInterface* mapping = ended->get_mapping()) {
        // The map is copied inside the callback, because the coordinator and its map go away with
        // the engine a few lines below. Without a coordinator stopped_map is not touched.
        mapping->apply_on_solution([&](Solution& map) { *kept = map; });
        stopped_map = std::move(kept);
    }
    ended.reset();
}

// False when there is no loader, that is before a start or after a stop.
bool HostSlam::pause() { return loader ? loader->pause() : false; }
bool HostSlam::resume() { return loader ? loader->resume() : false; }

// Sent as an edit because the output counters belong to the SLAM thread while it runs. The result
// tells whether a session is running, not that the restart has taken place.
bool HostSlam::restart() {
    DbgFun trace(__FILE__, __LINE__, __PRETTY_FUNCTION__);
    edit_config([this](Config& c) {
        c.enable_restart_pose = true;
        last_map_output_time = -1.0;
        map_output_counter = 90;
    });
    return running.load();
}

// The way for setters on any thread to change config. With a SLAM thread the edit is queued and
// takes effect when apply_config_edits runs; without one it is applied before this returns.
void HostSlam::edit_config(std::function<void(Config&)> edit) {
    std::lock_guard<std::mutex> lock(edits_mutex);
    if (!slam_thread_present) {
        edit(config);
        publish_tof_plane_switch();
        return;
    }
    config_edits.push_back(std::move(edit));
    edits_pending = true;
}

void HostSlam::apply_config_edits() {
    // A test without the lock, so that a call with nothing queued costs little. An edit that
    // arrives just after it stays queued for the next call.
    if (!edits_pending.load()) return;
    std::lock_guard<std::mutex> lock(edits_mutex);
    // Edits run in the order they were queued, so the later of two calls to the same setter wins.
    for (auto& edit : config_edits) edit(config);
    config_edits.clear();
    edits_pending = false;
}

// These three settings bypass the edit queue: each has one slot in which a newer value replaces
// the older. reset_var returns the slots to 0 during the stop that begins each start, so a value
// set before start is lost.
void HostSlam::setDetectorThreshold(int threshold) { pending_threshold = threshold; }
void HostSlam::setDetectorTarget(int target) { pending_target = target; }
void HostSlam::setImageBlur(int blur) { pending_blur = blur; }

void HostSlam::setImuConstraint(double a, double b) {
    // The numbers are captured by value, since the edit may run after this call has returned.
    edit_config([a, b](Config& c) { apply_imu_constraint(c, a, b); });
}
void HostSlam::switchHostDetector() {
    // Changes the switch alone; thresholds and area stay as start left them.
    edit_config([](Config& c) { c.enable_host_detector = true; });
}
void HostSlam::switchEdgeDetector() {
    edit_config([](Config& c) { c.enable_host_detector = false; });
}
void HostSlam::localization(bool on) {
    edit_config([on](Config& c) { c.enable_localization = on; });
    // Prints the requested state at once, even when the edit is still waiting in the queue.
    std::cout << " config.enable_localization = " << (on ? 1 : 0) << std::endl;
}

}  // namespace fq
