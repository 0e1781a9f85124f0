/*
 * Checks make_shared_map, which turns a received map into one for the device's own camera rig,
 * against projections computed separately with OpenCV. The main fixture holds four points with
 * known links and one 10 px error; device_config supplies the target cameras and the error
 * threshold. The tests look at which points survive, in which order and under which ranges, and
 * whether the new pixels agree with the projected points. The final test exercises the inlier
 * count alone, on a single camera with errors chosen by hand.
 */
#include "slam/map/shared_map.h"

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_to_world.h"
#include "slam/config/config.h"
#include "slam/geometry/projection.h"
#include "slam/map/map_file.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <array>
#include <limits>
#include <sstream>
#include <vector>

namespace {

// Forward-looking pinhole cameras (f 300, centre (320, 240), 640 × 480) along body x.
const std::vector<double> kCameraX{-0.05, 0.05, -0.15, 0.15};

UCM pinhole() {
    UCM ucm;
    ucm.import_var({2, 0, 640, 480, 300, 300, 320, 240});
    return ucm;
}

// kCameraX has four entries, so cameras must not exceed 4. With 2 cameras the rig equals that of
// received_map; with 4 it gains two outer ones.
Config device_config(int cameras, double threshold) {
    Config config;
    auto calibration = std::make_shared<CalibrationXModel>(cameras);
    const float k[] = {640, 480, 300, 300, 320, 240};
    const float r[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int c = 0; c < cameras; ++c) {
        calibration->setK(c, fq::CameraModelTypeCodes::PINHOLE, k, -1);
        calibration->setR(c, r, 9);
        const float t[] = {float(kCameraX[c]), 0, 0};
        calibration->setT(c, t, 3);
    }
    config.fisheyes_calibration = calibration;
    config.COMPUTE_POSE_THRESHOLD = threshold;
    return config;
}

// Seeds give disjoint runs of values (seed 6 holds 96 to 111), so a descriptor found in a shared
// map tells which observation it came from.
w::DescriptorFACD descriptor(int seed) {
    std::array<float, 16> v{};
    for (int i = 0; i < 16; ++i) v[i] = float(seed * 16 + i);
    return w::DescriptorFACD(v);
}

// The pixel of a world point for a pinhole camera (f 300, centre (320, 240)) at a world pose, by
// OpenCV.
Eigen::Vector2d cv_project(const fq::Transform_<double>& world_camera, const Eigen::Vector3d& p) {
    // OpenCV wants the world-to-camera transform, the inverse of the pose: R transposed and -Rᵀt.
    // A camera at x = 0.05 without rotation sees (0, 0, 5) at (-0.05, 0, 5), hence at pixel (320 -
    // 300 · 0.05 / 5, 240) = (317, 240).
    const Eigen::Matrix3d Rcw = world_camera.R.transpose();
    const Eigen::Vector3d tcw = -(Rcw * world_camera.t);
    cv::Mat R(3, 3, CV_64F), rvec, tvec = (cv::Mat_<double>(3, 1) << tcw.x(), tcw.y(), tcw.z());
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R.at<double>(r, c) = Rcw(r, c);
    cv::Rodrigues(R, rvec);
    const cv::Mat K = (cv::Mat_<double>(3, 3) << 300, 0, 320, 0, 300, 240, 0, 0, 1);
    std::vector<cv::Point2d> pixels;
    cv::projectPoints(std::vector<cv::Point3d>{{p.x(), p.y(), p.z()}}, rvec, tvec, K, cv::noArray(), pixels);
    return Eigen::Vector2d(pixels[0].x, pixels[0].y);
}

// The same for the forward-looking camera at body x = camera_x.
Eigen::Vector2d cv_project(const w::PoseT& body, double camera_x, const Eigen::Vector3d& p) {
    return cv_project(
        camera_to_world(body, fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(camera_x, 0, 0))), p);
}

