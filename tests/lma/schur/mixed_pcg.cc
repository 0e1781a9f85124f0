// The Schur tests' problem with three a-types on the Schur path with PCG.
#include "tests/lma/schur_engines.h"

LMA_SCHUR_TEST_SOLVE(, lma_schur::Mixed, lma_schur::Pcg1)
LMA_SCHUR_TEST_ENGINE(, lma_schur::Mixed, lma_schur::Pcg1)
LMA_SCHUR_TEST_REDUCED(, lma_schur::Mixed)
