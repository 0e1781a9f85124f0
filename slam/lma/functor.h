// What the least-squares solver reads from a residual functor type: its parameter block types,
// residual shape, how it is differentiated (analytic, forward or central) and whether it is robust.
#pragma once

#include "slam/lma/adapters.h"
#include "slam/lma/robust.h"
#include "slam/lma/ttt.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace lma {

// Numeric difference scheme of a functor type without analytic derivative. A functor picks central
// differences with `static constexpr lma::Difference difference = lma::Difference::Central;` or
// by specialising NumericScheme<F>; forward differences otherwise.
enum class Difference { Forward, Central };

template <class F>
struct NumericScheme {
    static constexpr Difference value = [] {
        if constexpr (requires { F::difference; })
            return static_cast<Difference>(F::difference);
        else
            return Difference::Forward;
    }();
};

namespace detail {

template <class M>
struct CallSignature {
    static constexpr bool valid = false;
};
template <class C, class... A>
struct CallSignature<bool (C::*)(A...) const> {
    static constexpr bool valid = true;
    using Args = ttt::List<A...>;
};
template <class C, class... A>
struct CallSignature<bool (C::*)(A...) const noexcept> : CallSignature<bool (C::*)(A...) const> {};

template <class R>
struct ResidualShape {
    static constexpr bool valid = false;
};
template <class R>
    requires std::is_floating_point_v<R>
struct ResidualShape<R> {
    static constexpr bool valid = true;
    static constexpr int dim = 1;
    using Scalar = R;
};
template <class S, int D, int O, int MR, int MC>
struct ResidualShape<Eigen::Matrix<S, D, 1, O, MR, MC>> {
    static constexpr bool valid = D > 0;
    static constexpr int dim = D;
    using Scalar = S;
};

template <class F>
concept HasSingleCallOperator = requires { &F::operator(); };

template <class F>
struct CallArgs {
    static_assert(HasSingleCallOperator<F>,
                  "lma: a residual functor needs exactly one non-template `bool operator()(const P&..., "
                  "Residual&) const`");
    using Sig = CallSignature<decltype(&F::operator())>;
    static_assert(Sig::valid, "lma: a residual functor's operator() must be const and return bool");
    using type = typename Sig::Args;
};

template <class L>
struct SplitArgs;
template <class... A>
struct SplitArgs<ttt::List<A...>> {
    static_assert(sizeof...(A) >= 2, "lma: operator() takes at least one parameter block and the residual");
    static constexpr std::size_t k = sizeof...(A) - 1;
    using Last = ttt::at<k, ttt::List<A...>>;
    template <std::size_t... I>
    static auto params(std::index_sequence<I...>) -> ttt::List<ttt::at<I, ttt::List<A...>>...>;
    using ParamArgs = decltype(params(std::make_index_sequence<k>{}));
};

template <class A>
inline constexpr bool is_const_ref = std::is_lvalue_reference_v<A> && std::is_const_v<std::remove_reference_t<A>>;

template <class L>
struct DecayList;
template <class... A>
struct DecayList<ttt::List<A...>> {
    static_assert((is_const_ref<A> && ...), "lma: operator() takes each parameter block by const reference");
    using type = ttt::List<std::remove_cvref_t<A>...>;
};

}  // namespace detail

template <class F>
struct FunctorTraits {
    using Split = detail::SplitArgs<typename detail::CallArgs<F>::type>;
    static_assert(std::is_lvalue_reference_v<typename Split::Last> &&
                      !std::is_const_v<std::remove_reference_t<typename Split::Last>>,
                  "lma: the last argument of operator() is the residual, by non-const reference");
    using Residual = std::remove_cvref_t<typename Split::Last>;
    using Shape = detail::ResidualShape<Residual>;
    static_assert(Shape::valid, "lma: the residual is a floating-point scalar or a fixed-size column vector");

    using Params = typename detail::DecayList<typename Split::ParamArgs>::type;
    static constexpr std::size_t k = Split::k;
    static constexpr int dim = Shape::dim;
    using Scalar = typename Shape::Scalar;
    using Vector = Eigen::Matrix<Scalar, dim, 1>;

    template <std::size_t I>
    using Param = ttt::at<I, Params>;
    template <std::size_t I>
    static constexpr int dof = size_v<Param<I>>;
    template <std::size_t I>
    using Jacobian = Eigen::Matrix<Scalar, dim, dof<I>>;

    template <class L>
    struct Tuples;
    template <class... P>
    struct Tuples<ttt::List<P...>> {
        static_assert((ParameterBlock<P> && ...),
                      "lma: a parameter block type has no degree-of-freedom count (specialise lma::Size)");
        using Pointers = std::tuple<P*...>;
        using Jacobians = std::tuple<Eigen::Matrix<Scalar, dim, size_v<P>>...>;
    };
    using Pointers = typename Tuples<Params>::Pointers;
    using Jacobians = typename Tuples<Params>::Jacobians;

    static constexpr bool analytic = [] {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return requires(const F& f, const Param<I>&... p, Jacobian<I>&... J) {
                f.analytical_derivative(p..., J...);
            };
        }(std::make_index_sequence<k>{});
    }();
    static constexpr bool robust = IsRobust<F>::value;
    static constexpr Difference scheme = NumericScheme<F>::value;
};

// A functor type whose analytic Jacobians can be formed for many instances in one call:
//   static void analytical_derivative_batch(const F* functors, const Pointers* params,
//                                           const std::uint32_t* which, std::size_t m, Jacobians* J);
// fills J[j] for the instance which[j] (j < m) of the two arrays, with the same values to the bit
// as that instance's analytical_derivative at the blocks' current values.
template <class F>
concept BatchDerivative =
    FunctorTraits<F>::analytic &&
    requires(const F* f, const typename FunctorTraits<F>::Pointers* p, const std::uint32_t* which, std::size_t m,
             typename FunctorTraits<F>::Jacobians* J) { F::analytical_derivative_batch(f, p, which, m, J); };

// A residual with every value 0 (Eigen leaves a default-constructed vector uninitialised).
template <class R>
R zero_residual() {
    if constexpr (std::is_floating_point_v<R>)
        return R(0);
    else
        return R::Zero();
}

// The residual as a column vector (a scalar residual is a 1-vector).
template <class R>
auto as_vector(const R& r) {
    if constexpr (std::is_floating_point_v<R>)
        return Eigen::Matrix<R, 1, 1>(r);
    else
        return Eigen::Matrix<typename R::Scalar, R::RowsAtCompileTime, 1>(r);
}

// The residual's values in order.
template <class R>
auto residual_data(const R& r) {
    if constexpr (std::is_floating_point_v<R>)
        return &r;
    else
        return r.data();
}

// Thin holder of one functor instance: calls it on the values its pointers designate.
template <class F>
class Function {
public:
    using Traits = FunctorTraits<F>;

    explicit Function(const F& f) : f_(&f) {}
    const F& functor() const { return *f_; }

    bool operator()(const typename Traits::Pointers& p, typename Traits::Residual& r) const {
        return std::apply([&](auto*... ptr) { return (*f_)(*ptr..., r); }, p);
    }

private:
    const F* f_;
};

}  // namespace lma
