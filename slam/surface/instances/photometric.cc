// The grey and colour exposure and vignetting problem sets.
#include "slam/surface/photometric_solvers.h"

#include "slam/lma/solver_impl.h"

// Explicit instantiation emits the template code in this translation unit, so users of these
// problems can link to it. Each solve is instantiated for one algorithm type only: LDLT for grey,
// Schur for colour, both with the default callbacks.
template class lma::Bundle<sr::GreyPhotometricSolver::Problem>;
template struct lma::Assembly<sr::GreyPhotometricSolver::Problem, float>;
template sr::GreyPhotometricSolver& sr::GreyPhotometricSolver::solve(const sr::GreyPhotometricLdlt&,
                                                                    lma::default_callbacks_for_solver);
template class lma::Bundle<sr::ColourPhotometricSolver::Problem>;
template struct lma::Assembly<sr::ColourPhotometricSolver::Problem, float>;
template sr::ColourPhotometricSolver& sr::ColourPhotometricSolver::solve(const sr::ColourPhotometricSchur&,
                                                                        lma::default_callbacks_for_solver);
