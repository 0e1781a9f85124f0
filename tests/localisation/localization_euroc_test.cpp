// The localisation drivers on the EuRoC excerpt against local maps triangulated from its stereo
// pairs at their ground-truth poses: frame-to-frame tracking (cross-checked with OpenCV's PnP),
// relocalisation with and without a prior, and the keyframe-map localiser.
#include "slam/localisation/fast_result_localization.h"
#include "slam/localisation/keyframe_map_localization.h"
#include "slam/localisation/localization.h"

#include "euroc_sequence.h"
#include "tests/support/shared_data.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/rotation_angle.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

using wq::test::EurocStereo;

using loc_test::Euroc;

using wq::test::angle_deg;

w::PoseT pose_of(const fq::Transform_<double>& T, double time) { return w::PoseT(T, time); }

// Errors of the estimate's motion from f0 against the ground truth's.
struct Errors {
    double metres = 0, degrees = 0;
};
// Both motions are taken in T0's frame. T0 is shared, so it cancels out: rotating a difference
// keeps its length, and an estimate 1 cm from the truth gives 0.01 whatever T0 is.
Errors relative_errors(const fq::Transform_<double>& T0, const fq::Transform_<double>& estimate,
                       const fq::Transform_<double>& truth) {
    const Eigen::Matrix3d Re = T0.R.transpose() * estimate.R, Rt = T0.R.transpose() * truth.R;
    const Eigen::Vector3d te = T0.R.transpose() * (estimate.t - T0.t), tt = T0.R.transpose() * (truth.t - T0.t);
    return {(te - tt).norm(), angle_deg(Re, Rt)};
}

// OpenCV's pose of the body from camera 0's final matches: solvePnPRansac, then solvePnPRefineLM.
fq::Transform_<double> opencv_body_pose(const wq::test::EurocRig& rig, const ResultLoc& r) {
    // object and image stay parallel: entry n of one belongs to entry n of the other, and the
    // RANSAC inlier indices below address both.
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (const w::Range& range : r.inlier_ranges) {
        // solvePnP models a single camera, and the intrinsics and T_BS used below are camera 0's,
        // so matches of another camera would be solved with the wrong geometry.
        if (range.camera != 0) continue;
        for (std::size_t k = range.first; k < range.end; ++k) {
            const auto& X = r.matched_p3ds[k];
            // Points are indexed directly by match, pixels through i2ds, because p2ds holds the
            // frame's features rather than the matches alone.
            const auto& p = r.p2ds[r.i2ds[k]];
            object.emplace_back(X.x(), X.y(), X.z());
            image.emplace_back(p.x(), p.y());
        }
    }
    // Entries 2 to 5 are fx, fy, cx and cy; entries 6 to 9 go to OpenCV as its four distortion
    // coefficients k1, k2, p1 and p2.
    const auto& v = rig.cameras[0].values;
    const cv::Mat K = (cv::Mat_<double>(3, 3) << v[2], 0, v[4], 0, v[3], v[5], 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(1, 4) << v[6], v[7], v[8], v[9]);
    cv::Mat rvec, tvec;
    std::vector<int> inliers;
    // No initial guess is passed (false), so OpenCV's solution does not start from the driver's
    // pose; only the matches are shared. The limits are 200 iterations, 2 pixels and 0.999
    // confidence.
    if (!cv::solvePnPRansac(object, image, K, D, rvec, tvec, false, 200, 2.0f, 0.999, inliers))
        throw std::runtime_error("solvePnPRansac failed");
    std::vector<cv::Point3f> o;
    std::vector<cv::Point2f> i;
    // The refinement minimises over every point it is given, so the matches RANSAC rejected are
    // left out. It then updates rvec and tvec in place, starting from RANSAC's values.
    for (const int k : inliers) o.push_back(object[std::size_t(k)]), i.push_back(image[std::size_t(k)]);
    cv::solvePnPRefineLM(o, i, K, D, rvec, tvec);
    cv::Mat Rm;
    cv::Rodrigues(rvec, Rm);
    Eigen::Matrix3d Rcw;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) Rcw(a, b) = Rm.at<double>(a, b);
    const Eigen::Vector3d tcw(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2));
    const auto& E = rig.cameras[0].T_BS;
    fq::Transform_<double> body;
    // OpenCV returns world to camera, x_c = Rcw x_w + tcw, while T_BS maps camera to body.
    // Inverting both and chaining them gives the body in the world. With identity rotations, tcw =
    // (0, 0, -2) and E.t = (0.1, 0, 0) give body.t = (-0.1, 0, 2). body.R has to be set first, as
    // body.t uses it.
    body.R = Rcw.transpose() * E.R.transpose();
    body.t = -Rcw.transpose() * tcw - body.R * E.t;
    return body;
}

