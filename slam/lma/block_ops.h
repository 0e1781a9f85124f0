// Fixed-size block kernels of the Schur and conjugate-gradient paths (matrix-vector and
// matrix-matrix products on column-major blocks) and the closed-form inverse of small blocks.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lma {

// Plain loops over column-major storage, as the assembly's kernels: Eigen's product machinery would
// be instantiated anew for every block shape of every problem. Each output element is summed in
// local registers (the loops are unrolled: the shapes are compile-time) and stored once; every
// element still sees its products in the order of the loops as written, so the bits do not depend
// on the unrolling.

namespace block_detail {
// y ±= A·x, A R×C.
template <bool Add, class M, class X, class Y>
void gemv(Y& y, const M& A, const X& x) {
    constexpr int R = M::RowsAtCompileTime, C = M::ColsAtCompileTime;
    using S = typename M::Scalar;
    const S* a = A.data();
    const S* in = x.data();
    S* out = y.data();
    S acc[R];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) acc[r] = out[r];
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
        const S xc = in[c];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            if constexpr (Add)
                acc[r] += a[c * R + r] * xc;
            else
                acc[r] -= a[c * R + r] * xc;
        }
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) out[r] = acc[r];
}
}  // namespace block_detail

// y += A·x, A R×C.
template <class M, class X, class Y>
void gemv_add(Y& y, const M& A, const X& x) {
    block_detail::gemv<true>(y, A, x);
}

// y −= A·x.
template <class M, class X, class Y>
void gemv_sub(Y& y, const M& A, const X& x) {
    block_detail::gemv<false>(y, A, x);
}

// y += Aᵀ·x, A R×C.
template <class M, class X, class Y>
void gemv_t_add(Y& y, const M& A, const X& x) {
    constexpr int R = M::RowsAtCompileTime, C = M::ColsAtCompileTime;
    using S = typename M::Scalar;
    const S* a = A.data();
    const S* in = x.data();
    S* out = y.data();
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
        S acc = out[c];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) acc += a[c * R + r] * in[r];
        out[c] = acc;
    }
}

namespace block_detail {
// Y (+)= A·B, A R×K, B K×C; Y starts from +0 when Add is false, which is the same bits as
// zeroing Y first.
template <bool Add, class MY, class MA, class MB>
void gemm(MY& Y, const MA& A, const MB& B) {
    constexpr int R = MA::RowsAtCompileTime, K = MA::ColsAtCompileTime, C = MB::ColsAtCompileTime;
    static_assert(MB::RowsAtCompileTime == K && MY::RowsAtCompileTime == R && MY::ColsAtCompileTime == C);
    using S = typename MY::Scalar;
    const S* a = A.data();
    const S* b = B.data();
    S* y = Y.data();
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
        S acc[R];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) acc[r] = Add ? y[c * R + r] : S(0);
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k) {
            const S bkc = b[c * K + k];
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) acc[r] += a[k * R + r] * bkc;
        }
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) y[c * R + r] = acc[r];
    }
}
}  // namespace block_detail

// Y += A·B, A R×K, B K×C.
template <class MY, class MA, class MB>
void gemm_add(MY& Y, const MA& A, const MB& B) {
    block_detail::gemm<true>(Y, A, B);
}

// Y = A·B, the bits of Y.setZero() followed by gemm_add(Y, A, B).
template <class MY, class MA, class MB>
void gemm_set(MY& Y, const MA& A, const MB& B) {
    block_detail::gemm<false>(Y, A, B);
}

// Y −= A·Bᵀ, A R×K, B C×K.
template <class MY, class MA, class MB>
void gemm_nt_sub(MY& Y, const MA& A, const MB& B) {
    constexpr int R = MA::RowsAtCompileTime, K = MA::ColsAtCompileTime, C = MB::RowsAtCompileTime;
    static_assert(MB::ColsAtCompileTime == K && MY::RowsAtCompileTime == R && MY::ColsAtCompileTime == C);
    const auto* a = A.data();
    const auto* b = B.data();
    auto* y = Y.data();
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < K; ++k) {
            const auto bck = b[k * C + c];
            for (int r = 0; r < R; ++r) y[c * R + r] -= a[k * R + r] * bck;
        }
}

