// The Kannala-Brandt camera block: its projection is the model's, its analytic Jacobian matches
// central differences through its increments, and a solve recovers focal length and principal
// point from synthetic projections.
#include "slam/lma/intrinsic_focal.h"
#include "tests/lma/solve_support.h"
#include "tests/support/jacobian_check.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <vector>

namespace lma_test {
namespace {

using Vec2 = Eigen::Vector2d;
using Vec3 = Eigen::Vector3d;

constexpr double kTruth[10] = {640, 480, 301.5, 298.25, 318.75, 243.5, -0.012, 0.0021, -0.00032, 0.000021};

// Points spread over the whole field of view, from near the axis to 75° off it, 1 to 6 m away.
std::vector<Vec3> field_points(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(0, 1.3), azimuth(-M_PI, M_PI), range(1, 6);
    std::vector<Vec3> out;
    for (int i = 0; i < n; ++i) {
        const double t = angle(rng), a = azimuth(rng), r = range(rng);
        out.emplace_back(r * std::sin(t) * std::cos(a), r * std::sin(t) * std::sin(a), r * std::cos(t));
    }
    return out;
}

TEST(IntrinsicFocal, ProjectIsTheModelsProjection) {
    const lma::IntrinsicFocal block{std::span<const double>(kTruth)};
    const fq::KBCM_<double, 1> model{std::span<const double>(kTruth)};
    const fq::details::CameraModel_<double>& through_base = block;
    std::vector<Vec3> points = field_points(20, 5);
    points.insert(points.end(), {Vec3(0, 0, 2), Vec3(1e-9, 0, 1), Vec3(0.5, 0.2, -1), Vec3(0.3, 0.1, 1e-8),
                                 Vec3(1, -2, 0)});
    for (const Vec3& X : points) {
        Vec2 expected(-1, -1), direct(-2, -2), virtual_call(-3, -3);
        const bool ok = model.project(X, expected);
        EXPECT_EQ(block.project(X, direct), ok) << X.transpose();
        EXPECT_EQ(through_base.project(X, virtual_call), ok) << X.transpose();
        EXPECT_EQ(ok, X.z() >= 1e-7) << X.transpose();
        if (!ok) continue;
        EXPECT_TRUE(same_bits(direct, expected)) << X.transpose();
        EXPECT_TRUE(same_bits(virtual_call, expected)) << X.transpose();
        // u = fx·x·d(θ)/ρ + u0 with d(θ) = θ·(1 + k0·θ² + k1·θ⁴ + k2·θ⁶ + k3·θ⁸).
        const double rho = std::hypot(X.x(), X.y());
        if (rho < 1e-7) {
            EXPECT_EQ(direct, Vec2(kTruth[4], kTruth[5]));
            continue;
        }
        const double th = std::atan2(rho, X.z()), t2 = th * th;
        const double d = th * (1 + t2 * (kTruth[6] + t2 * (kTruth[7] + t2 * (kTruth[8] + t2 * kTruth[9]))));
        const Vec2 formula(kTruth[2] * X.x() * d / rho + kTruth[4], kTruth[3] * X.y() * d / rho + kTruth[5]);
        EXPECT_TRUE((direct - formula).isZero(1e-9)) << X.transpose();
    }
}

// Pixel error of a known point on the camera block, numeric (central) differences.
struct FocalReprojection {
    static constexpr lma::Difference difference = lma::Difference::Central;
    Vec3 X;
    Vec2 observed;
    bool operator()(const lma::IntrinsicFocal& camera, Vec2& r) const {
        Vec2 p;
        if (!camera.project(X, p)) return false;
        r = p - observed;
        return true;
    }
};

// The same residual with its analytic Jacobian: the pixel is affine in (f, u0, v0), with slope
// (u − u0)/fx, (v − v0)/fy along the shared focal increment.
struct FocalReprojectionAnalytic : FocalReprojection {
    void analytical_derivative(const lma::IntrinsicFocal& camera, Eigen::Matrix<double, 2, 3>& J) const {
        Vec2 p;
        camera.project(X, p);
        J << (p.x() - camera.u0()) / camera.fx(), 1, 0, (p.y() - camera.v0()) / camera.fy(), 0, 1;
    }
};

TEST(IntrinsicFocal, AnalyticJacobianMatchesCentralDifferences) {
    lma::IntrinsicFocal camera{std::span<const double>(kTruth)};
    for (const Vec3& X : field_points(30, 7)) {
        FocalReprojectionAnalytic f;
        f.X = X;
        f.observed = Vec2(300, 200);
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(f, 1e-6, camera)) << X.transpose();
    }
}

template <class F>
class IntrinsicFocalSolve : public ::testing::Test {};
using FocalFunctors = ::testing::Types<FocalReprojection, FocalReprojectionAnalytic>;
TYPED_TEST_SUITE(IntrinsicFocalSolve, FocalFunctors);

// Projections by the true camera; the block starts with both focal lengths and the principal point
// off. One point behind the camera cannot be projected: its residual is left out.
TYPED_TEST(IntrinsicFocalSolve, RecoversFocalAndPrincipalPoint) {
    using F = TypeParam;
    const lma::IntrinsicFocal truth{std::span<const double>(kTruth)};
    lma::IntrinsicFocal camera = truth;
    camera.fx() -= 14.5;
    camera.fy() -= 14.5;
    camera.u0() += 9.25;
    camera.v0() -= 6.0;
    const lma::IntrinsicFocal start = camera;

    lma::Solver<F> solver(-1, 50, 0.99999, 1e-16);
    for (const Vec3& X : field_points(60, 11)) {
        F f;
        f.X = X;
        ASSERT_TRUE(truth.project(X, f.observed));
        solver.add(f, &camera);
    }
    F behind;
    behind.X = Vec3(0.2, 0.1, -3);
    behind.observed = Vec2(320, 240);
    solver.add(behind, &camera);
    solver.solve(Ldlt{}, lma::default_callbacks_for_solver{});

    EXPECT_GT(solver.initial_cost, 1e3);
    EXPECT_LT(solver.final_cost, 1e-12);
    EXPECT_EQ(solver.residual_count, 60.0);
    EXPECT_NEAR(camera.fx(), truth.fx(), 1e-7);
    EXPECT_NEAR(camera.fy(), truth.fy(), 1e-7);
    EXPECT_NEAR(camera.u0(), truth.u0(), 1e-7);
    EXPECT_NEAR(camera.v0(), truth.v0(), 1e-7);
    // One increment drives both focal lengths: their difference stays that of the start.
    EXPECT_NEAR(camera.fx() - camera.fy(), start.fx() - start.fy(), 1e-12);
    // Size and distortion are not parameters.
    for (std::size_t i : {0u, 1u, 6u, 7u, 8u, 9u}) EXPECT_TRUE(same_bits(camera.data()[i], truth.data()[i])) << i;
    EXPECT_EQ(camera.thetaMax(), truth.thetaMax());
}

}  // namespace
}  // namespace lma_test
