// Ceres counterparts of the bundle adjustments' factor lists: cost functions carrying our
// functors' analytic Jacobians on the 12-value pose, built from a factor list or a solver-free
// copy of the same observations, for the cross-checks and the benchmark.
#pragma once

#include "slam/optimization/reprojection.h"
#include "slam/optimization/vision_factors.h"
#include "tests/lma/ceres_reference.h"

#include <ceres/ceres.h>
#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <memory>
#include <map>
#include <tuple>

namespace ba_ref {

inline fq::Transform_<double> pose_of(const double* x) {
    fq::Transform_<double> T;
    T.R = Eigen::Map<const Eigen::Matrix3d>(x);
    T.t = Eigen::Map<const Eigen::Vector3d>(x + 9);
    return T;
}

// Our solver leaves an invalid residual out of the cost and the normal equations; Ceres would
// reject the whole step instead, so an invalid residual is given as zero with zero Jacobians.
template <int... Sizes>
bool invalid_residual(double* residuals, double** jacobians) {
    residuals[0] = residuals[1] = 0.0;
    if (jacobians) {
        int k = 0;
        ((jacobians[k] ? std::fill_n(jacobians[k], 2 * Sizes, 0.0) : nullptr, ++k), ...);
    }
    return true;
}

class PoseP3DCost : public ceres::SizedCostFunction<2, 12, 3> {
    static bool invalid(double* r, double** j) { return invalid_residual<12, 3>(r, j); }

public:
    explicit PoseP3DCost(const ReprojectionPoseP3D<0>& f) : f_(f) {}
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        const auto T = pose_of(x[0]);
        const Eigen::Vector3d p(x[1][0], x[1][1], x[1][2]);
        Eigen::Vector2d r;
        if (!f_(T, p, r)) return invalid(residuals, jacobians);
        Eigen::Map<Eigen::Vector2d>{residuals} = r;
        if (jacobians) {
            Eigen::Matrix<double, 2, 6> J_pose;
            Eigen::Matrix<double, 2, 3> J_p;
            f_.analytical_derivative(T, p, J_pose, J_p);
            if (jacobians[0]) lma_ref::tangent_to_ambient<2>(J_pose, T.R, jacobians[0]);
            if (jacobians[1]) Eigen::Map<Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>{jacobians[1]} = J_p;
        }
        return true;
    }

private:
    ReprojectionPoseP3D<0> f_;
};

class P3DCost : public ceres::SizedCostFunction<2, 3> {
    static bool invalid(double* r, double** j) { return invalid_residual<3>(r, j); }

public:
    explicit P3DCost(const ReprojectionP3D_<0>& f) : f_(f) {}
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        const Eigen::Vector3d p(x[0][0], x[0][1], x[0][2]);
        Eigen::Vector2d r;
        if (!f_(p, r)) return invalid(residuals, jacobians);
        Eigen::Map<Eigen::Vector2d>{residuals} = r;
        if (jacobians && jacobians[0]) {
            Eigen::Matrix<double, 2, 3> J_p;
            f_.analytical_derivative(p, J_p);
            Eigen::Map<Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>{jacobians[0]} = J_p;
        }
        return true;
    }

private:
    ReprojectionP3D_<0> f_;
};

class PoseCost : public ceres::SizedCostFunction<2, 12> {
    static bool invalid(double* r, double** j) { return invalid_residual<12>(r, j); }

public:
    explicit PoseCost(const DeprecatedReprojectionPose& f) : f_(f) {}
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        const auto T = pose_of(x[0]);
        Eigen::Vector2d r;
        if (!f_(T, r)) return invalid(residuals, jacobians);
        Eigen::Map<Eigen::Vector2d>{residuals} = r;
        if (jacobians && jacobians[0]) {
            Eigen::Matrix<double, 2, 6> J_pose;
            f_.analytical_derivative(T, J_pose);
            lma_ref::tangent_to_ambient<2>(J_pose, T.R, jacobians[0]);
        }
        return true;
    }

private:
    DeprecatedReprojectionPose f_;
};

