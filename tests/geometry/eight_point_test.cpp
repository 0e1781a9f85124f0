// Eight-point relative pose with RANSAC against OpenCV's findEssentialMat + recoverPose on the same
// normalised points, and its input checks, sampling limits and index sampler.
#include "slam/geometry/eight_point.h"

#include "pose_scenes.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

using namespace posetest;

// Two views of points in front of both: R turns view-2 directions into view 1, t is camera 2's
// centre in view 1 (unit). outliers: that share of correspondences get a random second bearing.
struct TwoViews {
    // first[i], second[i] and outlier[i] describe one correspondence. make_two_views appends to
    // all three in the same pass, so their sizes stay equal.
    RPp::Bearings first, second;
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    std::vector<bool> outlier;
};

// Points are drawn in view 1 with x and y in [-2, 2) and z in [2, 6). The first bearing is X
// normalised, the second is Rᵀ·(X − t) normalised, which is the same point seen from camera 2. No
// noise is added, so every correspondence that is not an outlier fits (R, t) up to rounding.
TwoViews make_two_views(std::mt19937& rng, int n, double outlier_share) {
    std::uniform_real_distribution<double> u(-1, 1), u01(0, 1);
    TwoViews v;
    v.R = random_rotation(rng, 0.3);
    // Two views fix the translation only up to scale. With unit length the tests can compare it
    // directly with an estimated direction.
    v.t = Eigen::Vector3d(1.0, 0.2 * u(rng), 0.3 * u(rng)).normalized();
    for (int i = 0; i < n; ++i) {
        const Eigen::Vector3d X(2 * u(rng), 2 * u(rng), 4 + 2 * u(rng));
        v.first.push_back(X.normalized());
        Eigen::Vector3d b = (v.R.transpose() * (X - v.t)).normalized();
        // u01 draws from [0, 1), so a share of 0.0 can never mark an outlier.
        const bool out = u01(rng) < outlier_share;
        // The replacement has a positive z, so opencv_pose can still divide by it.
        if (out) b = Eigen::Vector3d(0.5 * u(rng), 0.5 * u(rng), 1).normalized();
        v.second.push_back(b);
        v.outlier.push_back(out);
    }
    return v;
}

// OpenCV on the normalised points (x/z, y/z) with an identity camera; returned in this module's
// convention: R = R_cvᵀ, t = −R_cvᵀ·t_cv.
void opencv_pose(const TwoViews& v, double threshold, Eigen::Matrix3d& R, Eigen::Vector3d& t) {
    std::vector<cv::Point2d> p1, p2;
    for (std::size_t i = 0; i < v.first.size(); ++i) {
        p1.emplace_back(v.first[i].x() / v.first[i].z(), v.first[i].y() / v.first[i].z());
        p2.emplace_back(v.second[i].x() / v.second[i].z(), v.second[i].y() / v.second[i].z());
    }
    // OpenCV's essential matrix maps view-1 points to view-2 epipolar lines: its pose takes view 1
    // into view 2, so view 2 is cv's second camera.
    cv::Mat mask;
    // With a focal of 1 the threshold is in normalised image units, not pixels. The mask filled
    // here tells recoverPose which points to use.
    const cv::Mat E = cv::findEssentialMat(p1, p2, 1.0, cv::Point2d(0, 0), cv::RANSAC, 0.999, threshold, mask);
    cv::Mat Rcv, tcv;
    // OpenCV may return several 3×3 solutions stacked by rows, so only the first three rows are
    // passed on.
    cv::recoverPose(E.rowRange(0, 3), p1, p2, Rcv, tcv, 1.0, cv::Point2d(0, 0), mask);
    Eigen::Matrix3d Re;
    Eigen::Vector3d te;
    cv::cv2eigen(Rcv, Re);
    cv::cv2eigen(tcv, te);
    // Inverting X2 = Rcv·X1 + tcv gives X1 = Rcvᵀ·X2 − Rcvᵀ·tcv. The rotation is therefore
    // transposed, and the new translation is the centre of camera 2 in view 1.
    R = Re.transpose();
    t = (-Re.transpose() * te).normalized();
}

