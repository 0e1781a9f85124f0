// Stereo map initialisation on two synthetic pinhole views of the builder rig's camera 0: the
// parallax gate, the translation direction against the truth and OpenCV's recoverPose on the same
// matches, and the second keyframe's observations and triangulated points.
#include "slam/coordinator/vezuzovizaze_stereo_init.h"

#include "slam/frame/result.h"
#include "slam/coordinator/vezuzovizaze.h"
#include "tests/mapping/mapping_test_support.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <map>
#include <random>

namespace {

using namespace wq::test;

double angle_between(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0));
}

constexpr double kDegree = M_PI / 180.0;

// Points 4 to 6 m in front of camera 0 of the keyframe at the origin, inside its image.
struct Scene {
    MultiCameras rig = make_builder_rig(2, false);
    std::vector<Eigen::Vector3d> points;
    std::vector<int> ids;

    Scene() {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const Camera& c0 = rig.camera(0);
        for (int i = 0; i < 150; ++i) {
            const double z = 4.0 + 2.0 * u(rng);
            const Eigen::Vector3d pc((u(rng) - 0.5) * 1.6 * z, (u(rng) - 0.5) * 1.2 * z, z);
            points.push_back(c0.R * pc + c0.t);
            ids.push_back(i);
        }
    }
    // Camera-0 features of the body at pose (rotation R, translation t).
    ResultLoc view(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) const {
        return builder_frame(rig, points, ids, w::PoseT(fq::Transform_<double>(R, t), 1.0), 10.0).result;
    }
    // Camera 0's centre for the body pose.
    Eigen::Vector3d centre(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) const {
        return R * rig.camera(0).t + t;
    }
    // The mean camera-0 disparity of a unit sideways move of camera 0 (pixels per metre).
    double disparity_per_metre() const {
        double inverse_depth = 0.0;
        const Camera& c0 = rig.camera(0);
        for (const Eigen::Vector3d& p : points) inverse_depth += 1.0 / (c0.R.transpose() * (p - c0.t)).z();
        return 300.0 * inverse_depth / double(points.size());
    }
    // A one-keyframe map holding the keyframe view's camera-0 features, none linked.
    Solution keyframe_map(std::vector<int>& feature_ids) const {
        BuilderFrame f = builder_frame(rig, points, ids, w::PoseT(fq::Transform_<double>(), 0.0), 10.0);
        Solution map;
        map.cameras = rig;
        const w::Range r0 = f.result.ranges[0];
        for (std::size_t i = r0.first; i < r0.end; ++i) {
            map.add(f.result.p2ds[i], f.result.descriptors[i]);
            feature_ids.push_back(f.feature_ids[i]);
        }
        map.ranges.emplace_back(0, 0, 0, map.p2ds.size());
        map.poses.push_back(w::PoseT(fq::Transform_<double>(), 0.0));
        return map;
    }
};

Config init_config() {
    Config c = mapping_test::builder_config();
    return c;
}

// The truth's camera-0 move in world coordinates: sideways, a little down and forward.
Eigen::Vector3d true_move(const Scene& s) { return s.rig.camera(0).R * Eigen::Vector3d(1.0, 0.2, 0.3).normalized(); }

