// Helpers of the solver tests: filling the residual store, expanding the block tables into a dense
// H, and an independent dense oracle of JᵀJ and −Jᵀe built from the stacked residual.
#pragma once

#include "slam/lma/solver_impl.h"
#include "tests/lma/compare.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace lma_test {

// Evaluates every indexed residual into the store (in the solver this is the cost evaluation).
template <class Pb>
void evaluate(const lma::Bundle<Pb>& b, lma::ResidualStore<Pb>& store) {
    store.resize(b);
    ttt::unroll<Pb::nb_functors>([&]<std::size_t f>() {
        using F = typename Pb::template Functor<f>;
        const auto& fl = b.template functors_at<f>();
        auto& records = std::get<f>(store.records);
        for (std::size_t i = 0; i < records.size(); ++i)
            records[i].valid = lma::Function<F>(fl.functors[i])(fl.params[i], records[i].value);
    });
}

// Indexes, sizes and assembles H and g of a solver's problem at the current values.
template <class Solver, class S = double>
struct Assembled {
    using Pb = typename Solver::Problem;
    lma::Bas<Pb, S> bas;
    lma::ResidualStore<Pb> store;
    lma::ScaleMap<Pb> scales;

    explicit Assembled(Solver& solver, const lma::ScaleMap<Pb>& s = {}) : scales(s) {
        solver.bundle.update();
        lma::initialize(solver.bundle, bas);
        evaluate(solver.bundle, store);
        auto view = solver.view();
        lma::detail::fill_hessien(view, bas, store, scales);
    }
};

// Dense layout found independently of the solver's indexing: per type in the type order, the
// distinct registered pointers sorted by address.
template <class Pb>
struct DenseLayout {
    template <class P>
    using Ptrs = std::vector<P*>;
    typename ttt::TupleOf<Ptrs, typename Pb::Params>::type ptrs;
    std::array<int, Pb::nb_params + 1> offset{};

    explicit DenseLayout(const lma::Bundle<Pb>& b) {
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
            using P = typename Pb::template Param<I>;
            auto& v = std::get<I>(ptrs);
            ttt::unroll<Pb::nb_functors>([&]<std::size_t f>() {
                using T = lma::FunctorTraits<typename Pb::template Functor<f>>;
                const auto& fl = b.template functors_at<f>();
                const std::size_t n = b.indexed() ? fl.indices.size() : fl.size();
                ttt::unroll<T::k>([&]<std::size_t p>() {
                    if constexpr (std::is_same_v<typename T::template Param<p>, P>)
                        for (std::size_t i = 0; i < n; ++i) v.push_back(std::get<p>(fl.params[i]));
                });
            });
            std::sort(v.begin(), v.end(), [](const P* x, const P* y) { return std::less<const P*>()(x, y); });
            v.erase(std::unique(v.begin(), v.end()), v.end());
            offset[I + 1] = offset[I] + static_cast<int>(v.size()) * Pb::template dof<I>;
        });
    }
    int size() const { return offset.back(); }
    template <std::size_t I, class P>
    int column(const P* p) const {
        const auto& v = std::get<I>(ptrs);
        const auto it = std::find(v.begin(), v.end(), p);
        return offset[I] + static_cast<int>(it - v.begin()) * Pb::template dof<I>;
    }
};

// The tables and g expanded into a dense symmetric H and a dense g at the layout's positions.
// Also reports whether every Symetric row starts with its diagonal block.
template <class Pb, class S>
struct Expanded {
    Eigen::MatrixXd H;
    Eigen::VectorXd g;
    bool rows_start_with_diagonal = true;

    Expanded(const lma::Bas<Pb, S>& bas, const lma::Bundle<Pb>& b, const DenseLayout<Pb>& L) {
        H = Eigen::MatrixXd::Zero(L.size(), L.size());
        g = Eigen::VectorXd::Zero(L.size());
        ttt::unroll<Pb::nb_tables>([&]<std::size_t t>() {
            constexpr auto ij = Pb::table_pair(t);
            const auto& table = std::get<t>(bas.tables);
            const auto& tic_i = b.template params_at<ij.i>().tic;
            const auto& tic_j = b.template params_at<ij.j>().tic;
            constexpr int R = Pb::template dof<ij.i>, C = Pb::template dof<ij.j>;
            for (int r = 0; r < table.nb_rows(); ++r) {
                for (int k = 0; k < table.row_size(r); ++k) {
                    const std::size_t abs = static_cast<std::size_t>(table.row_offset(r) + k);
                    const int c = table.column_of(abs);
                    if (ij.i == ij.j && k == 0 && c != r) rows_start_with_diagonal = false;
                    const int row0 = L.template column<ij.i>(tic_i[static_cast<std::size_t>(r)]);
                    const int col0 = L.template column<ij.j>(tic_j[static_cast<std::size_t>(c)]);
                    const Eigen::MatrixXd block = table.v[abs].template cast<double>();
                    H.block(row0, col0, R, C) += block;
                    if (!(ij.i == ij.j && r == c)) H.block(col0, row0, C, R) += block.transpose();
                }
            }
        });
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
            const auto& vec = std::get<I>(bas.g);
            const auto& tic = b.template params_at<I>().tic;
            for (int i = 0; i < vec.size(); ++i)
                g.segment(L.template column<I>(tic[static_cast<std::size_t>(i)]), Pb::template dof<I>) =
                    vec[i].template cast<double>();
        });
    }
};

// Stacked Jacobian J and residual e of every valid residual (robust rows weighted as the solver
// weights them). Analytic functors' rows come from their analytical_derivative; the rows of every
// other functor from central differences of the whole stacked residual with step h, each block
// moved through its adapter and restored by copy.
template <class Pb>
struct Oracle {
    Eigen::MatrixXd J;
    Eigen::VectorXd e;

