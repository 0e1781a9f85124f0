// The online calibration against Ceres: the four functors' numeric Jacobians against automatic
// derivatives of a SEUCM projection written here, and the whole robust solve against the same
// problem in Ceres.
#include "slam/lma/derivator.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/online_calibration.h"
#include "slam/optimization/plane_constraints.h"
#include "tests/online_calibration/calibration_maps.h"
#include "tests/online_calibration/ceres_calibration.h"

#include <ceres/ceres.h>
#include <ceres/manifold.h>
#include <ceres/rotation.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace oc_test;
using oc_ceres::M3;
using oc_ceres::V3;
using oc_ceres::exp_right;
using oc_ceres::seucm_pixel;
using F1 = ReprojectionCalibPoseP3D<1>;
using F2 = ReprojectionIntrinsicPoseP3D<1>;
using F3 = ReprojectionIntrinsicP3D<1>;
using F4 = ReprojectionCalibP3D<1>;

// The residual as a function of tangent steps of every block at the given values: the intrinsic
// (4), the direction (unit-sphere chart) and rotation of the relative extrinsic (5), the pose's
// translation and right rotation (6), the point (3).
struct TangentResidual {
    Intrinsic K;
    fq::Transform_<double> reference, pose;
    ExtrinsicSM E;
    Eigen::Vector3d P;
    Eigen::Vector2d obs;

    template <class T>
    bool operator()(const T* dk, const T* de, const T* dpose, const T* dp, T* r) const {
        // Only the first four intrinsic values take a step. K itself goes to seucm_pixel unstepped
        // beside k, so whatever else it holds stays constant and gets no derivative column.
        const T k[4] = {K.u0() + dk[0], K.v0() + dk[1], K.eu() + dk[2], K.ev() + dk[3]};
        Eigen::Vector3d q;
        double beta = 0;
        w::computeHousholderVector(E.T.t, q, beta);
        // The first two extrinsic steps are the x and y of a unit vector whose z follows from
        // them: (0.6, 0) gives (0.6, 0, 0.8) and a zero step gives (0, 0, 1). The square root is
        // taken at 1 there, so its derivative stays finite.
        const V3<T> p(de[0], de[1], ceres::sqrt(1.0 - de[0] * de[0] - de[1] * de[1]));
        // The reflection I − βqqᵀ, built from the current translation, turns p into the new
        // direction. It keeps p's length, so the baseline length stays at |t| and the translation
        // has two degrees of freedom instead of three.
        const V3<T> tE = E.T.t.norm() * (p - beta * q.cast<T>().dot(p) * q.cast<T>());
        const M3<T> RE = exp_right(E.T.R, de + 2);
        const M3<T> Rext = reference.R.cast<T>() * RE;
        // The camera's extrinsic is reference ∘ E: the reference rotation also turns E's
        // translation before its own translation is added.
        const V3<T> text = reference.R.cast<T>() * tE + reference.t.cast<T>();
        const V3<T> tpose = pose.t.cast<T>() + V3<T>(dpose[0], dpose[1], dpose[2]);
        const M3<T> Rpose = exp_right(pose.R, dpose + 3);
        const V3<T> X = P.cast<T>() + V3<T>(dp[0], dp[1], dp[2]);
        // Transposes stand for inverse rotations: the point goes from the world to the body frame
        // by the pose, then from the body to the camera frame by the composed extrinsic.
        const V3<T> C = Rext.transpose() * (Rpose.transpose() * (X - tpose) - text);
        T px[2];
        seucm_pixel(k, K, C.data(), px);
        // Projection minus observation. The functors must use the same sign, or every Jacobian
        // block would come out negated.
        r[0] = px[0] - obs.x();
        r[1] = px[1] - obs.y();
        return true;
    }
};

// Jacobian blocks of the tangent residual at zero steps, each as a 2×N matrix.
struct AutoJacobians {
    Eigen::Matrix<double, 2, 4> K;
    Eigen::Matrix<double, 2, 5> E;
    Eigen::Matrix<double, 2, 6> pose;
    Eigen::Matrix<double, 2, 3> P;
};

