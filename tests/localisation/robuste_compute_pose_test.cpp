#include "slam/localisation/robuste_compute_pose.h"

#include "localisation_fixtures.h"
#include "opencv_reference.h"
#include "slam/cameras/pinhole.h"

#include <Eigen/Cholesky>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace loc_test;

LocalizationConfig config(double tau = 4.0, std::uint64_t iterations = 10) {
    LocalizationConfig c;
    c.imu_constraint_value = 3.0;
    c.COMPUTE_POSE_THRESHOLD = tau;
    c.nb_lm_iteration_compute_pose = iterations;
    c.min_inlier_to_be_localized = 30;
    return c;
}

// A pinhole camera at the world origin looking along +z: the point (x, y, 1) projects to
// (320 + 400x, 240 + 400y), exactly in float for the values used below.
MiniBase origin_base() {
    MiniBase b;
    b.cameras.cameras.emplace_back(fq::Transform_<float>(), pinhole_model());
    b.ranges.emplace_back(0, 0, 0, 0);
    return b;
}

// An observation whose residual at the identity pose is exactly r.
void add_residual(MiniBase& b, float x, const Eigen::Vector2f& r) {
    push_match(b, Eigen::Vector2f(320.0f + 400.0f * x, 240.0f) - r, Eigen::Vector3f(x, 0.0f, 1.0f));
    b.ranges.back().end = b.p2ds.size();
}

TEST(ComputeWeight, MedianAndMadOfTheAbsoluteComponents) {
    // Components 1, 2, 3, 4: the upper middle value 3, deviations 2, 1, 0, 1, MAD 1, s = 3 + 3·1.
    MiniBase b = origin_base();
    add_residual(b, 0.0f, {1.0f, -2.0f});
    add_residual(b, 0.25f, {-3.0f, 4.0f});
    PoseResiduals work;
    const auto [s, m] = compute_weight(b, fq::Transform_<float>(), work, 3.0f);
    EXPECT_EQ(m, 3.0f);
    EXPECT_EQ(s, 6.0f);
    EXPECT_EQ(work.residuals[1], Eigen::Vector2f(-3.0f, 4.0f));

    // Zero median (perfect matches, or nothing in view): (1, 0).
    MiniBase perfect = origin_base();
    add_residual(perfect, 0.0f, {0.0f, 0.0f});
    add_residual(perfect, 0.25f, {0.0f, 5.0f});
    add_residual(perfect, 0.5f, {0.0f, 0.0f});
    EXPECT_EQ(compute_weight(perfect, fq::Transform_<float>(), work, 3.0f), std::make_pair(1.0f, 0.0f));
    EXPECT_EQ(compute_weight(origin_base(), fq::Transform_<float>(), work, 3.0f), std::make_pair(1.0f, 0.0f));
}

