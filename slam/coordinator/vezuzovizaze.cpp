/*
 * Takes localisation results into the live host map. Each result given to map either leads to the
 * adoption of a fetched loop closure or becomes a keyframe, and a map that has grown past the
 * configured limit is then cut down. update_map is the separate optimisation job and reuses the
 * reprojection threshold that the last map call left behind. The mutex is recursive because these
 * operations nest, for instance map into try_to_add_key_frame or relocate_after_lc. Code that
 * swaps the keyframe set must also bring the pose graph and the indexes up to date, since they
 * describe the old set.
 */
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/coordinator/coordinator_steps.h"
#include "slam/frame/result.h"
#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/map/map_version.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#define WQ_TRACE_SCOPE DbgFun trace_scope(__FILE__, __LINE__, __PRETTY_FUNCTION__)

namespace {

// Each value is followed by a space, so {3, 7} gives "3 7 " and an empty list gives an empty text.
std::string list_text(const std::vector<unsigned>& values) {
    std::ostringstream os;
    for (unsigned v : values) os << v << " ";
    return os.str();
}

// Has static storage, so it outlives every coordinator constructed with it, however the base class
// holds on to it.
constexpr CoordinatorPolicy kHostModePolicy{
    .name = "Vezuzovizaze",
    .numeric_log_tags = false,
    .detailed_logs = true,
    .vocabulary_candidates = 5,
    .candidates_from_threshold = true,
    .skip_tried_neighbours = true,
    .attempt_from_candidate_pose = true,
    .cslam_new_keyframes_only = true,
    .count_reloc_attempts = false,
    .store_reloc_inliers = true,
    .renew_map_id_on_loop_closure = true,
    .fix_received_map_tables = true,
    .near_keyframes = std::nullopt,
    .local_without_outlier = true,
    .detection_period = 20,
    .draw_only_without_loop_closure = true,
    .loop_closure_gyro_limit_radps = 2.0,
    .submit_localized_only = true,
    .detector_local_base = true,
};

}  // namespace

Vezuzovizaze::Vezuzovizaze(Config config_, MappingServices services_)
    : CoordinatorBase(std::move(config_), std::move(services_), kHostModePolicy) {
    WQ_TRACE_SCOPE;
}

Vezuzovizaze::~Vezuzovizaze() = default;

void Vezuzovizaze::map(ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    // A different identifier is only logged: the result is still mapped, and is relabelled with
    // the current identifier below.
    if (loc.map_id != solution.map_version.uuid)
        FQ_LOG(fq::log::DEBUG) << " map::ResultLoc from a different map !";
    // Taken after the coordinator's mutex, as the lock order demands. The guard has to stay a
    // named local so that the early returns below release the hold too.
    const UnlockOnExit unlock = hold_map(loc);
    loc.map_id = solution.map_version.uuid;
    // A result made before initialisation may only found a map. Once keyframes exist it is
    // dropped, while on an empty map it goes on to become the first keyframe.
    if (!loc.map_initialized && !solution.poses.empty()) {
        FQ_LOG(fq::log::DEV) << " SKIP MAPPING BECAUSE THE MAP IS ALREADY INITIALIZED ";
        return;
    }
    // The tests run left to right, so nothing is fetched when loop closure is disabled or the
    // device turns too fast. An adopted closure takes the place of the keyframe insertion; when
    // none is adopted the result is inserted as usual.
    if (config.enable_online_loop_closure && slow_enough_for_loop_closure(loc) && take_loop_closure(loc, "map"))
        return;
    FQ_LOG(fq::log::DEV) << couleur.bold() << couleur.orange() << " [Vezuzovizaze: Add Keyframe] "
                         << couleur.reset();
    loc.tic("FullVezuzovizaze");
    // Kept in a member because update_map runs later without a result from which to derive it.
    last_reprojection_threshold = double(config.reprojection_threshold(loc.p3d_error_floor));
    try_to_add_key_frame(loc, true, false, true, true);
    // A negative limit is clamped to 0 first, as its conversion to size_t would give a huge number
    // and the map would never be reduced. With a limit of 100 the 101st keyframe triggers the
    // reduction.
    if (solution.poses.size() > std::size_t(std::max(config.max_number_of_keyframe_before_auto_clear, 0)))
        reduce_keyframes();
    refine_count = 1;
    loc.toc("FullVezuzovizaze");
    if (loc.timings) loc.timings->set("OptimizeMap", optimize_timer);
}

