#include "slam/controller/blob.h"
#include "slam/controller/led.h"
#include "slam/controller/pose_solvers.h"
#include "tests/support/led_images.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <opengv/absolute_pose/NoncentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

using wq::test::led_rotation;

double rotationAngle(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return Eigen::AngleAxisd(a.transpose() * b).angle();
}

// A controller in front of a rig at the origin, its LED matches with exact (true projection) and
// rendered (blob centre) pixels; each blob is matched to the LED whose true projection it holds.
struct Scene {
    MultiCameras rig;
    ctrl::Leds leds;
    fq::Transform_<double> truth;  // body → controller
    ctrl::Constraints exact, rendered;
};

Scene makeScene(const std::shared_ptr<CalibrationXModel>& calibration, int type, const fq::Transform_<double>& controllerPose,
                int noise = 10) {
    Scene s;
    s.rig = convert_calibration(calibration);
    const ctrl::LedPatterns patterns = ctrl::buildLedPatterns(type, 0);
    s.leds = patterns.leds[0];
    s.truth = controllerPose.inverse();
    const auto images = wq::test::render_controller(s.rig, s.leds, patterns.ledRadius, controllerPose, {}, 220, noise, 5);
    ctrl::BlobParams params;
    for (std::size_t c = 0; c < s.rig.size(); ++c) {
        std::vector<ctrl::Blob> blobs;
        ctrl::detectBlobs(params, images.images[c], 3, blobs);
        for (const ctrl::Blob& blob : blobs) {
            for (const auto& led : images.leds) {
                if (led.camera != int(c) || (led.projection - blob.center).squaredNorm() > blob.squaredRadius) continue;
                ctrl::Constraint k;
                k.point = s.leds[led.led].position;
                k.camera = &s.rig.camera(c);
                k.cameraIndex = int(c);
                k.ledIndex = led.led;
                k.pixel = led.projection;
                s.exact.push_back(k);
                k.pixel = blob.center;
                s.rendered.push_back(k);
                break;
            }
        }
    }
    return s;
}

fq::Transform_<double> perturbed(const fq::Transform_<double>& T, double metres, double degrees) {
    return fq::Transform_<double>(T.R * led_rotation({0.3, -1, 0.5}, degrees),
                                  T.t + metres * Eigen::Vector3d(1, -2, 2).normalized());
}

// Controller poses (controller → world) that face the rig, for both models.
std::vector<std::pair<int, fq::Transform_<double>>> facingPoses() {
    return {{0, fq::Transform_<double>(led_rotation({1, 0.1, 0}, 95), {0.02, -0.01, 0.25})},
            {0, fq::Transform_<double>(led_rotation({1, -0.2, 0.1}, 80), {-0.05, 0.03, 0.5})},
            {1, fq::Transform_<double>(led_rotation({1, 0, 0}, -90), {0.0, 0.02, 0.35})},
            {1, fq::Transform_<double>(led_rotation({1, 0.3, 0}, -100), {0.04, 0.0, 0.45})}};
}

// The near start of the other checks.
constexpr double kStartMetres = 0.0005, kStartDegrees = 0.1;

// Starts up to what a relocalisation or a late prediction hands the refinement: metres and
// degrees off, in two directions each.
struct Start {
    double metres, degrees;
    Eigen::Vector3d direction, axis;
};
const Start kStarts[] = {
    {0.0005, 0.1, {1, -2, 2}, {0.3, -1, 0.5}}, {0.005, 2, {-1, 1, 1}, {1, 0.2, 0}},
    {0.01, 4, {1, -2, 2}, {0.3, -1, 0.5}},     {0.02, 6, {2, 1, -1}, {-0.5, 1, 0.3}},
    {0.03, 8, {1, -2, 2}, {0.3, -1, 0.5}},     {0.03, 8, {-1, 1, 1}, {1, 0.2, 0}},
    {0.03, 8, {0, 0, 1}, {0, 0, 1}},           {0.03, 8, {2, 1, -1}, {-0.5, 1, 0.3}},
};

fq::Transform_<double> started(const fq::Transform_<double>& T, const Start& s) {
    return fq::Transform_<double>(T.R * led_rotation(s.axis, s.degrees), T.t + s.metres * s.direction.normalized());
}

