// The polynomial toolkit: the arithmetic and division contracts the Sturm chain relies on, edge
// intervals, clustered and huge roots (which must terminate), the cubic solver and the self-test's
// texts. The cross-check against Eigen is in polynome_eigen_test.cpp.
#include "polynome_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace polynome_test;

// Runs f on its own thread; if it has not finished after the given time, the test program ends
// at once with a failure (f may hold references to this test's locals, so it cannot be left
// running).
void finishes_within(std::chrono::seconds limit, std::function<void()> f) {
    std::packaged_task<void()> task(std::move(f));
    std::future<void> finished = task.get_future();
    std::thread worker(std::move(task));
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "did not terminate within %lld s\n", static_cast<long long>(limit.count()));
        std::fflush(nullptr);
        std::_Exit(1);
    }
    worker.join();
    finished.get();
}

TEST(PolynomeRoots, IntervalIsOpenAtAAndClosedAtB) {
    const MPolynome P = poly({-2.0, 1.0});  // z − 2
    const std::vector<double> at_b = search(P, 0.0, 2.0);
    ASSERT_EQ(at_b.size(), 1u);
    EXPECT_LE(at_b[0], 2.0);
    EXPECT_GE(at_b[0], 2.0 - 1e-7);
    EXPECT_TRUE(search(P, 2.0, 3.0).empty());

    // Simple roots at both ends of (1, 3]: only the one at 3 is counted.
    const std::vector<double> ends = search(from_roots({1.0, 3.0, 5.0}), 1.0, 3.0);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NEAR(ends[0], 3.0, 1e-7);
}

// Integer roots on symmetric intervals put roots of P or of an inner chain member exactly on the
// split points and the interval ends: each root is still found once, where it is.
TEST(PolynomeRoots, ExactRootsAtSplitPointsAndEnds) {
    struct Case {
        std::vector<double> roots;
        double a, b;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {{-5, 1, 3, 12}, -10, 10, {-5, 1, 3}},  // −5 is the second midpoint
        {{-1, 1}, -2, 2, {-1, 1}},              // P′(0) = 0 at the first split
        {{-3, 1, 2}, -8, 8, {-3, 1, 2}},        // 2 ends (1, 2] and starts (2, 4]
        {{1, 3, 5}, 1, 3, {3}},                 // roots at both ends
        {{-2, 0, 2}, -4, 4, {-2, 0, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<double> found = search(from_roots(c.roots), c.a, c.b);
        ASSERT_EQ(found.size(), c.expected.size()) << from_roots(c.roots);
        for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], c.expected[i], 1e-7) << i;
    }
    const MChaineSturm chain(from_roots({-1, 1}));
    EXPECT_EQ(chain.NbChgtSgn(-2.0), 2);
    EXPECT_EQ(chain.NbChgtSgn(0.0), 1);  // (1, 0, −1): the inner zero lies between opposite signs
    EXPECT_EQ(chain.NbChgtSgn(1.0), 0);  // P(1) = 0 closes the chain: no change
}

TEST(PolynomeRoots, ConstantsAndTheZeroPolynomialHaveNoRoot) {
    double sentinel[2] = {7.0, 7.0};
    MPolynome constant = poly({3.0});
    EXPECT_EQ(constant.RechercheRacines(-10, 10, sentinel), 0);
    MPolynome zero;
    zero.degree = -1;
    EXPECT_EQ(zero.RechercheRacines(-10, 10, sentinel), 0);
    // A degree-2 polynomial whose coefficients are all zero is the zero polynomial too.
    MPolynome zeros = poly({0.0, 0.0, 0.0});
    EXPECT_EQ(zeros.RechercheRacines(-10, 10, sentinel), 0);
    EXPECT_EQ(sentinel[0], 7.0);
    EXPECT_EQ(zero.Eval(3.0), 0.0);
    EXPECT_EQ(constant.Eval(3.0), 3.0);
    EXPECT_EQ(zeros.chain, nullptr);
}

// A zero top coefficient (a Kannala-Brandt model with k3 = 0 builds one) searches the polynomial of
// the true degree: the chain would otherwise divide 0 by 0 and find nothing.
TEST(PolynomeRoots, ExactlyZeroLeadingCoefficientsAreIgnored) {
    MPolynome P = poly({1.0, -0.9, 0.0, 0.0, 0.0});  // 1 − 0.9z written with degree 4
    double roots[4] = {7, 7, 7, 7};
    ASSERT_EQ(P.RechercheRacines(0.0, 9.869604401089358, roots), 1);
    EXPECT_NEAR(roots[0], 1.0 / 0.9, 1e-7);
    EXPECT_EQ(roots[1], 7.0);
    EXPECT_EQ(P.degree, 4);
    EXPECT_EQ(P.chain, nullptr);
}

