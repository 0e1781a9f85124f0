// The Schur tests' problem with three a-types: registry, assembly and the whole-system LDLT.
#include "tests/lma/schur_engines.h"

LMA_SCHUR_TEST_PROBLEM(, lma_schur::Mixed)
LMA_SCHUR_TEST_SOLVE(, lma_schur::Mixed, lma_schur::Ldlt0)
LMA_SCHUR_TEST_ENGINE(, lma_schur::Mixed, lma_schur::Ldlt0)
