#include "slam/optimization/tag_factors.h"

#include "tests/objects_ba/objects_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace {

using objects_test::Vec3;

std::size_t free_factors(const TagFactors& l) {
    return l.list<MinimiseTagKF>().size() + l.list<MinimiseTagKFInv>().size();
}
std::size_t fixed_factors(const TagFactors& l) { return l.list<MinimiseTag>().size(); }

struct TagBuilder : ::testing::Test {
    objects_test::TagMap m{0.0};
    Config config = objects_test::objects_config();
    std::set<int> free_set{2, 3, 4, 5};
    std::set<int> neighbourhood{0, 1, 2, 3, 4, 5};

    TagFactors build() {
        TagFactors list;
        update_fc_tag(list, m.map, m.objects.tags, free_set, neighbourhood, config);
        return list;
    }
    // Keyframes n.. n + count − 1 appended as copies of keyframe 0, each seeing the first tag.
    void add_keyframes(int count) {
        Tag& tag = m.tags()[0];
        const PatternDetection seen = tag.detections.at(0);
        for (int i = 0; i < count; ++i) {
            m.map.poses.push_back(m.map.poses[0]);
            tag.detections.emplace(std::int32_t(m.map.poses.size() - 1), seen);
        }
    }
    std::set<const fq::Transform_<double>*> fixed_poses(const TagFactors& list) {
        std::set<const fq::Transform_<double>*> out;
        for (const auto& [f, pose] : list.list<MinimiseTag>()) out.insert(f.keyframe_pose);
        return out;
    }
};

TEST_F(TagBuilder, FreeAndNeighbourhoodKeyframes) {
    const TagFactors list = build();
    // 2 tags × 4 free keyframes × 2 cameras × 4 corners, and the same from the 2 held keyframes.
    EXPECT_EQ(free_factors(list), 64u);
    EXPECT_EQ(fixed_factors(list), 32u);
    // The address order decides the type; both name the map's and the tag's own blocks.
    const auto less = std::less<const fq::Transform_<double>*>();
    for (const auto& [f, tag_pose, keyframe_pose] : list.list<MinimiseTagKF>()) EXPECT_TRUE(less(tag_pose, keyframe_pose));
    for (const auto& [f, keyframe_pose, tag_pose] : list.list<MinimiseTagKFInv>())
        EXPECT_TRUE(less(keyframe_pose, tag_pose));
    // Each observation is the exact projection here, so every factor's residual is zero.
    for (const auto& [f, pose] : list.list<MinimiseTag>()) {
        Eigen::Vector2d r;
        ASSERT_TRUE(f(*pose, r));
        EXPECT_LT(r.norm(), 1e-9);
    }
}

TEST_F(TagBuilder, SeenOnlyByHeldKeyframesGivesNothing) {
    free_set = {};
    EXPECT_EQ(build().size(), 0u);
    free_set = {2, 3, 4, 5};
    for (Tag& tag : m.tags())
        for (int k : free_set) tag.detections.erase(k);
    EXPECT_EQ(build().size(), 0u);
}

TEST_F(TagBuilder, EntriesWithTheWrongCameraCountOrKeyframeAreSkipped) {
    for (Tag& tag : m.tags()) {
        tag.detections.at(2).corners.pop_back();                  // free keyframe, one list
        tag.detections.at(0).corners.push_back(tag.detections.at(0).corners[0]);  // held, three lists
        tag.detections.emplace(40, tag.detections.at(3));         // not a keyframe of the map
        tag.detections.emplace(-1, tag.detections.at(3));
    }
    free_set.insert(40);
    neighbourhood.insert(40);
    const TagFactors list = build();
    EXPECT_EQ(free_factors(list), 2u * 3u * 8u);
    EXPECT_EQ(fixed_factors(list), 2u * 1u * 8u);
}

TEST_F(TagBuilder, HeldKeyframesFillUpTo21WhenTheNeighbourhoodGivesFewerThanFive) {
    add_keyframes(30);
    neighbourhood = {0, 1, 2, 3, 4, 5, 6};  // keyframes 0, 1 and 6 are held neighbours
    m.tags()[1].detections.clear();
    const TagFactors list = build();
    EXPECT_EQ(fixed_factors(list), 21u * 8u);
    const auto poses = fixed_poses(list);
    for (int k : {0, 1, 6}) EXPECT_TRUE(poses.count(&m.map.poses[std::size_t(k)])) << k;
}

TEST_F(TagBuilder, FiveHeldNeighboursAreExactlyTheHeldSet) {
    add_keyframes(30);
    neighbourhood = {0, 1, 2, 3, 4, 5, 10, 11, 12};
    m.tags()[1].detections.clear();
    const TagFactors list = build();
    const auto poses = fixed_poses(list);
    std::set<const fq::Transform_<double>*> expected;
    for (int k : {0, 1, 10, 11, 12}) expected.insert(&m.map.poses[std::size_t(k)]);
    EXPECT_EQ(poses, expected);
    EXPECT_EQ(fixed_factors(list), 5u * 8u);
}

// The three forms give one residual for one observation, and the held-keyframe form is invalid
// for a corner behind the camera or outside the image.
TEST_F(TagBuilder, FormsAgreeAndInvalidCorners) {
    Tag& tag = m.tags()[0];
    const Camera& camera = m.map.cameras.cameras[1];
    fq::Transform_<double> tag_pose = tag.square.pose;
    tag_pose.t += Vec3(0.01, -0.02, 0.005);
    const fq::Transform_<double>& keyframe = m.map.poses[3];
    const Eigen::Vector2d observed = tag.detections.at(3).corners[1][2];
    Eigen::Vector2d a, b, c, d;
    ASSERT_TRUE(MinimiseTagKF(tag, 2, observed, camera)(tag_pose, keyframe, a));
    ASSERT_TRUE(MinimiseTagKFInv(tag, 2, observed, camera)(keyframe, tag_pose, b));
    ASSERT_TRUE(MinimiseTag(tag, 2, observed, camera, keyframe)(tag_pose, c));
    ASSERT_TRUE(MinimiseNoTagKF(tag, tag_pose, 2, observed, camera)(keyframe, d));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, d);
    EXPECT_GT(a.norm(), 0.1);

    fq::Transform_<double> behind = tag_pose;
    behind.t.y() = -2.5;
    EXPECT_FALSE(MinimiseTag(tag, 2, observed, camera, keyframe)(behind, c));
    fq::Transform_<double> aside = tag_pose;
    aside.t.x() += 20.0;
    EXPECT_FALSE(MinimiseTag(tag, 2, observed, camera, keyframe)(aside, c));
}

}  // namespace
