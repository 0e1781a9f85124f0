// Multi-camera MLPnP: exact rig poses for central and non-central rigs in both branches, agreement
// with single-camera MLPnP, noisy accuracy against OpenCV's per-camera solvePnP, and input checks.
#include "slam/geometry/mcs_mlpnp.h"

#include "pose_scenes.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <numeric>

namespace {

using namespace posetest;

// Each camera's list counts from 0 into that camera's own bearings, not through the whole rig:
// counts {2, 2, 2} give {0, 1} three times. emplace_back with a size appends that many zeros,
// which iota then overwrites.
std::vector<std::vector<std::uint32_t>> all_indices(const RigScene& s) {
    std::vector<std::vector<std::uint32_t>> idx;
    for (const auto& b : s.bearings) {
        idx.emplace_back(b.size());
        std::iota(idx.back().begin(), idx.back().end(), 0u);
    }
    return idx;
}

// Goes through the overload that takes no null spaces. Leaving cov out passes an empty outer list,
// which requests the unweighted solution; any other list is handed on unchanged, so the covariance
// test can vary its length.
bool solve(const RigScene& s, Eigen::Matrix3d& R, Eigen::Vector3d& t, const std::vector<APp::Matrices3d>& cov = {}) {
    return APp::mcs_mlpnp(s.bearings, s.points, cov, all_indices(s), s.Rc, s.c, R, t);
}

// An identity mounting with a zero centre makes the rig frame and the camera frame the same, so
// both solvers must return the same pose. The scene is noisy on purpose: the estimate then differs
// from the true pose, and agreement to 1e-12 shows that the two compute alike, not merely that
// both reach the truth.
TEST(McsMlpnp, OneCameraEqualsMlpnp) {
    for (const bool planar : {false, true}) {
        std::mt19937 rng(planar ? 2 : 1);
        const RigScene s = make_rig_scene(rng, {Eigen::Matrix3d::Identity()}, {Eigen::Vector3d::Zero()}, {40}, planar, 0.5);
        Eigen::Matrix3d R, R1;
        Eigen::Vector3d t, t1;
        ASSERT_TRUE(solve(s, R, t));
        ASSERT_TRUE(APp::mlpnp(s.bearings[0], s.points[0], {}, all_indices(s)[0], R1, t1));
        EXPECT_LT((R - R1).norm(), 1e-12) << planar;
        EXPECT_LT((t - t1).norm(), 1e-12) << planar;
    }
}

TEST(McsMlpnp, NoiseFreeRigsGiveTheExactPose) {
    struct Case {
        const char* name;
        Mat3s Rc;
        Vec3s c;
        std::vector<int> counts;
    };
    // All three cameras share one centre, which makes the rig central, but that centre is not the
    // rig origin. A solver that returned the position of the shared centre instead of the rig
    // origin would miss s.t by the rotated offset.
    const Vec3s common(3, Eigen::Vector3d(0.2, -0.1, 0.05));
    // The counts are points per camera. {2, 2, 2} has no camera with enough points for a pose of
    // its own and reaches the smallest total accepted, six; five are refused in the bad-input
    // test. The rows with three for camera 0 catch code that relies on the first camera being well
    // filled.
    const std::vector<Case> cases = {
        {"non-central", three_rotations(), three_centres(), {20, 20, 20}},
        {"non-central, camera 0 with three", three_rotations(), three_centres(), {3, 20, 20}},
        {"non-central, six in all", three_rotations(), three_centres(), {2, 2, 2}},
        {"central, offset centre", three_rotations(), common, {20, 20, 20}},
        {"central, camera 0 with three", three_rotations(), common, {3, 10, 10}},
    };
    for (const Case& c : cases) {
        for (const bool planar : {false, true}) {
            for (int seed = 0; seed < 6; ++seed) {
                // General scenes use seeds 0 to 5 and planar ones 100 to 105, so the two kinds
                // never share a random stream.
                std::mt19937 rng(seed + (planar ? 100 : 0));
                const RigScene s = make_rig_scene(rng, c.Rc, c.c, c.counts, planar);
                Eigen::Matrix3d R;
                Eigen::Vector3d t;
                CaptureLog log;
                ASSERT_TRUE(solve(s, R, t)) << c.name;
                const std::string text = log.text();
                EXPECT_LT((R - s.R).norm(), 1e-9) << c.name << " planar " << planar << " seed " << seed;
                EXPECT_LT((t - s.t).norm(), 1e-9) << c.name << " planar " << planar << " seed " << seed;
                // An exact pose alone would not tell which branch produced it; this line must
                // appear once for a planar scene and not at all for a general one.
                EXPECT_EQ(count_lines(text, "VERBOSE", "INFO: Planar configuration detected."), planar ? 1 : 0);
                EXPECT_EQ(count_lines(text, "DEBUG"), 0) << "every progress line is VERBOSE";
            }
        }
    }
}

// Each camera alone through OpenCV's iterative solver, its pose composed with the true mounting:
// the rig estimates of the separate cameras.
TEST(McsMlpnp, NoisyRigIsAsAccurateAsOpenCVPerCamera) {
    double ours_t = 0, ours_r = 0, cv_t = 0, cv_r = 0;
    int cv_count = 0;
    for (int seed = 0; seed < 8; ++seed) {
        std::mt19937 rng(300 + seed);
        const RigScene s = make_rig_scene(rng, three_rotations(), three_centres(), {50, 50, 50}, false, 0.5);
        Eigen::Matrix3d R;
        Eigen::Vector3d t;
        ASSERT_TRUE(solve(s, R, t));
        ours_t += (t - s.t).norm();
        ours_r += angle_deg(R, s.R);
        cv::Mat K;
        cv::eigen2cv(pinhole_K(), K);
        // Every camera gets its own solvePnP from the same noisy pixels, and each result is turned
        // into a rig pose so that it can be compared with s.R and s.t.
        for (std::size_t i = 0; i < s.Rc.size(); ++i) {
            std::vector<cv::Point3d> obj;
            std::vector<cv::Point2d> img;
            for (std::size_t k = 0; k < s.points[i].size(); ++k) {
                obj.emplace_back(s.points[i][k].x(), s.points[i][k].y(), s.points[i][k].z());
                img.emplace_back(s.pixels[i][k].x(), s.pixels[i][k].y());
            }
            cv::Mat rvec, tvec, Rcv;
            cv::solvePnP(obj, img, K, cv::Mat(), rvec, tvec, false, cv::SOLVEPNP_ITERATIVE);
            cv::Rodrigues(rvec, Rcv);
            Eigen::Matrix3d Rcw;
            Eigen::Vector3d tcw;
            cv::cv2eigen(Rcv, Rcw);
            cv::cv2eigen(tvec, tcw);
            // OpenCV's pose maps world to camera, x = Rcw·X + tcw. Transposing gives camera to
            // world, and setting x = 0 gives the centre −Rcwᵀ·tcw.
            const Eigen::Matrix3d Rw = Rcw.transpose();
            const Eigen::Vector3d Cw = -Rw * tcw;
            // The mounting maps camera to rig, so Rw = R_rig·Rc and Cw = R_rig·c + t_rig. Solving
            // for the rig pose needs the rotation first, since the translation uses it to turn the
            // camera centre into world axes.
            const Eigen::Matrix3d R_rig = Rw * s.Rc[i].transpose();
            const Eigen::Vector3d t_rig = Cw - R_rig * s.c[i];
            cv_t += (t_rig - s.t).norm();
            cv_r += angle_deg(R_rig, s.R);
            ++cv_count;
        }
    }
    // Our sums hold one error per scene, 8 in all, while OpenCV's hold one per camera and scene,
    // 24 in all. Each needs its own divisor for the means to be comparable.
    ours_t /= 8;
    ours_r /= 8;
    cv_t /= cv_count;
    cv_r /= cv_count;
    // Three cameras together see three times the points: no worse than one camera alone.
    EXPECT_LT(ours_t, 1.5 * cv_t) << ours_t << " m against " << cv_t;
    EXPECT_LT(ours_r, 1.5 * cv_r) << ours_r << "° against " << cv_r;
}

// Weighting is switched on only when there is one covariance list per camera. With 2 or 4 lists
// for three cameras the solve still succeeds, but unweighted. Identity covariances weight all
// points equally, so the pose stays the same in each case and the log line is what shows the
// switch.
TEST(McsMlpnp, CovarianceListsPerCameraSwitchTheStochasticModel) {
    std::mt19937 rng(7);
    const RigScene s = make_rig_scene(rng, three_rotations(), three_centres(), {15, 15, 15}, false, 0.5);
    Eigen::Matrix3d R0, R;
    Eigen::Vector3d t0, t;
    ASSERT_TRUE(solve(s, R0, t0));
    // Fifteen entries match the 15 points of each camera, so the outer length is the only thing
    // that varies between the cases.
    const APp::Matrices3d identities(15, Eigen::Matrix3d::Identity());
    struct Case {
        std::size_t lists;
        bool weighted;
    };
    for (const Case c : {Case{3, true}, Case{2, false}, Case{4, false}}) {
        CaptureLog log;
        ASSERT_TRUE(solve(s, R, t, std::vector<APp::Matrices3d>(c.lists, identities)));
        EXPECT_EQ(count_lines(log.text(), "VERBOSE", "INFO: Use stochastic model"), c.weighted ? 1 : 0) << c.lists;
        EXPECT_LT((R - R0).norm() + (t - t0).norm(), 1e-10) << c.lists;
    }
}

// Each case damages one part of a copy of a valid scene and passes it to both overloads. Both must
// return false, report one error and leave R and t as they were.
TEST(McsMlpnp, BadInputLeavesThePoseUntouched) {
    std::mt19937 rng(8);
    const RigScene s = make_rig_scene(rng, three_rotations(), three_centres(), {5, 5, 5}, false);
    const auto idx = all_indices(s);
    struct Case {
        const char* name;
        // The arguments are, in order, points, indices, rotations, centres and covariances. The
        // bearings are not offered, so they stay valid in every case.
        std::function<void(std::vector<APp::Vectors3d>&, std::vector<std::vector<std::uint32_t>>&, APp::Matrices3d&,
                           APp::Vectors3d&, std::vector<APp::Matrices3d>&)>
            spoil;
        const char* line;
    };
    // Each camera has five points, so index 5 is one past the last valid one, and the message
    // gives the index and then the count. The five correspondences are split 2 + 2 + 1, so the
    // total has to be checked over the whole rig.
    const std::vector<Case> cases = {
        {"index equal to the count", [](auto&, auto& i, auto&, auto&, auto&) { i[1].push_back(5); },
         "ERROR: Something wrong in indice of corresponding at 5, maxID5"},
        {"five correspondences", [](auto&, auto& i, auto&, auto&, auto&) { i = {{0, 1}, {0, 1}, {0}}; }, ""},
        {"short point list", [](auto& p, auto&, auto&, auto&, auto&) { p[2].pop_back(); }, ""},
        {"missing point list", [](auto& p, auto&, auto&, auto&, auto&) { p.pop_back(); }, ""},
        {"missing index list", [](auto&, auto& i, auto&, auto&, auto&) { i.pop_back(); }, ""},
        {"missing rotation", [](auto&, auto&, auto& r, auto&, auto&) { r.pop_back(); }, ""},
        {"missing centre", [](auto&, auto&, auto&, auto& c, auto&) { c.pop_back(); }, ""},
        {"covariance list too short",
         [](auto&, auto&, auto&, auto&, auto& cov) { cov.assign(3, APp::Matrices3d(5, Eigen::Matrix3d::Identity())); cov[1].pop_back(); },
         ""},
        {"coincident points",
         [](auto& p, auto&, auto&, auto&, auto&) {
             // Sizes and indices all stay valid here, so the refusal has to come from the geometry
             // of the points.
             for (auto& list : p)
                 for (auto& x : list) x = Eigen::Vector3d(1, 1, 1);
         },
         ""},
    };
    for (const Case& c : cases) {
        auto points = s.points;
        auto indices = idx;
        auto rotations = s.Rc;
        auto centres = s.c;
        std::vector<APp::Matrices3d> cov;
        c.spoil(points, indices, rotations, centres, cov);
        // One flat list serves all cameras, with one entry per index. It is built after the damage
        // so that its length follows the changed lists: 5 + 6 + 5 = 16 when an index is added, 10
        // when a camera's list is missing. A wrong length would be a second error and hide the one
        // under test.
        APp::NullSpaces null_spaces;
        for (std::size_t i = 0; i < indices.size() && i < s.bearings.size(); ++i)
            null_spaces.resize(null_spaces.size() + indices[i].size(), Eigen::Matrix<double, 3, 2>::Identity());
        for (const bool eight_arguments : {false, true}) {
            // Twice the identity is not a rotation, so no valid result could equal it and pass for
            // an untouched output. Both values are set anew for each overload.
            Eigen::Matrix3d R = 2 * Eigen::Matrix3d::Identity();
            Eigen::Vector3d t(1, 2, 3);
            CaptureLog log(fq::log::ERROR);
            const bool ok = eight_arguments
                                ? APp::mcs_mlpnp(s.bearings, points, cov, indices, rotations, centres, R, t)
                                : APp::mcs_mlpnp(s.bearings, points, cov, indices, null_spaces, rotations, centres, R, t);
            EXPECT_FALSE(ok) << c.name;
            const std::string text = log.text();
            // The form without null spaces writes the bare message, so the whole captured text is
            // compared. Otherwise the message is looked for among the ERROR lines, and the second
            // count rules out further errors with another text.
            if (eight_arguments && std::string(c.line).size() > 0) {
                EXPECT_EQ(text, std::string(c.line) + "\n") << c.name;
            } else {
                EXPECT_EQ(count_lines(text, "ERROR", c.line), 1) << c.name << ": " << text;
                EXPECT_EQ(count_lines(text, "ERROR"), 1) << c.name << ": " << text;
            }
            EXPECT_EQ(R, 2 * Eigen::Matrix3d::Identity()) << c.name;
            EXPECT_EQ(t, Eigen::Vector3d(1, 2, 3)) << c.name;
        }
    }
}

TEST(McsMlpnp, OutputIsRigToWorld) {
    std::mt19937 rng(9);
    const RigScene s = make_rig_scene(rng, three_rotations(), three_centres(), {10, 10, 10}, false);
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    ASSERT_TRUE(solve(s, R, t));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < s.points[i].size(); ++k) {
            // Undoes the pose in two steps, world to rig with Rᵀ(X − t) and rig to camera with
            // Rcᵀ(x − c). An inverted output or a swapped mounting would turn the point away from
            // its bearing.
            const Eigen::Vector3d in_camera = s.Rc[i].transpose() * (R.transpose() * (s.points[i][k] - t) - s.c[i]);
            // The cross product of two unit vectors has the sine of their angle as its length, so
            // the bound is about 1e-9 radians.
            EXPECT_LT(in_camera.normalized().cross(s.bearings[i][k]).norm(), 1e-9);
        }
}

}  // namespace
