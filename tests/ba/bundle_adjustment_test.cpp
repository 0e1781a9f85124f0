/*
 * Runs the incremental, whole-map and points-only bundle adjustments on small synthetic maps and
 * checks what they move and what they leave alone. Most tests perturb a map whose answer is known,
 * keep a copy of the start, solve in place, then compare the map with that copy, the truth or a
 * reference solve. Fixed poses, thresholds and iteration counts are set before the solve, because
 * they decide which blocks take part. Blocks that must stay put are compared exactly, refined ones
 * within a tolerance.
 */
#include "slam/optimization/bundle_adjustment.h"

#include "slam/config/config.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/optimization/ba_solvers.h"
#include "slam/optimization/vision_factors.h"
#include "tests/slam/misc_test_support.h"
#include "tests/ba/ba_fixture.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace ba_test;
using misc_test::LogLevels;
using misc_test::StderrCapture;
using Vec3 = Eigen::Vector3d;

// Exact comparison without a tolerance, so even a rounding-sized write to a pose counts as a
// change.
bool same_poses(const w::Poses& a, const w::Poses& b, std::size_t k) {
    return a[k].R == b[k].R && a[k].t == b[k].t;
}

// The window's keyframes of update_fc_constraint_vision, as the builder sees them.
std::set<std::int32_t> free_keyframes(Solution& map, const PoseGraph& graph, const Config& c) {
    // The factor list is only needed to make the call and is dropped; the keyframe set is the
    // first element of the returned tuple.
    VisionConstraintFactors list;
    return std::get<0>(update_fc_constraint_vision(list, map, graph, c));
}

TEST(OptimiseIncremental, WindowBackToNoiseLevelOthersUntouched) {
    NoisyMap m(16, 1500);
    const Config c = ba_config();
    const PoseGraph graph(m.map);
    // Must come before free_keyframes, so that the window is worked out with keyframe 15 already
    // fixed.
    m.map.fixed_poses.insert(15);
    const std::set<std::int32_t> window = free_keyframes(m.map, graph, c);
    // Keyframes 0 to 14 are not fixed, so a window of at most 14 leaves at least one of them
    // outside it. The untouched branch below then covers more than the fixed keyframe.
    ASSERT_LT(window.size(), 15u);
    ASSERT_FALSE(window.count(15));
    // Measured before perturb, at the exact poses and points, so it holds the pixel noise alone.
    // rms divides by residual components, two per observation, which puts it near 0.5.
    const double noise_rms = rms(m.map, c);
    m.perturb(window);
    const w::Poses start = m.map.poses;
    // The start must be clearly worse than the noise level, or the bound after the solve would
    // prove nothing.
    ASSERT_GT(rms(m.map, c), 10 * noise_rms);

    const std::atomic<bool> run{true};
    optimise_incremental(m.map, c, graph, run);
    EXPECT_LT(rms(m.map, c), 1.02 * noise_rms);
    for (std::size_t k = 0; k < m.map.poses.size(); ++k) {
        SCOPED_TRACE(k);
        if (window.count(std::int32_t(k))) {
            // Perturbed positions start 5 cm off, so passing needs at least a fivefold reduction.
            EXPECT_LT((m.map.poses[k].t - m.true_poses[k].t).norm(), 0.01);
        } else {
            EXPECT_TRUE(same_poses(m.map.poses, start, k));
        }
    }
}