AutoJacobians auto_jacobians(const TangentResidual& t) {
    // The cost function takes ownership of the residual copy. The sizes 4, 5, 6, 3 follow the
    // parameter order of operator().
    ceres::AutoDiffCostFunction<TangentResidual, 2, 4, 5, 6, 3> cost(new TangentResidual(t));
    // One array of six zeros, the size of the largest block, serves all four blocks, since
    // evaluation only reads it.
    double zero[6] = {0, 0, 0, 0, 0, 0};
    const double* params[4] = {zero, zero, zero, zero};
    // Ceres writes Jacobians row by row, so the buffers are row-major. The return statement
    // converts them to the column-major matrices of AutoJacobians.
    Eigen::Matrix<double, 2, 4, Eigen::RowMajor> jk;
    Eigen::Matrix<double, 2, 5, Eigen::RowMajor> je;
    Eigen::Matrix<double, 2, 6, Eigen::RowMajor> jt;
    Eigen::Matrix<double, 2, 3, Eigen::RowMajor> jp;
    double* jac[4] = {jk.data(), je.data(), jt.data(), jp.data()};
    double r[2];
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(cost.Evaluate(params, r, jac));
    return {jk, je, jt, jp};
}

// Compares Frobenius norms: relative to the reference above norm 1, absolute below it. A reference
// of norm 400 allows an error of 4e-4, one of norm 0.2 allows 1e-6. A NaN fails the comparison and
// so the check.
template <class J>
::testing::AssertionResult close(const J& ours, const J& ref, const char* what) {
    const double err = (ours - ref).norm(), scale = std::max(1.0, ref.norm());
    if (err <= 1e-6 * scale) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": |ours − Ceres| = " << err << " for |Ceres| = " << ref.norm()
                                         << "\nours\n" << ours << "\nCeres\n" << ref;
}

TEST(OnlineCalibrationCeres, NumericJacobiansMatchAutomaticDerivatives) {
    TangentResidual t;
    t.K = Intrinsic(wq::test::builder_seucm_values());
    t.K.u0() = 318.5;
    t.K.ev() = 236.0;
    t.reference = fq::Transform_<double>(rotation_about({1, 0, 0}, -kPi / 2), Eigen::Vector3d(-0.05, 0, 0));
    t.pose = fq::Transform_<double>(rotation_about({0.2, 0.1, 1}, 0.3), Eigen::Vector3d(0.4, -0.1, 0.05));
    t.E = ExtrinsicSM(fq::Transform_<double>(rotation_about({0.3, 1, -0.2}, 0.05), Eigen::Vector3d(0.1, 0.004, -0.002)));
    // Starts from (0.8, −0.5, 3.0) in the reference camera frame, which the reference transform
    // carries to (0.75, 3.0, 0.5) in the body frame. Through E the camera sees E.Rᵀ(0.7, −0.504,
    // 3.002), so the point stays about 3 m in front.
    t.P = t.pose.R * (t.reference.R * Eigen::Vector3d(0.8, -0.5, 3.0) + t.reference.t) + t.pose.t;
    // Both coordinates are exact in single precision, so the cast below loses nothing. The
    // observation only shifts the residual and drops out of the derivatives.
    t.obs = Eigen::Vector2d(400.25, 170.5);
    const Eigen::Vector2f obs = t.obs.cast<float>();
    const AutoJacobians ref = auto_jacobians(t);

    // The functors and the derivator work on copies, leaving t as the untouched record for the
    // equality checks at the end.
    Intrinsic K = t.K;
    ExtrinsicSM E = t.E;
    fq::Transform_<double> pose = t.pose;
    Eigen::Vector3d P = t.P;
    // F2 and F3 hold the extrinsic fixed and take it already composed, while F1 and F4 take the
    // reference and refine E as a block.
    const fq::Transform_<double> ext = online_calibration::compose(t.reference, t.E);
    Eigen::Vector2d e;
    {
        const F1 f(t.reference, obs);
        ASSERT_TRUE(f(K, E, pose, P, e));
        lma::FunctorTraits<F1>::Jacobians J;
        // The numeric derivative gets the residual e evaluated just above at the same values,
        // which is why that call has to succeed first.
        lma::derivator(lma::Function<F1>(f), {&K, &E, &pose, &P}, J, e);
        EXPECT_TRUE(close(std::get<0>(J), ref.K, "F1 intrinsic"));
        EXPECT_TRUE(close(std::get<1>(J), ref.E, "F1 extrinsic"));
        EXPECT_TRUE(close(std::get<2>(J), ref.pose, "F1 pose"));
        EXPECT_TRUE(close(std::get<3>(J), ref.P, "F1 point"));
    }
    {
        // F4 fixes the pose in its constructor, so its tuple has no pose block and the point moves
        // to position 2. The blocks that remain must equal the same reference blocks as F1's.
        const F4 f(t.pose, t.reference, obs);
        ASSERT_TRUE(f(K, E, P, e));
        lma::FunctorTraits<F4>::Jacobians J;
        lma::derivator(lma::Function<F4>(f), {&K, &E, &P}, J, e);
        EXPECT_TRUE(close(std::get<0>(J), ref.K, "F4 intrinsic"));
        EXPECT_TRUE(close(std::get<1>(J), ref.E, "F4 extrinsic"));
        EXPECT_TRUE(close(std::get<2>(J), ref.P, "F4 point"));
    }
    {
        const F2 f(ext, obs);
        ASSERT_TRUE(f(K, pose, P, e));
        lma::FunctorTraits<F2>::Jacobians J;
        lma::derivator(lma::Function<F2>(f), {&K, &pose, &P}, J, e);
        EXPECT_TRUE(close(std::get<0>(J), ref.K, "F2 intrinsic"));
        EXPECT_TRUE(close(std::get<1>(J), ref.pose, "F2 pose"));
        EXPECT_TRUE(close(std::get<2>(J), ref.P, "F2 point"));
    }
    {
        const F3 f(t.pose, ext, obs);
        ASSERT_TRUE(f(K, P, e));
        lma::FunctorTraits<F3>::Jacobians J;
        lma::derivator(lma::Function<F3>(f), {&K, &P}, J, e);
        EXPECT_TRUE(close(std::get<0>(J), ref.K, "F3 intrinsic"));
        EXPECT_TRUE(close(std::get<1>(J), ref.P, "F3 point"));
    }
    // Every block holds its values again after the Jacobians.
    EXPECT_TRUE(std::equal(K.data().begin(), K.data().end(), t.K.data().begin()));
    // Exact equality, with no tolerance: a step undone by subtraction could leave a rounding error
    // behind and fail here.
    EXPECT_EQ(E.T.R, t.E.T.R);
    EXPECT_EQ(E.T.t, t.E.T.t);
    EXPECT_EQ(pose.R, t.pose.R);
    EXPECT_EQ(pose.t, t.pose.t);
    EXPECT_EQ(P, t.P);
}

