// The synchronous loop closure on the drifting loop map: the correction it brings, its progress
// reports, the caller's settings left alone, the failure path of the constraint stage, and the
// two small rules of the constraint search (the inlier bound and the median rejection).
#include "slam/loopclosure/synchronous_loop_closure.h"

#include "slam/coordinator/default_services.h"
#include "slam/frame/result.h"
#include "slam/localisation/loop_closure_localization.h"
#include "tests/loopclosure/loop_fixtures.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace wq::test;
using Calls = std::vector<std::pair<int, int>>;

LoopProgress recorder(Calls& calls) {
    return [&calls](int step, int total) { calls.emplace_back(step, total); };
}

TEST(SynchronousLoopClosure, ClosesTheDriftingLoop) {
    LoopMap loop = drifting_loop();
    const double before = position_error(loop.map, loop.truth, 20, 40);
    const std::size_t keyframes = loop.map.poses.size();
    Config config = loop_stage_config();
    config.INCREMENTAL_THRESHOLD = 8.0;
    config.nb_lm_iteration_incremental = 10;
    config.nb_opt_key_frames = 10;
    const Config saved = config;
    Calls calls;
    // The coordinators reach it through the mapping services.
    default_mapping_services().loop(loop.map, config, recorder(calls));
    const double after = position_error_by_time(loop.map, loop.truth, 20, 40);
    EXPECT_LT(after, before / 5.0) << before << " -> " << after;
    RecordProperty("loop_error_before_mm", std::to_string(before * 1e3));
    RecordProperty("loop_error_after_mm", std::to_string(after * 1e3));
    RecordProperty("keyframes_after", std::to_string(loop.map.poses.size()));
    EXPECT_EQ(calls, (Calls{{1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}, {6, 10}, {7, 10}, {8, 10}, {10, 10}}));
    EXPECT_EQ(config.INCREMENTAL_THRESHOLD, saved.INCREMENTAL_THRESHOLD);
    EXPECT_EQ(config.nb_lm_iteration_incremental, saved.nb_lm_iteration_incremental);
    EXPECT_EQ(config.nb_opt_key_frames, saved.nb_opt_key_frames);
    // The second lap revisits the first lap's places: the two laps' points are fused and the
    // keyframes one lap makes redundant pruned. Which lap loses more depends on the matches the
    // index finds (its k-d trees are randomised by the library), but what is kept still goes
    // round the whole loop: each of its 20 places (18° apart) has a kept keyframe at it or beside it.
    EXPECT_LT(loop.map.poses.size(), keyframes);
    std::vector<bool> seen(20, false);
    for (const w::PoseT& p : loop.map.poses) seen[keyframe_of(p) % 20] = true;
    for (std::size_t place = 0; place < 20; ++place) {
        const bool near = seen[place] || seen[(place + 1) % 20] || seen[(place + 19) % 20];
        EXPECT_TRUE(near) << "no keyframe kept at place " << place << " or beside it";
    }
    EXPECT_GT(loop.map.map_version.quality, 0u);
}

TEST(SynchronousLoopClosure, SmallMapsAndMapsWithoutDescriptors) {
    // One keyframe: only (10, 10) and the quality.
    {
        LoopMapOptions o;
        o.laps = 1;
        o.keyframes_per_lap = 1;
        LoopMap one = build_loop_map(o);
        const w::PoseT pose = one.map.poses[0];
        const Solution::P3ds points = one.map.p3ds;
        Calls calls;
        loop(one.map, loop_stage_config(), recorder(calls));
        EXPECT_EQ(calls, (Calls{{10, 10}}));
        EXPECT_TRUE(same_bits(one.map.poses[0], pose));
        EXPECT_EQ(one.map.p3ds, points);
    }
    // Keyframes without any 2-D point: no stage step is reported; an empty callback is allowed.
    {
        Solution map;
        map.cameras = make_builder_rig(2, false);
        for (int k = 0; k < 3; ++k) {
            map.poses.push_back(builder_pose(k, 0.5));
            for (std::uint64_t c = 0; c < 2; ++c) auto guard = w::add_range(std::uint64_t(k), c, map.ranges, map.p2ds);
        }
        Calls calls;
        loop(map, loop_stage_config(), recorder(calls));
        EXPECT_EQ(calls, (Calls{{10, 10}}));
        EXPECT_NO_THROW(loop(map, loop_stage_config(), LoopProgress()));
    }
}

// A failure inside the constraint stage right after the two first constrained optimisations
// (the progress report before the re-triangulation throws): the failure line, and the map keeps
// those corrections and is still fused, pruned, refined and scored.
TEST(SynchronousLoopClosure, StageFailureIsLoggedAndTheMapStillFusedPrunedRefinedAndScored) {
    LoopMap loop = drifting_loop();
    const double before = position_error(loop.map, loop.truth, 20, 40);
    const std::size_t points = loop.map.p3ds.size();
    Config config = loop_stage_config();
    config.INCREMENTAL_THRESHOLD = 8.0;
    config.nb_lm_iteration_incremental = 10;
    Calls calls;
    const LoopProgress failing = [&calls](int step, int total) {
        calls.emplace_back(step, total);
        if (step == 5) throw std::runtime_error("stage failure");
    };
    std::string text;
    {
        SlamConsoleCapture capture(fq::log::INFO);
        ::loop(loop.map, config, failing);
        text = capture.text();
    }
    EXPECT_NE(text.find(" loop closure essiential failed "), std::string::npos) << text;
    EXPECT_NE(text.find(" Loop Closure finished"), std::string::npos);
    EXPECT_EQ(calls, (Calls{{1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}, {10, 10}}));
    EXPECT_LT(position_error_by_time(loop.map, loop.truth, 20, 40), before / 5.0);
    EXPECT_LT(loop.map.poses.size(), 40u);
    EXPECT_LT(loop.map.p3ds.size(), points);
    EXPECT_GT(loop.map.map_version.quality, 0u);
}