TEST(PolynomeRoots, RootsCloserThanTheBracketAreReportedAtTheirMidpoint) {
    // Roots 0.5 and 0.5 + 2^-25 (3e-8 apart): the splits of (0.25, 1] never separate them.
    const double r = 0.5, d = std::ldexp(1.0, -25);
    const std::vector<double> roots = search(poly({r * (r + d), -(2 * r + d), 1.0}), 0.25, 1.0);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0], roots[1]);
    EXPECT_NEAR(roots[0], r, 1e-7);
    EXPECT_NEAR(roots[0], r + d, 1e-7);

    // An interval already narrower than 1e-7 with two roots: its midpoint, twice.
    const std::vector<double> narrow = search(poly({r * (r + d), -(2 * r + d), 1.0}), r - 1e-8, r + 5e-8);
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_EQ(narrow[0], (r - 1e-8 + r + 5e-8) * 0.5);
    EXPECT_EQ(narrow[1], narrow[0]);
}

// Near 2^29 and beyond adjacent doubles are more than 1e-7 apart: the bracket can no longer shrink
// to 1e-7, and the search ends when its midpoint equals an end.
TEST(PolynomeRoots, HugeAndClusteredRootsTerminate) {
    finishes_within(std::chrono::seconds(20), [] {
        const double big = std::ldexp(1.0, 30) + 0.5;
        const std::vector<double> one = search(poly({-big, 1.0}), 0.0, 2.0 * big);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_LE(std::abs(one[0] - big), 2.5e-7);  // two ulps at 2^30

        // Two roots one ulp apart at 2^30: no bisection can split them.
        const double next = std::nextafter(big, 2 * big);
        const std::vector<double> pair = search(from_roots({big, next}), 1e9, 1.1e9);
        EXPECT_LE(pair.size(), 2u);
        for (double root : pair) EXPECT_NEAR(root, big, 1.0);

        // A cluster of four roots near 1e9: rounding decides the counts; the search must end and
        // never write more than four roots.
        double roots[5] = {0, 0, 0, 0, -1.0};
        MPolynome cluster = from_roots({1e9, 1e9 + 1e-6, 1e9 + 2e-6, 1e9 + 3e-6});
        const int n = cluster.RechercheRacines(9.99e8, 1.01e9, roots);
        EXPECT_LE(n, 4);
        EXPECT_EQ(roots[4], -1.0);
    });
}

// However inconsistent the Sturm counts (NaN or overflowing chains, multiple roots), the search
// writes at most `degree` roots.
TEST(PolynomeRoots, NeverWritesMoreThanTheDegree) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<MPolynome> cases = {poly({nan, 1.0, 1.0}),          from_roots({1.0, 1.0, 1.0}),
                                          poly({1e300, -1e300, 1.0, 1e-300}), from_roots({2.0, 2.0, 3.0, 3.0}),
                                          poly({0.0, 0.0, 1e-200, 1.0})};
    for (MPolynome P : cases) {
        std::vector<double> roots(P.degree + 2, -77.0);
        finishes_within(std::chrono::seconds(20), [&] {
            const int n = P.RechercheRacines(-1e10, 1e10, roots.data());
            EXPECT_LE(n, P.degree) << P;
            EXPECT_GE(n, 0);
        });
        EXPECT_EQ(roots[P.degree], -77.0) << P;
        EXPECT_EQ(roots[P.degree + 1], -77.0) << P;
    }
}

