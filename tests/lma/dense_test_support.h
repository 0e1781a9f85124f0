// Helper of the dense-path tests: a problem's block tables as one upper-triangular matrix and its
// LDLT increments, flattened in the same order.
#pragma once

#include "tests/lma/support.h"

#include <Eigen/Core>

#include <vector>

namespace lma_test {

template <class Pb>
struct Dense {
    lma::Offsets<Pb::nb_params> off;
    Eigen::MatrixXd A;
    Eigen::VectorXd v, u;  // u: the increments of internal::LDLT, flattened in the same order

    Dense(lma::Bas<Pb, double>& bas) {
        off = lma::size_tuple<Pb::nb_params>(bas.g);
        A = lma::to_mat(bas, off);
        v = lma::to_matv(bas.g, off);
        typename lma::Bas<Pb, double>::BlockVectors delta;
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() { std::get<I>(delta).resize(std::get<I>(bas.g).size()); });
        lma::internal::LDLT<Pb, double>::compute(bas, delta);
        u.resize(v.size());
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
            const auto& d = std::get<I>(delta);
            for (int i = 0; i < d.size(); ++i)
                u.segment(Eigen::Index(off[I]) + i * Pb::template dof<I>, Pb::template dof<I>) = d[i];
        });
    }

    // The system the upper triangle stands for.
    Eigen::MatrixXd mirrored() const {
        Eigen::MatrixXd F = A.triangularView<Eigen::Upper>();
        F.triangularView<Eigen::StrictlyLower>() = A.triangularView<Eigen::StrictlyUpper>().transpose();
        return F;
    }

    // Whether every entry below the diagonal blocks is zero.
    bool zero_below_diagonal_blocks() const {
        std::vector<int> block(std::size_t(A.rows()));
        int id = 0;
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
            for (auto k = off[I]; k < off[I + 1]; ++k)
                block[k] = id + int((k - off[I]) / Pb::template dof<I>);
            id += int((off[I + 1] - off[I]) / Pb::template dof<I>);
        });
        for (Eigen::Index c = 0; c < A.cols(); ++c)
            for (Eigen::Index r = c + 1; r < A.rows(); ++r)
                if (block[std::size_t(r)] != block[std::size_t(c)] && A(r, c) != 0.0) return false;
        return true;
    }
};

}  // namespace lma_test