// Every pose fixed: PCG over the points alone, which reaches the per-point dense solves.
TEST(OptimiseIncremental, AllFixedWindowMatchesPerPointSolves) {
    NoisyMap m(5, 300);
    Config c = ba_config();
    c.nb_lm_iteration_incremental = 30;
    for (std::int32_t k = 0; k < 5; ++k) m.map.fixed_poses.insert(k);
    // With an empty keyframe set the poses keep their true values and only the points move, by 5
    // cm each.
    m.perturb({});
    const w::Poses start = m.map.poses;
    Solution reference = m.map;
    // Both solves must begin from the same points, since the results are compared point by point.
    reference.p3ds = m.map.p3ds;
    const std::atomic<bool> run{true};
    // The RMS-ratio stop is global, so a few slow points may stop short in one run; repeated
    // runs must settle on the per-point minima.
    for (int i = 0; i < 3; ++i) optimise_incremental(m.map, c, PoseGraph(m.map), run);
    optimise_all_p3d(reference, c);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_TRUE(same_poses(m.map.poses, start, k));
    std::size_t compared = 0;
    for (std::size_t i = 0; i < m.map.p3ds.size(); ++i) {
        // One observation gives two equations for three coordinates, so such a point has no unique
        // minimum to compare.
        if (m.map.i3d_to_i2d[i].size() < 2) continue;
        EXPECT_LT((m.map.p3ds[i] - reference.p3ds[i]).norm(), 1e-6) << i;
        ++compared;
    }
    // Guards against a loop that skipped nearly every point and so passed without checking
    // anything.
    EXPECT_GT(compared, 100u);
}

TEST(OptimiseIncremental, RunControl) {
    NoisyMap m(5, 300);
    const PoseGraph graph(m.map);
    Config c = ba_config();
    m.perturb({3, 4});
    // Built while the iteration count is still 10, so the expected text ends in 0 / 10; the last
    // block sets the count to 0.
    const std::string stop_line =
        " Stop " + ba::IncrementalSolver::name() + " at iteration 0 / " + std::to_string(c.nb_lm_iteration_incremental);
    {
        SCOPED_TRACE("run flag false: one iteration, then the stop line");
        Solution map = m.map;
        map.p3ds = m.map.p3ds;
        const std::atomic<bool> run{false};
        LogLevels levels(fq::log::DEV, fq::log::NONE);
        StderrCapture capture;
        const double before = rms(map, c);
        optimise_incremental(map, c, graph, run);
        const std::string text = capture.text();
        EXPECT_NE(text.find(stop_line), std::string::npos) << text;
        // The error must still drop, which shows that the single iteration was applied to the map
        // and not thrown away.
        EXPECT_LT(rms(map, c), before);
    }
    {
        SCOPED_TRACE("no iteration: bit-identical");
        Solution map = m.map;
        c.nb_lm_iteration_incremental = 0;
        const w::Poses poses = map.poses;
        const Solution::P3ds points = map.p3ds;
        const std::atomic<bool> run{true};
        optimise_incremental(map, c, graph, run);
        EXPECT_TRUE(map.poses == poses);
        EXPECT_TRUE(map.p3ds == points);
    }
}

// A point seen once on the optical axis of an identity-posed camera has an exactly singular block.
TEST(OptimiseIncremental, SingularPointBlockWarnsAndKeepsTheMap) {
    Solution map = wq::test::map_from_links(1, {{{0}}}, 1);
    map.cameras.cameras[0].R.setIdentity();
    map.cameras.cameras[0].t.setZero();
    // At x = y = 0 the pixel does not move with depth, so the depth row and column of the 3x3
    // point block are zero.
    map.p3ds[0] = Vec3(0, 0, 4);
    Config c = ba_config();
    // Without damping nothing is added to the diagonal that could make the block invertible.
    c.lm_delta = 0;
    // The minimum of 2 from ba_config would leave out this point, which has a single observation,
    // and the singular block would never be formed.
    c.r3d_min_inlier_3d = 1;
    const PoseGraph graph(map);
    ASSERT_EQ(free_keyframes(map, graph, c), std::set<std::int32_t>{0});
    const w::Poses poses = map.poses;
    const Solution::P3ds points = map.p3ds;
    LogLevels levels(fq::log::WARNING, fq::log::NONE);
    StderrCapture capture;
    const std::atomic<bool> run{true};
    optimise_incremental(map, c, graph, run);
    const std::string text = capture.text();
    EXPECT_NE(text.find("Optimization incremental failed because of P3D..."), std::string::npos) << text;
    EXPECT_TRUE(map.poses == poses);
    EXPECT_TRUE(map.p3ds == points);
}

