/*
 * Searches for a body pose by sampling six matched observations of one camera, solving for four
 * camera poses from the first three and letting the other three vote for one of them. Only the
 * elected candidate is moved to the body frame and scored against the matches of the whole rig, so
 * the costly count runs at most once per sample. The best count is kept across cameras and serves
 * as the bar below which scoring is abandoned. Projection failures are reported as false
 * throughout, never as a large error.
 */
#include "slam/localisation/ransac_compute_pose_2.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/geometry/p3p.h"
#include "slam/geometry/projection.h"
#include "slam/map/random_indices.h"

#include <array>
#include <limits>

namespace fq {

namespace {

// The pixel error of a projecting point, else false.
bool pixel_error(const CameraPose& camera_pose, const Eigen::Vector3d& p3d, const Eigen::Vector2f& p2d,
                 Eigen::Vector2d& d) {
    Eigen::Vector2d pixel;
    if (!::project(camera_pose, p3d, pixel)) return false;
    d = pixel - p2d.cast<double>();
    return true;
}

}  // namespace

bool residual(const CameraPose& camera_pose, const Eigen::Vector3d& p3d, const Eigen::Vector2f& p2d, double& error) {
    Eigen::Vector2d d;
    if (!pixel_error(camera_pose, p3d, p2d, d)) return false;
    error = d.squaredNorm();
    return true;
}

bool check_if_inlier(const CameraPose& camera_pose, const Eigen::Vector3d& p3d, const Eigen::Vector2f& p2d,
                     double threshold) {
    Eigen::Vector2d d;
    if (!pixel_error(camera_pose, p3d, p2d, d)) return false;
    const double dx2 = d.x() * d.x();
    // The bounds differ at equality: with threshold 4 an error of (0, 2) passes, as 0 < 4 and 4 <=
    // 4, while (2, 0) fails the first test.
    return dx2 < threshold && dx2 + d.y() * d.y() <= threshold;
}

int compute_inliers__(const Localization& set, const Transform_<double>& pose, double threshold, int minimum) {
    const auto total = static_cast<long long>(set.p2ds_nb());
    const MultiCameras& rig = set.cameras();
    long long examined = 0;
    int inliers = 0;
    for (std::size_t i = 0; i < rig.size(); ++i) {
        const CameraPose camera_pose = camera_to_world(pose, rig.camera(i));
        for (const Localization::MatchPoint& m : set.matched_points(static_cast<std::uint16_t>(i))) {
            if (check_if_inlier(camera_pose, m.p3d, m.p2d.cast<float>(), threshold)) ++inliers;
            ++examined;
            // total counts observations, matched or not, so the bound can be generous but never
            // too low. With total 20, minimum 12 and 1 inlier after 10 matches, 1 + 10 = 11 < 12
            // ends the count.
            if (inliers + (total - examined) < minimum) return inliers;
        }
    }
    return inliers;
}

int ransac_compute_pose_2_(const Localization& set, Transform_<double>& pose, std::uint64_t iterations,
                           double threshold) {
    const std::size_t total = set.p2ds_nb();
    const MultiCameras& rig = set.cameras();
    if (total < 20 || rig.size() == 0) return 0;
    const int stop = static_cast<int>(0.9 * static_cast<double>(total));
    int best = 0;
    for (std::size_t b = 0; b < rig.size(); ++b) {
        const auto cam = static_cast<std::uint16_t>(b);
        const CameraObs& obs = set.cam_obs(cam);
        if (obs.size() <= 6) continue;
        const Camera& camera = rig.camera(b);
        RandomIndices sampler(0, obs.size() - 1);
        for (std::uint64_t it = 0; it < iterations; ++it) {
            const std::array<std::uint64_t, 6> s = sampler.get<6>();
            std::array<Eigen::Vector3d, 6> P;
            std::array<const CameraObs::Point*, 6> q{};
            for (int k = 0; k < 6; ++k) {
                q[k] = &obs.points()[s[k]];
                // Looked up by observation id, not by position in the list; an observation without
                // a match makes this throw.
                P[k] = set.p3d(cam, q[k]->id).p3d;
            }
            std::array<Eigen::Vector3d, 3> f;
            for (int k = 0; k < 3; ++k) f[k] = camera.ucm.raytrace(q[k]->p2d);
            Transform_<double> candidates[4];
            if (!w::solve_p3p<double>(P[0], P[1], P[2], f[0], f[1], f[2], candidates)) continue;

            // Every candidate may win: the solver fills its four slots alike.
            std::array<int, 4> votes{};
            for (int k = 3; k < 6; ++k) {
                int choice = -1;
                double smallest = std::numeric_limits<double>::infinity();
                for (int c = 0; c < 4; ++c) {
                    double error = 0.0;
                    // Candidates are camera poses in the world, so they are tested here without
                    // the extrinsic, in the sampled camera alone.
                    if (!residual(CameraPose(candidates[c], &camera.ucm), P[k], q[k]->p2d.cast<float>(), error))
                        continue;
                    // The first candidate that projects is taken whatever its error; later ones
                    // must be strictly better, so a tie stays with the lower index.
                    if (choice < 0 || error < smallest) {
                        choice = c;
                        smallest = error;
                    }
                }
                if (choice >= 0) ++votes[choice];
            }
            int chosen = 0;
            // Votes {0, 1, 2, 0} elect candidate 2, and {1, 0, 1, 1} elect candidate 0 because a
            // tie does not displace the earlier one.
            for (int c = 1; c < 4; ++c)
                if (votes[c] > votes[chosen]) chosen = c;
            // No vote means that none of the three check points projected under any candidate, so
            // the sample is dropped before the full count.
            if (votes[chosen] == 0) continue;

            const Transform_<double> body = w::camera_world_to_imu_world(candidates[chosen], camera.extrinsic());
            const int count = compute_inliers__(set, body, threshold, best);
            if (count > best) {
                best = count;
                pose = body;
                if (count > stop) return count;
            }
        }
    }
    return best;
}

}  // namespace fq
