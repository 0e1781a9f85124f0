// MLPnP against OpenCV's solvePnP (SQPnP and the iterative reprojection minimiser) on pinhole
// points turned into bearings, its weighted mode and its input checks.
#include "slam/geometry/mlpnp.h"

#include "pose_scenes.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <numeric>

namespace {

using namespace posetest;

std::vector<std::uint32_t> all_indices(std::size_t n) {
    std::vector<std::uint32_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0u);
    return idx;
}

// OpenCV's pose as camera → world rotation and camera centre.
void opencv_pose(const Scene& s, int method, Eigen::Matrix3d& R, Eigen::Vector3d& C) {
    std::vector<cv::Point3d> obj;
    std::vector<cv::Point2d> img;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        obj.emplace_back(s.points[i].x(), s.points[i].y(), s.points[i].z());
        img.emplace_back(s.pixels[i].x(), s.pixels[i].y());
    }
    cv::Mat K;
    cv::eigen2cv(pinhole_K(), K);
    cv::Mat rvec, tvec, Rcv;
    // The false argument makes OpenCV find its own starting pose, so it gets no hint from the true
    // one, and the empty matrix means no lens distortion.
    cv::solvePnP(obj, img, K, cv::Mat(), rvec, tvec, false, method);
    cv::Rodrigues(rvec, Rcv);
    Eigen::Matrix3d Rcw;
    Eigen::Vector3d tcw;
    cv::cv2eigen(Rcv, Rcw);
    cv::cv2eigen(tvec, tcw);
    // R is assigned first because the next line uses it: the camera centre is −Rcwᵀ·tcw, where
    // OpenCV's x = Rcw·X + tcw becomes zero.
    R = Rcw.transpose();
    C = -R * tcw;
}

// Takes a camera to world pose, as both mlpnp and opencv_pose return it, and measures it against
// the noisy pixels. The mean is per point, not per coordinate: if every point is off by (3, 4)
// pixels, the result is 5. The scene must hold at least one point.
double reprojection_rms(const Scene& s, const Eigen::Matrix3d& R, const Eigen::Vector3d& C) {
    double sum = 0;
    for (std::size_t i = 0; i < s.points.size(); ++i)
        sum += (pixel_of(R.transpose() * (s.points[i] - C)) - s.pixels[i]).squaredNorm();
    return std::sqrt(sum / double(s.points.size()));
}

// The planar flag is the branch expected from the solver; it is not passed to make_scene or to
// mlpnp.
struct ShapeCase {
    Shape shape;
    int n;
    bool planar;
};
// Each shape runs once with plenty of points and once with six, the smallest number accepted,
// since the bad-input test expects five to be refused.
const std::vector<ShapeCase> kShapes = {{Shape::General, 50, false},    {Shape::General, 6, false},
                                        {Shape::PlaneZ0, 50, true},     {Shape::PlaneZ0, 6, true},
                                        {Shape::TiltedPlane, 50, true}, {Shape::TiltedPlane, 6, true}};

TEST(Mlpnp, NoiseFreeScenesGiveTheExactPose) {
    for (const ShapeCase& c : kShapes) {
        for (int seed = 0; seed < 12; ++seed) {
            // Above the shape's multiple of 1000, six points use seeds 60 to 71 and fifty use 500
            // to 511, so no two scenes share a random stream.
            std::mt19937 rng(1000 * int(c.shape) + 10 * c.n + seed);
            const Scene s = make_scene(rng, c.shape, c.n);
            Eigen::Matrix3d R;
            Eigen::Vector3d t;
            CaptureLog log;
            ASSERT_TRUE(APp::mlpnp(s.bearings, s.points, {}, all_indices(s.points.size()), R, t));
            const std::string text = log.text();
            EXPECT_LT((R - s.Rwc).norm(), 1e-9) << "shape " << int(c.shape) << " n " << c.n << " seed " << seed;
            EXPECT_LT((t - s.C).norm(), 1e-9) << "shape " << int(c.shape) << " n " << c.n << " seed " << seed;
            EXPECT_EQ(count_of(text, "INFO: Planar configuration detected."), c.planar ? 1 : 0);
            EXPECT_EQ(count_of(text, "INFO: Use stochastic model"), 0);
            // One scene per row is also compared with OpenCV, which confirms that R and t mean
            // camera to world and camera centre independently of the scene's own values. The
            // tolerances are looser than those against the truth because OpenCV's own error enters
            // too.
            if (seed == 0) {
                Eigen::Matrix3d R_cv;
                Eigen::Vector3d C_cv;
                opencv_pose(s, cv::SOLVEPNP_SQPNP, R_cv, C_cv);
                EXPECT_LT(angle_deg(R, R_cv), 1e-5);
                EXPECT_LT((t - C_cv).norm(), 1e-6);
            }
        }
    }
}

