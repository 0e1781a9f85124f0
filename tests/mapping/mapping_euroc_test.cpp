// Maps of real and synthetic data built by the host coordinator from frames at their ground-truth
// poses: keyframes linked to the map, points reprojecting within a pixel, keyframe poses kept near
// the truth by the incremental optimisation.
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/core/rotation_stats.h"
#include "tests/support/euroc_mapping.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

namespace {

using namespace wq::test;

struct MapFigures {
    std::size_t keyframes = 0, points = 0, observations = 0, within_2px = 0, weak_keyframes = 0;
    std::size_t rms_inliers = 0;
    double rms_px = 0.0, rms_all_px = 0.0, max_position_error = 0.0, max_angle_deg = 0.0, distance = 0.0;
};

MapFigures figures(const Solution& map, const EurocGroundTruth& truth, double bound) {
    MapFigures f;
    f.keyframes = map.poses.size();
    f.points = map.p3ds.size();
    const std::vector<double> errors = linked_errors(map);
    f.observations = errors.size();
    // RMS over the observations the map counts as inliers (squared error below the insertion bound,
    // INCREMENTAL_THRESHOLD): the bundle adjustment leaves the links it excludes in the map, and
    // those few (about 1 %) would dominate a plain RMS.
    double sum = 0.0, all = 0.0;
    std::size_t inliers = 0, valid = 0;
    for (double e : errors) {
        if (e >= 1e29) continue;
        ++valid;
        all += e;
        if (e < bound) {
            sum += e;
            ++inliers;
        }
    }
    f.rms_px = inliers == 0 ? 0.0 : std::sqrt(sum / double(inliers));
    f.rms_all_px = valid == 0 ? 0.0 : std::sqrt(all / double(valid));
    f.rms_inliers = inliers;
    f.within_2px = map.accurate_count_inliers(4.0);
    for (std::size_t k = 1; k < map.keyframe_link_counts.size(); ++k)
        if (map.keyframe_link_counts[k] < 50) ++f.weak_keyframes;
    for (std::size_t k = 0; k < map.poses.size(); ++k) {
        const double time = std::clamp(map.poses[k].time, truth.begin_time(), truth.end_time());
        const fq::Transform_<double> t = truth.pose_at(time);
        f.max_position_error = std::max(f.max_position_error, (map.poses[k].t - t.t).norm());
        f.max_angle_deg = std::max(f.max_angle_deg, w::geodesic_distance(map.poses[k], t) * 180.0 / M_PI);
        if (k > 0)
            f.distance += (t.t - truth.pose_at(std::clamp(map.poses[k - 1].time, truth.begin_time(),
                                                          truth.end_time())).t).norm();
    }
    return f;
}

std::ostream& operator<<(std::ostream& os, const MapFigures& f) {
    return os << f.keyframes << " keyframes, " << f.points << " points, " << f.observations
              << " linked observations, RMS " << f.rms_px << " px over " << f.rms_inliers << " inliers ("
              << f.rms_all_px << " px over all valid), " << f.within_2px << " within 2 px, "
              << f.weak_keyframes << " keyframes under 50 links, pose error up to " << f.max_position_error
              << " m and " << f.max_angle_deg << " deg over " << f.distance << " m";
}

TEST(MappingEuroc, MapOfTheExcerpt) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "shared data missing: " << mav0;
    // The excerpt is still (its ground truth moves by millimetres): the pairs of the first second,
    // before the ground truth starts, are posed at its first pose.
    MappingFeed data = load_mapping_feed(mav0, 1, true);
    ASSERT_EQ(data.frames.size(), 95u);
    Vezuzovizaze mapping(data.config);
    const FeedReport report = feed(mapping, data.frames, data.config, 4);
    const MapFigures f = figures(mapping.get_solution(), data.truth, data.config.INCREMENTAL_THRESHOLD);
    std::cout << "EuRoC excerpt: " << report.accepted << " of " << report.offered << " keyframes; " << f << std::endl;
    EXPECT_EQ(report.offered, 24u);
    EXPECT_GE(report.accepted, 18u);
    EXPECT_EQ(f.weak_keyframes, 0u);
    EXPECT_GE(f.points, 200u);
    EXPECT_LE(f.rms_px, 1.0);
    EXPECT_GE(double(f.rms_inliers), 0.95 * double(f.observations));
    EXPECT_GE(double(f.within_2px), 0.9 * double(f.observations));
    EXPECT_LE(f.max_position_error, 0.03);
    EXPECT_LE(f.max_angle_deg, 0.5);
    EXPECT_TRUE(mapping.get_solution().check_link());
    EXPECT_TRUE(mapping.get_solution().check_size());
}

TEST(MappingEuroc, MapOfASyntheticSequence) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "synthetic sequence missing: " << mav0;
    MappingFeed data = load_mapping_feed(mav0, 10);
    Vezuzovizaze mapping(data.config);
    const FeedReport report = feed(mapping, data.frames, data.config, 1);
    const MapFigures f = figures(mapping.get_solution(), data.truth, data.config.INCREMENTAL_THRESHOLD);
    std::cout << "Synthetic 30 s: " << report.accepted << " of " << report.offered << " keyframes; " << f
              << std::endl;
    EXPECT_GE(f.keyframes, 50u);
    EXPECT_GE(f.points, 1000u);
    EXPECT_LE(f.rms_px, 1.0);
    EXPECT_LE(f.max_position_error, 0.01 * f.distance);
}

}  // namespace