TEST(StereoMatchingInit, SecondKeyframeFromTheMatches) {
    const Scene scene;
    std::vector<int> feature_ids;
    Solution map = scene.keyframe_map(feature_ids);
    const std::size_t keyframe_points = map.p2ds.size();
    ASSERT_GT(keyframe_points, 100u);
    // A move of 5.5 px of mean disparity along the truth's direction.
    const double baseline = 5.5 / scene.disparity_per_metre();
    const Eigen::Vector3d move = true_move(scene) * baseline;
    ResultLoc frame = scene.view(Eigen::Matrix3d::Identity(), move);  // camera 0 moved by `move`
    const w::Range fr = frame.ranges[0];
    frame.pose.t.setZero();  // only the rotation is trusted
    Vezuzovizaze::stereo_matching_init(map, frame, init_config());

    ASSERT_EQ(map.poses.size(), 2u);
    ASSERT_EQ(map.ranges.size(), 2u);
    EXPECT_NEAR(frame.pose.t.norm(), 0.02, 1e-12);
    EXPECT_TRUE(map.poses[1].t == frame.pose.t) << "the frame's own pose carries the translation";
    // Keyframe at the origin and rotations equal: the body moves as camera 0.
    EXPECT_LT(angle_between(frame.pose.t, move), 2.0 * kDegree);

    const w::Range r = map.ranges[1];
    EXPECT_EQ(r.pose, 1u);
    EXPECT_EQ(r.camera, 0u);
    EXPECT_EQ(r.first, keyframe_points);
    EXPECT_EQ(r.end, map.p2ds.size());
    // Every frame point exactly once.
    std::map<std::pair<float, float>, int> frame_points;
    for (std::size_t i = fr.first; i < fr.end; ++i) ++frame_points[{frame.p2ds[i].x(), frame.p2ds[i].y()}];
    std::map<std::pair<float, float>, int> range_points;
    for (std::size_t i = r.first; i < r.end; ++i) ++range_points[{map.p2ds[i].x(), map.p2ds[i].y()}];
    EXPECT_EQ(range_points, frame_points);
    // Triangulated points link both observations and sit at the truth scaled by 0.02 / baseline.
    const double scale = 0.02 / baseline;
    std::size_t triangulated = 0;
    for (std::size_t i = r.first; i < r.end; ++i) {
        const int i3d = map.i2d_to_i3d[i];
        if (i3d < 0) continue;
        ++triangulated;
        const std::vector<std::int32_t>& obs = map.i3d_to_i2d.at(std::size_t(i3d));
        ASSERT_EQ(obs.size(), 2u);
        EXPECT_EQ(obs[1], std::int32_t(i));
        ASSERT_LT(std::size_t(obs[0]), keyframe_points);
        EXPECT_EQ(map.i2d_to_i3d[std::size_t(obs[0])], i3d);
        const Eigen::Vector3d truth = scene.points[std::size_t(feature_ids[std::size_t(obs[0])])] * scale;
        EXPECT_LT((map.p3ds[std::size_t(i3d)] - truth).norm(), 0.05 * truth.norm());
    }
    EXPECT_GT(triangulated, keyframe_points * 8 / 10);
    EXPECT_EQ(map.p3ds.size(), triangulated);
    EXPECT_EQ(map.i2d_to_i3d.size(), map.p2ds.size());
    EXPECT_EQ(map.descriptors.size(), map.p2ds.size());
}

// Too little parallax (3.9 px) or no match: one keyframe without points, the frame pose unchanged.
TEST(StereoMatchingInit, NoParallaxGivesAnEmptyKeyframe) {
    const Scene scene;
    for (bool matching : {true, false}) {
        SCOPED_TRACE(matching ? "3.9 px" : "no match");
        std::vector<int> feature_ids;
        Solution map = scene.keyframe_map(feature_ids);
        const std::size_t points = map.p2ds.size();
        // Sideways only: every point moves by exactly f·b/Z pixels.
        const double baseline = 3.9 / scene.disparity_per_metre();
        ResultLoc frame = scene.view(Eigen::Matrix3d::Identity(), scene.rig.camera(0).R * Eigen::Vector3d(baseline, 0, 0));
        if (!matching) frame.ranges[0].end = frame.ranges[0].first;  // no camera-0 feature: 0 / 0 pixels
        const w::PoseT before = frame.pose;
        Vezuzovizaze::stereo_matching_init(map, frame, init_config());
        EXPECT_TRUE(frame.pose.t == before.t);
        ASSERT_EQ(map.poses.size(), 2u);
        EXPECT_TRUE(map.poses[1].t == before.t);
        EXPECT_EQ(map.ranges[1], w::Range(1, 0, points, points));
        EXPECT_EQ(map.p2ds.size(), points);
        EXPECT_TRUE(map.p3ds.empty());
    }
    // A map without a keyframe-camera range is refused before anything changes.
    Solution empty;
    empty.cameras = scene.rig;
    ResultLoc frame = scene.view(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.1, 0, 0));
    EXPECT_THROW(Vezuzovizaze::stereo_matching_init(empty, frame, init_config()), std::out_of_range);
    EXPECT_TRUE(empty.poses.empty());
    EXPECT_TRUE(empty.ranges.empty());
}

