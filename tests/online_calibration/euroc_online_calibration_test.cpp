// The online calibration on sequences mapped by the mapping feeder on SEUCM fits of their pinhole
// radial-tangential cameras: a synthetic sequence, judged by camera 1's composite mapping, and the
// recorded EuRoC excerpt. The excerpt's rig barely moves, so one stereo view is what is observed:
// only the epipolar part of camera 1's mapping is observable (the place along the epipolar curve
// trades with depth), and that is what is judged, against the fitted rig and against OpenCV's
// rectification of the data set's own calibration.
#include "slam/geometry/homography.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/online_calibration.h"
#include "tests/online_calibration/calibration_maps.h"
#include "tests/online_calibration/seucm_fit.h"
#include "tests/support/euroc_extra_points.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_mapping.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using namespace oc_test;

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Distance from pixel p1 to the curve camera 1 draws of camera 0's ray through px0, points from
// 0.3 m to 1 km, in the given rig.
double epipolar_distance(const Solution& map, const Eigen::Vector2d& px0, const Eigen::Vector2d& p1) {
    const auto& m0 = *map.cameras.cameras[0].ucm.model_d();
    const auto& m1 = *map.cameras.cameras[1].ucm.model_d();
    Eigen::Vector3d ray;
    if (!m0.raytrace(px0.data(), ray.data())) return 1e9;
    const fq::Transform_<double> c1_from_c0 = w::to_coordinate_system_of(map.cameras.cameras[1], map.cameras.cameras[0]);
    std::vector<Eigen::Vector2d> curve;
    for (int i = 0; i <= 4000; ++i) {
        const double depth = 0.3 * std::pow(1000.0 / 0.3, i / 4000.0);
        const Eigen::Vector3d x1 = c1_from_c0.R * (ray / ray.z() * depth) + c1_from_c0.t;
        Eigen::Vector2d px;
        if (m1.project(x1.data(), px.data())) curve.push_back(px);
    }
    double best = 1e9;
    for (std::size_t i = 1; i < curve.size(); ++i) {
        const Eigen::Vector2d a = curve[i - 1], d = curve[i] - a;
        const double s = d.squaredNorm() > 0 ? std::clamp((p1 - a).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
        best = std::min(best, (a + s * d - p1).norm());
    }
    return best;
}

// Largest distance over exact correspondences of the known rig: camera-0 pixels of a grid, their
// points at 2 to 10 m, camera 1's pixels of those points.
double worst_epipolar_distance(const Solution& known, const Solution& map) {
    const auto& m0 = *known.cameras.cameras[0].ucm.model_d();
    const auto& m1 = *known.cameras.cameras[1].ucm.model_d();
    const fq::Transform_<double> c1_from_c0 =
        w::to_coordinate_system_of(known.cameras.cameras[1], known.cameras.cameras[0]);
    double worst = 0.0;
    for (int gy = 0; gy < 8; ++gy)
        for (int gx = 0; gx < 10; ++gx) {
            const Eigen::Vector2d px0(40.0 + 75.0 * gx, 30.0 + 60.0 * gy);
            Eigen::Vector3d ray;
            if (!m0.raytrace(px0.data(), ray.data())) continue;
            for (const double depth : {2.0, 4.0, 6.0, 10.0}) {
                const Eigen::Vector3d x1 = c1_from_c0.R * (ray / ray.z() * depth) + c1_from_c0.t;
                Eigen::Vector2d p1;
                if (!m1.projectInImage(x1.data(), p1.data())) continue;
                worst = std::max(worst, epipolar_distance(map, px0, p1));
            }
        }
    return worst;
}

struct Match {
    Eigen::Vector2d p0, p1;
};

// The pixel pairs of every point seen by both cameras of one keyframe.
std::vector<Match> stereo_matches(const Solution& map) {
    std::vector<Match> out;
    for (std::size_t k = 0; k < map.poses.size(); ++k) {
        const w::Range& r0 = map.keyframe_2_range(int(k), 0);
        const w::Range& r1 = map.keyframe_2_range(int(k), 1);
        for (std::uint64_t i = r0.first; i < r0.end; ++i) {
            const int j = map.i2d_to_i3d[i];
            if (j < 0) continue;
            for (std::uint64_t l = r1.first; l < r1.end; ++l)
                if (map.i2d_to_i3d[l] == j) out.push_back({map.p2ds[i].cast<double>(), map.p2ds[l].cast<double>()});
        }
    }
    return out;
}

double median_rectified_dy(const Solution& map, const std::vector<Match>& matches) {
    const Camera& c0 = map.cameras.cameras[0];
    const Camera& c1 = map.cameras.cameras[1];
    const auto [H1, H2] = compute_homography(c0, c1, c0.ucm, c1.ucm);
    std::vector<double> dy;
    for (const Match& m : matches) dy.push_back(rectified_error(c0.ucm, c1.ucm, H1, H2, m.p0, m.p1));
    return median(dy);
}

// The same rows under OpenCV's rectification of the data set's calibration.
double median_opencv_dy(const wq::test::EurocRig& rig, const std::vector<Match>& matches) {
    const auto K = [](const std::vector<double>& v) { return cv::Matx33d(v[2], 0, v[4], 0, v[3], v[5], 0, 0, 1); };
    const auto D = [](const std::vector<double>& v) { return cv::Vec4d(v[6], v[7], v[8], v[9]); };
    const auto& v0 = rig.cameras[0].values;
    const auto& v1 = rig.cameras[1].values;
    const wq::test::StereoExtrinsic e = wq::test::camera0_in_camera1(rig);
    cv::Matx33d R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R(i, j) = e.R(i, j);
    const cv::Vec3d T(e.t.x(), e.t.y(), e.t.z());
    cv::Mat R1, R2, P1, P2, Q;
    cv::stereoRectify(K(v0), D(v0), K(v1), D(v1), cv::Size(int(v0[0]), int(v0[1])), R, T, R1, R2, P1, P2, Q,
                      cv::CALIB_ZERO_DISPARITY, 0);
    std::vector<cv::Point2d> a, b, ra, rb;
    for (const Match& m : matches) {
        a.emplace_back(m.p0.x(), m.p0.y());
        b.emplace_back(m.p1.x(), m.p1.y());
    }
    const cv::TermCriteria tc(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-12);
    cv::undistortPoints(a, ra, K(v0), D(v0), R1, P1, tc);
    cv::undistortPoints(b, rb, K(v1), D(v1), R2, P2, tc);
    std::vector<double> dy;
    for (std::size_t i = 0; i < ra.size(); ++i) dy.push_back(std::abs(ra[i].y - rb[i].y));
    return median(dy);
}

// A sequence mapped by the mapping feeder on SEUCM fits of its cameras (every keep-th pair,
// every keyframe_every-th offered as a keyframe).
struct MappedSequence {
    wq::test::EurocRig rig;
    Config config;
    Solution map;
    double fit_rms = 0.0;  // the larger of the two cameras' fit RMS
};

MappedSequence map_on_seucm_fits(const std::filesystem::path& mav0, std::size_t keep, std::size_t keyframe_every,
                                 bool clamp_to_truth) {
    MappedSequence out{wq::test::read_euroc_rig(mav0), Config(), Solution(), 0.0};
    auto calibration = out.rig.calibration()->clone();
    for (std::size_t c = 0; c < 2; ++c) {
        const SeucmFit fit = fit_seucm(out.rig.cameras[c].values);
        std::printf("%s camera %zu: SEUCM fit RMS %.4f px (alpha %.4f, beta %.4f)\n", mav0.parent_path().filename().c_str(),
                    c, fit.rms_px, fit.values[8], fit.values[9]);
        out.fit_rms = std::max(out.fit_rms, fit.rms_px);
        const std::vector<float> v(fit.values.begin(), fit.values.end());
        calibration->setK(c, fq::CameraModelTypeCodes::SEUCM, v.data(), -1);
    }
    const wq::test::EurocGroundTruth truth = wq::test::EurocGroundTruth::read(mav0);
    out.config = wq::test::make_mapping_config(calibration);
    out.config.enable_imu_fusion = false;
    out.config.more_3d_points_size = 0;
    std::vector<ResultLoc> all = wq::test::euroc_posed_frames(mav0, truth, clamp_to_truth), frames;
    for (std::size_t i = 0; i < all.size(); i += keep) frames.push_back(all[i]);
    Vezuzovizaze mapping(out.config);
    wq::test::feed(mapping, frames, out.config, keyframe_every);
    out.map = mapping.get_solution();
    return out;
}

// The calibration call's settings: the feeder's, with room for the perturbed calibration's errors.
Config calibration_settings(const Config& mapping) {
    Config c = mapping;
    c.INCREMENTAL_THRESHOLD = 64.0;
    c.r3d_min_inlier_3d = 2;
    return c;
}

// Largest distance between camera 1's pixels of the points at 2 to 10 m behind a grid of camera-0
// pixels, under the known and under the refined rig (each rig's own camera-0 ray of the pixel).
double worst_composite_error(const Solution& known, const Solution& map) {
    const auto& k0 = *known.cameras.cameras[0].ucm.model_d();
    const auto& k1 = *known.cameras.cameras[1].ucm.model_d();
    const auto& r0 = *map.cameras.cameras[0].ucm.model_d();
    const auto& r1 = *map.cameras.cameras[1].ucm.model_d();
    const auto known_c1 = w::to_coordinate_system_of(known.cameras.cameras[1], known.cameras.cameras[0]);
    const auto map_c1 = w::to_coordinate_system_of(map.cameras.cameras[1], map.cameras.cameras[0]);
    double worst = 0.0;
    for (int gy = 0; gy < 8; ++gy)
        for (int gx = 0; gx < 10; ++gx) {
            const double px0[2] = {40.0 + 75.0 * gx, 30.0 + 60.0 * gy};
            Eigen::Vector3d ray_k, ray_r;
            if (!k0.raytrace(px0, ray_k.data()) || !r0.raytrace(px0, ray_r.data())) continue;
            for (const double depth : {2.0, 4.0, 6.0, 10.0}) {
                const Eigen::Vector3d a = known_c1.R * (ray_k / ray_k.z() * depth) + known_c1.t;
                const Eigen::Vector3d b = map_c1.R * (ray_r / ray_r.z() * depth) + map_c1.t;
                Eigen::Vector2d pa, pb;
                if (!k1.projectInImage(a.data(), pa.data())) continue;
                if (!r1.project(b.data(), pb.data())) return 1e9;
                worst = std::max(worst, (pa - pb).norm());
            }
        }
    return worst;
}

// The synthetic sequence's rig perturbed as the builder maps are. Camera 0's principal point and
// the rotation of everything it sees are confounded to first order, so a camera-0 pixel, not a
// ray of camera 0's frame, is where the composite mapping starts. The sequence is rendered with
// the pinhole radial-tangential cameras the fits follow to their RMS: the bound is the larger of
// 0.3 px and twice that RMS.
TEST(OnlineCalibrationEuroc, RecoversTheCompositeMappingOfASyntheticSequence) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-10s" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "synthetic sequence missing: " << mav0;
    const MappedSequence seq = map_on_seucm_fits(mav0, 5, 1, false);
    const Solution& known = seq.map;
    ASSERT_GE(known.poses.size(), 10u);
    Solution map = known;
    perturb(map, 1.5, -1.5, 2.0, -2.0, 0.3, 0.3);
    const double before = worst_composite_error(known, map);
    testing::internal::CaptureStderr();
    optimise_online_calibration(map, calibration_settings(seq.config), PoseGraph(known));
    testing::internal::GetCapturedStderr();
    const double after = worst_composite_error(known, map);
    std::printf("synthetic 10 s: %zu keyframes, %zu points; camera-1 composite mapping off by %.4f px before, "
                "%.4f px after\n",
                known.poses.size(), known.p3ds.size(), before, after);
    EXPECT_GT(before, 1.0);
    EXPECT_LT(after, std::max(0.3, 2.0 * seq.fit_rms));
}

