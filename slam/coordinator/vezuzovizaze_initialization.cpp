// The coordinator's inertial map initialisation and its start of a new map around the current pose.
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/core/rotation.h"
#include "slam/frame/result.h"
#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/inertial/imu_integration.h"
#include "slam/localisation/info_loc.h"
#include "slam/map/map_version.h"
#include "slam/mapping/r3d.h"

#include <iomanip>
#include <numeric>
#include <sstream>
#include <stdexcept>

#define WQ_TRACE_SCOPE DbgFun trace_scope(__FILE__, __LINE__, __PRETTY_FUNCTION__)

namespace {

// The rotation from the keyframe's at t_k to the frame time: the gyroscope integrated from the
// sample interpolated at t_k, each interval with the rate at its start. False when the buffer
// does not reach past t_k or starts after it.
bool integrate_rotation(const boost::circular_buffer<ImuData>& imus, double t_k, double t_frame, Eigen::Matrix3d& R) {
    // Finds the first sample at or after t_k.
    std::size_t j = 0;
    while (j < imus.size() && imus[j].time < t_k) ++j;
    // There must be a sample before t_k to interpolate from and one more after sample j. With
    // samples at 0.00, 0.01, 0.02 and 0.03, t_k = 0.015 gives j = 2 and passes, while t_k = 0.025
    // gives j = 3 and fails.
    if (j == imus.size() || j == 0 || j + 1 >= imus.size()) return false;
    ImuData previous = interpolate(imus[j - 1], imus[j], t_k);
    for (std::size_t k = j;; ++k) {
        if (!(t_frame > previous.time)) break;
        // When the frame is later than the last sample, R covers the rotation up to that sample
        // and the function still returns true.
        if (k == imus.size()) {
            FQ_LOG(fq::log::DEV) << " Should not reach enf of imu datas in integrate_pose ";
            break;
        }
        // The last interval is cut at the frame time. With t_k = 0.015, samples at 0.02 and 0.03
        // and a frame at 0.025, the two steps are 0.005 each.
        const double dt = std::min(imus[k].time, t_frame) - previous.time;
        // Increments are multiplied on the right because the gyroscope measures in the body frame.
        // R must hold the keyframe's rotation on entry.
        R = R * w::rotation_exp(w::skew_matrixd(previous.gyro * dt));
        previous = imus[k];
    }
    return true;
}

}  // namespace

bool Vezuzovizaze::map_is_initialized() const {
    std::lock_guard lock(mutex);
    // With motion initialisation enabled, 3-D points alone do not count: only the flag set at the
    // end of motion_init does.
    return (!config.enable_motion_init && !solution.p3ds.empty()) || map_initialized;
}

