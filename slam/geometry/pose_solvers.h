// The least-squares problem sets of the geometric pose solvers: single-camera and multi-camera
// MLPnP refinements (dense LDLT) and the rig motion problem over rig poses and points (conjugate
// gradient), each instantiated in its own unit under slam/geometry/instances/.
#pragma once

#include "slam/geometry/mcs_mlpnp.h"
#include "slam/geometry/mlpnp.h"
#include "slam/geometry/mlpnp_core.h"
#include "slam/geometry/rig_reprojection.h"
#include "slam/lma/solver.h"

#include <sstream>

namespace geometry_solvers {

using MlpnpSolver = lma::Solver<APp::CF_MLPnP>;
using McsMlpnpSolver = lma::Solver<APp::CF_MCS_MLPnP>;
using RigSolver = lma::Solver<CF_MCS, CF_MCS_Reverse, CF_MCS_FixRt>;

using Ldlt = lma::LdltTag<lma::Eig, double, 0>;
using Pcg = lma::PcgTag<lma::Eig, double, 0>;

// Dense LDLT solve of an MLPnP refinement with the iteration report logged as one VERBOSE line.
// Any exception ends in "ERROR: Something wrong in mlpnp function." and false.
template <class Solver>
bool refine_mlpnp(Solver& solver, const char* origin) {
    try {
        std::ostringstream report;
        solver.solve(Ldlt{}, lma::enable_verbose_output(report, true));
        APp::mlpnp_core::log_report(origin, report.str());
        return true;
    } catch (...) {
        APp::mlpnp_core::log_error(origin, "ERROR: Something wrong in mlpnp function.");
        return false;
    }
}

}  // namespace geometry_solvers

extern template class lma::Bundle<geometry_solvers::MlpnpSolver::Problem>;
extern template struct lma::Assembly<geometry_solvers::MlpnpSolver::Problem, double>;
extern template geometry_solvers::MlpnpSolver& geometry_solvers::MlpnpSolver::solve(const geometry_solvers::Ldlt&,
                                                                                    lma::enable_verbose_output);
extern template class lma::Bundle<geometry_solvers::McsMlpnpSolver::Problem>;
extern template struct lma::Assembly<geometry_solvers::McsMlpnpSolver::Problem, double>;
extern template geometry_solvers::McsMlpnpSolver& geometry_solvers::McsMlpnpSolver::solve(
    const geometry_solvers::Ldlt&, lma::enable_verbose_output);
extern template class lma::Bundle<geometry_solvers::RigSolver::Problem>;
extern template struct lma::Assembly<geometry_solvers::RigSolver::Problem, double>;
extern template geometry_solvers::RigSolver& geometry_solvers::RigSolver::solve(const geometry_solvers::Pcg&,
                                                                                lma::enable_verbose_output);
