// The block-Jacobi preconditioned conjugate gradient on hand-built block systems: early returns,
// the iteration cap, exact block-diagonal solves, the residual refresh, every failure text.
#include "tests/lma/schur_support.h"
#include "tests/slam/misc_test_support.h"


#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using lma_test::flatten;
using lma_test::relative_error;
using misc_test::StreamCapture;

// The smallest layout that make_hdj is given here: one parameter type and one table, which couples
// that type with itself, so table_pair can ignore its index.
template <class P>
struct OneTypeLayout {
    struct Pair {
        std::size_t i, j;
    };
    static constexpr std::size_t nb_params = 1;
    static constexpr std::size_t nb_tables = 1;
    static constexpr Pair table_pair(std::size_t) { return {0, 0}; }
    template <std::size_t>
    using Param = P;
};

// H (symmetric, N×N blocks, only non-zero blocks stored, diagonal always) and g as block tables.
template <class P, int N>
struct System {
    using Table = lma::Table<double, N, N, lma::Symetric>;
    using Tables = std::tuple<Table>;
    using Vectors = std::tuple<lma::VectorColumn<double, N>>;
    // The same system is held twice: h and g are the block tables handed to the solver, H and gv
    // the dense form from which the tests compute reference solutions and residuals.
    Tables h;
    Vectors g;
    Eigen::MatrixXd H;
    Eigen::VectorXd gv;

    System(const Eigen::MatrixXd& H_, const Eigen::VectorXd& g_) : H(H_), gv(g_) {
        // The division is exact only if the size of H is a multiple of N: 30 rows with N = 3 give
        // 10 blocks.
        const int n = static_cast<int>(H.rows()) / N;
        lma::SIC sic;
        sic.resize(n);
        // Only blocks with j ≥ i are visited, so the lower half of H is never read and must be the
        // transpose of the upper one. A NaN block compares unequal to zero and is therefore
        // stored, which the failure cases rely on.
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j)
                if (i == j || H.block(i * N, j * N, N, N).cwiseAbs().sum() != 0) sic.insert(i, j);
        // The pattern is completed by update() after the last insert and before layout() sizes the
        // table from it; the values can be written only after that.
        sic.update();
        auto& t = std::get<0>(h);
        t.layout(sic);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < t.row_size(i); ++k) {
                // k counts the stored blocks of row i and is not a column. If row 1 stores columns
                // 1 and 2, then k = 1 means column 2, found through the row's offset in the whole
                // table.
                const int j = t.column_of(std::size_t(t.row_offset(i) + k));
                t.at(i, k) = H.block(i * N, j * N, N, N);
            }
        auto& gc = std::get<0>(g);
        gc.resize(n);
        for (int i = 0; i < n; ++i) gc[i] = gv.segment(i * N, N);
    }
    auto hdj() const { return lma::make_hdj<OneTypeLayout<P>>(h, g); }
    // The increment takes its block count from g, because the solver rejects one whose layout
    // differs.
    Vectors zero() const {
        Vectors d;
        std::get<0>(d).resize(std::get<0>(g).size());
        return d;
    }
    // Runs the solver on a zero increment; returns it.
    Vectors run(lma::PCG& pcg) const {
        // An exception leaves this function without the increment, so tests that inspect δ after a
        // failure call the solver directly.
        Vectors d = zero();
        pcg(hdj(), d);
        return d;
    }
};

// A·Aᵀ has no negative eigenvalue and the ridge raises each one by its amount, so the result is
// positive definite for any ridge above zero; a small ridge permits a badly conditioned matrix.
Eigen::MatrixXd random_spd(int n, std::mt19937& rng, double ridge) {
    std::normal_distribution<double> u(0.0, 1.0);
    Eigen::MatrixXd A(n, n);
    for (int i = 0; i < A.size(); ++i) A.data()[i] = u(rng);
    return A * A.transpose() + ridge * Eigen::MatrixXd::Identity(n, n);
}

// Callers often draw a matrix and a vector from one generator within the same argument list, where
// C++ leaves the order of evaluation open, so assertions must hold for any draw and not for
// particular values.
Eigen::VectorXd random_vector(int n, std::mt19937& rng) {
    std::normal_distribution<double> u(0.0, 1.0);
    Eigen::VectorXd v(n);
    for (int i = 0; i < n; ++i) v[i] = u(rng);
    return v;
}

// A chain of 3×3 blocks: each block couples with the next one.
Eigen::MatrixXd chain(int blocks, std::mt19937& rng) {
    const int n = 3 * blocks;
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(n, n);
    std::normal_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < blocks; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 6 && 3 * i + c < n; ++c) J(3 * i + r, 3 * i + c) = u(rng);
    return J.transpose() * J + 0.1 * Eigen::MatrixXd::Identity(n, n);
}