// Called once per frame. The first frame founds the map, each later one is tracked against the
// newest keyframe and added, and the frame that is due runs the inertial optimisation. A failure
// on the way resets everything, so the next attempt starts from a new first keyframe.
bool Vezuzovizaze::motion_init(ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    const boost::circular_buffer<ImuData>& imus = loc.imu_buffer;
    // Too few samples, or a buffer that starts less than 0.03 s before the frame, only skips this
    // frame; the map collected so far stays.
    if (imus.size() < 5 || loc.pose.time - imus.front().time < 0.03) return false;
    if (solution.poses.size() == 50) reset();
    // Read after the possible reset, so that it counts what is left of the map.
    std::size_t N = solution.poses.size();
    // With a duration of 2 s and a first keyframe at 10.0, a frame at 12.1 is due. Having 49
    // keyframes makes the frame due whatever the time.
    const bool due = N > 0 && (loc.pose.time > solution.poses[0].time + config.imu_initialization_duration || N == 49);
    FQ_LOG(fq::log::DEBUG) << couleur.bold() << couleur.cyan() << " Motion init " << loc.pose.time << ", IMU["
                           << imus.size() << "] " << imus.front().time << "," << imus.back().time << couleur.reset();

    // Tests the samples from 0.02 s before the frame onwards; the index starts at 1 because each
    // acceleration is compared with the one before. An imu_initialization of 2 allows a rate below
    // 0.7. A NaN fails the comparisons and so counts as too much motion.
    for (std::size_t i = 1; i < imus.size(); ++i) {
        if (imus[i].time < loc.pose.time - 0.02) continue;
        const bool gyro_ok = imus[i].gyro.norm() < 0.35 * config.imu_initialization;
        const bool accel_ok = (imus[i - 1].accel - imus[i].accel).norm() < 0.2;
        if (!gyro_ok || !accel_ok) {
            FQ_LOG(fq::log::INFO) << " Reset map initialization because of too much motion "
                                  << (gyro_ok ? "true" : "false") << " " << (accel_ok ? "true" : "false");
            reset();
            return false;
        }
    }

    if (N == 0) {
        // The first frame's orientation is defined as the map's axes for now.
        loc.pose.R = Eigen::Matrix3d::Identity();
        try_to_add_key_frame(loc, true, false, false, true);
        FQ_LOG(fq::log::DEBUG) << " Map is created with " << solution.p3ds.size() << " 3D points ";
        return false;
    }

    const unsigned newest = unsigned(N - 1);
    const w::PoseT keyframe = solution.poses[newest];
    LocalBase base = solution.local(keyframe, {newest}, {newest}, config, false);
    // Matching alone has to settle the pose here, as the inertial initialisation has not run yet.
    // The switches are changed on a copy so that config stays as it is for the checks and the
    // optimisation below.
    Config tracking = config;
    tracking.enable_imu_fusion = false;
    tracking.update_translation_only = false;
    tracking.use_update_translation_only = false;
    Eigen::Matrix3d R = keyframe.R;
    if (!integrate_rotation(imus, keyframe.time, loc.pose.time, R)) {
        FQ_LOG(fq::log::WARNING) << "Cannot integrate rotation in initialization";
        reset();
        return false;
    }
    // The starting guess is the rotation from the gyroscope and the keyframe's position, as if the
    // device had only turned.
    loc.pose.R = R;
    loc.pose.t = keyframe.t;
    if (services.match_and_compute_pose) {
        services.match_and_compute_pose(base.local_map, loc, tracking);
        loc.nb_inliers = loc.matched_p3ds.size();
    } else {
        FQ_LOG(fq::log::ERROR) << "match_and_compute_pose not available";
        // Without the matching service the frame goes into the check below with no inliers.
        loc.nb_inliers = 0;
    }
    if (!loc.is_localized(config)) {
        FQ_LOG(fq::log::DEBUG) << " localization of result[" << N << "] failed with " << loc.nb_inliers << " inliers ";
        // Each frame is tracked from the keyframe before it, so one lost frame breaks the chain
        // and the collected keyframes are given up.
        reset();
        return false;
    }
    FQ_LOG(fq::log::DEBUG) << couleur.orange() << loc.pose.time - solution.poses[0].time << " / "
                           << config.imu_initialization_duration << " sec, localization of result[" << N
                           << "] succeed with " << loc.nb_inliers << " / " << base.local_map.p3ds.size()
                           << ", |T|=" << loc.pose.t.norm() << couleur.reset();
    try_to_add_key_frame(loc, true, false, false, due);
    if (!due) return false;

    N = solution.poses.size();
    // N was read again after the insertion, so N - 2 is the keyframe before the newest. The
    // inertial samples must reach at least that one: a last sample at 5.00 with that keyframe at
    // 5.02 ends in a reset.
    if (N >= 2 && solution.poses[N - 2].time > imus.back().time) {
        std::ostringstream text;
        text << std::fixed << imus.back().time << " < " << solution.poses[N - 2].time;
        FQ_LOG(fq::log::ERROR) << "Cannot initialize mapping because of the lack of IMU data " << text.str();
        reset();
        return false;
    }
    const double start = w::now();
    if (!services.optimise_inertial) {
        FQ_LOG(fq::log::ERROR) << "Inertial initialization failed: not available";
        reset();
        return false;
    }
    // A false return and a std::runtime_error are treated alike: the map is thrown away. Other
    // exception types pass to the caller.
    try {
        if (!services.optimise_inertial(solution, config, imus)) {
            FQ_LOG(fq::log::INFO) << "Inertial initialization failed";
            reset();
            return false;
        }
    } catch (const std::runtime_error& e) {
        FQ_LOG(fq::log::ERROR) << "Inertial initialization failed: " << e.what();
        reset();
        return false;
    }
    // The optimisation works on the map itself, so the result takes its pose from there, and the
    // indexes and the graph are rebuilt to fit the changed poses.
    loc.pose = solution.poses.back();
    rebuild_indexes();
    pose_graph = PoseGraph(solution);
    FQ_LOG(fq::log::DEBUG) << " Initialization computation time : " << w::now() - start;
    map_initialized = true;
    // Lets refine_startup_once run for this newly initialised map.
    startup_refined = false;
    return true;
}

LocalBase Vezuzovizaze::set_new_map_from_current_pose(const ResultLoc& loc) {
    WQ_TRACE_SCOPE;
    std::lock_guard lock(mutex);
    std::vector<unsigned> K = get_near_keyframes(loc, solution, pose_graph, 3);
    if (K.empty()) {
        // With no keyframe at all, the map is left alone and the caller gets the previous
        // local_base.
        if (solution.poses.empty()) {
            FQ_LOG(fq::log::ERROR) << "Cannot start a new map from an empty map";
            return local_base;
        }
        // No inlier voted for a keyframe: keep the newest alone rather than an empty map.
        FQ_LOG(fq::log::WARNING) << " No keyframe near the current pose: keeping the newest keyframe";
        K = {unsigned(solution.poses.size() - 1)};
    }
    replace_map(solution.extract_keyframes(K));
    config.cslam = false;
    // Set after replace_map, which would otherwise overwrite the fixed keyframe and the new
    // identifier along with the rest of the map.
    solution.fixed_poses = {0};
    solution.map_version.uuid = make_uuid();
    // Every extracted keyframe becomes local and near: a map of four gives 0, 1, 2, 3.
    local_keyframes.resize(solution.poses.size());
    std::iota(local_keyframes.begin(), local_keyframes.end(), 0u);
    near_keyframes = local_keyframes;
    pose_graph.reset();
    pose_graph.update(solution);
    rebuild_indexes();
    local_base = solution.local_without_outlier({}, loc.pose, local_keyframes, near_keyframes, config);
    return local_base;
}
