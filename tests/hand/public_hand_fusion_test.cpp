// The public hand fusion: outputs of one fit, the side decision table and a right hand decided
// from the data, an empty fit, and the column-order copy of the rotations.
#include "fq/hand_fusion.h"

#include "slam_api/src/hand_side.h"
#include "tests/hand/synthetic_hand.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using wq::test::HandScene;

// Synthetic scenes with known joints are converted to the public types by PublicScene and passed
// to the fusion classes, together with calibrations that describe the same two cameras. The
// results are compared with the true joints, and the output vectors are reused between calls to
// show what happens to old contents. decide_side and the column conversions are also called
// directly, without a fit.
fq::CalibrationModels pinhole_set(double w, double h, double f) {
    fq::CalibrationModels set;
    fq::CalibrationModels::CalibrationModel model;
    model.type = fq::CalibrationModels::CalibrationModel::PINHOLE;
    model.values = {w, h, f, f, (w - 1) / 2, (h - 1) / 2};
    set.calibrations.push_back(model);
    return set;
}

// Holds one scene in both forms: s keeps the truth for comparison, and the other members are the
// inputs of process.
struct PublicScene {
    HandScene s;
    std::vector<fq::Array<double, 2>> keypoints;
    fq::ToF tof;
    fq::Transform cameraPose, tofPose;

    // The body reads s rather than scene, which has already been moved from.
    explicit PublicScene(HandScene scene) : s(std::move(scene)) {
        for (const auto& k : s.keypoints) keypoints.push_back(fq::Array<double, 2>{{k.x(), k.y()}});
        tof.width = HandScene::kTofWidth;
        tof.height = HandScene::kTofHeight;
        tof.data = s.tof.image.data;
        cameraPose = hg::to_public_columns(s.cameraPose);
        tofPose = hg::to_public_columns(s.tofPose);
    }
};

// Size and focal length must match the cameras make_hand_scene uses, 500 px here and 110 px for
// the ToF camera. With other values the keypoints and depths would no longer describe the same
// hand.
const fq::CalibrationModels kKeypointCalibration = pinhole_set(HandScene::kWidth, HandScene::kHeight, 500);
const fq::CalibrationModels kTofCalibration = pinhole_set(HandScene::kTofWidth, HandScene::kTofHeight, 110);

TEST(PublicHandFusion, OneFitGivesTwentyOnePosesAndTheRmsLast) {
    std::mt19937 rng(3);
    const PublicScene p(wq::test::make_hand_scene(rng, false));
    fq::HandFusion fusion(kKeypointCalibration, kTofCalibration);
    std::vector<fq::Transform> poses;
    std::vector<double> confidences;
    fusion.process(p.keypoints, HandScene::kWidth, HandScene::kHeight, p.cameraPose, p.tof, p.tofPose, false, poses,
                   confidences);
    ASSERT_EQ(poses.size(), 21u);
    // One value per joint and then the RMS of the fit, so the vector is one longer than poses and
    // back() is not a joint's confidence.
    ASSERT_EQ(confidences.size(), 22u);
    for (std::size_t j = 0; j < 21; ++j) {
        const Eigen::Vector3d t(poses[j].translation[0], poses[j].translation[1], poses[j].translation[2]);
        // The pose must lie within 3 cm of the true joint, which leaves room for the pixel and
        // depth noise of the scene.
        EXPECT_LT((t - p.s.joints[j]).norm(), 0.03) << j;
        EXPECT_GE(confidences[j], 0.0);
    }
    EXPECT_GT(confidences.back(), 0.0);

    // A wrist without depth: no hand, and the outputs of the earlier fit are gone.
    auto noHand = p.keypoints;
    // Only the wrist keypoint is moved, to the image corner away from the hand; the other twenty
    // stay valid, so the wrist alone decides the outcome.
    noHand[0] = fq::Array<double, 2>{{2.0, 2.0}};
    fusion.process(noHand, HandScene::kWidth, HandScene::kHeight, p.cameraPose, p.tof, p.tofPose, false, poses,
                   confidences);
    EXPECT_TRUE(poses.empty());
    EXPECT_TRUE(confidences.empty());

    // No camera of the size: the error, the outputs as they were.
    poses.resize(3);
    // The only keypoint calibration is 640 x 480, so 320 x 240 finds none. The earlier call left
    // poses empty, and the three entries set just before show that the throw leaves them
    // untouched.
    EXPECT_THROW(fusion.process(p.keypoints, 320, 240, p.cameraPose, p.tof, p.tofPose, false, poses, confidences),
                 std::runtime_error);
    EXPECT_EQ(poses.size(), 3u);
}

