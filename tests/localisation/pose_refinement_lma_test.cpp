#include "slam/localisation/pose_refinement_lma.h"

#include "localisation_fixtures.h"
#include "opencv_reference.h"
#include "slam/cameras/camera_system.h"
#include "slam/impl/profiling/named_timings.h"
#include "slam/lma/exceptions.h"
#include "slam/lma/robust.h"
#include "slam/localisation/robuste_compute_pose.h"
#include "slam/preintegration/imu_factors.h"
#include "tests/support/imu_trajectory.h"


#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

using namespace loc_test;

LocalizationConfig config(std::uint64_t iterations = 20) {
    LocalizationConfig c;
    c.COMPUTE_POSE_THRESHOLD = 4.0;
    c.nb_lm_iteration_compute_pose = iterations;
    return c;
}

// The pose's own values rounded to float and back: what every refinement returns when nothing
// moves it.
w::PoseT at_single_precision(const w::PoseT& p) {
    w::PoseT q = p;
    const fq::Transform_<float> T = pose_to_transform<float>(p);
    q.R = T.R.cast<double>();
    q.t = T.t.cast<double>();
    return q;
}

// Runs f with standard error captured (the iteration report) and returns what was written.
std::string quietly(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    try {
        f();
    } catch (...) {
        testing::internal::GetCapturedStderr();
        throw;
    }
    return testing::internal::GetCapturedStderr();
}

void lma(const MiniBase& b, w::PoseT& pose, const LocalizationConfig& c) {
    quietly([&] { robuste_compute_pose_lma(b, pose, c); });
}

// Eleven absolute components with median 2 and median absolute deviation 0.5.
TEST(PoseRefinementLma, RobustScaleOfTheVariants) {
    const std::vector<double> samples{0.5, 1, 1.5, 1.5, 2, 2, 2, 2.5, 2.5, 3, 4};
    EXPECT_DOUBLE_EQ(lma::GermanMcClure<float>{kLmaRobustFactor}.compute(samples), 3.5);
    EXPECT_DOUBLE_EQ(lma::GermanMcClure<float>{kLma2RobustFactor}.compute(samples), 3.875);
    EXPECT_EQ(lma::mediane(samples), 2.0);
}

// No range, only empty ranges, or no iteration: nothing moves, the pose comes back at single
// precision with its time, and no iteration report is written when nothing is registered.
TEST(PoseRefinementLma, NothingToSolveTable) {
    const Scene s = make_scene(fisheye_rig(), truth_pose(), {.per_camera = 20, .outlier_ratio = 0.0});
    MiniBase empty_ranges;
    empty_ranges.cameras = fisheye_rig();
    empty_ranges.ranges = {w::Range(0, 0, 0, 0), w::Range(0, 1, 0, 0)};
    struct Case {
        const char* what;
        MiniBase base;
        std::uint64_t iterations;
        bool report;
    };
    const Case cases[] = {
        {"no match set", MiniBase(), 20, false},
        {"empty ranges", empty_ranges, 20, false},
        {"no iteration", s.base, 0, true},
    };
    w::PoseT start = perturbed(s.truth, 2.0, 0.05);
    start.time = 12.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w::PoseT pose = start;
        const std::string report = quietly([&] { robuste_compute_pose_lma(c.base, pose, config(c.iterations)); });
        EXPECT_EQ(pose, at_single_precision(start));
        EXPECT_EQ(report.empty(), !c.report);
    }
}

// Two fisheye cameras, 200 matches, 0.5 px noise: the solver-based refinement and the landed
// hand-written one land on the same pose within the noise.
TEST(PoseRefinementLma, AgreesWithTheHandWrittenRefinement) {
    const Scene s = make_scene(fisheye_rig(), truth_pose(), {.per_camera = 100, .outlier_ratio = 0.0});
    const w::PoseT start = perturbed(s.truth, 1.0, 0.03);
    w::PoseT a = start, b = start;
    lma(s.base, a, config());
    InfoRobusteComputePose info;
    LocalizationConfig c = config();
    c.imu_constraint_value = 3.0;
    robuste_compute_pose(s.base, b, w::PoseT(), Eigen::Vector3d::Zero(), c, false, false, info);
    robuste_compute_pose(s.base, b, w::PoseT(), Eigen::Vector3d::Zero(), c, false, false, info);
    EXPECT_LT(angle_deg(a.R, b.R), 0.02);
    EXPECT_LT((a.t - b.t).norm(), 0.003);
    EXPECT_LT(angle_deg(a.R, s.truth.R), 0.05);
    EXPECT_LT((a.t - s.truth.t).norm(), 0.01);
    EXPECT_EQ(a.time, start.time);
}

