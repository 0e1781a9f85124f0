// The polynomial toolkit's real roots against Eigen's companion-matrix solver on random
// polynomials (apart from the other polynomial tests: the solver is the costly part to compile).
#include "polynome_test_support.h"

#include <gtest/gtest.h>
#include <unsupported/Eigen/Polynomials>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace polynome_test;

// The real roots in (a, b] by the eigenvalues of the companion matrix.
std::vector<double> eigen_roots(const MPolynome& P, double a, double b) {
    Eigen::VectorXd coefficients(P.degree + 1);
    for (int i = 0; i <= P.degree; ++i) coefficients(i) = P.c[i];
    Eigen::PolynomialSolver<double, Eigen::Dynamic> solver(coefficients);
    std::vector<double> real;
    solver.realRoots(real, 1e-6);
    std::vector<double> inside;
    for (double r : real)
        if (r > a && r <= b) inside.push_back(r);
    std::sort(inside.begin(), inside.end());
    return inside;
}

TEST(PolynomeRoots, MatchEigenOnRandomPolynomials) {
    std::mt19937 rng(20240);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        // Real roots at least 0.05 apart and away from the interval ends, times irreducible
        // quadratics (z − p)² + q² that add degree but no real root.
        const int degree = 1 + trial % 10;
        const int quadratics = std::uniform_int_distribution<int>(0, (degree - 1) / 2)(rng);
        const double a = -3.0 + u(rng), b = 3.0 + u(rng);
        std::vector<double> roots;
        while (int(roots.size()) < degree - 2 * quadratics) {
            const double r = 4.0 * u(rng);
            const bool separated = std::all_of(roots.begin(), roots.end(), [&](double s) { return std::abs(s - r) > 0.05; });
            if (separated && std::abs(r - a) > 1e-3 && std::abs(r - b) > 1e-3) roots.push_back(r);
        }
        MPolynome P = (2.0 + u(rng)) * from_roots(roots);
        for (int k = 0; k < quadratics; ++k) {
            const double p = 3.0 * u(rng), q = 0.3 + std::abs(u(rng));
            P = P * poly({p * p + q * q, -2.0 * p, 1.0});
        }
        ASSERT_EQ(P.degree, degree);
        const std::vector<double> expected = eigen_roots(P, a, b);
        const std::vector<double> found = search(P, a, b);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " degree " << degree << " P = " << P);
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], expected[i], 1e-6) << i;
        EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));

        // Counts at ±∞ give every distinct real root.
        const MChaineSturm chain(P);
        EXPECT_EQ(chain.NbChgtSgnMoinsInf() - chain.NbChgtSgnPlusInf(), int(eigen_roots(P, -1e9, 1e9).size()));
        EXPECT_EQ(chain.NbRacines(a, b), int(expected.size()));
    }
}

}  // namespace
