// The recalibration problems solved again by Ceres, with each robust residual under the loss
// ρ(u) = u/(s² + u) of the scale s the library computes (median + 3·MAD at the start). Its
// gradient is Σ s²·r·J/(s² + r²)², the stationary condition of the library's weighted residuals
// w·r with w = s/(r² + s²) and rows weighted by w, so both solvers seek the same point.
#include "slam/optimization/recalibration.h"

#include "recalibration_fixture.h"
#include "slam/geometry/camera_to_world.h"
#include "slam/geometry/two_view_triangulation.h"
#include "slam/optimization/recalibration_solvers.h"
#include "slam/optimization/stereo_rectification.h"

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace {

class ScaledGemanMcClure : public ceres::LossFunction {
public:
    explicit ScaledGemanMcClure(double s) : s2_(s * s) {}
    void Evaluate(double u, double rho[3]) const override {
        const double d = s2_ + u;
        rho[0] = u / d;
        rho[1] = s2_ / (d * d);
        rho[2] = -2.0 * s2_ / (d * d * d);
    }

private:
    double s2_;
};

// Median (rank n/2) plus 3 times the median absolute deviation, written out.
double robust_scale(std::vector<double> v) {
    if (v.empty()) return 0.0;
    auto med = [](std::vector<double> x) {
        std::nth_element(x.begin(), x.begin() + x.size() / 2, x.end());
        return x[x.size() / 2];
    };
    const double m = med(v);
    for (double& x : v) x = std::abs(x - m);
    return m + 3.0 * med(v);
}

struct MatchCost {
    Eigen::Matrix3d Rl0, Rr0;
    Eigen::Vector3d pl, pr;
    template <class T>
    bool operator()(const T* dl, const T* dr, T* r) const {
        const T pl_t[3] = {T(pl.x()), T(pl.y()), T(pl.z())}, pr_t[3] = {T(pr.x()), T(pr.y()), T(pr.z())};
        T ql[3], qr[3];
        ceres::AngleAxisRotatePoint(dl, pl_t, ql);
        ceres::AngleAxisRotatePoint(dr, pr_t, qr);
        const Eigen::Matrix<T, 3, 1> l = Rl0.cast<T>() * Eigen::Matrix<T, 3, 1>(ql[0], ql[1], ql[2]);
        const Eigen::Matrix<T, 3, 1> q = Rr0.cast<T>() * Eigen::Matrix<T, 3, 1>(qr[0], qr[1], qr[2]);
        r[0] = l.y() / l.z() - q.y() / q.z();
        return true;
    }
};

struct HoldCost {
    Eigen::Matrix3d Rr0;
    double weight;
    template <class T>
    bool operator()(const T* dr, T* r) const {
        const T ez[3] = {T(0), T(0), T(1)};
        T c[3];
        ceres::AngleAxisRotatePoint(dr, ez, c);
        r[0] = T(weight) * (T(Rr0(1, 0)) * c[0] + T(Rr0(1, 1)) * c[1] + T(Rr0(1, 2)) * c[2]);
        return true;
    }
};

ceres::Solver::Summary solve_tight(ceres::Problem& problem, ceres::LinearSolverType type, double tolerance,
                                   int iterations) {
    ceres::Solver::Options options;
    options.linear_solver_type = type;
    options.function_tolerance = tolerance;
    options.gradient_tolerance = tolerance;
    options.parameter_tolerance = tolerance;
    options.max_num_iterations = iterations;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return summary;
}

Eigen::Matrix3d exp_step(const double* d) {
    Eigen::Matrix3d R;
    ceres::AngleAxisToRotationMatrix(d, R.data());
    return R;
}

TEST(CeresRectification, TheSameRotationsAsTheLibrary) {
    const MultiCameras truth = wq::test::builder_pair(true);
    MultiCameras rig = truth;
    wq::test::perturb_camera(rig, 0, 1, 0.5 * M_PI / 180, 1.0 * M_PI / 180);
    const auto m = wq::test::project_matches(truth, 0, 1, 500, 0.3, 31);
    const Eigen::Matrix3d Rl0 = wq::test::relative(rig, 1, 0).R, Rr0 = Eigen::Matrix3d::Identity();

    Eigen::Matrix3d Rl = Rl0, Rr = Rr0;
    recalibration::RectificationSolver solver(-1.0, 50, 0.999999999, 1e-16);
    std::vector<Eigen::Vector3d> left, right;
    std::vector<double> start;
    for (std::size_t i = 0; i < m.a.size(); ++i) {
        left.push_back(rig.cameras[0].ucm.raytrace(m.a[i]));
        right.push_back(rig.cameras[1].ucm.raytrace(m.b[i]));
        const CF_SRect_Rl_Rr f(3.0, left.back(), right.back());
        solver.add(f, &Rl, &Rr);
        double r;
        f(Rl0, Rr0, r);
        start.push_back(std::abs(r));
    }
    const double n = double(m.a.size());
    solver.add(CF_SRect_Rr{n}, &Rr);
    solver.solve(recalibration::Ldlt{}, lma::default_callbacks_for_solver{});

    const double s = robust_scale(start);
    double dl[3] = {0, 0, 0}, dr[3] = {0, 0, 0};
    ceres::Problem problem;
    for (std::size_t i = 0; i < left.size(); ++i)
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<MatchCost, 1, 3, 3>(
                                     new MatchCost{Rl0, Rr0, left[i], right[i]}),
                                 new ScaledGemanMcClure(s), dl, dr);
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<HoldCost, 1, 3>(new HoldCost{Rr0, n}), nullptr, dr);
    const ceres::Solver::Summary summary = solve_tight(problem, ceres::DENSE_QR, 1e-16, 200);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

    const Eigen::Matrix3d Rl_ceres = Rl0 * exp_step(dl), Rr_ceres = Rr0 * exp_step(dr);
    // The library's damped steps are accepted by its weighted cost, whose gradient is not the
    // weighted normal equations' (the weights move with r), so it stops about 0.007 deg short of
    // the common stationary point along the weakly seen toe-in.
    EXPECT_LT(wq::test::angle_deg(Rl, Rl_ceres), 0.01);
    EXPECT_LT(wq::test::angle_deg(Rr, Rr_ceres), 0.01);
    // And both moved well away from the start.
    EXPECT_GT(wq::test::angle_deg(Rl, Rl0), 0.1);
    std::printf("rectification vs Ceres: %.2e deg (left), %.2e deg (right)\n", wq::test::angle_deg(Rl, Rl_ceres),
                wq::test::angle_deg(Rr, Rr_ceres));
}

