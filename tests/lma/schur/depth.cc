// The Schur tests' scalar-depth problem on every path.
#include "tests/lma/schur_engines.h"

LMA_SCHUR_TEST_PROBLEM(, lma_schur::Depth)
LMA_SCHUR_TEST_SOLVES(, lma_schur::Depth)
LMA_SCHUR_TEST_ENGINES(, lma_schur::Depth)
