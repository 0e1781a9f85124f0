// The map's tags on a two-keyframe fixture: stereo renders of tags at known world poses seen from
// known rig poses; the corners of one tag and the rig poses of listed tags.
#include "slam/features/detectors/apriltag/map_tags.h"

#include "tests/tags/tag_fixture.h"

namespace {

using namespace tags_test;

// The renders go through `rig` while the code under test is given `legacy`, so both must describe
// the same two cameras; if one changes alone, the recovered poses no longer match `world_tags`.
struct Scene {
    MultiCameras legacy = wq::test::make_builder_rig(2, false);
    fq::MultiCameras_<double> rig = builder_rig(false);
    // Tags 1 and 2 in front of both cameras at keyframe 5; tag 4 seen by camera 0 only.
    std::vector<std::pair<int, fq::Transform_<double>>> world_tags;
    fq::Transform_<double> pose5, pose6;
    double side = 0.12;

    Scene() {
        pose5 = fq::Transform_<double>(Eigen::Matrix3d::Identity(), Vec3(0.3, -0.2, 0.1));
        pose6 = fq::Transform_<double>(Eigen::AngleAxisd(0.05, Vec3::UnitZ()).toRotationMatrix(), Vec3(0.35, -0.2, 0.1));
        // The tag offsets below are in camera 0's frame at keyframe 5, depths 0.8 to 1.0; `cam`
        // carries them into the world, so moving `pose5` moves the tags with it.
        const fq::Transform_<double> cam = pose5 * rig.cameras[0];
        world_tags = {{1, cam * tag_facing(side, Vec3(-0.05, -0.08, 0.9), 0.2, 0.1)},
                      {2, cam * tag_facing(side, Vec3(0.16, 0.1, 1.0), -0.2, 0.2)},
                      {4, cam * tag_facing(side, Vec3(-0.45, 0.0, 0.8), 0.3, 0.0)}};
    }

    w::Frames frames(const fq::Transform_<double>& rig_pose, bool with_side_tag) const {
        w::Frames out;
        for (const auto& camera : rig.cameras) {
            std::vector<cv::Mat> renders;
            for (const auto& [id, pose] : world_tags) {
                const auto r =
                    tags_test::render_tag(TagFamily::Tag36h11, id, side, pose, *camera.model, rig_pose * camera);
                // Tag 4 is dropped by camera, not by geometry. The address test works because
                // `camera` is a reference into `rig.cameras`; a loop by value would drop the tag
                // everywhere.
                if (id == 4 && (!with_side_tag || &camera != &rig.cameras[0])) continue;
                renders.push_back(r.image);
            }
            w::Frame f;
            f.image = to_fq(composite(renders));
            // Frames follow the order of `rig.cameras`, so a frame's index is its camera's index.
            out.frames.push_back(f);
        }
        return out;
    }
};

double angle_deg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    // The angle of the relative rotation, which is zero when both agree and carries no sign.
    return Eigen::AngleAxisd(a.transpose() * b).angle() * 180 / M_PI;
}

TEST(MapTags, NewTagsArePosedAndObservedPerKeyframe) {
    const Scene scene;
    std::map<std::string, std::vector<Tag>> tags;
    // Tag 2 is listed twice, and both entries must be posed.
    tags["36h11"] = {Tag(1, scene.side), Tag(2, scene.side), Tag(4, scene.side), Tag(2, scene.side)};
    // Id 1 again under a family that is never rendered: a match by id alone would mark it
    // observed.
    tags["41h12"] = {Tag(1, scene.side)};
    update_tags(tags, scene.frames(scene.pose5, true), scene.legacy, 5, scene.pose5);
    update_tags(tags, scene.frames(scene.pose6, true), scene.legacy, 6, scene.pose6);
    // Indices 0, 1 and 3 hold ids 1, 2 and 2; index 2 is tag 4, checked after the loop.
    for (const std::size_t i : {0, 1, 3}) {
        const Tag& tag = tags["36h11"][i];
        SCOPED_TRACE(tag.id);
        ASSERT_TRUE(tag.observed);
        const fq::Transform_<double>& truth = scene.world_tags[tag.id == 1 ? 0 : 1].second;
        EXPECT_LT((tag.square.pose.t - truth.t).norm(), 0.005);
        EXPECT_LT(angle_deg(tag.square.pose.R, truth.R), 1.0);
        ASSERT_EQ(tag.detections.size(), 2u);
        ASSERT_TRUE(tag.detections.count(5) && tag.detections.count(6));
        EXPECT_EQ(tag.detections.at(5).corners.size(), 2u);
    }
    EXPECT_FALSE(tags["36h11"][2].observed);  // one camera only
    EXPECT_TRUE(tags["36h11"][2].detections.empty());
    EXPECT_FALSE(tags["41h12"][0].observed);

    // The same keyframe again replaces its observation.
    const auto before = tags["36h11"][0].detections.at(6).corners[0][0];
    // Keyframe 6 now gets the view from `pose5`, 0.05 away in x and 0.05 rad about z, so a stale
    // corner would fail the one-pixel check below while the count stays at keyframes 5 and 6.
    update_tags(tags, scene.frames(scene.pose5, false), scene.legacy, 6, scene.pose5);
    EXPECT_EQ(tags["36h11"][0].detections.size(), 2u);
    EXPECT_GT((tags["36h11"][0].detections.at(6).corners[0][0] - before).norm(), 1.0);
}

TEST(MapTags, DetectTagAndInitializeTag) {
    const Scene scene;
    const w::Frames frames = scene.frames(scene.pose5, true);
    const PatternDetection one = detect_tag(frames, "36h11", 1);
    ASSERT_EQ(one.corners.size(), 2u);
    EXPECT_TRUE(detect_tag(frames, "36h11", 4).corners.empty());  // camera 1 misses it
    EXPECT_TRUE(detect_tag(frames, "36h11", 9).corners.empty());

    // For the repeated id 2 the first side must win: taking 1.0 for 0.12 would put the tag about
    // 8.3 times too far away, well outside the 0.005 bound.
    const auto posed = initialize_tag(frames, scene.legacy, "36h11", {{2, scene.side}, {1, scene.side}, {2, 1.0}});
    ASSERT_EQ(posed.size(), 2u);  // 4 is seen by one camera only
    for (std::size_t i = 0; i < 2; ++i) {
        // The returned poses are relative to the rig, hence the product with `pose5`. Index `i`
        // also fixes their order: tag 1 then tag 2, though the sides list 2 first.
        const fq::Transform_<double> world = scene.pose5 * posed[i].second;
        EXPECT_LT((world.t - scene.world_tags[i].second.t).norm(), 0.005) << i;
        EXPECT_EQ(posed[i].first.corners.size(), 2u);
    }
    // An id without a side is not posed.
    EXPECT_EQ(initialize_tag(frames, scene.legacy, "36h11", {{1, scene.side}}).size(), 1u);
}

}  // namespace
