// The tag pattern pose: exact corners give back the pose through pinhole and fisheye models and
// over a stereo rig; on detected corners it agrees with OpenCV's IPPE solver and libapriltag's
// own tag pose; the residual and the bound tests of corner sets.
#include "slam/features/detectors/apriltag/pattern_pose.h"

#include "slam/features/detectors/apriltag/tag_detector.h"
#include "tests/tags/tag_fixture.h"

#include <apriltag/apriltag_pose.h>
#include <opencv2/calib3d.hpp>

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace {

using namespace tags_test;
using fq::apriltag::CornerSets;

CornerSets project(const fq::SquareTag& tag, const fq::MultiCameras_<double>& rig) {
    CornerSets out;
    for (const auto& camera : rig.cameras) {
        fq::apriltag::CornerSet set;
        for (int k = 0; k < 4; ++k) {
            const Vec3 p = camera.inverse() * tag.world_coordinate(k);
            EXPECT_TRUE(camera.model->project(p.data(), set[k].data()));
        }
        out.push_back(set);
    }
    return out;
}

double angle_deg(const Vec3& a, const Vec3& b) {
    return std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0)) * 180 / M_PI;
}

TEST(PatternPose, ExactCornersGiveThePoseBack) {
    struct Case {
        const char* what;
        fq::MultiCameras_<double> rig;
    };
    const Case cases[] = {{"pinhole", one_camera_rig(pinhole_model())},
                          {"fisheye", one_camera_rig(builder_rig(true).cameras[0].model)},
                          {"stereo pinhole", builder_rig(false)},
                          {"stereo fisheye", builder_rig(true)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fq::Transform_<double> truth = c.rig.cameras[0] * tag_facing(0.1, Vec3(0.1, -0.05, 0.9), 0.4, -0.3, 0.7);
        const fq::SquareTag true_tag(1, 0.1, truth);
        const CornerSets corners = project(true_tag, c.rig);
        fq::SquareTag tag(1, 0.1, fq::Transform_<double>());
        ASSERT_TRUE(fq::apriltag::init_pattern(tag, corners, c.rig, 1e-6));
        EXPECT_LT((tag.pose.t - truth.t).norm(), 1e-7);
        EXPECT_LT((tag.pose.R - truth.R).norm(), 1e-7);
        const auto [sum, count] = fq::apriltag::residual_pattern({tag, true}, corners, c.rig);
        EXPECT_EQ(count, 4.0 * c.rig.size());
        EXPECT_LT(sum, 1e-12);
    }
}

// The RMS bound: a tag whose corners cannot all be met is refused under a tight bound and
// accepted under a loose one; the bound itself is accepted.
TEST(PatternPose, RmsBound) {
    const fq::MultiCameras_<double> rig = one_camera_rig(pinhole_model());
    const fq::SquareTag truth(1, 0.1, tag_facing(0.1, Vec3(0, 0, 0.8), 0.2, 0.1));
    CornerSets corners = project(truth, rig);
    corners[0][0] += Eigen::Vector2d(3.0, -2.0);  // no rigid pose meets this corner
    fq::SquareTag tag(1, 0.1, fq::Transform_<double>());
    ASSERT_TRUE(fq::apriltag::init_pattern(tag, corners, rig, 100.0));
    const auto [sum, count] = fq::apriltag::residual_pattern({tag, true}, corners, rig);
    const double rms = std::sqrt(sum / count);
    EXPECT_GT(rms, 0.1);
    fq::SquareTag again(1, 0.1, fq::Transform_<double>());
    EXPECT_FALSE(fq::apriltag::init_pattern(again, corners, rig, 0.5 * rms));
    fq::SquareTag at_bound(1, 0.1, fq::Transform_<double>());
    EXPECT_TRUE(fq::apriltag::init_pattern(at_bound, corners, rig, rms * (1 + 1e-9)));
}

TEST(PatternPose, CornerSetsAndTheSwitch) {
    const fq::MultiCameras_<double> rig = builder_rig(false);
    const fq::SquareTag truth(1, 0.1, rig.cameras[0] * tag_facing(0.1, Vec3(0, 0, 0.8), 0.2, 0.1));
    const CornerSets corners = project(truth, rig);
    const CornerSets one{corners[0]};
    const auto off = fq::apriltag::residual_pattern({truth, false}, {}, rig);
    EXPECT_EQ(off, (fq::apriltag::Cost{0.0, 0.0}));
    EXPECT_THROW(fq::apriltag::residual_pattern({truth, true}, one, rig), std::out_of_range);
    fq::SquareTag tag(1, 0.1, fq::Transform_<double>());
    EXPECT_THROW(fq::apriltag::init_pattern(tag, one, rig, 100.0), std::out_of_range);
    EXPECT_THROW(fq::apriltag::init_pattern_w_P3P(tag, corners, rig, 2, 100.0), std::out_of_range);
}

// On the detector's corners of pinhole renders: the tag centre and normal agree with OpenCV's
// IPPE square solver (refined by its LM step) and with libapriltag's tag pose on the same corners.
TEST(PatternPose, AgreesWithOpenCvAndTheLibraryOnDetectedCorners) {
    const auto model = pinhole_model();
    const fq::MultiCameras_<double> rig = one_camera_rig(model);
    fq::TagDetector detector(rig, "36h11", true);
    const double side = 0.12;
    const cv::Matx33d K(500, 0, 319.5, 0, 500, 239.5, 0, 0, 1);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto truth = tag_facing(side, Vec3(-0.1 + 0.07 * i, 0.05, 0.6 + 0.25 * i), 0.5 - 0.3 * i, 0.3);
        const auto r = tags_test::render_tag(TagFamily::Tag36h11, i, side, truth, *model, {}, {4, 0.7, 2.0, 0});
        const auto found = detector.detect(to_fq(r.image));
        ASSERT_EQ(found.size(), 1u);
        const auto& c = found[0].corners;
        fq::SquareTag tag(i, side, fq::Transform_<double>());
        ASSERT_TRUE(fq::apriltag::init_pattern(tag, {c}, rig, 100.0));
        const Vec3 centre = tag_centre(tag.pose, side), normal = tag_normal(tag.pose);

        // OpenCV's IPPE square order: (-s/2, s/2), (s/2, s/2), (s/2, -s/2), (-s/2, -s/2).
        const std::vector<cv::Point3d> object{{-side / 2, side / 2, 0}, {side / 2, side / 2, 0},
                                              {side / 2, -side / 2, 0}, {-side / 2, -side / 2, 0}};
        // They are tag corners 3, 0, 1, 2 moved by (-s/2, -s/2, 0): the same axes, centred.
        const int order[4] = {3, 0, 1, 2};
        std::vector<cv::Point2d> image;
        for (int j = 0; j < 4; ++j) image.emplace_back(c[order[j]].x(), c[order[j]].y());
        cv::Vec3d rvec, tvec;
        ASSERT_TRUE(cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE_SQUARE));
        // IPPE's closed form does not minimise the reprojection error (its normal differs from the
        // least-squares one by up to 0.2 degrees here); OpenCV's own LM refinement does.
        cv::solvePnPRefineLM(object, image, K, cv::noArray(), rvec, tvec);
        cv::Matx33d Rcv;
        cv::Rodrigues(rvec, Rcv);
        const Vec3 cv_centre(tvec[0], tvec[1], tvec[2]);
        const Vec3 cv_normal(Rcv(0, 2), Rcv(1, 2), Rcv(2, 2));
        EXPECT_LT((centre - cv_centre).norm(), 0.0005);
        EXPECT_LT(angle_deg(normal, cv_normal), 0.1);

        // libapriltag's pose: its corners in its own pixel convention, its tag frame centred with
        // z into the tag (the same normal up to sign).
        apriltag_detection_t det{};
        for (int k = 0; k < 4; ++k) det.p[k][0] = c[k].x() + 0.5, det.p[k][1] = c[k].y() + 0.5;
        const Eigen::Vector2d mid = 0.25 * (c[0] + c[1] + c[2] + c[3]);
        det.c[0] = mid.x() + 0.5, det.c[1] = mid.y() + 0.5;
        // The homography the pose starts from, from tag corners (-1, 1), (1, 1), (1, -1), (-1, -1)
        // in the library's order to its pixels (direct linear transform; the package exports no
        // matrix helper, and matd_t is one block of two counts and the values).
        const double ideal[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        Eigen::Matrix<double, 8, 9> A;
        for (int k = 0; k < 4; ++k) {
            const double x = ideal[k][0], y = ideal[k][1], u = det.p[k][0], v = det.p[k][1];
            A.row(2 * k) << x, y, 1, 0, 0, 0, -u * x, -u * y, -u;
            A.row(2 * k + 1) << 0, 0, 0, x, y, 1, -v * x, -v * y, -v;
        }
        const Eigen::Matrix<double, 9, 1> h = Eigen::JacobiSVD<Eigen::MatrixXd>(A, Eigen::ComputeFullV).matrixV().col(8);
        det.H = static_cast<matd_t*>(std::malloc(sizeof(matd_t) + 9 * sizeof(double)));
        det.H->nrows = 3, det.H->ncols = 3;
        for (int i = 0; i < 9; ++i) det.H->data[i] = h[i] / h[8];
        apriltag_detection_info_t info{&det, side, 500, 500, 320.0, 240.0};
        apriltag_pose_t pose{};
        estimate_tag_pose(&info, &pose);
        const Vec3 lib_centre(MATD_EL(pose.t, 0, 0), MATD_EL(pose.t, 1, 0), MATD_EL(pose.t, 2, 0));
        const Vec3 lib_normal(MATD_EL(pose.R, 0, 2), MATD_EL(pose.R, 1, 2), MATD_EL(pose.R, 2, 2));
        EXPECT_LT((centre - lib_centre).norm(), 0.001);
        EXPECT_LT(std::min(angle_deg(normal, lib_normal), angle_deg(normal, -lib_normal)), 0.5);
        std::free(det.H);
        std::free(pose.R);
        std::free(pose.t);
    }
}