    Eigen::MatrixXd H() const { return J.transpose() * J; }
    Eigen::VectorXd g() const { return -J.transpose() * e; }

    Oracle(const lma::Bundle<Pb>& b, const DenseLayout<Pb>& L, const lma::ScaleMap<Pb>& scales = {}, double h = 1e-5) {
        std::vector<int> row_of;  // per residual in walk order, −1 when invalid
        const Eigen::VectorXd e0 = stack(b, &row_of);
        const int rows = static_cast<int>(e0.size());
        J = Eigen::MatrixXd::Zero(rows, L.size());

        // Analytic rows.
        int walk = 0;
        ttt::unroll<Pb::nb_functors>([&]<std::size_t f>() {
            using F = typename Pb::template Functor<f>;
            using T = lma::FunctorTraits<F>;
            const auto& fl = b.template functors_at<f>();
            for (std::size_t i = 0; i < count(fl, b); ++i, ++walk) {
                if constexpr (T::analytic) {
                    if (row_of[static_cast<std::size_t>(walk)] < 0) continue;
                    typename T::Jacobians Jt;
                    std::apply([&](auto*... p) {
                        std::apply([&](auto&... Jb) { fl.functors[i].analytical_derivative(*p..., Jb...); }, Jt);
                    }, fl.params[i]);
                    ttt::unroll<T::k>([&]<std::size_t p>() {
                        constexpr std::size_t I = Pb::template param_index<typename T::template Param<p>>;
                        J.block(row_of[static_cast<std::size_t>(walk)], L.template column<I>(std::get<p>(fl.params[i])),
                                T::dim, Pb::template dof<I>) += std::get<p>(Jt).template cast<double>();
                    });
                }
            }
        });

        // Numeric rows: every degree of freedom of every block.
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
            using P = typename Pb::template Param<I>;
            using S = std::conditional_t<std::is_same_v<P, float> || std::is_same_v<P, Eigen::Vector3f> ||
                                             std::is_same_v<P, fq::Transform_<float>>,
                                         float, double>;
            const auto& ptrs = std::get<I>(L.ptrs);
            for (std::size_t n = 0; n < ptrs.size(); ++n) {
                P* ptr = ptrs[n];
                ttt::unroll<Pb::template dof<I>>([&]<std::size_t k>() {
                    const P saved = *ptr;
                    lma::detail::internal_apply_small_increment(*ptr, S(h), lma::numeric_tag<int(k)>{});
                    const Eigen::VectorXd plus = stack(b, nullptr, true);
                    *ptr = saved;
                    lma::detail::internal_apply_small_increment(*ptr, S(-h), lma::numeric_tag<int(k)>{});
                    const Eigen::VectorXd minus = stack(b, nullptr, true);
                    *ptr = saved;
                    const int col = L.template column<I>(ptr) + int(k);
                    for (int r = 0; r < rows; ++r)
                        if (numeric_row_[static_cast<std::size_t>(r)]) J(r, col) = (plus[r] - minus[r]) / (2 * h);
                });
            }
        });

        // Robust weights, from the unweighted residual.
        e = e0;
        walk = 0;
        ttt::unroll<Pb::nb_functors>([&]<std::size_t f>() {
            using F = typename Pb::template Functor<f>;
            using T = lma::FunctorTraits<F>;
            const auto& fl = b.template functors_at<f>();
            for (std::size_t i = 0; i < count(fl, b); ++i, ++walk) {
                const int r = row_of[static_cast<std::size_t>(walk)];
                if (!T::robust || r < 0) continue;
                const double s = scales.template get<F>();
                for (int d = 0; d < T::dim; ++d) {
                    const double w = s != 0.0 ? s / (e0[r + d] * e0[r + d] + s * s) : 1.0;
                    e[r + d] *= w;
                    J.row(r + d) *= w;
                }
            }
        });
    }

private:
    template <class FL>
    static std::size_t count(const FL& fl, const lma::Bundle<Pb>& b) {
        return b.indexed() ? fl.indices.size() : fl.size();
    }

    // Stacked valid residuals; with `same_rows`, the rows valid at the base point (invalid ones
    // at a moved point stay 0).
    Eigen::VectorXd stack(const lma::Bundle<Pb>& b, std::vector<int>* row_of, bool same_rows = false) {
        std::vector<double> out;
        std::vector<char> numeric;
        std::size_t walk = 0;
        ttt::unroll<Pb::nb_functors>([&]<std::size_t f>() {
            using F = typename Pb::template Functor<f>;
            using T = lma::FunctorTraits<F>;
            const auto& fl = b.template functors_at<f>();
            for (std::size_t i = 0; i < count(fl, b); ++i, ++walk) {
                auto r = lma::zero_residual<typename T::Residual>();
                const bool ok = lma::Function<F>(fl.functors[i])(fl.params[i], r);
                const bool keep = same_rows ? base_valid_[walk] : ok;
                if (!same_rows) {
                    base_valid_.push_back(ok);
                    if (row_of) row_of->push_back(ok ? static_cast<int>(out.size()) : -1);
                }
                if (!keep) continue;
                const auto v = lma::as_vector(r);
                for (int d = 0; d < T::dim; ++d) {
                    out.push_back(ok ? static_cast<double>(v[d]) : 0.0);
                    numeric.push_back(!T::analytic);
                }
            }
        });
        if (!same_rows) numeric_row_ = numeric;
        return Eigen::Map<Eigen::VectorXd>(out.data(), static_cast<Eigen::Index>(out.size()));
    }

    std::vector<char> base_valid_;
    std::vector<char> numeric_row_;
};

}  // namespace lma_test