TEST(ComputeErreurWeightsEnableAndCost, GateInlierBoundsAndUnprojectedObservations) {
    // tau 4 and m 1: gate 25·max(4, 1) = 100.
    struct Case {
        Eigen::Vector2f r;
        bool enabled;
        bool inlier;
    };
    const Case cases[] = {
        {{1.5f, 1.0f}, true, true},    // 3.25 < tau
        {{2.0f, 0.0f}, true, false},   // exactly tau: not an inlier
        {{9.0f, 3.0f}, true, false},   // 90: between tau and the gate
        {{6.0f, 8.0f}, false, false},  // exactly the gate: disabled, still in the cost
    };
    MiniBase b = origin_base();
    for (std::size_t i = 0; i < std::size(cases); ++i) add_residual(b, 0.1f * float(i), cases[i].r);
    // Behind the camera, and a NaN pixel: neither projects.
    push_match(b, Eigen::Vector2f(320, 240), Eigen::Vector3f(0, 0, -1));
    push_match(b, Eigen::Vector2f(std::numeric_limits<float>::quiet_NaN(), 240), Eigen::Vector3f(0, 0, 1));
    b.ranges.back().end = b.p2ds.size();

    PoseResiduals work;
    work.resize(b.p2ds.size());
    const Eigen::Vector2f stale(-7.0f, -7.0f);
    work.residuals[4] = work.residuals[5] = stale;
    work.enabled[4] = work.enabled[5] = 1;
    const float s = 2.0f, m = 1.0f;
    const auto [cost, inliers] = compute_erreur_weights_enable_and_cost(b, fq::Transform_<float>(), work, s, m, 4.0f);

    double expected_cost = 0.0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Eigen::Vector2f r = cases[i].r;
        const Eigen::Vector2f wgt(s / (r.x() * r.x() + s * s), s / (r.y() * r.y() + s * s));
        EXPECT_EQ(bool(work.enabled[i]), cases[i].enabled);
        EXPECT_FLOAT_EQ(work.weights[i].x(), wgt.x());
        EXPECT_FLOAT_EQ(work.residuals[i].y(), wgt.y() * r.y());
        expected_cost += double(wgt.cwiseProduct(r).squaredNorm());
    }
    EXPECT_EQ(inliers, 1);
    EXPECT_NEAR(cost, expected_cost, 1e-6);
    for (int i : {4, 5}) {
        EXPECT_FALSE(work.enabled[i]);
        EXPECT_EQ(work.residuals[i], stale);
    }
    EXPECT_EQ(recompute_inliers(b, fq::Transform_<float>(), 4.0f), 1);
    EXPECT_EQ(recompute_inliers(b, fq::Transform_<float>(), 100.0f), 3);
}

TEST(Llt, SolvesPositiveDefiniteSystemsAndPassesBadPivotsThrough) {
    std::mt19937 rng(3);
    std::normal_distribution<float> n(0.0f, 1.0f);
    Eigen::Matrix<float, 6, 6> J;
    for (int i = 0; i < 36; ++i) J.data()[i] = n(rng);
    const Eigen::Matrix<float, 6, 6> A = J.transpose() * J + Eigen::Matrix<float, 6, 6>::Identity();
    Eigen::Matrix<float, 6, 1> b;
    for (int i = 0; i < 6; ++i) b[i] = n(rng);
    const Eigen::Matrix<float, 6, 1> z = llt<6>(A, b);
    const Eigen::Matrix<float, 6, 1> ref = A.llt().solve(b);
    EXPECT_LT((z - ref).norm(), 1e-4f * ref.norm());
    const Eigen::Matrix<float, 3, 3> A3 = A.topLeftCorner<3, 3>();
    EXPECT_LT((llt<3>(A3, b.head<3>()) - A3.llt().solve(b.head<3>())).norm(), 1e-4f);
    // A zero pivot is used as it is: the solution is not finite, for the caller to refuse.
    EXPECT_FALSE(llt<3>(Eigen::Matrix3f::Zero(), Eigen::Vector3f(1, 2, 3)).allFinite());
}

TEST(RobusteComputePose, PerfectMatchesRefuseTheFirstStepAndReturnItsCount) {
    Scene s = make_scene(pinhole_rig(), truth_pose(), {.per_camera = 50, .noise_px = 0.0, .outlier_ratio = 0.0});
    w::PoseT pose = s.truth;
    InfoRobusteComputePose info;
    const int n = robuste_compute_pose(s.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), config(), false, false, info);
    EXPECT_EQ(n, 50);
    EXPECT_FALSE(info.inertial);
    EXPECT_EQ(info.stage_1.median, 0.0f);
    EXPECT_EQ(info.stage_1.scale, 1.0f);
    EXPECT_EQ(info.stage_1.cost, 0.0f);
    EXPECT_EQ(info.stage_1.lambda, 1e-4f);
    ASSERT_EQ(info.stage_1.iterations.size(), 1u);
    EXPECT_EQ(info.stage_1.iterations[0].nb_enabled, 49);  // -1 plus 50 observations
    EXPECT_EQ(info.stage_1.iterations[0].lambda, -1.0f);    // refused: no damping update
    EXPECT_LT(angle_deg(pose.R, s.truth.R), 1e-4);
    EXPECT_LT((pose.t - s.truth.t).norm(), 1e-6);
    EXPECT_EQ(pose.time, s.truth.time);
    EXPECT_EQ(info.initial_pose, s.truth);
    EXPECT_EQ(info.final_pose, pose);
}

