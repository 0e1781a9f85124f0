/*
 * Copies out of the whole map the part one frame is localised against: observations with their
 * points, grouped by camera, and usually the keyframe poses and map counts. Each Solution method
 * that returns a LocalBase drives one builder: settle the keyframe list, check it, store it,
 * collect points, take the result. Points come either from all observations of the keyframes or
 * from projecting them at a given pose under a budget. The checks must come first, since later
 * steps index the map with the keyframe numbers directly.
 */
#include "slam/map/solution.h"

#include "slam/cameras/camera_system.h"
#include "slam/cameras/camera_to_world.h"
#include "slam/config/config.h"
#include "slam/frame/local_base.h"
#include "slam/geometry/projection.h"
#include "slam/map/solution_checks.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

using solution_checks::check_index;
using solution_checks::check_keyframe_ranges;

namespace {

// Points of the pose-based local maps per pass and camera; fewer in track mode, where frames are
// matched more often.
constexpr std::size_t kTrackBudget = 384;
constexpr std::size_t kBudget = 512;

class LocalMapBuilder {
public:
    // The observation limit is capped at the number of keyframes; with a setting of 3, a map of
    // two keyframes might otherwise have no qualifying point.
    LocalMapBuilder(const Solution& map, const Config& config, const char* where)
        : map_(map), where_(where), base_(map.map_version.uuid),
          min_observations_(std::min<std::uint64_t>(config.loc_min_inlier_3d, map.poses.size())) {
        base_.local_map.cameras = create_camera_system<float>(map.cameras);
        base_.nb_map_extra = static_cast<std::uint32_t>(map.nb_fixed_p3ds);
    }

    // A map of 25 keyframes gives 15 to 24, one of 4 gives 0 to 3; the test on n keeps the
    // unsigned subtraction from wrapping.
    void last_keyframes_if_empty(std::vector<unsigned>& keyframes) const {
        if (!keyframes.empty()) return;
        const std::size_t n = map_.poses.size();
        for (std::size_t k = n > 10 ? n - 10 : 0; k < n; ++k) keyframes.push_back(static_cast<unsigned>(k));
    }

    // Every keyframe and every one of its ranges exists; nothing is read before this passed.
    void check_keyframes(const std::vector<unsigned>& keyframes) const {
        for (const unsigned k : keyframes) {
            check_index(where_, "poses", k, map_.poses.size());
            check_keyframe_ranges(where_, map_, k);
        }
    }

    // When with_poses is false, the pose list, the pose, observation and point counts, gravity and
    // the biases keep their LocalBase defaults.
    void store_keyframes(const std::vector<unsigned>& keyframes, bool with_poses) {
        base_.keyframes.assign(keyframes.begin(), keyframes.end());
        if (!with_poses) return;
        for (const unsigned k : keyframes) base_.poses.push_back(map_.poses[k]);
        base_.nb_poses = static_cast<std::uint32_t>(map_.poses.size());
        map_.inertial_estimates_to(base_);
        base_.nb_p2ds = static_cast<std::uint32_t>(map_.p2ds.size());
        base_.nb_p3ds = static_cast<std::uint32_t>(map_.p3ds.size());
    }

    // The point of observation i2d when it is seen often enough, −1 otherwise.
    std::int32_t qualifying_point(std::uint64_t i2d) const {
        const std::int32_t i3d = map_.i2d_to_i3d[i2d];
        if (i3d == -1) return -1;
        solution_checks::check_link(where_, map_, i3d);
        return map_.i3d_to_i2d[i3d].size() >= min_observations_ ? i3d : -1;
    }

    // The four vectors grow together, so one entry index serves them all and a camera's range
    // slices them alike.
    void append(std::uint64_t i2d, std::int32_t i3d) {
        LocalMap& lm = base_.local_map;
        lm.descriptors.push_back(map_.descriptors[i2d]);
        lm.p2ds.push_back(map_.p2ds[i2d]);
        lm.p3ds.push_back(map_.p3ds[i3d].cast<float>());
        lm.i3ds.push_back(static_cast<std::uint64_t>(i3d));
    }

