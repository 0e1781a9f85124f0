// Parameter blocks of the least-squares solver: degrees of freedom, increment, small increment for
// numeric differences and exact back-up of every block type, and the opt-in for new types.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

#include <type_traits>

namespace lma {

// Empty tag whose only role is to make lma:: overloads of apply_increment and
// apply_small_increment visible to the solver by argument-dependent lookup.
struct Adl {};

// Degree of freedom K of a block, for small increments.
template <int K>
struct numeric_tag {
    static constexpr int value = K;
};

// Number of degrees of freedom of a block type: the block size in H and g. A new block type opts
// in by specialising Size<T> (value = N) and providing its increment, either as a member
// `apply_increment(const S*)` or as a free `lma::apply_increment(T&, const S*, lma::Adl)`;
// blocks differentiated numerically also need `apply_small_increment` in one of the two forms.
template <class T>
struct Size {
    static constexpr int value = 0;
};
template <>
struct Size<double> {
    static constexpr int value = 1;
};
template <>
struct Size<float> {
    static constexpr int value = 1;
};
template <class S, int N, int O, int MR, int MC>
struct Size<Eigen::Matrix<S, N, 1, O, MR, MC>> {
    static constexpr int value = N > 0 ? N : 0;
};
// A 3×3 matrix block is a rotation, incremented on the right.
template <>
struct Size<Eigen::Matrix<double, 3, 3>> {
    static constexpr int value = 3;
};
template <class S>
struct Size<fq::Transform_<S>> {
    static constexpr int value = 6;
};

template <class T>
inline constexpr int size_v = Size<std::remove_cv_t<T>>::value;
template <class T>
concept ParameterBlock = size_v<T> > 0;

// Built-in increments, rotations always on the right: R ← R·exp([δ]×) with w::rotation_exp
// (double) or fq::apply_rotation (float), never re-orthonormalised. Transform δ = (δt, δω).
void apply_increment(fq::Transform_<double>& T, const double* d, Adl);
void apply_increment(fq::Transform_<float>& T, const float* d, Adl);
void apply_increment(Eigen::Matrix<double, 3, 3>& R, const double* d, Adl);

namespace detail {

template <class T>
struct IsFixedVector : std::false_type {};
template <class S, int N, int O, int MR, int MC>
struct IsFixedVector<Eigen::Matrix<S, N, 1, O, MR, MC>> : std::bool_constant<(N > 0)> {};

// First-order rotation step R ← R·(I + h·[e_A]×): only two columns change, each computed from
// the columns before the step.
template <int A, class M, class S>
void small_rotation(M& R, S h) {
    static_assert(A >= 0 && A < 3);
    constexpr int i = (A + 1) % 3;
    constexpr int j = (A + 2) % 3;
    const Eigen::Matrix<typename M::Scalar, 3, 1> ci = R.col(i);
    const Eigen::Matrix<typename M::Scalar, 3, 1> cj = R.col(j);
    R.col(i) = ci + h * cj;
    R.col(j) = cj - h * ci;
}

template <class>
inline constexpr bool always_false = false;

}  // namespace detail

// Built-in small increments: translation component K += h, then the first-order rotation step.
template <class S, int K>
void apply_small_increment(fq::Transform_<S>& T, S h, numeric_tag<K>, Adl) {
    static_assert(K >= 0 && K < 6);
    if constexpr (K < 3)
        T.t[K] += h;
    else
        detail::small_rotation<K - 3>(T.R, h);
}
template <int K>
void apply_small_increment(Eigen::Matrix<double, 3, 3>& R, double h, numeric_tag<K>, Adl) {
    detail::small_rotation<K>(R, h);
}

namespace detail {

// Applies the N scalars of a solved step to a block, through whichever form its type provides.
template <class T, class S>
void internal_apply_increment(T& v, const S* d) {
    constexpr bool free_form = requires { apply_increment(v, d, Adl{}); };
    constexpr bool member_form = requires { v.apply_increment(d); };
    static_assert(!(free_form && member_form),
                  "lma: a block type provides both a member and a free apply_increment; keep one");
    if constexpr (free_form)
        apply_increment(v, d, Adl{});
    else if constexpr (member_form)
        v.apply_increment(d);
    else if constexpr (std::is_arithmetic_v<T>)
        v += static_cast<T>(d[0]);
    else if constexpr (IsFixedVector<T>::value) {
        for (int k = 0; k < T::RowsAtCompileTime; ++k) v[k] += static_cast<typename T::Scalar>(d[k]);
    } else
        static_assert(always_false<T>, "lma: no increment for this block type (see lma::Size)");
}

// Moves degree of freedom K of a block by h (callers pass +h or −h).
template <class T, class S, int K>
void internal_apply_small_increment(T& v, S h, numeric_tag<K> tag) {
    static_assert(K >= 0 && K < size_v<T>, "lma: degree of freedom out of the block's range");
    constexpr bool free_form = requires { apply_small_increment(v, h, tag, Adl{}); };
    constexpr bool member_form = requires { v.apply_small_increment(h, tag); };
    static_assert(!(free_form && member_form),
                  "lma: a block type provides both a member and a free apply_small_increment; keep one");
    if constexpr (free_form)
        apply_small_increment(v, h, tag, Adl{});
    else if constexpr (member_form)
        v.apply_small_increment(h, tag);
    else if constexpr (std::is_arithmetic_v<T>)
        v += static_cast<T>(h);
    else if constexpr (IsFixedVector<T>::value)
        v[K] += static_cast<typename T::Scalar>(h);
    else
        static_assert(always_false<T>, "lma: no small increment for this block type, so it cannot be "
                                       "differentiated numerically");
}

}  // namespace detail

// A block's address and a full copy of its value; destruction writes the copy back, also while
// an exception unwinds, so the restore is bit-exact and needs no inverse of the small increment.
template <class T>
class BackUp {
public:
    explicit BackUp(T& value) : ptr_(&value), copy_(value) {}
    BackUp(const BackUp&) = delete;
    BackUp& operator=(const BackUp&) = delete;
    ~BackUp() { *ptr_ = copy_; }

private:
    T* ptr_;
    T copy_;
};

// K: the degree of freedom about to be moved (kept for symmetry with the small increment).
template <int K, class T>
BackUp<T> back_up(T& value) {
    return BackUp<T>(value);
}

}  // namespace lma
