/*
 * Tests the online calibration on synthetic maps: first the builder that turns observations into
 * residuals, then the map-wide solve. The builder tests call update_fc_vision_calib directly and
 * check which functor type an observation lands in and which parameter blocks it points to. The
 * solve tests prepare a map, in several cases with a shifted calibration, run
 * optimise_online_calibration on it in place and compare the result with values copied beforehand.
 * The console capture has to exist before the call, because the report's count lines show how many
 * blocks and residuals took part. Keyframe 0 and camera 0 act as the fixed frame.
 */
#include "slam/optimization/online_calibration.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/core/rotation.h"
#include "slam/geometry/projection.h"
#include "slam/lma/derivator.h"
#include "slam/lma/levmar_impl.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/online_calibration_solver.h"
#include "tests/online_calibration/calibration_maps.h"
#include "tests/online_calibration/online_calibration_common.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

namespace {

// ---------------------------------------------------------------------------------------------
// Residual builder

TEST(OnlineCalibrationBuilder, KeyframeAndCameraRulesAndTheMinimumObservationCount) {
    // Point 0 is seen by both cameras of keyframe 0 and by camera 0 of keyframe 1; point 1 only
    // once, by keyframe 2.
    Solution map = wq::test::map_from_links(2, {{{0}, {0}}, {{0}, {}}, {{1}, {}}}, 2);
    // The builder stores raw pointers to these blocks, so the vector must outlive the lists and
    // must not grow once the addresses are taken.
    std::vector<Intrinsic> owned{builder_intrinsic(), builder_intrinsic()};
    CalibrationIntrinsics intrinsics{&owned[0], &owned[1]};
    RelativeExtrinsics relative(2);
    Config config = calibration_config();
    // The limit applies to the squared error, so 1e6 stands for 1000 px and leaves the decision to
    // the keyframe, camera and count rules.
    config.INCREMENTAL_THRESHOLD = 1e6;
    CalibrationFactors lists;
    const auto [free, points, ids] =
        update_fc_vision_calib(lists, map, intrinsics, relative, PoseGraph(), {}, config);
    // Keyframe 0 is held and keyframe 2 has no accepted observation, which leaves keyframe 1 as
    // the one free pose. Point 1 falls below the minimum count, so the ids are those of point 0's
    // three observations.
    EXPECT_EQ(free, (std::set<int>{1}));
    EXPECT_EQ(points, (std::set<int>{0}));
    EXPECT_EQ(ids, (std::vector<unsigned>{0, 1, 2}));
    // The three observations of point 0 each take a different type. Keyframe 0 with camera 0 has
    // pose and extrinsic fixed (F3), keyframe 0 with camera 1 frees the extrinsic (F4), and
    // keyframe 1 with camera 0 frees the pose (F2). F1, with both free, would need camera 1 in a
    // later keyframe.
    ASSERT_EQ(lists.list<F3>().size(), 1u);
    ASSERT_EQ(lists.list<F4>().size(), 1u);
    ASSERT_EQ(lists.list<F2>().size(), 1u);
    EXPECT_EQ(lists.list<F1>().size(), 0u);
    EXPECT_EQ(lists.list<F5>().size() + lists.list<F6>().size(), 0u);
    EXPECT_EQ(std::get<1>(lists.list<F3>()[0]), &owned[0]);
    EXPECT_EQ(std::get<1>(lists.list<F4>()[0]), &owned[1]);
    EXPECT_EQ(std::get<2>(lists.list<F4>()[0]), &relative[1]);
    EXPECT_EQ(std::get<2>(lists.list<F2>()[0]), &map.poses[1]);
    // F4 is modelled on camera 0's transform.
    EXPECT_EQ(std::get<0>(lists.list<F4>()[0]).reference, &map.cameras.cameras[0]);

    // A camera without intrinsic block makes no residual.
    CalibrationFactors only_camera_1;
    // Camera 0's two observations drop out and camera 1's stays. Point 0 is still used with this
    // single residual, so the minimum count is taken over the map's observations and not over the
    // residuals made.
    intrinsics[0] = nullptr;
    update_fc_vision_calib(only_camera_1, map, intrinsics, relative, PoseGraph(), {}, config);
    EXPECT_EQ(only_camera_1.size(), 1u);
    EXPECT_EQ(only_camera_1.list<F4>().size(), 1u);
}

// Runs the builder with two limits that are neighbouring doubles. At the largest error itself that
// observation is rejected, one step higher it is accepted, so the rule is error < limit. The +1
// relies on exactly one observation having the largest error.
TEST(OnlineCalibrationBuilder, ThresholdIsStrictOnTheSquaredPixelError) {
    Solution map = seucm_map(3, 60, 0.5, 2);
    std::vector<Intrinsic> owned{Intrinsic(map.cameras.cameras[0].ucm.model_d()->data()),
                                 Intrinsic(map.cameras.cameras[1].ucm.model_d()->data())};
    CalibrationIntrinsics intrinsics{&owned[0], &owned[1]};
    RelativeExtrinsics relative{ExtrinsicSM(), ExtrinsicSM(relative_pose(map))};
    // The largest squared error of the map, by the map's own reprojection test.
    double worst = 0.0;
    map.for_each_observation([&](const w::Observation& o) {
        const Residual r = residual(camera_to_world(*o.pose, *o.camera), *o.p3d, *o.p2d);
        if (r.valid) worst = std::max(worst, r.squared_error);
    });
    Config config = calibration_config();
    CalibrationFactors at, above;
    config.INCREMENTAL_THRESHOLD = worst;
    update_fc_vision_calib(at, map, intrinsics, relative, PoseGraph(), {}, config);
    config.INCREMENTAL_THRESHOLD = std::nextafter(worst, 1e9);
    update_fc_vision_calib(above, map, intrinsics, relative, PoseGraph(), {}, config);
    EXPECT_EQ(above.size(), at.size() + 1);
}

// ---------------------------------------------------------------------------------------------
// The map-wide solve

TEST(OnlineCalibrationSolve, EmptyMapReturnsAtOnce) {
    // The rig has cameras, but the map has no keyframe, point or observation. The bitwise check on
    // camera 1 shows that the call returns before the rig is rebuilt, since a rebuild is only good
    // to rounding, as the next test allows for.
    Solution map;
    map.cameras = wq::test::make_builder_rig(2, false, true);
    const fq::Transform_<double> before = map.cameras.cameras[1];
    testing::internal::CaptureStdout();
    wq::test::SlamConsoleCapture err(fq::log::VERBOSE);
    optimise_online_calibration(map, calibration_config(), PoseGraph());
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(same_bits(map.cameras.cameras[1].R, before.R));
}

// Because the comparison is strict, a limit of 0 turns away even an observation with error 0.
// Camera 1 is still rebuilt from camera 0 and its relative transform, and that round trip costs
// some rounding: hence 1e-12 for camera 1 but exact bits for camera 0.
TEST(OnlineCalibrationSolve, NoAcceptedObservationPrintsNothingAndRebuildsTheRig) {
    Solution map = seucm_map(3, 60, 0.3);
    // Disturbs camera 1's pose alone, by 0.2° in rotation and in baseline direction. The result is
    // compared with this disturbed pose, so any pull towards the true one would show.
    perturb(map, 0, 0, 0, 0, 0.2, 0.2);
    const fq::Transform_<double> before = map.cameras.cameras[1];
    const fq::Transform_<double> camera0 = map.cameras.cameras[0];
    Config config = calibration_config();
    config.INCREMENTAL_THRESHOLD = 0.0;
    wq::test::SlamConsoleCapture err(fq::log::WARNING);
    optimise_online_calibration(map, config, PoseGraph());
    EXPECT_EQ(err.text(), "");
    EXPECT_LT((map.cameras.cameras[1].R - before.R).norm(), 1e-12);
    EXPECT_LT((map.cameras.cameras[1].t - before.t).norm(), 1e-12);
    EXPECT_TRUE(same_bits(map.cameras.cameras[0].R, camera0.R));
    EXPECT_TRUE(same_bits(map.cameras.cameras[0].t, camera0.t));
}

// The known calibration comes back from a perturbed one (intrinsics by 1.5-2 px, camera 1 by
// 0.3° and its baseline direction by 0.3°); keyframe 0, camera 0 and the baseline length stay
// put. Without noise the recovery is exact; with 0.3 px of noise its error is statistical: the
// bounds of the mapping and of the baseline direction (which tilts towards the optical axis at
// little cost) are about twice the errors this map gives.
TEST(OnlineCalibrationSolve, RecoversTheBuilderCalibration) {
    // The bounds are upper limits on the error left after the solve: centre_px for eu and ev,
    // mapping_px for the pixel a ray lands on, and the two angles for camera 1 relative to camera
    // 0.
    struct Case {
        double noise_px;
        double centre_px, mapping_px, rotation_deg, direction_deg;
    };
    const Case cases[] = {
        {0.0, 1e-4, 1e-4, 1e-5, 1e-5},
        {0.3, 0.3, 0.3, 0.03, 0.1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "noise " << k.noise_px << " px");
        const Solution truth = seucm_map(8, 3000, k.noise_px);
        Solution map = truth;
        perturb(map, 1.5, -1.5, 2.0, -2.0, 0.3, 0.3);
        // These copies are taken after the perturbation, because the solve has to keep the values
        // it starts from and not those of the truth.
        const w::PoseT pose0 = map.poses[0];
        const fq::Transform_<double> camera0 = map.cameras.cameras[0];
        const double baseline = (map.cameras.cameras[1].t - map.cameras.cameras[0].t).norm();
        const std::vector<float> float_model(map.cameras.cameras[1].ucm.model_f()->data().begin(),
                                             map.cameras.cameras[1].ucm.model_f()->data().end());

        wq::test::SlamConsoleCapture err(fq::log::WARNING);
        optimise_online_calibration(map, calibration_config(), PoseGraph());
        const std::string report = err.text();

        EXPECT_NE(report.find("Bundle adjustment using:"), std::string::npos);
        // F5 and F6 get no residuals here, as both cameras have a SEUCM model to refine. Eight
        // keyframes less the held one give 7 free poses, and two cameras less the reference give 1
        // extrinsic.
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F5>(), 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F6>(), 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line("Intrinsic*", 2, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line("Pose (6dof)*", 7, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line("ExtrinsicSM*", 1, false)), std::string::npos);
        EXPECT_NE(report.find("Total time"), std::string::npos);

        for (std::size_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(testing::Message() << "camera " << c);
            const auto& t = seucm_of(const_cast<Solution&>(truth), c);
            const auto& m = seucm_of(map, c);
            EXPECT_LT(std::abs(m.eu() - t.eu()), k.centre_px);
            EXPECT_LT(std::abs(m.ev() - t.ev()), k.centre_px);
            // u0 and v0 have no bound of their own and are only printed. Their effect is tested
            // through this error, which compares the two models as whole mappings.
            const double mapping = ray_to_pixel_error(t, m);
            EXPECT_LT(mapping, k.mapping_px);
            std::printf("noise %.1f px, camera %zu: eu %+.4f ev %+.4f u0 %+.4f v0 %+.4f px off, ray-to-pixel %.4f px\n",
                        k.noise_px, c, m.eu() - t.eu(), m.ev() - t.ev(), m.u0() - t.u0(), m.v0() - t.v0(), mapping);
        }
        const auto rel_truth = relative_pose(truth), rel = relative_pose(map);
        const double rot = rotation_deg(rel.R, rel_truth.R), dir = direction_deg(rel.t, rel_truth.t);
        std::printf("noise %.1f px, camera 1: rotation %.5f deg, baseline direction %.5f deg off\n", k.noise_px, rot,
                    dir);
        EXPECT_LT(rot, k.rotation_deg);
        EXPECT_LT(dir, k.direction_deg);

        EXPECT_TRUE(map.poses[0] == pose0);
        EXPECT_TRUE(same_bits(map.cameras.cameras[0].R, camera0.R));
        EXPECT_TRUE(same_bits(map.cameras.cameras[0].t, camera0.t));
        // The extrinsic block turns the baseline without stretching it, so the length holds to
        // rounding although the direction has moved by about 0.3°.
        EXPECT_NEAR((map.cameras.cameras[1].t - map.cameras.cameras[0].t).norm(), baseline, 1e-12);
        const std::vector<float> float_after(map.cameras.cameras[1].ucm.model_f()->data().begin(),
                                             map.cameras.cameras[1].ucm.model_f()->data().end());
        EXPECT_EQ(float_after, float_model) << "the single-precision models are not touched";
    }
}

TEST(OnlineCalibrationSolve, OneCameraAndOneKeyframeRigs) {
    {
        SCOPED_TRACE("one camera");
        Solution map = seucm_map(3, 100, 0.3, 1, 1);
        const fq::Transform_<double> camera0 = map.cameras.cameras[0];
        seucm_of(map, 0).eu() += 1.0;
        wq::test::SlamConsoleCapture err(fq::log::WARNING);
        optimise_online_calibration(map, calibration_config(), PoseGraph());
        const std::string report = err.text();
        // With camera 0 alone there is no extrinsic to refine, so F1 and F4, the two types that
        // take an extrinsic block, stay empty.
        EXPECT_NE(report.find(lma::report::count_line("ExtrinsicSM*", 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F1>(), 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F4>(), 0, false)), std::string::npos);
        EXPECT_TRUE(same_bits(map.cameras.cameras[0].R, camera0.R));
        EXPECT_TRUE(same_bits(map.cameras.cameras[0].t, camera0.t));
    }
    {
        SCOPED_TRACE("one keyframe");
        Solution map = seucm_map(1, 200, 0.3);
        const w::PoseT pose0 = map.poses[0];
        wq::test::SlamConsoleCapture err(fq::log::WARNING);
        optimise_online_calibration(map, calibration_config(), PoseGraph());
        const std::string report = err.text();
        // The single keyframe is the held one, so no pose is free and F1 and F2, which both take a
        // pose block, stay empty.
        EXPECT_NE(report.find(lma::report::count_line("Pose (6dof)*", 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F1>(), 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F2>(), 0, false)), std::string::npos);
        EXPECT_TRUE(map.poses[0] == pose0);
    }
}

TEST(OnlineCalibrationSolve, CameraWithoutSeucmModelIsLeftOut) {
    Solution truth = seucm_map(6, 300, 0.3);
    Solution map = truth;
    // Camera 1 becomes a pinhole camera.
    const std::vector<double> pin{640, 480, 300, 300, 320, 240};
    auto md = fq::CameraModel_<double>::create(fq::CameraModelTypeCodes::PINHOLE, std::span<const double>(pin));
    map.cameras.cameras[1].ucm = UCM(md, nullptr, fq::CameraModelTypeCodes::PINHOLE);
    const fq::Transform_<double> camera1 = map.cameras.cameras[1];
    // Camera 0 starts 1 px off and has to end within 0.3 px, which shows that the solve carries on
    // with the remaining camera after the warning.
    seucm_of(map, 0).eu() += 1.0;

    wq::test::SlamConsoleCapture err(fq::log::WARNING);
    optimise_online_calibration(map, calibration_config(), PoseGraph());
    const std::string text = err.text();
    EXPECT_NE(text.find("camera 1 has no SEUCM model"), std::string::npos) << text;
    EXPECT_NE(text.find(lma::report::count_line("Intrinsic*", 1, false)), std::string::npos);
    EXPECT_LT(std::abs(seucm_of(map, 0).eu() - seucm_of(truth, 0).eu()), 0.3);
    EXPECT_LT((map.cameras.cameras[1].R - camera1.R).norm(), 1e-12);
    EXPECT_LT((map.cameras.cameras[1].t - camera1.t).norm(), 1e-12);
}

TEST(OnlineCalibrationSolve, SingularPointBlockStopsTheSolveAndKeepsTheValues) {
    Solution map = seucm_map(3, 100, 0.3);
    // The shift comes before the ray is traced, because the extra point must lie at the border of
    // the model the solve starts with. It also leaves a real error to correct, so unchanged values
    // at the end mean that no step was kept, not that none was needed.
    seucm_of(map, 1).eu() += 1.0;
    // One more point, seen once, 1e-7 px inside the right border of camera 1 in the last
    // keyframe: its numeric point block is zero, so without damping its block is singular.
    const auto& model = *map.cameras.cameras[1].ucm.model_d();
    const double px[2] = {640.0 - 1e-7, 200.0};
    double ray[3];
    ASSERT_TRUE(model.raytrace(px, ray));
    const Eigen::Vector3d pc = Eigen::Map<Eigen::Vector3d>(ray) / ray[2] * 3.0;
    const CameraPose cam = camera_to_world(map.poses.back(), map.cameras.cameras[1]);
    const int j = map.add(Eigen::Vector3d(cam.R * pc + cam.t));
    // The point, its entry here and its observation belong together: the observation names the
    // point by its index j. The new 2D point goes to the end of the list, so stretching the last
    // range, which belongs to camera 1, is enough to cover it.
    map.i3d_to_i2d.emplace_back();
    ASSERT_EQ(map.ranges.back().camera, 1u);
    // The observation sits half a pixel from the projection. It is stored in single precision,
    // where 640 - 1e-7 would round to 640.
    map.add(Eigen::Vector2f(639.5f, 200.0f), wq::test::builder_descriptor(j, 1), j);
    map.ranges.back().end = map.p2ds.size();
    ASSERT_EQ(map.count_p3d_inliers(std::size_t(j)), 1u);

    const std::vector<double> before(seucm_of(map, 1).data().begin(), seucm_of(map, 1).data().end());
    const fq::Transform_<double> camera1 = map.cameras.cameras[1];
    Config config = calibration_config();
    // With a damping of 0 nothing lifts the diagonal of the zero point block, so it cannot be
    // inverted. The minimum of 1 below lets the point in despite its single observation.
    config.lm_delta = 0.0;
    config.r3d_min_inlier_3d = 1;

    wq::test::SlamConsoleCapture err(fq::log::WARNING);
    optimise_online_calibration(map, config, PoseGraph());
    const std::string text = err.text();
    EXPECT_NE(text.find("\033[31mOptimization incremental failed because of P3D...\033[0m"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Total time"), std::string::npos) << "the report's end lines are not printed";
    const std::vector<double> after(seucm_of(map, 1).data().begin(), seucm_of(map, 1).data().end());
    // Exact equality, including the 1 px shift: no part of the failed step may remain in the
    // model.
    EXPECT_EQ(after, before);
    EXPECT_LT((map.cameras.cameras[1].R - camera1.R).norm(), 1e-12);
    EXPECT_LT((map.cameras.cameras[1].t - camera1.t).norm(), 1e-12);
}

}  // namespace