// Received map: 2 keyframes, the 2-camera rig, 4 points. P0 is seen exactly by (kf 0, cam 0)
// and (kf 1, cam 1); P1 exactly by (0, 0) and (1, 0); P2 exactly by (0, 0) and 10 px off by
// (1, 0), so only one of its observations is accurate; P3 exactly by (0, 1) and (1, 1).
const std::vector<Eigen::Vector3d> kPoints{{0, 0, 5}, {0.5, 0.2, 4}, {-0.4, -0.1, 6}, {0.2, 0.3, 5}};

Solution received_map() {
    Solution map;
    map.map_version.set_version(1);
    for (int c = 0; c < 2; ++c)
        map.cameras.cameras.emplace_back(
            fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(kCameraX[c], 0, 0)), pinhole());
    for (int k = 0; k < 2; ++k)
        map.poses.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.1 * k, 0, 0)),
                               0.5 * k);
    for (const Eigen::Vector3d& p : kPoints) {
        map.add(p);
        map.i3d_to_i2d.emplace_back();
    }
    struct Obs {
        int keyframe, camera, point;
        double offset;
    };
    const Obs observations[] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 2, 0}, {0, 1, 3, 0},
                                {1, 0, 1, 0}, {1, 0, 2, 10}, {1, 1, 0, 0}, {1, 1, 3, 0}};
    // One cursor runs through the table across all ranges, so the table must stay sorted by
    // keyframe, then camera; an entry out of order would stop it and the rest would never be
    // added.
    std::size_t next = 0;
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 2; ++c) {
            auto range = w::add_range(k, c, map.ranges, map.p2ds);
            for (; next < std::size(observations) && observations[next].keyframe == k &&
                   observations[next].camera == c;
                 ++next) {
                const Obs& o = observations[next];
                const Eigen::Vector2d px = cv_project(map.poses[k], kCameraX[c], kPoints[o.point]);
                // The table index is the descriptor seed, and the offset moves x alone.
                map.add(Eigen::Vector2f(float(px.x() + o.offset), float(px.y())), descriptor(int(next)), o.point);
            }
        }
    return map;
}

// The point order and each range's observed points (as received indices) of a shared map.
std::vector<std::vector<int>> observed_points(const Solution& shared) {
    std::vector<std::vector<int>> out;
    for (const w::Range& r : shared.ranges) {
        std::vector<int>& list = out.emplace_back();
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            // Points are recognised by exact coordinates, which works because the kPoints are
            // distinct and are expected to be carried over unchanged; a moved point would be
            // missing from its list.
            const Eigen::Vector3d& p = shared.p3ds[shared.i2d_to_i3d[i]];
            for (std::size_t j = 0; j < kPoints.size(); ++j)
                if (p == kPoints[j]) list.push_back(int(j));
        }
    }
    return out;
}

void expect_observations_project(const Solution& shared) {
    for (const w::Range& r : shared.ranges)
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            // Valid only for rigs looking forward with the kCameraX offsets.
            const Eigen::Vector2d expected =
                cv_project(shared.poses[r.pose], kCameraX[r.camera], shared.p3ds[shared.i2d_to_i3d[i]]);
            EXPECT_NEAR(shared.p2ds[i].x(), expected.x(), 1e-3);
            EXPECT_NEAR(shared.p2ds[i].y(), expected.y(), 1e-3);
        }
}