namespace block_detail {
// The widest group of columns, a divisor of C, whose R×G sums fit in about 18 doubles' worth of
// registers (at least one column).
template <class S, int R, int C>
constexpr int column_group() {
    constexpr int room = 18 * int(sizeof(double) / sizeof(S));
    int g = 1;
    for (int d = 1; d <= C; ++d)
        if (C % d == 0 && d * R <= room) g = d;
    return g;
}

// S −= Σ_t A_t·B_tᵀ over a run of terms, on the upper triangle (r ≤ c) only when Upper; the
// columns a group at a time, summed in registers across the whole run. Baseline x86-64 code.
template <bool Upper, class MS, class MA, class MB, class Term>
void gemm_nt_sub_run_portable(MS& Sb, const MA* A, const MB* B, const Term* first, const Term* last) {
    constexpr int R = MA::RowsAtCompileTime, K = MA::ColsAtCompileTime, C = MB::RowsAtCompileTime;
    static_assert(MB::ColsAtCompileTime == K && MS::RowsAtCompileTime == R && MS::ColsAtCompileTime == C);
    static_assert(!Upper || R == C);
    using S = typename MS::Scalar;
    constexpr int G = column_group<S, R, C>();
    // The blocks of a run lie apart in their rows: they are fetched a few terms ahead.
    constexpr std::ptrdiff_t ahead = 4;
    S* y = Sb.data();
#pragma GCC unroll 16
    for (int c0 = 0; c0 < C; c0 += G) {
        S acc[G * R];
#pragma GCC unroll 32
        for (int x = 0; x < G * R; ++x) acc[x] = y[c0 * R + x];
        for (const Term* t = first; t != last; ++t) {
            if (last - t > ahead) {
                __builtin_prefetch(A[t[ahead].a].data());
                __builtin_prefetch(B[t[ahead].b].data());
            }
            const S* a = A[t->a].data();
            const S* b = B[t->b].data() + c0;
#pragma GCC unroll 16
            for (int k = 0; k < K; ++k)
#pragma GCC unroll 16
                for (int g = 0; g < G; ++g) {
                    const S bck = b[k * C + g];
#pragma GCC unroll 16
                    for (int r = 0; r < R; ++r)
                        if (!Upper || r <= c0 + g) acc[g * R + r] -= a[k * R + r] * bck;
                }
        }
#pragma GCC unroll 32
        for (int x = 0; x < G * R; ++x)
            if (!Upper || x % R <= c0 + x / R) y[c0 * R + x] = acc[x];
    }
}

#if defined(__x86_64__)
// The A and B blocks of term t, blocks of a_stride and b_stride scalars. The blocks of a run lie
// apart in their rows: those of the term a few places ahead are fetched meanwhile.
template <std::ptrdiff_t a_stride, std::ptrdiff_t b_stride, class Term>
[[gnu::always_inline]] inline std::pair<const double*, const double*> term_blocks(const double* A, const double* B,
                                                                                  const Term* t, const Term* last) {
    constexpr std::ptrdiff_t ahead = 4;
    if (last - t > ahead) {
        __builtin_prefetch(A + a_stride * t[ahead].a);
        __builtin_prefetch(B + b_stride * t[ahead].b);
    }
    return {A + a_stride * t->a, B + b_stride * t->b};
}

// The same for six-row double blocks with AVX (no FMA: every lane multiplies, then subtracts,
// as the baseline code does, so the bits are the same): a column of S is a 4-lane register for
// rows 0–3 and a 2-lane one for rows 4–5, all C columns held across the run.
template <bool Upper, int C, int K, class Term>
[[gnu::target("avx")]] void gemm_nt_sub_run6_avx(double* y, const double* A, const double* B, const Term* first,
                                                  const Term* last) {
    __m256d lo[C];
    __m128d hi[C];
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
        lo[c] = _mm256_loadu_pd(y + 6 * c);
        hi[c] = _mm_loadu_pd(y + 6 * c + 4);
    }
    for (const Term* t = first; t != last; ++t) {
        const auto [a, b] = term_blocks<6 * K, C * K>(A, B, t, last);
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k) {
            const __m256d al = _mm256_loadu_pd(a + 6 * k);
            const __m128d ah = _mm_loadu_pd(a + 6 * k + 4);
#pragma GCC unroll 16
            for (int c = 0; c < C; ++c) {
                const __m256d bb = _mm256_broadcast_sd(b + k * C + c);
                lo[c] = _mm256_sub_pd(lo[c], _mm256_mul_pd(al, bb));
                // Rows 4 and 5 are above the diagonal from column 4 on.
                if (!Upper || c >= 4) hi[c] = _mm_sub_pd(hi[c], _mm_mul_pd(ah, _mm256_castpd256_pd128(bb)));
            }
        }
    }
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
        if (!Upper || c >= 3) {
            _mm256_storeu_pd(y + 6 * c, lo[c]);
        } else {
            alignas(32) double col[4];
            _mm256_store_pd(col, lo[c]);
            for (int r = 0; r < 4; ++r)
                if (r <= c) y[6 * c + r] = col[r];
        }
        if (!Upper || c >= 4) {
            if (Upper && c == 4)
                _mm_storel_pd(y + 6 * c + 4, hi[c]);
            else
                _mm_storeu_pd(y + 6 * c + 4, hi[c]);
        }
    }
}

