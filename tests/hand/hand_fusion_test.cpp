// The hand fit: lifting and fitting synthetic hands of known joint angles and size (joint errors
// and scale against the truth, final cost against Ceres on the same residuals and start), the pause
// rule on an injected clock, and the residuals' tables (depth median, image edges, bone term,
// joint limits).
#include "slam/hand/hand_fusion.h"

#include "slam/hand/hand_fit_solver.h"
#include "tests/hand/hand_fit_problems.h"
#include "tests/hand/synthetic_hand.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using wq::test::HandScene;

struct FakeClock {
    std::int64_t now = 1'000'000'000;
    hg::HandFusion_::Clock clock() {
        return [this] { return now; };
    }
};

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::size_t(q * double(v.size() - 1) + 0.5)];
}

// Half the squared norm of every residual at the model and scale, as both solvers count it.
double total_cost(const hg::HandFusion_::Data& frame, double scale, const fq::CameraModel_<double>* camera,
                  const fq::CameraModel_<double>* tof) {
    double cost = 0;
    const auto add = [&](const auto& f) {
        Eigen::Vector3d r;
        f(frame.model, scale, r);
        cost += 0.5 * r.squaredNorm();
    };
    wq::test::frame_residuals(frame, camera, tof, add, add);
    hg::Vector17d l;
    hg::ErrorJointLimit()(frame.model, l);
    return cost + 0.5 * l.squaredNorm();
}

// A fresh fit of the scene's hand.
std::vector<std::pair<fq::Transform_<double>, double>> fit_scene(const HandScene& s, bool side, hg::HandFusion_& fusion) {
    return fusion.process(s.keypoints, HandScene::kWidth, HandScene::kHeight, s.cameraPose, s.tof, s.tofPose, side);
}

TEST(HandFit, SyntheticHandsAreRecoveredWithinACentimetre) {
    std::mt19937 rng(2024);
    std::vector<double> errors, scaleErrors;
    for (int hand = 0; hand < 30; ++hand) {
        const bool side = hand % 2 == 1;
        const HandScene s = wq::test::make_hand_scene(rng, side);
        hg::HandFusion_ fusion(s.keypointRig, s.tofRig);
        const auto result = fit_scene(s, side, fusion);
        ASSERT_EQ(result.size(), 22u) << "hand " << hand;
        EXPECT_EQ(result.back().first.R, Eigen::Matrix3d::Identity());
        EXPECT_EQ(result.back().first.t, Eigen::Vector3d::Zero());
        for (std::size_t j = 0; j < 21; ++j) errors.push_back((result[j].first.t - s.joints[j]).norm());
        scaleErrors.push_back(std::abs(fusion.scale / s.scale - 1.0));
        ASSERT_EQ(fusion.history.size(), 1u);
    }
    const double median = percentile(errors, 0.5), p90 = percentile(errors, 0.9), scaleMax = percentile(scaleErrors, 1.0);
    const auto within5 = std::count_if(scaleErrors.begin(), scaleErrors.end(), [](double e) { return e <= 0.05; });
    std::printf("joint error median %.4f m, 90th %.4f m; scale error median %.4f, max %.4f, %d of 30 within 5 %%\n",
                median, p90, percentile(scaleErrors, 0.5), scaleMax, int(within5));
    EXPECT_LE(median, 0.01);
    EXPECT_LE(p90, 0.02);
    EXPECT_LE(percentile(scaleErrors, 0.5), 0.05);
    // The residuals' own optimum lies a few per cent under the true scale (Ceres run to
    // convergence on them lands there too): 26 of the 30 hands within 5 %, the worst 8 %.
    EXPECT_LE(scaleMax, 0.1);
}

