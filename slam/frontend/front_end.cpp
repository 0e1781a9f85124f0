/*
 * Runs the per-frame pipeline of two front ends: take over the local map that mapping has
 * finished, localise, judge whether a keyframe is wanted, and queue at most one mapping job.
 * FrontEndCore holds the steps, while Algo3 and Algo4 set their order and differ in how they adopt
 * a second map. localize() fills the condition that map() reads, so it has to run first. The
 * second map has its own worker; map2_mutex guards its coordinator and callback, and pending2 and
 * finished2 tell the SLAM thread when its relocalisation can be collected.
 */
#include "slam/frontend/front_end.h"

#include "slam/core/rotation_stats.h"
#include "slam/frame/result.h"
#include "slam/geometry/frames.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/map/solution.h"
#include "slam/mapping/keyframe_selection.h"

#include <climits>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace fq {

namespace {

const char* text(bool b) { return b ? "true" : "false"; }

LocalBase empty_local_base() { return LocalBase(std::array<std::uint64_t, 2>{0, 0}); }

// Window × 5 without overflow: the presets use INT_MAX for "no window".
int widened(int window) { return window > INT_MAX / 5 ? INT_MAX : (window < INT_MIN / 5 ? INT_MIN : window * 5); }

// The keyframe decision holds the inlier ratio against 2.5 times the session's "ratio": a stereo
// rig asks for a keyframe while at most half of its features are map inliers. At the ratio alone it
// waited until fewer than a fifth were: keyframes about 0.6 m apart at 2 m depth, each point seen
// from few keyframes, and the bundle adjustment left points and keyframes off by millimetres. The
// features include a wide lens's outer band (a fifth of them on a wide stereo module), matched like
// the rest: half of all the features keeps the keyframes as dense as two fifths of the inner ones.
constexpr double kKeyframeInlierRatioFactor = 2.5;

// Used twice: localize() feeds it to the keyframe condition, and map() asks a running optimisation
// to stop when it fails. With a ratio setting of 0.2 the measured ratio must exceed 0.5, and the
// pose must also count as localised.
bool enough_inliers_for_keyframes(const ResultLoc& loc, const Config& config) {
    if (config.tracking_mode) return loc.enough_inliers(config);
    return loc.ratio(config) > kKeyframeInlierRatioFactor * config.ratio && loc.localized(config);
}

// Besides the windows, this replaces the score limit and descriptor type with the general
// descriptor settings, so a widened search also matches by different rules. It changes
// localize()'s own Config copy.
void widen(w::PointsMatcherConfig& m, const Config& config) {
    m.window_x = widened(m.window_x);
    m.window_y = widened(m.window_y);
    m.min_score = float(config.descriptor_score);
    m.descriptor_type = std::uint32_t(config.descriptor_type);
}

}  // namespace

// The mapping member copies make_coordinator before the later initialiser moves it away. Members
// are initialised in declaration order, not in the order written here, so mapping has to stay
// declared ahead of make_coordinator.
FrontEndCore::FrontEndCore(Config config, FrontEndOptions options, bool alternative_)
    : mapping(config, options.make_coordinator),
      local_base2(empty_local_base()),
      worker2("wq_slam_map2", -1),
      localizator(alternative_ ? std::make_shared<Localizator2>(config, options.localization)
                               : std::make_shared<Localizator>(config, options.localization)),
      alternative(alternative_),
      make_coordinator(options.make_coordinator ? std::move(options.make_coordinator)
                                                : CoordinatorFactory(&make_default_coordinator)),
      clock(options.clock ? std::move(options.clock) : std::function<double()>(&w::now)) {}

FrontEndCore::~FrontEndCore() {
    // Waits for a pending job on the second worker before the members go, since that job holds
    // plain pointers to the second coordinator and to local_base2.
    reset(true, true);
    worker2.stop_work();
}

void FrontEndCore::reset(bool reset_localizer, bool reset_map) {
    mapping.reset(reset_map);
    {
        // A switch request from the session's thread may come at any time, also while the loop
        // starts and resets the front end.
        std::lock_guard<std::mutex> lock(map2_mutex);
        if (pending2) {
            FQ_LOG(fq::log::DEBUG) << "Waiting for mapping to stop " << pending2.load();
            // The job must end before the flags are cleared; finishing later, it would leave a
            // result from before the reset to be collected.
            worker2.wait();
        }
        pending2 = false;
        finished2 = false;
        switch_requested = false;
    }
    // Allows reset_shared_map() to act once more after this reset.
    cslam_reset_pending = true;
    if (reset_localizer) {
        FQ_LOG(fq::log::DEV) << "";
        localizator->reset();
        FQ_LOG(fq::log::DEV) << "";
    }
    mapping_allowed = true;
    post_keyframe_step = 0;
    nb_localized = 0;
    nb_localized_on_map = 0;
    nb_frames = 0;
    last_jump_count = 0;
    completely_lost = false;
    first_localized_time = -1.0;
    condition.reset();
    // Three entries, oldest at index 0 and newest at index 2. The tests on it ask for full(), so
    // they stay off until three frames have been pushed.
    pose_history = boost::circular_buffer<std::pair<w::PoseT, bool>>(3);
}

