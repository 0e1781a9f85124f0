// Normal-equation store of a least-squares problem (block tables H, gradient blocks g), the
// residual store and robust scales it is assembled from, and the assembly entry points.
#pragma once

#include "slam/lma/bundle.h"
#include "slam/lma/containers.h"
#include "slam/lma/functor.h"
#include "slam/lma/problem.h"
#include "slam/lma/ttt.h"

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

namespace lma {

// H = Σ JᵀJ as one table per type pair I ≤ J of the type order (off-diagonal blocks stored once,
// in the row of the block that comes first), and g = −Σ Jᵀe as one block vector per type.
template <class Pb, class S>
class Bas {
    template <std::size_t... T>
    static auto tables_of(std::index_sequence<T...>)
        -> std::tuple<typename Pb::template TableType<S, Pb::table_pair(T).i, Pb::table_pair(T).j>...>;
    template <std::size_t... I>
    static auto vectors_of(std::index_sequence<I...>) -> std::tuple<VectorColumn<S, Pb::template dof<I>>...>;

public:
    using Problem = Pb;
    using Scalar = S;
    using Tables = decltype(tables_of(std::make_index_sequence<Pb::nb_tables>{}));
    using BlockVectors = decltype(vectors_of(std::make_index_sequence<Pb::nb_params>{}));

    template <std::size_t I, std::size_t J>
    auto& h() {
        static_assert(I <= J, "lma::Bas::h: tables exist for I ≤ J in the type order");
        return std::get<Pb::table_index(I, J)>(tables);
    }
    template <std::size_t I, std::size_t J>
    const auto& h() const {
        return const_cast<Bas*>(this)->template h<I, J>();
    }
    template <std::size_t I>
    auto& jte() {
        return std::get<I>(g);
    }
    template <std::size_t I>
    const auto& jte() const {
        return std::get<I>(g);
    }

    void set_zero() {
        std::apply([](auto&... t) { (detail::SetZero{}(t), ...); }, tables);
        std::apply([](auto&... v) { (detail::SetZero{}(v), ...); }, g);
    }

    Tables tables;
    BlockVectors g;
};

// Zeroes every gradient block of the store.
template <class Pb, class S>
void set_zero_(Bas<Pb, S>& bas) {
    std::apply([](auto&... v) { (detail::SetZero{}(v), ...); }, bas.g);
}

// Diagonal block of block a; off-diagonal block at position `position` of row a in table (A, B);
// gradient block of a. A and B are block types of the problem.
template <class P, class Pb, class S>
auto& at_h(Bas<Pb, S>& bas, ttt::Indice<P*> a) {
    constexpr std::size_t I = Pb::template param_index<P>;
    return bas.template h<I, I>().diagonal(a());
}
template <class B, class A, class Pb, class S>
auto& at_h(Bas<Pb, S>& bas, ttt::Indice<A*> a, int position) {
    return to_block(bas.template h<Pb::template param_index<A>, Pb::template param_index<B>>(), a(), position);
}
template <class P, class Pb, class S>
auto& at_jte(Bas<Pb, S>& bas, ttt::Indice<P*> a) {
    return bas.template jte<Pb::template param_index<P>>()[a()];
}

// One record per registered residual: its value at the current parameters and the functor's
// result (false: not evaluable, left out of the cost and of H and g).
template <class F>
struct ResidualRecord {
    typename FunctorTraits<F>::Residual value = zero_residual<typename FunctorTraits<F>::Residual>();
    bool valid = false;
};

template <class Pb>
struct ResidualStore {
    template <class F>
    using Records = std::vector<ResidualRecord<F>>;
    typename ttt::TupleOf<Records, typename Pb::Functors>::type records;

    template <class F>
    Records<F>& of() {
        return std::get<Pb::template functor_index<F>>(records);
    }
    template <class F>
    const Records<F>& of() const {
        return std::get<Pb::template functor_index<F>>(records);
    }
    // One record per indexed residual (residuals added after indexing have none).
    void resize(const Bundle<Pb>& b) {
        ttt::unroll<Pb::nb_functors>([&]<std::size_t f>() {
            const auto& fl = b.template functors_at<f>();
            std::get<f>(records).resize(b.indexed() ? fl.indices.size() : fl.size());
        });
    }
};

// Robust scale per functor type (0 for non-robust types and until computed).
template <class Pb>
struct ScaleMap {
    std::array<double, Pb::nb_functors> s{};

    template <class F>
    double& get() {
        return s[Pb::template functor_index<F>];
    }
    template <class F>
    double get() const {
        return s[Pb::template functor_index<F>];
    }
};

// Engine of one problem at scalar S. Bodies in assembly_impl.h; a problem set instantiates it once
// in its own TU (`template struct lma::Assembly<Problem, double>;`, extern in its header).
template <class Pb, class S>
struct Assembly {
    // Lays the tables out from the indexed sparsity and sizes g, all blocks zero.
    static void initialize(const Bundle<Pb>& b, Bas<Pb, S>& bas);
    // Adds every valid residual's JᵀJ and −Jᵀe (robust types weighted) into H and g, functor types
    // in list order, residuals in registration order. H and g are not zeroed here.
    static void fill_hessien(const Bundle<Pb>& b, Bas<Pb, S>& bas, const ResidualStore<Pb>& store,
                             const ScaleMap<Pb>& scales);
};

template <class Pb, class S>
void initialize(const Bundle<Pb>& b, Bas<Pb, S>& bas) {
    Assembly<Pb, S>::initialize(b, bas);
}

namespace detail {
template <class Pb, class S>
void fill_hessien(const View<Pb>& view, Bas<Pb, S>& bas, const ResidualStore<Pb>& store, const ScaleMap<Pb>& scales) {
    Assembly<Pb, S>::fill_hessien(view.bundle(), bas, store, scales);
}
}  // namespace detail

}  // namespace lma
