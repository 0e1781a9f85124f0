// The explicit Schur complement path (lma::ExplicitSchur): each damped step eliminates the last
// parameter type, solves the reduced system of the other types by dense LDLT or by the conjugate
// gradient, and back-substitutes the eliminated increments. Included only by solver instance TUs
// and tests.
#pragma once

#include "slam/impl/profiling/stopwatch.h"
#include "slam/lma/assembly.h"
#include "slam/lma/block_ops.h"
#include "slam/lma/bundle.h"
#include "slam/lma/containers.h"
#include "slam/lma/dense_impl.h"
#include "slam/lma/pcg_impl.h"
#include "slam/lma/tags.h"
#include "slam/lma/ttt.h"

#include <Eigen/Core>

#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace lma {

// The reduced system's layout: the a-types (every type but the last) in type order, one table per
// pair s ≤ t.
template <class Pb>
struct SchurLayout {
    static constexpr std::size_t nb_params = Pb::nb_params - 1;
    static constexpr std::size_t nb_tables = nb_params * (nb_params + 1) / 2;
    static constexpr std::size_t table_index(std::size_t i, std::size_t j) {
        return i * nb_params - i * (i == 0 ? 0 : i - 1) / 2 + (j - i);
    }
    static constexpr typename Pb::PairIJ table_pair(std::size_t t) {
        for (std::size_t i = 0; i < nb_params; ++i)
            for (std::size_t j = i; j < nb_params; ++j)
                if (table_index(i, j) == t) return {i, j};
        return {0, 0};
    }
    template <std::size_t I>
    using Param = typename Pb::template Param<I>;
    template <std::size_t I>
    static constexpr int dof = Pb::template dof<I>;
    // S_ss is Symetric (row of the lower index, diagonal first); S_st (s < t) holds full blocks
    // with the earlier type as row type, the orientation of the H tables.
    template <class S, std::size_t I, std::size_t J>
    using TableType = Table<S, dof<I>, dof<J>, std::conditional_t<I == J, Symetric, void>>;
};

// One term S_ij −= Y_ik·W_jkᵀ of the reduction, with its block positions: k in row i of Y, j in row
// i of S, k in row j of W.
struct ReductionTerm {
    std::int32_t i, j;
    std::int32_t ik, ij, jk;
    bool operator==(const ReductionTerm&) const = default;
};

// A reduction term as absolute block positions in Y (a) and W (b), for the step's kernel.
struct ReductionPair {
    std::int32_t a, b;
};

// Positions of the blocks (i, k) of W in their rows, for every k, over the observers i of k in
// ascending order: visits the rows of the (a-type, b-type) SIC in ascending order. `reverse` is
// the (b-type, a-type) SIC, whose row k lists the observers of k.
inline void CopyReverseIndice(const SIC& forward, const SIC& reverse, std::vector<int>& out) {
    out.assign(static_cast<std::size_t>(reverse.nb_blocks()), 0);
    std::vector<int> cursor(reverse.offsets().begin(), reverse.offsets().end() - 1);
    for (int i = 0; i < forward.rows(); ++i)
        for (int x = 0; x < forward.row_size(i); ++x)
            out[static_cast<std::size_t>(cursor[static_cast<std::size_t>(forward.column(i, x))]++)] = x;
}

namespace schur_detail {

template <class Pb, class S, class Seq>
struct Types;
template <class Pb, class S, std::size_t... T>
struct Types<Pb, S, std::index_sequence<T...>> {
    static constexpr std::size_t b = Pb::nb_params - 1;
    using Y = std::tuple<Table<S, Pb::template dof<T>, Pb::template dof<b>, void>...>;
    using B = std::tuple<VectorColumn<S, Pb::template dof<T>>...>;
};
template <class L, class S, class Seq>
struct STables;
template <class L, class S, std::size_t... P>
struct STables<L, S, std::index_sequence<P...>> {
    using type = std::tuple<typename L::template TableType<S, L::table_pair(P).i, L::table_pair(P).j>...>;
};

}  // namespace schur_detail