// On outlier-free pinhole matches it reaches OpenCV's Levenberg-Marquardt PnP camera pose.
TEST(PoseRefinementLma, AgreesWithOpenCvRefineLm) {
    const Scene s = make_scene(pinhole_rig(), truth_pose(), {.per_camera = 200, .outlier_ratio = 0.0});
    const w::PoseT start = perturbed(s.truth, 2.0, 0.05);
    w::PoseT pose = start;
    lma(s.base, pose, config());

    expect_near_reference(s, pose, opencv_refine_lm(s, start, 20), 0.05, 0.005);
}

// 5° and 20 cm off, a fifth of the matches outliers, plus matches that cannot be measured (NaN
// pixel, NaN point, too near, behind): they stay out of the robust sample and the cost.
TEST(PoseRefinementLma, ConvergesThroughOutliersAndUnmeasurableMatches) {
    for (const bool fisheye : {false, true}) {
        SCOPED_TRACE(fisheye ? "fisheye" : "pinhole");
        Scene s = make_scene(fisheye ? fisheye_rig() : pinhole_rig(), truth_pose(), {.per_camera = 200});
        const fq::CameraPose_<float> cam = s.base.cameras.compose(s.truth.transform<float>(), 0);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const auto& r0 = s.base.ranges[0];
        // Overwrite four matches of camera 0.
        s.base.p2ds[r0.first][0] = nan;
        s.base.p3ds[r0.first + 1] = Eigen::Vector3f(nan, 0, 0);
        s.base.p3ds[r0.first + 2] = cam.R * Eigen::Vector3f(0, 0, 0.0099f) + cam.t;
        s.base.p3ds[r0.first + 3] = cam.R * Eigen::Vector3f(0.1f, 0, -2.0f) + cam.t;
        w::PoseT pose = perturbed(s.truth, 5.0, 0.2);
        lma(s.base, pose, config(50));
        EXPECT_LT(angle_deg(pose.R, s.truth.R), 0.1);
        EXPECT_LT((pose.t - s.truth.t).norm(), 0.01);
    }
}

// Without matches the velocity-and-rotation prior alone places the pose at p_prev + v·dt with
// the expected rotation; with the previous time equal to the current one it is left out.
TEST(PoseRefinementLma2, PriorAloneAndPriorLeftOut) {
    w::PoseT previous = make_pose(0.1, 0.2, -0.3, 1.0, 2.0, 3.0);
    previous.time = 7.0;
    const Eigen::Vector3d v(0.5, -1.0, 0.25);
    const Eigen::Matrix3d R_ref = w::rot(0.15, 0.25, -0.2);
    w::PoseT start = perturbed(previous, 8.0, 0.3);
    start.time = 7.4;
    w::PoseT pose = start;
    quietly([&] { robuste_compute_pose_lma2(MiniBase(), pose, previous, v, R_ref, config()); });
    EXPECT_LT((pose.t - (previous.t + v * 0.4)).norm(), 1e-5);
    EXPECT_LT((pose.R - R_ref).norm(), 1e-5);
    EXPECT_EQ(pose.time, 7.4);

    pose = start;
    previous.time = start.time;
    quietly([&] { robuste_compute_pose_lma2(MiniBase(), pose, previous, v, R_ref, config()); });
    EXPECT_EQ(pose, at_single_precision(start));
}

// With matches the prior takes part: a prior at the true state keeps the solution there.
TEST(PoseRefinementLma2, MatchesAndPriorAgree) {
    const Scene s = make_scene(fisheye_rig(), truth_pose(), {.per_camera = 100});
    w::PoseT previous = s.truth;
    const Eigen::Vector3d v(0.2, 0.0, -0.1);
    previous.t -= v * 0.05;
    previous.time = s.truth.time - 0.05;
    w::PoseT pose = perturbed(s.truth, 3.0, 0.1);
    quietly([&] { robuste_compute_pose_lma2(s.base, pose, previous, v, s.truth.R, config()); });
    EXPECT_LT(angle_deg(pose.R, s.truth.R), 0.05);
    EXPECT_LT((pose.t - s.truth.t).norm(), 0.005);
}

