// The keyframe-list window refinement of the older front end's records.
#include "slam/mapping/map_point_refinement.h"

#include "slam/geometry/projection.h"
#include "slam/mapping/keyframe.h"
#include "tests/objects_ba/ceres_objects.h"
#include "tests/objects_ba/objects_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

using objects_test::Vec3;

// Keyframe records and points of a builder map: every observation a feature with its link and
// the inlier flag, in the map's ranges.
struct Records {
    Solution map;
    std::vector<Eigen::Vector3d> points;
    std::vector<Keyframe> keyframes;

    explicit Records(int n) {
        map = objects_test::builder_map_with({}, n, 300, 8);
        points.assign(map.p3ds.begin(), map.p3ds.end());
        keyframes.resize(std::size_t(n));
        for (const w::Range& r : map.ranges) {
            Keyframe& kf = keyframes[r.pose];
            kf.pose = map.poses[r.pose];
            const std::uint64_t first = kf.features.size();
            for (std::uint64_t i = r.first; i < r.end; ++i)
                kf.features.push_back({map.p2ds[i].cast<double>(), map.i2d_to_i3d[i], 1});
            kf.ranges.emplace_back(r.pose, r.camera, first, kf.features.size());
        }
    }
    // 5 mm and 0.2° (about 1 px): every feature stays within the 2 px link bound.
    void perturb(std::size_t from = 0, std::uint32_t seed = 3) {
        std::mt19937 rng(seed);
        for (std::size_t k = from; k < keyframes.size(); ++k) objects_test::perturb(keyframes[k].pose, 0.005, 0.2, rng);
    }
};

TEST(OptLkMap, WindowHoldsTheFirstTwoAndRefinesTheRest) {
    struct Case {
        int n;
        std::set<int> moved;
    };
    const std::vector<Case> cases = {{1, {}}, {2, {}}, {3, {2}}, {7, {4, 5, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Records r(c.n);
        r.perturb();
        const std::vector<Keyframe> before = r.keyframes;
        const std::vector<Eigen::Vector3d> points_before = r.points;
        opt_lk_map(r.points, r.keyframes, r.map.cameras);
        for (int k = 0; k < c.n; ++k) {
            const bool moved = r.keyframes[std::size_t(k)].pose.t != before[std::size_t(k)].pose.t;
            EXPECT_EQ(moved, c.moved.count(k) == 1) << k;
        }
        // A perturbed start moves the points too, also with no free pose.
        EXPECT_NE(r.points, points_before);
    }
}

TEST(OptLkMap, PointSeenOnceIsUnlinked) {
    Records r(3);
    // One feature of keyframe 2 gets a point of its own, exactly on its pixel's ray.
    KeyframeFeature& lone = r.keyframes[2].features[5];
    const Camera& camera = r.map.cameras.cameras[0];
    const CameraPose cam = camera.compose(r.keyframes[2].pose);
    const Eigen::Vector3d ray = cam.ucm->raytrace(lone.pixel);
    r.points.push_back(cam.R * (3.0 * ray / ray.z()) + cam.t);
    lone.i3d = std::int32_t(r.points.size() - 1);
    // And a feature linked beyond the point list is unlinked too.
    r.keyframes[2].features[6].i3d = 1 << 20;
    opt_lk_map(r.points, r.keyframes, r.map.cameras);
    EXPECT_EQ(r.keyframes[2].features[5].i3d, -1);
    EXPECT_EQ(r.keyframes[2].features[6].i3d, -1);
    EXPECT_GE(r.keyframes[2].features[7].i3d, 0);
}

TEST(OptLkMap, BadRangesAreSkipped) {
    Records r(3);
    r.keyframes[1].ranges.emplace_back(1, 7, 0, 3);                                 // camera not in the rig
    r.keyframes[1].ranges.emplace_back(1, 0, 5, r.keyframes[1].features.size() + 9);  // past the list
    r.keyframes[1].ranges.emplace_back(1, 0, 9, 4);                                 // reversed
    opt_lk_map(r.points, r.keyframes, r.map.cameras);
    EXPECT_GE(r.keyframes[1].features[0].i3d, 0);
}

// Seven records, the free ones 5 mm and 0.2° off: their poses come back, and Ceres on the same
// terms agrees. A start of 2 cm and 1° (5 px) would put every feature of a moved keyframe beyond
// the 2 px link bound: all would be unlinked and nothing refined.
TEST(OptLkMap, RecoversFreePosesLikeCeres) {
    Records r(7);
    const std::vector<Keyframe> truth = r.keyframes;
    r.perturb(4);
    Records theirs = r;
    opt_lk_map(r.points, r.keyframes, r.map.cameras);
    for (int k = 4; k < 7; ++k) {
        SCOPED_TRACE(k);
        EXPECT_LT((r.keyframes[std::size_t(k)].pose.t - truth[std::size_t(k)].pose.t).norm(), 0.0005);
        EXPECT_LT(objects_test::angle_deg(r.keyframes[std::size_t(k)].pose.R, truth[std::size_t(k)].pose.R), 0.02);
    }

    // The terms: the window's features still linked after the call, with the starting values.
    std::vector<Eigen::Vector2f> pixels;
    pixels.reserve(20000);
    VisionFactors terms;
    for (std::size_t k = 2; k < 7; ++k)
        for (const w::Range& range : theirs.keyframes[k].ranges)
            for (std::uint64_t i = range.first; i < range.end; ++i) {
                const std::int32_t i3d = r.keyframes[k].features[i].i3d;
                if (i3d < 0) continue;
                const Camera& camera = theirs.map.cameras.cameras[range.camera];
                const Eigen::Vector2f& px = pixels.emplace_back(theirs.keyframes[k].features[i].pixel.cast<float>());
                Eigen::Vector3d* p = &theirs.points[std::size_t(i3d)];
                if (k < 4)
                    terms.add(ReprojectionP3D_<0>(camera.ucm, theirs.keyframes[k].pose, camera, px), p);
                else
                    terms.add(ReprojectionPoseP3D<0>(camera.ucm, camera, px), &theirs.keyframes[k].pose, p);
            }
    objects_ref::ObjectsBundle bundle;
    bundle.add(terms);
    const auto summary = bundle.solve(100);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    bundle.write_back();
    for (int k = 4; k < 7; ++k) {
        SCOPED_TRACE(k);
        EXPECT_LT((r.keyframes[std::size_t(k)].pose.t - theirs.keyframes[std::size_t(k)].pose.t).norm(), 1e-6);
        EXPECT_LT(objects_test::angle_deg(r.keyframes[std::size_t(k)].pose.R, theirs.keyframes[std::size_t(k)].pose.R),
                  1e-6 * 180.0 / M_PI);
    }
}

}  // namespace