// The common body of both reduced solvers; Reduced is the derived algorithm, which supplies
// solve_reduced(S tables, B, DA).
template <class Pb, class S, class LinearSolver>
struct SchurBase {
    using Problem = Pb;
    using Scalar = S;
    using Layout = SchurLayout<Pb>;
    static constexpr std::size_t m = Pb::nb_params - 1;  // number of a-types
    static constexpr std::size_t b = m;                  // the eliminated type
    static constexpr int Nb = Pb::template dof<b>;
    static_assert(Pb::nb_params >= 1);
    static_assert(!Pb::template symmetric<b>,
                  "lma::ExplicitSchur: no functor may take two blocks of the eliminated (last) parameter type: its "
                  "table must be lma::Diagonal");
    static_assert(Nb <= 3, "lma::ExplicitSchur: the eliminated type's blocks are inverted in closed form (≤ 3 dof)");

    using Types = schur_detail::Types<Pb, S, std::make_index_sequence<m>>;
    using YTables = typename Types::Y;
    using BVectors = typename Types::B;
    using STables = typename schur_detail::STables<Layout, S, std::make_index_sequence<Layout::nb_tables>>::type;
    using VBlock = Eigen::Matrix<S, Nb, Nb>;

    YTables Y;
    BVectors B;
    STables St;
    std::vector<VBlock> saved_v;
    // Per a-type t: the reverse index (positions of the W_t blocks of every point, flat in the
    // order of the (b, t) SIC).
    std::array<std::vector<int>, m> reverse;
    // Per S table: the pattern, the reduction list, and for every block of the matching U table
    // the absolute position of the same (row, column) in S.
    std::array<SIC, Layout::nb_tables> s_sic;
    std::array<std::vector<ReductionTerm>, Layout::nb_tables> reduction;
    std::array<std::vector<int>, Layout::nb_tables> u_to_s;
    // Per S table: the reduction list as absolute (Y, W) positions, checked once here, and for
    // every S block the start of its run in that list (one more entry for the end).
    std::array<std::vector<ReductionPair>, Layout::nb_tables> reduction_at;
    std::array<std::vector<int>, Layout::nb_tables> reduction_start;