TEST(OnlineCalibrationEuroc, RecalibratesTheEpipolarGeometryOfTheRecordedPair) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0)) << "shared data missing: " << mav0;
    // The excerpt is still: the pairs before the ground truth starts are posed at its first pose.
    const MappedSequence seq = map_on_seucm_fits(mav0, 1, 4, true);
    const wq::test::EurocRig& rig = seq.rig;
    const double fit_rms = seq.fit_rms;
    const Solution& known = seq.map;
    ASSERT_GE(known.poses.size(), 10u);
    const std::vector<Match> matches = stereo_matches(known);
    ASSERT_GE(matches.size(), 500u);

    // Camera 1 by 0.3° and 1.5 px in ev.
    Solution map = known;
    seucm_of(map, 1).ev() += 1.5;
    const fq::Transform_<double>& c0 = map.cameras.cameras[0];
    fq::Transform_<double> rel = relative_pose(map);
    rel.R = rel.R * rotation_about(Eigen::Vector3d(0.3, -0.5, 0.8), 0.3 * kPi / 180.0);
    static_cast<fq::Transform_<double>&>(map.cameras.cameras[1]) = w::from_coordinate_system_of(c0, rel);
    const double before = worst_epipolar_distance(known, map);

    testing::internal::CaptureStderr();
    optimise_online_calibration(map, calibration_settings(seq.config), PoseGraph(known));
    testing::internal::GetCapturedStderr();

    const double after = worst_epipolar_distance(known, map);
    const double ours = median_rectified_dy(map, matches), known_dy = median_rectified_dy(known, matches);
    const double opencv = median_opencv_dy(rig, matches);
    std::printf("%zu keyframes, %zu stereo matches; epipolar distance %.4f px before, %.4f px after; median |dy| "
                "%.4f px recalibrated, %.4f px known SEUCM rig, %.4f px OpenCV\n",
                known.poses.size(), matches.size(), before, after, ours, known_dy, opencv);
    EXPECT_GT(before, 1.0);
    // The recorded pixels follow the real cameras, which the SEUCM fits follow only to their RMS,
    // and the recalibration follows the pixels: against the fitted rig's correspondences the bound
    // is the larger of 0.1 px and twice the fit's RMS. The rows of the real matches are held to
    // OpenCV's within 0.05 px.
    EXPECT_LT(after, std::max(0.1, 2.0 * fit_rms));
    EXPECT_LT(std::abs(ours - opencv), 0.05);
}

}  // namespace