TEST(OptimiseIncremental, TofHandOver) {
    const Config c = ba_config();
    const std::atomic<bool> run{true};
    {
        Solution empty;
        empty.tof_pending = {{1, 2}};
        optimise_incremental(empty, c, PoseGraph(), run);
        // A map without keyframes leaves the pending entry in place, unlike the solves below,
        // which empty the list.
        EXPECT_EQ(empty.tof_pending.size(), 1u);
    }
    NoisyMap m(3, 100);
    const PoseGraph graph(m.map);
    for (const bool tof_on : {false, true}) {
        SCOPED_TRACE(tof_on);
        Solution map = m.map;
        map.p3ds = m.map.p3ds;
        map.tof_pending = {{1, 2}, {3, 4}};
        map.tof_keyframes[1] = nullptr;
        Config with = c;
        with.use_tof_factors = tof_on;
        LogLevels levels(fq::log::WARNING, fq::log::NONE);
        StderrCapture capture;
        const double before = rms(map, c);
        optimise_incremental(map, with, graph, run);
        const std::string text = capture.text();
        // Pending entries are consumed whether or not ToF factors are enabled, so they cannot pile
        // up while the option is off.
        EXPECT_TRUE(map.tof_pending.empty());
        // Compares two booleans: the warning must appear when the option is on and be absent when
        // it is off.
        EXPECT_EQ(text.find("ToF factor builder not installed: bundle adjustment without ToF factors") != std::string::npos, tof_on);
        EXPECT_LE(rms(map, c), before);
    }
}

// A reader copying the poses under the map's mutex sees either the start or the result, never a
// pose half-written by the solve.
TEST(OptimiseIncremental, ReadersUnderTheMapMutexSeeWholeStates) {
    NoisyMap m(8, 400);
    const Config c = ba_config();
    const PoseGraph graph(m.map);
    m.perturb({5, 6, 7});
    const w::Poses before = m.map.poses;
    // Started after the copy of the start poses and before the solve, so its copies can span the
    // whole run.
    PoseReader reader(m.map);
    const std::atomic<bool> run{true};
    optimise_incremental(m.map, c, graph, run);
    // stop joins the thread, so nothing is appended to the copies any more when they are read.
    const std::vector<w::Poses> copies = reader.stop();
    const w::Poses after = m.map.poses;
    ASSERT_FALSE(before == after);
    for (const auto& copy : copies) EXPECT_TRUE(copy == before || copy == after);
}

TEST(OptimiseAll, FixedPosesAnchorTheMap) {
    NoisyMap m(10, 500);
    const Config c = ba_config();
    std::set<std::int32_t> moved;
    for (std::int32_t k = 2; k < 10; ++k) moved.insert(k);
    m.perturb(moved);
    // Keyframes 0 and 1 were not perturbed, so they are fixed at their true poses. Together they
    // hold position, rotation and, through their distance apart, scale.
    m.map.fixed_poses = {0, 1};
    const w::Poses start = m.map.poses;
    optimise_all(m.map, c);
    EXPECT_TRUE(same_poses(m.map.poses, start, 0));
    EXPECT_TRUE(same_poses(m.map.poses, start, 1));
    // The fixed poses hold the gauge: every pose returns to its true place.
    for (std::int32_t k : moved) EXPECT_LT((m.map.poses[k].t - m.true_poses[k].t).norm(), 0.01) << k;
}