// Points on a line also lie in a plane, yet they must not be taken for a planar scene. The return
// value is ignored, and R and t get starting values because nothing here relies on the call
// writing them; only the log is checked.
TEST(Mlpnp, CollinearPointsTakeTheGeneralBranch) {
    std::mt19937 rng(8);
    const Scene s = make_scene(rng, Shape::Collinear, 20);
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
    CaptureLog log;
    APp::mlpnp(s.bearings, s.points, {}, all_indices(s.points.size()), R, t);  // the pose is not determined
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "INFO: Planar configuration detected."), 0);
    EXPECT_EQ(count_of(text, "Error: "), 1) << "the general branch's sign test";
}

TEST(Mlpnp, NoisyPixelsReprojectAsWellAsOpenCVsIterativeSolver) {
    for (const Shape shape : {Shape::General, Shape::TiltedPlane}) {
        for (int seed = 0; seed < 5; ++seed) {
            std::mt19937 rng(40 + seed);
            const Scene s = make_scene(rng, shape, 60, 0.5);
            Eigen::Matrix3d R, R_cv;
            Eigen::Vector3d t, C_cv;
            ASSERT_TRUE(APp::mlpnp(s.bearings, s.points, {}, all_indices(s.points.size()), R, t));
            opencv_pose(s, cv::SOLVEPNP_ITERATIVE, R_cv, C_cv);
            const double ours = reprojection_rms(s, R, t), theirs = reprojection_rms(s, R_cv, C_cv);
            // Both poses are scored on the same pixels. MLPnP minimises residuals in the tangent
            // planes of the bearings, while OpenCV's solver minimises this pixel error directly
            // and so has the advantage. The 5 % allows for that: against 0.70 pixels, ours may
            // reach 0.735.
            EXPECT_LE(ours, 1.05 * theirs) << "shape " << int(shape) << " seed " << seed;
            EXPECT_LT(angle_deg(R, s.Rwc), 0.5);
        }
    }
}

// The covariances are used only when there are exactly as many as indices, here 30. A list of 29
// or 31 is no error: the solve succeeds and gives the unweighted pose.
TEST(Mlpnp, CovarianceListLengthSwitchesTheStochasticModel) {
    std::mt19937 rng(50);
    const Scene s = make_scene(rng, Shape::General, 30, 0.5);
    const auto idx = all_indices(30);
    Eigen::Matrix3d R0, R;
    Eigen::Vector3d t0, t;
    ASSERT_TRUE(APp::mlpnp(s.bearings, s.points, {}, idx, R0, t0));

    struct Case {
        std::size_t length;
        double scale;  // covariance = scale·I, with one anisotropic entry when scale < 0
        bool weighted;
        bool equal_to_unweighted;
    };
    // Identity weights cannot move the pose, so the rows with uneven covariances carry the proof:
    // 30 of them must change the result, and 31 must not, which shows that a list of the wrong
    // length is really ignored.
    for (const Case& c : {Case{30, 1.0, true, true}, Case{29, 1.0, false, true}, Case{31, 1.0, false, true},
                          Case{30, -1.0, true, false}, Case{31, -1.0, false, true}}) {
        APp::Matrices3d cov(c.length, Eigen::Matrix3d::Identity());
        // Only the sign of scale is read. A negative one gives every second point, from the first
        // on, variances 25, 1 and 4, so that points differ in weight as well as in direction.
        if (c.scale < 0)
            for (std::size_t i = 0; i < c.length; i += 2) cov[i] = Eigen::Vector3d(25, 1, 4).asDiagonal();
        CaptureLog log;
        ASSERT_TRUE(APp::mlpnp(s.bearings, s.points, cov, idx, R, t));
        EXPECT_EQ(count_of(log.text(), "INFO: Use stochastic model"), c.weighted ? 1 : 0) << c.length;
        // Adds the rotation and translation differences into one number. The gap between the
        // bounds 1e-10 and 1e-8 keeps rounding apart from a real effect of the weights.
        const double diff = (R - R0).norm() + (t - t0).norm();
        if (c.equal_to_unweighted)
            EXPECT_LT(diff, 1e-10) << c.length;
        else
            EXPECT_GT(diff, 1e-8) << c.length;
    }
}