// Tracks frame to frame against one fixed map built from the first pair. Each frame is judged
// twice: against the ground truth, and against OpenCV's pose from the same camera 0 matches, which
// separates a bad solution from bad matches.
TEST(LocalizationEuroc, TracksEveryFrameAgainstTheFirstPairsMap) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const Euroc e(mav0);
    const std::size_t end = e.end();
    // Guarantees at least 40 tracked frames, f0 + 1 to f0 + 40, so a truncated recording cannot
    // pass with a short loop.
    ASSERT_GT(end, e.f0 + 40);
    LocalBase base = e.base(e.f0, 1);
    ASSERT_GT(base.local_map.p3ds.size(), 200u);
    const Config config = wq::test::euroc_localization_config();
    const auto detectors = create_detectors(config);
    const fq::Transform_<double> T0 = e.body(e.f0);
    w::PoseT previous = pose_of(T0, e.pairs[e.f0].time);
    std::size_t fewest = SIZE_MAX;
    double sum = 0, worst_m = 0, worst_deg = 0, cv_m = 0, cv_deg = 0;
    for (std::size_t k = e.f0 + 1; k < end; ++k) {
        SCOPED_TRACE(k - e.f0);
        ResultLoc r;
        r.frames = e.pairs[k].frames;
        // The prediction is the last result with no motion added, restamped with this frame's
        // time; previous_pose keeps the earlier time.
        r.pose = previous;
        r.pose.time = e.pairs[k].time;
        r.previous_pose = previous;
        localization(detectors, base.local_map, r, config);
        const std::size_t inliers = r.matched_p3ds.size();
        EXPECT_GE(inliers, 60u);
        const Errors err = relative_errors(T0, r.pose, e.body(k));
        EXPECT_LT(err.metres, 0.02);
        EXPECT_LT(err.degrees, 0.5);
        const fq::Transform_<double> reference = opencv_body_pose(e.rig, r);
        // The gap to OpenCV is held to 1 cm and 0.3 degree, tighter than the 2 cm and 0.5 degree
        // allowed against the ground truth, because both solvers work on the same matches.
        const double dm = (reference.t - r.pose.t).norm(), dd = angle_deg(reference.R, r.pose.R);
        EXPECT_LT(dm, 0.01);
        EXPECT_LT(dd, 0.3);
        fewest = std::min(fewest, inliers);
        sum += double(inliers);
        worst_m = std::max(worst_m, err.metres);
        worst_deg = std::max(worst_deg, err.degrees);
        cv_m = std::max(cv_m, dm);
        cv_deg = std::max(cv_deg, dd);
        // The estimate is carried on, not the ground truth, so an error in one frame also spoils
        // the prediction of the next.
        previous = r.pose;
    }
    const double frames = double(end - e.f0 - 1);
    std::cout << "EuRoC tracking: " << frames << " frames, inliers min " << fewest << " mean " << sum / frames
              << ", worst error " << worst_m * 100 << " cm " << worst_deg << " deg, worst gap to OpenCV " << cv_m * 100
              << " cm " << cv_deg << " deg\n";
    // These values go into GoogleTest's XML report, next to the printed summary.
    RecordProperty("frames", std::to_string(frames));
    RecordProperty("inliers_min", std::to_string(fewest));
    RecordProperty("worst_cm", std::to_string(worst_m * 100));
    RecordProperty("worst_deg", std::to_string(worst_deg));
}