// OpenCV's iterative PnP from the same start; returns body → controller for the one-camera rig
// whose camera sits at the body origin.
fq::Transform_<double> openCvPnp(const ctrl::Constraints& cs, const fq::Transform_<double>& start) {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (const auto& c : cs) {
        object.emplace_back(c.point.x(), c.point.y(), c.point.z());
        image.emplace_back(c.pixel.x(), c.pixel.y());
    }
    const cv::Matx33d K(450, 0, 320, 0, 450, 240, 0, 0, 1);
    const Eigen::Matrix3d Rcv = start.R.transpose();
    const Eigen::Vector3d tcv = -(Rcv * start.t);
    cv::Mat R, rvec, tvec;
    cv::eigen2cv(Rcv, R);
    cv::Rodrigues(R, rvec);
    cv::eigen2cv(tcv, tvec);
    cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
    cv::Rodrigues(rvec, R);
    Eigen::Matrix3d Re;
    Eigen::Vector3d te;
    cv::cv2eigen(R, Re);
    cv::cv2eigen(tvec, te);
    return fq::Transform_<double>(Re.transpose(), -(Re.transpose() * te));
}

// OpenGV's non-central optimisation from `start`, run again from its own answer until it stops
// moving: its stopping rule ends a single call early on residuals of a tenth of a pixel.
fq::Transform_<double> openGvOptimum(const Scene& s, const ctrl::Constraints& K, const fq::Transform_<double>& start) {
    opengv::bearingVectors_t bearings;
    std::vector<int> cameras;
    opengv::points_t points;
    for (const auto& c : K) {
        bearings.push_back(c.camera->ucm.raytrace(c.pixel).normalized());
        cameras.push_back(c.cameraIndex);
        points.push_back(c.point);
    }
    opengv::translations_t offsets;
    opengv::rotations_t rotations;
    for (std::size_t i = 0; i < s.rig.size(); ++i) {
        offsets.push_back(s.rig.camera(i).t);
        rotations.push_back(s.rig.camera(i).R);
    }
    opengv::absolute_pose::NoncentralAbsoluteAdapter adapter(bearings, cameras, points, offsets, rotations);
    fq::Transform_<double> T = start;
    for (int round = 0; round < 20; ++round) {
        adapter.sett(T.t);
        adapter.setR(T.R);
        const opengv::transformation_t x = opengv::absolute_pose::optimize_nonlinear(adapter);
        const fq::Transform_<double> next(x.leftCols<3>(), x.col(3));
        const bool still = (next.t - T.t).norm() < 1e-9;
        T = next;
        if (still) break;
    }
    return T;
}

// Σ squared pixel residuals, and Σ squared bearing differences (OpenGV's cost), at a pose.
double pixelCost(const ctrl::Constraints& K, const fq::Transform_<double>& T) {
    double sum = 0;
    for (const auto& c : K) sum += ctrl::constraintResidual(c, T.R, T.t).squaredNorm();
    return sum;
}
double bearingCost(const ctrl::Constraints& K, const fq::Transform_<double>& T) {
    double sum = 0;
    for (const auto& c : K) {
        const Eigen::Vector3d p = (T.R * c.camera->R).transpose() * (c.point - (T.R * c.camera->t + T.t));
        sum += (c.camera->ucm.raytrace(c.pixel).normalized() - p.normalized()).squaredNorm();
    }
    return sum;
}

// Each start of the table ends at OpenCV's optimum of the same pixel residuals: 10 blob centres
// of a pattern at 0.25 m and at 0.5 m (whose depth and tilt one camera holds weakly).
TEST(PoseRefinement, OneCameraReachesSolvePnpsOptimumFromEveryStart) {
    for (int k : {0, 1}) {
        const auto [type, pose] = facingPoses()[k];
        SCOPED_TRACE(::testing::Message() << "type " << type << " at " << pose.t.transpose());
        const Scene s = makeScene(wq::test::pinhole_calibration(), type, pose);
        ASSERT_GE(s.rendered.size(), 6u);
        const fq::Transform_<double> reference = openCvPnp(s.rendered, s.truth);
        for (const Start& start : kStarts) {
            SCOPED_TRACE(::testing::Message() << start.metres * 1000 << " mm, " << start.degrees << " deg off");
            fq::Transform_<double> ours = started(s.truth, start);
            ASSERT_TRUE(ctrl::poseRefinement(s.rendered, 1.75, ours));
            EXPECT_LT((ours.t - reference.t).norm(), 1e-4);
            EXPECT_LT(rotationAngle(ours.R, reference.R), 0.01 * M_PI / 180);
            EXPECT_LE(pixelCost(s.rendered, ours), pixelCost(s.rendered, reference) * (1 + 1e-4));
        }
        // On exact projections the optimum is the truth.
        fq::Transform_<double> exact = started(s.truth, kStarts[7]);
        ASSERT_TRUE(ctrl::poseRefinement(s.exact, 1.75, exact));
        EXPECT_LT((exact.t - s.truth.t).norm(), 1e-6);
        EXPECT_LT(rotationAngle(exact.R, s.truth.R), 1e-6);
    }
    // Noise-free blobs: what remains is the blob centres' own error (the centroid of the pixels
    // a disc lights), which the optimum inherits.
    const auto [type, pose] = facingPoses()[0];
    const Scene clean = makeScene(wq::test::pinhole_calibration(), type, pose, 0);
    fq::Transform_<double> fromBlobs = started(clean.truth, kStarts[4]);
    ASSERT_TRUE(ctrl::poseRefinement(clean.rendered, 1.75, fromBlobs));
    const fq::Transform_<double> reference = openCvPnp(clean.rendered, clean.truth);
    std::printf("noise-free blobs, one camera at 0.25 m: %.3f mm %.3f deg from the truth (solvePnP %.3f mm %.3f deg)\n",
                1000 * (fromBlobs.t - clean.truth.t).norm(), rotationAngle(fromBlobs.R, clean.truth.R) * 180 / M_PI,
                1000 * (reference.t - clean.truth.t).norm(), rotationAngle(reference.R, clean.truth.R) * 180 / M_PI);
    EXPECT_LT((fromBlobs.t - reference.t).norm(), 1e-4);
    EXPECT_LT(rotationAngle(fromBlobs.R, reference.R), 0.01 * M_PI / 180);
    EXPECT_LT((fromBlobs.t - clean.truth.t).norm(), 2e-3);
    EXPECT_LT(rotationAngle(fromBlobs.R, clean.truth.R), 0.4 * M_PI / 180);
}

