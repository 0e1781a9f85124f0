/*
 * Exercises the objects that constrain a map without any coordinator around them: their default
 * contents, the refill of tag sets from a Config, anchor commands by identifier, and what a copy
 * or a move carries over. Finalising an anchor needs a built map, because its descriptor rows come
 * from the 2D observations of the points added to it. The last test turns to tag geometry and
 * holds tag residuals against a projection worked out through the same camera. Each test builds
 * its own objects, so no test relies on another having run.
 */
#include "slam/map/constraint_objects.h"

#include "slam/config/config.h"
#include "slam/map/patches_index.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace {

// Gives the tag a pose, the observed flag and detections under key 3, so a copy has something of
// each kind to keep or drop. The same detection is passed twice, which yields two corner sets; the
// copy test reads them back first, so an empty map in the copy cannot come from an empty source.
Tag observed_tag(int id, double size) {
    Tag tag(id, size);
    fq::TagDetector::TagDetection detection;
    detection.id = id;
    detection.corners = {Eigen::Vector2d(1, 2), Eigen::Vector2d(3, 4), Eigen::Vector2d(5, 6), Eigen::Vector2d(7, 8)};
    tag.detections[3] = PatternDetection({detection, detection});
    tag.observed = true;
    tag.square.pose.t = Eigen::Vector3d(1, 2, 3);
    return tag;
}

}  // namespace

TEST(ConstraintObjects, CreatedEmptyWithTheUnitBoard) {
    const ConstraintObjects objects;
    EXPECT_EQ(objects.chessboard.first.numel(), 1u);
    EXPECT_EQ(objects.chessboard.first.square_size, 1.0);
    EXPECT_TRUE(objects.cube.first.lph.isZero());
    EXPECT_TRUE(objects.anchors.empty());
    EXPECT_TRUE(objects.tags.empty());
    EXPECT_FALSE(objects.model_flag);
    EXPECT_FALSE(objects.chessboard_flag);
}

