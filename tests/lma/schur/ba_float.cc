// The Schur tests' single-precision bundle adjustment: registry, assembly, and the steps of the
// whole-system LDLT and of the Schur path with LDLT.
#include "tests/lma/schur_float.h"

template class lma::Bundle<lma_schur::BAF::Problem>;
template struct lma::Assembly<lma_schur::BAF::Problem, float>;
LMA_SCHUR_TEST_ENGINE(, lma_schur::BAF, lma_schur::LdltF0)
LMA_SCHUR_TEST_ENGINE(, lma_schur::BAF, lma_schur::LdltF1)