// Builds a result from features detected beforehand, so relocalisation runs without a detector.
// Only the pose's time is set; a caller with a prior has to fill in the rest.
ResultLoc features_of(const EurocStereo& pair) {
    ResultLoc r;
    for (std::uint64_t c = 0; c < 2; ++c) {
        // The range is opened before this camera's points go in, and the returned object stays
        // alive past both inserts. Points and descriptors are appended in the same order, since
        // one index addresses both.
        const auto range = w::add_range(0, c, r.ranges, r.p2ds);
        const auto& f = pair.features[c];
        r.p2ds.insert(r.p2ds.end(), f.points.begin(), f.points.end());
        r.descriptors.insert(r.descriptors.end(), f.descriptors.begin(), f.descriptors.end());
    }
    r.pose.time = pair.time;
    return r;
}

// The rotation is applied on the right, so its axis is fixed in the body, while the shift is along
// a world direction. (-2, 1, 2) has length 3, so 0.03 m moves the pose by (-0.02, 0.01, 0.02).
w::PoseT off_by(const fq::Transform_<double>& truth, double time, double metres, double degrees) {
    w::PoseT p = pose_of(truth, time);
    p.R = truth.R * Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d(1, 2, -1).normalized()).toRotationMatrix();
    p.t = truth.t + metres * Eigen::Vector3d(-2, 1, 2).normalized();
    return p;
}

// Every frame from f0 + 40 on, against the base of f0 .. f0 + 4. Without a prior one frame in 34
// (the 29th) ends 5 cm and 0.9 degree off: RANSAC stops at its first hypothesis above 50 inliers
// and the two refinements that follow start from it. Hence 3 cm / 1 degree for 95 % of the frames
// and 6 cm / 1.5 degrees for all. A prior must be within about 2.8 pixels for pass 2 (8 px² at
// the prior): 1 cm and 0.2 degree is.
TEST(LocalizationEuroc, RelocalisesAgainstFiveKeyframesWithAndWithoutAPrior) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const Euroc e(mav0);
    const std::size_t end = e.end();
    // Leaves at least two frames to relocalise, and makes index f0 + 40 valid for the failing case
    // at the end.
    ASSERT_GT(end, e.f0 + 41);
    const LocalBase base = e.base(e.f0, 5);
    const Config config = wq::test::euroc_localization_config();
    for (const bool prior : {false, true}) {
        std::size_t fewest = SIZE_MAX, within = 0;
        double worst_m = 0, worst_deg = 0;
        for (std::size_t k = e.f0 + 40; k < end; ++k) {
            SCOPED_TRACE(testing::Message() << "frame " << k - e.f0 << (prior ? " with" : " without") << " prior");
            // Every frame starts from a fresh result, so unlike tracking, no frame depends on the
            // outcome of the one before.
            ResultLoc r = features_of(e.pairs[k]);
            const fq::Transform_<double> truth = e.body(k);
            if (prior) r.pose = off_by(truth, e.pairs[k].time, 0.01, 0.2);
            fast_result_localization(r, base, config, prior);
            // Strictly more than the configured minimum is required; a count equal to it fails
            // here.
            EXPECT_GT(r.nb_inliers, config.min_inlier_to_be_re_localized);
            EXPECT_EQ(r.nb_inliers, r.matched_p3ds.size());
            const double m = (r.pose.t - truth.t).norm(), d = angle_deg(r.pose.R, truth.R);
            EXPECT_LT(m, prior ? 0.03 : 0.06);
            EXPECT_LT(d, prior ? 1.0 : 1.5);
            // Adds one when both limits hold. With 34 frames, 0.95 * 34 = 32.3, so 33 must be
            // within and a single frame may miss.
            within += m < 0.03 && d < 1.0;
            fewest = std::min<std::size_t>(fewest, r.nb_inliers);
            worst_m = std::max(worst_m, m);
            worst_deg = std::max(worst_deg, d);
        }
        const std::size_t frames = end - e.f0 - 40;
        EXPECT_GE(double(within), 0.95 * double(frames));
        std::cout << "EuRoC relocalisation " << (prior ? "with" : "without") << " prior: " << frames
                  << " frames, inliers min " << fewest << ", within 3 cm and 1 deg " << within << ", worst error "
                  << worst_m * 100 << " cm " << worst_deg << " deg\n";
    }
    // 5 cm and 1 degree is matched inside the 25-pixel window but leaves almost nothing under 8 px²
    // at the prior: pass 2 ends the call.
    ResultLoc r = features_of(e.pairs[e.f0 + 40]);
    r.pose = off_by(e.body(e.f0 + 40), e.pairs[e.f0 + 40].time, 0.05, 1.0);
    // The capture has to exist before the call, since the message is looked for in what is logged
    // while it is active.
    wq::test::SlamConsoleCapture capture(fq::log::DEV);
    fast_result_localization(r, base, config, true);
    EXPECT_NE(capture.text().find(" With pose init failed, EXITING "), std::string::npos);
    EXPECT_EQ(r.nb_inliers, 0u);
}