TEST(ConstraintObjects, ResetFillsTheTagSetsFromTheConfiguration) {
    struct Case {
        std::map<std::string, std::vector<Config::TagInfo>> tags;
        std::map<std::string, std::vector<Config::PoseTagInfo>> pose_tags;
        std::map<std::string, std::vector<std::pair<int, bool>>> expected;  // id, has_known_pose
    };
    fq::Transform_<double> placed;
    placed.t = Eigen::Vector3d(0, 0, 2);
    // The third case names set A in both maps: plain tags come first, then the tags with a pose,
    // giving ids 1 and 9 in one list. Set C exists only through its posed tag. The last case shows
    // that an empty configuration leaves no sets at all.
    const Case cases[] = {
        {{{"A", {{1, 0.1}, {2, 0.1}}}}, {}, {{"A", {{1, false}, {2, false}}}}},
        {{}, {{"B", {{7, 0.2, placed}}}}, {{"B", {{7, true}}}}},
        {{{"A", {{1, 0.1}}}}, {{"A", {{9, 0.3, placed}}}, {"C", {{4, 0.1, placed}}}},
         {{"A", {{1, false}, {9, true}}}, {"C", {{4, true}}}}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        Config config;
        config.tags = c.tags;
        config.pose_tags = c.pose_tags;
        ConstraintObjects objects;
        // Leftovers that reset must treat differently: the stale set has to vanish, or the size
        // check below fails, while the anchor has to stay.
        objects.tags["stale"].emplace_back(99, 1.0);
        objects.anchors.emplace(5, Anchor3D(ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 1.0, 0.0, 5));
        objects.reset(config);
        EXPECT_EQ(objects.anchors.size(), 1u);
        ASSERT_EQ(objects.tags.size(), c.expected.size());
        for (const auto& [name, list] : c.expected) {
            const std::vector<Tag>& tags = objects.tags.at(name);
            ASSERT_EQ(tags.size(), list.size()) << name;
            for (std::size_t k = 0; k < list.size(); ++k) {
                EXPECT_EQ(tags[k].id, list[k].first);
                EXPECT_EQ(tags[k].has_known_pose, list[k].second);
                EXPECT_FALSE(tags[k].observed);
                // The configured pose goes to known_pose alone. The working pose in square starts
                // at the identity even for a tag whose pose is known.
                EXPECT_TRUE(tags[k].square.pose.R.isIdentity());
                EXPECT_TRUE(tags[k].square.pose.t.isZero());
                EXPECT_EQ(tags[k].known_pose.t, list[k].second ? placed.t : Eigen::Vector3d::Zero());
            }
        }
    }
}

TEST(ConstraintObjects, ControlAnchorCommands) {
    const Solution map = wq::test::build_map(wq::test::MapBuilderOptions{});
    ConstraintObjects objects;
    Anchor3D anchor(ANCHOR_SPHERE, Eigen::Vector3d(0, 4, 0), 2.0, 0.0, 3);
    // The second argument is the point's index in the map; finalising uses such indices to reach
    // the point's observations.
    anchor.add(map.p3ds[0], 0);
    anchor.add(map.p3ds[1], 1);
    objects.anchors.emplace(3, anchor);

    EXPECT_FALSE(objects.control_anchor(map, 42, CONTROL_ANCHOR_REMOVE));
    EXPECT_EQ(objects.anchors.size(), 1u);
    // A value other than the two commands used here returns true for an existing anchor and leaves
    // it uninitialised.
    EXPECT_TRUE(objects.control_anchor(map, 3, ControlAnchor(7)));
    EXPECT_FALSE(objects.anchors.at(3).initialized);
    EXPECT_FALSE(objects.control_anchor(map, 42, CONTROL_ANCHOR_FINALIZE));

    // False does not mean failure here: an unknown id and a completed finalise both return it, so
    // the outcome has to be read from the anchor itself.
    EXPECT_FALSE(objects.control_anchor(map, 3, CONTROL_ANCHOR_FINALIZE));
    const Anchor3D& finalised = objects.anchors.at(3);
    EXPECT_TRUE(finalised.initialized);
    EXPECT_EQ(finalised.points.size(), 2u);
    ASSERT_TRUE(finalised.patch_index);
    EXPECT_EQ(finalised.patch_index->size(), finalised.row_descriptors.size());
    // One row per 2D observation of the two points: with 3 and 4 observations there would be 7
    // rows.
    EXPECT_EQ(finalised.row_descriptors.size(), map.i3d_to_i2d[0].size() + map.i3d_to_i2d[1].size());

    EXPECT_TRUE(objects.control_anchor(map, 3, CONTROL_ANCHOR_REMOVE));
    EXPECT_TRUE(objects.anchors.empty());
}

TEST(ConstraintObjects, CopiesDropTagDetectionsAndShareAnchorIndexes) {
    ConstraintObjects objects;
    objects.tags["A"].push_back(observed_tag(4, 0.2));
    ASSERT_EQ(objects.tags["A"][0].detections.at(3).corners.size(), 2u);
    EXPECT_TRUE(objects.tags["A"][0].detections.at(3).corners[1][2].isApprox(Eigen::Vector2d(5, 6)));
    Anchor3D anchor(ANCHOR_SPHERE, Eigen::Vector3d::Zero(), 1.0, 0.0, 1);
    anchor.build_index();
    objects.anchors.emplace(1, anchor);

    ConstraintObjects copy;
    // Assigning to an existing object exercises copy assignment; the copy constructor is checked
    // separately below, since either could drop or keep detections on its own.
    copy = objects;
    const Tag& tag = copy.tags.at("A").at(0);
    EXPECT_TRUE(tag.detections.empty());
    EXPECT_TRUE(tag.observed);
    EXPECT_TRUE(tag.square.pose.t.isApprox(Eigen::Vector3d(1, 2, 3)));
    // Corner 0 lies one side length along x and y from the pose, (1 + 0.2, 2 + 0.2, 3), so this
    // also shows that the tag size survives the copy.
    EXPECT_TRUE(tag.square.world_coordinate(0).isApprox(Eigen::Vector3d(1.2, 2.2, 3)));
    EXPECT_EQ(copy.anchors.at(1).patch_index, objects.anchors.at(1).patch_index);
    const ConstraintObjects constructed(objects);
    EXPECT_TRUE(constructed.tags.at("A").at(0).detections.empty());

    // The move comes last because it empties the source. Unlike a copy, it keeps the detections.
    ConstraintObjects moved(std::move(objects));
    EXPECT_EQ(moved.tags.at("A").at(0).detections.size(), 1u);
}

TEST(Tag, SquareTagCornersAndResiduals) {
    EXPECT_TRUE(fq::SquareTag(5, 0.2, fq::Transform_<double>()).world_coordinate(0).isApprox(Eigen::Vector3d(0.2, 0.2, 0)));
    const fq::SquareTag square(1, 0.5, fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 0, 0)));
    // The pose marks corner 2, not the centre. With side 0.5 and origin (1, 0, 0), corner 0 is
    // (1.5, 0.5, 0), and the numbering goes on through (1.5, 0, 0) and the origin to (1, 0.5, 0).
    const Eigen::Vector3d expected[] = {{1.5, 0.5, 0}, {1.5, 0, 0}, {1, 0, 0}, {1, 0.5, 0}};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(square.world_coordinate(k).isApprox(expected[k]));

    // A tag 2 m in front of the builder's camera 0 (looking along body +y).
    const MultiCameras rig = wq::test::make_builder_rig(2, false);
    const Camera& camera = rig.cameras[0];
    fq::Transform_<double> tag_pose;
    tag_pose.t = Eigen::Vector3d(-0.1, 2.0, 0.1);
    Tag tag(3, 0.2);
    tag.square.pose = tag_pose;
    const fq::Transform_<double> body;
    const CameraPose cp = camera.compose(body);
    for (std::size_t corner = 0; corner < 4; ++corner) {
        Eigen::Vector2d pixel;
        // The reference pixel takes the world corner into the camera frame by Rᵀ(X − t) before
        // projecting it.
        ASSERT_TRUE(cp.ucm->project(cp.R.transpose() * (tag.square.world_coordinate(corner) - cp.t), pixel));
        Eigen::Vector2d r1, r2;
        // The residual is projection minus measurement: moving the measured pixel by (1, −2) must
        // give (−1, 2).
        ASSERT_TRUE(tag.compute_residual(camera, body, corner, pixel + Eigen::Vector2d(1, -2), r1));
        ASSERT_TRUE(tag.compute_residual(tag_pose, camera, body, corner, pixel, r2));
        EXPECT_TRUE(r1.isApprox(Eigen::Vector2d(-1, 2), 1e-9));
        EXPECT_NEAR(r2.norm(), 0.0, 1e-9);
    }
    // This pose goes in as an argument, so the one stored in the tag plays no part. A corner
    // behind the camera has no projection, and the call reports that by returning false.
    fq::Transform_<double> behind;
    behind.t = Eigen::Vector3d(0, -2, 0);
    Eigen::Vector2d r;
    EXPECT_FALSE(tag.compute_residual(behind, camera, body, 0, Eigen::Vector2d(320, 240), r));
}