// One component of the focal residual, through the library's Kannala-Brandt model on a copy of
// the starting block moved by (δf, δu0, δv0).
struct FocalComponent {
    lma::IntrinsicFocal A0, B0;
    fq::Transform_<double> pose_a, pose_b;
    Eigen::Vector2d pa, pb;
    int k;
    bool operator()(const double* da, const double* db, const double* d, double* r) const {
        lma::IntrinsicFocal A = A0, B = B0;
        lma::apply_increment(A, da, lma::Adl{});
        lma::apply_increment(B, db, lma::Adl{});
        Eigen::Vector2d e;
        if (!recalibration::Error(3.0, pose_a, pose_b, pa, pb)(A, B, d[0], e)) return false;
        r[0] = e[k];
        return true;
    }
};

TEST(CeresFocalRefinement, TheSameIntrinsicsAsTheLibrary) {
    const MultiCameras truth = wq::test::builder_pair(true);
    MultiCameras rig = truth;
    wq::test::perturb_focal(rig, 1, 1.01, 2.0);
    const auto m = wq::test::project_matches(truth, 0, 1, 800, 0.3, 41);
    const MultiCameras start = rig;

    RecalibrateRotationFromMatches store;
    store.overlap_matches[{0, 1}] = {m.a, m.b};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    store.refine_intrinsic(rig);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    auto block = [](const MultiCameras& r, int i) {
        return lma::IntrinsicFocal(*dynamic_cast<const fq::KBCM_<double, 1>*>(r.cameras[i].ucm.model_d().get()));
    };
    const lma::IntrinsicFocal A0 = block(start, 0), B0 = block(start, 1);
    const CameraPose pose_a(start.cameras[0].extrinsic(), &start.cameras[0].ucm);
    const CameraPose pose_b(start.cameras[1].extrinsic(), &start.cameras[1].ucm);
    std::deque<double> depths;
    std::vector<std::size_t> used;
    std::vector<double> residuals;
    for (std::size_t i = 0; i < m.a.size(); ++i) {
        Eigen::Vector3d X;
        if (!triangule(pose_a, pose_b, m.a[i], m.b[i], X)) continue;
        depths.push_back((X - pose_a.t).norm());
        used.push_back(i);
        Eigen::Vector2d e;
        if (recalibration::Error(3.0, pose_a, pose_b, m.a[i], m.b[i])(A0, B0, depths.back(), e)) {
            residuals.push_back(std::abs(e.x()));
            residuals.push_back(std::abs(e.y()));
        }
    }
    const double s = robust_scale(residuals);
    double da[3] = {0, 0, 0}, db[3] = {0, 0, 0};
    ceres::Problem problem;
    for (std::size_t j = 0; j < used.size(); ++j)
        for (int k = 0; k < 2; ++k)
            problem.AddResidualBlock(
                new ceres::NumericDiffCostFunction<FocalComponent, ceres::CENTRAL, 1, 3, 3, 1>(
                    new FocalComponent{A0, B0, pose_a, pose_b, m.a[used[j]], m.b[used[j]], k}),
                new ScaledGemanMcClure(s), da, db, &depths[j]);
    const ceres::Solver::Summary summary = solve_tight(problem, ceres::SPARSE_SCHUR, 1e-14, 100);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

    const auto& a = *rig.cameras[0].ucm.model_d();
    const auto& b = *rig.cameras[1].ucm.model_d();
    const double fa = A0.fx() + da[0], fb = B0.fx() + db[0];
    std::printf("focal vs Ceres: fA %.3e, fB %.3e relative; u0 %.3f %.3f px, v0 %.3f %.3f px; ratio %.3e\n",
                a.fx() / fa - 1, b.fx() / fb - 1, a.u0() - (A0.u0() + da[1]), b.u0() - (B0.u0() + db[1]),
                a.v0() - (A0.v0() + da[2]), b.v0() - (B0.v0() + db[2]), (b.fx() / a.fx()) / (fb / fa) - 1);
    // Only the focal ratio and the row offset are observed; the common focal length and u0 lie in
    // a flat valley where each solver stops where its damping leaves it. The library's stop there
    // is sensitive to rounding: the same solve run after another test of this program gave a
    // ratio 6e-4 away.
    EXPECT_NEAR((b.fx() / a.fx()) / (fb / fa), 1.0, 1e-3);
    EXPECT_NEAR(b.v0() - a.v0(), (B0.v0() + db[2]) - (A0.v0() + da[2]), 0.1);
}

}  // namespace