// Runs the stateful localiser, which holds its own map. The map covers f0 to f0 + 4, so tracking
// starts at f0 + 5 from the ground-truth pose of the last mapped frame.
TEST(LocalizationEuroc, KeyframeMapLocaliserFollowsTheRecording) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const Euroc e(mav0);
    const std::size_t end = e.end();
    const Config config = wq::test::euroc_localization_config();
    Localization localizer(config);
    localizer.base = e.base(e.f0, 5);
    w::PoseT previous = pose_of(e.body(e.f0 + 4), e.pairs[e.f0 + 4].time);
    std::size_t fewest = SIZE_MAX;
    double worst_m = 0, worst_deg = 0;
    for (std::size_t k = e.f0 + 5; k < end; ++k) {
        SCOPED_TRACE(k - e.f0);
        ResultLoc r;
        r.map_initialized = 1;
        // The pose still carries the previous frame's time here. The check below that it equals
        // the pair's time therefore shows that the localiser stamps it from the frames.
        r.pose = previous;
        r.previous_pose = previous;
        const LocStatus status = localizer.detect_and_localize(e.pairs[k].frames, r, config);
        EXPECT_TRUE(status.localized);
        EXPECT_FALSE(status.skipped);
        EXPECT_EQ(r.pose.time, e.pairs[k].time);
        const fq::Transform_<double> truth = e.body(k);
        const double m = (r.pose.t - truth.t).norm(), d = angle_deg(r.pose.R, truth.R);
        EXPECT_LT(m, 0.03);
        EXPECT_LT(d, 1.0);
        // The reported map size has to agree with the localiser's own map, and the keyframe count
        // stays at the five views it was given, so following the recording adds no keyframe.
        EXPECT_EQ(r.local_map_size, std::int32_t(localizer.base.local_map.p3ds.size()));
        EXPECT_EQ(r.keyframe_count, 5);
        fewest = std::min<std::size_t>(fewest, r.nb_inliers);
        worst_m = std::max(worst_m, m);
        worst_deg = std::max(worst_deg, d);
        previous = r.pose;
    }
    std::cout << "EuRoC keyframe-map localiser: " << end - e.f0 - 5 << " frames, inliers min " << fewest
              << ", worst error " << worst_m * 100 << " cm " << worst_deg << " deg\n";
}

}  // namespace
