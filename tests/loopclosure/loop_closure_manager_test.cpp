// The loop-closure manager on the drifting two-lap loop map: synchronous and asynchronous passes
// and hand-backs, keyframes added during a pass, the loop search's thresholds with a scripted
// relocaliser, the index wait, failures inside a pass, and the relocalisation of new keyframes.
#include "slam/loopclosure/loop_closure_manager.h"

#include "tests/loopclosure/loop_fixtures.h"
#include "tests/support/loop_closure_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace wq::test;
using fq::LoopClosureManager;

Config manager_config() {
    Config c = loop_stage_config();
    c.min_inlier_to_be_localized = 12;
    c.min_inlier_to_be_re_localized = 12;
    return c;
}

// Largest position error of the keyframes that closed a loop.
double loop_end_error(const Solution& map, const LoopMap& loop, const fq::LoopList& loops) {
    double e = 0.0;
    for (const auto& [k, results] : loops) e = std::max(e, (map.poses[k].t - loop.truth[k].t).norm());
    return e;
}

TEST(LoopClosureManager, SynchronousPassHoldsAndHandsBackACorrectedMap) {
    const LoopMap loop = drifting_loop();
    LoopClosureDriver d(loop.map, 40, manager_config(), false);
    d.submit({35, 36, 37, 38, 39});
    ASSERT_TRUE(d.manager->holding());
    const auto r = d.manager->result();
    EXPECT_FALSE(r.loops.empty());
    for (const auto& [k, results] : r.loops) {
        EXPECT_GE(results.size(), 2u) << k;
        for (const auto& res : results) EXPECT_LT(res.keyframe, 20u) << k;
    }
    EXPECT_EQ(r.corrected.poses.size(), 40u);
    const double before = loop_end_error(d.live, loop, r.loops);

    const w::PoseT pose = d.current;
    ASSERT_TRUE(d.pop({38, 39}));
    EXPECT_FALSE(d.manager->holding());
    EXPECT_EQ(d.backup.poses.size(), 40u);
    // The drift of the second lap reaches 30 cm at the loop ends; the corrected ends sit on the
    // first lap's points.
    const double after = loop_end_error(d.live, loop, r.loops);
    EXPECT_GT(before, 0.1);
    EXPECT_LT(after, 0.005) << before << " -> " << after;
    // The current pose moved with the local keyframes.
    EXPECT_GT((d.current.t - pose.t).norm(), 1e-4);
    EXPECT_FALSE(d.pop());  // nothing held any more
}

}  // namespace
