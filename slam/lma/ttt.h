// Compile-time type lists and loops of the least-squares solver, plus the typed block index
// `ttt::Indice`. Plain C++20: parameter packs, fold expressions, no metaprogramming library.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ttt {

template <class... Ts>
struct List {
    static constexpr std::size_t size = sizeof...(Ts);
};

template <class L>
struct IsList : std::false_type {};
template <class... Ts>
struct IsList<List<Ts...>> : std::true_type {};

// Position of T in the list, −1 when absent.
template <class T, class L>
struct IndexOf;
template <class T, class... Ts>
struct IndexOf<T, List<Ts...>> {
    static constexpr int value = [] {
        constexpr bool same[] = {std::is_same_v<T, Ts>..., false};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i)
            if (same[i]) return static_cast<int>(i);
        return -1;
    }();
};
template <class T, class L>
inline constexpr int index_of = IndexOf<T, L>::value;
template <class T, class L>
inline constexpr bool contains = index_of<T, L> >= 0;

template <std::size_t I, class L>
struct At;
template <std::size_t I, class... Ts>
struct At<I, List<Ts...>> {
    using type = std::tuple_element_t<I, std::tuple<Ts...>>;
};
template <std::size_t I, class L>
using at = typename At<I, L>::type;

// Appends the types of Rest not yet in L, in order of first appearance.
template <class L, class... Rest>
struct AppendUnique;
template <class... Ls>
struct AppendUnique<List<Ls...>> {
    using type = List<Ls...>;
};
template <class... Ls, class T, class... Rest>
struct AppendUnique<List<Ls...>, T, Rest...> {
    using type = typename AppendUnique<std::conditional_t<contains<T, List<Ls...>>, List<Ls...>, List<Ls..., T>>,
                                       Rest...>::type;
};

template <class L, class M>
struct AppendListUnique;
template <class L, class... Ms>
struct AppendListUnique<L, List<Ms...>> {
    using type = typename AppendUnique<L, Ms...>::type;
};

template <class L>
struct AllDistinct;
template <class... Ts>
struct AllDistinct<List<Ts...>> {
    static constexpr bool value = std::is_same_v<typename AppendUnique<List<>, Ts...>::type, List<Ts...>>;
};

// std::tuple<W<T>...> of a list.
template <template <class> class W, class L>
struct TupleOf;
template <template <class> class W, class... Ts>
struct TupleOf<W, List<Ts...>> {
    using type = std::tuple<W<Ts>...>;
};

// f.template operator()<I>() for I = 0 … N−1, unrolled at compile time: f is a lambda of the form
// []<std::size_t I>() { … }, so I is a constant inside it.
template <std::size_t N, class Fn>
constexpr void unroll(Fn&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f.template operator()<I>(), ...);
    }(std::make_index_sequence<N>{});
}

// Typed 32-bit index: the position of a block in its type's list, or of a functor instance in its
// type's list. Also thrown as an exception value by the Schur path (the index of a bad block).
template <class T>
struct Indice {
    int i = 0;

    constexpr Indice() = default;
    constexpr explicit Indice(int v) : i(v) {}
    constexpr int operator()() const { return i; }
    constexpr auto operator<=>(const Indice&) const = default;
};

}  // namespace ttt