// Keeps the anchor keyframes, the local keyframes and the newest one, and drops the rest. Needs a
// non-empty map, because N - 1 would wrap around on an empty one; map calls it only when the
// keyframe count exceeds a limit of at least 0.
void Vezuzovizaze::reduce_keyframes() {
    const std::size_t N = solution.poses.size();
    const auto M = std::size_t(std::max(config.max_number_of_keyframe_before_auto_clear, 0));
    // The set is ordered, so the cut keeps the M lowest numbers: with M = 3, {0, 2, 5, 9} becomes
    // {0, 2, 5}.
    if (anchor_keyframes.size() >= M) {
        FQ_LOG(fq::log::WARNING) << "R3D-reduce: Number of initial keyframes is greated than max KF: "
                                 << anchor_keyframes.size() << " >= " << M;
        auto cut = anchor_keyframes.begin();
        std::advance(cut, std::ptrdiff_t(M));
        anchor_keyframes.erase(cut, anchor_keyframes.end());
        FQ_LOG(fq::log::INFO) << "R3D-reduce:Resize anchor pose to " << anchor_keyframes.size() << " kfs";
    }
    local_keyframes.push_back(unsigned(N - 1));
    FQ_LOG(fq::log::INFO) << " R3D-reduce: kfs " << N << " / " << M << ", kfs " << list_text(local_keyframes);
    FQ_LOG(fq::log::INFO) << " R3D-reduce: anchor poses " << anchor_keyframes.size();
    // Without anchors the numbers 0 to 14 become the anchors, even if the map is shorter; the
    // range test below skips the numbers it does not hold.
    if (anchor_keyframes.empty())
        for (std::int32_t k = 0; k < 15; ++k) anchor_keyframes.insert(k);
    std::set<std::size_t> kept;
    for (std::int32_t k : anchor_keyframes)
        if (k >= 0 && std::size_t(k) < N) kept.insert(std::size_t(k));
    for (unsigned k : local_keyframes)
        if (k < N) kept.insert(k);
    kept.insert(N - 1);
    // The map must be replaced first, since the graph and the indexes are rebuilt from its new
    // content.
    replace_map(solution.keep_some_keyframes(kept));
    pose_graph.reset();
    pose_graph.update(solution);
    rebuild_indexes();
    solution.disp_info();
    // With a new identifier, results still carrying the old one are recognised by answer_other_map
    // and get a local map of the reduced map.
    solution.map_version.uuid = make_uuid();
    // The earlier numbers refer to the map before the reduction, so the list restarts with the
    // newest keyframe.
    local_keyframes = {unsigned(solution.poses.size() - 1)};
    FQ_LOG(fq::log::INFO) << " R3D-reduce: after reduce kfs " << solution.poses.size() << " kfs "
                          << list_text(local_keyframes);
}

void Vezuzovizaze::try_to_add_key_frame(ResultLoc& loc, bool opt_inc, bool map_opt, bool quick_opt,
                                        bool other_stuff) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    Config copy = config;
    copy.enable_opt_inc = opt_inc;
    copy.enable_map_opt = map_opt;
    copy.quick_map_opt = quick_opt;
    // Applied after the flags, so whatever the low-speed settings change is not overwritten by
    // them.
    if (loc.device_still) copy.set_low_speed();
    insert_keyframe(loc, copy, other_stuff);
}

// False means the identifiers agree and nothing was done; true means local_base now holds the
// answer, which is an empty one when the map has no keyframe.
bool Vezuzovizaze::answer_other_map(ResultLoc& loc) {
    if (loc.map_id == solution.map_version.uuid) return false;
    FQ_LOG(fq::log::INFO) << " ResultLoc from a different map !";
    if (solution.poses.empty()) {
        FQ_LOG(fq::log::ERROR) << "update kfs with empty map";
        local_base = LocalBase(std::array<std::uint64_t, 2>{0, 0});
    } else if (local_base.local_map.map_id == solution.map_version.uuid) {
        FQ_LOG(fq::log::INFO) << " Return current localbase which have good map uuid";
    } else {
        // The empty map was handled above, so size() - 1 is a valid keyframe number here.
        const std::vector<std::uint32_t> best = pose_graph.best_neighbours(solution.poses.size() - 1, 10);
        local_keyframes.assign(best.begin(), best.end());
        near_keyframes = local_keyframes;
        FQ_LOG(fq::log::DEV) << " NEW POSE GRASH KEYFRAMES: " << list_text(local_keyframes);
        local_base = solution.local(loc.pose, local_keyframes, near_keyframes, config, false);
        local_base.objects = objects;
        FQ_LOG(fq::log::DEV) << " local_base " << local_base.local_map.p3ds.size() << " P3D ";
        FQ_LOG(fq::log::INFO) << " Return localbase from last keyframes because map id does not match";
    }
    return true;
}

