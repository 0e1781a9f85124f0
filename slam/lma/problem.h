// Compile-time description of a least-squares problem: its residual functor types, its parameter
// block types in order (declared, or by first appearance) and the layout of its block tables.
#pragma once

#include "slam/lma/containers.h"
#include "slam/lma/functor.h"
#include "slam/lma/ttt.h"

#include <cstddef>
#include <type_traits>

namespace lma {

inline constexpr std::size_t max_functor_types = 20;

namespace detail {

template <class L>
struct ParamsOfFunctors;
template <class... Fs>
struct ParamsOfFunctors<ttt::List<Fs...>> {
    template <class Acc, class... Rest>
    struct Fold {
        using type = Acc;
    };
    template <class Acc, class G, class... Rest>
    struct Fold<Acc, G, Rest...> {
        using type = typename Fold<typename ttt::AppendListUnique<Acc, typename FunctorTraits<G>::Params>::type,
                                   Rest...>::type;
    };
    using type = typename Fold<ttt::List<>, Fs...>::type;
};

template <class First, class... Rest>
struct SplitSolverArgs {
    using Functors = ttt::List<First, Rest...>;
    using Params = typename ParamsOfFunctors<Functors>::type;
    static constexpr bool declared = false;
};
template <class... Ps, class... Fs>
struct SplitSolverArgs<ttt::List<Ps...>, Fs...> {
    using Functors = ttt::List<Fs...>;
    using Params = ttt::List<Ps...>;
    static constexpr bool declared = true;
};

// Number of arguments of F of type P.
template <class P, class F>
constexpr int count_in_functor() {
    using Ps = typename FunctorTraits<F>::Params;
    int n = 0;
    ttt::unroll<Ps::size>([&]<std::size_t I>() { n += std::is_same_v<ttt::at<I, Ps>, P> ? 1 : 0; });
    return n;
}

}  // namespace detail

// Problem<ParamList, FunctorList>: every per-type decision of the solver is read from here.
template <class PL, class FL>
struct Problem;

template <class... Ps, class... Fs>
struct Problem<ttt::List<Ps...>, ttt::List<Fs...>> {
    using Params = ttt::List<Ps...>;
    using Functors = ttt::List<Fs...>;
    static constexpr std::size_t nb_params = sizeof...(Ps);
    static constexpr std::size_t nb_functors = sizeof...(Fs);

    static_assert(nb_functors >= 1, "lma::Solver: give at least one residual functor type");
    static_assert(nb_functors <= max_functor_types, "lma::Solver: at most 20 residual functor types per problem");
    static_assert(ttt::AllDistinct<Functors>::value, "lma::Solver: a residual functor type is listed twice");
    static_assert(ttt::AllDistinct<Params>::value, "lma::Solver: a parameter type is declared twice");
    static_assert((ParameterBlock<Ps> && ...),
                  "lma::Solver: a parameter type has no degree-of-freedom count (specialise lma::Size)");

    template <class P>
    static constexpr int param_index = ttt::index_of<P, Params>;
    template <class F>
    static constexpr int functor_index = ttt::index_of<F, Functors>;
    template <std::size_t I>
    using Param = ttt::at<I, Params>;
    template <std::size_t I>
    using Functor = ttt::at<I, Functors>;
    template <std::size_t I>
    static constexpr int dof = size_v<Param<I>>;

    // A type whose blocks some functor couples (two arguments of that type) gets a Symetric
    // same-type table, otherwise a Diagonal one.
    template <std::size_t I>
    static constexpr bool symmetric = ((detail::count_in_functor<Param<I>, Fs>() >= 2) || ...);

    // Tables exist for every pair I ≤ J of the type order; the pair's position in the table tuple.
    static constexpr std::size_t nb_tables = nb_params * (nb_params + 1) / 2;
    static constexpr std::size_t table_index(std::size_t i, std::size_t j) {
        return i * nb_params - i * (i == 0 ? 0 : i - 1) / 2 + (j - i);
    }
    struct PairIJ {
        std::size_t i, j;
    };
    static constexpr PairIJ table_pair(std::size_t t) {
        for (std::size_t i = 0; i < nb_params; ++i)
            for (std::size_t j = i; j < nb_params; ++j)
                if (table_index(i, j) == t) return {i, j};
        return {0, 0};
    }
    template <std::size_t I, std::size_t J>
    using TableTag = std::conditional_t<I != J, void, std::conditional_t<symmetric<I>, Symetric, Diagonal>>;
    template <class S, std::size_t I, std::size_t J>
    using TableType = Table<S, dof<I>, dof<J>, TableTag<I, J>>;

    // Index of the SIC of the ordered pair (I, J) in the Bundle's array.
    static constexpr std::size_t sic_index(std::size_t i, std::size_t j) { return i * nb_params + j; }
};

namespace detail {

template <class... Args>
struct MakeProblem {
    using Split = SplitSolverArgs<Args...>;
    template <class L>
    struct Check;
    template <class... Fs>
    struct Check<ttt::List<Fs...>> {
        // Appending a functor's parameter types to the list must leave it unchanged.
        static constexpr bool value =
            (std::is_same_v<typename ttt::AppendListUnique<typename Split::Params,
                                                           typename FunctorTraits<Fs>::Params>::type,
                            typename Split::Params> &&
             ...);
    };
    static_assert(Check<typename Split::Functors>::value,
                  "lma::Solver: a functor takes a parameter type missing from the declared parameter list");
    using type = Problem<typename Split::Params, typename Split::Functors>;
};

}  // namespace detail

template <class... Args>
using MakeProblem = typename detail::MakeProblem<Args...>::type;

}  // namespace lma
