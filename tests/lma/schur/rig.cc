// The conjugate-gradient tests' rotation/point problem and the NaN Jacobian, whole-system paths.
#include "tests/lma/schur_engines.h"

LMA_SCHUR_TEST_PROBLEM(, lma_schur::Rig)
LMA_SCHUR_TEST_SOLVE(, lma_schur::Rig, lma_schur::Ldlt0)
LMA_SCHUR_TEST_SOLVE(, lma_schur::Rig, lma_schur::Pcg0)
LMA_SCHUR_TEST_ENGINE(, lma_schur::Rig, lma_schur::Ldlt0)
LMA_SCHUR_TEST_ENGINE(, lma_schur::Rig, lma_schur::Pcg0)
LMA_SCHUR_TEST_PROBLEM(, lma_schur::NanSolver)
LMA_SCHUR_TEST_SOLVE(, lma_schur::NanSolver, lma_schur::Pcg0)