TEST(PcgIteration, EarlyReturnsCapAndExactSolves) {
    std::mt19937 rng(2);
    {
        SCOPED_TRACE("g = 0: no iteration, no output");
        System<Eigen::Vector3d, 3> sys(random_spd(6, rng, 1.0), Eigen::VectorXd::Zero(6));
        lma::PCG pcg;
        StreamCapture out(std::cout), err(std::cerr);
        const auto d = sys.run(pcg);
        EXPECT_EQ(flatten(d).norm(), 0.0);
        EXPECT_EQ(pcg.iterations, 0u);
        EXPECT_EQ(out.text() + err.text(), "");
    }
    {
        SCOPED_TRACE("one 3-dof block: at most 3 iterations");
        System<Eigen::Vector3d, 3> sys(random_spd(3, rng, 0.01), random_vector(3, rng));
        // The request for 1000 iterations is cut to the 3 unknowns, the number within which
        // conjugate gradient ends in exact arithmetic.
        lma::PCG pcg(lma::PcgTag<lma::Eig, double, 0>{1.0 - 1e-15, 1000});
        const auto d = sys.run(pcg);
        EXPECT_EQ(pcg.max_iterations, 3u);
        EXPECT_LE(pcg.iterations, 3u);
        EXPECT_LT(relative_error(flatten(d), sys.H.ldlt().solve(sys.gv)), 1e-12);
    }
    {
        SCOPED_TRACE("block-diagonal H: one iteration, exact");
        // With no coupling between blocks, the block-Jacobi preconditioner is the exact inverse of
        // H, so the first search direction already points at the solution and a single step
        // reaches it.
        Eigen::MatrixXd H = Eigen::MatrixXd::Zero(30, 30);
        for (int i = 0; i < 10; ++i) H.block(3 * i, 3 * i, 3, 3) = random_spd(3, rng, 0.5);
        System<Eigen::Vector3d, 3> sys(H, random_vector(30, rng));
        lma::PCG pcg;
        const auto d = sys.run(pcg);
        EXPECT_EQ(pcg.iterations, 1u);
        EXPECT_LT(relative_error(flatten(d), H.ldlt().solve(sys.gv)), 1e-12);
    }
    {
        SCOPED_TRACE("1-dof blocks");
        System<double, 1> sys(random_spd(12, rng, 1.0), random_vector(12, rng));
        lma::PCG pcg(lma::PcgTag<lma::Eig, double, 0>{1.0 - 1e-14});
        const auto d = sys.run(pcg);
        EXPECT_LT(relative_error(flatten(d), sys.H.ldlt().solve(sys.gv)), 1e-10);
    }
    // 300 unknowns; a tolerance above 1 never stops the loop, so the cap does.
    System<Eigen::Vector3d, 3> big(chain(100, rng), random_vector(300, rng));
    // Each pair is the cap asked for and the cap expected. For 300 unknowns, 0 selects a default
    // of 100, 5 and 100 are kept, and 1000 is cut to 300.
    for (const auto& [asked, cap] : {std::pair<std::size_t, std::size_t>{0, 100}, {5, 5}, {100, 100}, {1000, 300}}) {
        SCOPED_TRACE(asked);
        lma::PCG pcg(lma::PcgTag<lma::Eig, double, 0>{2.0, asked});
        StreamCapture out(std::cout);
        big.run(pcg);
        EXPECT_EQ(pcg.max_iterations, cap);
        if (out.text().empty()) {
            EXPECT_EQ(pcg.iterations, cap);
        } else {
            EXPECT_EQ(out.text(), " r1y1 is shitted ...\n");  // converged to the last bit first
            EXPECT_LT(pcg.iterations, cap);
        }
    }
}

TEST(PcgIteration, DefaultStopAndRefreshAgainstTheRecurrence) {
    std::mt19937 rng(6);
    System<Eigen::Vector3d, 3> sys(chain(40, rng), random_vector(120, rng));
    const Eigen::VectorXd exact = sys.H.ldlt().solve(sys.gv);

    lma::PCG plain;
    const Eigen::VectorXd d = flatten(sys.run(plain));
    // Stopping below the cap shows that the default tolerance ended the loop; the true residual is
    // then recomputed from the dense H, not taken from the solver.
    EXPECT_LT(plain.iterations, plain.max_iterations);
    EXPECT_LT((sys.gv - sys.H * d).norm(), 1e-4 * sys.gv.norm());

    lma::PcgTag<lma::Eig, double, 0> tight{1.0 - 1e-13};
    lma::PCG recurrence(tight);
    // The order matters: the first solver is built with the default period, the second after the
    // period is set to 1, so that its residual is refreshed at every iteration. Both have to reach
    // the same solution.
    tight.refresh_period = 1;
    lma::PCG refreshed(tight);
    const Eigen::VectorXd a = flatten(sys.run(recurrence)), b = flatten(sys.run(refreshed));
    EXPECT_LT(relative_error(a, exact), 1e-9);
    EXPECT_LT(relative_error(b, exact), 1e-9);
    EXPECT_LT(relative_error(a, b), 1e-9);
}

