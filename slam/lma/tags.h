// Linear-path tags of lma::Solver::solve (backend, scalar, dense LDLT of the whole system) and the
// forward declarations of the step engine and its algorithms, which the type names refer to.
#pragma once

namespace lma {

template <class Pb>
class View;

// Backend of the block and dense matrices.
struct Eig {};

// Linear solvers of a damped step.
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

}  // namespace lma