TEST(RobusteComputePose, EmptyRigNoObservationsAndNoIterations) {
    const w::PoseT start = perturbed(truth_pose(), 1.0, 0.01);
    InfoRobusteComputePose info;
    w::PoseT pose = start;
    EXPECT_EQ(robuste_compute_pose(MiniBase(), pose, w::PoseT(), Eigen::Vector3d::Zero(), config(), false, false, info),
              -1);
    EXPECT_EQ(pose, start);
    EXPECT_EQ(info.initial_pose, start);
    EXPECT_EQ(info.final_pose, w::PoseT());  // not written

    // Cameras but no observation: the zero step cannot lower a zero cost.
    MiniBase none;
    none.cameras = fisheye_rig();
    none.ranges = {w::Range(0, 0, 0, 0), w::Range(0, 1, 0, 0)};
    fq::Transform_<float> T = start.transform<float>();
    const fq::Transform_<float> T0 = T;
    InfoRobusteComputePose info2;
    EXPECT_EQ(robuste_compute_pose_float(none, T, config(), info2), 0);
    EXPECT_EQ(T.R, T0.R);
    EXPECT_EQ(T.t, T0.t);

    // No iteration: -1 and the pose unchanged from the six-parameter loop, while the inertial
    // variant still takes its two full steps.
    Scene s = make_scene(pinhole_rig(), truth_pose(), {.per_camera = 100});
    pose = start;
    InfoRobusteComputePose info3;
    EXPECT_EQ(robuste_compute_pose(s.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), config(4.0, 0), false, false,
                                   info3),
              -1);
    EXPECT_LT(angle_deg(pose.R, start.R), 1e-5);
    EXPECT_LT((pose.t - start.t).norm(), 1e-6);
    EXPECT_TRUE(info3.stage_1.iterations.empty());

    pose = start;
    InfoRobusteComputePose info4;
    LocalizationConfig c = config(4.0, 0);
    c.use_update_translation_only_imu_confidence = 0.0;
    const int n = robuste_compute_pose(s.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, true, false, info4);
    EXPECT_TRUE(info4.inertial);
    EXPECT_TRUE(info4.stage_1.iterations.empty());
    EXPECT_FALSE(info4.stage_2.iterations.empty());
    EXPECT_GE(n, 0);
}

TEST(RobusteComputePose, NoFusionStopsAfterTheTranslationStage) {
    Scene s = make_scene(pinhole_rig(), truth_pose(), {.per_camera = 100});
    w::PoseT pose = perturbed(s.truth, 0.0, 0.05);
    InfoRobusteComputePose info;
    LogAtDev log;
    const int n = robuste_compute_pose(s.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), config(), false, true, info);
    const std::string text = log.text();
    EXPECT_NE(text.find(" NO FUSION ! "), std::string::npos);
    EXPECT_TRUE(info.inertial);
    EXPECT_TRUE(info.stage_2.iterations.empty());
    EXPECT_EQ(info.stage_2.scale, -1.0f);
    ASSERT_FALSE(info.stage_1.iterations.empty());
    for (const auto& it : info.stage_1.iterations)
        for (int k = 3; k < 6; ++k) EXPECT_EQ(it.step[k], 0.0f);
    EXPECT_LT(angle_deg(pose.R, s.truth.R), 1e-4);  // the rotation is not refined
    EXPECT_LT((pose.t - s.truth.t).norm(), 0.005);
    EXPECT_GT(n, 60);
}

