/*
 * Picks one optimisation from the configuration, runs it through the callables in MappingServices,
 * and maintains the map around it. Both incremental_optimization overloads are ordered chains in
 * which the first matching switch wins, with run_rule doing the logging and the call. optimise_map
 * uses the second overload after a keyframe insertion; only then does it test the map's size, so
 * the reset or the disabling of observations acts on the optimised map. The remaining functions
 * are independent helpers that rank keyframes by shared points, merge keyframe lists and carry
 * points along with moved keyframes.
 */
#include "slam/mapping/incremental_optimization.h"

#include "slam/config/config.h"
#include "slam/core/rotation_stats.h"
#include "slam/frame/result.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Logs the rule's text at its level, then runs the optimisation, or says it is not available.
template <typename Fn, typename... Args>
void run_rule(const char* text, int level, const Fn& optimisation, Args&&... args) {
    // A null text suppresses this line, and the word "optimisation" then takes its place in the
    // error below.
    if (text) FQ_LOG(level) << text;
    if (!optimisation) {
        FQ_LOG(fq::log::ERROR) << (text ? text : "optimisation") << " not available";
        return;
    }
    optimisation(std::forward<Args>(args)...);
}

// Shared by both overloads. The variant with bias pre-integration is not given the stop flag, so
// clearing run reaches only the other one.
void inertial_rule(Solution& map, const PoseGraph& graph, const Config& config, std::atomic<bool>& run,
                   const MappingServices& services) {
    if (config.enable_imu_bias)
        run_rule("OPT IMU", fq::log::DEV, services.optimise_incremental_with_inertial_bias_pre_int, map, config, graph);
    else
        run_rule("OPT IMU", fq::log::DEV, services.optimise_incremental_with_inertial, map, config, graph, run);
}

}  // namespace

// The order of the tests sets the priority: with both cslam and enable_imu_fusion on, the vision
// optimisation runs and the inertial one is never considered.
void incremental_optimization(Solution& map, PoseGraph& graph, ConstraintObjects& objects, const Config& config,
                              std::atomic<bool>& run, const MappingServices& services) {
    if (config.enable_cube) {
        FQ_LOG(fq::log::ERROR) << " CUBE";
    } else if (config.enable_chessboard) {
        run_rule(nullptr, fq::log::DEV, services.optimise_incremental_chessboard, map, config, graph, objects, run);
    } else if (config.tag_constraints) {
        run_rule(nullptr, fq::log::DEV, services.optimise_incremental_tag, map, config, graph, objects, run);
    } else if (config.enable_model3d) {
        FQ_LOG(fq::log::ERROR) << " MODEL3D";
    } else if (config.cslam) {
        run_rule("OPT VISION", fq::log::DEV, services.optimise_incremental, map, config, graph, run);
    } else if (config.enable_imu_fusion && !config.enable_odo_fusion) {
        // Past this test, enable_imu_fusion implies enable_odo_fusion as well. The lidar branch
        // below therefore means all three sensors, and the one after it inertial plus odometry.
        inertial_rule(map, graph, config, run, services);
    } else if (config.enable_imu_fusion && config.enable_lidar_fusion) {
        FQ_LOG(fq::log::DEV) << "OPT LID";
    } else if (config.enable_imu_fusion) {
        FQ_LOG(fq::log::ERROR) << "OPT IMU ODO";
    } else if (config.enable_odo_fusion) {
        FQ_LOG(fq::log::ERROR) << "OPT ODO";
    } else {
        run_rule("OPT VISION", fq::log::DEV, services.optimise_incremental, map, config, graph, run);
    }
}