// The RANSAC from (R, t) with rand seeded, and the lines it logs at VERBOSE.
std::string ransac_logged(const TwoViews& v, unsigned seed, Eigen::Matrix3d& R, Eigen::Vector3d& t,
                          std::vector<unsigned>& inliers) {
    // Samples are drawn with std::rand, so seeding right before the call makes the run repeatable.
    std::srand(seed);
    // The capture has to exist before the RANSAC runs, and its text is copied into the return
    // value before it is destroyed.
    CaptureLog log;
    RPp::eight_pts_ransac(v.first, v.second, inliers, R, t);
    return log.text();
}

// On exact data any well-conditioned sample of eight explains all 40 correspondences, so the log
// must report a single iteration. The bound against the truth is 1e-9; the one against OpenCV is
// 1e-6, which leaves room for OpenCV's own numerical error.
TEST(EightPoint, NoiseFreeMatchesOpenCVInOneIteration) {
    for (int seed = 0; seed < 5; ++seed) {
        std::mt19937 rng(seed);
        const TwoViews v = make_two_views(rng, 40, 0.0);
        Eigen::Matrix3d R_cv;
        Eigen::Vector3d t_cv;
        opencv_pose(v, 1e-6, R_cv, t_cv);

        Eigen::Matrix3d R = Eigen::Matrix3d::Zero();
        Eigen::Vector3d t = Eigen::Vector3d::Zero();
        std::vector<unsigned> inliers;
        const std::string text = ransac_logged(v, 1, R, t, inliers);

        EXPECT_LT((R - v.R).norm(), 1e-9) << "seed " << seed;
        EXPECT_LT((t - v.t).norm(), 1e-9) << "seed " << seed;
        EXPECT_LT((R - R_cv).norm(), 1e-6) << "seed " << seed;
        EXPECT_LT((t - t_cv).norm(), 1e-6) << "seed " << seed;
        EXPECT_EQ(inliers.size(), 40u);
        EXPECT_EQ(count_of(text, "Number of iterations: 1\n"), 1) << text;
    }
}

// With about 70 % inliers, a sample of eight is free of outliers with probability 0.7⁸ ≈ 0.058.
// The limit formula tested below then asks for log 0.01 / log(1 − 0.058) ≈ 78 iterations, which is
// under the cap of 100.
TEST(EightPoint, OutliersRecoverTheInlierSetAndOpenCVsRotation) {
    for (int seed = 0; seed < 3; ++seed) {
        std::mt19937 rng(100 + seed);
        const TwoViews v = make_two_views(rng, 300, 0.3);
        Eigen::Matrix3d R_cv;
        Eigen::Vector3d t_cv;
        // 0.1° of angular error on a focal of 1.
        opencv_pose(v, 0.0017, R_cv, t_cv);

        Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
        Eigen::Vector3d t = Eigen::Vector3d::Zero();
        std::vector<unsigned> inliers;
        std::srand(7 + seed);
        RPp::eight_pts_ransac(v.first, v.second, inliers, R, t);

        // Only true inliers are counted. A random bearing can happen to fit the epipolar geometry,
        // so an accepted outlier does not fail the test.
        std::size_t true_inliers = 0, found = 0;
        for (std::size_t i = 0; i < v.outlier.size(); ++i) {
            if (v.outlier[i]) continue;
            ++true_inliers;
            // binary_search needs ascending indices; the is_sorted check after the loop confirms
            // that this count can be relied on.
            if (std::binary_search(inliers.begin(), inliers.end(), unsigned(i))) ++found;
        }
        EXPECT_GE(double(found), 0.99 * double(true_inliers));
        EXPECT_TRUE(std::is_sorted(inliers.begin(), inliers.end()));
        EXPECT_LT(angle_deg(R, R_cv), 0.1);
        // The inlier bearings carry no noise, so the rotation has to match the truth far more
        // closely than it matches OpenCV's estimate, which was found with a loose threshold.
        EXPECT_LT(angle_deg(R, v.R), 1e-6);
    }
}