TEST(Mlpnp, BadInputLeavesThePoseUntouched) {
    std::mt19937 rng(60);
    const Scene s = make_scene(rng, Shape::General, 8);
    const auto idx = all_indices(8);
    const APp::Vectors3d coincident(8, Eigen::Vector3d(1, 2, 3));
    const APp::Vectors3d short_points(s.points.begin(), s.points.begin() + 7);
    const APp::Matrices3d seven_cov(7, Eigen::Matrix3d::Identity());
    struct Case {
        const char* name;
        // points and cov are references, so each case must name a vector that outlives the loop
        // below. This is why the empty covariance list is a named variable and not a temporary.
        const APp::Vectors3d& points;
        const APp::Matrices3d& cov;
        std::vector<std::uint32_t> idx;
        const char* line;
    };
    const APp::Matrices3d none;
    // The scene has eight points, so index 8 is one past the end, and the message names the index
    // and then the count. The coincident points have valid sizes and indices and can only be
    // refused for their geometry.
    const std::vector<Case> cases = {
        {"index equal to the count", s.points, none, {0, 1, 2, 3, 4, 5, 6, 8},
         "ERROR: Something wrong in indice of corresponding at 8, maxID8"},
        {"five correspondences", s.points, none, {0, 1, 2, 3, 4}, ""},
        {"coincident points", coincident, none, idx, ""},
        {"short point list", short_points, none, idx, ""},
        // seven indices and seven covariances switch the model on; index 7 has no covariance
        {"covariance index past the list", s.points, seven_cov, {0, 1, 2, 3, 4, 5, 7}, ""},
    };
    for (const Case& c : cases) {
        APp::NullSpaces null_spaces;
        // Builds one null space per index so that the list length is right and each case fails for
        // its own reason. An index past the bearings gets the z axis instead, which keeps this
        // loop from reading out of range.
        for (std::uint32_t i : c.idx) {
            const Eigen::Vector3d b = i < s.bearings.size() ? s.bearings[i] : Eigen::Vector3d::UnitZ();
            Eigen::Matrix<double, 3, 2> N;
            // unitOrthogonal gives a unit vector at right angles to b, and the cross product adds
            // the second one, so the columns are an orthonormal basis of the bearing's tangent
            // plane.
            N.col(0) = b.unitOrthogonal();
            N.col(1) = b.cross(N.col(0));
            null_spaces.push_back(N);
        }
        // Twice the identity is no rotation, so a pose written by mistake could not be confused
        // with the starting value.
        Eigen::Matrix3d R = 2 * Eigen::Matrix3d::Identity();
        Eigen::Vector3d t(1, 2, 3);
        CaptureLog log(fq::log::ERROR);
        EXPECT_FALSE(APp::mlpnp(s.bearings, c.points, c.cov, c.idx, null_spaces, R, t)) << c.name;
        const std::string text = log.text();
        EXPECT_EQ(count_lines(text, "ERROR", c.line), 1) << c.name << ": " << text;
        EXPECT_EQ(count_lines(text, "ERROR"), 1) << c.name << ": " << text;
        EXPECT_EQ(R, 2 * Eigen::Matrix3d::Identity()) << c.name;
        EXPECT_EQ(t, Eigen::Vector3d(1, 2, 3)) << c.name;
    }
    // A null-space list of the wrong length.
    Eigen::Matrix3d R = 2 * Eigen::Matrix3d::Identity();
    // Seven null spaces for eight indices. Eigen leaves the entries of these matrices unset, so
    // the test rests on their number alone.
    Eigen::Vector3d t(1, 2, 3);
    EXPECT_FALSE(APp::mlpnp(s.bearings, s.points, none, idx, APp::NullSpaces(7), R, t));
    EXPECT_EQ(t, Eigen::Vector3d(1, 2, 3));
}

// Logging is set to NONE, so the captured text must have reached standard error without the
// logger, and the exact comparison shows that it carries no prefix. Seven indices are more than
// the six required, which leaves index 8 as the only reason to refuse.
TEST(Mlpnp, FirstOverloadWritesItsIndexErrorToStandardError) {
    std::mt19937 rng(61);
    const Scene s = make_scene(rng, Shape::General, 8);
    Eigen::Matrix3d R = 2 * Eigen::Matrix3d::Identity();
    Eigen::Vector3d t(1, 2, 3);
    CaptureLog log(fq::log::NONE);
    EXPECT_FALSE(APp::mlpnp(s.bearings, s.points, {}, {0, 1, 2, 3, 4, 5, 8}, R, t));
    EXPECT_EQ(log.text(), "ERROR: Something wrong in indice of corresponding at 8, maxID8\n");
    EXPECT_EQ(t, Eigen::Vector3d(1, 2, 3));
}

// The matrices are symmetric and positive definite, with determinants 1, 11 and 0.01.
TEST(Mlpnp, SquareRootOfTwoByTwo) {
    // Each entry is converted to Matrix2d because Identity() and finished() have different types,
    // and the list needs a single one.
    for (const Eigen::Matrix2d& M : {Eigen::Matrix2d(Eigen::Matrix2d::Identity()),
                                     Eigen::Matrix2d((Eigen::Matrix2d() << 4, 1, 1, 3).finished()),
                                     Eigen::Matrix2d((Eigen::Matrix2d() << 0.5, -0.2, -0.2, 0.1).finished())}) {
        const Eigen::Matrix2d S = APp::square_root_mat2x2(M);
        EXPECT_LT((S * S - M).norm(), 1e-14);
        // Squaring back to M does not settle the root: diag(1, −1) also squares to the identity,
        // but its determinant is −1. The sign check rules out such mixed roots.
        EXPECT_GT(S.determinant(), 0);
    }
}

}  // namespace