TEST(PolynomeArithmetic, SumsProductsAndDerivative) {
    const MPolynome A = poly({1.0, 2.0, 3.0});
    const MPolynome B = poly({-1.0, 1.0});
    const MPolynome S = A + B;
    EXPECT_EQ(S.degree, 2);
    EXPECT_EQ(S.c[0], 0.0);
    EXPECT_EQ(S.c[1], 3.0);
    const MPolynome self = A - A;
    EXPECT_EQ(self.degree, 0);
    EXPECT_EQ(self.c[0], 0.0);
    // The top is dropped down to the first coefficient above 1e-15 in magnitude.
    const MPolynome lowered = poly({1.0, 2e-15, 3.0}) - poly({0.0, 0.0, 3.0});
    EXPECT_EQ(lowered.degree, 1);
    const MPolynome P = A * B;
    EXPECT_EQ(P.degree, 3);
    for (double z : {-2.0, 0.5, 3.0}) EXPECT_DOUBLE_EQ(P.Eval(z), A.Eval(z) * B.Eval(z));
    const MPolynome scaled = 0.0 * A;  // no lowering
    EXPECT_EQ(scaled.degree, 2);
    MPolynome dA;
    dA.Derive(A);
    EXPECT_EQ(dA.degree, 1);
    EXPECT_EQ(dA.c[0], 2.0);
    EXPECT_EQ(dA.c[1], 6.0);
    MPolynome dc;
    dc.Derive(poly({5.0}));
    EXPECT_EQ(dc.degree, 0);
    EXPECT_EQ(dc.c[0], 0.0);
    MPolynome s = poly({1.0, 2.0, 0.0, 1e-9});
    s.Simplifie(1e-8);
    EXPECT_EQ(s.degree, 1);

    std::ostringstream os;
    os << A;
    EXPECT_EQ(os.str(), "1*z^0 + 2*z^1 + 3*z^2");

    // A product beyond degree 19 keeps degree 19 (a debug build stops on it).
    MPolynome ten;
    ten.degree = 10;
    ten.c[10] = 1.0;
    EXPECT_DEBUG_DEATH(
        {
            const MPolynome capped = ten * ten;
            EXPECT_EQ(capped.degree, 19);
        },
        "beyond degree 19");
}

TEST(PolynomeArithmetic, DivisionRemainderHasTheDivisorsDegreeMinusOne) {
    MPolynome Q, R;
    // Exact division (z² − 1)/(z − 1): the remainder keeps degree 0 with a zero coefficient.
    fq::MPolynomeDivision(poly({-1.0, 0.0, 1.0}), poly({-1.0, 1.0}), Q, R);
    EXPECT_EQ(Q.degree, 1);
    EXPECT_EQ(Q.c[0], 1.0);
    EXPECT_EQ(Q.c[1], 1.0);
    EXPECT_EQ(R.degree, 0);
    EXPECT_EQ(R.c[0], 0.0);
    // A cubic by a quadratic: linear quotient, remainder of degree 1 even when its top is zero.
    const MPolynome D = poly({1.0, 0.0, 1.0});
    fq::MPolynomeDivision(D * poly({2.0, 3.0}), D, Q, R);
    EXPECT_EQ(Q.degree, 1);
    EXPECT_EQ(R.degree, 1);
    EXPECT_NEAR(R.c[0], 0.0, 1e-15);
    EXPECT_NEAR(R.c[1], 0.0, 1e-15);
    // A constant divisor: remainder −1 (the zero polynomial).
    fq::MPolynomeDivision(poly({1.0, 2.0, 3.0}), poly({2.0}), Q, R);
    EXPECT_EQ(R.degree, -1);
    EXPECT_EQ(Q.degree, 2);
    EXPECT_EQ(Q.c[2], 1.5);
    // A dividend of lower degree: Q = 0, R = A.
    fq::MPolynomeDivision(poly({4.0, 1.0}), poly({1.0, 0.0, 1.0}), Q, R);
    EXPECT_EQ(Q.degree, 0);
    EXPECT_EQ(Q.c[0], 0.0);
    EXPECT_EQ(R.degree, 1);
    EXPECT_EQ(R.c[0], 4.0);
    // A = Q·B + R on random operands.
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int trial = 0; trial < 50; ++trial) {
        MPolynome A, B;
        A.degree = 3 + trial % 6;
        B.degree = 1 + trial % 3;
        for (int i = 0; i <= A.degree; ++i) A.c[i] = u(rng);
        for (int i = 0; i <= B.degree; ++i) B.c[i] = u(rng);
        B.c[B.degree] += B.c[B.degree] > 0 ? 0.5 : -0.5;
        fq::MPolynomeDivision(A, B, Q, R);
        EXPECT_EQ(R.degree, B.degree - 1);
        for (double z : {-1.3, 0.2, 1.7}) EXPECT_NEAR((Q * B + R).Eval(z), A.Eval(z), 1e-9 * (1 + std::abs(A.Eval(z))));
    }
}

