// The analytic-versus-numeric Jacobian utility on the analytic functors of these tests, and on a
// deliberately wrong Jacobian.
#include "tests/lma/reference_problems.h"
#include "tests/lma/toy_functors.h"
#include "tests/support/jacobian_check.h"

#include <gtest/gtest.h>

namespace lma_test {
namespace {

using wq::test::analytic_jacobian_matches;

TEST(JacobianCheck, AnalyticFunctorsMatchCentralDifferences) {
    lma_ref::PoseProblem pp(3);
    EXPECT_TRUE(analytic_jacobian_matches(pp.residuals[0], 1e-6, pp.pose));
    // Two poses, two points and two poses per point give four observations, so each pose meets
    // each point, and the check gets the blocks that the observation indexes.
    lma_ref::BundleProblem ba(2, 2, 2);
    for (const auto& o : ba.observations)
        EXPECT_TRUE(analytic_jacobian_matches(o.f, 1e-6, ba.poses[std::size_t(o.pose)], ba.points[std::size_t(o.point)]));
    Pose T(w::rot(0.1, 0.2, 0.3), Vec3(1, 2, 3));
    Vec3 X(0.5, -1, 2), Y(3, 1, -2);
    EXPECT_TRUE(analytic_jacobian_matches(PointInPose{}, 1e-6, T, X));
    EXPECT_TRUE(analytic_jacobian_matches(PairProduct{}, 1e-6, X, Y));
}

// The residual is X² by component, so its derivative is diag(2X), and the functor returns the
// opposite: at X = (1, 2, 3) it gives (−2, −4, −6) where central differences find (2, 4, 6).
struct WrongSign {
    bool operator()(const Vec3& X, Vec3& r) const {
        r = X.cwiseProduct(X);
        return true;
    }
    void analytical_derivative(const Vec3& X, Eigen::Matrix3d& J) const { J = (-2.0 * X).asDiagonal(); }
};

TEST(JacobianCheck, WrongJacobianIsReported) {
    Vec3 X(1, 2, 3);
    // Central differences need shifted values of X; the copy shows that a failing check also
    // leaves the caller's block exactly as it was.
    const Vec3 before = X;
    const auto result = analytic_jacobian_matches(WrongSign{}, 1e-6, X);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("block 0"), std::string::npos);
    EXPECT_EQ(X, before);
}

}  // namespace
}  // namespace lma_test
