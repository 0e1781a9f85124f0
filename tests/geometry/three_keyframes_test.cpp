// Three-keyframe rig motion on synthetic two- and four-camera rigs over a 1 m motion: exact tracks,
// noisy tracks with outliers, the scale fallback, the failure paths and the two-camera form.
#include "slam/geometry/three_keyframes.h"

#include "pose_scenes.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace posetest;

// Maps a rig point x to R·x + t in the world; the way back is Rᵀ·(P − t).
struct Pose {
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
};

// Rig poses of three keyframes (rig → world), a rig, and per camera the bearing tracks of points
// seen in front of it at all three keyframes.
struct Tracks {
    Pose kf[3];
    // Camera → rig: a point p of camera j is Rc[j]·p + c[j] in the rig.
    Mat3s Rc;
    Vec3s c;
    // Indexed [camera][keyframe][track]. The three keyframe lists of a camera run in parallel, and
    // the same track index selects the point in world and the flag in outlier.
    std::vector<std::vector<RigBearings>> observations;
    std::vector<Vec3s> world;
    std::vector<std::vector<bool>> outlier;
};

// Two cameras look 0.25 rad to either side of the rig's z axis; otherwise each camera is a quarter
// turn about y further than the last, so four cover the full circle.
Mat3s rig_rotations(int cameras) {
    Mat3s Rc;
    for (int j = 0; j < cameras; ++j) {
        const double yaw = cameras == 2 ? (j == 0 ? -0.25 : 0.25) : j * M_PI / 2;
        Rc.push_back(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()).toRotationMatrix());
    }
    return Rc;
}

// Uses the same yaw as rig_rotations, which puts each centre 0.2 along its camera's viewing
// direction. Two cameras are also moved apart along x, giving x of about −0.25 and 0.25. The two
// functions must stay in step.
Vec3s rig_centres(int cameras) {
    Vec3s c;
    for (int j = 0; j < cameras; ++j) {
        const double yaw = cameras == 2 ? (j == 0 ? -0.25 : 0.25) : j * M_PI / 2;
        c.push_back(Eigen::Vector3d(0.2 * std::sin(yaw) + (cameras == 2 ? (j == 0 ? -0.2 : 0.2) : 0), 0.01 * j,
                                    0.2 * std::cos(yaw)));
    }
    return c;
}

// Draws points in front of each camera at keyframe 1 and projects them into all three keyframes.
// The random draws are consumed in a fixed order, so adding or moving one changes the scene that
// each seed produces.
Tracks make_tracks(std::mt19937& rng, int cameras, int per_camera, double angle_noise, double outlier_share) {
    std::uniform_real_distribution<double> u(-1, 1), u01(0, 1);
    std::normal_distribution<double> g(0, 1);
    Tracks s;
    s.kf[0] = {random_rotation(rng, 0.3), Eigen::Vector3d(u(rng), u(rng), u(rng))};
    // 1 m along the rig's x with a turn about its y axis.
    const Eigen::Vector3d step(0.5, 0.05, 0.1);
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.15, Eigen::Vector3d(0.1, 1, 0).normalized()).toRotationMatrix();
    // The step and the turn are expressed in the rig frame of the previous keyframe, so the same
    // relative motion is applied twice.
    s.kf[1] = {s.kf[0].R * turn, s.kf[0].R * step + s.kf[0].t};
    s.kf[2] = {s.kf[1].R * turn, s.kf[1].R * step + s.kf[1].t};
    s.Rc = rig_rotations(cameras);
    s.c = rig_centres(cameras);
    for (int j = 0; j < cameras; ++j) {
        std::vector<RigBearings> obs(3);
        Vec3s world;
        std::vector<bool> out;
        // Counts accepted points only, so each camera ends up with exactly per_camera tracks
        // however many candidates are rejected.
        while (int(world.size()) < per_camera) {
            const Eigen::Vector3d ray(0.6 * u(rng), 0.45 * u(rng), 1);
            // The ray has z = 1, so the factor is the depth itself, between 1.5 and 5.5 in front
            // of the camera.
            const Eigen::Vector3d pc = (3.5 + 2 * u(rng)) * ray;
            const Eigen::Vector3d P = s.kf[0].R * (s.Rc[j] * pc + s.c[j]) + s.kf[0].t;
            bool visible = true;
            Eigen::Vector3d b[3];
            for (int k = 0; k < 3; ++k) {
                // The inverse of the chain that built P: world → rig of keyframe k → camera j. At
                // k = 0 it returns pc up to rounding.
                const Eigen::Vector3d in_cam = s.Rc[j].transpose() * (s.kf[k].R.transpose() * (P - s.kf[k].t) - s.c[j]);
                visible = visible && in_cam.z() > 1.0;
                b[k] = (in_cam.normalized() + angle_noise * Eigen::Vector3d(g(rng), g(rng), g(rng))).normalized();
            }
            // A candidate is dropped as a whole before anything is stored, which keeps the lists
            // parallel.
            if (!visible) continue;
            const bool is_outlier = u01(rng) < outlier_share;
            // Only the keyframe-3 bearing is replaced. Keyframes 1 and 2 still agree with each
            // other and with the stored world point, so such a track is wrong only in pairs that
            // involve keyframe 3.
            if (is_outlier) b[2] = Eigen::Vector3d(0.5 * u(rng), 0.4 * u(rng), 1).normalized();
            for (int k = 0; k < 3; ++k) obs[k].push_back(b[k]);
            world.push_back(P);
            out.push_back(is_outlier);
        }
        s.observations.push_back(obs);
        s.world.push_back(world);
        s.outlier.push_back(out);
    }
    return s;
}

