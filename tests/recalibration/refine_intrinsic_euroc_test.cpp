// The focal refinement on the EuRoC excerpt's rig with Kannala-Brandt models: each camera's model
// is cv::fisheye::calibrate fitted to its known radial-tangential calibration (planar grids through
// cv::projectPoints), camera 1's focal length is then perturbed by +1 % and v0 by 2 px, and exact
// correspondences of the fitted models must come back onto the refined epipolar curves.
#include "slam/optimization/recalibration.h"

#include "euroc_scenes.h"
#include "recalibration_fixture.h"
#include "slam/calibration/calibration.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

namespace {

// Distance in camera b's pixels from pb to the curve traced by pa's ray of camera a at depths
// 0.3-100 m (log-spaced samples, then a golden-section refinement around the best one).
double epipolar_curve_distance(const MultiCameras& rig, const Eigen::Vector2d& pa, const Eigen::Vector2d& pb) {
    const Camera& A = rig.cameras[0];
    const Camera& B = rig.cameras[1];
    const Eigen::Vector3d ray = A.ucm.raytrace(pa).normalized();
    auto distance = [&](double log_d) {
        const Eigen::Vector3d X = A.R * (std::exp(log_d) * ray) + A.t;
        Eigen::Vector2d q;
        if (!B.ucm.project(Eigen::Vector3d(B.R.transpose() * (X - B.t)), q) || !q.allFinite()) return 1e30;
        return (q - pb).norm();
    };
    const double lo = std::log(0.3), hi = std::log(100.0);
    const int n = 400;
    int best = 0;
    double best_d = 1e30;
    for (int i = 0; i <= n; ++i) {
        const double d = distance(lo + (hi - lo) * i / n);
        if (d < best_d) best_d = d, best = i;
    }
    double a = lo + (hi - lo) * std::max(0, best - 1) / n, b = lo + (hi - lo) * std::min(n, best + 1) / n;
    const double g = 0.6180339887498949;
    for (int it = 0; it < 60; ++it) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (distance(c) < distance(d))
            b = d;
        else
            a = c;
    }
    return std::min(best_d, distance(0.5 * (a + b)));
}

TEST(RefineIntrinsicEuroc, CorrespondencesComeBackOntoTheRefinedEpipolarCurves) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const wq::test::EurocRig euroc = wq::test::read_euroc_rig(mav0);
    const MultiCameras pdm = convert_calibration(euroc.calibration());
    MultiCameras known = pdm;
    double rms[2];
    for (int c = 0; c < 2; ++c) {
        wq::test::KbFit fit = wq::test::fit_kannala_brandt(euroc.cameras[c]);
        known.cameras[c].ucm = fit.ucm;
        rms[c] = fit.rms;
    }
    std::printf("Kannala-Brandt fits of the excerpt's cameras: RMS %.4f px (cam0), %.4f px (cam1)\n", rms[0], rms[1]);

    const auto m = wq::test::project_matches(known, 0, 1, 2000, 0.0, 13, 2.0, 10.0);
    ASSERT_GT(m.a.size(), 1000u);
    MultiCameras rig = known;
    wq::test::perturb_focal(rig, 1, 1.01, 2.0);
    const double bound = std::max(0.1, 2.0 * rms[1]);
    double worst_before = 0.0;
    for (std::size_t i = 0; i < m.a.size(); ++i) worst_before = std::max(worst_before, epipolar_curve_distance(rig, m.a[i], m.b[i]));
    ASSERT_GT(worst_before, 3 * bound) << "the perturbation does not show";

    RecalibrateRotationFromMatches store;
    store.overlap_matches[{0, 1}] = {m.a, m.b};
    wq::test::silently([&] { store.refine_intrinsic(rig); });

    std::vector<double> after;
    for (std::size_t i = 0; i < m.a.size(); ++i) after.push_back(epipolar_curve_distance(rig, m.a[i], m.b[i]));
    const double worst = *std::max_element(after.begin(), after.end());
    std::vector<double> sorted = after;
    std::sort(sorted.begin(), sorted.end());
    std::printf("median %.4f, 90 %% %.4f, 99 %% %.4f px; focal ratio %.6f (truth %.6f), v0 offset %.4f (truth %.4f)\n",
                sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10], sorted[sorted.size() * 99 / 100],
                rig.cameras[1].ucm.model_d()->fx() / rig.cameras[0].ucm.model_d()->fx(),
                known.cameras[1].ucm.model_d()->fx() / known.cameras[0].ucm.model_d()->fx(),
                rig.cameras[1].ucm.model_d()->v0() - rig.cameras[0].ucm.model_d()->v0(),
                known.cameras[1].ucm.model_d()->v0() - known.cameras[0].ucm.model_d()->v0());
    std::printf("epipolar curve distance of %zu correspondences: worst %.4f px before, %.4f px after (bound %.3f px)\n",
                m.a.size(), worst_before, worst, bound);
    // The perturbation's 4.7 px fall to a median of 0.0005 px and a worst of 0.002 px: the
    // correspondences are exact for the fitted models, and what is left comes from the block's
    // common focal step (fx and fy move together, the fit's ratio of the two stays).
    EXPECT_LT(sorted[sorted.size() / 2], 0.005);
    EXPECT_LT(worst, bound);
}

}  // namespace
