// The Schur tests' bundle adjustment on the Schur path, LDLT and PCG.
#include "tests/lma/schur_engines.h"

LMA_SCHUR_TEST_SOLVE(, lma_schur::BA, lma_schur::Ldlt1)
LMA_SCHUR_TEST_ENGINE(, lma_schur::BA, lma_schur::Ldlt1)
LMA_SCHUR_TEST_SOLVE(, lma_schur::BA, lma_schur::Pcg1)
LMA_SCHUR_TEST_ENGINE(, lma_schur::BA, lma_schur::Pcg1)
LMA_SCHUR_TEST_REDUCED(, lma_schur::BA)