struct Output {
    Pose kf2{2 * Eigen::Matrix3d::Identity(), Eigen::Vector3d(7, 7, 7)};
    Pose kf3{2 * Eigen::Matrix3d::Identity(), Eigen::Vector3d(7, 7, 7)};
    std::vector<std::vector<std::uint32_t>> inliers;
    std::vector<RigBearings> points;
};

// Keyframe 1's pose is an input that fixes the world frame; keyframes 2 and 3 are outputs.
bool run_mcs(const Tracks& s, Output& o) {
    return mcs_3keyframes(s.observations, s.c, s.Rc, s.kf[0].t, s.kf[0].R, o.kf2.t, o.kf2.R, o.kf3.t, o.kf3.R,
                          o.inliers, o.points);
}

// Packs cameras 0 and 1 into the pair form and unpacks the results into the same Output, so both
// forms can be compared directly. The inliers and points are copied back on failure too.
bool run_tcs(const Tracks& s, Output& o) {
    std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> inliers;
    std::pair<RigBearings, RigBearings> points;
    const bool ok = tcs_3keyframes({s.observations[0], s.observations[1]}, {s.c[0], s.c[1]}, {s.Rc[0], s.Rc[1]},
                                   s.kf[0].t, s.kf[0].R, o.kf2.t, o.kf2.R, o.kf3.t, o.kf3.R, inliers, points);
    o.inliers = {inliers.first, inliers.second};
    o.points = {points.first, points.second};
    return ok;
}

TEST(ThreeKeyframes, ExactTracksGiveThePoses) {
    for (const int cameras : {2, 4}) {
        for (int seed = 0; seed < 3; ++seed) {
            std::mt19937 rng(10 * cameras + seed);
            const Tracks s = make_tracks(rng, cameras, 40, 0.0, 0.0);
            Output o;
            // The estimation draws from std::rand, so the seed is set before each run to make the
            // result repeatable.
            std::srand(1);
            ASSERT_TRUE(run_mcs(s, o)) << cameras << " cameras, seed " << seed;
            EXPECT_LT((o.kf2.R - s.kf[1].R).norm(), 1e-6);
            EXPECT_LT((o.kf2.t - s.kf[1].t).norm(), 1e-6);
            EXPECT_LT((o.kf3.R - s.kf[2].R).norm(), 1e-6);
            EXPECT_LT((o.kf3.t - s.kf[2].t).norm(), 1e-6);
            ASSERT_EQ(o.inliers.size(), std::size_t(cameras));
            for (int j = 0; j < cameras; ++j) {
                EXPECT_EQ(o.inliers[j].size(), 40u);
                // points[j] runs parallel to inliers[j], not to the input tracks: entry k belongs
                // to track inliers[j][k], which is why the world point is looked up through the
                // inlier index.
                ASSERT_EQ(o.points[j].size(), o.inliers[j].size());
                for (std::size_t k = 0; k < o.points[j].size(); ++k)
                    EXPECT_LT((o.points[j][k] - s.world[j][o.inliers[j][k]]).norm(), 1e-6);
            }
        }
    }
}

