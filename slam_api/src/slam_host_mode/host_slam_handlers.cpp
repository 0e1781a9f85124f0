// The host session's output side: the callback set of the SLAM loop, the fusion filter's result
// handler, the registrations of the host session's own callbacks and the plane and surface
// controls.
#include "slam_api/src/slam_host_mode/host_slam.h"

#include "slam/coordinator/mapping_interface.h"
#include "slam/features/detectors/apriltag/tag.h"
#include "slam/impl/time/clock.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/map_file.h"
#include "slam/map/solution.h"
#include "slam/mapping/mapping_services.h"
#include "slam/planes/planar_surface.h"
#include "slam_api/src/api_conversions.h"
#include "slam_api/src/session_settings.h"
#include "slam_api/src/status_report.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

namespace fq {

// One log row of 1 + 4 + 3 + 8 + 6 = 22 positional columns, filled through k: a further column
// needs a larger array, or the last write runs past its end. highest_keyframe_count is read and
// raised here, so the caller must keep it between rows.
std::array<double, 22> slam_info_row(const ResultLoc& r, std::int32_t& highest_keyframe_count,
                                     std::uint64_t reference_point_count) {
    std::array<double, 22> row{};
    std::size_t k = 0;
    row[k++] = r.pose.time * 100.0;
    const std::size_t ranges = r.ranges.size();
    // Filled for exactly two or four ranges, otherwise left at 0: ranges [0, 120) and [120, 200)
    // give 120, 80, 0, 0, while three ranges give four zeros.
    for (std::size_t i = 0; i < 4; ++i)
        row[k++] = (ranges == 2 || ranges == 4) && i < ranges ? double(r.ranges[i].end - r.ranges[i].first) : 0.0;
    row[k++] = double(r.p2ds.size());
    row[k++] = double(r.nb_inliers);
    row[k++] = double(r.more_result.nb_inliers);
    const std::size_t matches = r.inlier_ranges.size();
    for (std::size_t i = 0; i < 8; ++i)
        row[k++] = (matches == 4 || matches == 8) && i < matches
                       ? double(r.inlier_ranges[i].end - r.inlier_ranges[i].first)
                       : 0.0;
    row[k++] = double(r.nb_matches);
    row[k++] = double(r.local_map_size);
    row[k++] = double(r.more_local_map_size);
    // Marks a row whose keyframe count exceeds the maximum so far, so it must come before the next
    // line raises that maximum. With a maximum of 5, a count of 6 gives 200 and raises the maximum
    // to 6; another row with 6 gives 0.
    row[k++] = r.keyframe_count > highest_keyframe_count ? 200.0 : 0.0;
    highest_keyframe_count = std::max(highest_keyframe_count, r.keyframe_count);
    row[k++] = double(r.map_index);
    row[k++] = double(r.count_i3d_from_reference(reference_point_count).first);
    return row;
}

void HostSlam::fill_callback_set() {
    callback_set.on_frames = [this](const w::Frames& frames) { on_frames(frames); };
    callback_set.on_pose = [](const w::PoseT&, w::OnPoseFrom) {};
    callback_set.on_imu = [this](const ImuData& sample) { on_imu(sample); };
    callback_set.on_tof = [this](const std::shared_ptr<w::Frame>& frame) { on_tof(frame); };
    callback_set.on_cloud = [](const std::shared_ptr<w::Frame>&) {};
    callback_set.on_ir = [](const std::shared_ptr<w::Frame>&) {};
    callback_set.on_rgb = [this](const std::shared_ptr<FqSlamRGB>& image) { on_rgb(image); };
    callback_set.on_odometry = [](const OdoData&) {};
    callback_set.on_lidar = [](const LidarData&) {};
    callback_set.on_lost = [this](double time) { on_lost(time); };
    callback_set.on_features = [this](const w::Points2f& points, const std::vector<int>& starts,
                                      w::Descriptors descriptors, int id) {
        on_features(points, starts, descriptors, id);
    };
    callback_set.on_result = [this](const ResultLoc& r) { on_result(r); };
    callback_set.on_stereo_planes = [this](const w::PlaneMap& planes, bool) {
        on_planes(planes, stereo_planes_callback, loop_planes_wanted(config.enable_plan_stereo));
    };
    // On the loop's ToF plane thread: the switches as the SLAM thread last published them.
    callback_set.on_tof_planes = [this](const w::PlaneMap& planes, bool) {
        on_planes(planes, tof_planes_callback, tof_planes_wanted.load());
    };
    callback_set.on_ground_plane = [](w::HPlan*, Solution&) {};
    callback_set.on_loc_info = [this](double time, int on_reference, int inliers, std::array<std::uint64_t, 2> id) {
        on_reference_localisation(time, on_reference, inliers, id);
    };
    callback_set.on_map_restart = [] {};
    callback_set.on_map_jump = [] {};
    callback_set.on_init_state = [this](const bool& imu, const bool& vslam) {
        imu_initialized.store(imu);
        vslam_initialized.store(vslam);
    };
}

bool HostSlam::loop_planes_wanted(bool detector_on) const {
    // Planes made by the surface reconstruction come through its own handler instead.
    return detector_on && !config.surface_enable_planes && !config.surface_enable_instant_planes;
}

// Must follow apply_config_edits, as in on_output; run earlier, it would publish the switches from
// before the edits, and the other threads would keep them until the next output.
void HostSlam::publish_tof_plane_switch() {
    tof_planes_wanted = loop_planes_wanted(config.enable_plan_tof);
    publish_report_switches();
}

// Copies the switches for threads that must not read config. The order of the list must match the
// indices the surface receivers use, such as SURFACE_PLANES, or a receiver would obey the wrong
// switch. Each store stands alone, so a reader can briefly see new and old values mixed.
void HostSlam::publish_report_switches() {
    const bool values[REPORT_SWITCH_COUNT] = {
        config.surface_enable_reconstruction, config.surface_enable_planes,
        config.surface_enable_instant_reconstruction, config.surface_enable_instant_planes,
        config.surface_use_fisheyes, config.enable_plan_stereo, config.restart_plan_stereo,
        config.enable_plan_tof, config.restart_plan_tof, config.enable_mesh};
    for (std::size_t i = 0; i < REPORT_SWITCH_COUNT; ++i) report_switches[i].store(values[i]);
}

// The order matters: edits go into config before the switches are published and before the result
// is judged by localized(config), so the rest of the output is handled under the new settings. The
// result's completion runs ahead of the edits.
void HostSlam::on_output(const w::ProxyOutput& out) {
    if (out.result && out.result->completion) out.result->completion(*out.result);
    apply_config_edits();
    count_loop_closures();
    publish_tof_plane_switch();
    if (algo) {
        // 0 stands for no request. exchange reads and clears in one step, so a value set by
        // another thread meanwhile is neither lost nor applied twice; of several requests between
        // two outputs the last one counts. Without an engine the requests stay pending.
        if (const int v = pending_threshold.exchange(0)) algo->set_detector_threshold(v);
        if (const int v = pending_target.exchange(0)) algo->set_detector_target(v);
        if (const int v = pending_blur.exchange(0)) algo->set_detector_blur(v);
    }
    // deliver_shared_map uses algo without testing it and relies on the test here.
    if (out.result && algo && shared_map_callback && out.result->keyframe_count > 0 && out.result->localized(config))
        deliver_shared_map(*out.result);
    if (configuration.logStatus) {
        // The text is built before the lock is taken. The swapped-out text is destroyed after the
        // unlock, since locals go in reverse order, so readers of frame_timing wait for the swap
        // alone.
        std::stringstream text;
        get_output_timing(text, out);
        std::lock_guard<std::mutex> lock(frame_timing_mutex);
        frame_timing.swap(text);
    }
    if (out.result) on_output_result(*out.result);
    if (map_callback) output_map();
}

// One Pose object is shared by the stereo callback, the pose callback and the log, so its fields
// have to be complete before the first call.
void HostSlam::on_output_result(const ResultLoc& r) {

    auto pose = std::make_shared<Pose>(core_to_api(r.pose, w::FromStereo));
    // The cast drops a fraction: a confidence of 0.9 would become 0 and so give tracking_state 0.
    pose->confidence = static_cast<std::int32_t>(r.confidence(config));
    pose->tracking_state = pose->confidence != 0 ? 1 : 0;
    pose->inlier_count = static_cast<std::int32_t>(r.nb_inliers);
    pose->extra_inlier_count = static_cast<std::int32_t>(r.more_result.nb_inliers);
    pose->localized = r.localized(config);
    pose->localized_on_map = r.is_localized_on_map(config);
    pose->linear_velocity = to_api_array(r.velocity);
    pose->angular_velocity = to_api_array(r.angular_velocity);

    // The mutex covers the lookup alone and the callback runs without it, so the callback may
    // itself reach code that takes pose_source_mutex. The pointer is used after the unlock, so the
    // entry must not be erased meanwhile.
    Callback<void(std::shared_ptr<Pose>)>* stereo_holder = nullptr;
    {
        std::lock_guard<std::mutex> lock(pose_source_mutex);
        const auto it = pose_source_callbacks.find(Pose::FromStereo);
        if (it != pose_source_callbacks.end()) stereo_holder = &it->second;
    }
    if (stereo_holder) stereo_holder->call_if_set(pose);
    // With the fusion filter on, on_filter_state feeds pose_callback; calling it here as well
    // would mix two pose streams.
    if (!configuration.useFusionFilter) pose_callback.call_if_set(pose);

    if (loc_info_callback) {
        auto info = std::make_shared<LocInfo>();
        info->keyframe_ids.assign(r.local_keyframes.begin(), r.local_keyframes.end());
        for (const auto& p : r.local_keyframe_poses) info->keyframe_poses.push_back(core_to_api(p));
        loc_info_callback.call_if_set(info);
    }

    log_slam_pose(pose, r.prior_pose);
    // reference_point_count is raised to at least 0 because a negative value would turn into a
    // huge unsigned count.
    const std::array<double, 22> info =
        slam_info_row(r, highest_keyframe_count, static_cast<std::uint64_t>(std::max(reference_point_count, 0)));
    log_slam_info(std::vector<double>(info.begin(), info.end()));

    if (tag_callback) deliver_tags(r);

    if (configuration.minimalDisplay) {
        std::ostringstream text;
        r.disp(config, text) << std::endl;
        std::cout << text.str();
    }
}

// Sends the whole map the first time, while last_shared_map_time is negative, and after that parts
// made of the result's local keyframes, at most one per period. A result without local keyframes
// sends nothing and leaves the time alone, so the next one can send at once.
void HostSlam::deliver_shared_map(const ResultLoc& r) {
    const double now = w::now();
    std::string bytes;
    if (last_shared_map_time < 0) {
        std::lock_guard<std::mutex> lock(block_map_update);
        bytes = serialize_to_string(algo->get_solution());
    } else if (now - last_shared_map_time > configuration.sharedMapPeriod && !r.local_keyframes.empty()) {
        std::vector<unsigned> keyframes(r.local_keyframes.begin(), r.local_keyframes.end());
        // A limit of 0 or less means no limit; a limit of 10 cuts 25 keyframes to the first 10 in
        // the order of local_keyframes.
        if (configuration.sharedMapKeyframeCount > 0 &&
            keyframes.size() > static_cast<std::size_t>(configuration.sharedMapKeyframeCount))
            keyframes.resize(static_cast<std::size_t>(configuration.sharedMapKeyframeCount));
        Solution part;
        {
            // The part is a separate Solution, so it is serialized after the unlock and map
            // updates are held up for the extraction alone.
            std::lock_guard<std::mutex> lock(block_map_update);
            part = algo->get_solution().extract_keyframes(keyframes);
        }
        bytes = serialize_to_string(part);
    } else {
        return;
    }
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    shared_map_callback.call_if_set(data);
    // The clock is read again so that the period starts when the callback returns: with a period
    // of 5, a delivery begun at 100 that takes 2 allows the next after 107, not 105.
    last_shared_map_time = w::now();
}

void HostSlam::deliver_tags(const ResultLoc& r) {
    for (const auto& [family, tags] : r.objects.tags) {
        for (const Tag& t : tags) {
            if (!t.observed) continue;
            AprilTag tag;
            tag.id = t.id;
            tag.text = family;
            tag.value = t.size;
            // The -1.0 just fills the time field, which is not copied to the tag.
            const Pose pose = core_to_api(w::PoseT(t.square.pose, -1.0));
            tag.pose.rotation = pose.rotation;
            tag.pose.translation = pose.translation;
            tag_callback.call_if_set(tag);
        }
    }
}

void HostSlam::on_frames(const w::Frames& frames) {
    log_frames(frames);
    controller.forwardFrames(frames);
    if (fisheyes_callback) fisheyes_callback.call_if_set(core_to_api(frames));
}

void HostSlam::on_imu(const ImuData& sample) {
    log_imu(sample);
    controller.forwardImu(sample);
    if (imu_callback) imu_callback.call_if_set(std::make_shared<Imu>(core_to_api(sample)));
}

void HostSlam::on_tof(const std::shared_ptr<w::Frame>& frame) {
    if (frame && tof_callback) tof_callback.call_if_set(core_to_api(*frame));
}

void HostSlam::on_rgb(const std::shared_ptr<FqSlamRGB>& image) {
    if (image && rgb_callback) rgb_callback.call_if_set(core_to_api(image));
}

void HostSlam::on_lost(double time) { lost_callback.call_if_set(Timestamp{time}); }

void HostSlam::on_features(const w::Points2f& points, const std::vector<int>& starts,
                           const w::Descriptors& descriptors, int id) {
    if (!features_callback) return;
    auto out = std::make_shared<Detections>();
    if (!starts.empty()) {
        out->id = id;
        out->detections.resize(starts.size());
        // Each camera's points run from its start to the next camera's (the last to the end); a
        // start outside the lists gives that camera no points.
        const std::size_t total = std::min(points.size(), descriptors.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // With starts {0, 50} and 80 points, camera 0 gets 0 to 49 and camera 1 gets 50 to 79.
            // A start of 90 is cut to 80, which leaves an empty interval. max comes before the
            // cast, because a negative int would become a huge size_t.
            const std::size_t begin = std::min<std::size_t>(static_cast<std::size_t>(std::max(starts[i], 0)), total);
            const std::size_t end =
                i + 1 < starts.size() ? std::min<std::size_t>(static_cast<std::size_t>(std::max(starts[i + 1], 0)), total)
                                      : total;
            Detection& d = out->detections[i];
            for (std::size_t j = begin; j < end; ++j) {
                d.points.push_back(Array<float, 2>{{points[j].x(), points[j].y()}});
                Array<short, 16> values;
                for (std::size_t v = 0; v < 16; ++v) values[v] = descriptor_value_to_short(descriptors[j].values[v]);
                d.descriptors.push_back(values);
            }
        }
    }
    features_callback.call_if_set(out);
}

// Groups the matches by camera, with one list per entry of r.ranges, so a camera without matches
// keeps an empty list. i2ds[k] is an index into p2ds: if i2ds[100] is 7, the 2D point p2ds[7] is
// paired with matched_p3ds[100] and the id i3ds[100].
void HostSlam::on_result(const ResultLoc& r) {
    if (!point_matches_callback) return;
    auto out = std::make_shared<PointMatches>();
    out->id = r.link_seq;
    out->timestamp = r.pose.time;
    out->matches.resize(r.ranges.size());
    // Each match range names its camera and an interval of the matched points; an index outside
    // the lists is skipped.
    for (const w::Range& range : r.inlier_ranges) {
        if (range.camera >= out->matches.size()) continue;
        auto& list = out->matches[range.camera];
        for (std::uint64_t k = range.first; k < range.end; ++k) {
            // k only grows, so once it is past one of the lists the rest of the range is too and
            // the loop ends; a bad feature index below concerns one match and skips just that.
            if (k >= r.matched_p3ds.size() || k >= r.i2ds.size() || k >= r.i3ds.size()) break;
            const std::uint32_t feature = r.i2ds[k];
            if (feature >= r.p2ds.size()) continue;
            PointMatches::Triple triple;
            const auto& p = r.matched_p3ds[k];
            triple.p3d = Array<double, 3>{{double(p.x()), double(p.y()), double(p.z())}};
            triple.p2d = Array<float, 2>{{r.p2ds[feature].x(), r.p2ds[feature].y()}};
            triple.id = r.i3ds[k];
            list.push_back(triple);
        }
    }
    point_matches_callback.call_if_set(out);
}

// Conversion is skipped when no callback is set or the source is switched off. An empty plane map
// is not reported, so a listener can't take silence to mean that its last planes still exist.
void HostSlam::on_planes(const w::PlaneMap& planes, Callback<void(std::shared_ptr<const std::vector<Plane>>)>& holder,
                         bool enabled) {
    if (!holder || !enabled) return;
    auto out = std::make_shared<std::vector<Plane>>();
    out->reserve(planes.size());
    for (const auto& [key, surface] : planes) out->push_back(core_to_api(surface, key));
    if (!out->empty()) holder.call_if_set(out);
}

// Reports on_reference / inliers, forced to 0 unless on_reference exceeds the configured minimum:
// 60 of 120 gives 0.5 with a minimum of 40 and 0 with a minimum of 60. No inliers gives 0 instead
// of a division by zero.
void HostSlam::on_reference_localisation(double, int on_reference, int inliers, std::array<std::uint64_t, 2> map_id) {
    double ratio = inliers != 0 ? double(on_reference) / double(inliers) : 0.0;
    if (static_cast<std::int64_t>(on_reference) <= static_cast<std::int64_t>(config.min_inlier_to_be_localized))
        ratio = 0.0;
    if (reference_localisation_callback) {
        // With cslam_reset_map the value is an inlier score, not a ratio: 75 inliers give 55, 20
        // or fewer give 0, 120 or more give 100.
        const float value = config.cslam_reset_map ? float(std::clamp(double(inliers) - 20.0, 0.0, 100.0)) : float(ratio);
        reference_localisation_callback.call_if_set(value);
    }
    if (!shared_map_localisation_callback) return;
    bool on_shared_map = false;
    {
        std::lock_guard<std::mutex> lock(reference_map_id_mutex);
        on_shared_map = map_id == reference_map_id;
    }
    if (on_shared_map) shared_map_localisation_callback.call_if_set(float(ratio));
}

void HostSlam::on_filter_state(const w::Filter::OutputState& state) {
    auto pose = std::make_shared<Pose>(core_to_api(state.pose, state.poseFrom));
    // Converting NaN or infinity to an integer is undefined, so a confidence that is not finite
    // counts as 0, which also gives tracking_state 0.
    pose->confidence = static_cast<std::int32_t>(std::isfinite(state.confidence) ? state.confidence : 0.0);
    pose->tracking_state = pose->confidence > 0 ? 1 : 0;
    pose->linear_velocity = to_api_array(state.speed);
    pose->linear_acceleration = to_api_array(state.linAcc);
    pose->angular_velocity = to_api_array(state.gyro);
    pose->angular_acceleration = to_api_array(state.angAcc);
    log_filter_pose(pose);
    pose_callback.call_if_set(pose);
    Callback<void(std::shared_ptr<Pose>)>* holder = nullptr;
    {
        std::lock_guard<std::mutex> lock(pose_source_mutex);
        const auto it = pose_source_callbacks.find(core_to_api(state.poseFrom));
        if (it != pose_source_callbacks.end()) holder = &it->second;
    }
    if (holder) holder->call_if_set(pose);
}

void HostSlam::onPointCloud(std::function<void(std::shared_ptr<const PointClouds>)> callback) {
    (point_cloud_callback = std::move(callback)), "fq::HostSlam::onPointCloud";
}
void HostSlam::onSurface(std::function<void(std::shared_ptr<const Surfaces>)> callback) {
    (surface_callback = std::move(callback)), "fq::HostSlam::onSurface";
}
// The holder also steers the controls: when configuration.planes is off, startPlaneDetection,
// stopPlaneDetection and resetStereoPlanes touch the stereo detector only if this is set, so
// register it before calling them.
void HostSlam::onStereoPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)> callback) {
    (stereo_planes_callback = std::move(callback)), "fq::HostSlam::onStereoPlanes";
}
void HostSlam::onTofPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)> callback) {
    (tof_planes_callback = std::move(callback)), "fq::HostSlam::onTofPlanes";
}
void HostSlam::onSharedMap(std::function<void(const std::vector<std::uint8_t>&)> callback) {
    (shared_map_callback = std::move(callback)), "fq::HostSlam::onSharedMap";
}
bool HostSlam::onAprilTag(std::function<void(const AprilTag&)> callback) {
    // An empty callback must clear the holder. Wrapped in the lambda, it would make tag_callback
    // look set, and the first observed tag would throw std::bad_function_call.
    if (callback)
        (tag_callback = [callback = std::move(callback)](AprilTag tag) { callback(tag); }), "fq::HostSlam::onAprilTag";
    else
        (tag_callback = nullptr), "fq::HostSlam::onAprilTag";
    return true;
}

