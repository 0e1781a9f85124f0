// Bodies of the conjugate-gradient path: the block product H·p over diagonal, symmetric and cross
// tables, the block-Jacobi preconditioner, the iteration, and the whole-system algorithm
// Global<…, PCG, …>. Included only by solver instance TUs and tests.
#pragma once

#include "slam/lma/assembly.h"
#include "slam/lma/block_ops.h"
#include "slam/lma/containers.h"
#include "slam/lma/exceptions.h"
#include "slam/lma/pcg.h"
#include "slam/lma/type_name.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <vector>

namespace lma {

namespace pcg_detail {

// Calls fn once per tuple column with the index as a template argument, since columns differ in
// type. A return inside fn ends only that column's call, not the walk.
template <class Vectors, class Fn>
void for_each_column(Fn&& fn) {
    ttt::unroll<std::tuple_size_v<Vectors>>(fn);
}

// Gives every column of v the block count of the same column of like, all blocks zero.
template <class Vectors>
void zero_like(Vectors& v, const Vectors& like) {
    for_each_column<Vectors>([&]<std::size_t I>() { std::get<I>(v).resize(std::get<I>(like).size()); });
}

template <class Vectors>
void set_zero(Vectors& v) {
    for_each_column<Vectors>([&]<std::size_t I>() { std::get<I>(v).set_zero(); });
}

// Σ over every block of v·w, in double.
template <class Vectors>
double dot(const Vectors& v, const Vectors& w) {
    double s = 0.0;
    for_each_column<Vectors>([&]<std::size_t I>() {
        const auto& a = std::get<I>(v);
        const auto& b = std::get<I>(w);
        for (int i = 0; i < a.size(); ++i)
            for (int k = 0; k < a.dof; ++k) s += static_cast<double>(a[i][k]) * static_cast<double>(b[i][k]);
    });
    return s;
}

template <class Vectors>
double norm(const Vectors& v) {
    return std::sqrt(dot(v, v));
}

// v += a·w.
template <class Vectors>
void inc_scalar_prod(Vectors& v, double a, const Vectors& w) {
    for_each_column<Vectors>([&]<std::size_t I>() {
        auto& x = std::get<I>(v);
        const auto& y = std::get<I>(w);
        using S = typename std::tuple_element_t<I, Vectors>::Scalar;
        // The factor is narrowed to the column's scalar once, so single-precision blocks are
        // updated in their own precision although the dot products behind it are in double.
        const S s = static_cast<S>(a);
        for (int i = 0; i < x.size(); ++i) x[i] += s * y[i];
    });
}

// v = a·v + w.
template <class Vectors>
void plus_scalar_prod(Vectors& v, double a, const Vectors& w) {
    for_each_column<Vectors>([&]<std::size_t I>() {
        auto& x = std::get<I>(v);
        const auto& y = std::get<I>(w);
        using S = typename std::tuple_element_t<I, Vectors>::Scalar;
        const S s = static_cast<S>(a);
        for (int i = 0; i < x.size(); ++i) x[i] = s * x[i] + y[i];
    });
}

// One table's share of q += H·p; (I, J) is the table's type pair.
template <std::size_t I, std::size_t J, class Table, class Vectors>
void prod_table(const Table& t, Vectors& q, const Vectors& p) {
    auto& qi = std::get<I>(q);
    auto& qj = std::get<J>(q);
    const auto& pi = std::get<I>(p);
    const auto& pj = std::get<J>(p);
    using Tag = typename Table::LayoutTag;
    for (int r = 0; r < t.nb_rows(); ++r) {
        if constexpr (std::is_same_v<Tag, Diagonal>) {
            gemv_add(qi[r], t.checked(r, 0), pi[r]);
        } else {
            const int n = t.row_size(r);
            // column_of takes a position counted over the blocks of the whole table, so the row's
            // offset is added to k.
            const std::size_t off = static_cast<std::size_t>(t.row_offset(r));
            for (int k = 0; k < n; ++k) {
                const auto& b = t.checked(r, k);
                const int c = t.column_of(off + static_cast<std::size_t>(k));
                if constexpr (std::is_same_v<Tag, Symetric>) {
                    // The row's first block is its diagonal block.
                    gemv_add(qi[r], b, pi[c]);
                    // An off-diagonal block is stored once but stands for two. With row 0 holding
                    // columns 0 and 2, k = 0 adds B00·p0 to q0, then k = 1 adds B02·p2 to q0 and
                    // B02ᵀ·p0 to q2. Transposing k = 0 as well would count the diagonal twice.
                    if (k > 0) gemv_t_add(qi[c], b, pi[r]);
                } else {
                    gemv_add(qi[r], b, pj[c]);
                    // Only pairs with I < J have a cross table, so the transpose supplies the (J,
                    // I) half of H.
                    gemv_t_add(qj[c], b, pi[r]);
                }
            }
        }
    }
}

// Inverse of a diagonal block: closed form up to 3×3, LU with partial pivoting above.
template <class M>
M inverse_block(const M& m) {
    if constexpr (M::RowsAtCompileTime <= 3)
        return inverse_closed_form(m);
    else
        return Eigen::PartialPivLU<M>(m).inverse();
}

// Holds its own inverted copies of the diagonal blocks, so one construction serves every iteration
// of a solve. It has to be rebuilt when the damping on H changes.
template <class L, class Tables, class Vectors>
struct Preconditioner {
    template <class V>
    using Blocks = std::vector<Eigen::Matrix<typename V::Scalar, V::dof, V::dof>>;
    template <std::size_t... I>
    static auto blocks_of(std::index_sequence<I...>) -> std::tuple<Blocks<std::tuple_element_t<I, Vectors>>...>;
    decltype(blocks_of(std::make_index_sequence<std::tuple_size_v<Vectors>>{})) inv;

