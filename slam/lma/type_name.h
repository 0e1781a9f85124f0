// Printable type names of the least-squares solver (ttt::name, ttt::Name, ttt::DispTypeVector),
// the opt-in trait ttt::TypeName, lma::to_string and the terminal colour codes LmaCouleur.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/tags.h"
#include "slam/lma/ttt.h"

#include <Eigen/Core>

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <typeinfo>

namespace lma {

// Decimal text of an int, with a leading "-" for negative values.
std::string to_string(const int& value);

}  // namespace lma

namespace ttt {

// The name the library gives a type. A type opts in with
//   template <> struct ttt::TypeName<MyType> { static constexpr std::string_view value = "My name"; };
// in the header that defines it; a pointer to it is then printed as that name followed by "*".
template <class T>
struct TypeName {};

template <class T>
concept Named = requires {
    { TypeName<T>::value } -> std::convertible_to<std::string_view>;
};

namespace detail {
// The demangled form of a std::type_info name (the mangled text when demangling fails).
std::string demangle(const char* mangled);

template <class T>
struct IsEigenMatrix : std::false_type {};
template <class S, int R, int C, int O, int MR, int MC>
struct IsEigenMatrix<Eigen::Matrix<S, R, C, O, MR, MC>> : std::true_type {};
}  // namespace detail

// Run-time type name of T, unless T is one of the class templates specialised below.
template <class T>
struct Name {
    static std::string name() { return detail::demangle(typeid(T).name()); }
};

template <class T>
std::string name() {
    if constexpr (Named<T>)
        return std::string(TypeName<T>::value);
    else
        return Name<T>::name();
}

// A pointer to a named type or to an Eigen matrix: the pointee's name and "*". A pointer to any
// other type: the pointee's run-time name, without "*".
template <class T>
struct Name<T*> {
    static std::string name() {
        if constexpr (Named<T> || detail::IsEigenMatrix<T>::value)
            return ttt::name<T>() + "*";
        else
            return detail::demangle(typeid(T).name());
    }
};

template <class S, int R, int C, int O, int MR, int MC>
struct Name<Eigen::Matrix<S, R, C, O, MR, MC>> {
    static std::string name() {
        return "Eigen<" + ttt::name<S>() + "," + lma::to_string(R) + "," + lma::to_string(C) + ">";
    }
};

// Names of the elements First … Last − 1 of a type list, joined by ",".
template <class L, std::size_t First = 0, std::size_t Last = L::size>
struct DispTypeVector {
    static std::string name() {
        std::string out;
        ttt::unroll<Last - First>([&]<std::size_t I>() {
            if (I > 0) out += ",";
            out += ttt::name<ttt::at<First + I, L>>();
        });
        return out;
    }
};

// A type list prints in the form of the original type-list library, colour codes included.
template <class... Ts>
struct Name<List<Ts...>> {
    static std::string name() {
        return "\033[32mmpl::vector<\033[0m" + DispTypeVector<List<Ts...>>::name() + "\033[32m>\033[0m";
    }
};

template <>
struct TypeName<void> {
    static constexpr std::string_view value = "";
};
template <>
struct TypeName<double> {
    static constexpr std::string_view value = "double";
};
template <>
struct TypeName<float> {
    static constexpr std::string_view value = "float";
};
template <>
struct TypeName<lma::Eig> {
    static constexpr std::string_view value = "Eigen";
};
template <>
struct TypeName<lma::LDLT> {
    static constexpr std::string_view value = "LDLT";
};
template <>
struct TypeName<lma::PCG> {
    static constexpr std::string_view value = "SSparsePCG";
};
template <>
struct TypeName<fq::Transform_<double>> {
    static constexpr std::string_view value = "Pose (6dof)";
};
template <>
struct TypeName<Eigen::Matrix<double, 3, 1>> {
    static constexpr std::string_view value = "P3D (3dof)";
};

template <class A, class B>
struct Name<lma::BackendPair<A, B>> {
    static std::string name() {
        return "\033[31mbf::pair<\033[0m" + ttt::name<A>() + "," + ttt::name<B>() + "\033[31m>\033[0m";
    }
};

template <class V, class LS, class B>
struct Name<lma::Global<V, LS, B>> {
    static std::string name() { return "Global<" + ttt::name<LS>() + "," + ttt::name<B>() + ">"; }
};

template <class V, class LS, class B, int K>
struct Name<lma::ExplicitSchur<V, LS, B, K>> {
    static std::string name() {
        return "ExplicitSchur<" + ttt::name<LS>() + "," + ttt::name<B>() + "," + lma::to_string(K) + ">";
    }
};

template <class A>
struct Name<lma::LevMar<A>> {
    static std::string name() { return "LevMar<" + ttt::name<A>() + ">"; }
};

}  // namespace ttt

// Terminal colour codes of the solver's messages: "\033[" code "m".
struct LmaCouleur {
    std::string operator()(const int& code) const { return "\033[" + lma::to_string(code) + "m"; }
    std::string bold() const { return (*this)(1); }
    std::string red() const { return (*this)(31); }
    std::string reset() const { return (*this)(0); }
};

// The process-wide instance the solver's error messages use.
inline const LmaCouleur lma_couleur{};