// OpenCV's planar pose of one tag (IPPE on the square, then its LM refinement) from image corners
// in the tag's corner order, as a tag-to-camera transform.
fq::Transform_<double> opencv_ippe(const fq::apriltag::CornerSet& c, double side) {
    // IPPE's square order (-s/2, s/2), (s/2, s/2), (s/2, -s/2), (-s/2, -s/2) is tag corners
    // 3, 0, 1, 2 moved by (-s/2, -s/2, 0).
    const std::vector<cv::Point3d> object{{-side / 2, side / 2, 0}, {side / 2, side / 2, 0},
                                          {side / 2, -side / 2, 0}, {-side / 2, -side / 2, 0}};
    const int order[4] = {3, 0, 1, 2};
    std::vector<cv::Point2d> image;
    for (int j = 0; j < 4; ++j) image.emplace_back(c[order[j]].x(), c[order[j]].y());
    const cv::Matx33d K(500, 0, 319.5, 0, 500, 239.5, 0, 0, 1);
    cv::Vec3d rvec, tvec;
    EXPECT_TRUE(cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE_SQUARE));
    cv::solvePnPRefineLM(object, image, K, cv::noArray(), rvec, tvec);
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    Eigen::Matrix3d Re;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) Re(r, k) = R(r, k);
    return fq::Transform_<double>(Re, Vec3(tvec[0], tvec[1], tvec[2]) - Re * Vec3(side / 2, side / 2, 0));
}