// ---------------------------------------------------------------------------------------------
// The whole solve

TEST(OnlineCalibrationCeres, SolveAgreesWithCeresOnTheSameRobustProblem) {
    for (const std::uint32_t seed : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Solution map = seucm_map(6, 300, 0.3, seed);
        perturb(map, 1.5, -1.5, 2.0, -2.0, 0.3, 0.3);
        const Config config = calibration_config();
        // Built and solved before the call below refines the map in place, so both solvers start
        // from the same perturbed values.
        oc_ceres::CalibrationProblem problem(map, config, false);
        ceres::Solver::Summary summary;
        const oc_ceres::CeresCalibration ref = problem.solve(oc_ceres::tight_options(200), &summary);
        EXPECT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

        // The capture is closed again in each round, because GoogleTest allows one stderr capturer
        // at a time. The text is discarded.
        testing::internal::CaptureStderr();
        optimise_online_calibration(map, config, PoseGraph());
        testing::internal::GetCapturedStderr();

        for (std::size_t c = 0; c < 2; ++c) {
            const auto& m = seucm_of(map, c);
            const double ours[4] = {m.u0(), m.v0(), m.eu(), m.ev()};
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(ours[i], ref.k[c][i], 0.02) << "camera " << c << " value " << i;
        }
        const auto rel = relative_pose(map);
        // Eigen's constructor takes w first, while the reference array stores it last.
        const Eigen::Quaterniond qe(ref.qe[3], ref.qe[0], ref.qe[1], ref.qe[2]);
        const Eigen::Vector3d ue(ref.ue[0], ref.ue[1], ref.ue[2]);
        // The translation is compared by direction alone, as the extrinsic block has no degree of
        // freedom for its length.
        const double rot = rotation_deg(rel.R, qe.toRotationMatrix()), dir = direction_deg(rel.t, ue);
        std::printf("seed %u: camera 1 against Ceres: rotation %.6f deg, direction %.6f deg\n", seed, rot, dir);
        EXPECT_LT(rot, 0.005);
        EXPECT_LT(dir, 0.005);
    }
}

}  // namespace
