// The SLAM object's pose in a tags map: the choice of detection and the correction as a table
// against Eigen, and setTagsMap / getPoseInTagsMap end to end on the virtual device's fisheye
// cameras with rendered tags.
#include "tests/sdk_slam/tag_thread_fixture.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>

namespace wq::test {
namespace {

// Checks how a pose is carried into the frame of a tag map, first on detail::poseInTagsMap with
// hand-made detections, then through SlamImpl with rendered images. The helpers build inputs in
// the SDK's flat form and turn results back into Eigen, where the expected map(tag) ·
// detection(tag)⁻¹ · current is worked out separately. In the end-to-end tests the back-end's pose
// is scripted and the detections come from pushed images. They arrive asynchronously, so the test
// pushes and polls until a pose is available.
Eigen::Isometry3d iso(const Transform& T) { return TagScene::isometry(T); }

Transform fromIso(const Eigen::Isometry3d& T) {
    Transform out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.rotation[3 * r + c] = T.linear()(r, c);
    for (int i = 0; i < 3; ++i) out.translation[i] = T.translation()[i];
    return out;
}

// The axis may have any length but zero, since it is normalised here: {1, 1, 0} is a valid
// argument.
Transform transform(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t) {
    Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
    T.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
    T.translation() = t;
    return fromIso(T);
}

Pose at(const Transform& T, double hostTimestamp) {
    Pose p(T.translation, T.rotation, hostTimestamp, 77, 0.8);
    return p;
}

TEST(TagsMapPose, ChoiceOfDetectionAndCorrection) {
    // a and b are tag poses in the map, da and db detections, c the current pose. All differ in
    // axis, angle and position, so picking the wrong tag or multiplying in the wrong order changes
    // the result.
    const Transform a = transform(0.4, {0, 0, 1}, {1.0, 2.0, 0.5});
    const Transform b = transform(-1.1, {1, 1, 0}, {-0.5, 0.3, 1.2});
    const Transform c = transform(2.0, {0, 1, 1}, {0.2, -0.7, 0.1});
    const Transform da = transform(0.3, {1, 0, 0}, {0.1, 0.1, 0.9});
    const Transform db = transform(-0.2, {0, 1, 0}, {-0.3, 0.2, 1.1});
    // The age limit worked through with now = 10: a detection at -9990 is 10000 s old and refused,
    // one at -9989 is 9999 s old and accepted. A detection at 10.5, later than now, still competes
    // and wins over 9.99.
    const struct {
        const char* what;
        std::map<int, Transform> tagsMap;
        std::map<int, Pose> detections;
        double now;
        int chosen;  // tag whose detection is used; -1: none
    } cases[] = {
        {"no detection", {{3, a}}, {}, 10.0, -1},
        {"only unmapped tags", {{3, a}}, {{4, at(da, 9.0)}, {8, at(db, 9.5)}}, 10.0, -1},
        {"the later detection", {{1, a}, {2, b}}, {{1, at(da, 9.0)}, {2, at(db, 9.5)}}, 10.0, 2},
        {"the later detection, lower id", {{1, a}, {2, b}}, {{1, at(da, 9.6)}, {2, at(db, 9.5)}}, 10.0, 1},
        {"equal times: the lower id", {{1, a}, {2, b}}, {{1, at(da, 9.5)}, {2, at(db, 9.5)}}, 10.0, 1},
        {"unmapped tags never count", {{2, b}}, {{1, at(da, 9.9)}, {2, at(db, 9.0)}}, 10.0, 2},
        {"stamped after now beats any earlier", {{1, a}, {2, b}}, {{1, at(da, 9.99)}, {2, at(db, 10.5)}}, 10.0, 2},
        {"10000 s old is too old", {{1, a}}, {{1, at(da, -9990.0)}}, 10.0, -1},
        {"just under 10000 s", {{1, a}}, {{1, at(da, -9989.0)}}, 10.0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The current pose's host time is the "now" that detection ages are measured against; no
        // separate time is passed.
        Pose current = at(c, k.now);
        current.linearVelocity = {0.1, -0.2, 0.3};
        current.angularVelocity = {0.0, 0.0, 0.0};
        current.linearAcceleration = {-1.0, 0.5, 2.0};
        current.angularAcceleration = {0.01, 0.02, -0.03};
        Pose result;
        // A marker that differs from the 10.0 of the cases: a refusal must leave it alone, a
        // success must overwrite it.
        result.hostTimestamp = -1.0;
        const bool found = detail::poseInTagsMap(current, k.detections, k.tagsMap, result);
        ASSERT_EQ(found, k.chosen >= 0);
        if (!found) {
            EXPECT_EQ(result.hostTimestamp, -1.0) << "untouched";
            continue;
        }
        // M leads from the SLAM frame to the map frame. If the current pose equals the detection,
        // the two cancel and the result is the tag's own pose in the map.
        const Eigen::Isometry3d M = iso(k.tagsMap.at(k.chosen)) * iso(k.detections.at(k.chosen)).inverse();
        const Eigen::Isometry3d expected = M * iso(current);
        EXPECT_TRUE(iso(result).isApprox(expected, 1e-12));
        const Eigen::Quaterniond q(expected.linear());
        // The SDK's quaternion is ordered x, y, z, w. As q and -q are the same rotation, the
        // smaller of the two distances is the one that counts.
        const Eigen::Vector4d got(result.quaternion[0], result.quaternion[1], result.quaternion[2], result.quaternion[3]);
        EXPECT_LT(std::min((got - Eigen::Vector4d(q.x(), q.y(), q.z(), q.w())).norm(),
                           (got + Eigen::Vector4d(q.x(), q.y(), q.z(), q.w())).norm()),
                  1e-12);
        // Velocities and accelerations are directions, so they take the rotation of M and not its
        // translation.
        const auto turned = [&](const std::array<double, 3>& v) {
            const Eigen::Vector3d w = M.linear() * Eigen::Vector3d(v[0], v[1], v[2]);
            return std::array<double, 3>{w.x(), w.y(), w.z()};
        };
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(result.linearVelocity[i], turned(current.linearVelocity)[i], 1e-12);
            EXPECT_EQ(result.angularVelocity[i], 0.0) << "at rest whatever the correction's translation";
            EXPECT_NEAR(result.linearAcceleration[i], turned(current.linearAcceleration)[i], 1e-12);
            EXPECT_NEAR(result.angularAcceleration[i], turned(current.angularAcceleration)[i], 1e-12);
        }
        EXPECT_EQ(result.hostTimestamp, current.hostTimestamp);
        EXPECT_EQ(result.edgeTimestampUs, current.edgeTimestampUs);
        EXPECT_EQ(result.confidence, current.confidence);
    }
}

// The device sits where the tag is defined to be: identity.
TEST(TagsMapPose, DetectionAtTheCurrentPoseGivesTheIdentity) {
    const Transform c = transform(0.7, {1, 2, 3}, {0.4, -1.0, 2.0});
    Pose result;
    // Tag 3 sits at the default Transform, so the product reduces to c⁻¹ · c.
    ASSERT_TRUE(detail::poseInTagsMap(at(c, 5.0), {{3, at(c, 5.0)}}, {{3, Transform{}}}, result));
    EXPECT_TRUE(iso(result).isApprox(Eigen::Isometry3d::Identity(), 1e-12));
}

class TagsMap : public TagThreadFixture {
protected:
    // The script is changed under its own mutex, and slamPose is copied under slamMutex at each
    // call. The host time is fixed at 20.0, so images stamped 19.9 stay 0.1 s old however long the
    // polling takes.
    void SetUp() override {
        TagThreadFixture::SetUp();
        std::lock_guard lock(scripted.script().mutex);
        scripted.script().pose = [this](double) -> std::optional<Pose> {
            std::lock_guard poseLock(slamMutex);
            Pose p = slamPose;
            p.hostTimestamp = 20.0;
            return p;
        };
    }
};

// Tag 5 is placed in the map; the device, at the SLAM pose where it saw the tag, reads its pose
// in the map: T_map(tag) · T_body(tag)⁻¹.
TEST_F(TagsMap, DevicePoseInTheMapOfARenderedTag) {
    startSlam();
    Pose pose;
    EXPECT_FALSE(slam->getPoseInTagsMap(pose, 0.0)) << "before any map";
    const Transform tagInMap = transform(0.5, {0, 0, 1}, {2.0, 1.0, 0.0});
    slam->setTagsMap("36h11", TagScene::kSide, {5}, {tagInMap});
    EXPECT_EQ(detail::TagDetectorRegistry::instance().size(), 1u);
    EXPECT_FALSE(slam->getPoseInTagsMap(pose, 0.0)) << "no detection yet";
    const TagScene scene = TagScene::twoTags();
    // The first rounds may fail while the detection is still being computed; the scene is pushed
    // again in each round.
    ASSERT_TRUE(eventually([&] {
        push(scene, 19.9);
        return slam->getPoseInTagsMap(pose, 0.0);
    }));
    // The SLAM pose S drops out: the detection is S · truth, so map · (S · truth)⁻¹ · S leaves map
    // · truth⁻¹.
    const Eigen::Isometry3d expected = iso(tagInMap) * iso(*scene.truth(5)).inverse();
    // Detection in a rendered image is not exact, so 1 cm is allowed here and one degree for the
    // angle of the remaining rotation below.
    EXPECT_LT((iso(pose).translation() - expected.translation()).norm(), 0.01);
    EXPECT_LT(Eigen::AngleAxisd(iso(pose).linear().transpose() * expected.linear()).angle(), M_PI / 180.0);
    EXPECT_EQ(pose.hostTimestamp, 20.0);

    // Unequal counts change nothing: the map and its thread stay.
    logs->clear();
    slam->setTagsMap("36h11", TagScene::kSide, {5, 17}, {tagInMap});
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "The number of tag ids (2) is not the same as the number of poses (1)."));
    EXPECT_EQ(detail::TagDetectorRegistry::instance().size(), 1u);
    Pose again;
    EXPECT_TRUE(slam->getPoseInTagsMap(again, 0.0));

    // A new map replaces the thread; a map without tag 5 or 17 gives no pose.
    slam->setTagsMap("36h11", TagScene::kSide, {40}, {tagInMap});
    EXPECT_EQ(detail::TagDetectorRegistry::instance().size(), 1u);
    push(scene, 19.95);
    // Asked right after the push, without waiting: whether the detections have arrived or not,
    // none of them is for tag 40, so the answer is the same.
    EXPECT_FALSE(slam->getPoseInTagsMap(again, 0.0));
}

TEST_F(TagsMap, NoFisheyeCamerasNoMap) {
    // With a null driver there are no cameras to watch, so the call warns and registers no
    // detector, and the getter answers false.
    auto bare = std::make_shared<SlamImpl>(nullptr, Slam::Edge);
    bare->setTagsMap("36h11", TagScene::kSide, {1}, {Transform{}});
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "Fisheye images not accessible, cannot set tags map."));
    EXPECT_EQ(detail::TagDetectorRegistry::instance().size(), 0u);
    Pose pose;
    EXPECT_FALSE(bare->getPoseInTagsMap(pose, 0.0));
}

}  // namespace
}  // namespace wq::test