void FrontEndCore::wait_for_mapping() {
    // Both workers are waited for, because a relocalisation on the second map may be running
    // beside the main mapping job.
    mapping.worker.wait();
    worker2.wait();
}

// slam() returns at once on true, so frame counters, condition and pose history stay as the last
// real frame left them. Zero inliers keep the result from passing as localised.
bool FrontEndCore::reject_empty(const w::Frames& frames, ResultLoc& loc) {
    if (!frames.frames.empty()) return false;
    FQ_LOG(fq::log::WARNING) << "Empty frame set: frame skipped";
    loc.nb_inliers = 0;
    loc.loc_status = loc_status_word(LocStatus{false, true});
    return true;
}

void FrontEndCore::wait_and_collect() {
    // localize() reads this flag to decide whether a pose delivered by mapping should replace the
    // current one, so the call belongs directly before it.
    local_base_updated = mapping.try_update_local_map(localizator->local_base);
}

// Config comes by value: the widened windows, low-speed settings and shorter keyframe distance set
// below end with this call, and map() receives the caller's settings again.
void FrontEndCore::localize(const w::Frames& frames, ResultLoc& loc, Config config) {
    LocalBase& lb = localizator->local_base;
    if (lb.reloc_mode > 0)
        FQ_LOG(fq::log::DEV) << couleur.bold() << couleur.red() << " LB  RELOC SUCCEED (" << lb.reloc_mode << ") with "
                             << lb.reloc_inliers << " inliers !!!! " << couleur.reset();
    ++nb_frames;
    condition.clear();
    const std::vector<std::uint32_t> keyframes_before = lb.keyframes;

    loc.reloc_mode = 0;
    if (!lb.local_map.p3ds.empty()) loc.map_initialized = 1;

    const bool jump = std::int64_t(lb.jump_count) > std::int64_t(last_jump_count);
    // Tells how the previous frame ended, so it has to be read before loc is reset below.
    const bool localized_before = loc.localized(config);
    std::optional<fq::Transform_<double>> correction;
    // A pose from mapping is taken only with a new local map or after a lost frame. A localised
    // device without news from mapping keeps its own pose.
    if (local_base_updated || !localized_before) {
        if (jump) {
            if (alternative) {
                FQ_LOG(fq::log::DEV) << " LP Jump detected " << lb.jump_count << ", last was " << last_jump_count;
            } else {
                FQ_LOG(fq::log::INFO) << " LP Jump detected " << lb.jump_count << ", last was " << last_jump_count
                                      << " reloc mode " << lb.reloc_mode << ", " << lb.local_map.p3ds.size() << " 3D";
            }
            last_jump_count = std::int32_t(lb.jump_count);
            loc.jump_count = std::int32_t(lb.jump_count);
            // The default front end dates the pose with the stored set (the previous call's) until
            // detection sets the new frame's time. A loop-closure correction moves the pose brought
            // to this frame, and the history, with the map around them: the relocalised pose is
            // that of the earlier frame the mapping job ran on and lags this one by the motion
            // between the two.
            const w::PoseT target = lb.world_correction ? w::PoseT(*lb.world_correction * loc.pose, loc.pose.time)
                                                        : lb.reloc_pose;
            loc.pose = alternative ? target : w::PoseT(target, loc.frames.sec());
            if (lb.world_correction) {
                correction = lb.world_correction;
                // History and pose must share one map frame. Left alone, a correction of 0.3 m
                // would look like motion when the next frame predicts from the entries before and
                // after it, and would pull on a static pose being blended with the previous one.
                for (auto& entry : pose_history) entry.first = w::PoseT(*correction * entry.first, entry.first.time);
            }
            if (!alternative) {
                std::ostringstream os;
                os << std::fixed << std::setprecision(5) << " Reloc pose: " << loc.pose.time << "/" << loc.frames.sec()
                   << " T= " << loc.pose.t.transpose();
                FQ_LOG(fq::log::INFO) << os.str();
            }
            // Being positive, this value widens the matching below and keeps the large-step test
            // off for this frame.
            loc.reloc_mode = 10;
        } else if (lb.reloc_mode > 0) {
            loc.reloc_mode = lb.reloc_mode;
            loc.pose = alternative ? lb.reloc_pose : w::PoseT(lb.reloc_pose, loc.frames.sec());
        }
    }
    if (loc.reloc_mode > 0) condition.nb_localized_since_keyframe = 0;

    loc.reset_all_except_pose();
    // Assigned after the reset, so what loc carries out of this call is this frame's correction,
    // or nothing when no correction was applied.
    loc.world_correction = correction;

    // Translation-only updates need a previously localised pose with a non-zero velocity. They are
    // switched on only with IMU fusion; without it the configured value stays.
    if (config.use_update_translation_only) {
        if (!localized_before || loc.velocity == Eigen::Vector3d::Zero())
            config.update_translation_only = false;
        else if (config.enable_imu_fusion)
            config.update_translation_only = true;
    }

    // The current frame has not been pushed yet, so index 2 is the previous frame and index 1 the
    // one before it.
    const bool history_full = pose_history.full();
    const bool last_two_localized = history_full && pose_history[1].second && pose_history[2].second;
    // A jump or relocalisation counts here only together with a new local map. Algo4 widens the
    // search for that alone, whereas Algo3 also does so after any lost frame.
    const bool re_anchored = local_base_updated && (jump || loc.reloc_mode > 0);
    if (alternative ? re_anchored : (!localized_before || re_anchored)) {
        if (alternative)
            FQ_LOG(fq::log::DEV) << " USE WIDER MATCHING WINDOWS because reloc mode= " << loc.reloc_mode
                                 << " and has jump = " << text(jump);
        else
            FQ_LOG(fq::log::DEV) << " USE WIDER MATCHING WINDOWS because !was_localized " << text(!localized_before)
                                 << ", reloc mode= " << loc.reloc_mode << " and has jump = " << text(jump);
        config.update_translation_only = false;
        // Forcing fusion on also skips the constant-motion prediction below, which would otherwise
        // extend a motion onto a pose that was just re-anchored or lost.
        config.enable_imu_fusion = true;
        widen(config.loc_matcher, config);
        widen(config.loc_matcher2, config);
    } else if (config.low_speed_test && loc.device_still && last_two_localized) {
        // Reached only when the search was not widened, so low-speed settings never meet a fresh
        // relocalisation.
        config.set_low_speed();
        FQ_LOG(fq::log::DEV) << "Using low speed setting  " << loc.imu_last.gyro.norm() << " "
                             << loc.imu_last.accel.norm();
    }

    if (!config.enable_imu_fusion && last_two_localized) {
        // Without fusion the last motion is repeated, which holds only for equal time steps: 33.3
        // ms followed by 34 ms passes the 2.5 ms limit, while 33.3 ms followed by 66.7 ms leaves
        // the pose as it is.
        const double d1 = pose_history[2].first.time - pose_history[1].first.time;
        const double d2 = loc.pose.time - pose_history[2].first.time;
        if (std::abs(d1 - d2) >= 0.0025) {
            FQ_LOG(fq::log::WARNING) << "Fisheyes not even";
        } else {
            loc.pose = fq::from_coordinate_system_of(fq::Transform_<double>(loc.pose),
                                                     w::relative(pose_history[1].first, pose_history[2].first));
        }
    }

    // Keeps the starting guess, because detection overwrites the pose.
    loc.prior_pose = loc.pose;
    loc.loc_status = loc_status_word(localizator->detect_and_localize(frames, loc, config));
    loc.map_id = lb.local_map.map_id;

    // Index 2 is still the previous frame, so two localised frames in a row are needed, with the
    // device reported static.
    const bool is_static = loc.localized(config) && loc.device_static && pose_history.full() && pose_history[2].second;
    // Blending waits until the last motion lies more than 0.25 s before the newest IMU sample, so
    // a short pause does not hold the pose back.
    const bool static_long = is_static && loc.last_motion_time < loc.imu_last.time - 0.25;
    if (config.detect_static_device && static_long) {
        const w::PoseT& previous = pose_history[2].first;
        const double weight = config.loc_interpolation_factor;
        loc.pose.R = w::rotation_linear_interpolation(loc.pose.R, previous.R, weight);
        // Pulls the new position towards the previous one by the weight: from 1.10 m with a
        // previous 1.00 m and weight 0.8 the result is 1.02 m. A weight of 0 leaves the position
        // as measured.
        loc.pose.t = loc.pose.t + (previous.t - loc.pose.t) * weight;
        FQ_LOG(fq::log::DEV) << couleur.bold() << couleur.red() << " FORCE STATIC MOTION " << loc.imu_last.gyro.norm()
                             << " " << loc.imu_last.accel.norm() << couleur.reset();
    } else {
        FQ_LOG(fq::log::DEV) << " IMU " << loc.imu_last.gyro.norm() << " " << loc.imu_last.accel.norm();
    }
    // Has to precede the force_keyframe_new() call below, which reads the shortened distance. A
    // map with a single keyframe gets it too, even while the device moves.
    if (config.low_speed_test && (is_static || loc.keyframe_count == 1)) {
        config.max_distance_between_keyframe = 0.1;
        FQ_LOG(fq::log::DEV) << " USING config.max_distance_between_keyframe = " << 0.1;
    }

    // Pushing drops the oldest entry once three are held. From here on index 2 is the current
    // frame and index 1 the previous one.
    pose_history.push_back({loc.pose, loc.localized(config)});

    // Three localised frames in a row with more than 0.25 m between the last two are taken as a
    // wrong pose; at 30 frames a second that is 7.5 m/s. Jumps and relocalisations are exempt
    // because they move the pose on purpose.
    if (loc.reloc_mode == 0 && !jump && pose_history.full() && pose_history[0].second && pose_history[1].second &&
        pose_history[2].second && distance3D(pose_history[1].first, pose_history[2].first) > 0.25) {
        if (alternative)
            FQ_LOG(fq::log::WARNING) << "Force lost because of bad pose estimation";
        else
            FQ_LOG(fq::log::WARNING) << "Force lost because of bad pose estimation " << pose_history[1].first.t.norm()
                                     << " " << pose_history[2].first.t.norm();
        loc.nb_inliers = 0;
    }

    condition.b_enough_images = nb_frames > config.min_images_before_adding_keyframe;

    const bool localized = loc.localized(config);
    if (!localized) {
        if (local_base_updated && loc.reloc_mode > 0) FQ_LOG(fq::log::DEBUG) << " RELOC SUCCEED BUT LOC FAILED ! ";
        if (loc.map_initialized) {
            loc.tic("Lost");
            loc.toc("Lost");
        }
        // After a loss the count climbs from -5, so with a minimum of 2 it takes eight localised
        // frames to get above it and allow a keyframe again.
        condition.nb_localized_since_keyframe = -5;
    } else {
        ++condition.nb_localized_since_keyframe;
        ++nb_localized;
        if (loc.is_localized_on_map(config)) ++nb_localized_on_map;
    }

    condition.b_skip_keyframe = skip_keyframe(lb.poses, loc.pose, config.min_distance_between_keyframe,
                                              config.min_angle_between_keyframe);
    condition.b_force_keyframe = force_keyframe_new(lb.poses, loc.pose, config.max_distance_between_keyframe,
                                                    config.max_angle_between_keyframe);
    condition.b_enough_inlier = enough_inliers_for_keyframes(loc, config);
    // With add_lost_kf a localised pose is sufficient; otherwise it has to be localised on the
    // map.
    condition.b_is_localized = config.add_lost_kf ? loc.localized(config) : loc.is_localized_on_map(config);
    condition.motion_too_fast = config.light_mode ? false : loc.gyro_norm > 10.0;
    condition.b_count_since_last_keyframe =
        condition.nb_localized_since_keyframe > config.min_localization_before_adding_keyframe;

    loc.map_jumped = jump;
    loc.pose_jumped = jump;
    condition.set_current_nb_features(loc.p2ds.size());
    loc.jump_or_disjoint = jump || disjoint_kfs(keyframes_before, lb.keyframes);

    // Being localised on the map clears the state. Otherwise it is set once a second frame has
    // been localised since the reset, or at once with cslam, where a shared map may exist before
    // any frame is localised.
    completely_lost = loc.is_localized_on_map(config) ? false : (nb_localized > 1 || config.cslam);

    condition.map_is_init = loc.map_initialized != 0;
    condition.need_map_optimization = post_keyframe_step != 0;
    // Integer divisions; a Config without cameras counts the features as one camera's.
    const std::int64_t per_camera =
        std::int64_t(loc.p2ds.size()) / std::int64_t(config.num_camera > 0 ? config.num_camera : 1);
    // With a target of 400 and two cameras, 201 features give 100 each and fail, while 202 give
    // 101 and pass.
    condition.number_of_features_is_good = std::int64_t(config.loc_detection.target / 4) < per_camera;
    condition.has_been_completely_lost = completely_lost;
}

