// The online calibration problem set, Schur complement with dense LDLT, with the iteration report
// or silent.
#include "slam/optimization/online_calibration_solver.h"

#include "slam/lma/solver_impl.h"

template class lma::Bundle<ba::OnlineCalibrationBase::Problem>;
template struct lma::Assembly<ba::OnlineCalibrationBase::Problem, double>;
template ba::OnlineCalibrationBase& ba::OnlineCalibrationBase::solve(const ba::OnlineCalibrationSchur&,
                                                                    lma::enable_verbose_output);
template ba::OnlineCalibrationBase& ba::OnlineCalibrationBase::solve(const ba::OnlineCalibrationSchur&,
                                                                    lma::default_callbacks_for_solver);
