// The Schur tests' bundle adjustment with per-pose biases, on the Schur path with LDLT.
#include "tests/lma/schur_bias.h"

#include "slam/lma/solver_impl.h"

LMA_SCHUR_TEST_PROBLEM(, lma_schur::BiasBA)
LMA_SCHUR_TEST_SOLVE(, lma_schur::BiasBA, lma_schur::Ldlt1)