// The stereo fisheye rig against OpenGV. On exact projections the refinement ends at the truth
// from every start. On blob centres OpenGV's answer, even when restarted from itself until it
// stops moving, lies 0.4 mm to 2 mm from the refinement's along the weakly held depth and tilt,
// with both the pixel cost and the bearing-difference cost a few per cent above the
// refinement's: it stops short of the optimum of either, and the refinement, started there,
// goes on to its own.
TEST(PoseRefinement, StereoFisheyeFromEveryStartEndsBelowOpenGvsCosts) {
    for (int k : {0, 3}) {
        const auto [type, pose] = facingPoses()[k];
        SCOPED_TRACE(::testing::Message() << "type " << type << " at " << pose.t.transpose());
        const Scene s = makeScene(wq::test::pdm_stereo_calibration(), type, pose);
        ASSERT_GE(s.exact.size(), 8u);
        for (const Start& start : kStarts) {
            SCOPED_TRACE(::testing::Message() << start.metres * 1000 << " mm, " << start.degrees << " deg off");
            // OpenGV stops within a fraction of a millimetre of the truth; the refinement at it.
            const fq::Transform_<double> reference = openGvOptimum(s, s.exact, started(s.truth, start));
            ASSERT_LT((reference.t - s.truth.t).norm(), 1e-3);
            fq::Transform_<double> ours = started(s.truth, start);
            ASSERT_TRUE(ctrl::poseRefinement(s.exact, 1.75, ours));
            EXPECT_LT((ours.t - s.truth.t).norm(), 1e-6);
            EXPECT_LT(rotationAngle(ours.R, s.truth.R), 1e-6);

            fq::Transform_<double> fromBlobs = started(s.truth, start);
            ASSERT_TRUE(ctrl::poseRefinement(s.rendered, 1.75, fromBlobs));
            const fq::Transform_<double> openGv = openGvOptimum(s, s.rendered, started(s.truth, start));
            EXPECT_LE(pixelCost(s.rendered, fromBlobs), pixelCost(s.rendered, openGv));
            EXPECT_LE(bearingCost(s.rendered, fromBlobs), bearingCost(s.rendered, openGv));
            fq::Transform_<double> fromOpenGv = openGv;
            ASSERT_TRUE(ctrl::poseRefinement(s.rendered, 1.75, fromOpenGv));
            EXPECT_LT((fromOpenGv.t - fromBlobs.t).norm(), 1e-4);
            EXPECT_LT(rotationAngle(fromOpenGv.R, fromBlobs.R), 0.01 * M_PI / 180);
            if (&start == &kStarts[0])
                std::printf("type %d, blob centres: OpenGV %.3f mm %.3f deg from the refinement; pixel cost %.4g vs "
                            "%.4g, bearing cost %.4g vs %.4g\n",
                            type, 1000 * (fromBlobs.t - openGv.t).norm(), rotationAngle(fromBlobs.R, openGv.R) * 180 / M_PI,
                            pixelCost(s.rendered, openGv), pixelCost(s.rendered, fromBlobs),
                            bearingCost(s.rendered, openGv), bearingCost(s.rendered, fromBlobs));
        }
    }
}