#ifdef WQ_HAVE_CERES
// The residuals' depth terms are piecewise constant in the pixel grid, so two solvers from one start
// may settle in different basins: the check against Ceres is on the typical hand (the median ratio
// over ten), at the fit's own budget of 30 iterations and with both run to convergence; the fit's
// stop rule must not end it above what it reaches when run on.
TEST(HandFit, FinalCostIsWithinTwoPercentOfCeresFromTheSameStart) {
    std::mt19937 rng(99);
    std::vector<double> atBudget, converged;
    for (int hand = 0; hand < 10; ++hand) {
        const bool side = hand % 2 == 0;
        const HandScene s = wq::test::make_hand_scene(rng, side);
        hg::HandFusion_ fusion(s.keypointRig, s.tofRig);
        const auto result = fit_scene(s, side, fusion);
        ASSERT_FALSE(result.empty());
        const auto* camera = s.keypointRig.cameras[0].model.get();
        const auto* tof = s.tofRig.cameras[0].model.get();
        const hg::HandFusion_::Data& fitted = fusion.history.back();
        const double ours = total_cost(fitted, fusion.scale, camera, tof);

        // The start: a fresh model where the fit placed its wrist (the solver moves only the articulations).
        const hg::HandFusion_::Data frame = wq::test::fresh_frame(fitted, side);
        double x[23] = {};
        double scale = 1.0;
        ceres::Problem problem;
        wq::test::add_ceres_hand_fit(problem, frame, camera, tof, x, &scale);
        // The fit's budget of 30 iterations, then on to convergence.
        const double ceresAtBudget = wq::test::solve_ceres(problem, 30);
        // Ours from the same start without the RMS-progress stop.
        hg::HandFusion_::Data mine = wq::test::fresh_frame(fitted, side);
        double myScale = 1.0;
        hg::HandFitSolver solver(0.001, 100, 1.0, 1e-16);
        const auto addToOurs = [&](const auto& f) { solver.add(f, &mine.model, &myScale); };
        wq::test::frame_residuals(mine, camera, tof, addToOurs, addToOurs);
        solver.add(hg::ErrorJointLimit(), &mine.model);
        solver.solve(hg::HandFitLdlt(), lma::default_callbacks_for_solver());
        const double oursConverged = total_cost(mine, myScale, camera, tof);
        const double ceresConverged = wq::test::solve_ceres(problem, 100);
        std::printf("hand %d: ours %.6g, Ceres %.6g (30 iterations); converged ours %.6g, Ceres %.6g\n", hand, ours,
                    ceresAtBudget, oursConverged, ceresConverged);
        EXPECT_LE(ours, 1.05 * oursConverged) << "hand " << hand;
        atBudget.push_back(ceresAtBudget / ours);
        converged.push_back(ceresConverged / oursConverged);
    }
    EXPECT_GE(percentile(atBudget, 0.5), 0.98);
    EXPECT_GE(percentile(converged, 0.5), 0.98);
}
#endif

fqMat float_image(int rows, int cols, const std::vector<float>& values) {
    auto buffer = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[values.size() * sizeof(float)]);
    std::memcpy(buffer.get(), values.data(), values.size() * sizeof(float));
    return fqMat(rows, cols, 5, std::shared_ptr<const std::uint8_t>(buffer, buffer.get()));
}

TEST(HandFitResiduals, DepthMedianOfTheTwoByTwoBlock) {
    // 3 columns × 3 rows; the block of (x, y) is columns round(x)−1, round(x) and rows round(y)−1, round(y).
    const fqMat image = float_image(3, 3, {0.30f, 0.31f, 0.05f,   //
                                           0.50f, 0.52f, 0.90f,   //
                                           0.20f, 0.00f, 0.40f});
    struct Case {
        double x, y;
        float median;
    };
    const Case cases[] = {
        {1.0, 1.0, 0.50f},   // 0.30 0.31 0.50 0.52: the upper middle value
        {1.4, 0.6, 0.50f},   // rounds to the same block
        {2.0, 1.0, 0.52f},   // 0.31 0.52 (0.05 and 0.90 outside 0.1-0.8)
        {2.0, 2.0, 0.52f},   // 0.52 0.40 (0.90 and 0 left out)
        {0.0, 1.0, 0.50f},   // column −1 left out: 0.30 0.50
        {3.0, 3.0, 0.0f},    // only 0.40 inside the image: one value is no depth
        {2.5, 0.0, 0.0f},    // rounds to column 3, row 0: only 0.05, outside the range
        {-0.5, 1.0, 0.0f},   // rounds away from zero to column −1: no pixel
        {1e30, 1.0, 0.0f},   // far outside
    };
    for (const Case& c : cases) EXPECT_EQ(hg::depth_median(image, c.x, c.y), c.median) << c.x << ", " << c.y;
}

