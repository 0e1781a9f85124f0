#include "slam/lma/dense.h"

#include <Eigen/Cholesky>

namespace lma {

namespace {
template <class M, class V>
void solve_upper(const M& A, const V& v, V& u) {
    if (A.rows() == 0) {
        u.resize(0);
        return;
    }
    const Eigen::LDLT<M, Eigen::Upper> ldlt(A);
    u = ldlt.solve(v);
}
}  // namespace

void ldlt_solve(const Eigen::MatrixXd& A, const Eigen::VectorXd& v, Eigen::VectorXd& u) { solve_upper(A, v, u); }
void ldlt_solve(const Eigen::MatrixXf& A, const Eigen::VectorXf& v, Eigen::VectorXf& u) { solve_upper(A, v, u); }

}  // namespace lma
