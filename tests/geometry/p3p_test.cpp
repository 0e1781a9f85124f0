#include "slam/geometry/p3p.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

template <typename T>
using Vec3 = Eigen::Matrix<T, 3, 1>;

struct P3pCase {
    Eigen::Matrix3d R;  // camera to world
    Eigen::Vector3d C;  // camera centre
    Eigen::Vector3d P[3];
};

// A camera within 1 m of the origin, three points 2-6 m in front of it inside a 90° cone.
P3pCase random_case(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    P3pCase k;
    k.R = Eigen::AngleAxisd(M_PI * std::abs(u(rng)), Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized())
              .toRotationMatrix();
    k.C = Eigen::Vector3d(u(rng), u(rng), u(rng));
    for (auto& P : k.P) {
        const Eigen::Vector3d pc(u(rng), u(rng), 1.0);
        P = k.R * (pc * (4.0 + 2.0 * u(rng))) + k.C;
    }
    return k;
}

template <typename T>
bool contains(const fq::Transform_<T>* sols, int n, const Eigen::Matrix3d& R, const Eigen::Vector3d& C, double tol) {
    for (int j = 0; j < n; ++j) {
        const Eigen::Matrix3d Rj = sols[j].R.template cast<double>();
        const Eigen::Vector3d Cj = sols[j].t.template cast<double>();
        if ((Rj - R).cwiseAbs().maxCoeff() < tol && (Cj - C).cwiseAbs().maxCoeff() < tol) return true;
    }
    return false;
}

template <typename T>
class SolveP3p : public testing::Test {
protected:
    static constexpr double kTol = std::is_same_v<T, double> ? 1e-6 : 1e-3;

    static bool solve(const P3pCase& k, const int order[3], fq::Transform_<T>* out) {
        Vec3<T> P[3], f[3];
        for (int i = 0; i < 3; ++i) {
            P[i] = k.P[order[i]].template cast<T>();
            f[i] = (k.R.transpose() * (k.P[order[i]] - k.C)).normalized().template cast<T>();
        }
        return w::solve_p3p<T>(P[0], P[1], P[2], f[0], f[1], f[2], out);
    }
};
using Scalars = testing::Types<float, double>;
TYPED_TEST_SUITE(SolveP3p, Scalars);

TYPED_TEST(SolveP3p, RecoversThePoseAndIgnoresTheOrderOfTheFirstTwo) {
    using T = TypeParam;
    std::mt19937 rng(17);
    int found = 0;
    const int trials = 500;
    for (int i = 0; i < trials; ++i) {
        const P3pCase k = random_case(rng);
        fq::Transform_<T> a[4], b[4];
        const int forward[3] = {0, 1, 2}, swapped[3] = {1, 0, 2};
        ASSERT_TRUE(this->solve(k, forward, a));
        ASSERT_TRUE(this->solve(k, swapped, b));
        found += contains(a, 4, k.R, k.C, this->kTol);
        for (int j = 0; j < 4; ++j) {
            // Both orders reach the same computation, so the sets are identical.
            EXPECT_TRUE((a[j].R.array() == b[j].R.array()).all() || !a[j].R.allFinite());
            EXPECT_TRUE((a[j].t.array() == b[j].t.array()).all() || !a[j].t.allFinite());
        }
    }
    // Random draws include ill-conditioned triples (a third bearing almost in the plane of the
    // first two, a camera near the points' circumscribed cylinder), where the closed form loses
    // digits: about 2 % of these draws miss 1e-3 in single precision, none misses 1e-6 in double.
    EXPECT_GE(found, trials * (std::is_same_v<T, double> ? 99 : 95) / 100);
}

TYPED_TEST(SolveP3p, CollinearPointsLeaveTheOutputsUntouched) {
    using T = TypeParam;
    fq::Transform_<T> out[4];
    for (auto& o : out) o.t.setConstant(T(7));
    const Vec3<T> f(T(0), T(0), T(1));
    for (const Vec3<T>& P3 : {Vec3<T>(T(2), T(4), T(6)), Vec3<T>(T(1), T(2), T(3))}) {
        EXPECT_FALSE(w::solve_p3p<T>(Vec3<T>(T(1), T(2), T(3)), Vec3<T>(T(3), T(6), T(9)), P3, f, f, f, out));
        for (const auto& o : out) {
            EXPECT_EQ(o.t, Vec3<T>::Constant(T(7)));
            EXPECT_EQ(o.R, (Eigen::Matrix<T, 3, 3>::Identity()));
        }
    }
}

TYPED_TEST(SolveP3p, QuarticRootsAsSortedRealParts) {
    using T = TypeParam;
    const double tol = std::is_same_v<T, double> ? 1e-9 : 2e-3;
    const auto sorted = [](Eigen::Matrix<T, 4, 1> r) {
        std::sort(r.data(), r.data() + 4);
        return r;
    };
    // 2(u − 1)(u + 2)(u − 3)(u − 0.5) = 2u⁴ − 5u³ − 8u² + 17u − 6.
    const Eigen::Matrix<T, 4, 1> four = sorted(w::solve_quartic<T>(T(2), T(-5), T(-8), T(17), T(-6)));
    const double expected[4] = {-2.0, 0.5, 1.0, 3.0};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(double(four[i]), expected[i], tol);
    // (u² + 1)(u − 2)(u + 1) = u⁴ − u³ − u² − u − 2: the complex pair gives its real part 0 twice.
    const Eigen::Matrix<T, 4, 1> two = sorted(w::solve_quartic<T>(T(1), T(-1), T(-1), T(-1), T(-2)));
    const double expected2[4] = {-1.0, 0.0, 0.0, 2.0};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(double(two[i]), expected2[i], tol);
}