// Eight correspondences are the minimum, and both lists must have the same length. A rejected call
// logs one error, empties the inlier list, leaves R and t as they were and takes no number from
// std::rand.
TEST(EightPoint, TooFewOrMismatchedCorrespondencesDrawNothing) {
    std::mt19937 rng(3);
    const TwoViews v = make_two_views(rng, 10, 0.0);
    struct Case {
        std::size_t first, second;
    };
    // {7, 7} is one short of the minimum. {9, 8} and {8, 10} have enough on both sides and fail
    // only because the lengths differ.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{7, 7}, Case{9, 8}, Case{8, 10}}) {
        const RPp::Bearings a(v.first.begin(), v.first.begin() + c.first);
        const RPp::Bearings b(v.second.begin(), v.second.begin() + c.second);
        // The outputs start with recognisable values, so a cleared list and an untouched pose can
        // be told apart from defaults.
        std::vector<unsigned> inliers = {1, 2, 3};
        Eigen::Matrix3d R = 2 * Eigen::Matrix3d::Identity();
        Eigen::Vector3d t(1, 2, 3);
        std::srand(5);
        // This is the first number after seeding with 5. The generator is then reseeded, so the
        // std::rand after the call returns the same number only if the call drew none.
        const int before = std::rand();
        std::srand(5);
        CaptureLog log(fq::log::ERROR);
        RPp::eight_pts_ransac(a, b, inliers, R, t);
        EXPECT_EQ(count_lines(log.text(), "ERROR"), 1) << c.first << " " << c.second;
        EXPECT_TRUE(inliers.empty());
        EXPECT_EQ(R, 2 * Eigen::Matrix3d::Identity());
        EXPECT_EQ(t, Eigen::Vector3d(1, 2, 3));
        EXPECT_EQ(std::rand(), before) << "nothing drawn";
    }
}

// The first selection holds seven valid indices and 12, one past the last of the 12 bearings: a
// single bad index must reject the whole selection. The empty selection must also log one error
// and leave the pose alone.
TEST(EightPoint, BadSelectionWritesNothing) {
    std::mt19937 rng(4);
    const TwoViews v = make_two_views(rng, 12, 0.0);
    struct Case {
        std::vector<unsigned> selection;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2, 3, 4, 5, 6, 12}, "ERROR: Current index 12 >= 12 (eigensolver() function)"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        Eigen::Matrix3d R = 2 * Eigen::Matrix3d::Identity();
        Eigen::Vector3d t(1, 2, 3);
        CaptureLog log(fq::log::ERROR);
        RPp::eight_pts(v.first, v.second, c.selection, R, t);
        EXPECT_EQ(count_lines(log.text(), "ERROR", c.line), 1);
        EXPECT_EQ(R, 2 * Eigen::Matrix3d::Identity());
        EXPECT_EQ(t, Eigen::Vector3d(1, 2, 3));
    }
}

TEST(EightPoint, NonFiniteBearingsGiveNoCandidate) {
    std::mt19937 rng(6);
    TwoViews v = make_two_views(rng, 10, 0.0);
    // Index 2 is part of the selection below, so the NaN does reach the solver. R and t must then
    // keep the values set before the call.
    v.first[2] = Eigen::Vector3d::Constant(std::nan(""));
    Eigen::Matrix3d R = 2 * Eigen::Matrix3d::Identity();
    Eigen::Vector3d t(1, 2, 3);
    RPp::eight_pts(v.first, v.second, {0, 1, 2, 3, 4, 5, 6, 7}, R, t);
    EXPECT_EQ(R, 2 * Eigen::Matrix3d::Identity());
    EXPECT_EQ(t, Eigen::Vector3d(1, 2, 3));
}