    // Lays out Y, S, the reverse index and the reduction lists; once per solve, after indexing and
    // store sizing.
    void init(const View<Pb>& view, const Bas<Pb, S>& bas) {
        const Bundle<Pb>& bundle = view.bundle();
        ttt::unroll<m>([&]<std::size_t t>() {
            std::get<t>(Y).layout(bundle.sic(t, b));
            std::get<t>(B).resize(bundle.template count<t>());
            CopyReverseIndice(bundle.sic(t, b), bundle.sic(b, t), reverse[t]);
        });
        const int nb_points = bundle.template count<b>();
        ttt::unroll<Layout::nb_tables>([&]<std::size_t p>() {
            constexpr auto st = Layout::table_pair(p);
            constexpr std::size_t s = st.i, t = st.j;
            SIC& sic = s_sic[p];
            sic.resize(bundle.template count<s>());
            // S__U_WY_Init1: the pattern of U, every diagonal block, and every pair sharing a point.
            const auto& U = bas.template h<s, t>();
            for (int r = 0; r < U.nb_rows(); ++r)
                for (int k = 0; k < U.row_size(r); ++k)
                    sic.insert(r, U.column_of(static_cast<std::size_t>(U.row_offset(r) + k)));
            if constexpr (s == t)
                for (int i = 0; i < bundle.template count<s>(); ++i) sic.insert(i, i);
            const SIC& obs_s = bundle.sic(b, s);
            const SIC& obs_t = bundle.sic(b, t);
            for (int k = 0; k < nb_points; ++k)
                for (int a = 0; a < obs_s.row_size(k); ++a)
                    for (int c = 0; c < obs_t.row_size(k); ++c) {
                        const int i = obs_s.column(k, a), j = obs_t.column(k, c);
                        if (s != t || j >= i) sic.insert(i, j);
                    }
            sic.update();
            auto& Sst = std::get<p>(St);
            Sst.layout(sic);

            // Where every U block lands in S.
            auto& map = u_to_s[p];
            map.assign(U.size(), 0);
            for (int r = 0; r < U.nb_rows(); ++r)
                for (int k = 0; k < U.row_size(r); ++k) {
                    const std::size_t ub = static_cast<std::size_t>(U.row_offset(r) + k);
                    map[ub] = Sst.row_offset(r) + sic.position(r, U.column_of(ub));
                }

            // S__U_WY_Init2: terms in point order, then bucketed by S block (row i, then column j)
            // with a stable counting sort, so each bucket keeps ascending k.
            std::vector<ReductionTerm> terms;
            const auto& rev_s = reverse[s];
            const auto& rev_t = reverse[t];
            for (int k = 0; k < nb_points; ++k)
                for (int a = 0; a < obs_s.row_size(k); ++a)
                    for (int c = 0; c < obs_t.row_size(k); ++c) {
                        const int i = obs_s.column(k, a), j = obs_t.column(k, c);
                        if (s == t && j < i) continue;
                        terms.push_back({i, j, rev_s[static_cast<std::size_t>(obs_s.row_begin(k) + a)],
                                         sic.position(i, j), rev_t[static_cast<std::size_t>(obs_t.row_begin(k) + c)]});
                    }
            std::vector<int> start(Sst.size() + 1, 0);
            for (const auto& r : terms) ++start[static_cast<std::size_t>(Sst.row_offset(r.i) + r.ij) + 1];
            for (std::size_t x = 1; x < start.size(); ++x) start[x] += start[x - 1];
            auto& list = reduction[p];
            list.resize(terms.size());
            for (const auto& r : terms) list[static_cast<std::size_t>(start[static_cast<std::size_t>(Sst.row_offset(r.i) + r.ij)]++)] = r;

            // The same list as absolute positions (the counting sort left start[x] at the end of
            // block x's run); checked() rejects a broken layout here rather than in every step.
            const auto& Ys = std::get<s>(Y);
            const auto& Wt = bas.template h<t, b>();
            auto& at = reduction_at[p];
            at.resize(list.size());
            for (std::size_t x = 0; x < list.size(); ++x) {
                const ReductionTerm& r = list[x];
                at[x] = {static_cast<std::int32_t>(&Ys.checked(r.i, r.ik) - Ys.v.data()),
                         static_cast<std::int32_t>(&Wt.checked(r.j, r.jk) - Wt.v.data())};
            }
            auto& run = reduction_start[p];
            run.assign(Sst.size() + 1, 0);
            for (std::size_t x = 0; x < Sst.size(); ++x) run[x + 1] = start[x];
        });
        saved_v.resize(static_cast<std::size_t>(nb_points));
    }

    // Y and B are written whole by the step (prod_y, the copy of g), so only S starts from zero.
    void init_zero() {
        ttt::unroll<Layout::nb_tables>([&]<std::size_t p>() { std::get<p>(St).set_zero(); });
    }

    // The undamped V of a fresh linearisation, kept because the step inverts V in place.
    void after_assembly(const Bas<Pb, S>& bas) {
        const auto& V = bas.template h<b, b>();
        saved_v.assign(V.v.begin(), V.v.end());
    }
    void before_redamp(Bas<Pb, S>& bas) {
        auto& V = bas.template h<b, b>();
        V.v.assign(saved_v.begin(), saved_v.end());
    }

    // Inv V, in place and in point order; a block whose inverse has a non-finite (0, 0) element
    // throws the point's index.
    static void inv_v(Bas<Pb, S>& bas) {
        auto& V = bas.template h<b, b>();
        for (std::size_t k = 0; k < V.size(); ++k) {
            V.v[k] = inverse_closed_form(V.v[k]);
            if (!std::isfinite(static_cast<double>(V.v[k](0, 0))))
                throw ttt::Indice<typename Pb::template Param<b>*>(static_cast<int>(k));
        }
    }

