/*
 * Tests the nonlinear refinement of a body pose from a set of 2D-3D matches, and the list of
 * inliers it returns. Worlds and observations are generated from a known pose, the solve starts
 * from a disturbed one, and the result is compared with the truth, with OpenCV, or with single
 * hand-placed matches. Thresholds passed to the solver and to find_matches are squared pixels. The
 * last test checks the derivatives that the solve relies on against numeric ones.
 */
#include "slam/localisation/relocalization_refinement.h"

#include "opencv_reference.h"
#include "relocalization_scene.h"
#include "slam/cameras/camera_system.h"
#include "slam/localisation/relocalization_solvers.h"
#include "tests/support/jacobian_check.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <cfloat>
#include <stdexcept>

namespace {

using namespace reloc_test;

// Generates the observations in the tests that build a world, and is the pose their results are
// judged against.
const fq::Transform_<double> kTruth = body_pose(-20.0, Eigen::Vector3d(0.5, 0.2, -0.1));

fq::Transform_<double> perturbed(const fq::Transform_<double>& T, double deg, const Eigen::Vector3d& dt) {
    // The axis has three different components, so all rotation directions are disturbed.
    // Multiplying on the right turns the body about its own origin, which leaves the position to
    // dt alone and makes the rotation error exactly deg.
    const Eigen::Matrix3d dR = Eigen::AngleAxisd(deg * M_PI / 180.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    return fq::Transform_<double>(T.R * dR, T.t + dt);
}

// OpenCV's Levenberg-Marquardt PnP on camera 0's matches from the same start, as camera-to-world.
fq::Transform_<double> opencv_refine(const fq::Localization& set, const fq::Transform_<double>& start_body) {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (const auto& m : set.matched_points(0)) {
        object.emplace_back(m.p3d.x(), m.p3d.y(), m.p3d.z());
        image.emplace_back(m.p2d.x(), m.p2d.y());
    }
    const fq::Transform_<double> wc = camera_to_world(start_body, set.cameras().camera(0).extrinsic());
    cv::Mat R0, rvec, tvec;
    // OpenCV wants world-to-camera, the inverse of wc: the transposed rotation here and -R^T t
    // below. With R the identity and t = (1, 0, 0), tvec becomes (-1, 0, 0).
    cv::eigen2cv(Eigen::Matrix3d(wc.R.transpose()), R0);
    cv::Rodrigues(R0, rvec);
    cv::eigen2cv(Eigen::Vector3d(-(wc.R.transpose() * wc.t)), tvec);
    // Must equal the builder rig's pinhole model: focal length 300 and centre (320, 240), the same
    // numbers used for the hand projection further down.
    const cv::Matx33d K(300, 0, 320, 0, 300, 240, 0, 0, 1);
    // rvec and tvec are both input and output: they carry the start in and the refined pose out.
    cv::solvePnPRefineLM(object, image, K, cv::noArray(), rvec, tvec,
                         cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, DBL_EPSILON));
    return loc_test::camera_to_world_from_cv(rvec, tvec);
}

// Outlier-free noisy pinhole data, one camera, from a start where every match is within the
// threshold (so all of them enter the solve): the robust double refinement lands where OpenCV's
// plain LM does (0.05°, 0.5 % of the mean depth) and returns every match.
TEST(RelocalizationRefinement, AgreesWithOpenCvRefineLM) {
    MultiCameras rig = wq::test::make_builder_rig(1, false);
    const World w = make_world(rig, kTruth, 150, 21);
    const fq::Localization set = observe(w, rig, kTruth, {.noise_px = 0.5});
    const fq::Transform_<double> start = perturbed(kTruth, 0.3, Eigen::Vector3d(0.01, -0.005, 0.005));
    // 32 squared pixels is a radius of about 5.66 px. Were a match outside it at the start, the
    // two solvers would work on different data and the comparison would mean nothing.
    ASSERT_EQ(fq::find_matches(set, start, 32.0).size(), set.matches_nb());
    fq::Transform_<double> pose = start;
    const fq::MatchPairs inliers = fq::raw_compute_pose__(set, pose, 50, 32.0);
    EXPECT_EQ(inliers.size(), set.matches_nb());
    const fq::Transform_<double> ref = opencv_refine(set, start);
    // The reference is a camera pose, so the body pose is moved through the extrinsic before the
    // two are compared.
    const fq::Transform_<double> ours = camera_to_world(pose, rig.camera(0).extrinsic());
    double depth = 0;
    // Mean distance of the points from the camera centre, which scales the translation limit: at 5
    // m, 0.5 % allows 2.5 cm.
    for (const auto& p : w.points) depth += (p - ours.t).norm();
    depth /= double(w.points.size());
    EXPECT_LT(angle_deg(ours.R, ref.R), 0.05);
    EXPECT_LT((ours.t - ref.t).norm(), 0.005 * depth);
    // Wider than the limit against OpenCV, because the 0.5 px noise shifts the best fit itself
    // away from the truth.
    EXPECT_LT(angle_deg(pose.R, kTruth.R), 0.1);
}

// One-match sets show whether the match entered the solve (the pose moves) and whether it is
// returned. Camera 0 of the builder rig, body at the identity: camera z along world +y.
TEST(RelocalizationRefinement, WhichMatchesAreUsedAndReturned) {
    const MultiCameras rig = wq::test::make_builder_rig(1, false);
    const CameraPose cam = camera_to_world(fq::Transform_<double>(), rig.camera(0));
    struct Case {
        const char* what;
        Eigen::Vector3d camera_point;
        Eigen::Vector2d offset;  // observation − projection
        std::uint64_t iterations;
        // Two separate outcomes: a match can be returned without having moved the pose, as the
        // zero-iteration cases show.
        bool used, returned;
    };
    const Case cases[] = {
        {"inside the threshold", {0.2, 0.1, 3}, {1.9, 0}, 10, true, true},
        {"on the threshold", {0.2, 0.1, 3}, {2, 0}, 10, false, false},
        // The rig's models reject pixels outside the image themselves, so such a match is not used.
        {"outside the image, in front", {-1.2, 0, 1}, {1, 0}, 10, false, false},
        {"5 mm in front", {0, 0, 0.005}, {1, 0}, 10, false, false},
        {"exact, zero iterations", {0.2, 0.1, 3}, {0, 0}, 0, false, true},
        {"off, zero iterations", {0.2, 0.1, 3}, {1.9, 0}, 0, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Eigen::Vector3d X = to_world_frame(cam, k.camera_point);
        const double z = k.camera_point.z();
        // Projected by hand so that the offset is known exactly: (0.2, 0.1, 3) lands on (340,
        // 250), while (-1.2, 0, 1) lands at x = -40, left of the image.
        const Eigen::Vector2d projection(320 + 300 * k.camera_point.x() / z, 240 + 300 * k.camera_point.y() / z);
        fq::Localization set(rig);
        set.add(Key{0, 5}, X, 77, projection + k.offset);
        fq::Transform_<double> pose;
        // The threshold of 4.0 is squared: an offset of 1.9 px gives 3.61 and passes, 2 px gives
        // 4.0 and is refused, so the limit itself is excluded.
        const fq::MatchPairs out = fq::raw_compute_pose__(set, pose, k.iterations, 4.0);
        // The pose starts at the identity and the tolerance is 0, so even a tiny update counts as
        // movement.
        const bool moved = !pose.t.isZero(0) || !pose.R.isIdentity(0);
        EXPECT_EQ(moved, k.used);
        ASSERT_EQ(out.size(), k.returned ? 1u : 0u);
        if (k.returned) {
            EXPECT_EQ(out[0].first.cam_id, 0);
            EXPECT_EQ(out[0].first.p2d_id, 5u);
            EXPECT_EQ(out[0].second, 77u);
        }
    }
}

TEST(RelocalizationRefinement, RefusesModelsWithoutPoseDerivatives) {
    MultiCameras rig = wq::test::make_builder_rig(2, false);
    const std::vector<double> v{640, 480, 300, 300, 320, 240, 0.5};
    const std::vector<float> vf(v.begin(), v.end());
    using Type = fq::CameraModel_<double>::Type;
    // Only camera 1 is replaced, so the error text must name index 1. The float and double models
    // have distinct Type enums, hence the cast.
    rig.cameras[1].ucm = UCM(fq::CameraModel_<double>::create(Type::UCMALPHA, std::span<const double>(v)),
                             fq::CameraModel_<float>::create(static_cast<fq::CameraModel_<float>::Type>(Type::UCMALPHA),
                                                             std::span<const float>(vf)),
                             Type::UCMALPHA);
    // The points come from an unmodified pinhole rig; the observations below go through the
    // modified one.
    const World w = make_world(wq::test::make_builder_rig(2, false), kTruth, 30, 2);
    const fq::Localization set = observe(w, rig, kTruth);
    fq::Transform_<double> pose = perturbed(kTruth, 1, Eigen::Vector3d::Zero());
    const fq::Transform_<double> start = pose;
    // Written as try and catch because the message is checked too; an exception of another type
    // leaves the test and fails it.
    try {
        fq::raw_compute_pose__(set, pose, 10, 32.0);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("camera 1"), std::string::npos) << e.what();
    }
    // Exact equality: the refusal has to come before any step is applied, even though camera 0
    // alone could be solved.
    EXPECT_EQ(pose.R, start.R);
    EXPECT_EQ(pose.t, start.t);
}

// Two cameras with 30 % outliers: the robust solve ignores them and find_matches keeps only the
// true matches, camera by camera in list order.
TEST(RelocalizationRefinement, RobustOnARigWithOutliers) {
    const MultiCameras rig = wq::test::make_builder_rig(2, false);
    const World w = make_world(rig, kTruth, 100, 8);
    const fq::Localization set = observe(w, rig, kTruth, {.noise_px = 0.3, .outliers = 0.3});
    fq::Transform_<double> pose = perturbed(kTruth, 0.5, Eigen::Vector3d(0.02, 0.01, -0.01));
    const fq::MatchPairs out = fq::raw_compute_pose__(set, pose, 20, 16.0);
    EXPECT_LT(angle_deg(pose.R, kTruth.R), 0.05);
    EXPECT_LT((pose.t - kTruth.t).norm(), 0.005);
    // The returned list must be the one evaluated at the final pose, not the one that entered the
    // solve.
    EXPECT_EQ(out, fq::find_matches(set, pose, 16.0));
    std::size_t true_matches = 0;
    for (std::uint16_t c = 0; c < 2; ++c)
        for (const auto& m : set.matched_points(c)) {
            Eigen::Vector2d px;
            // The result needs no check: observe() kept only points that project from this same
            // pose.
            project(camera_to_world(kTruth, rig.camera(c)), m.p3d, px);
            true_matches += (px - m.p2d).norm() < 2.0;
        }
    // The solver accepts up to 4 px while the count above uses 2 px, so a random outlier landing
    // in between may differ. For 140 true matches the allowance is 2.8.
    EXPECT_NEAR(double(out.size()), double(true_matches), 0.02 * true_matches);
    for (std::size_t k = 1; k < out.size(); ++k) EXPECT_LE(out[k - 1].first.cam_id, out[k].first.cam_id);
}

TEST(RelocalizationRefinement, DoubleReprojectionJacobianMatchesNumeric) {
    for (const bool fisheye : {false, true}) {
        SCOPED_TRACE(fisheye ? "KB fisheye" : "pinhole");
        const fq::MultiCameras_<double> rig = create_camera_system<double>(wq::test::make_builder_rig(2, fisheye));
        const Eigen::Vector3d X(0.4, 3.0, -0.3);
        const Eigen::Vector2d obs(300, 250);
        const relocalization_refinement::Reprojection f(1.0, rig.cameras[1], X, obs);
        // Evaluated away from the identity, where derivative terms that vanish at zero rotation or
        // translation would hide a mistake.
        fq::Transform_<double> pose = perturbed(fq::Transform_<double>(), 3, Eigen::Vector3d(0.1, -0.2, 0.05));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(f, 1e-6, pose));
    }
}

}  // namespace