// The inertial blend with a prediction a little off the truth and every match an inlier of the
// blended pose (tau large), so that the blend stands.
TEST(RobusteComputePose, InertialBlendFollowsTheConfidenceAndTheTranslationMode) {
    Scene s = make_scene(pinhole_rig(), truth_pose(), {.per_camera = 100, .noise_px = 0.0, .outlier_ratio = 0.0});
    const w::PoseT prediction = perturbed(s.truth, 0.3, 0.02);
    struct Case {
        double confidence;
        bool from_prediction;
    };
    for (const Case k : {Case{1.0, true}, Case{1.0, false}, Case{0.0, true}, Case{0.0, false}}) {
        SCOPED_TRACE(testing::Message() << k.confidence << " " << k.from_prediction);
        LocalizationConfig c = config(1e6);
        c.use_update_translation_only_imu_confidence = k.confidence;
        c.loc_use_accel = k.from_prediction;
        w::PoseT pose = prediction;
        InfoRobusteComputePose info;
        EXPECT_EQ(robuste_compute_pose(s.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, true, false, info), 100);
        const fq::Transform_<float> S1 = info.stage_2.start, S2 = info.stage_2.end;
        const fq::Transform_<float> P = prediction.transform<float>();
        if (k.confidence == 1.0) {
            EXPECT_LT(angle_deg(pose.R, P.R.cast<double>()), 1e-3);
            EXPECT_LT((pose.t - (k.from_prediction ? P.t : S1.t).cast<double>()).norm(), 1e-6);
        } else {
            EXPECT_LT(angle_deg(pose.R, S2.R.cast<double>()), 1e-3);
            EXPECT_LT((pose.t - S2.t.cast<double>()).norm(), 1e-6);
        }
        EXPECT_GT((S1.t - P.t).norm(), 1e-3f);  // the translation stage moved
    }
}

// Far points barely move when the prediction is shifted by 5 mm, `near` near points move by 2 px:
// the blended pose (the prediction, at confidence 1) keeps 100 − near inliers of the 100 of S2. It
// stands unless it keeps fewer than S2 and fewer than twice the minimum, or below 90 % of S2.
MiniBase acceptance_base(int near) {
    const w::PoseT truth = make_pose(0, 0, 0, 0, 0, 0);
    MiniBase b;
    b.cameras.cameras.emplace_back(fq::Transform_<float>(), pinhole_model());
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    for (int i = 0; i < 100; ++i) {
        const float z = i < 100 - near ? 10.0f : 1.0f;
        const Eigen::Vector3f X(u(rng) * z, u(rng) * z, z);
        Eigen::Vector2f px;
        EXPECT_TRUE(project(b.cameras, 0, truth.transform<float>(), X, px));
        push_match(b, px, X);
    }
    b.ranges.emplace_back(0, 0, 0, 100);
    return b;
}

TEST(RobusteComputePose, InertialAcceptanceTest) {
    w::PoseT prediction = make_pose(0, 0, 0, 0, 0, 0);
    prediction.t.x() = 0.005;

    struct Case {
        double tau;
        std::uint64_t minimum;
        int near;
        int expected;
        bool blended;
    };
    for (const Case k : {Case{1.0, 60, 5, 100, false}, Case{1.0, 40, 5, 95, true}, Case{0.0, 40, 5, 0, true},
                         // 85 and 90 inliers are at least twice the minimum: the 90 % ratio decides.
                         Case{1.0, 40, 15, 100, false}, Case{1.0, 40, 10, 90, true}}) {
        SCOPED_TRACE(testing::Message() << k.tau << " " << k.minimum << " " << k.near);
        const MiniBase b = acceptance_base(k.near);
        LocalizationConfig c = config(k.tau);
        c.use_update_translation_only_imu_confidence = 1.0;
        c.min_inlier_to_be_localized = k.minimum;
        w::PoseT pose = prediction;
        InfoRobusteComputePose info;
        LogAtDev log;
        EXPECT_EQ(robuste_compute_pose(b, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, true, false, info), k.expected);
        const std::string text = log.text();
        EXPECT_EQ(text.find("Restore not constraint pose") != std::string::npos, !k.blended);
        if (k.blended)
            EXPECT_LT((pose.t - prediction.t).norm(), 1e-7);
        else
            EXPECT_LT((pose.t - info.stage_2.end.t.cast<double>()).norm(), 1e-7);
        if (k.tau > 0.0) {
            EXPECT_NE(text.find("Inertial compute pose inliers 100 " + std::to_string(100 - k.near)),
                      std::string::npos);
        }
    }
}

