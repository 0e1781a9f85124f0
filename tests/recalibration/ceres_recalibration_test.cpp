// The recalibration problems solved again by Ceres (ceres_problems.h) from the same start.
#include "slam/optimization/recalibration.h"

#include "ceres_problems.h"
#include "recalibration_fixture.h"
#include "slam/optimization/recalibration_solvers.h"
#include "slam/optimization/stereo_rectification.h"

#include <gtest/gtest.h>

namespace {

using wq::test::solve_tight;

TEST(CeresRectification, TheSameRotationsAsTheLibrary) {
    const MultiCameras truth = wq::test::builder_pair(true);
    MultiCameras rig = truth;
    wq::test::perturb_camera(rig, 0, 1, 0.5 * M_PI / 180, 1.0 * M_PI / 180);
    const auto m = wq::test::project_matches(truth, 0, 1, 500, 0.3, 31);
    const Eigen::Matrix3d Rl0 = wq::test::relative(rig, 1, 0).R, Rr0 = Eigen::Matrix3d::Identity();

    Eigen::Matrix3d Rl = Rl0, Rr = Rr0;
    recalibration::RectificationSolver solver(-1.0, 50, 0.999999999, 1e-16);
    std::vector<Eigen::Vector3d> left, right;
    for (std::size_t i = 0; i < m.a.size(); ++i) {
        left.push_back(rig.cameras[0].ucm.raytrace(m.a[i]));
        right.push_back(rig.cameras[1].ucm.raytrace(m.b[i]));
        solver.add(CF_SRect_Rl_Rr(3.0, left.back(), right.back()), &Rl, &Rr);
    }
    const double n = double(m.a.size());
    solver.add(CF_SRect_Rr{n}, &Rr);
    solver.solve(recalibration::Ldlt{}, lma::default_callbacks_for_solver{});

    wq::test::CeresRectification ceres_form(Rl0, Rr0, left, right, n);
    const ceres::Solver::Summary summary = solve_tight(ceres_form.problem, ceres::DENSE_QR, 1e-16, 200);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

    const Eigen::Matrix3d Rl_ceres = ceres_form.Rl(), Rr_ceres = ceres_form.Rr();
    // The two ends lie 0.007-0.008 deg apart, and the library ends at the same place with 2000
    // iterations and no RMS-ratio stop: there its steps (rows weighted by w, w held fixed) no
    // longer lower its weighted cost, short of the point where Σ w²·r·J vanishes.
    EXPECT_LT(wq::test::angle_deg(Rl, Rl_ceres), 0.01);
    EXPECT_LT(wq::test::angle_deg(Rr, Rr_ceres), 0.01);
    // And both moved well away from the start.
    EXPECT_GT(wq::test::angle_deg(Rl, Rl0), 0.1);
    std::printf("rectification vs Ceres: %.2e deg (left), %.2e deg (right)\n", wq::test::angle_deg(Rl, Rl_ceres),
                wq::test::angle_deg(Rr, Rr_ceres));
}

TEST(CeresFocalRefinement, TheSameIntrinsicsAsTheLibrary) {
    const MultiCameras truth = wq::test::builder_pair(true);
    MultiCameras rig = truth;
    wq::test::perturb_focal(rig, 1, 1.01, 2.0);
    const auto m = wq::test::project_matches(truth, 0, 1, 800, 0.3, 41);
    const MultiCameras start = rig;

    RecalibrateRotationFromMatches store;
    store.overlap_matches[{0, 1}] = {m.a, m.b};
    wq::test::silently([&] { store.refine_intrinsic(rig); });

    wq::test::CeresFocal<ceres::CENTRAL> ceres_form(start, m.a, m.b);
    const lma::IntrinsicFocal &A0 = ceres_form.A0, &B0 = ceres_form.B0;
    const double *da = ceres_form.da, *db = ceres_form.db;
    const ceres::Solver::Summary summary = solve_tight(ceres_form.problem, ceres::SPARSE_SCHUR, 1e-14, 100);
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

    const auto& a = *rig.cameras[0].ucm.model_d();
    const auto& b = *rig.cameras[1].ucm.model_d();
    const double fa = A0.fx() + da[0], fb = B0.fx() + db[0];
    std::printf("focal vs Ceres: fA %.3e, fB %.3e relative; u0 %.3f %.3f px, v0 %.3f %.3f px; ratio %.3e\n",
                a.fx() / fa - 1, b.fx() / fb - 1, a.u0() - (A0.u0() + da[1]), b.u0() - (B0.u0() + db[1]),
                a.v0() - (A0.v0() + da[2]), b.v0() - (B0.v0() + db[2]), (b.fx() / a.fx()) / (fb / fa) - 1);
    // The focal ratio and the row offset are what the pair observes best; the common focal length
    // and u0 lie in a flat valley, but both solvers reach its floor (6e-5 and 0.01 px apart).
    EXPECT_NEAR((b.fx() / a.fx()) / (fb / fa), 1.0, 1e-4);
    EXPECT_NEAR(b.v0() - a.v0(), (B0.v0() + db[2]) - (A0.v0() + da[2]), 0.02);
    EXPECT_NEAR(a.fx() / fa, 1.0, 5e-4);
    EXPECT_NEAR(b.fx() / fb, 1.0, 5e-4);
    EXPECT_NEAR(a.u0(), A0.u0() + da[1], 0.1);
    EXPECT_NEAR(b.u0(), B0.u0() + db[1], 0.1);
}

}  // namespace
