// A tracked frame on a one-camera pinhole rig against OpenCV: the matches that tracking hands to
// the refinement, refined as a tracked frame, and cv::solvePnP on the refinement's inliers, both
// iterative from the same start and SQPnP without one.
#include "slam/controller/controller_private.h"
#include "slam/controller/led_tracking.h"
#include "tests/support/led_images.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace refinement_pnp_test {

using ctrl::Controller;
using wq::test::led_rotation;

double degreesBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return Eigen::AngleAxisd(a.transpose() * b).angle() * 180 / M_PI;
}

// cv::solvePnP on the constraints (all of the one camera at the body origin); `start`, when
// given, is the initial guess of the iterative method. Returns body → controller coordinates.
fq::Transform_<double> solvePnp(const ctrl::Constraints& constraints, const fq::Transform_<double>* start, int method) {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (const ctrl::Constraint& c : constraints) {
        object.emplace_back(c.point.x(), c.point.y(), c.point.z());
        image.emplace_back(c.pixel.x(), c.pixel.y());
    }
    // The pinhole test camera: 640 × 480, f = 450, centred.
    const cv::Matx33d K(450, 0, 320, 0, 450, 240, 0, 0, 1);
    cv::Mat rvec, tvec;
    if (start) {
        // OpenCV's pose maps controller to camera coordinates: the inverse of ours.
        const fq::Transform_<double> inverse = start->inverse();
        cv::Mat R;
        cv::eigen2cv(Eigen::Matrix3d(inverse.R), R);
        cv::Rodrigues(R, rvec);
        cv::eigen2cv(Eigen::Vector3d(inverse.t), tvec);
    }
    EXPECT_TRUE(cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, start != nullptr, method));
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    Eigen::Matrix3d Re;
    Eigen::Vector3d te;
    cv::cv2eigen(R, Re);
    cv::cv2eigen(tvec, te);
    return fq::Transform_<double>(Re, te).inverse();
}

TEST(RefineControllerPinhole, TrackedFrameAgreesWithSolvePnpOnItsInliers) {
    // The single controller 25 cm in front of the camera, turned to face it; the prediction 3 mm
    // and 2° off, as a filter prediction between two frames.
    ctrl::Controller::Private tracker{0, wq::test::pinhole_calibration(), false, 0};
    const fq::Transform_<double> H(led_rotation({0, 1, 0}, 10), Eigen::Vector3d(0.1, 0.2, -0.05));  // body → world
    const fq::Transform_<double> inHeadset(led_rotation({1, 0.1, 0}, 95), Eigen::Vector3d(0.02, -0.01, 0.25));
    const fq::Transform_<double> C = H * inHeadset;  // controller → world
    const wq::test::ControllerImages rendered =
        wq::test::render_controller(tracker.cameras, tracker.leds[0], tracker.ledRadius, C, H, 235, 8, 3);
    const fq::Transform_<double> truth = w::to_coordinate_system_of(C, H);  // body → controller

    Controller::Private::ControllerData data;
    data.pose = w::PoseT(fq::Transform_<double>(C.R * led_rotation({0.2, -1, 0.4}, 2),
                                                C.t + Eigen::Vector3d(0.002, -0.002, 0.001)),
                         1.0);
    data.angularTolerance = std::numeric_limits<double>::max();
    fq::Transform_<double> start;
    ctrl::Constraints K;
    ASSERT_TRUE(tracker.trackController(rendered.images, H, data, start, K));
    ASSERT_GE(K.size(), 6u);
    fq::Transform_<double> X;
    double q = 0;
    ASSERT_TRUE(tracker.refineController(H, data.pose, start, K, 0, 2, X, q));
    const fq::Transform_<double> ours = w::to_coordinate_system_of(X, H);

    // The refinement's inliers: within the inlier threshold of their projection at its pose.
    ctrl::Constraints inliers;
    const double threshold2 = tracker.inlierPixelThreshold * tracker.inlierPixelThreshold;
    for (const ctrl::Constraint& c : K)
        if (ctrl::constraintResidual(c, ours.R, ours.t).squaredNorm() < threshold2) inliers.push_back(c);
    ASSERT_GE(inliers.size(), 6u);

    const fq::Transform_<double> iterative = solvePnp(inliers, &start, cv::SOLVEPNP_ITERATIVE);
    const fq::Transform_<double> sqpnp = solvePnp(inliers, nullptr, cv::SOLVEPNP_SQPNP);
    const auto rms = [&](const fq::Transform_<double>& T) {
        double sum = 0;
        for (const ctrl::Constraint& c : inliers) sum += ctrl::constraintResidual(c, T.R, T.t).squaredNorm();
        return std::sqrt(sum / inliers.size());
    };
    // How far apart two poses put the inliers' projections, in pixels.
    const auto apart = [&](const fq::Transform_<double>& A, const fq::Transform_<double>& B) {
        double most = 0;
        for (const ctrl::Constraint& c : inliers)
            most = std::max(most, (ctrl::constraintResidual(c, A.R, A.t) - ctrl::constraintResidual(c, B.R, B.t)).norm());
        return most;
    };
    std::printf("pinhole tracked frame, %zu of %zu matches inliers; RMS reprojection px: start %.3f, ours %.3f, "
                "ITERATIVE %.3f, SQPNP %.3f, truth %.3f\n"
                "  from the truth: ours %.2f mm %.2f deg, ITERATIVE %.2f mm %.2f deg, SQPNP %.2f mm %.2f deg\n"
                "  ours to ITERATIVE %.2f mm %.2f deg, projections %.3f px apart; to SQPNP %.2f mm %.2f deg, %.3f px\n",
                inliers.size(), K.size(), rms(start), rms(ours), rms(iterative), rms(sqpnp), rms(truth),
                1000 * (ours.t - truth.t).norm(), degreesBetween(ours.R, truth.R), 1000 * (iterative.t - truth.t).norm(),
                degreesBetween(iterative.R, truth.R), 1000 * (sqpnp.t - truth.t).norm(), degreesBetween(sqpnp.R, truth.R),
                1000 * (ours.t - iterative.t).norm(), degreesBetween(ours.R, iterative.R), apart(ours, iterative),
                1000 * (ours.t - sqpnp.t).norm(), degreesBetween(ours.R, sqpnp.R), apart(ours, sqpnp));
    // ITERATIVE minimises the squared reprojection error; SQPnP an object-space error, so it lands
    // near, not at, that optimum.
    EXPECT_LE(rms(iterative), rms(sqpnp) + 1e-9);
    EXPECT_LE(rms(iterative), rms(ours) + 1e-9);
    // The refinement ends at the optimum OpenCV's iterative method reaches on the same inliers.
    EXPECT_LT((ours.t - iterative.t).norm(), 1e-4);
    EXPECT_LT(degreesBetween(ours.R, iterative.R), 0.01);
    EXPECT_LT(apart(ours, iterative), 0.01);
    EXPECT_LT(apart(ours, sqpnp), 0.5);
    EXPECT_LT(rms(ours), 0.25 * rms(start));
    EXPECT_LT((ours.t - truth.t).norm(), 0.005);
}

}  // namespace refinement_pnp_test