// A pinhole whose pose derivative is NaN: every step is non-finite and must be refused.
class NanDerivativePinhole : public fq::PinHole_<float, 1> {
public:
    using fq::PinHole_<float, 1>::PinHole_;
    void precomputed_derivate_pose_(const float*, const float*, const float*, const float*, const float*,
                                    const float*, const float*, float* J, const float*) const override {
        for (int i = 0; i < 12; ++i) J[i] = std::numeric_limits<float>::quiet_NaN();
    }
};

TEST(RobusteComputePose, NonFiniteStepIsRefused) {
    const std::vector<float> v{640, 480, 400, 400, 320, 240};
    fq::MultiCameras_<float> rig;
    rig.cameras.emplace_back(extrinsic(3.0, 0.02f, -0.01f, 0.03f), std::make_shared<NanDerivativePinhole>(v));
    Scene s = make_scene(rig, truth_pose(), {.per_camera = 100});
    const w::PoseT start = perturbed(s.truth, 0.5, 0.02);
    for (bool translation_only : {false, true}) {
        SCOPED_TRACE(translation_only);
        w::PoseT pose = start;
        InfoRobusteComputePose info;
        robuste_compute_pose(s.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), config(), translation_only, false,
                             info);
        EXPECT_TRUE(pose.R.allFinite() && pose.t.allFinite());
        EXPECT_LT(angle_deg(pose.R, start.R), 1e-4);
        EXPECT_LT((pose.t - start.t).norm(), 1e-6);
        EXPECT_EQ(info.stage_1.iterations.size(), 1u);
    }
}

// As the frame localisation runs it: a second refinement restarts the robust scale from the
// first one's pose (from 5° off, the first scale is set by the starting error).
double refine_twice(const MiniBase& base, w::PoseT& pose, const LocalizationConfig& c) {
    InfoRobusteComputePose info;
    robuste_compute_pose(base, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, false, false, info);
    return robuste_compute_pose(base, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, false, false, info);
}

TEST(RobusteComputePose, ConvergesThroughOutliersOnPinholeAndFisheyeRigs) {
    for (const bool fisheye : {false, true}) {
        SCOPED_TRACE(fisheye ? "fisheye" : "pinhole");
        Scene s = make_scene(fisheye ? fisheye_rig() : pinhole_rig(), truth_pose(), {});
        w::PoseT pose = perturbed(s.truth, 5.0, 0.2);
        const int n = refine_twice(s.base, pose, config(4.0, 20));
        EXPECT_LT(angle_deg(pose.R, s.truth.R), 0.05);
        EXPECT_LT((pose.t - s.truth.t).norm(), 0.005);
        int inliers = 0;
        for (bool o : s.outlier) inliers += !o;
        EXPECT_GT(n, inliers * 9 / 10);
        EXPECT_LE(n, int(s.outlier.size()));
    }
}

// On outlier-free pinhole matches the refinement and OpenCV's Levenberg-Marquardt PnP reach the
// same camera pose.
TEST(RobusteComputePose, AgreesWithOpenCvRefineLm) {
    Scene s = make_scene(pinhole_rig(), truth_pose(), {.per_camera = 200, .outlier_ratio = 0.0});
    const w::PoseT start = perturbed(s.truth, 2.0, 0.05);
    w::PoseT pose = start;
    refine_twice(s.base, pose, config(4.0, 20));

    expect_near_reference(s, pose, opencv_refine_lm(s, start, 20), 0.05, 0.005);
}

}  // namespace