// Small tags seen at a slant, where both planar minima of the four corners lie close in cost: the
// pose agrees with OpenCV's IPPE (which scores both) and lies in the true minimum, not the mirror.
TEST(PatternPose, ObliqueSmallTagsTakeTheTrueMinimum) {
    struct Case {
        double pixels;      // side in the image when seen face on
        double slant_deg;   // angle between the tag normal and the line of sight
        double azimuth_deg;  // direction of the slant about the line of sight
        Vec3 direction;     // of the tag centre from the camera
    };
    const Case cases[] = {
        {10, 40, 30, {0.3, -0.1, 1}}, {10, 50, 90, {0.2, 0.1, 1}}, {12, 60, 45, {-0.3, 0.2, 1}},
        {14, 47, 20, {0.1, -0.2, 1}}, {14, 47, 200, {-0.4, 0, 1}}, {14, 60, 135, {0.3, 0.3, 1}},
        {16, 35, 270, {0, -0.3, 1}}, {18, 55, 300, {0.5, 0.2, 1}}, {20, 70, 160, {-0.2, -0.2, 1}},
        {20, 40, 10, {0.35, -0.35, 1}},
    };
    const auto model = pinhole_model();
    const fq::MultiCameras_<double> rig = one_camera_rig(model);
    fq::TagDetector detector(rig, "16h5", true);
    const double side = 0.1;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << c.pixels << " px at " << c.slant_deg << " deg, azimuth " << c.azimuth_deg);
        const Vec3 sight = c.direction.normalized();
        const double distance = 500 * side / c.pixels;
        // Face on: the tag normal along the line of sight; then tilted about an axis normal to it.
        const Eigen::Matrix3d face_on = Eigen::Quaterniond::FromTwoVectors(Vec3::UnitZ(), sight).toRotationMatrix();
        const Vec3 axis = face_on * Vec3(std::cos(c.azimuth_deg * M_PI / 180), std::sin(c.azimuth_deg * M_PI / 180), 0);
        const Eigen::Matrix3d R = Eigen::AngleAxisd(c.slant_deg * M_PI / 180, axis) * face_on;
        const Vec3 centre = distance * sight;
        const fq::Transform_<double> truth(R, centre - R * Vec3(side / 2, side / 2, 0));
        const auto r = tags_test::render_tag(TagFamily::Tag16h5, int(i), side, truth, *model, {}, {4, 0.6, 1.5, 0});
        const auto found = detector.detect(to_fq(r.image));
        ASSERT_EQ(found.size(), 1u);
        const auto& corners = found[0].corners;
        fq::SquareTag tag(int(i), side, fq::Transform_<double>());
        ASSERT_TRUE(fq::apriltag::init_pattern(tag, {corners}, rig, 100.0));

        const Vec3 normal = tag_normal(tag.pose), true_normal = tag_normal(truth);
        const Vec3 mirror_normal = 2 * sight.dot(true_normal) * sight - true_normal;
        EXPECT_LT(angle_deg(normal, true_normal), 0.5 * angle_deg(mirror_normal, true_normal))
            << "in the mirror minimum: " << angle_deg(normal, true_normal) << " deg from the truth";
        const fq::Transform_<double> cv_pose = opencv_ippe(corners, side);
        EXPECT_LT(angle_deg(normal, tag_normal(cv_pose)), 1e-4);
        EXPECT_LT((tag_centre(tag.pose, side) - tag_centre(cv_pose, side)).norm(), 1e-6);
    }
}