    std::size_t size() const { return base_.local_map.i3ds.size(); }
    // Runs for each camera even when nothing was added, which keeps ranges[k] the slice of camera
    // k. If camera 0 gives 300 entries and camera 1 gives 120, the slices are [0, 300) and [300,
    // 420).
    void close_camera(std::size_t camera, std::size_t first) {
        base_.local_map.ranges.emplace_back(0, camera, first, size());
    }

    // Every qualifying observation of camera k's ranges; with `once`, each point once.
    void by_camera(const std::vector<unsigned>& range_ids, bool once) {
        // The camera loop is outermost so that each camera's entries are contiguous. The set of
        // taken points starts empty for each camera, so a point seen by two cameras can appear in
        // both slices.
        for (std::size_t k = 0; k < map_.ncam(); ++k) {
            const std::size_t first = size();
            std::unordered_set<std::int32_t> taken;
            for (const unsigned r : range_ids) {
                const w::Range& range = map_.ranges[r];
                if (range.camera != k) continue;
                for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
                    const std::int32_t i3d = qualifying_point(i2d);
                    if (i3d == -1) continue;
                    if (once && !taken.insert(i3d).second) continue;
                    append(i2d, i3d);
                }
            }
            close_camera(k, first);
        }
    }

    // With own = 384, cross = 512 and the remainder rule, an own pass that took 300 leaves 212 for
    // the cross pass and a full one leaves 128. Without the rule the two limits are independent.
    struct Budgets {
        std::size_t own;
        std::size_t cross;
        bool cross_is_remainder;  // cross budget = cross − what the own pass took
    };

    // Points projecting from the body pose into each camera's widened window: first through the
    // camera's own observations, then through the other cameras'.
    void by_projection(const fq::Transform_<double>& body, const std::vector<unsigned>& range_ids,
                       bool allow_duplicates, Budgets budgets) {
        for (std::size_t k = 0; k < map_.ncam(); ++k) {
            const Camera& camera = map_.cameras.cameras[k];
            // A camera without a model gets a 0 by 0 window, which no pixel is strictly inside, so
            // its slice stays empty.
            const auto& model = camera.ucm.model_d();
            const double w = model ? model->width() : 0.0, h = model ? model->height() : 0.0;
            // A quarter of the image beyond every border, bounds truncated and excluded.
            const double u_lo = std::trunc(-0.25 * w), u_hi = std::trunc(1.25 * w);
            // For a 640 by 480 image the window is −160 < u < 800 and −120 < v < 600.
            const double v_lo = std::trunc(-0.25 * h), v_hi = std::trunc(1.25 * h);
            const CameraPose pose = camera_to_world(body, camera);
            const std::size_t first = size();
            std::unordered_set<std::int32_t> taken;

            // Both passes share the taken set, so the cross pass skips points the own pass handled
            // unless duplicates are allowed. A cross entry keeps the pixel and descriptor of the
            // other camera's image although it lands in camera k's slice.
            const auto pass = [&](bool own, std::size_t budget) {
                std::size_t count = 0;
                for (const unsigned r : range_ids) {
                    const w::Range& range = map_.ranges[r];
                    if ((range.camera == k) != own) continue;
                    for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
                        if (count >= budget) return count;
                        const std::int32_t i3d = map_.i2d_to_i3d[i2d];
                        if (i3d == -1) continue;
                        solution_checks::check_link(where_, map_, i3d);
                        if (!allow_duplicates && taken.count(i3d) != 0) continue;
                        if (map_.i3d_to_i2d[i3d].size() < min_observations_) continue;
                        Eigen::Vector2d px;
                        if (!project_without_check(pose, map_.p3ds[i3d], px)) continue;
                        const bool inside = u_lo < px.x() && px.x() < u_hi && v_lo < px.y() && px.y() < v_hi;
                        // Marked before the window test: a point outside would project to the same
                        // pixel at its next observation, so without duplicates it is not tried
                        // again.
                        taken.insert(i3d);
                        if (!inside) continue;
                        append(i2d, i3d);
                        ++count;
                    }
                }
                return count;
            };
            const std::size_t own = pass(true, budgets.own);
            const std::size_t cross =
                budgets.cross_is_remainder ? (budgets.cross > own ? budgets.cross - own : 0) : budgets.cross;
            pass(false, cross);
            close_camera(k, first);
        }
    }

    // The pose keyframe list (the keyframe list when empty) gives the stored keyframes and poses;
    // the keyframe list gives the points.
    void prepare_pose_based(std::vector<unsigned>& keyframes, std::vector<unsigned>& pose_keyframes) {
        last_keyframes_if_empty(keyframes);
        // Recorded before the empty list is filled in, after which a given list and a default one
        // look the same.
        base_.explicit_keyframes = pose_keyframes.empty() ? 0 : 1;
        if (pose_keyframes.empty()) pose_keyframes = keyframes;
        check_keyframes(keyframes);
        check_keyframes(pose_keyframes);
        store_keyframes(pose_keyframes, true);
    }

    LocalBase take() { return std::move(base_); }