// Runs f on the engine's surface reconstruction and returns whether there was one. algo_mutex is
// held throughout, so f must not call methods that take it, such as this one or trySwitchToMap.
// found is captured by reference, which relies on apply_on_mapping finishing the lambda before it
// returns.
bool HostSlam::with_surface(const std::function<void(sr::SurfaceReconstructionInterface&)>& f) {
    std::lock_guard<std::mutex> lock(algo_mutex);
    if (!algo) return false;
    bool found = false;
    algo->apply_on_mapping([&](MappingInterface* mapping) {
        sr::SurfaceReconstructionInterface* surface = mapping ? mapping->surface_reconstruction() : nullptr;
        if (!surface) return;
        found = true;
        f(*surface);
    });
    return found;
}

// The receivers run on the reconstruction's workers (or the mapping thread); they read the
// switches the SLAM thread published, never the live configuration.
void HostSlam::register_surface_handlers() {
    with_surface([this](sr::SurfaceReconstructionInterface& surface) {
        surface.onPointCloud([this](std::shared_ptr<const PointClouds> clouds) {
            if (report_switches[SURFACE_RECONSTRUCTION]) point_cloud_callback.call_if_set(std::move(clouds));
        });
        surface.onSurface([this](std::shared_ptr<const Surfaces> surfaces) {
            if (report_switches[SURFACE_RECONSTRUCTION] || report_switches[INSTANT_RECONSTRUCTION])
                surface_callback.call_if_set(std::move(surfaces));
        });
        surface.onPlanes([this](std::shared_ptr<const std::vector<Plane>> planes) {
            if (!report_switches[SURFACE_PLANES] && !report_switches[INSTANT_PLANES]) return;
            // One plane source serves both plane callbacks: the fisheye switch decides which of
            // the two gets the list.
            if (report_switches[SURFACE_FISHEYES])
                stereo_planes_callback.call_if_set(std::move(planes));
            else
                tof_planes_callback.call_if_set(std::move(planes));
        });
    });
}