    // Elimination, reduced solve and back-substitution of one damped step. delta is zero on entry.
    template <class Reduced>
    void solve_with(Reduced& reduced, Bas<Pb, S>& bas, typename Bas<Pb, S>::BlockVectors& delta) {
        init_zero();
        {
            utils::Tic<0> tic("Inv V");
            inv_v(bas);
        }
        const auto& Vinv = bas.template h<b, b>();
        const auto& gb = std::get<b>(bas.g);
        {
            utils::Tic<0> tic("Compute Y");
            ttt::unroll<m>([&]<std::size_t t>() { prod_y(std::get<t>(Y), bas.template h<t, b>(), Vinv); });
        }
        {
            utils::Tic<0> tic("Compute B");
            ttt::unroll<m>([&]<std::size_t t>() {
                std::get<t>(B).v = std::get<t>(bas.g).v;
                prod_minus(std::get<t>(B), std::get<t>(Y), gb);
            });
        }
        {
            utils::Tic<0> tic("Compute S");
            ttt::unroll<Layout::nb_tables>([&]<std::size_t p>() {
                constexpr auto st = Layout::table_pair(p);
                const auto& U = bas.template h<st.i, st.j>();
                auto& Sst = std::get<p>(St);
                const auto& map = u_to_s[p];
                for (std::size_t x = 0; x < U.size(); ++x) Sst.v[static_cast<std::size_t>(map[x])] = U.v[x];
            });
            ttt::unroll<Layout::nb_tables>([&]<std::size_t p>() {
                constexpr auto st = Layout::table_pair(p);
                reduce(std::get<p>(St), std::get<st.i>(Y), bas.template h<st.j, b>(), reduction_at[p], reduction_start[p]);
            });
        }
        {
            utils::Tic<0> tic("Compute DA");
            reduced.solve_reduced(St, B, delta);
        }
        {
            utils::Tic<0> tic("Compute DB");
            auto& db = std::get<b>(delta);
            ttt::unroll<m>([&]<std::size_t t>() { prod_db(db, bas.template h<t, b>(), std::get<t>(delta)); });
            for (int k = 0; k < db.size(); ++k) {
                const typename VectorColumn<S, Nb>::Block rhs = gb[k] - db[k];
                db[k].setZero();
                gemv_add(db[k], Vinv.v[static_cast<std::size_t>(k)], rhs);
            }
        }
    }