// OpenCV's solutions for the normalised image points of `k` (unit focal length, no distortion),
// as camera → world rotations and camera centres.
std::vector<fq::Transform_<double>> open_cv_p3p(const P3pCase& k, int flag) {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (const Eigen::Vector3d& P : k.P) {
        object.emplace_back(P.x(), P.y(), P.z());
        const Eigen::Vector3d pc = k.R.transpose() * (P - k.C);
        image.emplace_back(pc.x() / pc.z(), pc.y() / pc.z());
    }
    std::vector<cv::Mat> rvecs, tvecs;
    const int n = cv::solveP3P(object, image, cv::Mat::eye(3, 3, CV_64F), cv::noArray(), rvecs, tvecs, flag);
    std::vector<fq::Transform_<double>> sols;
    for (int s = 0; s < n; ++s) {
        cv::Mat Rcv;
        cv::Rodrigues(rvecs[std::size_t(s)], Rcv);
        Eigen::Matrix3d R;
        Eigen::Vector3d t;
        cv::cv2eigen(Rcv, R);
        cv::cv2eigen(tvecs[std::size_t(s)], t);
        sols.emplace_back(R.transpose(), -(R.transpose() * t));
    }
    return sols;
}

// Corners on the optical axis, the others on the image axes: the third bearing then has no
// component across the plane of the first two in some orders, where the closed form divides by
// that component. Every order of the three corners finds the pose, and OpenCV's solvers agree on
// its rotation.
TEST(SolveP3p, CornerOnTheOpticalAxis) {
    struct Row {
        const char* name;
        Eigen::Vector3d pc[3];  // camera-frame points
    };
    const Row rows[] = {
        {"axis, x axis, y axis", {{0, 0, 4}, {1, 0, 5}, {0, 0.6, 3.5}}},
        {"axis, y axis, x axis", {{0, 0, 4}, {0, 0.6, 3.5}, {1, 0, 5}}},
        {"corner at the principal point, a slanted board", {{0, 0, 3}, {0.5, 0, 3.4}, {0, 0.7, 2.8}}},
        {"axis, diagonal, y axis", {{0, 0, 2}, {0.7, 0.7, 2.5}, {0, -0.4, 2.2}}},
    };
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.3, Eigen::Vector3d(0.2, 1, 0.1).normalized()).toRotationMatrix();
    const Eigen::Vector3d C(0.1, -0.2, 0.3);
    const int orders[6][3] = {{0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};
    for (const Row& row : rows) {
        for (const auto& order : orders) {
            SCOPED_TRACE(std::string(row.name) + " in order " + std::to_string(order[0]) + std::to_string(order[1]) +
                         std::to_string(order[2]));
            P3pCase k{R, C, {}};
            Eigen::Vector3d f[3];
            for (int i = 0; i < 3; ++i) {
                k.P[i] = R * row.pc[order[i]] + C;
                f[i] = row.pc[order[i]].normalized();
            }
            fq::Transform_<double> ours[4];
            ASSERT_TRUE(w::solve_p3p<double>(k.P[0], k.P[1], k.P[2], f[0], f[1], f[2], ours));
            EXPECT_TRUE(contains(ours, 4, R, C, 1e-9));
            for (const int flag : {cv::SOLVEPNP_P3P, cv::SOLVEPNP_AP3P}) {
                const std::vector<fq::Transform_<double>> theirs = open_cv_p3p(k, flag);
                EXPECT_TRUE(contains(theirs.data(), int(theirs.size()), R, C, 1e-6)) << "OpenCV solver " << flag;
            }
        }
    }
}

// OpenCV's two P3P solvers on the same normalised data: the true pose is in each set.
TEST(SolveP3p, TruePoseIsAmongOpenCvSolutionsToo) {
    std::mt19937 rng(23);
    int both = 0;
    const int trials = 100;
    for (int i = 0; i < trials; ++i) {
        const P3pCase k = random_case(rng);
        Eigen::Vector3d f[3];
        for (int j = 0; j < 3; ++j) f[j] = (k.R.transpose() * (k.P[j] - k.C)).normalized();
        fq::Transform_<double> ours[4];
        ASSERT_TRUE(w::solve_p3p<double>(k.P[0], k.P[1], k.P[2], f[0], f[1], f[2], ours));
        bool all = contains(ours, 4, k.R, k.C, 1e-6);
        for (const int flag : {cv::SOLVEPNP_P3P, cv::SOLVEPNP_AP3P}) {
            const std::vector<fq::Transform_<double>> theirs = open_cv_p3p(k, flag);
            all = all && contains(theirs.data(), int(theirs.size()), k.R, k.C, 1e-6);
        }
        both += all;
    }
    EXPECT_GE(both, trials * 98 / 100);
}

}  // namespace
