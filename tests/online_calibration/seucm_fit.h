// A SEUCM model fitted to a pinhole radial-tangential calibration: Ceres over a 20×20 grid of
// rays spanning the image, the reference pixels from cv::projectPoints.
#pragma once

#include <ceres/ceres.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <vector>

namespace oc_test {

// One grid ray against its reference pixel; m = fx, fy, u0, v0, eu, ev, alpha, beta.
struct SeucmFitResidual {
    cv::Point3d ray;
    cv::Point2d px;
    template <class T>
    bool operator()(const T* m, T* r) const {
        const T a = ray.x - (m[4] - m[2]) / m[0] * ray.z;
        const T b = ray.y - (m[5] - m[3]) / m[1] * ray.z;
        const T d = ceres::sqrt(m[7] * (a * a + b * b) + ray.z * ray.z);
        const T den = (1.0 - m[6]) * ray.z + m[6] * d;
        r[0] = m[4] + m[0] * a / den - px.x;
        r[1] = m[5] + m[1] * b / den - px.y;
        return true;
    }
};

struct SeucmFit {
    std::vector<double> values;  // w, h, fx, fy, u0, v0, eu, ev, alpha, beta
    double rms_px = 0.0;
};

// pdm: w, h, fx, fy, u0, v0, k1, k2, p1, p2.
inline SeucmFit fit_seucm(const std::vector<double>& pdm) {
    const double w = pdm[0], h = pdm[1];
    const cv::Matx33d K(pdm[2], 0, pdm[4], 0, pdm[3], pdm[5], 0, 0, 1);
    const cv::Vec4d D(pdm[6], pdm[7], pdm[8], pdm[9]);
    std::vector<cv::Point2d> grid;
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i) grid.emplace_back((i + 0.5) * w / 20.0, (j + 0.5) * h / 20.0);
    std::vector<cv::Point2d> normalised;
    cv::undistortPoints(grid, normalised, K, D, cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-12));
    std::vector<cv::Point3d> rays;
    for (const auto& p : normalised) rays.emplace_back(p.x, p.y, 1.0);
    std::vector<cv::Point2d> pixels;
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D, pixels);

    double m[8] = {pdm[2], pdm[3], pdm[4], pdm[5], pdm[4], pdm[5], 0.3, 1.0};
    ceres::Problem problem;
    for (std::size_t k = 0; k < rays.size(); ++k)
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<SeucmFitResidual, 2, 8>(new SeucmFitResidual{rays[k], pixels[k]}),
                                 nullptr, m);
    problem.SetParameterLowerBound(m, 6, 0.0);
    problem.SetParameterUpperBound(m, 6, 1.0);
    problem.SetParameterLowerBound(m, 7, 0.01);
    ceres::Solver::Options options;
    options.max_num_iterations = 500;
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-16;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    SeucmFit fit;
    fit.values = {w, h, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]};
    fit.rms_px = std::sqrt(2.0 * summary.final_cost / double(2 * rays.size()));
    return fit;
}

}  // namespace oc_test