TEST(HandFitResiduals, ImageEdgesAtMinusHalfAreOutside) {
    const auto camera = wq::test::pinhole(224, 172, 110);
    struct Case {
        double x, y;
        bool inside;
    };
    const Case cases[] = {{-0.5, 10, false}, {-0.4999, 10, true}, {223.5, 10, false}, {223.4999, 10, true},
                          {10, -0.5, false}, {10, 171.5, false}, {10, 171.4, true},   {NAN, 10, false}};
    for (const Case& c : cases) EXPECT_EQ(hg::inside_image(*camera, {c.x, c.y}), c.inside) << c.x << ", " << c.y;
}

TEST(HandFitResiduals, KeypointAndBoneTermsWithTheirWeights) {
    std::mt19937 rng(5);
    const HandScene s = wq::test::make_hand_scene(rng, false, 0.0, 0.0);
    const auto* camera = s.keypointRig.cameras[0].model.get();
    struct Case {
        const char* what;
        int joint;
        std::function<void(hg::Keypoints&)> edit;
        Eigen::Vector3d expected;
    };
    const Case cases[] = {
        {"exact keypoints", 10, [](hg::Keypoints&) {}, {0, 0, 0}},
        {"wrist off by 10 px: weight 0.1", 0, [](hg::Keypoints& k) { k[0].x() += 10; }, {1.0, 0, 0}},
        {"joint off by 3 px: weight 1 (the bone turns a little)", 10, [](hg::Keypoints& k) { k[10].y() -= 3; }, {0, -3, 0}},
        {"detected bone reversed: 0.5·(1 + 1)·5", 10,
         [](hg::Keypoints& k) { k[9] = 2 * k[10] - k[9]; }, {0, 0, 5}},
        {"detected bone under 4 px: no bone term", 10,
         [](hg::Keypoints& k) { k[9] = k[10] + Eigen::Vector2d(0, 3.9); }, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        hg::Keypoints k = s.keypoints;
        c.edit(k);
        Eigen::Vector3d r;
        hg::ErrorWrtDetectedBones(c.joint, k, s.cameraPose, camera)(s.truth, s.scale, r);
        EXPECT_LT((r - c.expected).norm(), 1e-3) << c.what << ": " << r.transpose();
    }
    // The truth projects onto the exact keypoints: the depth terms there are the ToF depth plus
    // the radius against the distance to the joint centre, within a few radii.
    const auto* tof = s.tofRig.cameras[0].model.get();
    Eigen::Vector3d r;
    hg::ErrorWrtDepthSensing(9, s.tofPose, tof, s.tof, hg::viewing_ray(*camera, s.cameraPose, s.keypoints[9]),
                             hg::viewing_ray(*camera, s.cameraPose, s.keypoints[0]), s.cameraPose.t)(s.truth, s.scale, r);
    EXPECT_LT(std::abs(r[0]), 200 * 0.01) << r.transpose();
}

// A depth ramp across the image (depth grows with the column): the three depth terms of a joint
// read the ramp at the joint's pixel and at one and two thirds of the way to its parent's pixel.
TEST(HandFitResiduals, DepthTermsAlongTheBoneReadOneAndTwoThirdsOfTheWay) {
    const auto camera = wq::test::pinhole(224, 172, 110);  // keypoint and ToF camera alike, at the origin
    const auto ramp = [](double column) { return 0.3 + 0.002 * column; };
    std::vector<float> values(224 * 172);
    for (int v = 0; v < 172; ++v)
        for (int u = 0; u < 224; ++u) values[std::size_t(v) * 224 + std::size_t(u)] = float(ramp(u));
    w::Frame depth;
    depth.image = float_image(172, 224, values);

    // The hand flat across the view 0.35 m away, fingers along +x: the bone from the wrist (joint
    // 0) to the middle base (joint 9) spans about 24 columns.
    hg::HandModel model(false);
    model.joints[0].restPose = fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.043, 0.0, 0.35));
    const Eigen::Vector3d p9 = model.jointPose(9, 1.0).t, p0 = model.jointPose(0, 1.0).t;
    Eigen::Vector2d pi9, pi0;
    ASSERT_TRUE(camera->project(p9.data(), pi9.data()));
    ASSERT_TRUE(camera->project(p0.data(), pi0.data()));
    ASSERT_GT(pi9.x() - pi0.x(), 20);
    const fq::Transform_<double> origin;
    Eigen::Vector3d r;
    hg::ErrorWrtDepthSensing(9, origin, camera.get(), depth, p9.normalized(), p0.normalized(), origin.t)(model, 1.0, r);

    // The median of a 2 × 2 block of the ramp is its right column's depth, round(x).
    const double radius = model.joints[9].radius;
    const auto expected = [&](double fraction) {
        const double x = pi9.x() + fraction * (pi0.x() - pi9.x());
        return 200 * (ramp(std::round(x)) + radius - p9.norm());
    };
    // One column of the ramp is 0.4 in residual units; a third of the bone is about 8 columns.
    EXPECT_NEAR(r[0], expected(0.0), 0.41) << r.transpose();
    EXPECT_NEAR(r[1], expected(1.0 / 3), 0.41) << r.transpose();
    EXPECT_NEAR(r[2], expected(2.0 / 3), 0.41) << r.transpose();
    EXPECT_GT(std::abs(r[2] - r[1]), 2.0) << r.transpose();
}