bool FrontEndCore::map(const w::Frames& frames, ResultLoc& loc, Config config) {
    const bool skipped = loc_status_of(loc.loc_status).skipped;
    const bool wanted = static_cast<bool>(condition);
    // A running optimisation is interrupted only for a keyframe that is urgent, meaning wanted
    // while inliers are short. A keyframe wanted with enough inliers waits for it to end.
    const bool stop = mapping_allowed && !skipped && wanted && !enough_inliers_for_keyframes(loc, config);
    // While mapping is busy this frame hands over nothing. The keyframe count is not restarted on
    // this path, so the request can come up again on the next frame.
    if (mapping.stop_map_optimization(stop)) {
        FQ_LOG(fq::log::DEV) << "Mapping is busy, stop condition: " << text(stop);
        return false;
    }
    if (!mapping_allowed || skipped) return false;

    const std::string T = std::to_string(frames.sec());
    // Until a map exists, this setting starts it through motion_init() and not through an ordinary
    // keyframe.
    const bool by_motion = !loc.map_initialized && config.use_imu_init_threshold;

    if (wanted) {
        condition.nb_localized_since_keyframe = 0;
        if (by_motion) {
            // Jobs run on the mapping worker while the SLAM thread goes on changing loc, so each
            // captures its own copy. The coordinator and the local map to fill are passed in when
            // the job runs, not captured.
            mapping.forward_to_mapping(
                [loc](std::unique_ptr<FrontEndCoordinator>& c, LocalBase& lb) mutable {
                    // loc says there was no map when the job was made, but an earlier job may have
                    // started one since.
                    if (c->map_is_initialized()) {
                        FQ_LOG(fq::log::WARNING) << "Map is already initialized";
                        return;
                    }
                    FQ_LOG(fq::log::DEV) << " parallel motion init ";
                    if (c->motion_init(loc)) {
                        lb = c->update_kfs(loc);
                        // A positive mode makes a later localize() adopt reloc_pose and search
                        // with wider windows, as after a relocalisation.
                        lb.reloc_mode = 8;
                        lb.reloc_pose = loc.pose;
                    }
                },
                T + "  Mapping motion init ");
            return true;
        }
        mapping.forward_to_mapping(
            [loc](std::unique_ptr<FrontEndCoordinator>& c, LocalBase& lb) mutable {
                FQ_LOG(fq::log::DEV) << " parallel mapping 1 ";
                c->map(loc);
                // The count is read after map() has worked on the job's copy. While it is zero
                // there is no keyframe to build from, and lb is left as it was.
                if (loc.keyframe_count != 0) lb = c->update_kfs(loc);
            },
            T + "  Add keyframe ");
        // The follow-up steps and the true result are kept for keyframes added to an existing map;
        // the job that may create the first one reports false.
        post_keyframe_step = loc.map_initialized ? 1 : 0;
        return loc.map_initialized != 0;
    }
    // Without a map there is no local map to update and nothing to relocalise against.
    if (by_motion) return false;

    auto update_local_base = [loc](std::unique_ptr<FrontEndCoordinator>& c, LocalBase& lb) mutable {
        lb = c->update_kfs(loc);
    };
    // The local map is rebuilt last so that it shows the optimised state; before update_map() it
    // would hold the old one.
    auto full_update = [loc](std::unique_ptr<FrontEndCoordinator>& c, LocalBase& lb) mutable {
        c->enable_optimization(true);
        c->update_map();
        lb = c->update_kfs(loc);
    };
    // Comes before the tests on localisation, so a forced optimisation runs even when the pose is
    // lost, and post_keyframe_step keeps its value for a later frame.
    if (mapping.forcedOptimizationNeeded()) {
        FQ_LOG(fq::log::DEBUG) << " Start forced optimization ";
        mapping.forward_to_mapping(
            [full_update](std::unique_ptr<FrontEndCoordinator>& c, LocalBase& lb) mutable {
                FQ_LOG(fq::log::DEV) << " FORCE PARALLEL OPTIMIZATION ";
                full_update(c, lb);
            },
            T + " Forced full map update");
    } else if (loc.is_localized_on_map(config)) {
        // After a keyframe, the next frame on the map updates the local map (1 to 2), the one
        // after runs the full optimisation (2 to 0), and later frames only update the local map
        // until another keyframe is taken.
        if (post_keyframe_step == 1) {
            FQ_LOG(fq::log::DEV) << " Call update kfs " << (alternative ? 923 : 990);
            mapping.forward_to_mapping(update_local_base, T + " Update LocalBase just after added keyframe");
            post_keyframe_step = 2;
        } else if (post_keyframe_step == 2) {
            FQ_LOG(fq::log::DEV) << " assign parallel mapping 2 ";
            mapping.forward_to_mapping(
                [full_update](std::unique_ptr<FrontEndCoordinator>& c, LocalBase& lb) mutable {
                    FQ_LOG(fq::log::DEV) << " parallel mapping 2 ";
                    full_update(c, lb);
                },
                T + " Full Map update");
            post_keyframe_step = 0;
        } else {
            mapping.forward_to_mapping(update_local_base, T + " Update LocalBase");
        }
    } else if (!skipped && loc.map_initialized) {
        // Algo4 needs only add_lost_kf. Algo3 also requires less than 4 s since the lost reference
        // pose and enough features: with a minimum of 15 inliers, at least 46.
        const bool update_while_lost =
            config.add_lost_kf &&
            (alternative || (loc.pose.time - loc.lost_reference_pose.time < 4.0 &&
                             3 * config.min_inlier_to_be_localized < loc.p2ds.size()));
        if (update_while_lost) {
            if (alternative) {
                mapping.forward_to_mapping(
                    [loc](std::unique_ptr<FrontEndCoordinator>& c, LocalBase& lb) mutable {
                        c->map(loc);
                        lb = c->update_kfs(loc);
                    },
                    T + " Update KFS while lost");
            } else {
                mapping.forward_to_mapping(
                    [loc](std::unique_ptr<FrontEndCoordinator>& c, LocalBase& lb) mutable {
                        FQ_LOG(fq::log::DEBUG) << couleur.cyan() << " Fwd2Map: reloc instead of KF " << couleur.reset();
                        // Relocalising first lets the frame rejoin the existing map. Only when
                        // that fails does it become a keyframe, and on success lb already holds
                        // what call_reloc() found.
                        if (!c->call_reloc(loc, lb)) {
                            FQ_LOG(fq::log::DEBUG) << couleur.cyan() << " Fwd2Map: KF after reloc" << couleur.reset();
                            c->map(loc);
                            lb = c->update_kfs(loc);
                        } else {
                            FQ_LOG(fq::log::DEV) << couleur.bold() << " Parallel reloc SUCCEED mode:" << lb.reloc_mode
                                                 << ", inliers " << lb.reloc_inliers << couleur.reset();
                        }
                    },
                    T + " Update KFS while lost");
            }
            // A keyframe may follow from this job, so it is reported like one.
            completely_lost = false;
            return true;
        }
        // A static device would keep presenting the same view, so the setting saves the repeated
        // attempts until it moves.
        if (config.disable_reloc_when_static && loc.device_static) {
            FQ_LOG(fq::log::DEBUG) << "Skip relocalization because device is static";
        } else {
            FQ_LOG(fq::log::DEV) << " start reloc thread ";
            mapping.forward_to_mapping(
                [loc](std::unique_ptr<FrontEndCoordinator>& c, LocalBase& lb) mutable {
                    if (c->call_reloc(loc, lb))
                        FQ_LOG(fq::log::DEV) << couleur.bold() << " Parallel reloc SUCCEED mode:" << lb.reloc_mode
                                             << ", inliers " << lb.reloc_inliers << couleur.reset();
                    else
                        FQ_LOG(fq::log::DEV) << couleur.bold() << couleur.red() << " Parallel reloc FAILED "
                                             << couleur.reset();
                },
                T + " Call RELOCALIZATION");
        }
    }
    return false;
}

