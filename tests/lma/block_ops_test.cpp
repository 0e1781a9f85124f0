// The block kernels of the Schur path: the run form of the reduction S −= Σ A·Bᵀ gives the same
// bits as the term-by-term gemm_nt_sub it replaces, for every block shape the solver meets.
#include "slam/lma/block_ops.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Term {
    std::int32_t a, b;
};

// Random blocks spanning several magnitudes (so the roundings of a reordered sum would show), a
// run that revisits blocks and skips others, and S both ways.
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

    MS by_term = start;
    for (const Term& t : run) lma::gemm_nt_sub(by_term, A[std::size_t(t.a)], B[std::size_t(t.b)]);
    MS by_run = start;
    lma::gemm_nt_sub_run(by_run, A.data(), B.data(), run.data(), run.data() + run.size());
    for (int c = 0; c < C; ++c)
        for (int r = 0; r < R; ++r) EXPECT_EQ(by_run(r, c), by_term(r, c)) << "(" << r << ", " << c << ")";

    MS empty = start;
    lma::gemm_nt_sub_run(empty, A.data(), B.data(), run.data(), run.data());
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
    expect_run_matches_terms<double, 1, 1, 2>(6);
    expect_run_matches_terms<double, 9, 9, 3>(7);
    expect_run_matches_terms<float, 6, 6, 3>(8);
    expect_run_matches_terms<float, 6, 2, 3>(9);
}

}  // namespace