TEST(HandFitResiduals, JointLimitViolationsTimesAThousand) {
    hg::HandModel model(false);
    hg::Vector17d r;
    hg::ErrorJointLimit()(model, r);
    EXPECT_EQ(r, hg::Vector17d::Zero());
    // Parameter 12: joint 6 bent 0.01 rad beyond its −90°; parameter 22: the thumb base 0.01 rad
    // beyond +20° about x.
    model.joints[6].dofPose.R = Eigen::AngleAxisd(-M_PI / 2 - 0.01, Eigen::Vector3d::UnitY()).toRotationMatrix();
    model.joints[1].dofPose.R = Eigen::AngleAxisd(20 * M_PI / 180 + 0.01, Eigen::Vector3d::UnitX()).toRotationMatrix();
    hg::ErrorJointLimit()(model, r);
    hg::Vector17d expected = hg::Vector17d::Zero();
    expected[12 - 6] = 10;
    expected[22 - 6] = 10;
    EXPECT_LT((r - expected).norm(), 1e-9) << r.transpose();
}

struct FitFixture : ::testing::Test {
    std::mt19937 rng{11};
    HandScene s = wq::test::make_hand_scene(rng, false, 0.0, 0.0);
    FakeClock time;
    hg::HandFusion_ fusion{s.keypointRig, s.tofRig, time.clock()};

    std::vector<std::pair<fq::Transform_<double>, double>> fit(const hg::Keypoints& k) {
        return fusion.process(k, HandScene::kWidth, HandScene::kHeight, s.cameraPose, s.tof, s.tofPose, false);
    }
};

TEST_F(FitFixture, FourPointsWithAgreeingDepthAreEnoughThreeAreNot) {
    const auto lifted = fusion.fastProcess(s.keypoints, HandScene::kWidth, HandScene::kHeight, s.cameraPose, s.tof, s.tofPose);
    ASSERT_EQ(lifted.size(), 21u);
    for (int j : {0, 1, 2, 3}) ASSERT_LT(lifted[std::size_t(j)][3], 0.05) << j;
    // The lifted wrist lies on the keypoint's ray, in front of the true joint by about its radius.
    EXPECT_LT((lifted[0].head<3>() - s.joints[0]).norm(), 0.03);
    const Eigen::Vector2d sky(2, 2);  // a ray that meets no depth: the camera position and 0.8
    const auto noDepth = fusion.fastProcess({sky}, HandScene::kWidth, HandScene::kHeight, s.cameraPose, s.tof, s.tofPose);
    ASSERT_EQ(noDepth.size(), 1u);
    EXPECT_EQ(noDepth[0], Eigen::Vector4d(0, 0, 0, 0.8));

    const hg::Keypoints four = {s.keypoints[0], s.keypoints[1], s.keypoints[2], s.keypoints[3], sky};
    const auto result = fit(four);
    EXPECT_EQ(result.size(), 6u);
    EXPECT_EQ(fusion.history.size(), 1u);
    const hg::Keypoints three = {s.keypoints[0], s.keypoints[1], s.keypoints[2], sky, sky};
    EXPECT_TRUE(fit(three).empty());
    EXPECT_TRUE(fusion.history.empty());
    const hg::Keypoints noWrist = {sky, s.keypoints[1], s.keypoints[2], s.keypoints[3], s.keypoints[4]};
    EXPECT_TRUE(fit(noWrist).empty());
}

