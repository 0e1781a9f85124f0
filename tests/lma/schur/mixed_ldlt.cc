// The Schur tests' problem with three a-types on the Schur path with LDLT.
#include "tests/lma/schur_engines.h"

LMA_SCHUR_TEST_SOLVE(, lma_schur::Mixed, lma_schur::Ldlt1)
LMA_SCHUR_TEST_ENGINE(, lma_schur::Mixed, lma_schur::Ldlt1)