bool Vezuzovizaze::answer_after_loop_closure(ResultLoc& loc) { return take_loop_closure(loc, "update_kfs"); }

bool Vezuzovizaze::take_loop_closure(ResultLoc& loc, const char* caller) {
    const double start = w::now();
    // Copied before the fetch, which may move loc.pose. If the pose goes from x = 1 to x = 1.5
    // with the same rotation, the correction is a shift of 0.5 along x.
    const fq::Transform_<double> before = loc.pose;
    const bool anchored = !local_keyframes.empty();
    if (!fetch_loop_closure(loc)) return false;
    // The hand-back moved the pose as its local keyframes moved: that motion, not the
    // relocalisation's own fit, is how the map around the frame moved. Without local keyframes
    // it is not known.
    const fq::Transform_<double> correction = loc.pose * before.inverse();
    if (!relocate_after_lc(loc, caller)) return false;
    // Can only be stored now, because a successful relocate_after_lc assigns a whole new
    // local_base.
    if (anchored) local_base.world_correction = correction;
    FQ_LOG(fq::log::INFO) << caller << "::LC Fetch Loop-Closure total time: " << w::now() - start;
    return true;
}

void Vezuzovizaze::update_map() {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    // A disabled optimisation is only logged; the pass below still runs.
    if (!optimization_enabled) FQ_LOG(fq::log::DEBUG) << "Mapping must be stopped, just do one iteration";
    Config copy = config;
    // The last result's threshold can raise the configured one but not lower it: 2.0 and 3.5 give
    // 3.5, and the initial 0.0 leaves the configured value.
    copy.INCREMENTAL_THRESHOLD = std::max(copy.INCREMENTAL_THRESHOLD, last_reprojection_threshold);
    optimize_map(copy);
    refine_startup_once();
}

void Vezuzovizaze::refine_startup_once() {
    if (startup_refined || !map_is_initialized() || !services.refine_startup_map) return;
    if (!config.enable_imu_fusion || config.cslam) return;
    const std::uint64_t due = config.startup_refinement_keyframes;
    // A setting of 0 switches the refinement off. With 20 it runs on the first update_map that
    // finds at least 20 keyframes.
    if (due == 0 || solution.poses.size() < due) return;
    // Set before the call, so a refinement that throws is not repeated at each later update.
    startup_refined = true;
    Config copy = config;
    copy.INCREMENTAL_THRESHOLD = std::max(copy.INCREMENTAL_THRESHOLD, last_reprojection_threshold);
    services.refine_startup_map(solution, copy);
}

void Vezuzovizaze::enable_optimization(bool enabled) {
    FQ_LOG(fq::log::DEV) << (enabled ? " Enable OPTIMIZATION !!! " : " Disable OPTIMIZATION !!! ");
    // Needs no mutex, so the switch can be changed while a long job holds it.
    optimization_enabled.store(enabled);
}

void Vezuzovizaze::share_map(const std::vector<std::uint8_t>& data) {
    MappingInterface::share_map(data);
}

void Vezuzovizaze::reset() {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    CoordinatorBase::reset();
    // Both flags fall with the map: the next one has to go through the inertial initialisation
    // again and may then have its own start-up refinement.
    map_initialized = false;
    startup_refined = false;
}

void Vezuzovizaze::set_cslam_solution(const Solution& received) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    CoordinatorBase::set_cslam_solution(received);
    // Read from the adopted solution, so the base call has to come first. As anchors these
    // keyframes are the first choice of reduce_keyframes.
    anchor_keyframes = solution.fixed_poses;
}
