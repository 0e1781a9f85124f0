// Bodies of the normal-equation assembly (store sizing, H and g from every residual). Included
// only by solver instance TUs and tests.
#pragma once

#include "slam/lma/assembly.h"
#include "slam/lma/bundle_impl.h"
#include "slam/lma/derivator.h"
#include "slam/lma/robust.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace lma {

// The block kernels are plain loops over column-major storage (row vectors are stored the same
// way): Eigen's product machinery would be instantiated anew for every block shape of every
// problem, which dominates the compile time of a solver TU.

// H += Jaᵀ·Jb on a fixed-size Na×Nb block, Ja and Jb with D rows. Each element is
// (0 + a₀b₀ + a₁b₁ + …) added to H, d ascending. Ja's rows are copied out first so that a column
// of H is formed by whole-row products; in double, with Na even, two rows of H at a time in one
// two-lane vector (each lane the scalar operations, so the same bits).
template <class H, class JA, class JB>
void jtj(H& h, const JA& Ja, const JB& Jb) {
    constexpr int D = JA::RowsAtCompileTime, Na = JA::ColsAtCompileTime, Nb = JB::ColsAtCompileTime;
    static_assert(JB::RowsAtCompileTime == D && H::RowsAtCompileTime == Na && H::ColsAtCompileTime == Nb);
    using S = typename H::Scalar;
    S* out = h.data();
    const S* a = Ja.data();
    const S* b = Jb.data();
    if constexpr (std::is_same_v<S, double> && Na % 2 == 0) {
        typedef double Pair __attribute__((vector_size(16)));
        constexpr int P = Na / 2;
        Pair rows[D][P];
#pragma GCC unroll 16
        for (int i = 0; i < P; ++i)
#pragma GCC unroll 16
            for (int d = 0; d < D; ++d) rows[d][i] = Pair{a[2 * i * D + d], a[(2 * i + 1) * D + d]};
#pragma GCC unroll 16
        for (int j = 0; j < Nb; ++j) {
            Pair acc[P];
#pragma GCC unroll 16
            for (int i = 0; i < P; ++i) acc[i] = Pair{0.0, 0.0};
#pragma GCC unroll 16
            for (int d = 0; d < D; ++d) {
                const Pair bj = Pair{b[j * D + d], b[j * D + d]};
#pragma GCC unroll 16
                for (int i = 0; i < P; ++i) acc[i] = acc[i] + rows[d][i] * bj;
            }
#pragma GCC unroll 16
            for (int i = 0; i < P; ++i) {
                Pair o;
                std::memcpy(&o, out + j * Na + 2 * i, sizeof(Pair));
                o = o + acc[i];
                std::memcpy(out + j * Na + 2 * i, &o, sizeof(Pair));
            }
        }
    } else {
        S rows[D][Na];
#pragma GCC unroll 16
        for (int i = 0; i < Na; ++i)
#pragma GCC unroll 16
            for (int d = 0; d < D; ++d) rows[d][i] = a[i * D + d];
#pragma GCC unroll 16
        for (int j = 0; j < Nb; ++j) {
            S acc[Na];
#pragma GCC unroll 16
            for (int i = 0; i < Na; ++i) acc[i] = S(0);
#pragma GCC unroll 16
            for (int d = 0; d < D; ++d) {
                const S bj = b[j * D + d];
#pragma GCC unroll 16
                for (int i = 0; i < Na; ++i) acc[i] += rows[d][i] * bj;
            }
#pragma GCC unroll 16
            for (int i = 0; i < Na; ++i) out[j * Na + i] += acc[i];
        }
    }
}

// g −= Jᵀ·e.
template <class G, class J, class E>
void jte(G& g, const J& Jm, const E& e) {
    constexpr int D = J::RowsAtCompileTime, N = J::ColsAtCompileTime;
    static_assert(G::SizeAtCompileTime == N && E::SizeAtCompileTime == D);
    using S = typename G::Scalar;
    S* out = g.data();
    const S* a = Jm.data();
    const S* r = e.data();
    for (int i = 0; i < N; ++i) {
        S acc = S(0);
        for (int d = 0; d < D; ++d) acc += a[i * D + d] * r[d];
        out[i] -= acc;
    }
}

// Contribution of one residual, unrolled over its arguments p and the pairs p < q.
template <class Pb, class S, class F>
struct JtJ {
    using T = FunctorTraits<F>;
    using Record = IndexRecord<T::k>;

    static void add(Bas<Pb, S>& bas, const Record& rec, const typename T::Jacobians& J,
                    const typename T::Vector& e) {
        ttt::unroll<T::k>([&]<std::size_t p>() {
            constexpr std::size_t Ip = Pb::template param_index<typename T::template Param<p>>;
            const int ip = rec.idx[p];
            const auto& Jp = std::get<p>(J);
            jtj(bas.template h<Ip, Ip>().diagonal(ip), Jp, Jp);
            jte(bas.template jte<Ip>()[ip], Jp, e);
            ttt::unroll<T::k>([&]<std::size_t q>() {
                if constexpr (p < q) couple<p, q>(bas, rec, J);
            });
        });
    }

