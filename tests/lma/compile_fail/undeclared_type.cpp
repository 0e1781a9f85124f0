// Must not compile: a functor takes a block type missing from the declared parameter list.
#include "slam/lma/solver.h"

struct OnPoint {
    bool operator()(const Eigen::Vector3d& X, double& r) const {
        r = X.norm();
        return true;
    }
};

lma::Solver<ttt::List<double>, OnPoint> solver;
