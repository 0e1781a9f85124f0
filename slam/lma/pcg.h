// Block-Jacobi preconditioned conjugate gradient of a damped step (lma::PCG) and the bundle of
// references to the block system it works on (lma::HDJ): H as block tables, g as block vectors.
#pragma once

#include "slam/lma/tags.h"

#include <cstddef>
#include <cstdint>

namespace lma {

// H·δ = g held as one block table per type pair I ≤ J of the layout L (L::nb_params, L::nb_tables,
// L::table_pair(t), L::Param<I>) and one block vector per type. Bodies in pcg_impl.h.
template <class L, class Tables, class Vectors>
struct HDJ {
    using Layout = L;
    const Tables& h;
    const Vectors& g;

    // q += H·p over every table once; q is first given p's layout if it has none.
    void prodAP(Vectors& q, const Vectors& p) const;
};

template <class L, class Tables, class Vectors>
HDJ<L, Tables, Vectors> make_hdj(const Tables& h, const Vectors& g) {
    return {h, g};
}

struct PCG {
    // The tag's settings; max_iterations becomes the clamped cap of the last call.
    double tolerance = 0.9999;
    std::size_t max_iterations = 100;
    std::size_t refresh_period = SIZE_MAX;
    // Iterations the last call completed (directions taken).
    std::size_t iterations = 0;

    PCG() = default;
    template <class B, class S, int K>
    explicit PCG(const PcgTag<B, S, K>& tag)
        : tolerance(tag.tolerance), max_iterations(tag.max_iterations), refresh_period(tag.refresh_period) {}

    // δ := the approximate solution of H·δ = g, s₀ = 0. Left untouched when g = 0 or r·M⁻¹r = 0
    // (" r0y0 = " on standard error). Throws INF_ERROR ("PCG denom", "PCG alpha"), NAN_ERROR
    // ("PCG: isnan(p*Ap)", "PCG: p*Ap==0", each after a coloured line on standard error),
    // ZeroOrInfiniteError ("PCG beta"), and std::runtime_error when δ's blocks do not match g's
    // (diagnostic on standard output, δ untouched).
    template <class L, class Tables, class Vectors>
    void operator()(const HDJ<L, Tables, Vectors>& hdj, Vectors& delta);
};

}  // namespace lma
