/*
 * Edits a synthetic map with the Solution operations that move, triangulate, reproject, freeze and
 * relink it, and compares each result with a separate calculation or with a copy taken before the
 * edit. The maps come from one builder helper, and random noise uses fixed seeds for repeatable
 * runs. The propagation cases start from a helper that cuts one link and plants a matching
 * descriptor, then check both link tables, observation to point and point to observations, since
 * an edit must keep them in step.
 */
#include "slam/map/solution.h"

#include "slam/geometry/projection.h"
#include "tests/map/map_compare.h"
#include "tests/map/opencv_projection.h"
#include "tests/support/map_builder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

using map_test::expect_consistent;
using map_test::expect_same_map;

Solution pinhole_map(int cameras, int keyframes, int unlinked = 0) {
    wq::test::MapBuilderOptions o;
    o.cameras = cameras;
    o.keyframes = keyframes;
    o.points = 300;
    o.unlinked_per_range = unlinked;
    return wq::test::build_map(o);
}

Eigen::Isometry3d iso(const fq::Transform_<double>& T) {
    Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
    out.linear() = T.R;
    out.translation() = T.t;
    return out;
}

TEST(SolutionEdits, TransformAndRotateAgainstEigen) {
    const Solution map = pinhole_map(2, 4);
    const Eigen::Matrix3d R =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
    const fq::Transform_<double> T(R, Eigen::Vector3d(0.3, -1.2, 2.5));
    // The rotate pass zeroes the translation of E, so camera centres and points must turn about
    // the world origin: pose k is expected at E * pose, rotation and position together.
    for (const bool with_translation : {true, false}) {
        Solution moved = map;
        Eigen::Isometry3d E = iso(T);
        if (with_translation) {
            moved.transform(T);
        } else {
            moved.rotate(R);
            E.translation().setZero();
        }
        for (std::size_t k = 0; k < map.poses.size(); ++k) {
            const Eigen::Isometry3d expected = E * iso(map.poses[k]);
            EXPECT_TRUE(moved.poses[k].R.isApprox(expected.linear(), 1e-12));
            EXPECT_TRUE(moved.poses[k].t.isApprox(expected.translation(), 1e-12));
            EXPECT_EQ(moved.poses[k].time, map.poses[k].time);
        }
        for (std::size_t j = 0; j < map.p3ds.size(); ++j)
            EXPECT_TRUE(moved.p3ds[j].isApprox(E * map.p3ds[j], 1e-12));
        // The observations stay valid: the whole scene moved.
        EXPECT_EQ(moved.accurate_count_inliers(1e-6), map.accurate_count_inliers(1e-6));
    }
    Solution same = map;
    same.transform(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()));
    expect_same_map(same, map, "identity");
}

// Root mean square reprojection error over the linked observations with a valid residual. With
// none to count it divides 0 by 0 and gives NaN, so the map passed in needs at least one.
double rms_error(const Solution& map) {
    double sum = 0;
    std::size_t n = 0;
    for (const w::Range& r : map.ranges) {
        const CameraPose cam = map.camera_pose(r);
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            const int j = map.i2d_to_i3d[i];
            // A single view leaves the depth of a point open, so points with fewer than two
            // observations would blur a measure meant for triangulation.
            if (j < 0 || map.i3d_to_i2d[j].size() < 2) continue;
            const Residual res = residual(cam, map.p3ds[j], map.p2ds[i]);
            if (!res.valid) continue;
            sum += res.squared_error;
            ++n;
        }
    }
    return std::sqrt(sum / double(n));
}

TEST(SolutionEdits, TriangulationRestoresDisplacedPoints) {
    Solution map = pinhole_map(2, 6);
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (auto& p : map.p2ds) p += Eigen::Vector2f(noise(rng), noise(rng));
    // Taken before the points move: this is the error that pixel noise alone causes, and both
    // bounds below are multiples of it.
    const double noise_level = rms_error(map);
    std::normal_distribution<double> unit(0.0, 1.0);
    // Normalizing keeps just the random direction, so each point moves by 0.05 map units whatever
    // the draw.
    for (auto& p : map.p3ds) p += 0.05 * Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized();
    // Shows that the displacement is visible in the error, or the final check could pass with no
    // triangulation at all.
    ASSERT_GT(rms_error(map), 5 * noise_level);
    map.triangule_all();
    EXPECT_LT(rms_error(map), 1.5 * noise_level) << "noise " << noise_level;
}

TEST(SolutionEdits, ReprojectionEqualsOpenCv) {
    Solution map = pinhole_map(2, 4);
    const Solution before = map;
    std::mt19937 rng(2);
    std::normal_distribution<double> unit(0.0, 0.05);
    for (auto& p : map.p3ds) p += Eigen::Vector3d(unit(rng), unit(rng), unit(rng));
    map.reproject_all();
    std::size_t compared = 0;
    for (const w::Range& r : map.ranges) {
        const map_test::OpenCvCamera cam(map.camera_pose(r));
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            const int j = map.i2d_to_i3d[i];
            // The map is built with no unlinked observations, so j indexes the list without a test
            // for -1.
            if (map.i3d_to_i2d[j].size() < 2) {
                EXPECT_EQ(map.p2ds[i], before.p2ds[i]);
                continue;
            }
            const std::vector<cv::Point2d> out{cam.project(map.p3ds[j])};
            // The checking pinhole model refuses pixels outside the image: those stay as they were.
            if (!map_test::OpenCvCamera::inside(out[0])) {
                EXPECT_EQ(map.p2ds[i], before.p2ds[i]);
                continue;
            }
            EXPECT_NEAR(map.p2ds[i].x(), out[0].x, 1e-3);
            EXPECT_NEAR(map.p2ds[i].y(), out[0].y, 1e-3);
            ++compared;
        }
    }
    // The loop skips observations at two places; this keeps the test from passing with few or no
    // comparisons against OpenCV.
    EXPECT_GT(compared, map.nb_observation() / 2);
}