// Every failure of one call: the text on its stream, the exception, and δ as it was.
TEST(PcgIteration, FailureTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Eigen::Matrix2d H;
        Eigen::Vector2d g;
        std::string err, what;
    };
    const std::string bold_red = "\033[1m\033[31m", reset = "\033[0m";
    // In the first case M⁻¹r = (1, −1) for r = (1, 1), so the product is 1 − 1 = 0 and the call
    // returns without throwing. The others have a unit diagonal, so preconditioning changes
    // nothing and the trouble appears in p·Ap: p = (1, −1) gives Ap = 0, while the NaN and
    // infinite off-diagonal entries spread into Ap.
    const Case cases[] = {
        {"indefinite diagonal: r·M⁻¹r = 0", (Eigen::Matrix2d() << 1, 0, 0, -1).finished(), {1, 1}, " r0y0 = 0\n", ""},
        {"zero curvature", (Eigen::Matrix2d() << 1, 1, 1, 1).finished(), {1, -1},
         bold_red + " PCG : p.dot(Ap) == 0 " + reset + "\n", "PCG: p*Ap==0"},
        {"NaN in H", (Eigen::Matrix2d() << 1, nan, nan, 1).finished(), {1, 1},
         bold_red + " PCG : p.dot(Ap) == NAN " + reset + "\n", "PCG: isnan(p*Ap)"},
        {"infinite curvature", (Eigen::Matrix2d() << 1, inf, inf, 1).finished(), {1, 1}, "", "PCG denom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System<double, 1> sys(c.H, c.g);
        auto d = sys.zero();
        std::get<0>(d)[1][0] = 7.0;  // a marker the call must leave alone
        lma::PCG pcg;
        StreamCapture out(std::cout), err(std::cerr);
        std::string what;
        try {
            pcg(sys.hdj(), d);
        } catch (const std::runtime_error& e) {
            what = e.what();
            // The infinite denominator has its own exception type; zero curvature shares NAN_ERROR
            // with the NaN case. The first case throws nothing, so its text stays empty and this
            // check is not reached.
            const bool typed = what == "PCG denom" ? dynamic_cast<const lma::INF_ERROR*>(&e) != nullptr
                                                   : dynamic_cast<const lma::NAN_ERROR*>(&e) != nullptr;
            EXPECT_TRUE(typed) << what;
        }
        EXPECT_EQ(what, c.what);
        EXPECT_EQ(err.text(), c.err);
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(std::get<0>(d)[0][0], 0.0);
        EXPECT_EQ(std::get<0>(d)[1][0], 7.0);
    }
}

// An increment whose blocks do not match g's: the diagnostic on standard output, an exception,
// nothing copied, and nothing read from standard input (closed here).
TEST(PcgIteration, IncrementLayoutMismatch) {
    std::mt19937 rng(1);
    System<double, 1> sys(random_spd(3, rng, 1.0), random_vector(3, rng));
    System<double, 1>::Vectors d;
    std::get<0>(d).resize(2);
    std::get<0>(d)[0][0] = 5.0;
    // The descriptor is duplicated before it is closed so that it can be put back below; otherwise
    // the rest of the process would run without standard input, and the next file opened could
    // take number 0.
    const int saved_stdin = dup(0);
    close(0);
    lma::PCG pcg;
    StreamCapture out(std::cout);
    // The inner handler checks the text and rethrows, since EXPECT_THROW sees only the type of
    // what leaves the block.
    EXPECT_THROW(
        {
            try {
                pcg(sys.hdj(), d);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "PCG: increment layout mismatch");
                throw;
            }
        },
        std::runtime_error);
    dup2(saved_stdin, 0);
    close(saved_stdin);
    // Both columns have the same type, so its name is printed twice and only the counts differ: 2
    // blocks in the increment, then 3 in g.
    const std::string column = ttt::name<lma::VectorColumn<double, 1>>();
    EXPECT_EQ(out.text(), " DIFF ! double\n" + column + "\n" + column + "\n2 , 3\n");
    EXPECT_EQ(std::get<0>(d).size(), 2);
    EXPECT_EQ(std::get<0>(d)[0][0], 5.0);
    EXPECT_EQ(std::get<0>(d)[1][0], 0.0);
}

}  // namespace
