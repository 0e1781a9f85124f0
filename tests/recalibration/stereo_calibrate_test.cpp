// The stereo extrinsic recalibration against OpenCV's stereo calibration on a planar target:
// 15 poses of a 9 x 6 grid in front of the EuRoC excerpt's rig, projected with cv::projectPoints
// through the excerpt's pinhole radial-tangential calibrations, 0.2 px noise.
#include "slam/optimization/stereo_rectification.h"

#include "opencv_rig.h"
#include "recalibration_fixture.h"
#include "slam/calibration/calibration.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <random>

namespace {

// Copies element by element because Eigen stores a matrix by columns by default and cv::Mat by
// rows: wrapping the raw memory would give the transpose, which for a rotation is its inverse.
cv::Mat to_cv(const Eigen::Matrix3d& R) {
    cv::Mat m(3, 3, CV_64F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.at<double>(r, c) = R(r, c);
    return m;
}

// One set of noisy target views feeds two estimates of the same stereo pose, which are then
// compared with each other and with the pose that generated the views.
TEST(CalibExtrinsic5DofStereoCalibrate, AgreesWithOpenCvOnAPlanarTarget) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const wq::test::EurocRig euroc = wq::test::read_euroc_rig(mav0);
    const MultiCameras known = convert_calibration(euroc.calibration());
    // Camera 0 in camera 1: x1 = R10·x0 + t10.
    const fq::Transform_<double> T10 = wq::test::relative(known, 1, 0);

    // Centred on the target's origin, so a tilt turns the grid about its middle: x runs from -0.24
    // to 0.24, y from -0.15 to 0.15.
    std::vector<cv::Point3f> grid;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) grid.emplace_back(0.06f * (x - 4), 0.06f * (y - 2.5f), 0.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> tilt(-0.5, 0.5), shift(-0.25, 0.25), depth(0.8, 2.0);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> image0, image1;
    std::vector<Eigen::Vector2d> p0, p1;
    const cv::Size size(752, 480);
    // Counts accepted poses, not attempts; a rejected pose is drawn again.
    while (objects.size() < 15) {
        const Eigen::Matrix3d R = wq::test::axis_rotation(tilt(rng), {1, 0, 0}) * wq::test::axis_rotation(tilt(rng), {0, 1, 0});
        const Eigen::Vector3d t(shift(rng), shift(rng), depth(rng));
        std::vector<cv::Point2f> a, b;
        cv::Mat rvec0, rvec1;
        cv::Rodrigues(to_cv(R), rvec0);
        // The target's pose in camera 1 follows by substitution: R10·(R·X + t) + t10 = (R10·R)·X +
        // (R10·t + t10).
        cv::Rodrigues(to_cv(T10.R * R), rvec1);
        const Eigen::Vector3d t1 = T10.R * t + T10.t;
        cv::projectPoints(grid, rvec0, cv::Vec3d(t.x(), t.y(), t.z()), wq::test::camera_matrix(euroc.cameras[0]),
                          wq::test::distortion(euroc.cameras[0]), a);
        cv::projectPoints(grid, rvec1, cv::Vec3d(t1.x(), t1.y(), t1.z()), wq::test::camera_matrix(euroc.cameras[1]),
                          wq::test::distortion(euroc.cameras[1]), b);
        // Tested after the noise is added. One point within 5 px of a border in either image drops
        // the whole pose, so each stored view has all 54 corners and the two images stay aligned
        // by index.
        bool inside = true;
        for (std::size_t i = 0; i < a.size(); ++i) {
            for (cv::Point2f* q : {&a[i], &b[i]}) {
                q->x += float(noise(rng));
                q->y += float(noise(rng));
                inside = inside && q->x > 5 && q->y > 5 && q->x < size.width - 5 && q->y < size.height - 5;
            }
        }
        if (!inside) continue;
        objects.push_back(grid);
        image0.push_back(a);
        image1.push_back(b);
        // The same matches as a flat list without grid or pose: p0[i] and p1[i] show the same
        // corner, 15 · 54 = 810 pairs in all.
        for (std::size_t i = 0; i < a.size(); ++i) {
            p0.emplace_back(a[i].x, a[i].y);
            p1.emplace_back(b[i].x, b[i].y);
        }
    }

    cv::Mat K0 = wq::test::camera_matrix(euroc.cameras[0]), D0 = wq::test::distortion(euroc.cameras[0]);
    cv::Mat K1 = wq::test::camera_matrix(euroc.cameras[1]), D1 = wq::test::distortion(euroc.cameras[1]);
    cv::Mat Rcv, Tcv, Ecv, Fcv;
    // With the intrinsics fixed, only the poses are estimated. Rcv and Tcv map camera 0 into
    // camera 1, the reverse of relative(rig, 0, 1), hence the conversion below before comparing.
    cv::stereoCalibrate(objects, image0, image1, K0, D0, K1, D1, size, Rcv, Tcv, Ecv, Fcv, cv::CALIB_FIX_INTRINSIC);
    const fq::Transform_<double> cv_pose = wq::test::camera1_in_camera0(Rcv, Tcv);
    const Eigen::Matrix3d& R_cv = cv_pose.R;
    const Eigen::Vector3d& c_cv = cv_pose.t;

    // The start is 0.5 degrees off in rotation, 25 times the bound checked below, so a rig left
    // unchanged fails.
    MultiCameras rig = known;
    wq::test::perturb_camera(rig, 0, 1, 0.5 * M_PI / 180, 1.0 * M_PI / 180);
    const bool ok = wq::test::silently([&] { return calib_extrinsic_5dof(rig, p0, p1); });
    EXPECT_TRUE(ok);

    // Translations are compared by direction only, since pixel matches without a known size do not
    // determine the baseline's length.
    const auto got = wq::test::relative(rig, 0, 1), want = wq::test::relative(known, 0, 1);
    std::printf("planar target, %zu matches: vs stereoCalibrate %.4f deg, %.3f deg direction; vs truth %.4f deg, "
                "%.3f deg; stereoCalibrate vs truth %.4f deg, %.3f deg\n",
                p0.size(), wq::test::angle_deg(got.R, R_cv), wq::test::direction_angle_deg(got.t, c_cv),
                wq::test::angle_deg(got.R, want.R), wq::test::direction_angle_deg(got.t, want.t),
                wq::test::angle_deg(R_cv, want.R), wq::test::direction_angle_deg(c_cv, want.t));
    EXPECT_LT(wq::test::angle_deg(got.R, R_cv), 0.02);
    EXPECT_LT(wq::test::direction_angle_deg(got.t, c_cv), 0.2);
    EXPECT_LT(wq::test::angle_deg(got.R, want.R), 0.02);
    EXPECT_LT(wq::test::direction_angle_deg(got.t, want.t), 0.2);
    // Checks the reference itself against the truth, which tells a poor set of views from a poor
    // recalibration when a bound above fails.
    EXPECT_LT(wq::test::angle_deg(R_cv, want.R), 0.02);
    EXPECT_LT(wq::test::direction_angle_deg(c_cv, want.t), 0.2);
}

}  // namespace
