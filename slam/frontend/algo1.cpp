/*
 * Takes one frame set at a time through localisation and then offers work to the mapping adapter.
 * slam() lets the adapter refresh the local map, re-anchors the pose after a jump, localises,
 * screens the pose and fills the keyframe condition from the outcome. post_keyframe_step carries
 * the follow-up of an accepted keyframe across later calls: a local map update, then an
 * optimisation. While the pose is lost from an initialised map, lost_from_map() chooses between
 * keyframes, relocalisation and extra points, paced by count_more and count_more_reloc. The
 * adapter may refuse a job, so post_keyframe_step moves on only when one is accepted.
 */
#include "slam/frontend/algo1.h"

#include "slam/coordinator/mixed_mapping.h"
#include "slam/core/rotation_stats.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/geometry/frames.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/mapping/keyframe_selection.h"

#include <algorithm>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

const char* text(bool b) { return b ? "true" : "false"; }

void trace(int number) { FQ_LOG(fq::log::DEV) << " ===RELOC=== " << number; }

// Works in place on the per-frame Config copy: a window of 20 becomes 60, and the score limit and
// descriptor type switch to the general descriptor settings. Applying it twice would multiply the
// window by nine.
void widen(w::PointsMatcherConfig& matcher, const Config& config) {
    matcher.window_x *= 3;
    matcher.window_y *= 3;
    matcher.min_score = float(config.descriptor_score);
    matcher.descriptor_type = std::uint32_t(config.descriptor_type);
}

}  // namespace

Algo1::Algo1(Config config, Algo1Options options) {
    mapping_allowed = false;
    localization = options.make_localization ? options.make_localization(config)
                                             : std::make_shared<Localization>(config);
    // The engine is dereferenced without a check everywhere else, so a factory that returns null
    // has to be stopped here.
    if (!localization) throw std::invalid_argument("Algo1: the localisation factory made no engine");
    FQ_LOG(fq::log::DEV) << " [CREATE ALGO] ";
    clear_state();
    // A supplied adapter factory wins over parallel_mapping, and make_coordinator is then not
    // consulted, because only the two default adapters receive it.
    if (options.make_adapter)
        mapping = options.make_adapter(config);
    else if (config.parallel_mapping)
        mapping = std::make_unique<AsynchronousMapping>(config, options.make_coordinator);
    else
        mapping = std::make_unique<CallMapping>(config, options.make_coordinator);
    if (!mapping) throw std::invalid_argument("Algo1: the adapter factory made no adapter");
    mapping_allowed = true;
}

Algo1::~Algo1() {
    FQ_LOG(fq::log::DEV) << " [DESTROYING ALGO]";
    reset(true, true);
    FQ_LOG(fq::log::DEV) << " [DESTROY ALGO] ... DONE ";
}

void Algo1::clear_state() {
    mapping_allowed = true;
    last_jump_count = 0;
    post_keyframe_step = 0;
    total_loc_since_start = 0;
    total_loc_on_map_since_start = 0;
    nb_frames = 0;
    object_update_count = 0;
    has_been_completely_lost = false;
    count_more = 1;
    count_more_reloc = 0;
    // A negative time means there is no earlier localised pose, which keeps the speed check in
    // slam() off until a frame has been localised.
    last_localized_time = -1.0;
    last_localized_pose = w::PoseT();
    condition.reset();
}

void Algo1::reset(bool reset_localization, bool reset_mapping) {
    FQ_LOG(fq::log::DEV) << "Reset";
    if (reset_mapping) mapping->reset();
    if (reset_localization) localization->reset();
    clear_state();
}

void Algo1::restart() {
    FQ_LOG(fq::log::DEV) << "Restart";
    reset(true, true);
}

void Algo1::set_detector_threshold(int threshold) {
    for (const auto& detector : localization->loc.detectors) detector->set_threshold(threshold);
}

void Algo1::set_detector_target(int target) {
    for (const auto& detector : localization->loc.detectors) detector->set_target(target);
}

