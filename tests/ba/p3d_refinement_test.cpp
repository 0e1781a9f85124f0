// Refinement of the map points around the current frame (poses held, one problem per point) on
// builder maps: which points move, the keyframe window limit, and failures of single points.
#include "slam/mapping/map_point_refinement.h"

#include "slam/frame/result.h"
#include "slam/map/pose_graph.h"
#include "tests/ba/ba_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace ba_test;

// The frame as localisation would leave it at keyframe k's pose: every linked observation of that
// keyframe as an inlier, one inlier range per camera.
ResultLoc frame_at(const Solution& map, int k) {
    ResultLoc frame;
    frame.pose = map.poses[k];
    for (std::size_t c = 0; c < map.ncam(); ++c) {
        const w::Range& range = map.keyframe_2_range(k, int(c));
        const std::size_t first = frame.i3ds.size();
        for (std::uint64_t i2d = range.first; i2d < range.end; ++i2d) {
            if (map.i2d_to_i3d[i2d] < 0) continue;
            frame.i2ds.push_back(std::uint32_t(frame.p2ds.size()));
            frame.p2ds.push_back(map.p2ds[i2d]);
            frame.i3ds.push_back(std::uint32_t(map.i2d_to_i3d[i2d]));
        }
        frame.inlier_ranges.emplace_back(0, c, first, frame.i3ds.size());
    }
    return frame;
}

// Exact observations, every point moved by 5 cm.
struct PerturbedMap {
    Solution map;
    Solution::P3ds truth;

    explicit PerturbedMap(const wq::test::MapBuilderOptions& o) : map(wq::test::build_map(o)), truth(map.p3ds) {
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (auto& p : map.p3ds) p += 0.05 * Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
    }
    double error(std::size_t i) const { return (map.p3ds[i] - truth[i]).norm(); }
};

Config refine_config() {
    Config c = ba_config();
    c.nb_opt_key_frames = 10;
    return c;
}

TEST(RefineCurrentP3d, RefinesOnlyPointsWithMoreThanTwoTerms) {
    wq::test::MapBuilderOptions o;
    o.keyframes = 5;
    o.points = 300;
    PerturbedMap m(o);
    // Every tenth point keeps only two observations, outside keyframe 2: two terms.
    for (std::size_t i = 0; i < m.map.p3ds.size(); i += 10) {
        const std::vector<std::int32_t> links = m.map.i3d_to_i2d[i];
        int kept_links = 0;
        for (std::int32_t i2d : links)
            if (m.map.i2d_to_pose(i2d) == 2 || ++kept_links > 2) m.map.remove_2d_to_3d(i2d, int(i));
    }
    const PoseGraph graph(m.map);
    const Config c = refine_config();
    ResultLoc frame = frame_at(m.map, 2);
    // Inliers naming a point past the map and a feature past the frame's are skipped.
    frame.i3ds.push_back(std::uint32_t(m.map.p3ds.size() + 5));
    frame.i2ds.push_back(0);
    frame.i3ds.push_back(0);
    frame.i2ds.push_back(std::uint32_t(frame.p2ds.size() + 7));
    frame.inlier_ranges.back().end = frame.i3ds.size();

    {
        SCOPED_TRACE("frame alone: a two-camera frame gives at most two terms per point");
        const Solution::P3ds before = m.map.p3ds;
        refine_current_p3d(frame, m.map, c, graph, {});
        EXPECT_TRUE(m.map.p3ds == before);
    }

    // With keyframe 2 listed, its neighbours cover the whole map: a point's terms are its map
    // observations plus its inliers in the frame.
    std::vector<int> frame_terms(m.map.p3ds.size(), 0);
    for (std::size_t k = 0; k + 2 < frame.i3ds.size(); ++k) ++frame_terms[frame.i3ds[k]];
    const Solution::P3ds before = m.map.p3ds;
    std::vector<double> error_before(before.size());
    for (std::size_t i = 0; i < before.size(); ++i) error_before[i] = m.error(i);
    refine_current_p3d(frame, m.map, c, graph, {2});

    int refined = 0, kept = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::size_t observations = m.map.i3d_to_i2d[i].size();
        const std::size_t terms = (observations >= 2 ? observations : 0) + std::size_t(frame_terms[i]);
        if (terms > 2) {
            ++refined;
            EXPECT_LT(m.error(i), 0.5 * error_before[i]) << "point " << i << ", " << terms << " terms";
        } else {
            ++kept;
            EXPECT_EQ(m.map.p3ds[i], before[i]) << "point " << i << ", " << terms << " terms";
        }
    }
    EXPECT_GT(refined, 100);
    EXPECT_GT(kept, 0);
    EXPECT_TRUE(m.map.poses == wq::test::build_map(o).poses);
}