void FrontEndCore::forward_to_mapping2(std::function<void()> job, const std::string& name) {
    // Cleared before the job is assigned: a quick job could finish first, and clearing afterwards
    // would erase its signal.
    finished2 = false;
    // False when the worker takes no job; the second map then counts as idle and a later frame can
    // try again.
    pending2 = worker2.try_to_assign_work(guarded_task(std::move(job), name, "2", finished2));
    if (!pending2) FQ_LOG(fq::log::ERROR) << "2 Failed to assign work to mapping thread: " << name;
}

void FrontEndCore::reset_shared_map(const w::Frames& frames, ResultLoc& loc, Config& config) {
    if (!(config.cslam_reset_map && config.cslam)) return;
    // Requires a localised frame and at least six frames localised on the map since the reset, so
    // a single lucky match does not rebuild the map.
    if (!loc.localized(config) || nb_localized_on_map <= 5 || !cslam_reset_pending) return;
    FQ_LOG(fq::log::DEBUG) << "Reset map after CSLAM relocalization";
    if (!alternative) FQ_LOG(fq::log::DEBUG) << " Total keyframes " << localizator->local_base.nb_poses;
    // On failure nothing is marked as done, so the next suitable frame tries again.
    if (!mapping.try_reset_map_from_current_pose(localizator->local_base, loc)) return;
    if (!alternative) FQ_LOG(fq::log::DEBUG) << " Total keyframes after resize: " << localizator->local_base.nb_poses;
    // The local map was just replaced, so loc still describes matches to the old one. Localising
    // again also counts the frame and adds it to the pose history a second time.
    localize(frames, loc, config);
    if (!loc.localized(config)) FQ_LOG(fq::log::WARNING) << "Localization should have worked ...";
    cslam_reset_pending = false;
    // config refers to the caller's object, so shared-map mode stays off for the following frames
    // too.
    config.cslam = false;
}

