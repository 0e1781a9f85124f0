// Must not compile: a pointer that does not match the functor's operator().
#include "slam/lma/solver.h"

struct OnDouble {
    bool operator()(const double& a, double& r) const {
        r = a;
        return true;
    }
};

void f() {
    float x = 0;
    lma::Solver<OnDouble> solver;
    solver.add(OnDouble{}, &x);
}
