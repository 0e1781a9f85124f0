// Synthetic maps for the map tests and benchmarks: 2- or 4-camera rigs (pinhole or fisheye models
// of the camera factory), keyframes along a straight trajectory, random points projected into
// every camera that sees them and linked through Solution::add and add_2d_to_3d.
#pragma once

#include "slam/frame/result.h"
#include "slam/map/solution.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace wq::test {

struct MapBuilderOptions {
    int cameras = 2;         // 2: both looking left of the trajectory; 4: two more looking right
    bool fisheye = false;    // KBCM models instead of pinhole ones
    bool seucm = false;      // SEUCM models (builder_seucm_values) instead of either
    int keyframes = 5;
    int points = 300;
    double step = 0.25;      // metres between keyframes along world x
    double max_depth = 8.0;  // points farther from a camera are not observed
    int unlinked_per_range = 0;  // extra observations without a point, at the start of each range
    std::uint32_t seed = 1;
};

// Image size of every rig camera.
constexpr int kBuilderWidth = 640;
constexpr int kBuilderHeight = 480;

// Pinhole: fx = fy = 300, centre (320, 240). Fisheye: KBCM with the same intrinsics and small
// distortion. Cameras of a side sit 0.1 m apart along body x; camera z looks along body ±y.
// SEUCM: the same focal lengths and principal point, the distortion centre (322, 238), alpha 0.55,
// beta 1.1.
MultiCameras make_builder_rig(int cameras, bool fisheye, bool seucm = false);
std::vector<double> builder_seucm_values();

// Body pose of keyframe k: identity rotation, translation (k·step, 0, 0), time k·0.1 s.
w::PoseT builder_pose(int keyframe, double step);

// Appends one keyframe to the map: its pose, and per camera one range holding the projections
// of every point the camera sees within max_depth (after `unlinked` observations without point).
// Returns the number of observations linked.
int add_builder_keyframe(Solution& map, const w::PoseT& pose, int unlinked = 0, double max_depth = 8.0);

// The large map of the map benchmarks: 1,000 keyframes of a 2-camera rig along 500 m, 200,000
// points, each seen within 4.5 m.
MapBuilderOptions large_map_options();

// A map built from Solution() with the rig, the points (with empty lists) and the keyframes.
Solution build_map(const MapBuilderOptions& options);

// A map with exactly the given links: links[k][c] lists, per observation of camera c in keyframe
// k, the point it is linked to (−1 for none). Builder rig (pinhole), builder poses, `points`
// points at (0, 4, 0), observations at (320, 240) with the builder's per-point descriptors.
Solution map_from_links(int cameras, const std::vector<std::vector<std::vector<int>>>& links, int points);

// The descriptor the builder gives the observations of point i3d in camera (negative ids for
// observations without point).
w::DescriptorFACD builder_descriptor(int i3d, int camera);

// A frame of the rig at pose: per camera one feature range, sorted by row as detectors deliver
// them, holding the projection of every point within max_depth that lands in the image, with
// builder_descriptor(ids[k], camera). feature_ids gives the id behind each feature.
struct BuilderFrame {
    ResultLoc result;
    std::vector<int> feature_ids;
};
BuilderFrame builder_frame(const MultiCameras& rig, const std::vector<Eigen::Vector3d>& points,
                           const std::vector<int>& ids, const w::PoseT& pose, double max_depth = 8.0);

// A closed-loop layout for the loop-closure tests: the body drives `laps` times around a circle of
// radius 2 m (z up), keyframes_per_lap keyframes per lap at the same places each lap, its cameras
// looking outward at points on a wall of radius 5 m (heights −1 to 1 m). Each lap observes its
// own copies of the wall points (same positions and per-point descriptors, new indices), so
// laps share no point. With drift, the second half of the keyframes (and the copies they first
// observe) are moved by a drift growing by 0.3° of yaw about the circle's centre and 1 cm along
// world x per keyframe; the observations stay those of the true poses. Each keyframe-camera range
// lists its observations in row order, as a detector does.
struct LoopMapOptions {
    int cameras = 2;
    int laps = 2;
    int keyframes_per_lap = 20;
    int points = 800;  // wall points per lap
    bool drift = false;
    std::uint32_t seed = 1;
};

struct LoopMap {
    Solution map;
    std::vector<w::PoseT> truth;  // per keyframe, without drift
    int points_per_lap = 0;       // lap l observes points [l·points_per_lap, (l + 1)·points_per_lap)
};

LoopMap build_loop_map(const LoopMapOptions& options);

// The observations of keyframe k, camera c, in reverse order, with their links: a keyframe as
// keyframe insertion leaves it, not by row.
void reverse_observations(Solution& map, std::size_t k, int c);

}  // namespace wq::test
