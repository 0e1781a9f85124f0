// The replay's per-frame figures: every frame set fed without a pose is counted once, under the
// reason it has none.
#include "replay_session.h"

#include <gtest/gtest.h>

namespace {

fq::Pose pose_at(double t, bool localized) {
    fq::Pose p;
    p.timestamp = t;
    p.localized = localized;
    return p;
}

TEST(PoseCoverage, EverySetWithoutAPoseHasOneReason) {
    // Sets at 1..8 s: 1 refused; 2 processed while initialising; 3 never processed; 4 the first
    // pose (not localised); 5 processed without a pose; 6 localised; 7 never processed (a newer
    // set was queued); 8 localised.
    wq::replay::ReplayResult r;
    r.frame_times = {1, 2, 3, 4, 5, 6, 7, 8};
    r.dropped = {0};
    r.processed_times = {2, 4, 5, 6, 8};
    r.poses = {pose_at(4, false), pose_at(6, true), pose_at(8, true)};
    const wq::replay::PoseCoverage c = wq::replay::pose_coverage(r);
    EXPECT_EQ(c.first_with_pose, 3);
    EXPECT_EQ(c.first_localized, 5);
    EXPECT_EQ(c.localized, 2u);
    EXPECT_EQ(c.refused, 1u);
    EXPECT_EQ(c.before_first_pose, 1u);
    EXPECT_EQ(c.not_processed, 2u);
    EXPECT_EQ(c.processed_after_first, 1u);
    EXPECT_EQ(c.without_pose, 5u);
    EXPECT_EQ(c.missing_after_first, 2u);
    EXPECT_TRUE(c.last_with_pose);

    r.poses.pop_back();
    const wq::replay::PoseCoverage without_last = wq::replay::pose_coverage(r);
    EXPECT_FALSE(without_last.last_with_pose);
    EXPECT_EQ(without_last.processed_after_first, 2u);
    EXPECT_EQ(without_last.without_pose, 6u);
}

}  // namespace