    // set_diag_inv: one inverted diagonal block per parameter of every same-type table.
    explicit Preconditioner(const Tables& h) {
        ttt::unroll<L::nb_tables>([&]<std::size_t t>() {
            constexpr auto ij = L::table_pair(t);
            // Cross tables have no diagonal blocks. In both same-type layouts, block 0 of a row is
            // the diagonal one.
            if constexpr (ij.i == ij.j) {
                const auto& table = std::get<t>(h);
                auto& out = std::get<ij.i>(inv);
                out.resize(static_cast<std::size_t>(table.nb_rows()));
                for (int r = 0; r < table.nb_rows(); ++r)
                    out[static_cast<std::size_t>(r)] = inverse_block(table.checked(r, 0));
            }
        });
    }

    // y_i = M⁻¹_i·r_i; y is first given r's layout.
    void apply(Vectors& y, const Vectors& r) const {
        for_each_column<Vectors>([&]<std::size_t I>() {
            auto& out = std::get<I>(y);
            const auto& in = std::get<I>(r);
            const auto& m = std::get<I>(inv);
            // gemv_add accumulates, so this resize must also clear what the previous iteration
            // left in y.
            out.resize(in.size());
            for (int i = 0; i < in.size() && static_cast<std::size_t>(i) < m.size(); ++i)
                gemv_add(out[i], m[static_cast<std::size_t>(i)], in[i]);
        });
    }
};

// NaN answers false here. A NaN in rho_z1 passes through beta into p and raises NAN_ERROR at the
// next curvature test, if another iteration follows.
inline bool is_zero_or_infinite(double v) { return v == 0.0 || std::isinf(v); }

}  // namespace pcg_detail

template <class L, class Tables, class Vectors>
void HDJ<L, Tables, Vectors>::prodAP(Vectors& q, const Vectors& p) const {
    // q gets a layout only when all its columns are empty; otherwise its present values are kept
    // and added to.
    bool empty = true;
    pcg_detail::for_each_column<Vectors>([&]<std::size_t I>() { empty = empty && std::get<I>(q).size() == 0; });
    if (empty) pcg_detail::zero_like(q, p);
    ttt::unroll<L::nb_tables>([&]<std::size_t t>() {
        constexpr auto ij = L::table_pair(t);
        pcg_detail::prod_table<ij.i, ij.j>(std::get<t>(h), q, p);
    });
}

template <class L, class Tables, class Vectors>
void PCG::operator()(const HDJ<L, Tables, Vectors>& hdj, Vectors& delta) {
    using namespace pcg_detail;
    iterations = 0;
    // With s₀ = 0 the first residual g − H·s₀ is g itself.
    Vectors r = hdj.g;
    const double rho0 = norm(r);
    // Returning here also keeps rho0 nonzero for the relative test in the loop. LevMar::compute
    // zeroes the increments beforehand, so an untouched delta means no step.
    if (rho0 == 0.0) return;

    const Preconditioner<L, Tables, Vectors> M(hdj.h);
    Vectors p, y, q, s;
    M.apply(p, r);
    y = p;

    const std::size_t n = nb_element(hdj.g);
    // A setting of 0 counts as 100. The clamped value is stored back, so it is the starting limit
    // of the next call on this object.
    const std::size_t cap = std::min(n, max_iterations != 0 ? max_iterations : std::size_t{100});
    max_iterations = cap;

    double rho_z = dot(r, y);
    if (rho_z == 0.0) {
        std::cerr << " r0y0 = " << rho_z << std::endl;
        return;
    }
    zero_like(q, p);
    zero_like(s, p);
    for (std::size_t k = 0; k < cap;) {
        // prodAP adds to q, so the previous product has to go first.
        set_zero(q);
        hdj.prodAP(q, p);
        // The curvature pᵀHp divides rho_z, hence the tests before alpha. LevMar::compute catches
        // NAN_ERROR and skips the increment, whereas INF_ERROR propagates out of it.
        const double d = dot(p, q);
        if (std::isinf(d)) throw INF_ERROR("PCG denom");
        if (std::isnan(d)) {
            std::cerr << lma_couleur.bold() << lma_couleur.red() << " PCG : p.dot(Ap) == NAN " << lma_couleur.reset()
                      << std::endl;
            throw NAN_ERROR("PCG: isnan(p*Ap)");
        }
        if (d == 0.0) {
            std::cerr << lma_couleur.bold() << lma_couleur.red() << " PCG : p.dot(Ap) == 0 " << lma_couleur.reset()
                      << std::endl;
            throw NAN_ERROR("PCG: p*Ap==0");
        }
        const double alpha = rho_z / d;
        if (std::isinf(alpha)) throw INF_ERROR("PCG alpha");
        inc_scalar_prod(s, alpha, p);
        ++iterations;
        // Recomputing g − H·s discards rounding drift at the cost of a second product; a period of
        // 10 does so at k = 10, 20 and so on. The period must not be 0, because it is a divisor.
        if (k > 0 && k % refresh_period == 0) {
            Vectors hs;
            zero_like(hs, s);
            hdj.prodAP(hs, s);
            for_each_column<Vectors>([&]<std::size_t I>() {
                auto& ri = std::get<I>(r);
                for (int i = 0; i < ri.size(); ++i) ri[i] = std::get<I>(hdj.g)[i] - std::get<I>(hs)[i];
            });
        } else {
            inc_scalar_prod(r, -alpha, q);
        }
        const double rho = norm(r);
        // Stops on the relative drop of the residual norm: with tolerance 0.9999 and rho0 = 100,
        // rho must fall below 0.01. The second condition excludes growth, as rho = 300 would give
        // 2 and pass the first.
        if (std::abs(rho - rho0) / rho0 > tolerance && rho < rho0) break;
        M.apply(y, r);
        const double rho_z1 = dot(y, r);
        // Leaving here keeps the steps already summed in s. It also ensures that the next beta
        // never divides by a zero rho_z.
        if (is_zero_or_infinite(rho_z1)) {
            std::cout << " r1y1 is shitted ..." << std::endl;
            break;
        }
        const double beta = rho_z1 / rho_z;
        if (is_zero_or_infinite(beta)) throw ZeroOrInfiniteError("PCG beta");
        // The new direction is y plus beta times the old one, which makes it conjugate to the old
        // one with respect to H.
        plus_scalar_prod(p, beta, y);
        rho_z = rho_z1;
        ++k;
    }

    // A consistent store never fails this; on a mismatch nothing is copied.
    bool mismatch = false;
    for_each_column<Vectors>([&]<std::size_t I>() {
        const auto& d = std::get<I>(delta);
        const auto& x = std::get<I>(s);
        // The flag skips the remaining columns, so only the first mismatch is printed.
        if (mismatch || d.size() == x.size()) return;
        mismatch = true;
        using Column = std::tuple_element_t<I, Vectors>;
        std::cout << " DIFF ! " << ttt::name<typename L::template Param<I>>() << std::endl;
        std::cout << ttt::name<Column>() << std::endl;
        std::cout << ttt::name<Column>() << std::endl;
        std::cout << d.size() << " , " << x.size() << std::endl;
    });
    if (mismatch) throw std::runtime_error("PCG: increment layout mismatch");
    // Reached from the iteration cap and from both breaks. Since delta is assigned only here, an
    // exception above leaves it unchanged.
    delta = s;
}

// The whole damped system at once, by the conjugate gradient on the block tables.
template <class Pb, class S>
struct Global<View<Pb>, PCG, BackendPair<Eig, S>> {
    using Problem = Pb;
    using Scalar = S;

    Global() = default;
    explicit Global(const PcgTag<Eig, S, 0>& tag) : pcg(tag) {}

    // bas already carries the damping and is only read, so LevMar can later take lambda off the
    // diagonal without restoring any blocks. Pb itself serves as the layout.
    void solve(const Bas<Pb, S>& bas, typename Bas<Pb, S>::BlockVectors& delta) {
        pcg(make_hdj<Pb>(bas.tables, bas.g), delta);
    }

    // Kept between steps, so the iteration count of the last solve stays readable.
    PCG pcg;
};

}  // namespace lma
