// The block kernels of the Schur path: the run form of the reduction S −= Σ A·Bᵀ (AVX-512, AVX
// and baseline) and its upper-triangle form give the same bits as the term-by-term gemm_nt_sub they
// replace, and the register forms of the products the same bits as the element-by-element loops
// they replace, for every block shape the solver meets.
#include "slam/lma/block_ops.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

namespace {

struct Term {
    std::int32_t a, b;
};

// Random blocks spanning several magnitudes (so the roundings of a reordered sum would show), a
// run that revisits blocks and skips others, and S both ways. The run forms (the dispatching one,
// which takes AVX-512 or AVX for six-row double blocks where the processor has it, each of those
// vector kernels, and the baseline one) against gemm_nt_sub term by term; on square blocks the
// upper-triangle forms give the same upper triangle and leave the strict lower one as it was.
template <class S, int R, int C, int K>
void expect_run_matches_terms(unsigned seed) {
    using MA = Eigen::Matrix<S, R, K>;
    using MB = Eigen::Matrix<S, C, K>;
    using MS = Eigen::Matrix<S, R, C>;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), e(-6.0, 6.0);
    const auto value = [&] { return S(u(rng) * std::pow(10.0, e(rng))); };
    std::vector<MA> A(7);
    std::vector<MB> B(5);
    for (auto& m : A) m = MA::NullaryExpr([&] { return value(); });
    for (auto& m : B) m = MB::NullaryExpr([&] { return value(); });
    const std::vector<Term> run{{0, 4}, {3, 1}, {3, 1}, {6, 0}, {1, 2}, {5, 4}, {2, 3}};
    const MS start = MS::NullaryExpr([&] { return value(); });
    const Term* first = run.data();
    const Term* last = run.data() + run.size();

    MS by_term = start;
    for (const Term& t : run) lma::gemm_nt_sub(by_term, A[std::size_t(t.a)], B[std::size_t(t.b)]);
    MS by_run = start, portable = start;
    lma::gemm_nt_sub_run(by_run, A.data(), B.data(), first, last);
    lma::block_detail::gemm_nt_sub_run_portable<false>(portable, A.data(), B.data(), first, last);
    for (int c = 0; c < C; ++c)
        for (int r = 0; r < R; ++r) {
            EXPECT_EQ(by_run(r, c), by_term(r, c)) << "(" << r << ", " << c << ")";
            EXPECT_EQ(portable(r, c), by_term(r, c)) << "baseline (" << r << ", " << c << ")";
        }
    if constexpr (R == C) {
        MS upper = start, upper_portable = start;
        lma::gemm_nt_sub_run_upper(upper, A.data(), B.data(), first, last);
        lma::block_detail::gemm_nt_sub_run_portable<true>(upper_portable, A.data(), B.data(), first, last);
        for (int c = 0; c < C; ++c)
            for (int r = 0; r < R; ++r) {
                const S expected = r <= c ? by_term(r, c) : start(r, c);
                EXPECT_EQ(upper(r, c), expected) << "upper (" << r << ", " << c << ")";
                EXPECT_EQ(upper_portable(r, c), expected) << "baseline upper (" << r << ", " << c << ")";
            }
        lma::mirror_upper(upper);
        EXPECT_EQ(upper, MS(upper.transpose()));
    }

#if defined(__x86_64__)
    // Each vector kernel the processor can run, not only the one the dispatch picks.
    if constexpr (std::is_same_v<S, double> && R == 6) {
        using Kernel = void (*)(double*, const double*, const double*, const Term*, const Term*);
        struct Vector {
            const char* name;
            bool available;
            Kernel full, upper;
        };
        const Vector kernels[] = {
            {"AVX", lma::block_detail::run_with_avx(), &lma::block_detail::gemm_nt_sub_run6_avx<false, C, K, Term>,
             &lma::block_detail::gemm_nt_sub_run6_avx<true, C, K, Term>},
            {"AVX-512", lma::block_detail::run_with_avx512(),
             &lma::block_detail::gemm_nt_sub_run6_avx512<false, C, K, Term>,
             &lma::block_detail::gemm_nt_sub_run6_avx512<true, C, K, Term>},
        };
        for (const Vector& v : kernels) {
            if (!v.available) continue;
            MS full = start, upper = start;
            v.full(full.data(), A.data()->data(), B.data()->data(), first, last);
            if (R == C) v.upper(upper.data(), A.data()->data(), B.data()->data(), first, last);
            for (int c = 0; c < C; ++c)
                for (int r = 0; r < R; ++r) {
                    EXPECT_EQ(full(r, c), by_term(r, c)) << v.name << " (" << r << ", " << c << ")";
                    if (R == C) {
                        EXPECT_EQ(upper(r, c), r <= c ? by_term(r, c) : start(r, c))
                            << v.name << " upper (" << r << ", " << c << ")";
                    }
                }
        }
    }
#endif

    MS empty = start;
    lma::gemm_nt_sub_run(empty, A.data(), B.data(), first, first);
    EXPECT_EQ(empty, start);
}

