// The stereo extrinsic recalibration on the real EuRoC excerpt: matches made with OpenCV alone
// (corners in cam0, pyramidal Lucas-Kanade into cam1, forward-backward check below 0.5 px),
// camera 1 perturbed off the excerpt's known calibration, the result checked against that
// calibration, its rectified row errors and OpenCV's essential-matrix pose of the same matches.
#include "slam/optimization/stereo_rectification.h"

#include "euroc_scenes.h"
#include "recalibration_fixture.h"
#include "slam/calibration/calibration.h"
#include "slam/core/rotation_stats.h"
#include "slam/geometry/homography.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

namespace {

double median_rectified_error(const MultiCameras& rig, const wq::test::EurocMatches& m) {
    const auto [H0, H1] = compute_homography(rig.cameras[0].extrinsic(), rig.cameras[1].extrinsic(),
                                             rig.cameras[0].ucm, rig.cameras[1].ucm);
    std::vector<double> e;
    for (std::size_t i = 0; i < m.p0.size(); ++i)
        e.push_back(rectified_error(rig.cameras[0].ucm, rig.cameras[1].ucm, H0, H1, m.p0[i], m.p1[i]));
    return w::median(e, 0.5);
}

TEST(CalibExtrinsic5DofEuroc, RecoversThePerturbedCameraLikeOpenCv) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const wq::test::EurocRig euroc = wq::test::read_euroc_rig(mav0);
    const MultiCameras known = convert_calibration(euroc.calibration());
    ASSERT_EQ(known.size(), 2u);
    const wq::test::EurocMatches m = wq::test::euroc_matches(mav0);
    ASSERT_GT(m.p0.size(), 300u);

    MultiCameras rig = known;
    wq::test::perturb_camera(rig, 0, 1, 0.5 * M_PI / 180, 1.0 * M_PI / 180);
    const bool ok = wq::test::silently([&] { return calib_extrinsic_5dof(rig, m.p0, m.p1); });
    EXPECT_TRUE(ok);

    const auto got = wq::test::relative(rig, 0, 1), want = wq::test::relative(known, 0, 1);
    const double rot = wq::test::angle_deg(got.R, want.R), dir = wq::test::direction_angle_deg(got.t, want.t);
    // The rotation comes back. The baseline direction is hardly observed by this scene (about
    // 4 m deep for a 0.11 m baseline): it stays within a few degrees, and OpenCV's essential-matrix
    // pose of the same matches is about 10 deg off the known direction, so neither is asserted.
    EXPECT_LT(rot, 0.05);

    // OpenCV: x1 = R·x0 + t on the undistorted normalised points.
    std::vector<cv::Point2f> n0, n1;
    cv::undistortPoints(m.cv0, n0, wq::test::camera_matrix(euroc.cameras[0]), wq::test::distortion(euroc.cameras[0]));
    cv::undistortPoints(m.cv1, n1, wq::test::camera_matrix(euroc.cameras[1]), wq::test::distortion(euroc.cameras[1]));
    cv::Mat inliers;
    const cv::Mat E = cv::findEssentialMat(n0, n1, 1.0, cv::Point2d(0, 0), cv::RANSAC, 0.999,
                                           0.5 / euroc.cameras[0].values[2], inliers);
    cv::Mat Rcv, tcv;
    cv::recoverPose(E, n0, n1, Rcv, tcv, 1.0, cv::Point2d(0, 0), inliers);
    const fq::Transform_<double> cv_pose = wq::test::camera1_in_camera0(Rcv, tcv);
    const Eigen::Matrix3d& R_cv = cv_pose.R;
    const Eigen::Vector3d& c_cv = cv_pose.t;
    const double rot_cv = wq::test::angle_deg(got.R, R_cv), dir_cv = wq::test::direction_angle_deg(got.t, c_cv);
    // Ours is nearer the known rotation than OpenCV's five-point pose of the same matches.
    EXPECT_LT(rot, wq::test::angle_deg(want.R, R_cv));

    const double e_known = median_rectified_error(known, m), e_after = median_rectified_error(rig, m);
    EXPECT_NEAR(e_after, e_known, 0.05);
    std::printf("EuRoC: %zu matches; vs known %.4f deg, %.3f deg direction; vs OpenCV %.4f deg, %.3f deg; "
                "OpenCV vs known %.4f deg, %.3f deg; median rectified error %.4f px (known %.4f px)\n",
                m.p0.size(), rot, dir, rot_cv, dir_cv, wq::test::angle_deg(want.R, R_cv),
                wq::test::direction_angle_deg(want.t, c_cv), e_after, e_known);
}

// What the excerpt's matches can say about the baseline direction. Started at the published
// calibration, the fit moves the direction by about 1.5 degrees and lowers the median rectified
// error below the published calibration's (0.098 against 0.118 px): the matches' own optimum lies
// that far from it, so a direction within 0.5 degrees of the published one is below what these
// matches resolve. Started 0.5 / 1 degree off, one solve stops short (about 2.2 degrees, 0.15 px,
// above the published error): its robust scale and its rectifying frame are fixed at the
// perturbed start; a second solve, set up at that result, reaches about 0.9 degrees and 0.10 px.
TEST(CalibExtrinsic5DofEuroc, TheMatchesOptimumAgainstThePublishedCalibration) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const wq::test::EurocRig euroc = wq::test::read_euroc_rig(mav0);
    const MultiCameras known = convert_calibration(euroc.calibration());
    const wq::test::EurocMatches m = wq::test::euroc_matches(mav0);
    const auto want = wq::test::relative(known, 0, 1);
    const double e_known = median_rectified_error(known, m);

    MultiCameras from_known = known;
    EXPECT_TRUE(wq::test::silently([&] { return calib_extrinsic_5dof(from_known, m.p0, m.p1); }));
    const auto a = wq::test::relative(from_known, 0, 1);
    const double e_a = median_rectified_error(from_known, m);
    EXPECT_LT(e_a, e_known);
    EXPECT_LT(wq::test::angle_deg(a.R, want.R), 0.2);
    EXPECT_LT(wq::test::direction_angle_deg(a.t, want.t), 3.0);

    MultiCameras perturbed = known;
    wq::test::perturb_camera(perturbed, 0, 1, 0.5 * M_PI / 180, 1.0 * M_PI / 180);
    wq::test::silently([&] { return calib_extrinsic_5dof(perturbed, m.p0, m.p1); });
    const double e_once = median_rectified_error(perturbed, m);
    const auto once = wq::test::relative(perturbed, 0, 1);
    wq::test::silently([&] { return calib_extrinsic_5dof(perturbed, m.p0, m.p1); });
    const double e_twice = median_rectified_error(perturbed, m);
    const auto twice = wq::test::relative(perturbed, 0, 1);
    EXPECT_LT(e_twice, e_once);
    std::printf("EuRoC baseline direction: from the published calibration %.3f deg (%.4f px, published %.4f px); "
                "from 0.5/1 deg off, one solve %.3f deg (%.4f px), two %.3f deg (%.4f px)\n",
                wq::test::direction_angle_deg(a.t, want.t), e_a, e_known, wq::test::direction_angle_deg(once.t, want.t),
                e_once, wq::test::direction_angle_deg(twice.t, want.t), e_twice);
}

}  // namespace
