// The map comparison the mapping tests lean on: a change of a keyframe's rotation alone is seen.
#include "tests/mapping/mapping_test_support.h"

#include "slam/core/rotation.h"

#include <gtest/gtest-spi.h>

namespace {

TEST(MapSnapshot, APureRotationOfAKeyframeIsADifference) {
    Solution map;
    map.poses.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 2, 3)), 0.5);
    const PoseGraph graph;
    const mapping_test::MapSnapshot before(map, graph);
    mapping_test::expect_same(before, mapping_test::MapSnapshot(map, graph));

    map.poses[0].R = w::rotation_exp(w::skew_matrixd(Eigen::Vector3d(0, 0, 1e-3)));
    const mapping_test::MapSnapshot turned(map, graph);
    EXPECT_NONFATAL_FAILURE(mapping_test::expect_same(before, turned), "poses");
}

}  // namespace
