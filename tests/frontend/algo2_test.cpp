// The inert front end: frames leave the result as it was, the reference map is kept, and the map
// it cannot have is refused.
#include "slam/frontend/algo2.h"
#include "slam/frame/result.h"
#include "tests/frontend/front_end_fakes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The result gets non-default values and is copied before the calls, so that a write to a compared
// field shows up as a difference. For p2ds the size alone is compared: 5 points before and after.
TEST(Algo2, FramesLeaveTheResultUntouched) {
    Config config = frontend_test::table_config();
    Algo2 algo(config);
    ResultLoc result;
    result.pose.t = Eigen::Vector3d(1, 2, 3);
    result.pose.time = 7.0;
    result.nb_inliers = 42;
    result.map_initialized = 1;
    result.p2ds.assign(5, Eigen::Vector2f(3, 4));
    result.reloc_mode = 2;
    const ResultLoc before = result;
    algo.mapping_allowed = true;
    // The frames are dated 8.0 and the result 7.0, so a front end that stamped the pose with the
    // frame time would fail the time check below.
    EXPECT_FALSE(algo.slam(frontend_test::frames_at(8.0), result, config));
    EXPECT_FALSE(algo(frontend_test::frames_at(8.0), result, config));
    algo.reset(true, true);
    EXPECT_EQ(result.pose.t, before.pose.t);
    EXPECT_EQ(result.pose.time, before.pose.time);
    EXPECT_EQ(result.nb_inliers, before.nb_inliers);
    EXPECT_EQ(result.map_initialized, before.map_initialized);
    EXPECT_EQ(result.p2ds.size(), before.p2ds.size());
    EXPECT_EQ(result.reloc_mode, before.reloc_mode);
    // Two frames went in with each call; had either call stored them in the result, this list
    // would not be empty.
    EXPECT_TRUE(result.frames.frames.empty());
}

TEST(Algo2, KeepsAReferenceMapAndHasNoCoordinator) {
    Algo2 algo{Config()};
    EXPECT_FALSE(algo.has_ref_map());
    Solution map;
    // One pose tells the stored map from an empty one when its size is read back.
    map.poses.push_back(w::PoseT());
    algo.set_cslam_solution(map);
    EXPECT_TRUE(algo.has_ref_map());
    EXPECT_EQ(algo.get_ref_map().poses.size(), 1u);

    EXPECT_EQ(algo.get_mapping(), nullptr);
    // A reference map is set by now, yet asking for the solution still throws: the reference map
    // does not stand in for the coordinator's.
    EXPECT_THROW(algo.get_solution(), std::logic_error);
    const LocalBase& base = algo.get_local_base();
    EXPECT_EQ(base.local_map.map_id, (std::array<std::uint64_t, 2>{0, 0}));
    EXPECT_TRUE(base.local_map.p3ds.empty());
}

TEST(Algo2, ShareMapAnnouncesTheMapOnStandardOutput) {
    Algo2 algo{Config()};
    for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3}}) {
        testing::internal::CaptureStdout();
        algo.share_map(bytes);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " !!! receiving new map !!! \n");
    }
}

}  // namespace