    // H(p, q) goes to the row of the block that comes first, transposed when that is q.
    template <std::size_t p, std::size_t q>
    static void couple(Bas<Pb, S>& bas, const Record& rec, const typename T::Jacobians& J) {
        constexpr std::size_t Ip = Pb::template param_index<typename T::template Param<p>>;
        constexpr std::size_t Iq = Pb::template param_index<typename T::template Param<q>>;
        const int ip = rec.idx[p], iq = rec.idx[q];
        const int pos = rec.pos[Record::pair(p, q)];
        const auto& Jp = std::get<p>(J);
        const auto& Jq = std::get<q>(J);
        if constexpr (Ip == Iq) {
            auto& table = bas.template h<Ip, Ip>();
            if (ip == iq) {
                // The same block twice: both cross terms land on its diagonal block.
                jtj(table.diagonal(ip), Jp, Jq);
                jtj(table.diagonal(ip), Jq, Jp);
            } else if (ip < iq) {
                jtj(table.at(ip, pos), Jp, Jq);
            } else {
                jtj(table.at(iq, pos), Jq, Jp);
            }
        } else if constexpr (Ip < Iq) {
            jtj(bas.template h<Ip, Iq>().at(ip, pos), Jp, Jq);
        } else {
            jtj(bas.template h<Iq, Ip>().at(iq, pos), Jq, Jp);
        }
    }
};

namespace detail {

// Accumulates the residuals of functor type number FI. Walks only the indexed instances that
// have a record: residuals added after indexing are never read.
template <class Pb, class S, std::size_t FI>
struct FillHessien32 {
    using F = typename Pb::template Functor<FI>;
    using T = FunctorTraits<F>;
    static_assert(std::is_same_v<typename T::Scalar, S>,
                  "lma: a residual functor's scalar must be the scalar of the solver it is used in");

    static void sequential(const Bundle<Pb>& b, Bas<Pb, S>& bas, const ResidualStore<Pb>& store,
                           const ScaleMap<Pb>& scales) {
        const auto& fl = b.template functors_at<FI>();
        const auto& records = std::get<FI>(store.records);
        const std::size_t n = std::min(fl.indices.size(), records.size());
        if constexpr (BatchDerivative<F>) {
            // The valid residuals in runs of up to B, added in the same order as one by one.
            constexpr std::size_t B = 16;
            std::array<typename T::Jacobians, B> Jb;
            std::array<std::uint32_t, B> which;
            std::size_t i = 0;
            while (i < n) {
                std::size_t m = 0;
                for (; i < n && m < B; ++i)
                    if (records[i].valid) which[m++] = static_cast<std::uint32_t>(i);
                F::analytical_derivative_batch(fl.functors.data(), fl.params.data(), which.data(), m, Jb.data());
                for (std::size_t j = 0; j < m; ++j) {
                    const std::size_t k = which[j];
                    typename T::Vector e = as_vector(records[k].value);
                    if constexpr (T::robust) apply_mestimator(fl.functors[k], Jb[j], e, scales);
                    JtJ<Pb, S, F>::add(bas, fl.indices[k], Jb[j], e);
                }
            }
            return;
        }
        typename T::Jacobians J;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& r = records[i];
            if (!r.valid) continue;
            derivator(Function<F>(fl.functors[i]), fl.params[i], J, r.value);
            typename T::Vector e = as_vector(r.value);
            if constexpr (T::robust) apply_mestimator(fl.functors[i], J, e, scales);
            JtJ<Pb, S, F>::add(bas, fl.indices[i], J, e);
        }
    }
};

}  // namespace detail

template <class Pb, class S>
void Assembly<Pb, S>::initialize(const Bundle<Pb>& b, Bas<Pb, S>& bas) {
    assert(b.indexed());
    ttt::unroll<Pb::nb_tables>([&]<std::size_t t>() {
        constexpr auto ij = Pb::table_pair(t);
        auto& table = std::get<t>(bas.tables);
        if constexpr (ij.i == ij.j && !Pb::template symmetric<ij.i>)
            table.layout(b.template count<ij.i>());
        else
            table.layout(b.sic(ij.i, ij.j));
    });
    ttt::unroll<Pb::nb_params>([&]<std::size_t I>() { std::get<I>(bas.g).resize(b.template count<I>()); });
}

template <class Pb, class S>
void Assembly<Pb, S>::fill_hessien(const Bundle<Pb>& b, Bas<Pb, S>& bas, const ResidualStore<Pb>& store,
                                   const ScaleMap<Pb>& scales) {
    ttt::unroll<Pb::nb_functors>(
        [&]<std::size_t f>() { detail::FillHessien32<Pb, S, f>::sequential(b, bas, store, scales); });
}

}  // namespace lma