TEST(EightPoint, DistancesMarkFailedTriangulations) {
    std::mt19937 rng(5);
    TwoViews v = make_two_views(rng, 9, 0.0);
    // Rays that diverge backwards: the triangulation fails.
    v.second[3] = -v.second[3];
    // The stale entry shows that the function replaces the vector's content: appending would give
    // 10 entries instead of 9.
    std::vector<double> d = {42};
    RPp::getSelectedDistancesToModel(v.first, v.second, v.R, v.t, d);
    ASSERT_EQ(d.size(), 9u);
    // A failed triangulation keeps its slot with the marker −1, so d[j] still belongs to
    // correspondence j.
    EXPECT_EQ(d[3], -1.0);
    for (std::size_t j = 0; j < 9; ++j)
        if (j != 3) {
            EXPECT_NEAR(d[j], 0.0, 1e-12);
        }
}

// The limit is log 0.01 / log(1 − w⁸), the number of samples of eight needed to draw at least one
// without outliers with 99 % confidence. Where the quotient is zero or infinite the current limit
// is kept, and the cap of 100 applies in both cases.
TEST(EightPoint, IterationLimitFollowsTheInlierRatio) {
    struct Case {
        // The limit in force before the call, which is also the fallback when the formula gives
        // nothing usable.
        unsigned limit;
        double w;
        unsigned expected;
    };
    const std::vector<Case> cases = {
        {10, 1.0, 10},    // w⁸ = 1: the formula gives 0, the limit stays
        {10, 0.5, 100},   // 1176, capped
        {10, 0.9, 8},     // log 0.01 / log(1 − 0.9⁸) = 8.2
        {37, 0.9, 8},     // the limit may go down
        {10, 0.05, 100},  // about 1.2e11: beyond the cap, no integer overflow
        {10, 1e-3, 10},   // 1 − w⁸ rounds to 1: the quotient is infinite, the limit stays
        {10, 0.0, 10},
        {200, 1.0, 100},  // never above 100
    };
    for (const Case& c : cases)
        EXPECT_EQ(RPp::detail::ransac_iteration_limit(c.limit, c.w), c.expected) << c.limit << " " << c.w;
}

// With every correspondence an inlier the ratio is 1, so the limit stays at its starting 10, as in
// the first row of the table above. The loop must stop early on the perfect fit, hence no warning
// about reaching the maximum.
TEST(EightPoint, ExactDataEndsAtTheFirstHypothesis) {
    std::mt19937 rng(9);
    const TwoViews v = make_two_views(rng, 20, 0.0);
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
    std::vector<unsigned> inliers;
    const std::string text = ransac_logged(v, 11, R, t, inliers);
    EXPECT_EQ(count_of(text, "maxIterRANSAC=10\n"), 1);
    EXPECT_EQ(count_of(text, "nSamples= 8"), 1);
    EXPECT_EQ(count_of(text, "WARNING: Reached maximum iterations!"), 0);
}

// Drawing k of n must give k different indices below n. With k = n = 60 that means every index
// exactly once, and a request for more than n, such as 9 of 8, gives an empty result.
TEST(EightPoint, RandSubsetIdDrawsDistinctIndices) {
    std::srand(17);
    struct Case {
        std::uint64_t k, n;
        std::size_t size;
    };
    for (const Case c : {Case{8, 8, 8}, Case{5, 1000, 5}, Case{60, 60, 60}, Case{0, 3, 0}, Case{9, 8, 0}, Case{1, 0, 0}}) {
        // The leftover 99 must disappear: it would break the size check, and it is out of range
        // for most of the cases.
        std::vector<unsigned> out = {99};
        RPp::randSubsetId(c.k, c.n, out);
        ASSERT_EQ(out.size(), c.size) << c.k << " of " << c.n;
        const std::set<unsigned> distinct(out.begin(), out.end());
        EXPECT_EQ(distinct.size(), out.size());
        for (unsigned i : out) EXPECT_LT(i, c.n);
    }
}

}  // namespace
