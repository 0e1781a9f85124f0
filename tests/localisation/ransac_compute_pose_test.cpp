/*
 * Runs a sampling-based pose search, and the robust refinement that follows it, on synthetic
 * matches whose true pose is known. The fixtures supply a rig, a truth pose and matches. The tests
 * then spoil some of those matches and compare the inlier count, the pose and the log text with
 * what the spoiling leaves possible. Poses are passed by reference and preset to odd values where
 * a call must leave them alone. The final test checks on its own the conversion from camera pose
 * back to body pose.
 */
#include "slam/localisation/ransac_compute_pose.h"

#include "localisation_fixtures.h"
#include "slam/localisation/robuste_compute_pose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace {

using namespace loc_test;

// n noise-free pinhole matches of which the first `consistent` agree with the truth and the rest
// are pixels far from their projections.
MiniBase consistent_set(int n, int consistent, unsigned seed = 11) {
    Scene s = make_scene(pinhole_rig(), truth_pose(),
                         {.per_camera = n, .noise_px = 0.0, .outlier_ratio = 0.0, .seed = seed});
    // The generator is seeded with the scene's seed, so a given (n, consistent, seed) yields the
    // same set each time and the exact counts expected below are repeatable.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = consistent; i < n; ++i) {
        const Eigen::Vector2f px = s.base.p2ds[i];
        Eigen::Vector2f q;
        // Redraws until the pixel is at least 100 px from the exact projection. A uniform draw
        // alone could land within the 2 px inlier radius and add to the consistent count.
        do q = Eigen::Vector2f(u(rng) * 640.0f, u(rng) * 480.0f);
        while ((q - px).norm() < 100.0f);
        s.base.p2ds[i] = q;
    }
    return s.base;
}

TEST(RansacComputePose, DeterministicAndAccurateOnConsistentMatches) {
    const MiniBase base = consistent_set(100, 70);
    fq::Transform_<double> a, b;
    const unsigned na = ransac_compute_pose(base, a, 25, 4.0, 60);
    // Same input, separate output. The comparisons below are exact, so the sampling may not depend
    // on anything left over from the first call.
    const unsigned nb = ransac_compute_pose(base, b, 25, 4.0, 60);
    EXPECT_EQ(na, nb);
    EXPECT_EQ(a.R, b.R);
    EXPECT_EQ(a.t, b.t);
    EXPECT_EQ(na, 70u);
    // A minimal sample only has to bring every consistent match within 2 pixels.
    EXPECT_LT(angle_deg(a.R, truth_pose().R), 0.5);
    EXPECT_LT((a.t - truth_pose().t).norm(), 0.05);
}