private:
    const Solution& map_;
    const char* where_;
    LocalBase base_;
    std::uint64_t min_observations_;
};

}  // namespace

LocalBase Solution::local(std::vector<unsigned> keyframes, const Config& config) const {
    LocalMapBuilder b(*this, config, "Solution::local");
    b.last_keyframes_if_empty(keyframes);
    b.check_keyframes(keyframes);
    b.store_keyframes(keyframes, true);
    b.by_camera(keyframes_to_ranges(keyframes), true);
    return b.take();
}

// An empty list stays empty here and gives an empty slice per camera. No poses are stored, and a
// point may repeat, once for each qualifying observation.
LocalBase Solution::local2(std::vector<unsigned> keyframes, const Config& config) const {
    LocalMapBuilder b(*this, config, "Solution::local2");
    b.check_keyframes(keyframes);
    b.store_keyframes(keyframes, false);
    b.by_camera(keyframes_to_ranges(keyframes), false);
    return b.take();
}

LocalBase Solution::local(const fq::Transform_<double>& pose, std::vector<unsigned> keyframes,
                          std::vector<unsigned> pose_keyframes, const Config& config, bool allow_duplicates) const {
    const std::size_t budget = config.track_mode ? kTrackBudget : kBudget;
    LocalMapBuilder b(*this, config, "Solution::local");
    b.prepare_pose_based(keyframes, pose_keyframes);
    b.by_projection(pose, keyframes_to_ranges(keyframes), allow_duplicates, {budget, budget, false});
    return b.take();
}

LocalBase Solution::local_without_outlier(const std::vector<std::set<int>>& /*outliers*/,
                                          const fq::Transform_<double>& pose, std::vector<unsigned> keyframes,
                                          std::vector<unsigned> pose_keyframes, const Config& config) const {
    LocalMapBuilder b(*this, config, "Solution::local_without_outlier");
    b.prepare_pose_based(keyframes, pose_keyframes);
    // Gives at most 512 entries per camera, up to 384 of them from its own observations; the pose
    // overload of local can reach twice its budget.
    b.by_projection(pose, keyframes_to_ranges(keyframes), false, {kTrackBudget, kBudget, true});
    return b.take();
}

void Solution::inertial_estimates_to(LocalBase& base) const {
    base.gravity_direction = gravity.direction;
    const std::size_t n = poses.size();
    // Both bias lists must have one value per keyframe or neither is used: 12 keyframes with 11
    // gyroscope biases give zero for both. Requiring n > 0 keeps back() off an empty list.
    const bool estimated = n > 0 && gyro_biases.size() == n && accel_biases.size() == n;
    base.gyro_bias = estimated ? Eigen::Vector3d(gyro_biases.back()) : Eigen::Vector3d::Zero();
    base.accel_bias = estimated ? Eigen::Vector3d(accel_biases.back()) : Eigen::Vector3d::Zero();
}