// init_translation with a rotated frame: the frame's camera 0 ends one unit from the keyframe's
// along the truth's direction, and OpenCV's essential-matrix pose agrees on the same pairs.
TEST(StereoMatchingInit, TranslationDirectionAgainstRecoverPose) {
    const Scene scene;
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.6 * kDegree, Eigen::Vector3d(0.2, 1.0, 0.1).normalized()).toRotationMatrix();
    const double baseline = 6.0 / scene.disparity_per_metre();
    // Body translation that moves camera 0 by the true move.
    const Eigen::Vector3d move = true_move(scene) * baseline;
    const Eigen::Vector3d t = scene.centre(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()) + move -
                              R * scene.rig.camera(0).t;
    const ResultLoc first = scene.view(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    const ResultLoc second = scene.view(R, t);
    // Pairs by point id (the builder's descriptors carry it).
    std::map<int, Eigen::Vector2f> in_second;
    BuilderFrame a = builder_frame(scene.rig, scene.points, scene.ids, first.pose, 10.0);
    BuilderFrame b = builder_frame(scene.rig, scene.points, scene.ids, second.pose, 10.0);
    for (std::size_t i = b.result.ranges[0].first; i < b.result.ranges[0].end; ++i) in_second[b.feature_ids[i]] = b.result.p2ds[i];
    w::CM matches;
    std::vector<cv::Point2d> p1, p2;
    std::vector<Eigen::Vector2f> kept_second;
    kept_second.reserve(a.result.p2ds.size());
    for (std::size_t i = a.result.ranges[0].first; i < a.result.ranges[0].end; ++i) {
        const auto it = in_second.find(a.feature_ids[i]);
        if (it == in_second.end()) continue;
        kept_second.push_back(it->second);
        matches.emplace_back(&a.result.p2ds[i], &kept_second.back());
        p1.emplace_back(a.result.p2ds[i].x(), a.result.p2ds[i].y());
        p2.emplace_back(it->second.x(), it->second.y());
    }
    ASSERT_GT(matches.size(), 50u);
    w::PoseT frame(fq::Transform_<double>(R, Eigen::Vector3d(7, 7, 7)), 1.0);
    const w::PoseT keyframe(fq::Transform_<double>(), 0.0);
    ASSERT_TRUE(init_translation(matches, {w::Range(0, 0, 0, matches.size())}, keyframe, frame, scene.rig));
    EXPECT_TRUE(frame.R == R) << "the rotation is trusted";
    const Eigen::Vector3d estimated = scene.centre(R, frame.t) - scene.centre(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    EXPECT_NEAR(estimated.norm(), 1.0, 1e-9);
    EXPECT_LT(angle_between(estimated, move), 2.0 * kDegree);

    const cv::Matx33d K(300, 0, 320, 0, 300, 240, 0, 0, 1);
    cv::Mat mask;
    const cv::Mat E = cv::findEssentialMat(p1, p2, K, cv::RANSAC, 0.999, 0.5, mask);
    cv::Mat Rcv, tcv;
    cv::recoverPose(E, p1, p2, K, Rcv, tcv, mask);
    Eigen::Matrix3d Re;
    Eigen::Vector3d te;
    for (int i = 0; i < 3; ++i) {
        te[i] = tcv.at<double>(i);
        for (int j = 0; j < 3; ++j) Re(i, j) = Rcv.at<double>(i, j);
    }
    // x2 = R·x1 + t: camera 2's centre in camera 1 is −Rᵀ·t.
    const Eigen::Vector3d opencv_move = scene.rig.camera(0).R * (-Re.transpose() * te);
    EXPECT_LT(angle_between(opencv_move, move), 2.0 * kDegree) << "the reference itself";
    EXPECT_LT(angle_between(estimated, opencv_move), 2.0 * kDegree);

    // Too little parallax: below 4 px on average.
    w::CM near;
    std::vector<Eigen::Vector2f> shifted;
    shifted.reserve(matches.size());
    for (const auto& m : matches) {
        shifted.push_back(*m.first + Eigen::Vector2f(3.9f, 0.0f));
        near.emplace_back(m.first, &shifted.back());
    }
    w::PoseT unchanged = frame;
    EXPECT_FALSE(init_translation(near, {w::Range(0, 0, 0, near.size())}, keyframe, unchanged, scene.rig));
    EXPECT_TRUE(unchanged.t == frame.t);
    EXPECT_FALSE(init_translation({}, {w::Range(0, 0, 0, 0)}, keyframe, unchanged, scene.rig)) << "no match";
    EXPECT_THROW(init_translation(near, {}, keyframe, unchanged, scene.rig), std::out_of_range);
}

}  // namespace
