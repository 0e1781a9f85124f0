#include "slam/optimization/startup_refinement.h"

#include "slam/config/config.h"
#include "slam/map/solution.h"
#include "tests/ba/inertial_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <set>

namespace {

using inertial_test::angle_deg;
using inertial_test::inertial_config;
using inertial_test::InertialMap;
using inertial_test::InertialMapOptions;

double worst_position_error(const InertialMap& m, int from, int to) {
    double worst = 0.0;
    for (int k = from; k < to; ++k) worst = std::max(worst, (m.map.poses[k].t - m.true_poses[k].t).norm());
    return worst;
}

// A young map as the inertial start leaves it: keyframes 0 and 1 in the fixed set, keyframes 1-4
// 5 mm (and 0.05°, 0.02 m/s) off, every point jittered by up to 2 mm, noisy pixels and, in one
// case, IMU white noise. The refinement brings keyframes 1-4 within 1 mm of the trajectory (0.1-0.8
// mm measured), keeps keyframe 0 where it was and hands the fixed set back unchanged. The newest
// keyframes, at the map's free end, come within 1.5 mm: a map that starts exact ends there too
// (1.0-1.2 mm at keyframes 10-12 from the pixel noise alone). With white IMU noise the velocities
// are only as good as the increments allow (up to 0.02 m/s measured).
TEST(StartupRefinement, FirstKeyframesErrorComesBack) {
    for (const bool white : {false, true}) {
        SCOPED_TRACE(white ? "white IMU noise" : "exact IMU samples");
        InertialMapOptions o;
        o.imu.white = white;
        InertialMap m(o);
        m.map.fixed_poses = {0, 1};
        m.perturb({1, 2, 3, 4}, 0.005, 0.05, 0.02);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> jitter(-0.002 / std::sqrt(3.0), 0.002 / std::sqrt(3.0));
        for (auto& p : m.map.p3ds) p += Eigen::Vector3d(jitter(rng), jitter(rng), jitter(rng));
        ASSERT_GT(worst_position_error(m, 1, 5), 0.0045);
        const w::PoseT first = m.map.poses[0];

        const StartupRefinementReport report = refine_startup_map(m.map, inertial_config());

        EXPECT_TRUE(report.refined);
        EXPECT_EQ(report.free_keyframes, 12u);
        EXPECT_GT(report.imu_factors, 0u);
        EXPECT_LT(report.final_cost, report.initial_cost);
        EXPECT_EQ(m.map.fixed_poses, (std::set<std::int32_t>{0, 1}));
        EXPECT_TRUE(m.map.poses[0].t == first.t && m.map.poses[0].R == first.R);
        std::cerr << "worst " << worst_position_error(m, 1, 13) << "\n";
        for (int k = 1; k < 13; ++k) {
            SCOPED_TRACE(k);
            EXPECT_LT((m.map.poses[k].t - m.true_poses[k].t).norm(), k <= 4 ? 0.001 : 0.0015);
            EXPECT_LT(angle_deg(m.map.poses[k].R, m.true_poses[k].R), 0.03);
            EXPECT_LT((m.map.velocities[k] - m.true_velocities[k]).norm(), white ? 0.03 : 0.005);
        }
    }
}

// Without increments or velocities (a visual map) the same error is taken out by the reprojections
// alone; the missing IMU state is not read.
TEST(StartupRefinement, MapWithoutImuStateIsRefinedVisually) {
    InertialMap m;
    m.perturb({1, 2, 3, 4}, 0.005, 0.05, 0.0);
    m.map.velocities.clear();
    m.map.imu_preintegrations.clear();
    const StartupRefinementReport report = refine_startup_map(m.map, inertial_config());
    EXPECT_TRUE(report.refined);
    EXPECT_EQ(report.imu_factors, 0u);
    EXPECT_LT(worst_position_error(m, 1, 13), 0.002);
}

// Maps the refinement must leave as they are: a single keyframe, and a non-finite point that
// makes the solve fail.
TEST(StartupRefinement, UnrefinableMapsAreLeftUnchanged) {
    struct Case {
        const char* name;
        void (*spoil)(InertialMap&);
    };
    const Case cases[] = {
        {"single keyframe", [](InertialMap& m) { m.map.poses.resize(1); }},
        {"NaN point", [](InertialMap& m) { m.map.p3ds[5].x() = std::numeric_limits<double>::quiet_NaN(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InertialMap m(inertial_test::sized(6, 600));
        m.perturb({1, 2}, 0.005, 0.05, 0.02);
        c.spoil(m);
        const w::Poses poses = m.map.poses;
        const auto velocities = m.map.velocities;
        const Solution::P3ds points = m.map.p3ds;
        EXPECT_FALSE(refine_startup_map(m.map, inertial_config()).refined);
        ASSERT_EQ(m.map.poses.size(), poses.size());
        for (std::size_t k = 0; k < poses.size(); ++k)
            EXPECT_TRUE(m.map.poses[k].t == poses[k].t && m.map.poses[k].R == poses[k].R);
        for (std::size_t k = 0; k < velocities.size(); ++k)
            EXPECT_TRUE(m.map.velocities[k] == velocities[k]);
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_TRUE(m.map.p3ds[i] == points[i] || (std::isnan(points[i].x()) && std::isnan(m.map.p3ds[i].x())));
    }
}

}  // namespace
