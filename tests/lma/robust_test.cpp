// Robust weighting: median, German-McClure and Huber scales, weights and costs, and robust H and g.
#include "slam/lma/huber.h"
#include "slam/lma/robust.h"
#include "tests/lma/support.h"
#include "tests/lma/toy_functors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lma_test {
namespace {

TEST(Robust, MedianAndScale) {
    struct Case {
        std::vector<double> values;
        double median;
    };
    for (const Case& c : {Case{{4, 1, 3, 2}, 3}, Case{{5}, 5}, Case{{}, 0}, Case{{2, 2, 9}, 2}})
        EXPECT_EQ(lma::mediane(c.values), c.median);

    lma::GermanMcClure<double> gm{5.42};
    EXPECT_DOUBLE_EQ(gm.compute({1, 2, 3, 4, 100}), 8.42);
    EXPECT_EQ(gm.compute({}), 0.0);
    lma::GermanMcClure<float> gf{2.0f};
    EXPECT_DOUBLE_EQ(gf.compute({1, 1, 1, 5}), 1.0);  // MAD 0: the median alone
}

TEST(Robust, Weights) {
    using M = lma::MEstimator<lma::GermanMcClure<double>>;
    const Eigen::Vector3d e(0, 1, 2);
    EXPECT_EQ(M::me(e, 0.0), Eigen::Vector3d::Ones());
    EXPECT_TRUE((M::me(e, 1.0) - Eigen::Vector3d(1, 0.5, 0.2)).isZero(1e-15));
    const double s = 0.37;
    EXPECT_DOUBLE_EQ(M::me(Eigen::Matrix<double, 1, 1>(s), s)[0], 1 / (2 * s));
    EXPECT_TRUE(std::isnan(M::me(e, std::numeric_limits<double>::quiet_NaN())[1]));  // NaN is not 0

    Eigen::Matrix<double, 3, 2> J;
    J << 1, 2, 3, 4, 5, 6;
    lma::detail::Weight_J(Eigen::Vector3d(1, 0.5, 0.2), J);
    Eigen::Matrix<double, 3, 2> expected;
    expected << 1, 2, 1.5, 2, 1, 1.2;
    EXPECT_TRUE((J - expected).isZero(1e-15));
}

// Huber's scale is 1.345 · 1.4826 times the median magnitude; inside it a component is plain least
// squares, beyond it the cost grows linearly.
TEST(Robust, HuberScaleWeightAndCost) {
    const lma::Huber<double> h{1.345};
    EXPECT_DOUBLE_EQ(h.compute({0.5, 2.0, 1.0, 4.0, 1.0}), 1.345 * 1.4826 * 1.0);  // magnitudes, as the solver gives them
    EXPECT_EQ(h.compute({}), 0.0);
    struct Case {
        double e, d, weight, cost;
    };
    for (const Case& c : {Case{0.5, 1.0, 1.0, 0.25}, Case{-1.0, 1.0, 1.0, 1.0}, Case{4.0, 1.0, 0.5, 7.0},
                          Case{-9.0, 1.0, 1.0 / 3.0, 17.0}, Case{3.0, 0.0, 1.0, 9.0}}) {
        EXPECT_DOUBLE_EQ(lma::Huber<double>::weight(c.e, c.d), c.weight) << c.e << " " << c.d;
        EXPECT_DOUBLE_EQ(lma::Huber<double>::cost(c.e, c.d), c.cost) << c.e << " " << c.d;
    }
}

// Huber's weighted normal equations descend its cost: weight² · e is half the cost's derivative
// (central differences), inside and beyond the scale. German-McClure steps are judged by the
// weighted residual's square, (weight · e)².
TEST(Robust, WeightsAreTheCostsGradient) {
    const double h = 1e-6;
    for (const double s : {0.3, 1.0, 2.5})
        for (const double e : {-7.0, -1.2, -0.1, 0.05, 0.8, 2.9, 30.0}) {
            using G = lma::GermanMcClure<double>;
            using H = lma::Huber<double>;
            const double wg = G::weight(e, s), wh = H::weight(e, s);
            EXPECT_DOUBLE_EQ(G::cost(e, s), wg * wg * e * e) << "German-McClure e " << e << " s " << s;
            EXPECT_NEAR(wh * wh * e, 0.5 * (H::cost(e + h, s) - H::cost(e - h, s)) / (2 * h), 1e-6)
                << "Huber e " << e << " s " << s;
        }
}

// Robust residuals: H and g equal the unweighted oracle with rows scaled by w; scale 0 is plain.
TEST(Robust, AssemblyScalesRowsByWeights) {
    using Solver = lma::Solver<RobustPrior, RobustPoseAngle>;
    using Pb = Solver::Problem;
    Pose T;
    T.R = w::rot(0.2, -0.4, 0.9);
    T.t = Vec3(0.3, 0.8, -0.2);
    std::vector<Vec3> points = {Vec3(1, 2, 3), Vec3(-1, 0.5, 0), Vec3(0.1, 0.1, 4)};
    Solver solver;
    RobustPrior rp;
    rp.k = 5.42;
    for (auto& p : points) {
        rp.target = p + Vec3(0.3, -0.2, 1.5);
        solver.add(rp, &p);
    }
    solver.add(RobustPoseAngle{}, &T);

    for (double s : {0.0, 0.5, 2.0}) {
        lma::ScaleMap<Pb> scales;
        scales.get<RobustPrior>() = s;
        scales.get<RobustPoseAngle>() = s / 2;
        Assembled<Solver> a(solver, scales);
        const DenseLayout<Pb> L(solver.bundle);
        const Expanded<Pb, double> ex(a.bas, solver.bundle, L);
        const Oracle<Pb> oracle(solver.bundle, L, scales);
        EXPECT_LT(relative_error(ex.H, oracle.H()), 1e-6) << s;
        EXPECT_LT(relative_error(ex.g, oracle.g()), 1e-6) << s;
        if (s == 0.0) {
            const Oracle<Pb> plain(solver.bundle, L);
            EXPECT_LT(relative_error(ex.H, plain.H()), 1e-6);
        }
    }
    // The stored residual stays unweighted.
    Assembled<Solver> a(solver, [] {
        lma::ScaleMap<Pb> s;
        s.get<RobustPrior>() = 0.5;
        return s;
    }());
    EXPECT_TRUE((a.store.of<RobustPrior>()[0].value - (points[0] - (points[0] + Vec3(0.3, -0.2, 1.5)))).isZero(0.0));
    EXPECT_EQ(lma::estimator_of(solver.bundle.functors<RobustPrior>().functors[0]).k, 5.42);
}

}  // namespace
}  // namespace lma_test
