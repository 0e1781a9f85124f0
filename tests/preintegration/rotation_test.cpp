// SO(3) kernels of the inertial code: the raw-array exponential, the right Jacobian and its
// inverse, and the unrolled 3x3 products, against Eigen and first-order expansions.
#include "slam/core/rotation.h"
#include "slam/preintegration/mat33.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

Eigen::Matrix3d raw_exp(const Eigen::Vector3d& phi) {
    Eigen::Matrix3d R;
    w::rotation_exp(phi.data(), R.data());
    return R;
}

// Random rotation vectors of norm up to π − 0.1, with a few tiny ones.
std::vector<Eigen::Vector3d> random_vectors(int n) {
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Eigen::Vector3d> out;
    for (int k = 0; k < n; ++k) {
        Eigen::Vector3d d(u(engine), u(engine), u(engine));
        d.normalize();
        const double angle = k % 10 == 0 ? 1e-6 * std::abs(u(engine)) : (M_PI - 0.1) * std::abs(u(engine));
        out.push_back(angle * d);
    }
    return out;
}

TEST(Rotation, JacobiansOfZeroAreExactlyIdentity) {
    EXPECT_EQ(w::right_jacob(Eigen::Vector3d::Zero()), Eigen::Matrix3d::Identity());
    EXPECT_EQ(w::inverse_right_jacob(Eigen::Vector3d::Zero()), Eigen::Matrix3d::Identity());
}

// Exp(φ + δ) = Exp(φ)·Exp(Jr(φ)·δ) + O(|δ|²), and Jr⁻¹ inverts Jr.
TEST(Rotation, RightJacobianLinearisesTheExponential) {
    const double d = 1e-4;
    std::mt19937 engine(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const Eigen::Vector3d& phi : random_vectors(200)) {
        const Eigen::Vector3d delta = d * Eigen::Vector3d(u(engine), u(engine), u(engine));
        const Eigen::Matrix3d Jr = w::right_jacob(phi);
        const Eigen::Matrix3d lhs = raw_exp(phi + delta);
        const double err = (lhs - raw_exp(phi) * raw_exp(Jr * delta)).norm();
        const double err_half = (raw_exp(phi + delta / 2) - raw_exp(phi) * raw_exp(Jr * delta / 2)).norm();
        EXPECT_LT(err, 2 * delta.squaredNorm() + 1e-15) << phi.transpose();
        if (phi.norm() > 0.1) {
            EXPECT_GT(err / err_half, 3.5) << phi.transpose();
            // Without the Jacobian the error is first order.
            EXPECT_GT((lhs - raw_exp(phi) * raw_exp(delta)).norm(), 10 * err);
        }
        // Jr forms 1 − cos θ without a series, which loses digits below about 1e-3 rad (its
        // error there is ~2⁻⁵²/θ); the inverse is checked where that rounding stays below 1e-12.
        if (phi.norm() > 1e-3) {
            EXPECT_LT((Jr * w::inverse_right_jacob(phi) - Eigen::Matrix3d::Identity()).norm(), 1e-12)
                << phi.transpose();
        }
    }
}

// The raw overload agrees with the matrix overload and with Eigen's angle-axis rotation, and is
// orthonormal also on its series branches.
TEST(Rotation, RawExponentialMatchesMatrixOverloadAndAngleAxis) {
    for (const Eigen::Vector3d& phi : random_vectors(200)) {
        const Eigen::Matrix3d R = raw_exp(phi);
        EXPECT_LT((R - w::rotation_exp(w::skew_matrixd(phi))).cwiseAbs().maxCoeff(), 1e-15) << phi.transpose();
        const double angle = phi.norm();
        const Eigen::Matrix3d ref =
            angle > 0 ? Eigen::AngleAxisd(angle, phi / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
        EXPECT_LT((R - ref).cwiseAbs().maxCoeff(), 4e-16 * 8) << phi.transpose();
    }
    const Eigen::Vector3d tiny = 1e-5 * Eigen::Vector3d(1, -2, 2) / 3;
    const Eigen::Matrix3d R = raw_exp(tiny);
    EXPECT_LT((R.transpose() * R - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 2.3e-16);
    EXPECT_NEAR(R.determinant(), 1.0, 4.5e-16);
    EXPECT_LT((R - w::rotation_exp(w::skew_matrixd(tiny))).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(Mat33, ProductsMatchEigen) {
    const Eigen::Matrix3d A = w::rot(0.3, -1.1, 2.0) * 1.5 + Eigen::Matrix3d::Constant(0.25);
    const Eigen::Matrix3d B = w::rot(-0.7, 0.4, 0.9) - Eigen::Matrix3d::Identity() * 0.5;
    Eigen::Matrix3d C;
    mat33xmat33(A.data(), B.data(), C.data());
    EXPECT_LT((C - A * B).norm(), 1e-15);
    mat33xmat33T(A.data(), B.data(), C.data());
    EXPECT_LT((C - A * B.transpose()).norm(), 1e-15);
    Eigen::Matrix3d Bm = B;
    mat33Txmat33inPlaceR(A.data(), Bm.data());
    EXPECT_LT((Bm - A.transpose() * B).norm(), 1e-15);
    Eigen::Matrix3d Am = A;
    mat33xmat33inPlaceL(Am.data(), B.data());
    EXPECT_LT((Am - A * B).norm(), 1e-15);
}

}  // namespace
