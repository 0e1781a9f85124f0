// The extra stereo point pool on the EuRoC excerpt at ground-truth poses: creation points against
// OpenCV's linear triangulation, and tracks that live on with four-view reprojection errors
// measured by OpenCV's projection. A matcher written here stands in for localisation.
#include "slam/stereo/more3d_points.h"

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_system.h"
#include "slam/config/config.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/stereo/overlap.h"
#include "tests/support/euroc_extra_points.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>

namespace {

using wq::test::EurocCamera;

cv::Mat camera_matrix(const EurocCamera& c) {
    return (cv::Mat_<double>(3, 3) << c.values[2], 0, c.values[4], 0, c.values[3], c.values[5], 0, 0, 1);
}
cv::Mat distortion(const EurocCamera& c) {
    return (cv::Mat_<double>(1, 4) << c.values[6], c.values[7], c.values[8], c.values[9]);
}

// The pixel of a world point in a camera posed camera-to-world, by cv::projectPoints.
Eigen::Vector2d cv_project(const EurocCamera& c, const fq::Transform_<double>& pose, const Eigen::Vector3d& X) {
    const Eigen::Matrix3d R = pose.R.transpose();
    const Eigen::Vector3d t = -R * pose.t;
    cv::Mat rvec, R_cv = (cv::Mat_<double>(3, 3) << R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0),
                          R(2, 1), R(2, 2));
    cv::Rodrigues(R_cv, rvec);
    const cv::Mat tvec = (cv::Mat_<double>(3, 1) << t.x(), t.y(), t.z());
    std::vector<cv::Point3d> in{{X.x(), X.y(), X.z()}};
    std::vector<cv::Point2d> out;
    cv::projectPoints(in, rvec, tvec, camera_matrix(c), distortion(c), out);
    return Eigen::Vector2d(out[0].x, out[0].y);
}

// Depth in camera 0 of the point seen at u0 and u1: cv::undistortPoints, iterated to convergence, then
// cv::triangulatePoints with camera 0 as the origin. Its default five steps leave pixels of the
// lens's outer band off by pixels. epipolar_px takes the distance of the camera-1 point from the
// epipolar line of the camera-0 point, in camera-1 pixels.
double cv_depth(const wq::test::EurocRig& rig, const Eigen::Vector2f& u0, const Eigen::Vector2f& u1,
                double& epipolar_px) {
    std::vector<cv::Point2d> p0{{u0.x(), u0.y()}}, p1{{u1.x(), u1.y()}}, n0, n1;
    const cv::TermCriteria converged(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-14);
    cv::undistortPoints(p0, n0, camera_matrix(rig.cameras[0]), distortion(rig.cameras[0]), cv::noArray(),
                        cv::noArray(), converged);
    cv::undistortPoints(p1, n1, camera_matrix(rig.cameras[1]), distortion(rig.cameras[1]), cv::noArray(),
                        cv::noArray(), converged);
    // Camera 1 from camera 0: (T_BS1)⁻¹ · T_BS0.
    const fq::Transform_<double>& a = rig.cameras[0].T_BS;
    const fq::Transform_<double>& b = rig.cameras[1].T_BS;
    const Eigen::Matrix3d R = b.R.transpose() * a.R;
    const Eigen::Vector3d t = b.R.transpose() * (a.t - b.t);
    cv::Mat P0 = cv::Mat::eye(3, 4, CV_64F), P1(3, 4, CV_64F);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) P1.at<double>(r, c) = R(r, c);
        P1.at<double>(r, 3) = t(r);
    }
    const Eigen::Vector3d x0(n0[0].x, n0[0].y, 1.0), x1(n1[0].x, n1[0].y, 1.0);
    Eigen::Matrix3d tx;
    tx << 0.0, -t.z(), t.y(), t.z(), 0.0, -t.x(), -t.y(), t.x(), 0.0;
    const Eigen::Vector3d line = tx * R * x0;
    epipolar_px = std::abs(x1.dot(line)) / line.head<2>().norm() * rig.cameras[1].values[2];
    cv::Mat X;
    cv::triangulatePoints(P0, P1, n0, n1, X);
    return X.at<double>(2, 0) / X.at<double>(3, 0);
}

TEST(More3dPointsEuroc, StereoTracksAtGroundTruthPoses) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const wq::test::EurocRig euroc = wq::test::read_euroc_rig(mav0);
    const MultiCameras rig = convert_calibration(euroc.calibration());
    const auto truth = wq::test::EurocGroundTruth::read(mav0);
    const w::Overlap overlap(0, 1, rig.cameras[0], rig.cameras[1]);
    Config config;
    config.enable_stereo_pre_matcher = true;
    config.stereo_matcher.min_score = 0.8f;
    config.epipolar_distance = 2.0 / euroc.cameras[1].values[3];  // 2 pixels of camera 1
    config.INCREMENTAL_THRESHOLD = 4.0;                           // 2 pixels
    w::More3dPoints pool(500, 10000000);

    // The pairs inside the ground truth's window (it starts 1.04 s after the first image).
    std::vector<ResultLoc> frames = wq::test::euroc_posed_frames(mav0, truth);
    ASSERT_GE(frames.size(), 60u);

    LocalBase local;
    local.local_map.cameras = create_camera_system<float>(rig);
    int well_tracked_after_20 = -1;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        ResultLoc& frame = frames[k];
        wq::test::match_exported_points(frame, local.more_points, rig);
        pool.update_more_3d_points(rig, frame, config, *overlap.pre_matcher, {0, 1});
        local.more_points = {};
        pool.add_more_3d_points(local, frame, {0, 1});

        if (k == 0) {
            ASSERT_GE(pool.size(), 50u) << "tracks created from the first pair";
            const CameraPose C0 = rig.compose(frame.pose, 0);
            // Pairs off their epipolar line by more than half a pixel (the matcher admits 2) have no
            // one depth: two triangulations of them differ by several percent. They lie in the
            // lens's outer band, where the two cameras' calibrations agree least.
            std::size_t compared = 0;
            for (std::size_t i = 0; i < pool.size(); ++i) {
                const w::Track& track = pool[i];
                const double ours = (C0.R.transpose() * (track.point - C0.t)).z();
                double epipolar_px = 0.0;
                const double reference = cv_depth(euroc, track.creation[0].p2d, track.creation[1].p2d, epipolar_px);
                if (epipolar_px > 0.5) continue;
                ++compared;
                EXPECT_NEAR(ours, reference, 0.03 * reference) << "track " << track.identifier;
            }
            EXPECT_GE(compared, 50u);
        }
        if (k == 20) {
            well_tracked_after_20 = 0;
            for (std::size_t i = 0; i < pool.size(); ++i) {
                const w::Track& track = pool[i];
                if (!track.well_tracked()) continue;
                ++well_tracked_after_20;
                double sum = 0;
                for (const w::TrackObs* o : {&track.creation[0], &track.creation[1], &track.latest[0], &track.latest[1]}) {
                    const bool first_camera = o->ucm->model_d() == rig.cameras[0].ucm.model_d();
                    const Eigen::Vector2d px =
                        cv_project(euroc.cameras[first_camera ? 0 : 1], o->pose, track.point);
                    sum += (px - o->p2d.cast<double>()).squaredNorm();
                }
                EXPECT_LE(std::sqrt(sum / 4), 1.5) << "track " << track.identifier;
            }
        }
    }
    RecordProperty("well_tracked_after_20_frames", well_tracked_after_20);
    EXPECT_GE(well_tracked_after_20, 30);
}

}  // namespace