void Algo1::add_grid(std::string name, fq::Transform_<double> transform, int a, int b, double size, double d) {
    // The cast gives null both for a coordinator of another type and for a null coordinator, so
    // the warning covers the two cases.
    auto* coordinator = dynamic_cast<Mapping*>(mapping->coordinator());
    if (!coordinator) {
        FQ_LOG(fq::log::WARNING) << "add_grid: the mapping coordinator keeps no grids, \"" << name << "\" ignored";
        return;
    }
    coordinator->add_grid(name, transform, a, b, size, d);
}

void Algo1::call_loop_closure() {
    mapping->call_loop_closure();
    // The engine would otherwise keep matching against the local map from before the closure. The
    // next slam() call starts with this empty one unless check_for_update() supplies a new map.
    localization->base = LocalBase(std::array<std::uint64_t, 2>{0, 0});
}

bool Algo1::slam(const w::Frames& frames, ResultLoc& r, Config& config) {
    // The overrides made for this frame go into the copy, so the caller's Config is the same after
    // the call.
    Config cfg = config;
    LocalBase& lb = localization->base;

    ++nb_frames;
    condition.clear();
    // Copied before check_for_update() can replace the local map; the comparison with the new
    // keyframe list further down needs the old one.
    const std::vector<std::uint32_t> keyframes_before = lb.keyframes;

    // Cleared first because a positive value after check_for_update() is read as a relocalisation
    // that arrived with this frame.
    r.reloc_mode = 0;
    mapping->check_for_update(lb, r);
    if (!lb.local_map.p3ds.empty()) r.map_initialized = 1;

    // Only a rise of the counter is a jump: with a last value of 2, a count of 3 re-anchors the
    // pose once, and the next frame, still at 3, runs normally.
    const bool jump = std::int64_t(lb.jump_count) > std::int64_t(last_jump_count);
    if (jump) {
        FQ_LOG(fq::log::DEV) << " LP Jump detected " << lb.jump_count << ", last was " << last_jump_count;
        last_jump_count = r.jump_count = std::int32_t(lb.jump_count);
        r.pose.R = lb.reloc_pose.R;
        r.pose.t = lb.reloc_pose.t;
        r.pose.time = lb.reloc_pose.time;
    }
    if (r.reloc_mode > 0) condition.nb_localized_since_keyframe = 0;

    // Must be read before reset_all_except_pose(), since it describes the result the previous
    // frame left in r.
    const bool was_localized = r.localized(cfg);
    // Taken after the jump handling, so on a jump the fallback pose is the relocalised one. It
    // serves both as the pose to return to on rejection and as the start for the half-metre test.
    const Eigen::Matrix3d R0 = r.pose.R;
    const Eigen::Vector3d t0 = r.pose.t;
    const fq::Transform_<double> P0(R0, t0);

    r.reset_all_except_pose();

    // Translation-only updates are switched on for a localised, moving device with IMU fusion, and
    // off when the pose was lost or the velocity is zero. A moving device without fusion keeps the
    // configured value.
    if (cfg.use_update_translation_only) {
        if (was_localized && r.velocity != Eigen::Vector3d::Zero()) {
            if (cfg.enable_imu_fusion) cfg.update_translation_only = true;
        } else {
            cfg.update_translation_only = false;
        }
    }

    // Saved so that the wider windows apply to this detection alone; they are put back right after
    // it.
    const w::PointsMatcherConfig matcher = cfg.loc_matcher;
    const w::PointsMatcherConfig matcher2 = cfg.loc_matcher2;
    if (jump || r.reloc_mode > 0) {
        FQ_LOG(fq::log::DEV) << " USE WIDER MATCHING WINDOWS because reloc mode= " << r.reloc_mode
                             << " and has jump = " << text(jump);
        cfg.update_translation_only = false;
        cfg.enable_imu_fusion = false;
        widen(cfg.loc_matcher, cfg);
        widen(cfg.loc_matcher2, cfg);
    }

    const LocStatus status = localization->detect_and_localize(frames, r, cfg);

    if (r.localized(cfg)) {
        // The test needs an earlier localised frame, so the first frame after a loss is accepted
        // at any distance.
        if (cfg.filter_bad_motion && cfg.disable_relocalization && last_localized_time > 0) {
            const double dt = frames.sec() - last_localized_time;
            // The allowance grows with the time since the last localised frame: at 2 m/s and 0.05
            // s the pose may move 0.1 m. Rotation is limited in the same way, and exceeding either
            // limit rejects the pose.
            const double max_dist = dt * cfg.max_translation_speed;
            const double max_angle = dt * cfg.max_rotation_speed;
            const double distance = (last_localized_pose.t - r.pose.t).norm();
            const double angle = w::geodesic_distance(last_localized_pose.R, r.pose.R);
            if (distance > max_dist || angle > max_angle) {
                // Both inlier counts are cleared so that the checks further down see a frame that
                // is not localised, and the pose falls back to the one held before detection.
                r.nb_inliers = 0;
                r.more_result.nb_inliers = 0;
                FQ_LOG(fq::log::WARNING) << " ============================================= JUMP DETECTION "
                                            "============================================= ";
                FQ_LOG(fq::log::WARNING) << " dt = " << dt << ", max_dist = " << max_dist << " max_angle = " << max_angle;
                FQ_LOG(fq::log::WARNING) << " T = " << distance << " / " << max_dist;
                FQ_LOG(fq::log::WARNING) << " R = " << angle << " / " << max_angle;
                FQ_LOG(fq::log::WARNING) << " Prev T = " << last_localized_pose.t.transpose();
                FQ_LOG(fq::log::WARNING) << " Curr T = " << r.pose.t.transpose();
                r.pose.R = R0;
                r.pose.t = t0;
            }
        }
        // After a rejection this stores the restored pose with the current time, so the next frame
        // is measured from there.
        last_localized_pose = r.pose;
        last_localized_time = frames.sec();
    } else {
        last_localized_time = -1.0;
    }

    if (cfg.algo1_switch)
        for (const w::Frame& frame : frames.frames) r.images.push_back(frame.image);

    if (jump || r.reloc_mode != 0) {
        cfg.loc_matcher = matcher;
        cfg.loc_matcher2 = matcher2;
    }

    // A pose that moved more than half a metre during localisation is not counted.
    if (r.localized(cfg) && distance3D(r.pose, P0) > 0.5) r.nb_inliers = 0;

    if (r.localized(cfg)) {
        ++condition.nb_localized_since_keyframe;
        ++total_loc_since_start;
        if (r.is_localized_on_map(cfg)) ++total_loc_on_map_since_start;
    } else {
        if (r.map_initialized) {
            r.tic("Lost");
            r.toc("Lost");
        }
        // A loss delays the next keyframe: with a minimum of 3, the count has to climb from -5 to
        // 4, which takes nine localised frames.
        condition.nb_localized_since_keyframe = -5;
    }

    r.objects = lb.objects;

    condition.b_enough_images = nb_frames > cfg.min_images_before_adding_keyframe;
    condition.b_skip_keyframe =
        skip_keyframe(lb.poses, r.pose, cfg.min_distance_between_keyframe, cfg.min_angle_between_keyframe);
    condition.b_force_keyframe =
        force_keyframe_new(lb.poses, r.pose, cfg.max_distance_between_keyframe, cfg.max_angle_between_keyframe);
    {
        bool enough = r.enough_inliers(cfg);
        // With 50 inliers and 60 extra points, a slow device is refused because 60 exceeds 50,
        // while a faster one passes because 60 stays below 75.
        const double more = double(r.more_result.nb_inliers);
        const double inliers = double(r.nb_inliers);
        // Localisation that rests mostly on the extra stereo points is not enough.
        if (r.velocity.norm() < 0.2 ? more > inliers : more > 1.5 * inliers) enough = false;
        condition.b_enough_inlier = enough;
    }
    // With add_lost_kf, being localised is sufficient even when the map itself was not matched
    // well enough.
    condition.b_is_localized = cfg.add_lost_kf ? r.localized(cfg) : r.is_localized_on_map(cfg);
    condition.motion_too_fast = !cfg.light_mode && r.gyro_norm > 10;
    condition.b_count_since_last_keyframe =
        condition.nb_localized_since_keyframe > cfg.min_localization_before_adding_keyframe;
    condition.map_is_init = bool(r.map_initialized);
    condition.need_map_optimization = post_keyframe_step != 0;
    {
        // Both divisions truncate: with a target of 500 and two cameras, 251 features give 125,
        // which is not above 125, and 252 give 126, which passes.
        const std::int64_t features = std::int64_t(r.p2ds.size());
        // A configuration without camera count is taken as one camera.
        const std::int64_t cameras = std::max(cfg.num_camera, 1);
        condition.number_of_features_is_good =
            cfg.light_mode || features / cameras > std::int64_t(cfg.loc_detection.target / 4);
    }
    condition.set_current_nb_features(cfg.light_mode ? 100u : std::uint64_t(r.p2ds.size()));

    const bool disjoint = disjoint_kfs(keyframes_before, lb.keyframes);
    r.map_jumped = jump;
    r.pose_jumped = jump;
    r.jump_or_disjoint = disjoint || jump;
    if (disjoint) FQ_LOG(fq::log::DEBUG) << "Jump detected: disjoint keyframes.";
    if (jump) {
        std::ostringstream time;
        time << std::fixed << std::setprecision(3) << r.pose.time;
        FQ_LOG(fq::log::DEBUG) << "Jump detected: online loop closure at : " << time.str();
    }

    // Being localised on the map restarts the retry counters. Otherwise the frame counts as
    // completely lost once more than one frame has been localised since the reset, or at once with
    // cslam.
    if (r.is_localized_on_map(cfg)) {
        count_more = 1;
        count_more_reloc = 0;
        has_been_completely_lost = false;
    } else {
        has_been_completely_lost = total_loc_since_start > 1 || cfg.cslam;
    }
    condition.has_been_completely_lost = has_been_completely_lost;

    // The decision logs the flags left unset: take it once.
    std::optional<bool> wanted;
    // The first call must come after the last flag of the condition is set, because the answer is
    // kept for the rest of the frame.
    const auto wants_keyframe = [&] {
        if (!wanted) wanted = bool(condition);
        return *wanted;
    };

    r.inlier_detection_ratio = 100.0;
    // New features are detected only for a frame about to become a keyframe, and not while the
    // previous keyframe's follow-up is pending. 30 inliers among 120 detected features give 0.3
    // rounded down to 0.25 exactly; with none detected the ratio stays at 100.
    if (r.config.light_mode && mapping_allowed && !status.skipped && wants_keyframe() && post_keyframe_step == 0) {
        const std::int32_t detected = r.detect_new_features();
        if (detected > 0) r.inlier_detection_ratio = double(r.nb_inliers) / double(detected);
    }

    // Past this point the code only hands out jobs, so a skipped frame or a mapping ban still
    // leaves r and the condition filled in.
    if (!mapping_allowed || status.skipped) return false;

    if (wants_keyframe()) {
        // The count restarts even when the adapter refuses the job, so the next attempt has to
        // build it up again.
        condition.nb_localized_since_keyframe = 0;
        post_keyframe_step = mapping->call_mapping(r) ? 1 : 0;
        if (r.new_features_detected) localization->set_prev_result(r);
        return post_keyframe_step == 1;
    }
    if (r.is_localized_on_map(cfg)) {
        // The follow-up spans several frames: keyframe accepted (1), local map update accepted
        // (2), optimisation accepted (0). A refused job leaves the step as it is, and the next
        // frame localised on the map tries again.
        if (post_keyframe_step == 2) {
            post_keyframe_step = mapping->update_map() ? 0 : 2;
            return false;
        }
        if (post_keyframe_step == 1 && mapping->update_kfs(r)) post_keyframe_step = 2;
        if (post_keyframe_step == 0) {
            // The counter advances only when the two tests before it hold, so among eligible
            // frames the 1st, 11th and 21st update objects and the others update the local map.
            if (cfg.need_object_update && r.is_well_localized_on_map(cfg) && object_update_count++ % 10 == 0)
                mapping->update_objects(r);
            else
                mapping->update_kfs(r);
        }
        return false;
    }
    if (r.map_initialized) return lost_from_map(r, cfg);
    return false;
}

