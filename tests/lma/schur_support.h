// Helpers of the Schur and conjugate-gradient tests: damped steps of a chosen algorithm on a
// solver's problem, with the parameters put back afterwards, and flat views of block vectors.
// The test problems compile these once in their instance TUs (schur_engines.h).
#pragma once

#include "tests/lma/support.h"

#include <Eigen/Core>

#include <memory>
#include <tuple>
#include <vector>

namespace lma_test {

template <class Tag, class Solver>
using EngineOf = lma::LevMar<typename lma::AlgorithmOf<Tag, typename Solver::Problem>::type>;

// All blocks of all columns, in type order and index order.
template <class Vectors>
Eigen::VectorXd flatten(const Vectors& v) {
    std::vector<double> out;
    ttt::unroll<std::tuple_size_v<Vectors>>([&]<std::size_t I>() {
        for (const auto& b : std::get<I>(v).v)
            for (int k = 0; k < b.size(); ++k) out.push_back(static_cast<double>(b[k]));
    });
    return Eigen::Map<Eigen::VectorXd>(out.data(), static_cast<Eigen::Index>(out.size()));
}

// An engine of the tag's algorithm with the problem indexed, its store sized and the residuals
// evaluated at the current values.
template <class Tag, class Solver>
std::unique_ptr<EngineOf<Tag, Solver>> prepare(Solver& solver, const Tag& tag) {
    auto engine = std::make_unique<EngineOf<Tag, Solver>>(tag);
    engine->pre_process(solver.bundle);
    engine->compute_erreur(solver.view());
    return engine;
}

// One damped step (normal equations rebuilt or only re-damped); the parameters get their values
// back unless the step throws.
template <class Engine, class Solver>
void damp(Engine& engine, Solver& solver, double& lambda, bool recompute) {
    const auto view = solver.view();
    const auto saved = view.clone_opt_container();
    engine.compute(view, lambda, recompute);
    view.restore(saved);
}

template <class Tag, class Solver>
std::unique_ptr<EngineOf<Tag, Solver>> step(Solver& solver, double& lambda, const Tag& tag = {}) {
    auto engine = prepare(solver, tag);
    damp(*engine, solver, lambda, true);
    return engine;
}

// ‖B − S·DA‖ / ‖B‖ of the reduced system the last step of a Schur engine solved.
template <class Engine>
double reduced_residual(const Engine& e) {
    using A = typename Engine::AlgorithmType;
    auto hdj = lma::make_hdj<typename A::Layout>(e.algorithm.St, e.algorithm.B);
    typename A::BVectors q;
    hdj.prodAP(q, e.algorithm.da);
    return (flatten(e.algorithm.B) - flatten(q)).norm() / flatten(e.algorithm.B).norm();
}

}  // namespace lma_test