TEST(SharedMap, SameCameraCountUsesOnlyTheSameCamerasRanges) {
    const Solution received = received_map();
    // With equal camera counts a point enters a range only if the same camera observed it: P0 is
    // not added to keyframe 0, camera 1, though it would project there at (317, 240).
    const Solution shared = make_shared_map(received, device_config(2, 4.0));
    EXPECT_EQ(shared.map_version.uuid, received.map_version.uuid);
    EXPECT_EQ(shared.poses.size(), 2u);
    EXPECT_TRUE(shared.poses[1] == received.poses[1]);
    // P2 (one accurate observation) is dropped; the others in first-use order P0, P1, P3.
    ASSERT_EQ(shared.p3ds.size(), 3u);
    EXPECT_EQ(shared.p3ds[0], kPoints[0]);
    EXPECT_EQ(shared.p3ds[1], kPoints[1]);
    EXPECT_EQ(shared.p3ds[2], kPoints[3]);
    EXPECT_EQ(observed_points(shared), (std::vector<std::vector<int>>{{0, 1}, {3}, {1}, {0, 3}}));
    ASSERT_EQ(shared.ranges.size(), 4u);
    // The ranges hold 2, 1, 1 and 2 observations, so the last one starts at 2 + 1 + 1 = 4 and
    // ends, exclusive, at 6.
    const w::Range& last = shared.ranges[3];
    EXPECT_EQ(std::vector<std::uint64_t>({last.pose, last.camera, last.first, last.end}),
              std::vector<std::uint64_t>({1, 1, 4, 6}));
    // Descriptors follow their received observation: (kf 1, cam 1) saw P0 with descriptor 6.
    EXPECT_EQ(shared.descriptors[4].values, descriptor(6).values);
    EXPECT_EQ(shared.i3d_to_i2d[0], (std::vector<std::int32_t>{0, 4}));
    EXPECT_EQ(validate_map_records(shared), 0u);
    expect_observations_project(shared);
}

TEST(SharedMap, OtherCameraCountTriesEveryRangeOfTheKeyframe) {
    const Solution shared = make_shared_map(received_map(), device_config(4, 4.0));
    ASSERT_EQ(shared.ncam(), 4u);
    ASSERT_EQ(shared.p3ds.size(), 3u);
    // Each keyframe pools the points of its received ranges in range order, without the dropped
    // P2: keyframe 1 has P1 from camera 0, then P0 and P3 from camera 1. They fall inside the
    // image of all four cameras, so the same list repeats for each camera.
    const std::vector<int> kf0{0, 1, 3}, kf1{1, 0, 3};
    EXPECT_EQ(observed_points(shared), (std::vector<std::vector<int>>{kf0, kf0, kf0, kf0, kf1, kf1, kf1, kf1}));
    EXPECT_EQ(validate_map_records(shared), 0u);
    expect_observations_project(shared);

    // The shared map survives the map file.
    Solution copy = shared;
    Solution read;
    std::stringbuf buffer(serialize_to_string(copy), std::ios::in | std::ios::binary);
    parse_solution_from_buf(&buffer, read);
    EXPECT_EQ(read.p2ds, shared.p2ds);
}

TEST(SharedMap, PointsOutsideEveryCameraAndLooseThresholds) {
    Solution received = received_map();
    // Behind every camera: its observations cannot be accurate, so it never enters.
    received.p3ds[3] = Eigen::Vector3d(0, 0, -5);
    // P3 has no valid projection and P2 keeps only one accurate observation, so P0 and P1 are
    // left.
    const Solution shared = make_shared_map(received, device_config(2, 4.0));
    EXPECT_EQ(shared.p3ds.size(), 2u);
    // A threshold above the 10 px error keeps P2.
    EXPECT_EQ(make_shared_map(received_map(), device_config(2, 101.0)).p3ds.size(), 4u);
}

TEST(SharedMap, BuilderMapOnAPinholeRigCrossCheckedWithOpenCV) {
    wq::test::MapBuilderOptions options;
    options.keyframes = 6;
    options.points = 200;
    const Solution received = wq::test::build_map(options);
    Config config = device_config(2, 4.0);
    // The builder's left-looking rig, given to the device calibration.
    const MultiCameras rig = wq::test::make_builder_rig(2, false);
    // device_config starts with the forward-looking camera poses; these are replaced by the
    // builder's, so only the intrinsics and the threshold remain from it. r is filled row by row.
    for (int c = 0; c < 2; ++c) {
        float r[9], t[3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) r[3 * i + j] = float(rig.cameras[c].R(i, j));
            t[i] = float(rig.cameras[c].t(i));
        }
        config.fisheyes_calibration->setR(c, r, 9);
        config.fisheyes_calibration->setT(c, t, 3);
    }
    const Solution shared = make_shared_map(received, config);
    // Without a minimum the loop below would also pass on an empty result.
    ASSERT_GT(shared.p2ds.size(), 100u);
    for (const w::Range& r : shared.ranges)
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            // The builder's cameras are turned, so the helper with plain offsets along body x does
            // not apply; camera_pose supplies the camera's full world pose instead.
            const Eigen::Vector2d px =
                cv_project(shared.camera_pose(shared.poses[r.pose], r.camera), shared.p3ds[shared.i2d_to_i3d[i]]);
            EXPECT_NEAR(shared.p2ds[i].x(), px.x(), 1e-3);
            EXPECT_NEAR(shared.p2ds[i].y(), px.y(), 1e-3);
        }
}

