// The exposure and vignetting problems of texturing images: grey (scalar gains and f, dense LDLT)
// and colour (3-vector gains, f eliminated by the Schur complement), instantiated in one unit.
#pragma once

#include "slam/lma/solver.h"
#include "slam/surface/photometric_residuals.h"

namespace sr {

// All blocks are scalars.
using GreyPhotometricSolver = lma::Solver<ttt::List<float>, ErrorGrayExpoFocal, Error2GrayExpoFocal>;
// f is the last type, the one the Schur path eliminates.
using ColourPhotometricSolver =
    lma::Solver<ttt::List<Eigen::Vector3f, float>, ErrorRgbExpoFocal, Error2RgbExpoFocal, ErrorRgbAec>;

using GreyPhotometricLdlt = lma::LdltTag<lma::Eig, float, 0>;
using ColourPhotometricSchur = lma::LdltTag<lma::Eig, float, 1>;

}  // namespace sr

extern template class lma::Bundle<sr::GreyPhotometricSolver::Problem>;
extern template struct lma::Assembly<sr::GreyPhotometricSolver::Problem, float>;
extern template sr::GreyPhotometricSolver& sr::GreyPhotometricSolver::solve(const sr::GreyPhotometricLdlt&,
                                                                           lma::default_callbacks_for_solver);
extern template class lma::Bundle<sr::ColourPhotometricSolver::Problem>;
extern template struct lma::Assembly<sr::ColourPhotometricSolver::Problem, float>;
extern template sr::ColourPhotometricSolver& sr::ColourPhotometricSolver::solve(const sr::ColourPhotometricSchur&,
                                                                               lma::default_callbacks_for_solver);
