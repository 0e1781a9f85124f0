// The pinhole reprojection residual written out for Ceres (automatic derivatives), and the Ceres
// optimum of one point seen by several posed pinhole cameras: the reference of the point refinements.
#pragma once

#include "slam/core/transform.h"

#include "two_view_fixtures.h"

#include <ceres/ceres.h>

#include <utility>
#include <vector>

namespace geotest {

struct PinholeResidual {
    Eigen::Matrix3d Rt;
    Eigen::Vector3d t;
    Eigen::Vector2d observed;

    template <typename T>
    bool operator()(const T* X, T* r) const {
        const Eigen::Matrix<T, 3, 1> p = Rt.cast<T>() * (Eigen::Matrix<T, 3, 1>(X[0], X[1], X[2]) - t.cast<T>());
        const std::vector<double>& v = kPinholeValues;
        r[0] = v[2] * p.x() / p.z() + v[4] - observed.x();
        r[1] = v[3] * p.y() / p.z() + v[5] - observed.y();
        return true;
    }
};

// Camera-to-world poses with the pixel each observes.
inline Eigen::Vector3d ceres_pinhole_optimum(const std::vector<std::pair<fq::Transform_<double>, Eigen::Vector2d>>& views,
                                             Eigen::Vector3d start) {
    ceres::Problem problem;
    for (const auto& [pose, obs] : views) {
        auto* cost =
            new ceres::AutoDiffCostFunction<PinholeResidual, 2, 3>(new PinholeResidual{pose.R.transpose(), pose.t, obs});
        problem.AddResidualBlock(cost, nullptr, start.data());
    }
    ceres::Solver::Options options;
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-16;
    options.max_num_iterations = 100;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return start;
}

}  // namespace geotest
