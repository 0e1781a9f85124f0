#include "slam/localisation/pose_priors.h"

#include "slam/core/rotation.h"
#include "slam/preintegration/imu_factors.h"
#include "tests/support/jacobian_check.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

Eigen::Matrix3f exp_f(const Eigen::Vector3d& phi) {
    return Eigen::AngleAxisd(phi.norm(), phi.normalized()).toRotationMatrix().cast<float>();
}

// The prior of one test: previous pose, velocity, expected rotation, dt = 0.25 s, weight 20.
struct VelocityPrior {
    fq::Transform_<float> previous;
    ErrorVelocity f;
    VelocityPrior() {
        previous.R = exp_f(Eigen::Vector3d(0.1, -0.2, 0.3));
        previous.t = Eigen::Vector3f(1.0f, 2.0f, -0.5f);
        f.previous = &previous;
        f.velocity = Eigen::Vector3f(0.4f, -0.2f, 1.0f);
        f.expected_rotation = exp_f(Eigen::Vector3d(0.3, 0.5, -0.1));
        f.previous_time = 10.0;
        f.current_time = 10.25;
        f.weight = 20.0f;
    }
};

TEST(ErrorVelocity, JacobianMatchesNumericDerivatives) {
    VelocityPrior p;
    for (const double angle : {0.05, 0.4, 1.2}) {
        SCOPED_TRACE(angle);
        fq::Transform_<float> T;
        T.R = p.f.expected_rotation * exp_f(angle * Eigen::Vector3d(1, -2, 0.5).normalized());
        T.t = Eigen::Vector3f(1.3f, 1.8f, 0.1f);
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(p.f, 2e-2, T));
    }
}

// At the expected state the residual is zero; the Jacobian has w/dt on the translation diagonal
// and −w·I in the rotation block (turning R_T on the right turns R_Tᵀ R_ref the other way).
TEST(ErrorVelocity, ZeroAtTheExpectedStateAndTimeOrder) {
    VelocityPrior p;
    fq::Transform_<float> T;
    T.R = p.f.expected_rotation;
    T.t = p.previous.t + p.f.velocity * 0.25f;
    ErrorVelocity::Vec6 r;
    ASSERT_TRUE(p.f(T, r));
    EXPECT_LT(r.norm(), 1e-4f);
    ErrorVelocity::Mat66 J;
    p.f.analytical_derivative(T, J);
    ErrorVelocity::Mat66 expected = ErrorVelocity::Mat66::Zero();
    expected.topLeftCorner<3, 3>().diagonal().setConstant(80.0f);
    expected.bottomRightCorner<3, 3>() = -20.0f * Eigen::Matrix3f::Identity();
    EXPECT_TRUE(J.isApprox(expected, 1e-5f)) << J;
    EXPECT_TRUE(wq::test::analytic_jacobian_matches(p.f, 2e-2, T));

    // Equal times: invalid, the residual still written.
    p.f.current_time = p.f.previous_time;
    r.setConstant(7.0f);
    EXPECT_FALSE(p.f(T, r));
    EXPECT_NE(r, ErrorVelocity::Vec6::Constant(7.0f));
    p.f.current_time = p.f.previous_time - 1.0;
    EXPECT_FALSE(p.f(T, r));
}