TEST(RansacComputePose, StopRulesAndBudget) {
    struct Case {
        int consistent;
        // Passed as the last argument of the search; the cases place it both above and below the
        // number of consistent matches.
        int minimum;
        std::uint64_t budget;
        unsigned expected;
        std::string line;
    };
    const Case cases[] = {
        // 91 > ⌊0.9·100⌋ stops below the minimum; 90 spends the whole budget.
        {91, 95, 25, 91, " stop at iteration "},
        {90, 95, 25, 90, " Ransac reach max iteration 25 with 90"},
        // Above the minimum stops at once.
        {70, 60, 25, 70, " stop at iteration "},
        {70, 60, 0, 0, " Ransac reach max iteration 0 with 0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.consistent << " " << k.minimum << " " << k.budget);
        const MiniBase base = consistent_set(100, k.consistent);
        fq::Transform_<double> pose;
        // Declared inside the loop, so each case searches its own captured text rather than that
        // of the case before.
        LogAtDev log;
        EXPECT_EQ(ransac_compute_pose(base, pose, k.budget, 4.0, k.minimum), k.expected);
        // The stop lines are matched by prefix, which leaves the iteration number open; the
        // max-iteration lines are matched with their numbers.
        EXPECT_NE(log.text().find(k.line), std::string::npos);
    }
}

TEST(RansacComputePose, TooFewMatchesDrawNothing) {
    const MiniBase base = consistent_set(40, 40);
    fq::Transform_<double> pose;
    // A marker that no solve on this data would produce, so the exact comparison below shows that
    // the pose was not written.
    pose.t = Eigen::Vector3d(7, 7, 7);
    LogAtDev log;
    EXPECT_EQ(ransac_compute_pose(base, pose, 25, 4.0, 41), 0u);
    EXPECT_EQ(log.text().find("Ransac"), std::string::npos);
    EXPECT_EQ(pose.t, Eigen::Vector3d(7, 7, 7));
    // An empty rig ends with the max-iteration line.
    LogAtDev log2;
    // Zero matches are not fewer than a minimum of 0, so the call gets as far as the closing log
    // line. That line reports 0 iterations although the budget passed in is 25.
    EXPECT_EQ(ransac_compute_pose(MiniBase(), pose, 25, 4.0, 0), 0u);
    EXPECT_NE(log2.text().find(" Ransac reach max iteration 0 with 0"), std::string::npos);
}

// The 20 matches highest in the image are outliers: with ransac_requested and 60 matches only
// they are sampled; with 50 matches the flag makes no difference.
TEST(RansacComputePose, RequestedCutSamplesTheTopThird) {
    const auto make = [](int n) {
        MiniBase base = consistent_set(n, n, 21);
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        // Image y grows downwards, so ascending y puts the highest pixels first and order[0] to
        // order[19] are the matches that get wrong points.
        std::sort(order.begin(), order.end(), [&](int a, int b) { return base.p2ds[a].y() < base.p2ds[b].y(); });
        // Shuffle the points of the top 20 among themselves: the pixels keep their rows.
        for (int k = 0; k < 20; ++k) std::swap(base.p3ds[order[k]], base.p3ds[order[(k + 7) % 20]]);
        return base;
    };
    MiniBase base = make(60);
    fq::Transform_<double> with, without;
    base.ransac_requested = true;
    // A third of 60 is 20, exactly the mismatched ones. Hypotheses drawn from those alone cannot
    // gather the 40 good matches, so the count stays under the minimum of 30.
    EXPECT_LT(ransac_compute_pose(base, with, 50, 4.0, 30), 30u);
    base.ransac_requested = false;
    // Sampling from all 60 can reach the 40 untouched matches, hence at least 40.
    EXPECT_GE(ransac_compute_pose(base, without, 50, 4.0, 30), 40u);
    EXPECT_LT(angle_deg(without.R, truth_pose().R), 0.01);

    MiniBase small = make(50);
    fq::Transform_<double> a, b;
    small.ransac_requested = true;
    const unsigned na = ransac_compute_pose(small, a, 50, 4.0, 25);
    small.ransac_requested = false;
    // Equal counts and bit-equal rotations show that both calls drew the same samples, not just
    // that both succeeded.
    EXPECT_EQ(ransac_compute_pose(small, b, 50, 4.0, 25), na);
    EXPECT_EQ(a.R, b.R);
}

TEST(RansacComputePose, RigWithMoreCamerasThanRangesThrowsBeforeAnyHypothesis) {
    Scene s = make_scene(fisheye_rig(), truth_pose(), {.per_camera = 50, .outlier_ratio = 0.0});
    // Leaves the last camera of the rig without a range while its matches stay in the arrays.
    s.base.ranges.pop_back();
    fq::Transform_<double> pose;
    pose.t = Eigen::Vector3d(1, 2, 3);
    EXPECT_THROW(ransac_compute_pose(s.base, pose, 25, 4.0, 10), std::out_of_range);
    EXPECT_EQ(pose.t, Eigen::Vector3d(1, 2, 3));
}

// The matches of base whose squared residual under the pose is below the bound, as the frame
// localisation keeps them between its two refinements.
MiniBase within(const MiniBase& base, const w::PoseT& pose, float bound) {
    // A range is opened for each input range even if none of its matches survive, so the result
    // keeps one range per camera that had one.
    MiniBase out;
    out.cameras = base.cameras;
    const fq::Transform_<float> body = pose.transform<float>();
    for (const w::Range& r : base.ranges) {
        auto range = w::add_range(0, r.camera, out.ranges, out.p2ds);
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            Eigen::Vector2f px;
            // The projection is tested first because px holds a usable value only when it
            // succeeds. The bound is in squared pixels: 32 keeps residuals below about 5.66 px.
            if (project(base.cameras, r.camera, body, base.p3ds[i], px) && (px - base.p2ds[i]).squaredNorm() < bound)
                push_match(out, base.p2ds[i], base.p3ds[i]);
        }
    }
    return out;
}