TEST_F(FitFixture, ScaleCarriesOverShortPausesAndRestartsAfterLongOnes) {
    ASSERT_EQ(fit(s.keypoints).size(), 22u);
    EXPECT_NE(fusion.scale, 1.0);
    struct Case {
        double pause_s;
        bool restarts;
    };
    const Case cases[] = {{0.2, false}, {0.4, true}, {0.0, false}, {0.31, true}, {0.29, false}};
    for (const Case& c : cases) {
        fusion.scale = 0.77;
        time.now += std::int64_t(c.pause_s * 1e9);
        EXPECT_TRUE(fit({}).empty());  // no hand: the scale is left as the pause rule set it
        EXPECT_EQ(fusion.scale, c.restarts ? 1.0 : 0.77) << "pause " << c.pause_s;
    }
    // A fit 0.2 s after another starts from the carried scale, so it differs from a fresh fit.
    fusion.scale = 1.2;
    time.now += 200'000'000;
    const auto carried = fit(s.keypoints);
    hg::HandFusion_ fresh(s.keypointRig, s.tofRig, time.clock());
    const auto restarted = fresh.process(s.keypoints, HandScene::kWidth, HandScene::kHeight, s.cameraPose, s.tof, s.tofPose, false);
    ASSERT_EQ(carried.size(), 22u);
    ASSERT_EQ(restarted.size(), 22u);
    EXPECT_NE(carried.back().second, restarted.back().second);
}

std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST_F(FitFixture, RefusedInputs) {
    hg::Keypoints tooMany = s.keypoints;
    tooMany.push_back(s.keypoints[0]);
    {
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        EXPECT_TRUE(fit(tooMany).empty());
        const std::string text = capture.text();
        EXPECT_EQ(count_of(text, "ERROR"), 1u) << text;
        EXPECT_NE(text.find("22 keypoints"), std::string::npos) << text;
    }
    hg::Keypoints notFinite = s.keypoints;
    notFinite[5].x() = NAN;
    EXPECT_TRUE(fit(notFinite).empty());
    EXPECT_TRUE(fusion.fastProcess(notFinite, HandScene::kWidth, HandScene::kHeight, s.cameraPose, s.tof, s.tofPose).empty());
    for (const fqMat& image : {fqMat(0, 224, 5, s.tof.image.data), fqMat(172, -1, 5, s.tof.image.data),
                               fqMat(172, 224, 5, nullptr), fqMat(172, 224, 0, s.tof.image.data)}) {
        w::Frame frame;
        frame.image = image;
        EXPECT_TRUE(fusion.process(s.keypoints, HandScene::kWidth, HandScene::kHeight, s.cameraPose, frame, s.tofPose, false)
                        .empty());
    }
    // No camera of the size: thrown after the pause rule took its time.
    time.now += 1'000'000'000;
    fusion.scale = 0.8;
    EXPECT_THROW(fusion.process(s.keypoints, 320, 240, s.cameraPose, s.tof, s.tofPose, false), std::runtime_error);
    EXPECT_EQ(fusion.scale, 1.0);
    EXPECT_EQ(fusion.lastTime, time.now);
    w::Frame small;
    small.image = float_image(2, 2, {0.3f, 0.3f, 0.3f, 0.3f});
    try {
        fusion.fastProcess(s.keypoints, HandScene::kWidth, HandScene::kHeight, s.cameraPose, small, s.tofPose);
        ADD_FAILURE() << "no error for a ToF size without camera";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No matching camera model for this resolution");
    }
}

}  // namespace