TEST(ThreeKeyframes, NoisyTracksWithOutliers) {
    for (const int cameras : {2, 4}) {
        for (int seed = 0; seed < 3; ++seed) {
            std::mt19937 rng(100 * cameras + seed);
            // 0.5 px on a focal of 500.
            const Tracks s = make_tracks(rng, cameras, 150, 0.5 / 500 / std::sqrt(2.0), 0.1);
            Output o;
            std::srand(2 + seed);
            ASSERT_TRUE(run_mcs(s, o)) << cameras << " cameras, seed " << seed;
            // Two cameras 40 cm apart fix the scale less well than four around the rig.
            const double metres = cameras == 2 ? 0.1 : 0.015, degrees = cameras == 2 ? 0.2 : 0.1;
            EXPECT_LT((o.kf2.t - s.kf[1].t).norm(), metres) << cameras << " cameras, seed " << seed;
            EXPECT_LT((o.kf3.t - s.kf[2].t).norm(), metres) << cameras << " cameras, seed " << seed;
            EXPECT_LT(angle_deg(o.kf2.R, s.kf[1].R), degrees) << cameras << " cameras, seed " << seed;
            EXPECT_LT(angle_deg(o.kf3.R, s.kf[2].R), degrees) << cameras << " cameras, seed " << seed;
            // An outlier that falls near its epipolar line fits the two-view geometry: a few may stay.
            for (int j = 0; j < cameras; ++j) {
                int accepted_outliers = 0;
                // The inlier entries are track indices, so they can look up the planted flags
                // directly. With a share of 0.1, about 15 of a camera's 150 tracks are outliers,
                // of which two may survive, while at least half of all tracks must be kept.
                for (const std::uint32_t k : o.inliers[j]) accepted_outliers += s.outlier[j][k] ? 1 : 0;
                EXPECT_LE(accepted_outliers, 2) << "camera " << j;
                EXPECT_GE(o.inliers[j].size(), 75u) << "camera " << j;
            }
        }
    }
}

TEST(ThreeKeyframes, TwoCameraFormAgreesWithTheGeneralOne) {
    std::mt19937 rng(7);
    // The noise is per component: 0.5 / 500 / √2 is about 0.0007, and the two components across
    // the ray combine to an RMS of 0.001 rad, half a pixel at that focal length.
    const Tracks s = make_tracks(rng, 2, 150, 0.5 / 500 / std::sqrt(2.0), 0.1);
    Output general, two;
    std::srand(3);
    ASSERT_TRUE(run_mcs(s, general));
    // Seeded again with the same value, so both forms draw the same samples. Without this the
    // exact comparison of the inlier lists would not hold.
    std::srand(3);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(run_tcs(s, two));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nFRAMES: 1 and 3\n");
    EXPECT_EQ(two.inliers, general.inliers) << "the same draws give the same inliers";
    // The poses are compared with a tolerance, unlike the inliers: the two forms need not agree
    // bit for bit.
    EXPECT_LT((two.kf2.t - general.kf2.t).norm(), 0.01);
    EXPECT_LT((two.kf3.t - general.kf3.t).norm(), 0.01);
    EXPECT_LT(angle_deg(two.kf2.R, general.kf2.R), 0.05);
    EXPECT_LT(angle_deg(two.kf3.R, general.kf3.R), 0.05);
}

// Camera centres given with the wrong sign make the scale system's solution negative.
TEST(ThreeKeyframes, NegativeScalesFallBackToOne) {
    std::mt19937 rng(8);
    Tracks s = make_tracks(rng, 2, 40, 0.0, 0.0);
    // Changed after the tracks were made, so the bearings still come from the true centres and
    // contradict the ones handed to the solver.
    for (auto& c : s.c) c = -c;
    for (const bool two_cameras : {false, true}) {
        Output o;
        std::srand(4);
        CaptureLog log;
        testing::internal::CaptureStdout();
        // The return value is left unchecked; this test is about the messages.
        two_cameras ? run_tcs(s, o) : run_mcs(s, o);
        // Ends the capture and drops the text. Only one stdout capture can be active at a time, so
        // the next pass could not start its own otherwise.
        testing::internal::GetCapturedStdout();
        const std::string text = log.text();
        EXPECT_EQ(count_lines(text, "VERBOSE", "WARNING: Estimated scales aren't good. Use up to scale results."), 1)
            << two_cameras;
        // Only the general form logs the estimated scale; the two-camera form gives the warning
        // alone.
        EXPECT_EQ(count_lines(text, "VERBOSE", "INFO: Estimated scale = "), two_cameras ? 0 : 1);
    }
}

// One camera: no pair of cameras, a 1×1 zero system and scale 0 (not negative: no fallback).
TEST(ThreeKeyframes, OneCameraHasScaleZero) {
    std::mt19937 rng(12);
    Tracks s = make_tracks(rng, 2, 40, 0.0, 0.0);
    // All three per-camera lists shrink together, since lists of different lengths would be
    // rejected before any scale is computed.
    s.observations.resize(1);
    s.Rc.resize(1);
    s.c.resize(1);
    Output o;
    std::srand(6);
    CaptureLog log;
    run_mcs(s, o);
    const std::string text = log.text();
    EXPECT_EQ(count_lines(text, "VERBOSE", "Scale = 0\n"), 1);
    EXPECT_EQ(count_lines(text, "VERBOSE", "WARNING: Estimated scales"), 0);
    // t13 = (I − R13)·c0: keyframe 3 starts as the pure rotation about the camera centre.
    EXPECT_LT(angle_deg(o.kf3.R, s.kf[2].R), 1e-6);
}