// A ground plane in the result outranks every configuration switch here, and that branch logs
// without optimising. The constraint objects are accepted but unnamed, because no rule of this
// chain uses them.
void incremental_optimization(Solution& map, PoseGraph& graph, ConstraintObjects&, const Config& config,
                              ResultLoc& result, const MappingServices& services) {
    std::atomic<bool> run{true};
    if (result.ground_plane) {
        FQ_LOG(fq::log::ERROR) << "GROUND";
    } else if (config.enable_cube) {
        FQ_LOG(fq::log::ERROR) << "CUBE";
    } else if (config.enable_model3d) {
        FQ_LOG(fq::log::ERROR) << "MODEL3D";
    } else if (config.cslam) {
        run_rule("OPT", fq::log::DEV, services.optimise_incremental, map, config, graph, run);
    } else if (config.enable_imu_fusion && !config.enable_odo_fusion) {
        inertial_rule(map, graph, config, run, services);
    } else if (config.enable_imu_fusion && config.enable_lidar_fusion) {
        FQ_LOG(fq::log::ERROR) << "OPT LID";
    } else if (config.enable_imu_fusion) {
        FQ_LOG(fq::log::ERROR) << "OPT IMU ODO";
    } else if (config.enable_odo_fusion) {
        FQ_LOG(fq::log::ERROR) << "OPT ODO";
    } else {
        run_rule("OPT", fq::log::DEV, services.optimise_incremental, map, config, graph, run);
    }
}

// config is taken by value, so the quick settings written below do not reach the caller, yet they
// stay in force until the end of this call.
void optimise_map(int first_new_range, Solution& map, ResultLoc& result, Config config, PoseGraph& graph,
                  const MappingServices& services) {
    result.tic("Quick Map OPT");
    if (config.enable_map_opt || config.enable_odo_fusion) {
        FQ_LOG(fq::log::DEBUG) << couleur.white() << couleur.bold() << " OLD incremental_optimization "
                               << couleur.reset();
        incremental_optimization(map, graph, result.objects, config, result, services);
    } else if (config.quick_map_opt) {
        config.nb_opt_key_frames = 3;
        config.nb_lm_iteration_incremental = 1;
        config.lm_delta = 0.1;
        // The threshold is raised to the result's error floor and never lowered: with a configured
        // 4, a floor of 6 gives 6 and a floor of 2 leaves 4.
        config.INCREMENTAL_THRESHOLD =
            double(std::max(result.p3d_error_floor, static_cast<float>(config.INCREMENTAL_THRESHOLD)));
        incremental_optimization(map, graph, result.objects, config, result, services);
    }
    // With 2 cameras and a minimum of 30 the bound is 60: 59 points reset the map, 60 keep it.
    const std::size_t bound = map.ncam() * config.min_inlier_to_be_localized;
    if (map.p3ds.size() < bound) {
        FQ_LOG(fq::log::DEBUG) << "Reset map because not enough 3D points : " << map.p3ds.size() << " < " << bound;
        // Map, graph and result are cleared together, since the graph's keyframe and point indices
        // refer to the map being emptied.
        map.reset(config);
        result.keyframe_count = 0;
        graph.reset();
        result.map_flag = 0;
    } else {
        // Recorded while the map holds a single keyframe and no count is stored yet, so later
        // insertions leave it alone.
        if (result.first_keyframe_p3d_count == 0 && map.poses.size() == 1)
            result.first_keyframe_p3d_count = map.p3ds.size();
        result.keyframe_count = static_cast<std::int32_t>(map.poses.size());
        if (map.poses.size() > 1) {
            // Computed again because the quick branch may not have run; if it did, taking the
            // maximum a second time changes nothing.
            const double error =
                double(std::max(result.p3d_error_floor, static_cast<float>(config.INCREMENTAL_THRESHOLD)));
            // Only the ranges from first_new_range onwards are passed, those added with the new
            // keyframe; a map with a single keyframe skips this step.
            map.disable_bad_3d_points(std::size_t(first_new_range), map.ranges.size(), error);
        }
        result.map_flag = 1;
    }
    result.toc("Quick Map OPT");
}

// insert reports true only for a value not yet in the set, so 5, 3, 5, 1, 3 becomes 5, 3, 1.
void remove_doublon(std::vector<unsigned>& values) {
    std::set<unsigned> seen;
    std::vector<unsigned> kept;
    for (unsigned v : values)
        if (seen.insert(v).second) kept.push_back(v);
    values = std::move(kept);
}