// Every one of the four triples must give a candidate. Near the image's right edge, with corner 3
// off by tens of pixels, the triples through corner 3 place a corner outside the image for some
// candidates; one triple is left with none, and three results refuse the start although the
// refinement from the others would meet the 100 px bound.
TEST(PatternPose, ThreeTripleResultsAreRefused) {
    const fq::MultiCameras_<double> rig = one_camera_rig(pinhole_model());
    const fq::SquareTag truth(1, 0.1, tag_facing(0.1, Vec3(0.42, 0, 0.8), 0.3, 0.2));
    struct Case {
        Eigen::Vector2d shift;  // of corner 3, px
        bool posed;
    };
    const Case cases[] = {{{0, 0}, true}, {{-60, -60}, false}, {{30, 30}, false}, {{60, 60}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "corner 3 shifted by " << c.shift.transpose());
        CornerSets corners = project(truth, rig);
        corners[0][3] += c.shift;
        LogText log(fq::log::VERBOSE);
        fq::SquareTag tag(1, 0.1, fq::Transform_<double>());
        EXPECT_EQ(fq::apriltag::init_pattern(tag, corners, rig, 100.0), c.posed);
        EXPECT_EQ(count_of(log.take(), "Failed to init tag pose from detections (3)"), c.posed ? 0 : 1);
    }
}