TEST(RefineCurrentP3d, UsesOnlyTheFirstNbOptKeyFramesOfTheList) {
    wq::test::MapBuilderOptions o;
    o.keyframes = 28;
    o.points = 1500;
    o.step = 1.0;
    PerturbedMap base(o);
    const PoseGraph graph(base.map);
    const ResultLoc frame;  // no inliers
    std::vector<std::uint32_t> keyframes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 21};

    // Points seen only from keyframe 17 on are out of reach of keyframes 0-9 and their neighbours.
    std::vector<std::size_t> far, near;
    for (std::size_t i = 0; i < base.map.p3ds.size(); ++i) {
        int first = 1 << 30, last = -1;
        for (std::int32_t i2d : base.map.i3d_to_i2d[i]) {
            first = std::min(first, base.map.i2d_to_pose(i2d));
            last = std::max(last, base.map.i2d_to_pose(i2d));
        }
        if (first >= 17 && last <= 24) far.push_back(i);
        if (last <= 6 && base.map.i3d_to_i2d[i].size() >= 3) near.push_back(i);
    }
    ASSERT_GT(far.size(), 20u);
    ASSERT_GT(near.size(), 20u);

    for (std::uint64_t limit : {10, 12}) {
        SCOPED_TRACE(limit);
        PerturbedMap m = base;
        Config c = refine_config();
        c.nb_opt_key_frames = limit;
        refine_current_p3d(frame, m.map, c, graph, keyframes);
        for (std::size_t i : near) EXPECT_LT(m.error(i), base.error(i)) << i;
        int moved = 0;
        for (std::size_t i : far) moved += m.map.p3ds[i] != base.map.p3ds[i];
        if (limit == 10)
            EXPECT_EQ(moved, 0);
        else
            EXPECT_EQ(moved, int(far.size()));
    }
}

TEST(RefineCurrentP3d, AFailedPointLeavesTheOthersRefinedAndAnEmptyMapIsLeftAlone) {
    wq::test::MapBuilderOptions o;
    o.keyframes = 5;
    o.points = 300;
    PerturbedMap m(o);
    const PoseGraph graph(m.map);
    ResultLoc frame = frame_at(m.map, 2);
    // A not-a-number pixel makes its point's cost NaN: that solve throws.
    const std::uint32_t bad = frame.i3ds[3];
    frame.p2ds[frame.i2ds[3]].x() = std::numeric_limits<float>::quiet_NaN();
    const Eigen::Vector3d bad_before = m.map.p3ds[bad];
    const double mean_before = [&] {
        double s = 0;
        for (std::size_t i = 0; i < m.map.p3ds.size(); ++i) s += m.error(i);
        return s / double(m.map.p3ds.size());
    }();

    refine_current_p3d(frame, m.map, refine_config(), graph, {2});
    EXPECT_EQ(m.map.p3ds[bad], bad_before);
    double mean_after = 0;
    for (std::size_t i = 0; i < m.map.p3ds.size(); ++i) mean_after += m.error(i);
    mean_after /= double(m.map.p3ds.size());
    EXPECT_LT(mean_after, 0.5 * mean_before);

    Solution empty;
    refine_current_p3d(frame, empty, refine_config(), PoseGraph(), {0, 1});
    refine_local_map(frame, empty, refine_config(), PoseGraph(), {0, 1});
    EXPECT_TRUE(empty.p3ds.empty());
}

}  // namespace