TEST(RansacComputePose, WithRefinementRecoversThePoseThroughHalfOutliers) {
    for (const bool fisheye : {false, true}) {
        SCOPED_TRACE(fisheye ? "fisheye" : "pinhole");
        Scene s = make_scene(fisheye ? fisheye_rig() : pinhole_rig(), truth_pose(), {.outlier_ratio = 0.5});
        w::PoseT pose;  // identity: no prediction
        pose.time = 3.0;
        // The search gets only the transform part of the pose, by reference: R and t are filled in
        // place and the time set above must still be 3.0 afterwards.
        fq::Transform_<double>& T = pose;
        const unsigned n = ransac_compute_pose(s.base, T, 200, 4.0, 30);
        EXPECT_GT(n, 30u);
        EXPECT_EQ(pose.time, 3.0);
        LocalizationConfig c;
        c.COMPUTE_POSE_THRESHOLD = 4.0;
        c.nb_lm_iteration_compute_pose = 20;
        InfoRobusteComputePose info;
        // This first refinement still sees all the outliers, so its result is held only to 0.5
        // degrees.
        robuste_compute_pose(s.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, false, false, info);
        EXPECT_LT(angle_deg(pose.R, s.truth.R), 0.5);
        // The matches are filtered with the refined pose, not the sampled one. The second
        // refinement then runs on a nearly clean set and must meet limits ten times tighter in
        // angle.
        const MiniBase kept = within(s.base, pose, 32.0f);
        robuste_compute_pose(kept, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, false, false, info);
        EXPECT_LT(angle_deg(pose.R, s.truth.R), 0.05);
        EXPECT_LT((pose.t - s.truth.t).norm(), 0.005);
    }
}

// NaN and infinite pixels and points among the matches: never inliers, never a non-finite pose.
TEST(RansacComputePose, NonFiniteMatchesAreNeverInliers) {
    Scene s = make_scene(fisheye_rig(), truth_pose(), {.per_camera = 60, .noise_px = 0.0, .outlier_ratio = 0.0});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each of the 20 rounds spoils matches i, i+1 and i+2, which makes 60 of the 120. The first
    // kind alternates: i = 0 gets a NaN pixel row, i = 6 an infinite point x.
    for (int i = 0; i < 120; i += 6) {
        if (i % 12 == 0) s.base.p2ds[i].y() = nan;
        else s.base.p3ds[i].x() = inf;
        s.base.p2ds[i + 1].x() = -inf;
        s.base.p3ds[i + 2].z() = nan;
    }
    fq::Transform_<double> T;
    // Only 60 matches are finite, so the minimum of 100 cannot be met and the search runs through
    // its 50 iterations.
    const unsigned found = ransac_compute_pose(s.base, T, 50, 4.0, 100);
    EXPECT_LE(found, 60u);  // 120 minus 60 non-finite
    EXPECT_GE(found, 55u);
    EXPECT_LT(angle_deg(T.R, s.truth.R), 0.5);
    // The refinement starts from a disturbed truth instead of T, so this half does not depend on
    // the search above.
    w::PoseT pose = perturbed(s.truth, 1.0, 0.02);
    LocalizationConfig c;
    c.COMPUTE_POSE_THRESHOLD = 4.0;
    c.nb_lm_iteration_compute_pose = 10;
    InfoRobusteComputePose info;
    const int n = robuste_compute_pose(s.base, pose, w::PoseT(), Eigen::Vector3d::Zero(), c, false, false, info);
    EXPECT_LE(n, 60);
    EXPECT_GT(n, 50);
    // One NaN residual added to the sum would make the whole cost NaN, so a finite cost shows that
    // the bad matches were left out.
    EXPECT_TRUE(std::isfinite(info.stage_1.cost));
    EXPECT_LT(angle_deg(pose.R, s.truth.R), 0.05);
    EXPECT_LT((pose.t - s.truth.t).norm(), 0.005);
}

TEST(CameraWorldToImuWorld, ComposedWithTheExtrinsicGivesTheCameraPose) {
    const fq::Transform_<float> body = truth_pose().transform<float>();
    // Rotation and all three offsets are non-zero; with an identity extrinsic, a wrong order of
    // composition would go unnoticed.
    const fq::Transform_<float> E = extrinsic(20.0, 0.1f, -0.2f, 0.05f);
    const fq::Transform_<float> cam = fq::from_coordinate_system_of(body, E);
    const fq::Transform_<float> back = fq::camera_world_to_imu_world(cam, E);
    EXPECT_LT((back.R - body.R).norm(), 1e-5f);
    EXPECT_LT((back.t - body.t).norm(), 1e-5f);
}

}  // namespace