// Without matches the pre-integration prior places the pose at the state the increment predicts
// from the previous one, on a trajectory whose increment is integrated from exact IMU samples.
TEST(PoseRefinementLma3, PreintegrationPriorAlone) {
    const wq::test::ImuTrajectory traj;
    const double ti = 0.5, tj = 0.8;
    const auto samples = traj.samples(ti, tj, 400.0);
    PreIntegratedIMU increment;
    for (std::size_t k = 0; k + 1 < samples.size(); ++k)
        motion_integration_update_with_imu_n_covar(increment, samples[k].gyro, samples[k].acc,
                                                   wq::test::ImuTrajectory::gravity(), samples[k + 1].t - samples[k].t);
    w::PoseT previous(fq::Transform_<double>(traj.rotation(ti), traj.position(ti)), ti);
    Velocity vi, vj;
    vi = traj.velocity(ti);
    vj = traj.velocity(tj);
    // The predicted state: R_i ΔR and p_i + v_i dt + ½ g dt² + R_i Δp.
    const double dt = increment.time;
    const Eigen::Matrix3d R_pred = previous.R * increment.R;
    const Eigen::Vector3d p_pred = previous.t + vi * dt + 0.5 * wq::test::ImuTrajectory::gravity() * dt * dt +
                                   previous.R * increment.t;
    ASSERT_LT((p_pred - traj.position(tj)).norm(), 1e-3);  // the increment is that of the trajectory

    w::PoseT start(fq::Transform_<double>(traj.rotation(tj), traj.position(tj)), tj);
    start = perturbed(start, 3.0, 0.1);
    w::PoseT pose = start;
    robuste_compute_pose_lma3(MiniBase(), increment, pose, previous, vj, vi, config());
    EXPECT_LT((pose.t - p_pred).norm(), 1e-4);
    EXPECT_LT(angle_deg(pose.R, R_pred), 0.01);
    EXPECT_EQ(pose.time, tj);
}

// A bad camera index or a model without derivatives: the exception, the pose bit for bit as it
// was, the timing statistic not advanced.
TEST(PoseRefinementLma, FailureTable) {
    const Scene s = make_scene(fisheye_rig(), truth_pose(), {.per_camera = 10, .outlier_ratio = 0.0});
    const std::vector<float> ucma{640, 400, 280, 280, 320, 200, 0.5f};
    struct Case {
        const char* what;
        std::function<void(MiniBase&)> change;
        bool range_error;
    };
    const Case cases[] = {
        {"camera index = rig size", [](MiniBase& b) { b.ranges[1].camera = 2; }, true},
        {"range past the matches", [](MiniBase& b) { b.ranges[1].end = 100; }, true},
        {"unequal lists", [](MiniBase& b) { b.p3ds.pop_back(); }, true},
        {"model without derivatives",
         [&](MiniBase& b) { b.cameras.cameras[1].model = fq::CameraModel_<float>::create(Types::UCMALPHA, ucma); },
         false},
    };
    const w::PoseT start = perturbed(s.truth, 1.0, 0.01);
    const PreIntegratedIMU increment;
    const Velocity v;
    const std::vector<std::function<void(const MiniBase&, w::PoseT&)>> variants{
        [](const MiniBase& b, w::PoseT& p) { robuste_compute_pose_lma(b, p, config()); },
        [&](const MiniBase& b, w::PoseT& p) {
            robuste_compute_pose_lma2(b, p, start, Eigen::Vector3d::Zero(), start.R, config());
        },
        [&](const MiniBase& b, w::PoseT& p) { robuste_compute_pose_lma3(b, increment, p, start, v, v, config()); },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MiniBase b = s.base;
        c.change(b);
        for (const auto& variant : variants) {
            w::PoseT pose = start;
            const double count = fq::NamedTimings::global().get(kLmaComputePoseTimer).count;
            if (c.range_error)
                EXPECT_THROW(quietly([&] { variant(b, pose); }), std::out_of_range);
            else
                EXPECT_THROW(quietly([&] { variant(b, pose); }), std::invalid_argument);
            EXPECT_EQ(std::memcmp(&pose, &start, sizeof pose), 0);
            EXPECT_EQ(fq::NamedTimings::global().get(kLmaComputePoseTimer).count, count);
        }
    }
}

// Match sets without descriptors or ids are refined.
TEST(PoseRefinementLma, MatchSetWithoutDescriptorsOrIds) {
    Scene s = make_scene(fisheye_rig(), truth_pose(), {.per_camera = 50, .outlier_ratio = 0.0});
    s.base.descriptors.clear();
    s.base.i3ds.clear();
    s.base.i2ds.clear();
    w::PoseT pose = perturbed(s.truth, 1.0, 0.02);
    const double before = fq::NamedTimings::global().get(kLmaComputePoseTimer).count;
    lma(s.base, pose, config());
    EXPECT_LT(angle_deg(pose.R, s.truth.R), 0.05);
    EXPECT_EQ(fq::NamedTimings::global().get(kLmaComputePoseTimer).count, before + 1);
}

}  // namespace