TEST(PolynomeArithmetic, GreatestCommonDivisor) {
    const MPolynome G0 = poly({0.0, 3.0, 2.0});  // 2z² + 3z
    MPolynome G;
    fq::MPolynomePGCD(G0 * poly({1.0, 1.0}), G0, G);
    EXPECT_EQ(G.degree, 2);
    EXPECT_EQ(G.c[0], 0.0);
    EXPECT_EQ(G.c[1], 3.0);
    EXPECT_EQ(G.c[2], 2.0);
    // Coprime polynomials: a non-zero constant remainder ends with the last divisor.
    fq::MPolynomePGCD(from_roots({1.0, 2.0, 3.0}), from_roots({4.0, 5.0}), G);
    EXPECT_GE(G.degree, 1);
    // A common factor found through two Euclid steps, up to a scalar.
    fq::MPolynomePGCD(from_roots({1.0, 2.0, 3.0, -1.0}), from_roots({2.0, 3.0, 5.0}), G);
    ASSERT_EQ(G.degree, 2);
    EXPECT_NEAR(G.Eval(2.0), 0.0, 1e-9 * std::abs(G.c[2]));
    EXPECT_NEAR(G.Eval(3.0), 0.0, 1e-9 * std::abs(G.c[2]));
}

TEST(PolynomeNewton, ConvergesStopsAtARootAndIsBounded) {
    const MPolynome P = from_roots({1.5, -2.0, 4.0});
    MPolynome dP;
    dP.Derive(P);
    double r = 1.4;
    P.Newton(r, dP);
    EXPECT_NEAR(r, 1.5, 1e-12);
    double at_root = 4.0;
    P.Newton(at_root, dP);
    EXPECT_EQ(at_root, 4.0);

    // z³ − 2z + 2 from 0 cycles 0 → 1 → 0 forever: the step limit ends it.
    const MPolynome cycle = poly({2.0, -2.0, 0.0, 1.0});
    MPolynome dcycle;
    dcycle.Derive(cycle);
    double c = 0.0;
    finishes_within(std::chrono::seconds(20), [&] { cycle.Newton(c, dcycle); });
    EXPECT_TRUE(c == 0.0 || c == 1.0) << c;
    // A zero derivative gives a non-finite value and stops.
    const MPolynome square = poly({1.0, 0.0, 1.0});
    MPolynome dsquare;
    dsquare.Derive(square);
    double z0 = 0.0;
    square.Newton(z0, dsquare);
    EXPECT_FALSE(std::isfinite(z0));
}

TEST(PolynomeCubic, RootsAndPrintedCheck) {
    double r1 = 9, r2 = 9, r3 = 9;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fq::RacinePolynome3(1.0, 0.0, -7.0, 6.0, r1, r2, r3), 3);  // (z − 1)(z − 2)(z + 3)
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(r1, -3.0, 1e-7);
    EXPECT_NEAR(r2, 1.0, 1e-7);
    EXPECT_NEAR(r3, 2.0, 1e-7);
    EXPECT_EQ(out.rfind("Verif des racines de 6*z^0 + -7*z^1 + 0*z^2 + 1*z^3\n", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
    EXPECT_NE(out.find("   "), std::string::npos);

    // A negligible cubic term: the quadratic z² − 1; r3 keeps its value.
    r1 = r2 = r3 = 9;
    testing::internal::CaptureStdout();
    EXPECT_EQ(fq::RacinePolynome3(1e-16, 1.0, 0.0, -1.0, r1, r2, r3), 2);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(r1, -1.0, 1e-7);
    EXPECT_NEAR(r2, 1.0, 1e-7);
    EXPECT_EQ(r3, 9.0);

    // Nothing above 1e-15 but the constant: no root, nothing printed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(fq::RacinePolynome3(0.0, 1e-16, 0.0, 5.0, r1, r2, r3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PolynomeSelfTest, PrintsItsChecks) {
    testing::internal::CaptureStdout();
    MPolynome::TestePolynomes();
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* expected :
         {"P1(2) = 17\n", "P1 + P2 = 0*z^0 + 3*z^1 + 3*z^2\n", "3 * P1 = 3*z^0 + 6*z^1 + 9*z^2\n",
          "P1 * P2 = -1*z^0 + -1*z^1 + -1*z^2 + 3*z^3\n", "P1' = 2*z^0 + 6*z^1\n",
          "Q = 1*z^0 + 2*z^1 + 3*z^2 R = 2*z^0\n  =? Q = 1*z^0 + 2*z^1 + 3*z^2 R = 2*z^0\n",
          "= 0*z^0 + 3*z^1 + 2*z^2\n  =? 2*z^2+3*z\n", "NbRacines entre 0 et 2 : 1\n", "NbRacines entre 0 et 4 : 2\n",
          "NbRacines entre 10 et 44 : 1\n", "Racines : -5,1,3\n"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\nin:\n" << out;
}

}  // namespace