TEST(OptimiseAll, ThresholdMinimumObservationsAndIterationLimit) {
    NoisyMap m(4, 200);
    m.map.fixed_poses = {0};
    m.perturb({1, 2, 3});
    double smallest = std::numeric_limits<double>::infinity();
    // Taken after perturb, at the state each case starts from. The value is a squared norm because
    // the threshold is compared with squared errors: 1e4 admits residuals below 100 pixels.
    m.map.for_each_observation([&](const w::Observation& o) {
        Eigen::Vector2d r;
        if (ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d)(*o.p3d, r))
            smallest = std::min(smallest, r.squaredNorm());
    });
    struct Case {
        const char* name;
        double threshold;
        std::uint64_t min_obs, iterations;
        bool changes;
    };
    const std::size_t most = 1000;
    // The first two cases differ by one representable double and pin the comparison as strict: an
    // error equal to the threshold is rejected. The second still expects a change with a minimum
    // of 2, although barely one observation passes, so the minimum is not a count of observations
    // under the threshold.
    const Case cases[] = {
        {"threshold equal to the smallest error", smallest, 2, 10, false},
        {"threshold just above it", std::nextafter(smallest, 1e30), 2, 10, true},
        {"minimum above every count", 1e4, most, 10, false},
        {"no iteration", 1e4, 2, 0, false},
        {"default run", 1e4, 2, 10, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Solution map = m.map;
        map.p3ds = m.map.p3ds;
        Config c = ba_config();
        c.INCREMENTAL_THRESHOLD = k.threshold;
        c.r3d_min_inlier_3d = k.min_obs;
        c.nb_lm_iteration_incremental = k.iterations;
        optimise_all(map, c);
        EXPECT_EQ(!(map.poses == m.map.poses && map.p3ds == m.map.p3ds), k.changes);
    }
}

TEST(OptimiseAllP3d, OnceKeptTwiceRefinedFailureStaysLocal) {
    // Point 0 seen by keyframes 0 and 1, point 1 by keyframe 1 only, point 2 by both with an
    // infinite observation in keyframe 1.
    Solution map = wq::test::map_from_links(2, {{{0, 2}, {}}, {{0, 1, 2}, {}}}, 3);
    // Observations of point 0 are the exact projections of `target`.
    const Vec3 target(0.075, 4.0, 0.1);
    // The point sits at the target while the residuals are read, so that they describe the
    // target's projection; it is moved away afterwards.
    map.p3ds[0] = target;
    std::vector<std::pair<int, Eigen::Vector2f>> exact;
    map.for_each_observation([&](const w::Observation& o) {
        if (o.i3d != 0) return;
        Eigen::Vector2d r;
        ASSERT_TRUE(ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d)(*o.p3d, r));
        // The residual is projection minus observation, so adding it to the stored pixel gives the
        // projection. The pointer difference recovers the index into p2ds.
        exact.emplace_back(int(o.p2d - map.p2ds.data()), (o.p2d->cast<double>() + r).cast<float>());
    });
    // Applied after the walk, so no observation changes while the map is being traversed.
    for (const auto& [i2d, pixel] : exact) map.p2ds[i2d] = pixel;
    // 0.225 off in x and 0.2 in y, about 0.3 from the target.
    map.p3ds[0] = Vec3(0.3, 4.2, 0.1);
    map.p3ds[1] = Vec3(0.3, 4.2, 0.1);
    map.p3ds[2] = Vec3(0.3, 4.2, 0.1);
    // The last observation of point 2 is the one in keyframe 1; its infinite pixel makes that
    // point's solve fail.
    map.p2ds[map.i3d_to_i2d[2].back()] = Eigen::Vector2f(std::numeric_limits<float>::infinity(), 240.0f);
    const Solution::P3ds start = map.p3ds;
    optimise_all_p3d(map, ba_config());
    EXPECT_NE(map.p3ds[0], start[0]);
    // One observation is below the minimum of 2, so the point is skipped and keeps its exact
    // value.
    EXPECT_EQ(map.p3ds[1], start[1]);
    EXPECT_EQ(map.p3ds[2], start[2]);
    // The pixels were rounded to float, so the target is reached within a tolerance and not
    // exactly.
    EXPECT_LT((map.p3ds[0] - target).norm(), 1e-4);
}

}  // namespace
