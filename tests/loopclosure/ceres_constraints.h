// The constraint pose optimisation's problem built for Ceres from a map and its constraints, the
// way optimise_with_constraints2 builds it: inlier reprojections, the consecutive-keyframe chain
// (weight 5) and the loop constraints (weight 10), keyframe 0 held.
#pragma once

#include "slam/config/config.h"
#include "slam/loopclosure/constraint_optimization.h"
#include "slam/map/solution.h"
#include "tests/ba/ceres_ba.h"
#include "tests/lma/ceres_reference.h"

#include <ceres/ceres.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace loop_ref {

// Two-pose residual with its analytic Jacobians. Both poses arrive as 12-number blocks, while the
// functor differentiates against 6 tangent increments, so each 6x6 Jacobian is widened to the 6x12
// form Ceres expects.
class TwoPoseCost : public ceres::SizedCostFunction<6, 12, 12> {
public:
    explicit TwoPoseCost(const RelativeDistance2Pose& f) : f_(f) {}
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        const auto A = ba_ref::pose_of(x[0]), B = ba_ref::pose_of(x[1]);
        relative_pose::Vector6 r;
        f_(A, B, r);
        Eigen::Map<relative_pose::Vector6>{residuals} = r;
        if (jacobians) {
            relative_pose::Matrix6 J_a, J_b;
            f_.analytical_derivative(A, B, J_a, J_b);
            // Ceres passes null for a block whose Jacobian it does not need, so each of the two is
            // tested on its own before writing.
            if (jacobians[0]) lma_ref::tangent_to_ambient<6>(J_a, A.R, jacobians[0]);
            if (jacobians[1]) lma_ref::tangent_to_ambient<6>(J_b, B.R, jacobians[1]);
        }
        return true;
    }

private:
    RelativeDistance2Pose f_;
};

// The constant pose is held by pointer inside f, so the solver sees one block. It is evaluated in
// doubles alone, which is why it is paired with numeric differentiation.
struct OnePoseResidual {
    RelativeDistance1Pose f;
    bool operator()(const double* x, double* residuals) const {
        relative_pose::Vector6 r;
        f(ba_ref::pose_of(x), r);
        Eigen::Map<relative_pose::Vector6>{residuals} = r;
        return true;
    }
};

class ConstraintProblem {
public:
    // The blocks are copies of the map's values; the functors point into the map (keyframe 0, the
    // rig and the observations), which must outlive the problem unchanged in layout.
    ConstraintProblem(const RelativeConstraints& constraints, Solution& map, const Config& config) {
        // The manifold is a member shared by the pose blocks, so Ceres must not delete it. The
        // option has to be set before the problem is constructed, because the problem copies its
        // options.
        options_.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        problem_ = std::make_unique<ceres::Problem>(options_);
        const w::PoseT* first = &map.poses[0];
        map.for_each_inlier(
            config.INCREMENTAL_THRESHOLD,
            [&](const w::Observation& o) {
                double* p = point(map, std::size_t(o.i3d));
                // An observation from keyframe 0 carries its pose as a constant inside the cost.
                // No block is created for that pose, which is how it stays held.
                if (o.pose == first)
                    problem_->AddResidualBlock(
                        new ba_ref::P3DCost(ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d)), nullptr, p);
                else
                    problem_->AddResidualBlock(
                        new ba_ref::PoseP3DCost(ReprojectionPoseP3D<0>(*o.model, *o.camera, *o.p2d)), nullptr,
                        pose(map, std::size_t(o.pose_index)), p);
            },
            config.r3d_min_inlier_3d);
        const std::size_t n = map.poses.size();
        if (n >= 2) {
            // With n = 4 the chain is 0-1 as a one-pose residual, then 1-2 and 2-3 as two-pose
            // ones. The measurements come from the map's poses at construction, so the chain
            // starts at zero cost.
            one_pose({w::relative(map.poses[0], map.poses[1]), first, 5.0}, pose(map, 1));
            for (std::size_t i = 1; i + 1 < n; ++i)
                two_pose({w::relative(map.poses[i], map.poses[i + 1]), 5.0}, pose(map, i), pose(map, i + 1));
        }
        for (const auto& [k, entries] : constraints.constraints)
            for (const auto& [j, T] : entries) {
                if (k == j) continue;
                // T takes k to j. Residuals run from the lower index to the higher, so a
                // constraint stored the other way is inverted: k = 3, j = 1 becomes T⁻¹ between
                // blocks 1 and 3.
                if (k == 0)
                    one_pose({T, first, 10.0}, pose(map, j));
                else if (j == 0)
                    one_pose({T.inverse(), first, 10.0}, pose(map, k));
                else if (k < j)
                    two_pose({T, 10.0}, pose(map, k), pose(map, j));
                else
                    two_pose({T.inverse(), 10.0}, pose(map, j), pose(map, k));
            }
    }

    // Optimises the blocks in place; the map keeps its own values.
    ceres::Solver::Summary solve(ceres::LinearSolverType type, int iterations) {
        return ba_ref::solve_tight(*problem_, type, iterations);
    }

    // ½ Σ‖r‖² at the blocks' current values.
    double cost() {
        double c = 0.0;
        problem_->Evaluate(ceres::Problem::EvaluateOptions(), &c, nullptr, nullptr, nullptr);
        return c;
    }

    // Copies the map's poses and points into the blocks.
    void set_values(const Solution& map) {
        // Overwrites the blocks that already exist, at the same addresses, so the problem's
        // pointers stay valid. The given map must cover their indices; the measurements inside the
        // residuals do not change.
        for (auto& [k, x] : poses_) lma_ref::to_ceres(map.poses[k], x.data());
        for (auto& [i, x] : points_) x = {map.p3ds[i].x(), map.p3ds[i].y(), map.p3ds[i].z()};
    }

    ceres::Problem& problem() { return *problem_; }

private:
    double* pose(const Solution& map, std::size_t k) {
        // The first request for a keyframe fills and registers its block with the manifold; later
        // requests return the same address, so residuals sharing a keyframe share its variables.
        auto [it, fresh] = poses_.try_emplace(k);
        if (fresh) {
            lma_ref::to_ceres(map.poses[k], it->second.data());
            problem_->AddParameterBlock(it->second.data(), 12, &manifold_);
        }
        return it->second.data();
    }
    double* point(const Solution& map, std::size_t i) {
        auto [it, fresh] = points_.try_emplace(i);
        // Points need no manifold, so they are not registered here: AddResidualBlock adds them on
        // first use.
        if (fresh) it->second = {map.p3ds[i].x(), map.p3ds[i].y(), map.p3ds[i].z()};
        return it->second.data();
    }
    void one_pose(const RelativeDistance1Pose& f, double* b) {
        problem_->AddResidualBlock(
            new ceres::NumericDiffCostFunction<OnePoseResidual, ceres::CENTRAL, 6, 12>(new OnePoseResidual{f}),
            nullptr, b);
    }
    void two_pose(const RelativeDistance2Pose& f, double* a, double* b) {
        problem_->AddResidualBlock(new TwoPoseCost(f), nullptr, a, b);
    }

    // Declared before problem_, hence destroyed after it, as the problem keeps a pointer to it.
    lma_ref::PoseManifold manifold_;
    ceres::Problem::Options options_;
    std::unique_ptr<ceres::Problem> problem_;
    // std::map keeps every block at its address.
    std::map<std::size_t, std::array<double, 12>> poses_;
    std::map<std::size_t, std::array<double, 3>> points_;
};

}  // namespace loop_ref
