// The step engines of the Schur and conjugate-gradient test problems and the test helpers over
// them, compiled once in the TUs under schur/.
#pragma once

#include "tests/lma/schur_problems.h"
#include "tests/lma/schur_support.h"

#include <memory>

// Emits explicit instantiations of the damped-step engine and its test helpers for one solver and
// tag. With `extern` as the first argument the lines are declarations that keep an including test
// from instantiating the templates itself; with it empty they are the definitions. The constructor
// has its own line because instantiating a class leaves out its member templates.
#define LMA_SCHUR_TEST_ENGINE(EXTERN, SOLVER, TAG)                                                                 \
    EXTERN template class lma::LevMar<lma::AlgorithmOf<TAG, SOLVER::Problem>::type>;                              \
    EXTERN template lma::LevMar<lma::AlgorithmOf<TAG, SOLVER::Problem>::type>::LevMar(const TAG&);                \
    EXTERN template std::unique_ptr<lma_test::EngineOf<TAG, SOLVER>> lma_test::prepare(SOLVER&, const TAG&);      \
    EXTERN template void lma_test::damp(lma_test::EngineOf<TAG, SOLVER>&, SOLVER&, double&, bool);                 \
    EXTERN template std::unique_ptr<lma_test::EngineOf<TAG, SOLVER>> lma_test::step(SOLVER&, double&, const TAG&);
// Takes no tag: the helper's parameter is fixed to the Pcg1 engine, so one use per solver is
// enough.
#define LMA_SCHUR_TEST_REDUCED(EXTERN, SOLVER) \
    EXTERN template double lma_test::reduced_residual(const lma_test::EngineOf<lma_schur::Pcg1, SOLVER>&);

// Leaves out Pcg0, so a problem stepped with that tag needs its own LMA_SCHUR_TEST_ENGINE line, as
// Rig has.
#define LMA_SCHUR_TEST_ENGINES(EXTERN, SOLVER)              \
    LMA_SCHUR_TEST_ENGINE(EXTERN, SOLVER, lma_schur::Ldlt0) \
    LMA_SCHUR_TEST_ENGINE(EXTERN, SOLVER, lma_schur::Ldlt1) \
    LMA_SCHUR_TEST_ENGINE(EXTERN, SOLVER, lma_schur::Pcg1)  \
    LMA_SCHUR_TEST_REDUCED(EXTERN, SOLVER)

// Each declaration needs one matching definition under schur/, or tests that use it fail to link;
// BA's are split between ba_global.cc and ba_schur.cc.
LMA_SCHUR_TEST_ENGINES(extern, lma_schur::BA)
LMA_SCHUR_TEST_ENGINES(extern, lma_schur::Mixed)
LMA_SCHUR_TEST_ENGINES(extern, lma_schur::Depth)
LMA_SCHUR_TEST_ENGINE(extern, lma_schur::Rig, lma_schur::Ldlt0)
LMA_SCHUR_TEST_ENGINE(extern, lma_schur::Rig, lma_schur::Pcg0)
