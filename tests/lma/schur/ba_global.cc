// The Schur tests' bundle adjustment: registry, assembly and the whole-system LDLT.
#include "tests/lma/schur_engines.h"

LMA_SCHUR_TEST_PROBLEM(, lma_schur::BA)
LMA_SCHUR_TEST_SOLVE(, lma_schur::BA, lma_schur::Ldlt0)
LMA_SCHUR_TEST_ENGINE(, lma_schur::BA, lma_schur::Ldlt0)