// Each distinct point gives one vote to every keyframe the graph lists for it, and the keyframes
// with the most votes are returned. Duplicates are removed first, or a repeated point would vote
// twice.
std::vector<unsigned> get_kfs_from_i3ds(std::vector<unsigned> points, const PoseGraph& graph, int n) {
    remove_doublon(points);
    std::map<std::uint32_t, std::size_t> counts;
    for (unsigned p : points) {
        // A point beyond the graph's table casts no vote.
        if (p >= graph.p3ds_poses.size()) continue;
        for (std::uint32_t keyframe : graph.p3ds_poses[p]) ++counts[keyframe];
    }
    std::vector<std::pair<std::size_t, std::uint32_t>> pairs;
    for (const auto& [keyframe, count] : counts) pairs.emplace_back(count, keyframe);
    // A negative n counts as 0, and the limit never passes the number of pairs, as partial_sort
    // requires.
    const std::size_t keep = std::min(pairs.size(), std::size_t(std::max(n, 0)));
    // Only the leading part is put in order. Votes of 2 for keyframe 4, 5 for keyframe 7 and 3 for
    // keyframe 9 give 7, 9 with n = 2; the order between equal votes is unspecified.
    std::partial_sort(pairs.begin(), pairs.begin() + std::ptrdiff_t(keep), pairs.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<unsigned> out;
    for (std::size_t i = 0; i < keep; ++i) out.push_back(pairs[i].second);
    return out;
}

void update_3d_points_mean(const w::Poses& poses_before, Solution& map) {
    std::vector<Eigen::Matrix3d> before_rotations, now_rotations;
    for (std::size_t i3d = 0; i3d < map.p3ds.size() && i3d < map.i3d_to_i2d.size(); ++i3d) {
        const std::vector<std::int32_t>& observations = map.i3d_to_i2d[i3d];
        // Without observations there is no keyframe to follow, and the mean below would divide by
        // zero.
        if (observations.empty()) continue;
        before_rotations.clear();
        now_rotations.clear();
        Eigen::Vector3d before_t = Eigen::Vector3d::Zero(), now_t = Eigen::Vector3d::Zero();
        for (std::int32_t i2d : observations) {
            // The means run over observations, so a keyframe that observes the point through two
            // cameras weighs twice.
            const auto keyframe = static_cast<std::size_t>(map.i2d_to_pose(i2d));
            const w::PoseT& before = poses_before.at(keyframe);
            const w::PoseT& now = map.poses.at(keyframe);
            before_rotations.push_back(before.R);
            now_rotations.push_back(now.R);
            before_t += before.t;
            now_t += now.t;
        }
        const double n = double(observations.size());
        const fq::Transform_<double> A(w::rotation_mean(before_rotations.begin(), before_rotations.end()),
                                       before_t / n);
        // If every observing keyframe moved by (1, 0, 0) without turning, B differs from A by that
        // shift alone and the point moves by (1, 0, 0) too.
        const fq::Transform_<double> B(w::rotation_mean(now_rotations.begin(), now_rotations.end()), now_t / n);
        // Body-to-world poses: the point follows its keyframes, B·A⁻¹.
        fq::correct_3d_point(map.p3ds[i3d], A.inverse(), B.inverse());
    }
}

// With previous 4, 5, 6 and fresh 7, 5, the target length is 3: 4 is appended, giving 7, 5, 4, and
// the loop stops before 6.
std::vector<unsigned> keep_kfs(const std::vector<unsigned>& previous, std::vector<unsigned> fresh) {
    const std::size_t length = previous.size();
    for (unsigned k : previous) {
        if (fresh.size() >= length) break;
        if (std::find(fresh.begin(), fresh.end(), k) == fresh.end()) fresh.push_back(k);
    }
    return fresh;
}

namespace fq {
// The transpose serves as the inverse of b.R, which holds only for a proper rotation matrix.
void correct_3d_point(Eigen::Vector3d& point, const fq::Transform_<double>& a, const fq::Transform_<double>& b) {
    point = b.R.transpose() * (a.R * point + a.t - b.t);
}
}  // namespace fq