bool Algo1::lost_from_map(ResultLoc& r, const Config& cfg) {
    FQ_LOG(fq::log::DEV) << " ===RELOC=== Lost from map ";
    FQ_LOG(fq::log::DEV) << " result.is_localized_on_map  " << text(r.is_localized_on_map(cfg));
    FQ_LOG(fq::log::DEV) << " result.is_localized(config) " << text(r.localized(cfg));
    FQ_LOG(fq::log::DEV) << " has_been_completely_lost    " << text(has_been_completely_lost);
    FQ_LOG(fq::log::DEV) << " total_loc_since_start       " << total_loc_since_start;
    FQ_LOG(fq::log::DEV) << " count_more                  " << count_more;
    FQ_LOG(fq::log::DEV) << " count_more_reloc            " << count_more_reloc;
    FQ_LOG(fq::log::DEV) << " add_keyframe_while_lost     " << text(cfg.add_lost_kf);
    FQ_LOG(fq::log::DEV) << " total_loc_on_map_since_start" << total_loc_on_map_since_start;
    FQ_LOG(fq::log::DEV) << " config.more_3d_points_size  " << cfg.more_3d_points_size;

    // Without extra points, or while still localised, a keyframe or a relocalisation is considered
    // first. A pose that is fully lost with extra points configured goes straight to the update at
    // the end.
    if (cfg.more_3d_points_size == 0 || r.localized(cfg)) {
        trace(1179);
        // With relocalisation disabled this holds on every attempt. Otherwise add_lost_kf allows a
        // keyframe when count_more_reloc is 5, 10, 15 and so on; an accepted one moves it from 5
        // to 6, so four more accepted relocalisations come before the next.
        const bool keyframe_while_lost =
            cfg.disable_relocalization || (cfg.add_lost_kf && count_more_reloc >= 2 && count_more_reloc % 5 == 0 &&
                                           total_loc_on_map_since_start >= 1);
        if (keyframe_while_lost) {
            trace(1182);
            if (mapping->call_mapping(r)) {
                trace(1185);
                has_been_completely_lost = false;
                ++count_more_reloc;
                return true;
            }
            trace(1190);
        } else if (!(cfg.more_3d_points_size != 0 && count_more != 3 && count_more % 15 != 0)) {
            // Without extra points every attempt arrives here. With them only count_more values of
            // 3, 15, 30 and so on do, and the attempts between go to update_more() or
            // update_kfs().
            trace(1196);
            if (mapping->call_reloc(r)) {
                trace(1199);
                ++count_more_reloc;
                FQ_LOG(fq::log::DEV) << couleur.red() << " ===RELOC===  TRY call_reloc " << count_more << " "
                                     << count_more_reloc << couleur.reset();
            } else {
                FQ_LOG(fq::log::DEV) << " ===RELOC=== " << 1205 << " call reloc false";
            }
            // Counts the attempt whether or not it was accepted; otherwise a refused
            // relocalisation at 3 would be repeated on every frame.
            ++count_more;
            return false;
        }
    } else {
        trace(1213);
    }

    trace(1216);
    // Also reached when a keyframe job was refused above, so the frame can still be used for a
    // lighter update.
    if (has_been_completely_lost) {
        trace(1219);
        if (mapping->update_more(r)) {
            if (r.localized(cfg)) ++count_more;
            FQ_LOG(fq::log::DEV) << " ===RELOC===  TRY update more " << count_more << " " << count_more_reloc;
        } else {
            trace(1229);
        }
    } else if (mapping->update_kfs(r)) {
        FQ_LOG(fq::log::DEV) << " ===RELOC===  " << 1236 << " TRY update kfs from lost from map " << count_more << " "
                             << count_more_reloc;
    } else {
        trace(1240);
    }
    return false;
}
