#include "slam/lma/derivator.h"
#include "slam/map/tof_factors.h"
#include "slam/surface/registration_residuals.h"

#include "tof_fixture.h"

#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>

namespace {

using namespace tof_test;

// A pose block moved by δ in the solver's tangent space: translation first, then the rotation
// R·exp([ω]×), whose first order is the solver's step.
fq::Transform_<double> plus(const fq::Transform_<double>& T, const double* d) {
    const Eigen::Vector3d w(d[3], d[4], d[5]);
    const Eigen::Matrix3d E = w.norm() > 0 ? Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix()
                                           : Eigen::Matrix3d::Identity();
    return fq::Transform_<double>(T.R * E, T.t + Eigen::Vector3d(d[0], d[1], d[2]));
}

struct PlaneAt {
    const DepthPlaneFactor* f;
    fq::Transform_<double> T;
    bool operator()(const double* d, double* r) const {
        Eigen::Vector2d out;
        (*f)(plus(T, d), out);
        r[0] = out[0];
        r[1] = out[1];
        return true;
    }
};
struct PointAt {
    const DepthPointFactor* f;
    fq::Transform_<double> T;
    Eigen::Vector3d P;
    bool operator()(const double* d, const double* dp, double* r) const {
        return (*f)(plus(T, d), P + Eigen::Vector3d(dp[0], dp[1], dp[2]), *r);
    }
};

// The adapters' Jacobians as the solver takes them (forward differences through its blocks)
// against Ceres' central differences of the same residual on the same tangent space.
TEST(MapConstraints, AdapterJacobiansMatchCeresCentralDifferences) {
    const auto model = wq::test::tofDefaultModel();
    const Eigen::Vector3d n = Eigen::Vector3d::UnitZ();
    const auto keyframe = wallKeyframe(*model, {}, n, 2.0, 0);
    // The source plane: the wall seen from a frame moved 2 cm and turned 3°, tilted by 10°.
    fq::Transform_<double> T(rotation(0.05, Eigen::Vector3d(1, 2, 0)), Eigen::Vector3d(0.02, -0.01, 0.01));
    sr::TangentPlane source = keyframe->planes.planes[400];
    source.point.z() -= 0.02f;
    source.normal = (rotation(0.17, Eigen::Vector3d::UnitY()) * Eigen::Vector3d(0, 0, -1)).cast<float>();
    const sr::ReprojectionTpTpFixedAssoc assoc(source, keyframe->planes, T, keyframe->depthPose, model.get(),
                                               Eigen::Vector2d(9, 9));
    ASSERT_NE(assoc.matched, nullptr);
    const DepthPlaneFactor plane(assoc);
    {
        lma::FunctorTraits<DepthPlaneFactor>::Jacobians J;
        Eigen::Vector2d e0;
        plane(T, e0);
        lma::derivator(lma::Function<DepthPlaneFactor>(plane), std::make_tuple(&T), J, e0);
        ceres::NumericDiffCostFunction<PlaneAt, ceres::CENTRAL, 2, 6> cost(new PlaneAt{&plane, T});
        const double zero[6] = {0, 0, 0, 0, 0, 0};
        const double* params[] = {zero};
        double r[2];
        Eigen::Matrix<double, 2, 6, Eigen::RowMajor> Jc;
        double* jacobians[] = {Jc.data()};
        ASSERT_TRUE(cost.Evaluate(params, r, jacobians));
        EXPECT_NEAR(r[0], e0[0], 1e-12);
        EXPECT_LT((std::get<0>(J) - Jc).norm(), 1e-5 * std::max(1.0, Jc.norm())) << std::get<0>(J) << "\n\n" << Jc;
        EXPECT_GT(Jc.norm(), 1e-3);
    }

    const sr::ErrorVisionP3dVsTofDepth depth(keyframe->planes, model.get(), 0.0);
    const DepthPointFactor point(depth);
    fq::Transform_<double> Tk = keyframe->depthPose;
    Eigen::Vector3d P(0.3, -0.2, 2.04);
    lma::FunctorTraits<DepthPointFactor>::Jacobians J;
    double e0 = 0;
    point(Tk, P, e0);
    EXPECT_NEAR(e0, -0.04, 1e-6);
    lma::derivator(lma::Function<DepthPointFactor>(point), std::make_tuple(&Tk, &P), J, e0);
    ceres::NumericDiffCostFunction<PointAt, ceres::CENTRAL, 1, 6, 3> cost(new PointAt{&point, Tk, P});
    const double zero6[6] = {0, 0, 0, 0, 0, 0}, zero3[3] = {0, 0, 0};
    const double* params[] = {zero6, zero3};
    double r;
    Eigen::Matrix<double, 1, 6> Jp;
    Eigen::Matrix<double, 1, 3> Jx;
    double* jacobians[] = {Jp.data(), Jx.data()};
    ASSERT_TRUE(cost.Evaluate(params, &r, jacobians));
    EXPECT_LT((std::get<0>(J) - Jp).norm(), 1e-5 * std::max(1.0, Jp.norm())) << std::get<0>(J) << "\n" << Jp;
    EXPECT_LT((std::get<1>(J) - Jx).norm(), 1e-5) << std::get<1>(J) << "\n" << Jx;
    // Along the wall's normal a point moves its residual one for one.
    EXPECT_NEAR(Jx(2), -1.0, 1e-6);
}

}  // namespace