// The float inverse right Jacobian against the double one and against the derivative of the log
// map: Jr⁻¹(φ) = ∂ Log(Exp(φ) Exp(δ)) / ∂δ at δ = 0.
TEST(InverseRightJacobf, AgreesWithDoubleAndWithTheLogMap) {
    const Eigen::Vector3d axes[] = {{1, 0, 0}, {0.3, -1, 0.4}, {-0.2, 0.1, 1}};
    for (const Eigen::Vector3d& axis : axes)
        for (const double angle : {1e-3, 0.1, 1.0, 2.0, M_PI - 0.1}) {
            const Eigen::Vector3d phi = angle * axis.normalized();
            SCOPED_TRACE(phi.transpose());
            const Eigen::Matrix3f Jf = w::inverse_right_jacobf(phi.cast<float>());
            const Eigen::Matrix3d Jd = w::inverse_right_jacob(phi);
            EXPECT_LT((Jf.cast<double>() - Jd).norm(), 1e-4 * std::max(1.0, Jd.norm()));
            const Eigen::Matrix3d R = w::rotation_exp(w::skew_matrixd(phi));
            Eigen::Matrix3d numeric;
            const double h = 1e-6;
            for (int k = 0; k < 3; ++k) {
                const Eigen::Vector3d d = h * Eigen::Vector3d::Unit(k);
                const Eigen::Vector3d plus = w::decompose_skew(w::rotation_log(R * w::rotation_exp(w::skew_matrixd(d))));
                const Eigen::Vector3d minus =
                    w::decompose_skew(w::rotation_log(R * w::rotation_exp(w::skew_matrixd(-d))));
                numeric.col(k) = (plus - minus) / (2 * h);
            }
            EXPECT_LT((Jf.cast<double>() - numeric).norm(), 1e-3 * std::max(1.0, numeric.norm()));
        }
}

TEST(InverseRightJacobf, ExactlyTheIdentityForTinyVectors) {
    const float a = std::ldexp(1.0f, -24);
    // |φ|² = 0, 2⁻⁴⁸ and 2⁻⁴⁷: θ² rounds to FLT_EPSILON exactly.
    for (const Eigen::Vector3f& phi : {Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(a, 0, 0), Eigen::Vector3f(a, a, 0)})
        EXPECT_EQ(w::inverse_right_jacobf(phi), Eigen::Matrix3f::Identity()) << phi.transpose();
    // |φ|² = 2⁻⁴⁶ is past the bound.
    EXPECT_NE(w::inverse_right_jacobf(Eigen::Vector3f(2 * a, 0, 0)), Eigen::Matrix3f::Identity());
}

TEST(ErrorVelocity2, ResidualAndTimeOrder) {
    w::PoseT previous;
    previous.t = Eigen::Vector3d(1, 2, 3);
    previous.time = 4.0;
    ErrorVelocity2 f{&previous, Eigen::Vector3d(2, 0, -1), 4.5};
    fq::Transform_<float> T;
    T.t = Eigen::Vector3f(2.0f, 2.0f, 2.5f);
    Eigen::Vector3f r;
    ASSERT_TRUE(f(T, r));
    // ((2 − 1)/0.5 − 2)/50, ((2 − 2)/0.5 − 0)/50, ((2.5 − 3)/0.5 + 1)/50.
    EXPECT_LT(r.norm(), 1e-6f) << r.transpose();
    T.t.x() = 3.0f;
    ASSERT_TRUE(f(T, r));
    EXPECT_FLOAT_EQ(r.x(), 2.0f / 50.0f);
    f.time = 4.0;
    EXPECT_FALSE(f(T, r));
}

// The prior is whitened by the increment's covariance; a component that is not finite makes the
// whole residual invalid instead of poisoning the cost.
TEST(ErrorPreInt, ScaledErrorAndNonFiniteComponents) {
    PreIntegratedIMU p;
    for (int k = 0; k < 20; ++k)
        motion_integration_update_with_imu_n_covar(p, Eigen::Vector3d(0.1, 0, 0), Eigen::Vector3d(0, -1, 0),
                                                   Eigen::Vector3d(0, 9.80665, 0), 0.005);
    w::PoseT previous;
    previous.time = 1.0;
    Velocity vi, vj;
    ErrorPreInt f{&p, &previous, &vi, &vj, 1.1, 9.80665};
    fq::Transform_<float> T;
    T.t = Eigen::Vector3f(0.01f, 0.0f, 0.0f);
    ErrorPreInt::Vec9 r;
    ASSERT_TRUE(f(T, r));
    const Vector9d e = relative_preintegrated_imu_motion_error(previous, vi, w::PoseT(T.cast<double>(), 1.1), vj,
                                                               Eigen::Vector3d(0, 9.80665, 0), p);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(r[i], float(e[i]) / 50.0f);

    // A NaN velocity.
    vj.x() = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(f(T, r));
    // A covariance that cannot be whitened.
    vj.x() = 0.0;
    p.Omega.setZero();
    EXPECT_FALSE(f(T, r));
}

}  // namespace
