// The steps both coordinators share, on builder maps: the nearby keyframe draw and the keyframe
// added while lost.
#include "slam/coordinator/coordinator_steps.h"

#include "slam/frame/result.h"
#include "slam/map/random_indices.h"
#include "tests/mapping/mapping_test_support.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace {

using namespace wq::test;

Solution builder(int keyframes) {
    MapBuilderOptions o;
    o.keyframes = keyframes;
    o.points = 400;
    o.step = 0.1;
    return build_map(o);
}

// Keyframes 0-4 sit 0.1 m apart along x. The draw takes 5 indices with repetition from the
// engine, so the test finds which keyframes the seeded engine draws and places the pose next to
// one of them (k) and farther from every other drawn one.
TEST(CoordinatorSteps, NearbyKeyframeDraw) {
    const Solution map = builder(5);
    std::set<unsigned> drawn;
    {
        std::mt19937 engine(5489u);
        for (int i = 0; i < 5; ++i) drawn.insert(unsigned(portable_uniform_index(engine, 5)));
    }
    ASSERT_GE(drawn.size(), 2u);
    const unsigned k = *drawn.rbegin();
    const unsigned other = *drawn.begin();
    const double x = 0.1 * k + 0.01;
    ResultLoc r = mapping_test::matched_frame(map, 0.0);
    const struct {
        const char* name;
        double x;
        double yaw;
        std::vector<unsigned> local;
        std::vector<unsigned> expected;
    } cases[] = {
        {"close, not local", x, 0.0, {other}, {k, other}},
        {"close, already local", x, 0.0, {other, k}, {other, k}},
        {"too far", 1.5, 0.0, {other}, {other}},
        {"turned too much", x, 0.3, {other}, {other}},
        {"entries past the map dropped", x, 0.0, {other, 9}, {k, other}},
    };
    for (const auto& c : cases) {
        r.pose.t = Eigen::Vector3d(c.x, 0, 0);
        r.pose.R = Eigen::AngleAxisd(c.yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        std::vector<unsigned> local = c.local;
        std::mt19937 engine(5489u);
        draw_nearby_keyframe(engine, map, r, local);
        EXPECT_EQ(local, c.expected) << c.name;
    }
}

// A frame that sees only known points brings no new point: its keyframe is undone to the exact map
// and the local keyframes are emptied.
TEST(CoordinatorSteps, KeyframeWhileLostKeptOnlyWithThirtyNewPoints) {
    mapping_test::CountingServices optimisations;
    const MappingServices services = optimisations.make();
    Config config = mapping_test::coordinator_config();
    Solution map = builder(4);
    PoseGraph graph(map);
    graph.update(map);
    const mapping_test::MapSnapshot before(map, graph);
    std::vector<unsigned> local{1, 2};
    ResultLoc source = mapping_test::matched_frame(map, 2.0), loc;
    EXPECT_FALSE(add_keyframe_while_lost(map, graph, config, {}, services, nullptr, local, loc, source));
    EXPECT_TRUE(local.empty());
    EXPECT_EQ(map.poses.size(), before.poses.size());
    EXPECT_TRUE(map.p3ds == before.p3ds);
    EXPECT_EQ(map.p2ds.size(), before.p2ds.size());
    EXPECT_EQ(map.i3d_to_i2d, before.i3d_to_i2d);
    EXPECT_EQ(map.fixed_poses, before.fixed_poses);
    EXPECT_EQ(graph.graph, before.graph);
}

}  // namespace