TEST(PublicHandFusion, SideDecisionTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> right, left;
        int handed;
    };
    // The last value of each list decides, as the equal first entries show. Side 1 needs a right
    // value strictly below the left one, as with 2.0 against 3.0, or an empty left list. A tie or
    // a NaN on either side fails that comparison and gives 2, and two empty lists give 0.
    const Case cases[] = {
        {{0.1, 3.0}, {0.1, 2.0}, 2}, {{0.1, 2.0}, {0.1, 3.0}, 1}, {{2.5}, {2.5}, 2},
        {{nan}, {2.0}, 2},           {{2.0}, {nan}, 2},           {{}, {2.0}, 2},
        {{2.0}, {}, 1},              {{}, {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(hg::decide_side(c.right, c.left), c.handed);
}

TEST(PublicHandFusion, UndecidedSideIsDecidedFromTheData) {
    std::mt19937 rng(8);
    fq::HandFusionAutoLeftRight fusion(kKeypointCalibration, kTofCalibration);
    // The same fusion object handles a right and then a left scene, so a side decided earlier must
    // not carry over to a call that starts undecided.
    for (bool left : {false, true}) {
        const PublicScene p(wq::test::make_hand_scene(rng, left));
        // In and out parameter: 0 asks for a decision, and process writes the chosen side back.
        auto handed = fq::HandFusionAutoLeftRight::Handed(0);
        std::vector<fq::Transform> poses;
        std::vector<double> confidences;
        fusion.process(p.keypoints, HandScene::kWidth, HandScene::kHeight, p.cameraPose, p.tof, p.tofPose, handed, poses,
                       confidences);
        EXPECT_EQ(handed, left ? fq::HandFusionAutoLeftRight::Left : fq::HandFusionAutoLeftRight::Right);
        EXPECT_EQ(poses.size(), 21u);
        // Kept: the same side again, one fit.
        const auto before = handed;
        // handed now holds a side, so this call takes it as given and must return it unchanged.
        fusion.process(p.keypoints, HandScene::kWidth, HandScene::kHeight, p.cameraPose, p.tof, p.tofPose, handed, poses,
                       confidences);
        EXPECT_EQ(handed, before);
        EXPECT_EQ(confidences.size(), 22u);
    }
    // No hand on either side: undecided stays undecided, both outputs empty.
    const PublicScene p(wq::test::make_hand_scene(rng, false));
    auto handed = fq::HandFusionAutoLeftRight::Handed(0);
    // Filled beforehand so that empty vectors afterwards prove they were cleared, not merely never
    // written.
    std::vector<fq::Transform> poses(2);
    std::vector<double> confidences(3);
    fusion.process({}, HandScene::kWidth, HandScene::kHeight, p.cameraPose, p.tof, p.tofPose, handed, poses, confidences);
    EXPECT_EQ(int(handed), 0);
    EXPECT_TRUE(poses.empty());
    EXPECT_TRUE(confidences.empty());
}

TEST(PublicHandFusion, RotationsAreCopiedInColumnOrder) {
    fq::Transform_<double> t;
    t.R = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    t.t = Eigen::Vector3d(1, 2, 3);
    const fq::Transform out = hg::to_public_columns(t);
    // The columns of a 90 degree turn about z are (0, 1, 0), (-1, 0, 0) and (0, 0, 1). Row order
    // would swap the 1 and -1 at indices 1 and 3, which a symmetric matrix could not reveal.
    const double expected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(out.rotation[std::size_t(k)], expected[k], 1e-15) << k;
    EXPECT_EQ(out.translation[2], 3.0);
    const fq::Transform_<double> back = hg::from_public_columns(out);
    // Exact equality, because the way there and back only reorders numbers and does no arithmetic.
    EXPECT_EQ(back.R, t.R);
    EXPECT_EQ(back.t, t.t);
}

}  // namespace
