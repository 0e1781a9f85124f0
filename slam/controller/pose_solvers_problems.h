// The problem sets of the controller pose fits: robust and plain reprojections on one pose block,
// and the robust reprojection on a translation block; instantiated in instances/pose_solvers.cc.
#pragma once

#include "slam/controller/pose_solvers.h"
#include "slam/lma/report.h"
#include "slam/lma/robust.h"
#include "slam/lma/solver.h"

namespace ctrl::pose_fit {

// Robust reprojection on the pose; the multiplier is the estimator base, where the solver reads it.
struct Error : lma::MEstimator<lma::GermanMcClure<double>> {
    // Borrowed, not owned: it must be set before the first evaluation and stay in place until the
    // solve ends, since operator() dereferences it without a null test.
    const Constraint* constraint = nullptr;
    bool operator()(const fq::Transform_<double>& T, Eigen::Vector2d& r) const {
        // Only T.R and T.t enter the residual, and the result is true in every case, so this
        // functor never turns a constraint down.
        r = constraintResidual(*constraint, T.R, T.t);
        return true;
    }
};

// The same residual as Error but with no MEstimator base, so no robust weight damps a large
// residual.
struct ErrorNoME {
    const Constraint* constraint = nullptr;
    bool operator()(const fq::Transform_<double>& T, Eigen::Vector2d& r) const {
        r = constraintResidual(*constraint, T.R, T.t);
        return true;
    }
};

// Robust reprojection on the translation block, the rotation read from the fitted transform.
struct PositionError : lma::MEstimator<lma::GermanMcClure<double>> {
    // Held by value, unlike the pointer in Error, so the problem does not depend on the lifetime
    // of the caller's constraint.
    Constraint constraint;
    // Read at each evaluation for the rotation alone, so it must be non-null and outlive the
    // solve; pose->t plays no part, as the translation is the block t.
    const fq::Transform_<double>* pose = nullptr;
    bool operator()(const Eigen::Vector3d& t, Eigen::Vector2d& r) const {
        r = constraintResidual(constraint, pose->R, t);
        return true;
    }
};

using RobustSolver = lma::Solver<ttt::List<fq::Transform_<double>>, Error>;
using PlainSolver = lma::Solver<ttt::List<fq::Transform_<double>>, ErrorNoME>;
using PositionSolver = lma::Solver<ttt::List<Eigen::Vector3d>, PositionError>;
using Ldlt = lma::LdltTag<lma::Eig, double, 0>;

}  // namespace ctrl::pose_fit

// The specialisations stand outside ctrl::pose_fit because they must be written in a namespace
// that encloses ttt, and ahead of the instantiations because a specialisation has to be declared
// before its first use.
template <>
struct ttt::TypeName<ctrl::pose_fit::Error> {
    static constexpr std::string_view value = "ctrl::Error";
};
template <>
struct ttt::TypeName<ctrl::pose_fit::ErrorNoME> {
    static constexpr std::string_view value = "ctrl::ErrorNoME";
};
template <>
struct ttt::TypeName<ctrl::pose_fit::PositionError> {
    static constexpr std::string_view value = "ctrl::registerPositionOnMatches::Error";
};

// One list for both sides of explicit instantiation: passed extern it declares the instances,
// passed an empty argument it defines them, so the two cannot drift apart. PositionSolver has just
// the enable_verbose_output form of solve; the other two also have default_callbacks_for_solver.
#define CTRL_POSE_FIT_INSTANCES(EXTERN)                                                                              \
    EXTERN template class lma::Bundle<ctrl::pose_fit::RobustSolver::Problem>;                                       \
    EXTERN template struct lma::Assembly<ctrl::pose_fit::RobustSolver::Problem, double>;                             \
    EXTERN template ctrl::pose_fit::RobustSolver& ctrl::pose_fit::RobustSolver::solve(const ctrl::pose_fit::Ldlt&,  \
                                                                                      lma::enable_verbose_output);   \
    EXTERN template ctrl::pose_fit::RobustSolver& ctrl::pose_fit::RobustSolver::solve(                               \
        const ctrl::pose_fit::Ldlt&, lma::default_callbacks_for_solver);                                             \
    EXTERN template class lma::Bundle<ctrl::pose_fit::PlainSolver::Problem>;                                        \
    EXTERN template struct lma::Assembly<ctrl::pose_fit::PlainSolver::Problem, double>;                              \
    EXTERN template ctrl::pose_fit::PlainSolver& ctrl::pose_fit::PlainSolver::solve(const ctrl::pose_fit::Ldlt&,    \
                                                                                    lma::enable_verbose_output);     \
    EXTERN template ctrl::pose_fit::PlainSolver& ctrl::pose_fit::PlainSolver::solve(                                 \
        const ctrl::pose_fit::Ldlt&, lma::default_callbacks_for_solver);                                             \
    EXTERN template class lma::Bundle<ctrl::pose_fit::PositionSolver::Problem>;                                     \
    EXTERN template struct lma::Assembly<ctrl::pose_fit::PositionSolver::Problem, double>;                           \
    EXTERN template ctrl::pose_fit::PositionSolver& ctrl::pose_fit::PositionSolver::solve(                           \
        const ctrl::pose_fit::Ldlt&, lma::enable_verbose_output);

// Includers get declarations alone, so they do not instantiate these solvers again; one source
// must expand the macro into definitions or the link fails.
CTRL_POSE_FIT_INSTANCES(extern)