TEST(SolutionEdits, FixMarksEveryKeyframe) {
    Solution map = pinhole_map(2, 3);
    map.fix();
    EXPECT_EQ(map.fixed_poses, (std::set<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(map.nb_fixed_poses, 3u);
    EXPECT_EQ(map.nb_fixed_p3ds, map.p3ds.size());
    EXPECT_EQ(map.velocities.size(), 3u);
    EXPECT_EQ(map.imu_preintegrations.size(), 3u);
    EXPECT_EQ(map.velocities[2], Velocity::Zero().eval());
}

// An observation of point j in a right-side camera of the newest keyframe, unlinked, with j's
// descriptor, and j still seen elsewhere.
struct Propagation {
    Solution map;
    int j = -1;
    int o = -1;
    std::size_t camera = 0;
};

Propagation unlinked_observation(int keyframes, int unlinked) {
    Propagation p{pinhole_map(4, keyframes, unlinked)};
    Solution& m = p.map;
    const std::size_t newest = m.poses.size() - 1;
    for (std::size_t c = 2; c < 4 && p.o < 0; ++c) {
        // Ranges are stored keyframe by keyframe, one per camera: with 3 keyframes, newest is 2
        // and camera 2 has range 2 * 4 + 2 = 10.
        const w::Range& r = m.ranges[newest * 4 + c];
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            const int j = m.i2d_to_i3d[i];
            if (j >= 0 && m.i3d_to_i2d[j].size() >= 3) {
                // Assigning p replaces the map that r points into, so the loop must end here
                // without reading r again.
                p = {m, j, int(i), c};
                break;
            }
        }
    }
    EXPECT_GE(p.o, 0);
    p.map.remove_2d_to_3d(p.o, p.j);
    // Has to follow the unlinking: before it, the front of j's list could be p.o itself and the
    // copy would change nothing.
    p.map.descriptors[p.o] = p.map.descriptors[p.map.i3d_to_i2d[p.j].front()];
    return p;
}

TEST(SolutionEdits, PropagateLinksOrMergesIntoTheLongerList) {
    {
        // Two cameras: nothing happens, even for an obvious match.
        Solution two = pinhole_map(2, 3);
        const int j = two.i2d_to_i3d[two.ranges.back().first];
        two.remove_2d_to_3d(int(two.ranges.back().first), j);
        const Solution before = two;
        two.propagate(j, {});
        expect_same_map(two, before, "two cameras");
    }
    {
        Propagation p = unlinked_observation(3, 0);
        const Solution before = p.map;
        p.map.propagate(p.j, {int(p.camera)});
        expect_same_map(p.map, before, "camera skipped");
        const std::size_t seen = p.map.i3d_to_i2d[p.j].size();
        p.map.propagate(p.j, {});
        EXPECT_EQ(p.map.i2d_to_i3d[p.o], p.j);
        EXPECT_EQ(p.map.i3d_to_i2d[p.j].size(), seen + 1);
        expect_consistent(p.map, "linked");
    }
    {
        // The match belongs to a point seen once: it moves to j.
        Propagation p = unlinked_observation(3, 0);
        Solution& m = p.map;
        // k sits at the same position as j, so the two differ in their lists alone. The empty list
        // is appended by hand to keep k valid in both tables.
        const int k = m.add(m.p3ds[p.j]);
        m.i3d_to_i2d.emplace_back();
        m.add_2d_to_3d(p.o, k);
        const std::size_t seen = m.i3d_to_i2d[p.j].size();
        m.propagate(p.j, {});
        EXPECT_EQ(m.i2d_to_i3d[p.o], p.j);
        EXPECT_TRUE(m.i3d_to_i2d[k].empty());
        EXPECT_EQ(m.i3d_to_i2d[p.j].size(), seen + 1);
        expect_consistent(m, "shorter merged into j");
    }
    {
        // The match belongs to a point with a longer list: j's observations move to it.
        Propagation p = unlinked_observation(5, 1);
        Solution& m = p.map;
        const int k = m.add(m.p3ds[p.j]);
        m.i3d_to_i2d.emplace_back();
        m.add_2d_to_3d(p.o, k);
        // The unlinked observation of every left-camera range (never seeing j, on the right side)
        // gives k the longer list.
        for (std::size_t r = 0; r < m.ranges.size(); ++r)
            if (m.ranges[r].camera < 2) m.add_2d_to_3d(int(m.ranges[r].first), k);
        // Five keyframes with two left cameras give 10 links, and p.o makes 11 for k. The check
        // confirms that j has no more than that, which decides the direction of the merge.
        ASSERT_GE(m.i3d_to_i2d[k].size(), m.i3d_to_i2d[p.j].size());
        // A copy, because propagate empties this list and the links of its former members are
        // checked afterwards.
        const std::vector<std::int32_t> moved = m.i3d_to_i2d[p.j];
        const std::size_t k_seen = m.i3d_to_i2d[k].size();
        m.propagate(p.j, {});
        EXPECT_TRUE(m.i3d_to_i2d[p.j].empty());
        EXPECT_EQ(m.i3d_to_i2d[k].size(), k_seen + moved.size());
        for (const std::int32_t i : moved) EXPECT_EQ(m.i2d_to_i3d[i], k);
        EXPECT_EQ(m.i2d_to_i3d[p.o], k);
        expect_consistent(m, "j merged into the longer");
    }
}

}  // namespace