    // Y_ik = W_ik·V⁻¹_k over every stored W block (Y has W's layout).
    template <class YT, class WT, class VT>
    static void prod_y(YT& Yt, const WT& W, const VT& Vinv) {
        for (int i = 0; i < W.nb_rows(); ++i)
            for (int x = 0; x < W.row_size(i); ++x) {
                const int k = W.column_of(static_cast<std::size_t>(W.row_offset(i) + x));
                gemm_set(Yt.checked(i, x), W.checked(i, x), Vinv.checked(k, 0));
            }
    }
    // B_i −= Y_ik·g_b,k over every stored Y block.
    template <class BV, class YT, class GB>
    static void prod_minus(BV& Bt, const YT& Yt, const GB& gb) {
        for (int i = 0; i < Yt.nb_rows(); ++i)
            for (int x = 0; x < Yt.row_size(i); ++x) {
                const int k = Yt.column_of(static_cast<std::size_t>(Yt.row_offset(i) + x));
                gemv_sub(Bt[i], Yt.checked(i, x), gb[k]);
            }
    }
    // S_ij −= Y_ik·W_jkᵀ for every term, block by block with each block's run in list order: the
    // same bits as S__U_WY. A diagonal block of a same-type table is symmetric: for the LDLT,
    // which reads the upper triangle only, that triangle is reduced and mirrored to the lower one;
    // the conjugate gradient multiplies by the whole block, so there both triangles are reduced.
    template <class ST, class YT, class WT>
    static void reduce(ST& Sst, const YT& Ys, const WT& Wt, const std::vector<ReductionPair>& at,
                       const std::vector<int>& start) {
        constexpr bool half = std::is_same_v<typename ST::LayoutTag, Symetric> && std::is_same_v<LinearSolver, LDLT>;
        const auto* y = Ys.v.data();
        const auto* w = Wt.v.data();
        for (int i = 0; i < Sst.nb_rows(); ++i) {
            const std::size_t row = static_cast<std::size_t>(Sst.row_offset(i));
            const std::size_t end = row + static_cast<std::size_t>(Sst.row_size(i));
            for (std::size_t x = row; x < end; ++x) {
                const ReductionPair* first = at.data() + start[x];
                const ReductionPair* last = at.data() + start[x + 1];
                if (first == last) continue;
                if constexpr (half) {
                    if (x == row) {
                        gemm_nt_sub_run_upper(Sst.v[x], y, w, first, last);
                        continue;
                    }
                }
                gemm_nt_sub_run(Sst.v[x], y, w, first, last);
            }
            if constexpr (half)
                if (end > row) mirror_upper(Sst.v[row]);
        }
    }
    // S_ij −= Y_ik·W_jkᵀ for every term, in list order, one term at a time.
    template <class ST, class YT, class WT>
    static void S__U_WY(ST& Sst, const YT& Ys, const WT& Wt, const std::vector<ReductionTerm>& terms) {
        for (const ReductionTerm& r : terms) gemm_nt_sub(Sst.checked(r.i, r.ij), Ys.checked(r.i, r.ik), Wt.checked(r.j, r.jk));
    }
    // DB_k += W_ikᵀ·DA_i over every stored W block.
    template <class DB, class WT, class DA>
    static void prod_db(DB& db, const WT& W, const DA& da) {
        for (int i = 0; i < W.nb_rows(); ++i)
            for (int x = 0; x < W.row_size(i); ++x) {
                const int k = W.column_of(static_cast<std::size_t>(W.row_offset(i) + x));
                gemv_t_add(db[k], W.checked(i, x), da[i]);
            }
    }
};

// Reduced system by dense LDLT; the dense matrix and its factorisation are kept between steps.
template <class Pb, class S>
struct ExplicitSchur<View<Pb>, LDLT, BackendPair<Eig, S>, 1> : SchurBase<Pb, S, LDLT> {
    using Base = SchurBase<Pb, S, LDLT>;
    ExplicitSchur() = default;
    explicit ExplicitSchur(const LdltTag<Eig, S, 1>&) {}

    void solve(Bas<Pb, S>& bas, typename Bas<Pb, S>::BlockVectors& delta) { this->solve_with(*this, bas, delta); }

    void solve_reduced(const typename Base::STables& St, const typename Base::BVectors& B,
                       typename Bas<Pb, S>::BlockVectors& delta) {
        pcg_detail::zero_like(da, B);
        internal::solve_dense<typename Base::Layout>(St, B, da, work);
        ttt::unroll<Base::m>([&]<std::size_t t>() { std::get<t>(delta).v = std::get<t>(da).v; });
    }

    typename Base::BVectors da;
    internal::DenseWork<S> work;
};

// Reduced system by the block-Jacobi conjugate gradient on S.
template <class Pb, class S>
struct ExplicitSchur<View<Pb>, PCG, BackendPair<Eig, S>, 1> : SchurBase<Pb, S, PCG> {
    using Base = SchurBase<Pb, S, PCG>;
    ExplicitSchur() = default;
    explicit ExplicitSchur(const PcgTag<Eig, S, 1>& tag) : pcg(tag) {}

    void solve(Bas<Pb, S>& bas, typename Bas<Pb, S>::BlockVectors& delta) { this->solve_with(*this, bas, delta); }

    void solve_reduced(const typename Base::STables& St, const typename Base::BVectors& B,
                       typename Bas<Pb, S>::BlockVectors& delta) {
        pcg_detail::zero_like(da, B);
        pcg(make_hdj<typename Base::Layout>(St, B), da);
        ttt::unroll<Base::m>([&]<std::size_t t>() { std::get<t>(delta).v = std::get<t>(da).v; });
    }

    typename Base::BVectors da;
    PCG pcg;
};

}  // namespace lma
