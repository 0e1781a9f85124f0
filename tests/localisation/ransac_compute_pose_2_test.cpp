#include "slam/localisation/ransac_compute_pose_2.h"

#include "relocalization_scene.h"
#include "slam/geometry/p3p.h"
#include "slam/map/random_indices.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace reloc_test;

const fq::Transform_<double> kTruth = body_pose(10.0, Eigen::Vector3d(0.3, -0.2, 0.1));

// A set on the builder rig whose camera c holds counts[c] observations of kTruth, all matched,
// except `unmatched[c]` further observations without a match, and `extra` observations of a camera
// outside the rig (counted among the observations, never sampled).
fq::Localization counted_set(std::array<int, 2> counts, std::array<int, 2> unmatched = {0, 0}, int extra = 0) {
    const MultiCameras rig = wq::test::make_builder_rig(2, false);
    const World w = make_world(rig, kTruth, 60, 3);
    fq::Localization full = observe(w, rig, kTruth);
    fq::Localization set(rig);
    for (std::uint16_t c = 0; c < 2; ++c) {
        int k = 0;
        for (const auto& m : full.matched_points(c)) {
            const Key key{c, m.p2d_id};
            if (k < counts[c])
                set.add(key, m.p3d, m.p3d_id, m.p2d);
            else if (k < counts[c] + unmatched[c])
                set.add(key, m.p2d);
            ++k;
        }
    }
    for (int k = 0; k < extra; ++k) set.add(Key{9, std::uint32_t(k)}, Eigen::Vector2d(k, k));
    set.sort_obs_by_p2d_y();
    return set;
}

bool near_truth(const fq::Transform_<double>& pose) {
    return angle_deg(pose.R, kTruth.R) < 1e-6 && (pose.t - kTruth.t).norm() < 1e-6;
}

TEST(RansacComputePose2, ObservationAndCameraBoundaries) {
    struct Case {
        const char* what;
        std::array<int, 2> counts, unmatched;
        int extra;
        bool found;
        const char* error;  // expected std::out_of_range text, or null
    };
    const Case cases[] = {
        {"19 observations: no sampling", {19, 0}, {0, 0}, 0, false, nullptr},
        {"20 observations", {20, 0}, {0, 0}, 0, true, nullptr},
        // Camera 0 holds an unmatched observation, which throws once camera 0 is sampled; the
        // observations outside the rig keep the count below 90 %, so the search goes on.
        {"6 observations in a camera are skipped", {5, 20}, {1, 0}, 10, true, nullptr},
        {"7 are sampled", {6, 20}, {1, 0}, 10, false, "No 3D point matched to 2D point with id ["},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const fq::Localization set = counted_set(k.counts, k.unmatched, k.extra);
        fq::Transform_<double> pose = body_pose(0, Eigen::Vector3d(5, 5, 5));
        const fq::Transform_<double> start = pose;
        try {
            const int n = fq::ransac_compute_pose_2_(set, pose, 100, 32.0);
            EXPECT_EQ(k.error, nullptr);
            EXPECT_EQ(n > 0, k.found);
            if (k.found) {
                EXPECT_EQ(n, int(set.matches_nb()));
                EXPECT_TRUE(near_truth(pose));
            } else {
                EXPECT_EQ(pose.t, start.t);
            }
        } catch (const std::out_of_range& e) {
            ASSERT_NE(k.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(k.error), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("] at camera [0]."), std::string::npos) << e.what();
        }
    }
}

// 100 observations; camera 1 holds one unmatched observation, so sampling camera 1 throws: a
// count of 91 on camera 0 must end the search before that (91 > ⌊0.9·100⌋), 90 must not.
TEST(RansacComputePose2, StopsAboveNinetyPercent) {
    for (const int good : {85, 84}) {
        SCOPED_TRACE(good);
        const MultiCameras rig = wq::test::make_builder_rig(2, false);
        const World w = make_world(rig, kTruth, 100, 5);
        fq::Localization full = observe(w, rig, kTruth);
        fq::Localization set(rig);
        int k = 0;
        for (const auto& m : full.matched_points(0)) {
            if (k == 93) break;
            // Outliers: the observation moved 40 pixels away.
            const Eigen::Vector2d px = k < good ? m.p2d : m.p2d + Eigen::Vector2d(40, 0);
            set.add(Key{0, m.p2d_id}, m.p3d, m.p3d_id, px);
            ++k;
        }
        k = 0;
        for (const auto& m : full.matched_points(1)) {
            if (k < 6)
                set.add(Key{1, m.p2d_id}, m.p3d, m.p3d_id, m.p2d);
            else if (k == 6)
                set.add(Key{1, m.p2d_id}, m.p2d);
            ++k;
        }
        set.sort_obs_by_p2d_y();
        ASSERT_EQ(set.p2ds_nb(), 100u);
        fq::Transform_<double> pose;
        if (good == 85) {
            EXPECT_EQ(fq::ransac_compute_pose_2_(set, pose, 100, 32.0), 91);
            EXPECT_TRUE(near_truth(pose));
        } else {
            EXPECT_THROW(fq::ransac_compute_pose_2_(set, pose, 100, 32.0), std::out_of_range);
        }
    }
}