// One camera at the body origin looking along z, identity pose: (0, 0, 5) projects exactly onto
// (320, 240).
Solution single_camera_map(const std::vector<std::pair<Eigen::Vector3d, Eigen::Vector2f>>& observations) {
    Solution map;
    map.cameras.cameras.emplace_back(fq::Transform_<double>(), pinhole());
    map.poses.emplace_back(fq::Transform_<double>(), 0.0);
    // The 3D point comes from the first entry alone and the pixels all link to it as point 0, so
    // the list must not be empty and the other 3D values are ignored.
    map.add(observations.front().first);
    map.i3d_to_i2d.emplace_back();
    {
        auto range = w::add_range(0, 0, map.ranges, map.p2ds);
        for (const auto& observation : observations) map.add(observation.second, descriptor(0), 0);
    }
    return map;
}

TEST(AccurateCountP3dInliers, StrictThresholdAndInvalidProjections) {
    // Errors: 0, 25 (3-4-5 offset) and 100.
    Solution map = single_camera_map({{{0, 0, 5}, {320, 240}}, {{0, 0, 5}, {323, 244}}, {{0, 0, 5}, {326, 248}}});
    // Errors are squared pixel distances and must be strictly below the threshold: 3² + 4² = 25
    // fails at 25.0 and passes at 25.000001, and 6² + 8² = 100 fails at 100.0.
    EXPECT_EQ(map.accurate_count_p3d_inliers(0, 25.0), 1u);
    EXPECT_EQ(map.accurate_count_p3d_inliers(0, 25.000001), 2u);
    EXPECT_EQ(map.accurate_count_p3d_inliers(0, 100.0), 2u);
    EXPECT_EQ(map.accurate_count_p3d_inliers(0, 1e9), 3u);
    // Zero admits nothing, not even the exact observation, since 0 < 0 is false; a comparison with
    // NaN is false too.
    EXPECT_EQ(map.accurate_count_p3d_inliers(0, 0.0), 0u);
    EXPECT_EQ(map.accurate_count_p3d_inliers(0, std::numeric_limits<double>::quiet_NaN()), 0u);

    // Behind the camera and outside the image: never counted, whatever the threshold.
    map.p3ds[0] = Eigen::Vector3d(0, 0, -5);
    EXPECT_EQ(map.accurate_count_p3d_inliers(0, 1e9), 0u);
    map.p3ds[0] = Eigen::Vector3d(100, 0, 5);
    // The point projects to x = 320 + 300 · 100 / 5 = 6320, beyond the width of 640. Its squared
    // error, about 6000², is far below 1e30, so it is the image bound that rejects it.
    EXPECT_EQ(map.accurate_count_p3d_inliers(0, 1e30), 0u);

    EXPECT_THROW(map.accurate_count_p3d_inliers(1, 1.0), std::out_of_range);
    // An observation held by no range.
    map.p3ds[0] = Eigen::Vector3d(0, 0, 5);
    // The index is read before add appends the observation, so it names the one added next. That
    // one lies in no range, which would give its keyframe and camera, and the count throws rather
    // than skipping it.
    map.i3d_to_i2d[0].push_back(int(map.p2ds.size()));
    map.add(Eigen::Vector2f(320, 240), descriptor(0));
    EXPECT_THROW(map.accurate_count_p3d_inliers(0, 1.0), std::runtime_error);
}

}  // namespace