// Solves with every tolerance at 1e-15, single-threaded.
inline ceres::Solver::Summary solve_tight(ceres::Problem& problem, ceres::LinearSolverType type, int iterations) {
    ceres::Solver::Options o;
    o.linear_solver_type = type;
    o.max_num_iterations = iterations;
    o.function_tolerance = o.gradient_tolerance = o.parameter_tolerance = 1e-15;
    o.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(o, &problem, &summary);
    return summary;
}

// A Ceres problem over copies of the blocks a factor list points to; write_back copies the
// solution into the blocks.
class CeresBundle {
public:
    CeresBundle() {
        options_.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        problem_ = std::make_unique<ceres::Problem>(options_);
    }

    template <class... Fs>
    void add(const lma::ListToFC<Fs...>& list) {
        (add_list(list.template list<Fs>()), ...);
    }

    ceres::Solver::Summary solve(ceres::LinearSolverType type, int iterations) {
        return solve_tight(*problem_, type, iterations);
    }

    void write_back() {
        for (auto& [T, x] : poses_) *T = pose_of(x.data());
        for (auto& [p, x] : points_) *p = Eigen::Vector3d(x[0], x[1], x[2]);
    }

    ceres::Problem& problem() { return *problem_; }

private:
    double* pose(fq::Transform_<double>* T) {
        auto [it, fresh] = poses_.try_emplace(T);
        if (fresh) {
            lma_ref::to_ceres(*T, it->second.data());
            problem_->AddParameterBlock(it->second.data(), 12, &manifold_);
        }
        return it->second.data();
    }
    double* point(Eigen::Vector3d* p) {
        auto [it, fresh] = points_.try_emplace(p);
        if (fresh) it->second = {p->x(), p->y(), p->z()};
        return it->second.data();
    }
    void add_entry(const ReprojectionPoseP3D<0>& f, fq::Transform_<double>* T, Eigen::Vector3d* p) {
        problem_->AddResidualBlock(new PoseP3DCost(f), nullptr, pose(T), point(p));
    }
    void add_entry(const ReprojectionP3D_<0>& f, Eigen::Vector3d* p) {
        problem_->AddResidualBlock(new P3DCost(f), nullptr, point(p));
    }
    void add_entry(const DeprecatedReprojectionPose& f, fq::Transform_<double>* T) {
        problem_->AddResidualBlock(new PoseCost(f), nullptr, pose(T));
    }
    template <class L>
    void add_list(const L& entries) {
        for (const auto& e : entries) std::apply([&](const auto&... a) { add_entry(a...); }, e);
    }

    lma_ref::PoseManifold manifold_;
    ceres::Problem::Options options_;
    std::unique_ptr<ceres::Problem> problem_;
    std::map<fq::Transform_<double>*, std::array<double, 12>> poses_;
    std::map<Eigen::Vector3d*, std::array<double, 3>> points_;
};

// Solves the problem of a factor list with Ceres and writes the solution into the blocks the list
// points to.
template <class... Fs>
ceres::Solver::Summary solve_in_place(const lma::ListToFC<Fs...>& list, ceres::LinearSolverType type, int iterations) {
    CeresBundle bundle;
    bundle.add(list);
    const auto summary = bundle.solve(type, iterations);
    if (summary.IsSolutionUsable()) bundle.write_back();
    return summary;
}

// The whole-map factor list of optimise_all.
inline VisionFactors whole_map_factors(Solution& map, double threshold, std::size_t min_observations) {
    VisionFactors list;
    append_whole_map_factors(list, map, threshold, min_observations);
    return list;
}

// ½ Σ‖r‖² over the valid entries of a list, at the blocks' current values.
template <class... Fs>
double cost(const lma::ListToFC<Fs...>& list, std::size_t* valid = nullptr) {
    double sum = 0;
    std::size_t n = 0;
    const auto add = [&](const auto& entries) {
        for (const auto& e : entries) {
            Eigen::Vector2d r;
            const bool ok = std::apply([&](const auto& f, auto*... p) { return f(*p..., r); }, e);
            if (ok) sum += 0.5 * r.squaredNorm();
            n += ok;
        }
    };
    (add(list.template list<Fs>()), ...);
    if (valid) *valid = n;
    return sum;
}

}  // namespace ba_ref
