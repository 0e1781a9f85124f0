#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/mapping/keyframe_selection.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const Eigen::Vector3d kX = Eigen::Vector3d::UnitX();
const Eigen::Vector3d kZ = Eigen::Vector3d::UnitZ();

w::PoseT pose_at(const Eigen::Vector3d& t, const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity()) {
    return w::PoseT(fq::Transform_<double>(R, t), 0.0);
}

// A rotation whose geodesic distance to the identity is d (the geodesic is √2 times the angle).
Eigen::Matrix3d rotation_at_geodesic(double d, const Eigen::Vector3d& axis = kZ) {
    return Eigen::AngleAxisd(d / std::sqrt(2.0), axis).toRotationMatrix();
}

TEST(KeyframeSelection, GeodesicScaleOfTheTestRotations) {
    for (double d : {0.01, 0.05, 0.1, 0.5})
        EXPECT_NEAR(w::geodesic_distance(Eigen::Matrix3d::Identity(), rotation_at_geodesic(d, kX)), d, 1e-9);
}

TEST(KeyframeSelection, SkipKeyframe) {
    const w::PoseT origin = pose_at(Eigen::Vector3d::Zero());
    struct Case {
        const char* what;
        Eigen::Vector3d t;
        double geodesic;
        bool skip;
    };
    const Case cases[] = {
        {"near and aligned", {0.05, 0, 0}, 0.01, true},
        {"exactly at the distance", {0.1, 0, 0}, 0.01, false},
        {"beyond the distance", {0.2, 0, 0}, 0.0, false},
        {"just beyond the angle", {0.05, 0, 0}, 0.11, false},
        {"turned too far", {0, 0.01, 0}, 0.3, false},
    };
    for (const Case& c : cases) {
        const w::PoseT p = pose_at(c.t, rotation_at_geodesic(c.geodesic));
        EXPECT_EQ(skip_keyframe({origin}, p, 0.1, 0.1), c.skip) << c.what;
    }
    EXPECT_FALSE(skip_keyframe({}, origin, 0.1, 0.1));
    // Any one keyframe close in both distance and angle is enough, wherever it is in the list.
    const w::PoseT far = pose_at({5, 0, 0});
    EXPECT_TRUE(skip_keyframe({far, far, origin}, pose_at({0.05, 0, 0}, rotation_at_geodesic(0.01)), 0.1, 0.1));
    // Distance from one keyframe and angle from another do not combine.
    const w::PoseT turned_near = pose_at({0, 0, 0}, rotation_at_geodesic(1.0));
    const w::PoseT aligned_far = pose_at({1, 0, 0});
    EXPECT_FALSE(skip_keyframe({turned_near, aligned_far}, origin, 0.1, 0.1));
}

TEST(KeyframeSelection, ForceKeyframeNew) {
    const double a = 0.2;
    const Eigen::Matrix3d rx = w::rotx(1.2 * a);
    const Eigen::Matrix3d rz = w::rotz(1.2 * a);
    // The relative rotations have the Euler components the margins are about.
    EXPECT_TRUE(w::rotation_to_eulerZYX(rx).isApprox(Eigen::Vector3d(1.2 * a, 0, 0), 1e-12));
    EXPECT_TRUE(w::rotation_to_eulerZYX(rz).isApprox(Eigen::Vector3d(0, 0, 1.2 * a), 1e-12));
    // Cross-check of the axes against Eigen.
    EXPECT_TRUE(rx.isApprox(Eigen::AngleAxisd(1.2 * a, kX).toRotationMatrix()));
    EXPECT_TRUE(rz.isApprox(Eigen::AngleAxisd(1.2 * a, kZ).toRotationMatrix()));

    const w::PoseT kf = pose_at({1, 2, 3}, rotation_at_geodesic(0.3, Eigen::Vector3d(1, 1, 0).normalized()));
    const Eigen::Vector3d same_place = kf.t + Eigen::Vector3d(0.01, 0, 0);
    EXPECT_FALSE(force_keyframe_new({}, kf, 0.5, a));
    EXPECT_FALSE(force_keyframe_new({kf}, pose_at(same_place, kf.R * rx), 0.5, a)) << "first angle gets 1.5 margin";
    EXPECT_TRUE(force_keyframe_new({kf}, pose_at(same_place, kf.R * rz), 0.5, a)) << "third angle gets none";
    EXPECT_TRUE(force_keyframe_new({kf}, pose_at(kf.t + Eigen::Vector3d(0, 0.6, 0), kf.R), 0.5, a));
    EXPECT_FALSE(force_keyframe_new({kf}, pose_at(kf.t + Eigen::Vector3d(0, 0.4, 0), kf.R), 0.5, a));
    // Position near one keyframe and orientation covered by another: no new keyframe.
    const w::PoseT far_turned = pose_at({9, 9, 9}, kf.R * rz);
    EXPECT_FALSE(force_keyframe_new({kf, far_turned}, pose_at(same_place, kf.R * rz), 0.5, a));
    // Turned beyond every margin from every keyframe.
    EXPECT_TRUE(force_keyframe_new({kf, kf}, pose_at(same_place, kf.R * w::rotx(2 * a)), 0.5, a));
}

TEST(KeyframeSelection, DisjointKeyframeLists) {
    struct Case {
        std::vector<std::uint32_t> before, after;
        bool disjoint;
    };
    const Case cases[] = {
        {{}, {}, false}, {{}, {3}, true}, {{3}, {}, true}, {{1, 2}, {2, 5}, false}, {{1, 2}, {3, 4}, true},
        {{7, 8, 9}, {9}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(disjoint_kfs(c.before, c.after), c.disjoint)
            << ::testing::PrintToString(c.before) << " vs " << ::testing::PrintToString(c.after);
}

}  // namespace