TEST(ThreeKeyframes, TooFewTracksFailBeforeAnyPoseIsWritten) {
    std::mt19937 rng(9);
    Tracks s = make_tracks(rng, 2, 40, 0.0, 0.0);
    // All three keyframes of camera 1 are cut to four tracks, so the lists still have matching
    // shapes and the call gets past the shape checks to the inlier count.
    for (auto& list : s.observations[1]) list.resize(4);
    Output o;
    // This failure is reported at DEBUG, so the capture has to be opened at that level.
    CaptureLog log(fq::log::DEBUG);
    EXPECT_FALSE(run_mcs(s, o));
    EXPECT_EQ(count_lines(log.text(), "DEBUG", "ERROR: Don't have enough inliers (camera 1)"), 1);
    EXPECT_EQ(o.kf3.t, Eigen::Vector3d(7, 7, 7));
    EXPECT_EQ(o.kf2.t, Eigen::Vector3d(7, 7, 7));
    // Camera 0 was handled before camera 1 failed, so its inliers are already filled in. After a
    // failure of this kind the inlier lists are partial, while the poses keep their start values.
    EXPECT_EQ(o.inliers[0].size(), 40u);
    EXPECT_TRUE(o.inliers[1].empty());
}

// Keyframe-2 bearings that are not numbers: steps 1 to 3 do not read them, the keyframe-2 PnP fails.
TEST(ThreeKeyframes, FailingPnpLeavesKeyframeThreeWritten) {
    std::mt19937 rng(10);
    Tracks s = make_tracks(rng, 2, 40, 0.0, 0.0);
    // Camera 1, keyframe 2. The other camera and the other two keyframes stay exact, which is why
    // keyframe 3 can still be checked to 1e-6 below.
    for (auto& b : s.observations[1][1]) b = Eigen::Vector3d::Constant(std::nan(""));
    Output o;
    std::srand(5);
    CaptureLog log(fq::log::ERROR);
    EXPECT_FALSE(run_mcs(s, o));
    const std::string text = log.text();
    EXPECT_EQ(count_lines(text, "ERROR", "ERROR: Something wroing in calculation of APp(R2,t2)"), 1);
    // A false return does not mean untouched outputs: keyframe 3 already holds its accurate pose
    // when the keyframe-2 step gives up.
    EXPECT_LT((o.kf3.t - s.kf[2].t).norm(), 1e-6);
    EXPECT_NE(o.kf3.t, Eigen::Vector3d(7, 7, 7));
    EXPECT_EQ(o.kf2.t, Eigen::Vector3d(7, 7, 7));
}

TEST(ThreeKeyframes, ListsOfTheWrongShapeWriteNothing) {
    std::mt19937 rng(11);
    const Tracks good = make_tracks(rng, 2, 20, 0.0, 0.0);
    // The name identifies the case in a failure message; spoil damages one list of the copy it is
    // given.
    struct Case {
        const char* name;
        std::function<void(Tracks&)> spoil;
    };
    const std::vector<Case> cases = {
        {"no camera", [](Tracks& s) { s.Rc.clear(); }},
        {"missing observations", [](Tracks& s) { s.observations.pop_back(); }},
        {"missing translation", [](Tracks& s) { s.c.pop_back(); }},
        {"two keyframes", [](Tracks& s) { s.observations[1].pop_back(); }},
        {"unequal lists", [](Tracks& s) { s.observations[0][1].pop_back(); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so the damage does not add up and each shape error is tested
        // alone.
        Tracks s = good;
        c.spoil(s);
        Output o;
        // A recognisable start value: the shape checks must come before the inlier lists are
        // cleared, in contrast to the failure with too few tracks, which does change them.
        o.inliers = {{42}};
        CaptureLog log(fq::log::ERROR);
        EXPECT_FALSE(run_mcs(s, o)) << c.name;
        EXPECT_EQ(count_lines(log.text(), "ERROR"), 1) << c.name;
        EXPECT_EQ(o.inliers, std::vector<std::vector<std::uint32_t>>{{42}}) << c.name;
        EXPECT_EQ(o.kf3.t, Eigen::Vector3d(7, 7, 7)) << c.name;
    }
    // The two-camera form: unequal lists of one camera.
    Tracks s = good;
    // Camera 1 now has 19 bearings at keyframe 3 against 20 at the other two.
    s.observations[1][2].pop_back();
    Output o;
    CaptureLog log(fq::log::ERROR);
    EXPECT_FALSE(run_tcs(s, o));
    EXPECT_EQ(count_lines(log.text(), "ERROR"), 1);
}

}  // namespace