// A last keyframe without ranges makes the candidate search throw: the stage's failure is logged,
// and the pruning, which needs every keyframe's ranges, then passes its error on to the caller.
TEST(SynchronousLoopClosure, LaterStepsPassTheirErrorsOn) {
    LoopMap loop = drifting_loop();
    loop.map.poses.push_back(loop.map.poses.back());
    Calls calls;
    std::string text;
    {
        SlamConsoleCapture capture(fq::log::INFO);
        EXPECT_THROW(::loop(loop.map, loop_stage_config(), recorder(calls)), std::out_of_range);
        text = capture.text();
    }
    EXPECT_NE(text.find(" loop closure essiential failed "), std::string::npos);
    EXPECT_EQ(calls, (Calls{{1, 10}, {2, 10}}));
}

TEST(SynchronousLoopClosure, ClusterResultsNeedMoreThanRequiredLocInliers) {
    EXPECT_EQ(REQUIRED_LOC, 40u);
    LoopMap loop = drifting_loop();
    struct Case {
        std::uint64_t inliers;
        bool kept;
    };
    for (const Case c : {Case{0, false}, Case{40, false}, Case{41, true}, Case{400, true}}) {
        ResultLoc r;
        r.nb_inliers = c.inliers;
        r.pose = loop.truth[25];
        RelativeConstraints constraints;
        append_loop_constraints(constraints, 25, loop.map, {{5, 4, 6}}, {r});
        ASSERT_EQ(constraints.size(), c.kept ? 1u : 0u) << c.inliers;
        if (!c.kept) continue;
        const auto& [other, T] = constraints.constraints.at(5).front();
        EXPECT_EQ(other, 25u);
        const fq::Transform_<double> expected = w::relative(loop.map.poses[5], loop.truth[25]);
        EXPECT_LT((T.t - expected.t).norm(), 1e-12);
        EXPECT_LT((T.R - expected.R).norm(), 1e-12);
    }
    // Several clusters pair with their results by position; an empty cluster is skipped and a
    // first keyframe outside the map is refused.
    ResultLoc good;
    good.nb_inliers = 41;
    RelativeConstraints constraints;
    append_loop_constraints(constraints, 30, loop.map, {{}, {9}, {12}}, {good, good, ResultLoc{}});
    EXPECT_EQ(constraints.size(), 1u);
    EXPECT_EQ(constraints.constraints.count(9), 1u);
    EXPECT_THROW(append_loop_constraints(constraints, 30, loop.map, {{99}}, {good}), std::out_of_range);
}

TEST(SynchronousLoopClosure, MedianRejectionTable) {
    struct Case {
        std::vector<double> distances;
        std::vector<bool> kept;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {{0.2, 0.3, 0.9, 3.0}, {true, true, true, false}, "LC: Remove bad constraint with med=1 (0,4)"},
        {{0.2, 0.3, 0.9}, {true, true, true}, ""},
        {{1, 2, 10, 40}, {true, true, true, false}, "LC: Remove bad constraint with med=10 (0,4)"},
        {{}, {}, ""},
    };
    for (const Case& c : cases) {
        // Keyframe 0 at the origin, keyframe i + 1 at distance d_i along x, each constrained to 0.
        Solution map;
        map.poses.emplace_back();
        RelativeConstraints constraints;
        for (std::size_t i = 0; i < c.distances.size(); ++i) {
            map.poses.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(c.distances[i], 0, 0)), 0.0);
            constraints.constraints[0].emplace_back(i + 1, fq::Transform_<double>());
        }
        std::string text;
        RelativeConstraints kept;
        {
            SlamConsoleCapture capture(fq::log::DEBUG);
            kept = remove_far_constraints(constraints, map);
            text = capture.text();
        }
        std::vector<bool> flags(c.distances.size(), false);
        for (const auto& [k, entries] : kept.constraints)
            for (const auto& e : entries) flags[e.first - 1] = true;
        EXPECT_EQ(flags, c.kept);
        if (c.logged.empty()) {
            EXPECT_EQ(text.find("Remove bad constraint"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }
        if (c.distances.empty()) {
            EXPECT_TRUE(kept.constraints.empty());
        }
    }
    Solution two;
    two.poses.resize(2);
    two.poses[1].t = Eigen::Vector3d(50, 0, 0);
    RelativeConstraints lone;
    lone.constraints[1].emplace_back(0, fq::Transform_<double>());
    // A lone pair is its own median: kept however far apart.
    EXPECT_EQ(remove_far_constraints(lone, two).size(), 1u);
}

}  // namespace
