// The keyframe matchers of the mapping: the current frame appended to the map as a new keyframe,
// linked by projection and descriptor matching (match_r3d_stereo3) or from the localisation's
// inliers and the frame's feature tracks (match_r3d_stereo6), with their shared patch search.
#pragma once

#include "slam/frame/result.h"
#include "slam/config/config.h"
#include "slam/features/points_matcher.h"
#include "slam/map/solution.h"

#include <Eigen/Core>

#include <cstddef>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

// Frame keypoint index -> map 2-D point it became.
using KeypointMap = std::map<int, int>;

// No point of points from index start on lies closer than 2 pixels to p.
bool not_in(const w::Points2f& points, std::size_t start, const Eigen::Vector2f& p, int unused = 0);

// The patch search of the matchers, set from the frame's angular rate r (norm of the gyroscope
// vector of its last IMU sample): window step 3 when r > 6, 2 when r > 3, else 1; similarity
// bound descriptor_score, halved when r > 5.
struct PatchSearch {
    int step = 1;
    float bound = 0.0f;
    bool centroid = false;
    double rate = 0.0;

    PatchSearch(const ResultLoc& result, const Config& config);
    // (found, position, descriptor) around the position in camera's image; a position that
    // DescriptorFACD::is_valid refuses in width x height is not searched.
    std::tuple<bool, Eigen::Vector2f, w::DescriptorFACD> find(const fqMat& image, const w::DescriptorFACD& reference,
                                                              const Eigen::Vector2f& position, int camera,
                                                              const Config& config) const;
};

// Appends the frame as a new keyframe (index = pose count at entry): map points of the listed
// keyframes projected into the frame and matched by descriptor (loc_matcher2), an optional patch
// search (search_features_map), a residual filter of both against max(p3d_error_floor,
// INCREMENTAL_THRESHOLD), epipolar triangulation from the first listed keyframe
// (triangulate_with_previous), and every other frame keypoint unlinked. Appends the pose and the
// linked count; fewer than 10 links fix the keyframe. Returns (keypoint map, linked > 0).
// Bad input (a result range outside its points or naming a camera beyond the rig, a listed
// keyframe that is not a pose, a map link outside the points): std::out_of_range before anything
// is appended. The boolean is not read.
std::pair<KeypointMap, bool> match_r3d_stereo3(Solution& map, const ResultLoc& result,
                                               const std::vector<unsigned>& keyframes, Config config,
                                               bool triangulate);

// Track mode: the localisation inliers (an inlier id not below the point count is skipped), a
// patch search of the listed keyframes' other points, tracks continued from the previous keyframe
// (linked or triangulated), new tracks matched along epipolar lines against the listed keyframes'
// unlinked points, the remaining new tracks unlinked. The keypoint map returned is always empty.
// Same bad-input rule as match_r3d_stereo3.
std::pair<KeypointMap, bool> match_r3d_stereo6(Solution& map, const ResultLoc& result,
                                               const std::vector<unsigned>& keyframes, Config config,
                                               bool triangulate);

namespace r3d_detail {
// The checks shared by both matchers; std::out_of_range naming what is wrong.
void check_matcher_input(const Solution& map, const ResultLoc& result, const std::vector<unsigned>& keyframes);
// The result's feature range of each rig camera (an empty range for a camera it lacks).
std::vector<w::Range> frame_ranges(const Solution& map, const ResultLoc& result);
// Ends the keyframe: pose, linked count, fixed below 10 links.
void close_keyframe(Solution& map, const ResultLoc& result, std::size_t linked);

// Unlinked 2-D points of listed keyframes offered for triangulation in one camera of the frame,
// with their epipolar lines in that camera.
struct Candidates {
    w::Points2f points;
    w::Descriptors descriptors;
    std::vector<std::int32_t> i2ds;
    std::vector<std::int32_t> poses;
    w::EpipolarLines lines;
    std::vector<bool> mask;

    void add(const Solution& map, std::size_t i2d, std::uint64_t pose, const CameraPose& keyframe_camera,
             const CameraPose& frame_camera);
};

// Appends the observation, adds the triangulated point and links both the observation and the
// keyframe's 2-D point i2d to it; returns the observation's index.
int add_triangulated(Solution& map, std::size_t i2d, const Eigen::Vector2f& position,
                     const w::DescriptorFACD& descriptor, const Eigen::Vector3d& point);
}  // namespace r3d_detail