// True means that the session runs with an engine, not that reconstruction began: with
// configuration.reconstruction off, nothing is started and the answer is the same.
bool HostSlam::startSurfaceReconstruction() {
    if (!engine_present() || !running.load()) return false;
    if (configuration.reconstruction) with_surface([](sr::SurfaceReconstructionInterface& s) { s.startReconstruction(); });
    return true;
}
bool HostSlam::stopSurfaceReconstruction() {
    if (!engine_present() || !running.load()) return false;
    if (configuration.reconstruction) with_surface([](sr::SurfaceReconstructionInterface& s) { s.stopReconstruction(); });
    return true;
}

// With configuration.planes the surface reconstruction detects the planes; otherwise the loop's
// detectors are asked for through edit_config, one for each plane callback that is set. With
// neither set nothing changes and the answer is false.
bool HostSlam::startPlaneDetection() {
    if (!engine_present() || !running.load()) return false;
    if (configuration.planes) {
        with_surface([](sr::SurfaceReconstructionInterface& s) { s.startPlaneDetection(); });
        return true;
    }
    const bool stereo = static_cast<bool>(stereo_planes_callback);
    const bool tof = static_cast<bool>(tof_planes_callback);
    if (stereo) edit_config([](Config& c) { c.restart_plan_stereo = true; });
    if (tof) edit_config([](Config& c) { c.restart_plan_tof = true; });
    return stereo || tof;
}