TEST(BlockOps, ReductionRunIsBitIdenticalToTermByTerm) {
    // Pose–pose, pose–intrinsics, intrinsics–intrinsics and pose–pose over 3-vector points,
    // scalar eliminated types, and the single-precision path.
    expect_run_matches_terms<double, 6, 6, 3>(1);
    expect_run_matches_terms<double, 6, 3, 3>(2);
    expect_run_matches_terms<double, 3, 6, 3>(3);
    expect_run_matches_terms<double, 3, 3, 3>(4);
    expect_run_matches_terms<double, 6, 6, 1>(5);
    expect_run_matches_terms<double, 6, 2, 2>(10);
    expect_run_matches_terms<double, 1, 1, 2>(6);
    expect_run_matches_terms<double, 9, 9, 3>(7);
    expect_run_matches_terms<float, 6, 6, 3>(8);
    expect_run_matches_terms<float, 6, 2, 3>(9);
}

// The element-by-element forms the register kernels replace (each output element read and
// written in memory at every step), kept as the reference.
namespace old_form {
template <class M, class X, class Y>
void gemv(Y& y, const M& A, const X& x, bool add) {
    constexpr int R = M::RowsAtCompileTime, C = M::ColsAtCompileTime;
    for (int c = 0; c < C; ++c)
        for (int r = 0; r < R; ++r) {
            if (add)
                y.data()[r] += A.data()[c * R + r] * x.data()[c];
            else
                y.data()[r] -= A.data()[c * R + r] * x.data()[c];
        }
}
template <class M, class X, class Y>
void gemv_t_add(Y& y, const M& A, const X& x) {
    constexpr int R = M::RowsAtCompileTime, C = M::ColsAtCompileTime;
    for (int c = 0; c < C; ++c) {
        auto acc = y.data()[c];
        for (int r = 0; r < R; ++r) acc += A.data()[c * R + r] * x.data()[r];
        y.data()[c] = acc;
    }
}
template <class MY, class MA, class MB>
void gemm_add(MY& Y, const MA& A, const MB& B) {
    constexpr int R = MA::RowsAtCompileTime, K = MA::ColsAtCompileTime, C = MB::ColsAtCompileTime;
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < K; ++k)
            for (int r = 0; r < R; ++r) Y.data()[c * R + r] += A.data()[k * R + r] * B.data()[c * K + k];
}
}  // namespace old_form

template <class M>
bool same_bits(const M& a, const M& b) {
    return std::memcmp(a.data(), b.data(), sizeof(typename M::Scalar) * std::size_t(a.size())) == 0;
}

// gemv_add, gemv_sub, gemv_t_add, gemm_add and gemm_set (against zeroing, then the old gemm_add)
// on random blocks of one shape, with signed zeros among the inputs.
template <class S, int R, int C, int K>
void expect_products_match_old_form(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), e(-6.0, 6.0);
    const auto value = [&] {
        const double x = u(rng);
        return std::abs(x) < 0.1 ? S(std::copysign(0.0, x)) : S(x * std::pow(10.0, e(rng)));
    };
    using MA = Eigen::Matrix<S, R, C>;
    using VR = Eigen::Matrix<S, R, 1>;
    using VC = Eigen::Matrix<S, C, 1>;
    using MB = Eigen::Matrix<S, C, K>;
    using MY = Eigen::Matrix<S, R, K>;
    for (int trial = 0; trial < 20; ++trial) {
        const MA A = MA::NullaryExpr([&] { return value(); });
        const VC x = VC::NullaryExpr([&] { return value(); });
        const VR xr = VR::NullaryExpr([&] { return value(); });
        const VR y0 = VR::NullaryExpr([&] { return value(); });
        const VC yc0 = VC::NullaryExpr([&] { return value(); });
        const MB B = MB::NullaryExpr([&] { return value(); });
        const MY Y0 = MY::NullaryExpr([&] { return value(); });

        VR ours = y0, ref = y0;
        lma::gemv_add(ours, A, x);
        old_form::gemv(ref, A, x, true);
        EXPECT_TRUE(same_bits(ours, ref)) << "gemv_add " << R << "x" << C;
        ours = ref = y0;
        lma::gemv_sub(ours, A, x);
        old_form::gemv(ref, A, x, false);
        EXPECT_TRUE(same_bits(ours, ref)) << "gemv_sub " << R << "x" << C;
        VC ours_t = yc0, ref_t = yc0;
        lma::gemv_t_add(ours_t, A, xr);
        old_form::gemv_t_add(ref_t, A, xr);
        EXPECT_TRUE(same_bits(ours_t, ref_t)) << "gemv_t_add " << R << "x" << C;
        MY ours_m = Y0, ref_m = Y0;
        lma::gemm_add(ours_m, A, B);
        old_form::gemm_add(ref_m, A, B);
        EXPECT_TRUE(same_bits(ours_m, ref_m)) << "gemm_add " << R << "x" << C << "x" << K;
        ours_m = Y0;
        ref_m.setZero();
        lma::gemm_set(ours_m, A, B);
        old_form::gemm_add(ref_m, A, B);
        EXPECT_TRUE(same_bits(ours_m, ref_m)) << "gemm_set " << R << "x" << C << "x" << K;
    }
}

TEST(BlockOps, RegisterProductsAreBitIdenticalToTheElementLoops) {
    // W·V⁻¹ for pose, intrinsics and scalar rows, V⁻¹·r, Wᵀ·δ, and single precision.
    expect_products_match_old_form<double, 6, 3, 3>(11);
    expect_products_match_old_form<double, 3, 3, 3>(12);
    expect_products_match_old_form<double, 6, 1, 1>(13);
    expect_products_match_old_form<double, 9, 3, 3>(14);
    expect_products_match_old_form<double, 2, 2, 2>(15);
    expect_products_match_old_form<float, 6, 3, 3>(16);
    expect_products_match_old_form<float, 6, 2, 2>(17);
}

}  // namespace
