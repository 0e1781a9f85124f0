// Ceres counterparts of any factor list of ours: each functor as a Ceres cost with its analytic
// Jacobians (the pose on its 12-value manifold, 3-vector blocks as they are), a problem over copies
// of the blocks the lists point to, and the cost of a list at the blocks' values.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/solver.h"
#include "tests/ba/ceres_ba.h"
#include "tests/lma/ceres_reference.h"

#include <ceres/ceres.h>
#include <Eigen/Core>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ba_ref {

using Vec3 = Eigen::Vector3d;
using Pose = fq::Transform_<double>;

template <class L>
struct ValueTuple;
template <class... P>
struct ValueTuple<ttt::List<P...>> {
    using type = std::tuple<P...>;
};

template <class P>
constexpr int ambient_size() {
    return std::is_same_v<P, Pose> ? 12 : 3;
}

// A functor of ours as a Ceres cost with its analytic Jacobians (the pose Jacobian lifted to the
// 12 ambient values). An invalid residual is given as zero with zero Jacobians: our solver leaves
// it out.
template <class F>
class AnalyticCost : public ceres::CostFunction {
    using T = lma::FunctorTraits<F>;
    using Values = typename ValueTuple<typename T::Params>::type;

public:
    explicit AnalyticCost(const F& f) : f_(f) {
        set_num_residuals(T::dim);
        ttt::unroll<T::k>(
            [&]<std::size_t I>() { mutable_parameter_block_sizes()->push_back(ambient_size<typename T::template Param<I>>()); });
    }

    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        Values v;
        ttt::unroll<T::k>([&]<std::size_t I>() {
            auto& b = std::get<I>(v);
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(b)>, Pose>) {
                b.R = Eigen::Map<const Eigen::Matrix3d>(x[I]);
                b.t = Eigen::Map<const Vec3>(x[I] + 9);
            } else {
                b = Vec3(x[I][0], x[I][1], x[I][2]);
            }
        });
        auto r = lma::zero_residual<typename T::Residual>();
        const bool ok = std::apply([&](const auto&... b) { return f_(b..., r); }, v);
        if (!ok) r.setZero();
        Eigen::Map<Eigen::Matrix<double, T::dim, 1>>{residuals} = r;
        if (!jacobians) return true;
        typename T::Jacobians J;
        if (ok)
            std::apply([&](const auto&... b) { std::apply([&](auto&... j) { f_.analytical_derivative(b..., j...); }, J); }, v);
        ttt::unroll<T::k>([&]<std::size_t I>() {
            if (!jacobians[I]) return;
            constexpr int n = ambient_size<typename T::template Param<I>>();
            if (!ok) {
                std::fill_n(jacobians[I], T::dim * n, 0.0);
            } else if constexpr (n == 12) {
                lma_ref::tangent_to_ambient<T::dim>(std::get<I>(J), std::get<I>(v).R, jacobians[I]);
            } else {
                Eigen::Map<Eigen::Matrix<double, T::dim, 3, Eigen::RowMajor>>{jacobians[I]} = std::get<I>(J);
            }
        });
        return true;
    }

private:
    F f_;
};

// Ceres problem over copies of the blocks the lists point to, keyed by block address.
class ListBundle {
public:
    ListBundle() {
        options_.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        problem_ = std::make_unique<ceres::Problem>(options_);
    }
    template <class... Fs>
    void add(const lma::ListToFC<Fs...>& list) {
        (add_list<Fs>(list.template list<Fs>()), ...);
    }
    ceres::Solver::Summary solve(int iterations = 200) { return solve_tight(*problem_, ceres::DENSE_SCHUR, iterations); }
    // Largest difference between Ceres' values and the blocks' current values.
    double max_difference() const {
        double worst = 0;
        for (const auto& [key, x] : blocks_) {
            const auto& [ptr, is_pose] = key;
            if (is_pose) {
                const Pose& T = *static_cast<const Pose*>(ptr);
                Eigen::Matrix<double, 12, 1> ours;
                lma_ref::to_ceres(T, ours.data());
                worst = std::max(worst, (ours - Eigen::Map<const Eigen::Matrix<double, 12, 1>>(x.data())).cwiseAbs().maxCoeff());
            } else {
                const Vec3& v = *static_cast<const Vec3*>(ptr);
                worst = std::max(worst, (v - Eigen::Map<const Vec3>(x.data())).cwiseAbs().maxCoeff());
            }
        }
        return worst;
    }

private:
    template <class P>
    double* block(P* p) {
        constexpr bool is_pose = std::is_same_v<P, Pose>;
        auto [it, fresh] = blocks_.try_emplace({static_cast<const void*>(p), is_pose});
        if (fresh) {
            if constexpr (is_pose) {
                it->second.resize(12);
                lma_ref::to_ceres(*p, it->second.data());
                problem_->AddParameterBlock(it->second.data(), 12, &manifold_);
            } else {
                it->second = {(*p)[0], (*p)[1], (*p)[2]};
            }
        }
        return it->second.data();
    }
    template <class F, class L>
    void add_list(const L& entries) {
        for (const auto& e : entries)
            std::apply([&](const F& f, auto*... p) { problem_->AddResidualBlock(new AnalyticCost<F>(f), nullptr, block(p)...); },
                       e);
    }

    lma_ref::PoseManifold manifold_;
    ceres::Problem::Options options_;
    std::unique_ptr<ceres::Problem> problem_;
    std::map<std::pair<const void*, bool>, std::vector<double>> blocks_;
};

// ½ Σ‖r‖² of the valid residuals of the lists at the blocks' values.
template <class... Fs>
double list_cost(const lma::ListToFC<Fs...>& list) {
    double sum = 0;
    const auto add = [&](const auto& entries) {
        for (const auto& e : entries) {
            std::apply(
                [&](const auto& f, auto*... p) {
                    auto r = lma::zero_residual<typename lma::FunctorTraits<std::remove_cvref_t<decltype(f)>>::Residual>();
                    if (f(*p..., r)) sum += 0.5 * r.squaredNorm();
                },
                e);
        }
    };
    (add(list.template list<Fs>()), ...);
    return sum;
}

}  // namespace ba_ref
