/*
 * Checks the parts beneath the online calibration solve one at a time, each group building on the
 * one before. The parameter blocks come first: how a step moves an extrinsic or an intrinsic, and
 * what it must leave alone. Then come the residual with its validity bounds, the functors that
 * wrap it for different sets of free blocks, and the numeric Jacobian that steps those blocks in
 * place. Last are the robust scale and the cost, run on small bundles whose residuals are chosen
 * beforehand, so that the expected sums can be worked out by hand.
 */
#include "slam/optimization/online_calibration.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/core/rotation.h"
#include "slam/geometry/projection.h"
#include "slam/lma/derivator.h"
#include "slam/lma/levmar_impl.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/online_calibration_solver.h"
#include "tests/online_calibration/calibration_maps.h"
#include "tests/online_calibration/online_calibration_common.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

namespace {


// ---------------------------------------------------------------------------------------------
// Blocks

struct DirectionCase {
    Eigen::Vector3d t;
    // 0 or 1: the two direction entries that lead the five-value step.
    int parameter;
    Eigen::Vector3d expected;  // for the step δ
};

// A direction step is an angle: the baseline turns by δ radians and keeps its length. For T =
// (0.1, 0, 0) and δ = 0.07 on parameter 0 the result is 0.1·(cos 0.07, 0, sin 0.07) ≈ (0.09976, 0,
// 0.00699). With T = (-0.1, 0, 0) the z part of parameter 0 changes sign while the y part of
// parameter 1 does not, so the sign convention is pinned down too.
TEST(OnlineCalibrationBlocks, ExtrinsicDirectionStepsFollowTheReflection) {
    const double d = 0.07;
    const double c = std::cos(d), s = std::sin(d);
    const DirectionCase cases[] = {
        {{0, 0, -1}, 0, {s, 0, -c}},
        {{0.1, 0, 0}, 0, 0.1 * Eigen::Vector3d(c, 0, s)},
        {{0.1, 0, 0}, 1, 0.1 * Eigen::Vector3d(c, s, 0)},
        {{-0.1, 0, 0}, 0, {-0.1 * c, 0, -0.1 * s}},
        {{-0.1, 0, 0}, 1, {-0.1 * c, 0.1 * s, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "T = " << k.t.transpose() << ", parameter " << k.parameter);
        double step[5] = {0, 0, 0, 0, 0};
        step[k.parameter] = d;
        ExtrinsicSM full(fq::Transform_<double>(Eigen::Matrix3d::Identity(), k.t));
        full.apply_increment(step);
        EXPECT_LT((full.T.t - k.expected).norm(), 1e-15);
        EXPECT_TRUE(full.T.R.isIdentity(0.0));

        ExtrinsicSM small(fq::Transform_<double>(Eigen::Matrix3d::Identity(), k.t));
        // The small step takes its parameter index as a compile-time tag, hence the branch. It has
        // to be as exact as the full step: a first-order version would miss by 0.1·(1 - cos 0.07)
        // ≈ 2.4e-4, far above the bound.
        if (k.parameter == 0)
            small.apply_small_increment(d, lma::numeric_tag<0>{});
        else
            small.apply_small_increment(d, lma::numeric_tag<1>{});
        EXPECT_LT((small.T.t - k.expected).norm(), 1e-15);
    }
}

// Applies 10000 random steps in a row, so that rounding errors in the length could pile up, and
// stops at the first step where the relative error passes 1e-12. Both extrinsic types are driven
// by the same numbers. The ExtrinsicSM step has five values, two for the direction followed by
// three for the rotation, so the sixth goes unused there.
TEST(OnlineCalibrationBlocks, ExtrinsicStepsKeepTheBaselineAndMoveOnlyWhatTheyName) {
    std::mt19937 rng(3);
    std::normal_distribution<double> n(0.0, 0.3);
    ExtrinsicSM e(fq::Transform_<double>(rotation_about({1, 2, 3}, 0.4), Eigen::Vector3d(-0.1, 0.01, 0.002)));
    Extrinsic e6(e.T);
    const double length = e.T.t.norm();
    for (int i = 0; i < 10000; ++i) {
        const double d[6] = {n(rng), n(rng), n(rng), n(rng), n(rng), n(rng)};
        e.apply_increment(d);
        e6.apply_increment(d);
        ASSERT_NEAR(e.T.t.norm(), length, 1e-12 * length) << "step " << i;
        ASSERT_NEAR(e6.T.t.norm(), length, 1e-12 * length) << "step " << i;
    }

    // No direction step: T bit for bit, R rotated on the right.
    const ExtrinsicSM before = e;
    const double rot[5] = {0, 0, 0.01, -0.02, 0.03};
    e.apply_increment(rot);
    EXPECT_TRUE(same_bits(e.T.t, before.T.t));
    Eigen::Matrix3d expected = before.T.R;
    w::apply_rotation(expected, Eigen::Vector3d(0.01, -0.02, 0.03));
    EXPECT_TRUE(same_bits(e.T.R, expected));

    // A zero baseline stays zero.
    ExtrinsicSM zero;
    // A zero vector has no direction, and dividing by its length would give NaN, which would fail
    // the comparison below.
    const double dir[5] = {0.2, -0.1, 0, 0, 0};
    zero.apply_increment(dir);
    EXPECT_EQ(zero.T.t, Eigen::Vector3d::Zero());
}

// The small rotation step multiplies by I + [δ]× and not by a true rotation. At h = 1e-3 the two
// differ by about 7e-7, far above the bound of 1e-15, so the test tells them apart.
TEST(OnlineCalibrationBlocks, ExtrinsicRotationSmallStepsAreFirstOrderOnTheRight) {
    const Eigen::Matrix3d R = rotation_about({0.2, -1, 0.4}, 0.9);
    const double h = 1e-3;
    ttt::unroll<3>([&]<std::size_t J>() {
        ExtrinsicSM e(fq::Transform_<double>(R, Eigen::Vector3d(0.1, 0, 0)));
        // Tags 0 and 1 are the direction, so axis J has tag J + 2. unroll supplies J as a template
        // argument, which the tag type needs.
        e.apply_small_increment(h, lma::numeric_tag<int(J) + 2>{});
        Eigen::Vector3d axis = Eigen::Vector3d::Zero();
        axis[J] = h;
        const Eigen::Matrix3d expected = R * (Eigen::Matrix3d::Identity() + w::skew_matrixd(axis));
        EXPECT_LT((e.T.R - expected).norm(), 1e-15) << "axis " << J;
        EXPECT_EQ(e.T.t, Eigen::Vector3d(0.1, 0, 0));
    });
}

// The ten values run w, h, fx, fy, u0, v0, eu, ev, alpha, beta, and step entry i moves value i +
// 4. A step of (1, 2, 3, 4) therefore adds to u0, v0, eu and ev, and the other six must come out
// identical. The small step numbers its parameters the same way, so tag 2 is eu.
TEST(OnlineCalibrationBlocks, IntrinsicStepMovesTheFourFreeValuesOnly) {
    Intrinsic k = builder_intrinsic();
    const auto before = std::vector<double>(k.data().begin(), k.data().end());
    const double d[4] = {1, 2, 3, 4};
    lma::detail::internal_apply_increment(k, d);
    const std::vector<double> after(k.data().begin(), k.data().end());
    std::vector<double> expected = before;
    expected[4] += 1;
    expected[5] += 2;
    expected[6] += 3;
    expected[7] += 4;
    EXPECT_EQ(after, expected);

    Intrinsic s = builder_intrinsic();
    lma::detail::internal_apply_small_increment(s, 0.5, lma::numeric_tag<2>{});
    EXPECT_EQ(s.eu(), before[6] + 0.5);
    EXPECT_EQ(s.u0(), before[4]);
    EXPECT_EQ(s.ev(), before[7]);
}

// ---------------------------------------------------------------------------------------------
// Residual

TEST(OnlineCalibrationResidual, ValidityAtTheDepthAndImageBounds) {
    // eu = u0 and ev = v0 put a point on the optical axis exactly on (eu, ev).
    const auto model = [](double eu, double ev) {
        return Intrinsic(std::vector<double>{640, 480, 300, 300, eu, ev, eu, ev, 0.55, 1.1});
    };
    const fq::Transform_<double> id;
    const Eigen::Vector2f obs(1.0f, 2.0f);
    struct Case {
        const char* name;
        double eu, ev;
        Eigen::Vector3d point;
        bool valid;
    };
    // The image is half open: u = 0 and v = 0 are inside, u = 640 and v = 480 are outside, while
    // the depth limit 0.01 itself still counts. A NaN coordinate has to be rejected as well,
    // although every ordered comparison with NaN is false.
    const Case cases[] = {
        {"depth 0.0099", 320, 240, {0, 0, 0.0099}, false},
        {"depth 0.01", 320, 240, {0, 0, 0.01}, true},
        {"u = 0", 0, 240, {0, 0, 2}, true},
        {"u = w", 640, 240, {0, 0, 2}, false},
        {"v = 0", 320, 0, {0, 0, 2}, true},
        {"v = h", 320, 480, {0, 0, 2}, false},
        {"NaN point", 320, 240, {std::nan(""), 0, 2}, false},
        {"behind", 320, 240, {0, 0, -2}, false},
    };
    for (const auto& c : cases) {
        // The start value -7 reveals whether the output was written. A valid residual is pixel
        // minus observation, so the centre (320, 240) with the observation (1, 2) gives (319,
        // 238).
        double r[2] = {-7, -7};
        EXPECT_EQ(online_calibration::residual(id, id, model(c.eu, c.ev), c.point, obs, r), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(r[0], c.eu - 1.0) << c.name;
            EXPECT_EQ(r[1], c.ev - 2.0) << c.name;
        } else {
            EXPECT_EQ(r[0], -7) << c.name << ": an invalid residual leaves the output alone";
        }
    }
}

// F1 frees extrinsic and pose, F4 the extrinsic, F2 the pose and F3 neither; what is fixed goes
// into the constructor instead. The four results must be equal to the last bit, so the choice of
// free blocks does not alter the residual.
TEST(OnlineCalibrationResidual, FunctorsComposeTheExtrinsicWithTheReference) {
    const Intrinsic k = builder_intrinsic();
    const fq::Transform_<double> pose(rotation_about({0, 0, 1}, 0.1), Eigen::Vector3d(0.3, -0.2, 0.1));
    // The quarter turn about x points the optical axis along +y, which makes the point's y of 4
    // roughly its depth.
    const fq::Transform_<double> reference(rotation_about({1, 0, 0}, -kPi / 2), Eigen::Vector3d(-0.05, 0, 0));
    const ExtrinsicSM e(fq::Transform_<double>(rotation_about({0.1, 1, 0}, 0.02), Eigen::Vector3d(0.1, 0.001, 0)));
    const fq::Transform_<double> composed = w::from_coordinate_system_of(reference, e.T);
    const Eigen::Vector3d p(0.5, 4.0, 0.3);
    const Eigen::Vector2f obs(300.0f, 200.0f);

    Eigen::Vector2d r1, r2, r3, r4, expected;
    ASSERT_TRUE(online_calibration::residual(pose, composed, k, p, obs, expected.data()));
    ASSERT_TRUE(F1(reference, obs)(k, e, pose, p, r1));
    ASSERT_TRUE(F4(pose, reference, obs)(k, e, p, r4));
    ASSERT_TRUE(F2(composed, obs)(k, pose, p, r2));
    ASSERT_TRUE(F3(pose, composed, obs)(k, p, r3));
    EXPECT_EQ(r1, expected);
    EXPECT_EQ(r4, expected);
    EXPECT_EQ(r2, expected);
    EXPECT_EQ(r3, expected);
    EXPECT_EQ(estimator_of(F1(reference, obs)).k, 2.0);
}

// A step that leaves the image zeroes the block it moves, and only that block; the blocks are
// restored bit for bit.
TEST(OnlineCalibrationResidual, JacobianBlockOfAStepLeavingTheImageIsZero) {
    Intrinsic k = builder_intrinsic();
    const fq::Transform_<double> id;
    // A pixel 1e-7 inside the right border: the point's ±h steps (about 5e-6 px) leave the image,
    // the intrinsic's (at most 3e-8 px) do not.
    const Eigen::Vector2d px(640.0 - 1e-7, 200.0);
    Eigen::Vector3d ray;
    ASSERT_TRUE(k.raytrace(px, ray));
    Eigen::Vector3d p = ray / ray.z() * 2.0;
    Eigen::Vector2d check;
    // Guards the setup: rounding in the traced ray must not push the point over the border, or the
    // residual at the unmoved values would already be invalid.
    ASSERT_TRUE(k.project(p, check));
    ASSERT_LT(check.x(), 640.0);
    const Eigen::Vector2f obs(630.0f, 190.0f);
    const F3 f(id, id, obs);
    const Intrinsic k_before = k;
    const Eigen::Vector3d p_before = p;

    lma::FunctorTraits<F3>::Pointers ptrs(&k, &p);
    lma::FunctorTraits<F3>::Jacobians J;
    // The fill value 99 proves that the zeros found later were written by derivator and were not
    // there from the start.
    std::get<0>(J).setConstant(99);
    std::get<1>(J).setConstant(99);
    Eigen::Vector2d e0;
    ASSERT_TRUE(f(k, p, e0));
    // The steps are made through the pointers in ptrs, so k and p themselves change during the
    // call. The copies taken above check that both are put back.
    lma::derivator(lma::Function<F3>(f), ptrs, J, e0);
    EXPECT_TRUE(std::get<1>(J).isZero(0.0));
    EXPECT_GT(std::get<0>(J).norm(), 0.5);
    EXPECT_NE(std::get<0>(J)(0, 0), 99);
    EXPECT_TRUE(same_bits(p, p_before));
    EXPECT_TRUE(std::equal(k.data().begin(), k.data().end(), k_before.data().begin()));
}

// ---------------------------------------------------------------------------------------------
// Costs and robust scales

// F3 residuals of prescribed values, each on its own point.
struct FixedResiduals {
    Intrinsic k = builder_intrinsic();
    fq::Transform_<double> id;
    std::vector<Eigen::Vector3d> points;
    std::vector<Eigen::Vector2f> obs;
    ba::OnlineCalibrationBase solver{-1.0, 1, 0.999999, 1e-16};

    // Places each observation at the projection minus the wanted value, so that projection minus
    // observation gives that value back. With valid set to false the points lie at depth -2,
    // behind the camera, and the start pixel (300, 200) merely fills the observation.
    explicit FixedResiduals(const std::vector<Eigen::Vector2d>& values, bool valid = true) {
        // The solver is given the addresses of k and of the elements of points, so a reallocation
        // inside the loop would leave it with dangling pointers. For the same reason a copy of
        // this struct would have a solver that still points into the source.
        points.reserve(values.size());
        obs.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            points.emplace_back(0.1 * double(i), 0.05, valid ? 2.0 : -2.0);
            Eigen::Vector2d px(300, 200);
            if (valid) {
                EXPECT_TRUE(k.project(points.back(), px));
            }
            obs.push_back((px - values[i]).cast<float>());
            solver.add(F3(id, id, obs.back()), &k, &points.back());
        }
        // Comes after the last add and before any cost is taken; the tests that fill a solver by
        // hand keep the same order.
        solver.bundle.update();
    }
};

TEST(OnlineCalibrationCost, RobustScaleAndWeightedCost) {
    struct Case {
        const char* name;
        std::vector<Eigen::Vector2d> values;
        double scale;
    };
    // The expected scales match 1 + 2·m, with m the upper middle of the sorted absolute
    // components. (3, -1) gives 1, 3, so m = 3 and s = 7; the second case gives 0, 0, 0, 1, 2, 4,
    // so m = 1 and s = 3. When m is 0 the scale is 0 and not 1.
    const Case cases[] = {
        {"one residual", {{3, -1}}, 7.0},
        {"upper middle value", {{1, 0}, {2, 0}, {0, 4}}, 3.0},
        {"majority of zeros", {{0, 0}, {0, 0}, {5, 0}}, 0.0},
    };
    for (const auto& c : cases) {
        FixedResiduals fx(c.values);
        // The observations are single precision: the residuals are the values up to 1e-4 px.
        const double s = lma::cost_and_save_mad<2>(fx.solver.bundle);
        EXPECT_NEAR(s, c.scale, 1e-3) << c.name;
    }

    // (3, −1): s = 7, weights 7/58 and 7/50.
    FixedResiduals one({{3, -1}});
    lma::ResidualStore<Pb> store;
    lma::ScaleMap<Pb> scales;
    scales.get<F3>() = lma::cost_and_save_mad<2>(one.solver.bundle);
    const auto [cost, count] = lma::cost_and_save_<2>(one.solver.bundle, store, scales);
    // A weight is s / (s² + r²) and multiplies the residual before it is squared: 3·7/58 ≈ 0.3621
    // and 1·7/50 = 0.14, and half of 0.1311 + 0.0196 is 0.0753. The count is of residuals, not of
    // components.
    EXPECT_NEAR(cost, 0.0753469679, 1e-6);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(store.of<F3>().size(), 1u);
    EXPECT_TRUE(store.of<F3>()[0].valid);
    EXPECT_NEAR(store.of<F3>()[0].value.x(), 3.0, 1e-4) << "the store keeps the unweighted residual";

    // With s = 0 the cost is half the plain sum of squares.
    FixedResiduals zeros({{0, 0}, {0, 0}, {5, 0}});
    lma::ScaleMap<Pb> zero_scales;
    const auto [plain, n] = lma::cost_and_save_<2>(zeros.solver.bundle, store, zero_scales);
    EXPECT_NEAR(plain, 12.5, 1e-3);
    EXPECT_EQ(n, 3);
}

// A residual that cannot be evaluated adds nothing to scale, cost or count, yet keeps its place in
// the store, marked as invalid.
TEST(OnlineCalibrationCost, InvalidResidualsAndTheUnweightedType) {
    FixedResiduals none({{1, 1}, {2, 2}}, false);
    lma::ResidualStore<Pb> store;
    lma::ScaleMap<Pb> scales;
    EXPECT_EQ(lma::cost_and_save_mad<2>(none.solver.bundle), 0.0);
    const auto [c, n] = lma::cost_and_save_<2>(none.solver.bundle, store, scales);
    EXPECT_EQ(c, 0.0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(store.of<F3>().size(), 2u);
    EXPECT_FALSE(store.of<F3>()[0].valid);
    EXPECT_FALSE(store.of<F3>()[1].valid);

    // F6 is never weighted: (3, 4) costs 12.5 whatever the scales hold.
    const UCM ucm = seucm_ucm(wq::test::builder_seucm_values());
    const fq::Transform_<double> id;
    Eigen::Vector3d p(0.1, 0.2, 2.0);
    Eigen::Vector2d px;
    ASSERT_TRUE(ucm.project(p, px));
    const Eigen::Vector2f obs = (px - Eigen::Vector2d(3, 4)).cast<float>();
    ba::OnlineCalibrationBase solver(-1.0, 1, 0.999999, 1e-16);
    solver.add(F6(ucm, id, id, obs), &p);
    solver.bundle.update();
    // If this scale of 0.5 were applied, the cost would fall to about 0.02 instead of half of 9 +
    // 16.
    scales.s.fill(0.5);
    const auto [c6, n6] = lma::cost_and_save_<5>(solver.bundle, store, scales);
    EXPECT_NEAR(c6, 12.5, 1e-3);
    EXPECT_EQ(n6, 1);
}

// The residual of about 1e200 is finite and inside the image, but its square passes the double
// range of about 1.8e308 and becomes infinite. The scales stay at zero, so no weight shrinks the
// residual first.
TEST(OnlineCalibrationCost, NonFiniteSumNamesTheFunctorType) {
    // A model so wide that a pixel of 1e200 is inside it.
    Intrinsic k(std::vector<double>{1e300, 1e300, 300, 300, 1e200, 240, 1e200, 240, 0.55, 1.1});
    const fq::Transform_<double> id;
    Eigen::Vector3d p(0, 0, 2);
    const Eigen::Vector2f obs(0, 0);
    ba::OnlineCalibrationBase solver(-1.0, 1, 0.999999, 1e-16);
    solver.add(F3(id, id, obs), &k, &p);
    solver.bundle.update();
    lma::ResidualStore<Pb> store;
    lma::ScaleMap<Pb> scales;
    try {
        lma::cost_and_save_<2>(solver.bundle, store, scales);
        FAIL() << "no exception";
    } catch (const lma::NAN_ERROR& e) {
        EXPECT_EQ(std::string(e.what()), " NAN : cost_and_save in functor " + ttt::name<F3>() + ".");
    }
}

}  // namespace