// The same with one 8-lane register per column of S (rows 6 and 7 masked off): half the
// multiplications and subtractions of the 4 + 2 lane split, each lane the same operation. The
// processor has fused multiply-subtract here, and the compiler would fuse a plain product and
// difference (one rounding instead of two, other bits): the explicit-rounding forms are never fused.
template <bool Upper, int C, int K, class Term>
[[gnu::target("avx512f")]] void gemm_nt_sub_run6_avx512(double* y, const double* A, const double* B, const Term* first,
                                                        const Term* last) {
    constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    constexpr __mmask8 rows = 0x3F;
    __m512d col[C];
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) col[c] = _mm512_maskz_loadu_pd(rows, y + 6 * c);
    for (const Term* t = first; t != last; ++t) {
        const auto [a, b] = term_blocks<6 * K, C * K>(A, B, t, last);
#pragma GCC unroll 16
        for (int k = 0; k < K; ++k) {
            const __m512d ak = _mm512_maskz_loadu_pd(rows, a + 6 * k);
#pragma GCC unroll 16
            for (int c = 0; c < C; ++c) {
                const __m512d p = _mm512_maskz_mul_round_pd(rows, ak, _mm512_set1_pd(b[k * C + c]), kNearest);
                col[c] = _mm512_maskz_sub_round_pd(rows, col[c], p, kNearest);
            }
        }
    }
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
        // Upper: rows 0 … c of column c.
        const __mmask8 keep = Upper && c < 5 ? static_cast<__mmask8>((1u << (c + 1)) - 1u) : rows;
        _mm512_mask_storeu_pd(y + 6 * c, keep, col[c]);
    }
}

inline bool run_with_avx() {
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}
inline bool run_with_avx512() {
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}
#endif

