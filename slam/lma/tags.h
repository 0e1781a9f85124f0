// Linear-path tags of lma::Solver::solve (backend, scalar, dense LDLT or conjugate gradient, whole
// system or Schur complement of the last type) and the declarations of the step engine's parts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lma {

template <class Pb>
class View;

// Backend of the block and dense matrices.
struct Eig {};

// Linear solvers of a damped step (PCG is defined in pcg.h).
struct LDLT {};
struct PCG;

// A backend with its scalar (double, or float for the single-precision problems).
template <class Backend, class S>
struct BackendPair {};

// solve(LdltTag<Eig, S, 0>{}, …): the whole damped system as one dense LDLT. K = 1 eliminates the
// last parameter type by an explicit Schur complement.
template <class Backend, class S, int K>
struct LdltTag {
    using Scalar = S;
    static constexpr int k = K;
};

// solve(PcgTag<Eig, S, K>{}, …): block-Jacobi preconditioned conjugate gradient on the whole system
// (K = 0) or on the Schur complement of the last type (K = 1).
template <class Backend, class S, int K>
struct PcgTag {
    using Scalar = S;
    static constexpr int k = K;
    // Stop once ‖r‖ has fallen by more than this fraction of ‖g‖.
    double tolerance = 0.9999;
    // Iteration cap; 0 means 100; never more than the number of unknowns.
    std::size_t max_iterations = 100;
    // Every refresh_period-th iteration recomputes r = g − H·s; the default never does.
    std::size_t refresh_period = SIZE_MAX;
};

// Algorithms of a step: the whole system at once, or the Schur complement of the last type.
template <class V, class LinearSolver, class Backend>
struct Global;
template <class V, class LinearSolver, class Backend, int K>
struct ExplicitSchur;

// The step engine of one solve over an algorithm.
template <class Algorithm>
class LevMar;

// Algorithm that a tag selects for a problem; each linear path specialises it.
template <class Tag, class Pb>
struct AlgorithmOf;

template <class S, class Pb>
struct AlgorithmOf<LdltTag<Eig, S, 0>, Pb> {
    using type = Global<View<Pb>, LDLT, BackendPair<Eig, S>>;
};
template <class S, class Pb>
struct AlgorithmOf<LdltTag<Eig, S, 1>, Pb> {
    using type = ExplicitSchur<View<Pb>, LDLT, BackendPair<Eig, S>, 1>;
};
template <class S, class Pb>
struct AlgorithmOf<PcgTag<Eig, S, 0>, Pb> {
    using type = Global<View<Pb>, PCG, BackendPair<Eig, S>>;
};
template <class S, class Pb>
struct AlgorithmOf<PcgTag<Eig, S, 1>, Pb> {
    using type = ExplicitSchur<View<Pb>, PCG, BackendPair<Eig, S>, 1>;
};

}  // namespace lma