// The plane switches belong to the running SLAM thread and are not read here: with a plane holder
// set the answer is true whether or not the loop still had that detector on.
bool HostSlam::stopPlaneDetection() {
    if (!engine_present() || !running.load()) return false;
    if (configuration.planes) {
        with_surface([](sr::SurfaceReconstructionInterface& s) { s.stopPlaneDetection(); });
        return true;
    }
    const bool stereo = static_cast<bool>(stereo_planes_callback);
    const bool tof = static_cast<bool>(tof_planes_callback);
    if (stereo) edit_config([](Config& c) { c.enable_plan_stereo = false; });
    if (tof) edit_config([](Config& c) { c.enable_plan_tof = false; });
    return stereo || tof;
}

// configuration.fisheyes decides whose planes the surface reconstruction makes. With planes and
// fisheyes on, this restarts it, while resetTofPlanes goes on to the loop's ToF detector and needs
// its callback.
bool HostSlam::resetStereoPlanes() {
    if (!engine_present() || !running.load()) return false;
    if (configuration.planes && configuration.fisheyes) {
        restart_surface_planes();
        return true;
    }
    if (!stereo_planes_callback) return false;
    edit_config([](Config& c) { c.restart_plan_stereo = true; });
    return true;
}

bool HostSlam::resetTofPlanes() {
    if (!engine_present() || !running.load()) return false;
    if (configuration.planes && !configuration.fisheyes) {
        restart_surface_planes();
        return true;
    }
    if (!tof_planes_callback) return false;
    edit_config([](Config& c) { c.restart_plan_tof = true; });
    return true;
}

// Stop and start share one with_surface call, so algo_mutex is held across both and another
// thread's start or stop through with_surface can't fall between them.
void HostSlam::restart_surface_planes() {
    with_surface([](sr::SurfaceReconstructionInterface& s) {
        s.stopPlaneDetection();
        s.startPlaneDetection();
    });
}

// The result is not null: without an engine, a surface reconstruction or a cloud, the caller gets
// an empty object. getSurface does the same.
std::shared_ptr<const PointClouds> HostSlam::getPointCloud() {
    std::shared_ptr<const PointClouds> out;
    with_surface([&](sr::SurfaceReconstructionInterface& s) { out = s.getPointCloud(); });
    return out ? out : std::make_shared<const PointClouds>();
}
std::shared_ptr<const Surfaces> HostSlam::getSurface() {
    std::shared_ptr<const Surfaces> out;
    with_surface([&](sr::SurfaceReconstructionInterface& s) { out = s.getSurface(); });
    return out ? out : std::make_shared<const Surfaces>();
}

}  // namespace fq