template <bool Upper, class MS, class MA, class MB, class Term>
void gemm_nt_sub_run(MS& Sb, const MA* A, const MB* B, const Term* first, const Term* last) {
#if defined(__x86_64__)
    using S = typename MS::Scalar;
    if constexpr (std::is_same_v<S, double> && MA::RowsAtCompileTime == 6) {
        static_assert(sizeof(MA) == sizeof(double) * MA::SizeAtCompileTime && sizeof(MB) == sizeof(double) * MB::SizeAtCompileTime);
        if (run_with_avx512()) {
            gemm_nt_sub_run6_avx512<Upper, MB::RowsAtCompileTime, MA::ColsAtCompileTime>(Sb.data(), A->data(),
                                                                                           B->data(), first, last);
            return;
        }
        if (run_with_avx()) {
            gemm_nt_sub_run6_avx<Upper, MB::RowsAtCompileTime, MA::ColsAtCompileTime>(Sb.data(), A->data(), B->data(),
                                                                                        first, last);
            return;
        }
    }
#endif
    gemm_nt_sub_run_portable<Upper>(Sb, A, B, first, last);
}
}  // namespace block_detail

// S −= Σ_t A_t·B_tᵀ over a run of terms t = (index into a, index into b), A_t R×K, B_t C×K:
// every element of S sees the terms in run order and, within a term, k ascending, as
// gemm_nt_sub applied term by term (the same roundings, so the same bits), but S stays in local
// registers while the run is consumed. The columns are taken a group at a time, as many as leave
// their sums in registers: the group's chains of dependent subtractions overlap, and each A block
// is loaded once per group. Six-row double blocks use AVX-512 or AVX where the processor has it.
template <class MS, class MA, class MB, class Term>
void gemm_nt_sub_run(MS& Sb, const MA* A, const MB* B, const Term* first, const Term* last) {
    block_detail::gemm_nt_sub_run<false>(Sb, A, B, first, last);
}

// The upper triangle (r ≤ c) of gemm_nt_sub_run on a square S, with the same bits there; the
// strict lower triangle is left as it is.
template <class MS, class MA, class MB, class Term>
void gemm_nt_sub_run_upper(MS& Sb, const MA* A, const MB* B, const Term* first, const Term* last) {
    block_detail::gemm_nt_sub_run<true>(Sb, A, B, first, last);
}

// Copies the strict upper triangle of a square block onto its strict lower triangle.
template <class M>
void mirror_upper(M& m) {
    constexpr int N = M::RowsAtCompileTime;
    static_assert(N == M::ColsAtCompileTime);
    auto* d = m.data();
    for (int c = 0; c < N; ++c)
        for (int r = c + 1; r < N; ++r) d[c * N + r] = d[r * N + c];
}

// Inverse of a 1×1, 2×2 or 3×3 block: the cofactor matrix divided by the determinant, without
// pivoting or threshold; a singular block gives non-finite entries.
template <class M>
M inverse_closed_form(const M& m) {
    constexpr int N = M::RowsAtCompileTime;
    static_assert(N == M::ColsAtCompileTime && N >= 1 && N <= 3);
    using S = typename M::Scalar;
    M out;
    if constexpr (N == 1) {
        out(0, 0) = S(1) / m(0, 0);
    } else if constexpr (N == 2) {
        const S inv_det = S(1) / (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0));
        out << m(1, 1) * inv_det, -m(0, 1) * inv_det, -m(1, 0) * inv_det, m(0, 0) * inv_det;
    } else {
        const S c00 = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
        const S c01 = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
        const S c02 = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
        const S inv_det = S(1) / (m(0, 0) * c00 + m(0, 1) * c01 + m(0, 2) * c02);
        out(0, 0) = c00 * inv_det;
        out(1, 0) = c01 * inv_det;
        out(2, 0) = c02 * inv_det;
        out(0, 1) = (m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2)) * inv_det;
        out(1, 1) = (m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0)) * inv_det;
        out(2, 1) = (m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1)) * inv_det;
        out(0, 2) = (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)) * inv_det;
        out(1, 2) = (m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2)) * inv_det;
        out(2, 2) = (m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)) * inv_det;
    }
    return out;
}

}  // namespace lma