// Oblique small tags (10 to 20 px, 30 to 70 degrees) with 0.3 px of corner noise: the pose takes
// the same planar minimum as OpenCV's IPPE on every one. Starting from the best P3P candidate
// alone settled in the other minimum on 17 of these 1,800.
TEST(PatternPose, NoisyObliqueSmallTagsTakeTheSameMinimumAsIppe) {
    const auto model = pinhole_model();
    const fq::MultiCameras_<double> rig = one_camera_rig(model);
    const double side = 0.1;
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.3);
    int i = 0, posed = 0;
    for (double pixels : {10., 12., 14., 16., 18., 20.})
        for (double slant : {30., 40., 47., 55., 62., 70.})
            for (double azimuth : {0., 60., 120., 200., 300.})
                for (int draw = 0; draw < 10; ++draw) {
                    ++i;
                    const Vec3 sight = Vec3(0.4 * std::sin(i * 1.3), 0.3 * std::cos(i * 0.7), 1).normalized();
                    const Eigen::Matrix3d face_on =
                        Eigen::Quaterniond::FromTwoVectors(Vec3::UnitZ(), sight).toRotationMatrix();
                    const Vec3 axis =
                        face_on * Vec3(std::cos(azimuth * M_PI / 180), std::sin(azimuth * M_PI / 180), 0);
                    const Eigen::Matrix3d R = Eigen::AngleAxisd(slant * M_PI / 180, axis) * face_on;
                    const fq::Transform_<double> truth(R, 500 * side / pixels * sight - R * Vec3(side / 2, side / 2, 0));
                    const fq::SquareTag true_tag(0, side, truth);
                    fq::apriltag::CornerSet corners;
                    for (int k = 0; k < 4; ++k) {
                        ASSERT_TRUE(model->project(true_tag.world_coordinate(k).data(), corners[k].data()));
                        corners[k] += Eigen::Vector2d(noise(rng), noise(rng));
                    }
                    fq::SquareTag tag(0, side, fq::Transform_<double>());
                    if (!fq::apriltag::init_pattern(tag, {corners}, rig, 100.0)) continue;
                    ++posed;
                    const fq::Transform_<double> cv_pose = opencv_ippe(corners, side);
                    EXPECT_LT(angle_deg(tag_normal(tag.pose), tag_normal(cv_pose)), 1e-3)
                        << pixels << " px at " << slant << " deg, azimuth " << azimuth << ", draw " << draw << ": "
                        << angle_deg(tag_normal(tag.pose), tag_normal(truth)) << " deg from the truth, OpenCV "
                        << angle_deg(tag_normal(cv_pose), tag_normal(truth));
                }
    EXPECT_EQ(posed, i);
}

// Noisy corners (20 px, one camera) make many P3P roots complex; no pose may come back with a
// matrix that is not a rotation, and none with a candidate of a complex root as its start.
TEST(PatternPose, NoisyCornersGiveRotations) {
    const fq::MultiCameras_<double> rig = one_camera_rig(pinhole_model());
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-1.2, 1.2), offset(-0.15, 0.15), depth(0.4, 1.5);
    std::normal_distribution<double> noise(0.0, 20.0);
    int posed = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const fq::SquareTag truth(1, 0.1, tag_facing(0.1, Vec3(offset(rng), offset(rng), depth(rng)), angle(rng), angle(rng), angle(rng)));
        CornerSets corners(1);
        bool seen = true;
        for (int k = 0; k < 4; ++k) seen = seen && rig.cameras[0].model->project(truth.world_coordinate(k).data(), corners[0][k].data());
        if (!seen) continue;
        for (auto& q : corners[0]) q += Eigen::Vector2d(noise(rng), noise(rng));
        fq::SquareTag tag(1, 0.1, fq::Transform_<double>());
        if (!fq::apriltag::init_pattern(tag, corners, rig, 100.0)) continue;
        ++posed;
        const Eigen::Matrix3d& R = tag.pose.R;
        ASSERT_LT((R.transpose() * R - Eigen::Matrix3d::Identity()).norm(), 1e-9) << "trial " << trial << "\n" << R;
        ASSERT_NEAR(R.determinant(), 1.0, 1e-9) << "trial " << trial;
    }
    EXPECT_GT(posed, 2000);
}

}  // namespace