TEST(RansacComputePose2, InlierTestBounds) {
    const MultiCameras rig = wq::test::make_builder_rig(1, false);
    const CameraPose cam(fq::Transform_<double>(), &rig.camera(0).ucm);
    const Eigen::Vector3d X(0, 0, 1);  // projects exactly to the centre (320, 240)
    struct Case {
        float dx, dy;
        double threshold;
        bool inlier;
    };
    const Case cases[] = {
        {0, 2, 4, true},    // dx² + dy² equal to the threshold
        {2, 0, 4, false},   // dx² equal to the threshold
        {1, 2, 5, true},
        {-1, -2, 5, true},
        {1, 2, 4.9, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.dx << " " << k.dy << " " << k.threshold);
        EXPECT_EQ(fq::check_if_inlier(cam, X, Eigen::Vector2f(320 + k.dx, 240 + k.dy), k.threshold), k.inlier);
    }
    double error = -1;
    EXPECT_TRUE(fq::residual(cam, X, Eigen::Vector2f(323, 244), error));
    EXPECT_EQ(error, 25.0);
    EXPECT_FALSE(fq::residual(cam, Eigen::Vector3d(0, 0, 0.005), Eigen::Vector2f(320, 240), error));
    EXPECT_FALSE(fq::residual(cam, Eigen::Vector3d(10, 0, 1), Eigen::Vector2f(320, 240), error));  // off the image
    EXPECT_EQ(error, 25.0);
    EXPECT_FALSE(fq::check_if_inlier(cam, Eigen::Vector3d(0, 0, -1), Eigen::Vector2f(320, 240), 1e9));
}

// 55 observations, 50 of them matched, all exact at the truth: the count gives up as soon as the
// inliers so far plus the observations not yet examined fall below the minimum.
TEST(RansacComputePose2, InlierCountAbandonsBelowTheMinimum) {
    const fq::Localization set = counted_set({30, 20}, {5, 0});
    ASSERT_EQ(set.p2ds_nb(), 55u);
    struct Case {
        fq::Transform_<double> pose;
        int minimum, expected;
    };
    const Case cases[] = {
        {kTruth, 0, 50},
        {kTruth, 55, 50},  // 50 inliers + 5 unmatched observations reach 55 to the end
        {kTruth, 56, 1},   // 1 + 54 < 56 after the first match
        {body_pose(0, Eigen::Vector3d(9, 9, 9)), 0, 0},
        {body_pose(0, Eigen::Vector3d(9, 9, 9)), 1000, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.minimum);
        EXPECT_EQ(fq::compute_inliers__(set, k.pose, 32.0, k.minimum), k.expected);
    }
}

// Finds a scene whose first sample has the true pose in P3P's slot 0: one iteration must place it.
TEST(RansacComputePose2, FirstP3pCandidateCanWin) {
    const MultiCameras rig = wq::test::make_builder_rig(1, false);
    bool tried = false;
    for (std::uint32_t seed = 1; seed < 400 && !tried; ++seed) {
        const World w = make_world(rig, kTruth, 25, seed);
        const fq::Localization set = observe(w, rig, kTruth);
        const auto& points = set.cam_obs(0).points();
        RandomIndices sampler(0, points.size() - 1);
        const auto s = sampler.get<6>();
        Eigen::Vector3d P[3], f[3];
        for (int k = 0; k < 3; ++k) {
            P[k] = set.p3d(0, points[s[k]].id).p3d;
            f[k] = rig.camera(0).ucm.raytrace(points[s[k]].p2d);
        }
        fq::Transform_<double> c[4];
        ASSERT_TRUE(w::solve_p3p<double>(P[0], P[1], P[2], f[0], f[1], f[2], c));
        const fq::Transform_<double> true_camera = camera_to_world(kTruth, rig.camera(0).extrinsic());
        if (angle_deg(c[0].R, true_camera.R) > 1e-6 || (c[0].t - true_camera.t).norm() > 1e-6) continue;
        tried = true;
        fq::Transform_<double> pose;
        EXPECT_EQ(fq::ransac_compute_pose_2_(set, pose, 1, 32.0), int(set.matches_nb())) << "seed " << seed;
        EXPECT_TRUE(near_truth(pose));
    }
    EXPECT_TRUE(tried) << "no scene with the true pose in the first candidate";
}

TEST(RansacComputePose2, DeterministicWithOutliersAndNoise) {
    const MultiCameras rig = wq::test::make_builder_rig(2, false);
    const World w = make_world(rig, kTruth, 80, 11);
    const fq::Localization set = observe(w, rig, kTruth, {.noise_px = 0.5, .outliers = 0.3});
    fq::Transform_<double> a, b;
    const int na = fq::ransac_compute_pose_2_(set, a, 100, 32.0);
    const int nb = fq::ransac_compute_pose_2_(set, b, 100, 32.0);
    EXPECT_EQ(na, nb);
    EXPECT_EQ(a.R, b.R);
    EXPECT_EQ(a.t, b.t);
    EXPECT_GT(na, int(0.6 * set.matches_nb()));
    EXPECT_LT(angle_deg(a.R, kTruth.R), 0.5);
    EXPECT_LT((a.t - kTruth.t).norm(), 0.05);
}

}  // namespace