TEST(PoseRefinement, RobustFitIgnoresAQuarterOfWrongMatches) {
    const auto [type, pose] = facingPoses()[0];
    Scene s = makeScene(wq::test::pinhole_calibration(), type, pose);
    ASSERT_GE(s.exact.size(), 8u);
    ctrl::Constraints matches = s.exact;
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < matches.size(); i += 4)
        matches[i].pixel += Eigen::Vector2d(25.0 + rng() % 20, -30.0 + rng() % 10);
    fq::Transform_<double> robust = perturbed(s.truth, kStartMetres, kStartDegrees);
    ASSERT_TRUE(ctrl::poseRefinement(matches, 1.75, robust));
    EXPECT_LT((robust.t - s.truth.t).norm(), 1e-3);

    // Three matches, one wrong: the plain fit follows the wrong one.
    const ctrl::Constraints three(matches.begin(), matches.begin() + 3);
    fq::Transform_<double> plain = perturbed(s.truth, kStartMetres, kStartDegrees);
    ASSERT_TRUE(ctrl::poseRefinement(three, 1.75, plain));
    EXPECT_GT((plain.t - s.truth.t).norm(), 1e-3);
}

TEST(PoseRefinement, EdgeCases) {
    const auto [type, pose] = facingPoses()[0];
    const Scene p = makeScene(wq::test::pinhole_calibration(), type, pose);
    ASSERT_GE(p.exact.size(), 5u);

    // Two constraints: the exception, pose untouched.
    fq::Transform_<double> untouched = perturbed(p.truth, 0.01, 2);
    const fq::Transform_<double> before = untouched;
    const ctrl::Constraints two(p.exact.begin(), p.exact.begin() + 2);
    try {
        ctrl::poseRefinement(two, 1.75, untouched);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "poseRefinement: not enough constraints");
    }
    EXPECT_EQ(untouched.R, before.R);
    EXPECT_EQ(untouched.t, before.t);

    // A perfect start: zero residuals, true, pose as it was; no report without a stream.
    fq::Transform_<double> perfect = p.truth;
    ctrl::Constraints onTruth = p.exact;
    for (auto& c : onTruth) c.pixel -= ctrl::constraintResidual(c, p.truth.R, p.truth.t);
    {
        wq::test::SlamConsoleCapture capture(fq::log::VERBOSE);
        EXPECT_TRUE(ctrl::poseRefinement(onTruth, 1.75, perfect));
        EXPECT_EQ(capture.text(), "");
    }
    EXPECT_LT((perfect.t - p.truth.t).norm(), 1e-12);

    // The report names the pose block and the residual type.
    std::stringstream report;
    fq::Transform_<double> reported = perturbed(p.truth, 0.01, 2);
    EXPECT_TRUE(ctrl::poseRefinement(p.exact, 1.75, reported, &report));
    EXPECT_NE(report.str().find("Bundle adjustment using:"), std::string::npos);
    EXPECT_NE(report.str().find("Pose (6dof)*"), std::string::npos);

    // A point the model cannot project (NaN at the camera centre): infinite plain cost with three
    // constraints, a weight of 0 with four or more.
    ctrl::Constraints three(p.exact.begin(), p.exact.begin() + 3);
    fq::Transform_<double> start = perturbed(p.truth, 0.005, 1);
    three[2].point = start.t;  // camera 0 sits at the body origin
    {
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        fq::Transform_<double> failing = start;
        EXPECT_FALSE(ctrl::poseRefinement(three, 1.75, failing));
        EXPECT_NE(capture.text().find("poseRefinement: solver failed."), std::string::npos);
    }
}

TEST(RegisterPositionOnMatches, RecoversTranslationAndKeepsRotationBits) {
    for (int k : {0, 3}) {
        const auto [type, pose] = facingPoses()[k];
        SCOPED_TRACE(::testing::Message() << "type " << type);
        const Scene s = makeScene(wq::test::pdm_stereo_calibration(), type, pose);
        ASSERT_GE(s.exact.size(), 4u);
        fq::Transform_<double> T = s.truth;
        T.t += Eigen::Vector3d(0.012, -0.01, 0.012);  // 2 cm
        const Eigen::Matrix3d R = T.R;
        ASSERT_TRUE(ctrl::registerPositionOnMatches(s.exact, T));
        EXPECT_EQ(std::memcmp(R.data(), T.R.data(), sizeof(double) * 9), 0);
        EXPECT_LT((T.t - s.truth.t).norm(), 1e-6);
    }
    fq::Transform_<double> T = perturbed(fq::Transform_<double>(), 0.01, 2);
    const fq::Transform_<double> before = T;
    wq::test::SlamConsoleCapture capture(fq::log::ERROR);
    EXPECT_TRUE(ctrl::registerPositionOnMatches({}, T));
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(T.t, before.t);
    EXPECT_EQ(T.R, before.R);
}

}  // namespace