void FrontEndCore::start_second_map_relocalisation(const w::Frames& frames, const ResultLoc& loc,
                                                    const Config& config) {
    // try_switch_to_map() can hold the mutex while it waits for a job. The SLAM thread must not
    // stall on that, so it skips the attempt for this frame.
    std::unique_lock<std::mutex> lock(map2_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const double t = clock();
    bool go = switch_requested;
    // The first call only starts the interval. With an interval of 2 s, unrequested attempts then
    // come more than 2 s apart, while a switch request goes through without waiting.
    if (last_reloc2_time < 0) {
        last_reloc2_time = t;
    } else if (t - last_reloc2_time > config.parallel_reloc_interval) {
        last_reloc2_time = t;
        go = true;
    }
    if (!go) return;
    try {
        if (map2 && !pending2) {
            // Cleared only when a job is really started, so a request that arrives while the
            // worker is occupied is kept for a later frame.
            switch_requested = false;
            FQ_LOG(fq::log::DEBUG) << " TRY parallel reloc in mapping 2";
            // The job holds the coordinator itself: map2 may be replaced only after this job is waited for.
            FrontEndCoordinator* second = map2.get();
            LocalBase* base2 = &local_base2;
            forward_to_mapping2(
                [second, base2, copy = loc]() mutable {
                    const bool ok = second->call_reloc(copy, *base2);
                    FQ_LOG(fq::log::DEBUG) << (ok ? " Parallel reloc 2 SUCCEED " : " Parallel reloc 2 FAILED ");
                },
                std::to_string(frames.sec()) + " Call RELOCALIZATION2");
        }
    } catch (...) {
        // A failed start must not cost the session its frame: slam() carries on with map().
        FQ_LOG(fq::log::ERROR) << "Catch all exceptions from call_reloc2";
    }
}

// body runs under map2_mutex and only when a relocalisation has finished and its map still exists.
// It returns true once the second map has been adopted and fills the transform for the callback.
// An exception in it is logged and reported as no switch.
bool FrontEndCore::with_finished_second_map(const std::function<bool(fq::Transform_<double>&)>& body) {
    std::unique_lock<std::mutex> lock(map2_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    std::function<void(fq::Transform_<double>)> callback;
    fq::Transform_<double> transform;
    bool switched = false;
    try {
        const double t0 = clock();
        FQ_LOG(fq::log::DEV) << " MAPPING2(locked)";
        // local_base2 belongs to the running job until this reads true; looking at it earlier
        // would race with the worker.
        if (finished2.load(std::memory_order_acquire)) {
            pending2 = false;
            finished2 = false;
            if (!map2) {
                // The second map was withdrawn after its relocalisation had finished.
                FQ_LOG(fq::log::DEBUG) << " Second map withdrawn: its relocalisation is dropped";
            } else {
                switched = body(transform);
                // Copied under the lock, because the session's thread may replace or clear
                // on_switched as soon as the lock is released.
                if (switched) callback = on_switched;
            }
            // Emptied whatever body decided, so one relocalisation result is judged once.
            local_base2 = empty_local_base();
        }
        FQ_LOG(fq::log::DEV) << "Localize with second map:" << clock() - t0 << "s";
    } catch (...) {
        FQ_LOG(fq::log::ERROR) << "Catch all exceptions from localize2";
    }
    // The callback runs unlocked: std::mutex is not recursive, so a callback that asks for or
    // stops a switch would otherwise deadlock.
    lock.unlock();
    if (callback) {
        try {
            callback(transform);
        } catch (...) {
            FQ_LOG(fq::log::ERROR) << "Catch all exceptions from localize2";
        }
    }
    return switched;
}

bool FrontEndCore::try_switch_to_map(const Solution& map, std::function<void(fq::Transform_<double>)> callback,
                                     const Config& config) {
    FQ_LOG(fq::log::DEBUG) << " Try to switch to map with " << map.poses.size() << " kfs ";
    std::lock_guard<std::mutex> lock(map2_mutex);
    if (pending2) {
        // A relocalisation on the map being replaced must not be taken for one on the new map.
        worker2.wait();
        pending2 = false;
        finished2 = false;
        local_base2 = empty_local_base();
    }
    // The true returned below means that the request is stored. The switch itself happens later on
    // the SLAM thread, which then calls the callback.
    switch_requested = true;
    on_switched = std::move(callback);
    map2 = make_coordinator(config);
    map2->set_cslam_solution(map);
    return true;
}

bool FrontEndCore::stop_switch_to_map() {
    std::lock_guard<std::mutex> lock(map2_mutex);
    FQ_LOG(fq::log::DEBUG) << " Try to stop switch to map ";
    // The job uses a plain pointer to the coordinator, so it has to end before map2 is destroyed.
    // Its finished flag stays set, and with_finished_second_map() then discards the result.
    if (map2 && pending2) worker2.wait();
    switch_requested = false;
    on_switched = nullptr;
    map2.reset();
    return true;
}

// ---------------------------------------------------------------------------------------------

Algo3::Algo3(Config config, FrontEndOptions options) : FrontEndCore(std::move(config), std::move(options), false) {}

Algo3::~Algo3() = default;

bool Algo3::slam(const w::Frames& frames, ResultLoc& loc, Config& config) {
    if (reject_empty(frames, loc)) return false;
    wait_and_collect();
    localize(frames, loc, config);
    // Set once after each reset; collect_second_map() measures the session's age from it.
    if (first_localized_time < 0 && loc.localized(config)) first_localized_time = loc.pose.time;
    // The second map is tried only after the frame is localised on the current one, because a
    // merge needs the same frame's result in both maps.
    if (loc.localized(config) && pending2) collect_second_map(frames, loc, config);
    reset_shared_map(frames, loc, config);
    start_second_map_relocalisation(frames, loc, config);
    return map(frames, loc, config);
}

void Algo3::collect_second_map(const w::Frames& frames, ResultLoc& loc, const Config& config) {
    with_finished_second_map([&](fq::Transform_<double>& transform) {
        // The count must be strictly higher: with a minimum of 30, a relocalisation with 30
        // inliers is dropped and one with 31 is tried.
        if (!(local_base2.reloc_mode > 0 &&
              std::int32_t(config.min_inlier_to_be_re_localized) < std::int32_t(local_base2.reloc_inliers)))
            return false;
        FQ_LOG(fq::log::DEBUG) << "MAPPING2: try localization on local map which had " << local_base2.reloc_inliers
                               << " inliers from reloc " << local_base2.reloc_mode;
        // The trial below overwrites the localiser's map and the result, so both are saved in full
        // for a failed trial and for the merge.
        const LocalBase saved_base = localizator->local_base;
        ResultLoc saved = loc;
        FQ_LOG(fq::log::DEBUG) << "LOC ON CURRENT MAP: " + loc.str_state(config);
        localizator->local_base = local_base2;
        // The old velocity is expressed in the current map's axes and would mislead the trial;
        // zero also turns translation-only updates off.
        loc.velocity = Eigen::Vector3d::Zero();
        // Makes localize() treat the second map as freshly delivered, so it takes up the
        // relocalised pose and widens the search.
        local_base_updated = true;
        loc.pose = w::PoseT(localizator->local_base.reloc_pose, frames.sec());
        // Poses from the other map must not be compared with the new one. With the history no
        // longer full, prediction, static blending and the large-step test are off for the trial.
        pose_history.clear();
        localize(frames, loc, config);
        FQ_LOG(fq::log::DEBUG) << "LOC ON SECOND MAP: " + loc.str_state(config);
        if (!loc.localized(config)) {
            FQ_LOG(fq::log::DEBUG) << " NOT LOCALIZED WITH RELOC POSE !!! " << loc.nb_inliers;
            localizator->local_base = saved_base;
            loc = saved;
            return false;
        }
        FQ_LOG(fq::log::DEBUG) << " LOCALIZED WITH RELOC POSE !!! " << loc.nb_inliers << " " << loc.pose.t.norm();
        // Mapping is halted before its solution is read for a merge or its coordinator is
        // exchanged, since a running job could still be changing them.
        mapping.stop_map_optimization(true);
        mapping.reset(false);
        // With a limit of 10 s and a first localisation at 100 s, a pose at 104 s jumps straight
        // to the second map, while one at 112 s has gathered a map worth merging.
        if (loc.pose.time - first_localized_time >= config.jump_on_map_time) {
            transform = fq::Transform_<double>();
            // loc and saved hold the same frame localised in the second and in the current map,
            // which ties the two together. The transform filled here goes to the callback.
            bool merged = map2->merge_map(mapping.vezuzovizaze->get_solution(), loc, saved, transform);
            if (merged) {
                FQ_LOG(fq::log::INFO) << "Maps merge succeed";
                mapping.swap(map2);
                map2.reset();
            } else {
                FQ_LOG(fq::log::WARNING) << "Maps merge failed";
            }
            // Restored whether or not the merge succeeded, so this frame continues with its result
            // on the first map. The history is cleared because the trial filled it with poses from
            // the second.
            localizator->local_base = saved_base;
            loc = saved;
            pose_history.clear();
            return merged;
        }
        FQ_LOG(fq::log::INFO) << " Jump on map, SLAM started since " << loc.pose.time - first_localized_time << " < "
                              << config.jump_on_map_time;
        // In a young session the current map is given up: the localiser and loc already stand on
        // the second map, so only the coordinator has to follow.
        mapping.swap(map2);
        map2.reset();
        transform = fq::Transform_<double>();
        return true;
    });
}

// ---------------------------------------------------------------------------------------------

Algo4::Algo4(Config config, FrontEndOptions options) : FrontEndCore(std::move(config), std::move(options), true) {}

Algo4::~Algo4() = default;

bool Algo4::slam(const w::Frames& frames, ResultLoc& loc, Config& config) {
    if (reject_empty(frames, loc)) return false;
    // The second map is tried before the current one is localised. On success the frame has
    // already been localised there, and the normal path, which would take up the old map's update,
    // is left out.
    const bool jumped = pending2 && collect_second_map(frames, loc, config);
    if (!jumped) {
        wait_and_collect();
        localize(frames, loc, config);
        reset_shared_map(frames, loc, config);
    }
    start_second_map_relocalisation(frames, loc, config);
    return map(frames, loc, config);
}

bool Algo4::collect_second_map(const w::Frames& frames, ResultLoc& loc, const Config& config) {
    return with_finished_second_map([&](fq::Transform_<double>& transform) {
        if (!(local_base2.reloc_mode > 0 &&
              std::int32_t(config.min_inlier_to_be_re_localized) < std::int32_t(local_base2.reloc_inliers)))
            return false;
        FQ_LOG(fq::log::DEV) << "MAPPING2: try localization on local map which had " << local_base2.reloc_inliers
                             << " inliers from reloc " << local_base2.reloc_mode;
        const LocalBase saved_base = localizator->local_base;
        // On failure slam() localises this frame again on the restored map, so only the local map,
        // pose and velocity are kept for it.
        const w::PoseT saved_pose = loc.pose;
        const Eigen::Vector3d saved_velocity = loc.velocity;
        localizator->local_base = local_base2;
        loc.velocity = Eigen::Vector3d::Zero();
        local_base_updated = true;
        loc.pose = w::PoseT(localizator->local_base.reloc_pose, frames.sec());
        localize(frames, loc, config);
        if (!loc.localized(config)) {
            FQ_LOG(fq::log::DEBUG) << " NOT LOCALIZED WITH RELOC POSE !!! " << loc.nb_inliers;
            localizator->local_base = saved_base;
            local_base_updated = false;
            loc.pose = saved_pose;
            loc.velocity = saved_velocity;
            return false;
        }
        FQ_LOG(fq::log::DEBUG) << " LOCALIZED WITH RELOC POSE !!! " << loc.nb_inliers;
        mapping.stop_map_optimization(true);
        mapping.reset(false);
        // The second coordinator builds a new local map around the current pose, so the frame is
        // localised once more to make loc refer to it before the coordinators are exchanged.
        localizator->local_base = map2->set_new_map_from_current_pose(loc);
        localize(frames, loc, config);
        mapping.swap(map2);
        map2.reset();
        transform = fq::Transform_<double>();
        return true;
    });
}

}  // namespace fq
