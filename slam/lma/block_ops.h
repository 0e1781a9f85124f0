// Fixed-size block kernels of the Schur and conjugate-gradient paths (matrix-vector and
// matrix-matrix products on column-major blocks) and the closed-form inverse of small blocks.
#pragma once

#include <Eigen/Core>

namespace lma {

// Plain loops over column-major storage, as the assembly's kernels: Eigen's product machinery would
// be instantiated anew for every block shape of every problem.

// y += A·x, A R×C.
template <class M, class X, class Y>
void gemv_add(Y& y, const M& A, const X& x) {
    constexpr int R = M::RowsAtCompileTime, C = M::ColsAtCompileTime;
    const auto* a = A.data();
    const auto* in = x.data();
    auto* out = y.data();
    for (int c = 0; c < C; ++c) {
        const auto xc = in[c];
        for (int r = 0; r < R; ++r) out[r] += a[c * R + r] * xc;
    }
}

// y −= A·x.
template <class M, class X, class Y>
void gemv_sub(Y& y, const M& A, const X& x) {
    constexpr int R = M::RowsAtCompileTime, C = M::ColsAtCompileTime;
    const auto* a = A.data();
    const auto* in = x.data();
    auto* out = y.data();
    for (int c = 0; c < C; ++c) {
        const auto xc = in[c];
        for (int r = 0; r < R; ++r) out[r] -= a[c * R + r] * xc;
    }
}

// y += Aᵀ·x, A R×C.
template <class M, class X, class Y>
void gemv_t_add(Y& y, const M& A, const X& x) {
    constexpr int R = M::RowsAtCompileTime, C = M::ColsAtCompileTime;
    const auto* a = A.data();
    const auto* in = x.data();
    auto* out = y.data();
    for (int c = 0; c < C; ++c) {
        auto acc = out[c];
        for (int r = 0; r < R; ++r) acc += a[c * R + r] * in[r];
        out[c] = acc;
    }
}

// Y += A·B, A R×K, B K×C.
template <class MY, class MA, class MB>
void gemm_add(MY& Y, const MA& A, const MB& B) {
    constexpr int R = MA::RowsAtCompileTime, K = MA::ColsAtCompileTime, C = MB::ColsAtCompileTime;
    static_assert(MB::RowsAtCompileTime == K && MY::RowsAtCompileTime == R && MY::ColsAtCompileTime == C);
    const auto* a = A.data();
    const auto* b = B.data();
    auto* y = Y.data();
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < K; ++k) {
            const auto bkc = b[c * K + k];
            for (int r = 0; r < R; ++r) y[c * R + r] += a[k * R + r] * bkc;
        }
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

// S −= Σ_t A_t·B_tᵀ over a run of terms t = (index into a, index into b), A_t R×K, B_t C×K:
// every element of S sees the terms in run order and, within a term, k ascending, as
// gemm_nt_sub applied term by term (the same roundings, so the same bits), but S stays in a local
// column while the run is consumed.
template <class MS, class MA, class MB, class Term>
void gemm_nt_sub_run(MS& Sb, const MA* A, const MB* B, const Term* first, const Term* last) {
    constexpr int R = MA::RowsAtCompileTime, K = MA::ColsAtCompileTime, C = MB::RowsAtCompileTime;
    static_assert(MB::ColsAtCompileTime == K && MS::RowsAtCompileTime == R && MS::ColsAtCompileTime == C);
    using S = typename MS::Scalar;
    S* y = Sb.data();
    for (int c = 0; c < C; ++c) {
        // Fully unrolled, so the column lives in registers across the run.
        S acc[R];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) acc[r] = y[c * R + r];
        for (const Term* t = first; t != last; ++t) {
            const S* a = A[t->a].data();
            const S* b = B[t->b].data();
#pragma GCC unroll 16
            for (int k = 0; k < K; ++k) {
                const S bck = b[k * C + c];
#pragma GCC unroll 16
                for (int r = 0; r < R; ++r) acc[r] -= a[k * R + r] * bck;
            }
        }
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) y[c * R + r] = acc[r];
    }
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
