#include "slam/optimization/online_calibration.h"

#include "slam/config/rotation.h"
#include "slam/geometry/camera_to_world.h"
#include "slam/geometry/projection.h"
#include "slam/lma/derivator.h"
#include "slam/lma/levmar_impl.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/online_calibration_solver.h"
#include "tests/online_calibration/calibration_maps.h"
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

using namespace oc_test;
using Pb = ba::OnlineCalibrationBase::Problem;
using F1 = ReprojectionCalibPoseP3D<1>;
using F2 = ReprojectionIntrinsicPoseP3D<1>;
using F3 = ReprojectionIntrinsicP3D<1>;
using F4 = ReprojectionCalibP3D<1>;
using F5 = ReprojectionPoseP3D<1>;
using F6 = ReprojectionP3D_<0>;
using Engine = lma::LevMar<lma::AlgorithmOf<ba::OnlineCalibrationSchur, Pb>::type>;

Intrinsic builder_intrinsic() { return Intrinsic(wq::test::builder_seucm_values()); }

template <class T>
bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// ---------------------------------------------------------------------------------------------
// Blocks

struct DirectionCase {
    Eigen::Vector3d t;
    int parameter;
    Eigen::Vector3d expected;  // for the step δ
};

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
        if (k.parameter == 0)
            small.apply_small_increment(d, lma::numeric_tag<0>{});
        else
            small.apply_small_increment(d, lma::numeric_tag<1>{});
        EXPECT_LT((small.T.t - k.expected).norm(), 1e-15);
    }
}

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
    const double dir[5] = {0.2, -0.1, 0, 0, 0};
    zero.apply_increment(dir);
    EXPECT_EQ(zero.T.t, Eigen::Vector3d::Zero());
}

TEST(OnlineCalibrationBlocks, ExtrinsicRotationSmallStepsAreFirstOrderOnTheRight) {
    const Eigen::Matrix3d R = rotation_about({0.2, -1, 0.4}, 0.9);
    const double h = 1e-3;
    ttt::unroll<3>([&]<std::size_t J>() {
        ExtrinsicSM e(fq::Transform_<double>(R, Eigen::Vector3d(0.1, 0, 0)));
        e.apply_small_increment(h, lma::numeric_tag<int(J) + 2>{});
        Eigen::Vector3d axis = Eigen::Vector3d::Zero();
        axis[J] = h;
        const Eigen::Matrix3d expected = R * (Eigen::Matrix3d::Identity() + w::skew_matrixd(axis));
        EXPECT_LT((e.T.R - expected).norm(), 1e-15) << "axis " << J;
        EXPECT_EQ(e.T.t, Eigen::Vector3d(0.1, 0, 0));
    });
}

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

TEST(OnlineCalibrationResidual, FunctorsComposeTheExtrinsicWithTheReference) {
    const Intrinsic k = builder_intrinsic();
    const fq::Transform_<double> pose(rotation_about({0, 0, 1}, 0.1), Eigen::Vector3d(0.3, -0.2, 0.1));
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
    ASSERT_TRUE(k.project(p, check));
    ASSERT_LT(check.x(), 640.0);
    const Eigen::Vector2f obs(630.0f, 190.0f);
    const F3 f(id, id, obs);
    const Intrinsic k_before = k;
    const Eigen::Vector3d p_before = p;

    lma::FunctorTraits<F3>::Pointers ptrs(&k, &p);
    lma::FunctorTraits<F3>::Jacobians J;
    std::get<0>(J).setConstant(99);
    std::get<1>(J).setConstant(99);
    Eigen::Vector2d e0;
    ASSERT_TRUE(f(k, p, e0));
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

    explicit FixedResiduals(const std::vector<Eigen::Vector2d>& values, bool valid = true) {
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
        solver.bundle.update();
    }
};

TEST(OnlineCalibrationCost, RobustScaleAndWeightedCost) {
    struct Case {
        const char* name;
        std::vector<Eigen::Vector2d> values;
        double scale;
    };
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
    scales.s.fill(0.5);
    const auto [c6, n6] = lma::cost_and_save_<5>(solver.bundle, store, scales);
    EXPECT_NEAR(c6, 12.5, 1e-3);
    EXPECT_EQ(n6, 1);
}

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

// ---------------------------------------------------------------------------------------------
// Normal equations

TEST(OnlineCalibrationNormalEquations, IndicesFollowAddressesAndRecordsHoldTablePositions) {
    Intrinsic ks[2] = {builder_intrinsic(), builder_intrinsic()};
    ExtrinsicSM es[1];
    fq::Transform_<double> poses[3];
    Eigen::Vector3d points[8];
    const fq::Transform_<double> id;
    const Eigen::Vector2f obs(0, 0);
    ba::OnlineCalibrationBase solver(-1.0, 1, 0.999999, 1e-16);
    solver.add(F3(id, id, obs), &ks[1], &points[0]);  // the higher address first
    solver.add(F3(id, id, obs), &ks[0], &points[0]);
    for (int j = 1; j < 8; ++j) solver.add(F3(id, id, obs), &ks[0], &points[j]);
    for (int t = 0; t < 3; ++t) solver.add(F2(id, obs), &ks[0], &poses[t], &points[0]);
    solver.add(F1(id, obs), &ks[0], &es[0], &poses[2], &points[7]);
    solver.bundle.update();
    const auto& b = solver.bundle;

    EXPECT_EQ(b.params<Intrinsic>().tic, (std::vector<Intrinsic*>{&ks[0], &ks[1]}));
    EXPECT_EQ(b.functors<F3>().indices[0].idx[0], 1);
    EXPECT_EQ(b.functors<F3>().indices[1].idx[0], 0);

    const auto& rec = b.functors<F1>().indices.at(0);
    EXPECT_EQ(rec.idx, (std::array<int, 4>{0, 0, 2, 7}));
    // Argument types I (0), E (2), T (1), P (3): each pair's block sits in the row of the earlier
    // type of the type order.
    using R = lma::IndexRecord<4>;
    EXPECT_EQ(rec.pos[R::pair(0, 1)], b.sic(0, 2).position(0, 0));  // (I, E)
    EXPECT_EQ(rec.pos[R::pair(0, 2)], b.sic(0, 1).position(0, 2));  // (I, T)
    EXPECT_EQ(rec.pos[R::pair(0, 3)], b.sic(0, 3).position(0, 7));  // (I, P)
    EXPECT_EQ(rec.pos[R::pair(1, 2)], b.sic(1, 2).position(2, 0));  // (T, E): row of the pose
    EXPECT_EQ(rec.pos[R::pair(1, 3)], b.sic(2, 3).position(0, 7));  // (E, P)
    EXPECT_EQ(rec.pos[R::pair(2, 3)], b.sic(1, 3).position(2, 7));  // (T, P)
    for (const int pos : rec.pos) EXPECT_GE(pos, 0);
    EXPECT_EQ(b.sic(0, 3).position(0, 7), 7) << "intrinsic 0 couples with points 0..7";
}

// The test's own dense normal equations: every residual's weighted Jacobians, numbered as the
// reduced system numbers its blocks (intrinsics, poses, extrinsics, then the points).
struct DenseSystem {
    Eigen::MatrixXd H;
    Eigen::VectorXd b;
    std::array<std::uint64_t, 5> offsets{};
};

template <std::size_t I>
std::uint64_t block_offset(const DenseSystem& d, const lma::Bundle<Pb>& b, const void* p) {
    const auto& tic = b.params_at<I>().tic;
    std::vector<const void*> sorted(tic.begin(), tic.end());
    std::sort(sorted.begin(), sorted.end(), std::less<const void*>());
    const auto index = std::uint64_t(std::find(sorted.begin(), sorted.end(), p) - sorted.begin());
    return d.offsets[I] + index * std::uint64_t(Pb::dof<I>);
}

DenseSystem dense_system(const lma::Bundle<Pb>& b, const lma::ScaleMap<Pb>& scales) {
    DenseSystem d;
    d.offsets[0] = 0;
    ttt::unroll<4>([&]<std::size_t I>() {
        d.offsets[I + 1] = d.offsets[I] + b.params_at<I>().tic.size() * std::uint64_t(Pb::dof<I>);
    });
    const auto n = Eigen::Index(d.offsets[4]);
    d.H.setZero(n, n);
    d.b.setZero(n);
    ttt::unroll<4>([&]<std::size_t FI>() {
        using F = typename Pb::template Functor<FI>;
        using T = lma::FunctorTraits<F>;
        const auto& fl = b.functors_at<FI>();
        for (std::size_t i = 0; i < fl.size(); ++i) {
            Eigen::Vector2d e;
            if (!lma::Function<F>(fl.functors[i])(fl.params[i], e)) continue;
            typename T::Jacobians J;
            lma::derivator(lma::Function<F>(fl.functors[i]), fl.params[i], J, e);
            const double s = scales.template get<F>();
            Eigen::Vector2d w(1, 1);
            if (s != 0.0)
                for (int k = 0; k < 2; ++k) w[k] = s / (e[k] * e[k] + s * s);
            Eigen::MatrixXd Jrow = Eigen::MatrixXd::Zero(2, n);
            ttt::unroll<T::k>([&]<std::size_t A>() {
                using P = typename T::template Param<A>;
                const auto off = block_offset<Pb::template param_index<P>>(d, b, std::get<A>(fl.params[i]));
                Jrow.block(0, Eigen::Index(off), 2, T::template dof<A>) = w.asDiagonal() * std::get<A>(J);
            });
            const Eigen::Vector2d we = w.cwiseProduct(e);
            d.H += Jrow.transpose() * Jrow;
            d.b -= Jrow.transpose() * we;
        }
    });
    return d;
}

// Two cameras, three keyframes, 30 points; camera 0 takes no part, so nI = 1, nT = 2, nE = 1.
struct TinyProblem {
    Solution map = seucm_map(3, 30, 0.3, 7);
    std::vector<Intrinsic> owned{Intrinsic(map.cameras.cameras[1].ucm.model_d()->data())};
    CalibrationIntrinsics intrinsics{nullptr, &owned[0]};
    RelativeExtrinsics relative{ExtrinsicSM(), ExtrinsicSM(relative_pose(map))};
    CalibrationFactors lists;
    ba::OnlineCalibrationSolver solver;

    TinyProblem() : solver(-1.0, 1, 0.999999, 1e-16) {
        owned[0].eu() += 1.0;  // something to correct
        update_fc_vision_calib(lists, map, intrinsics, relative, PoseGraph(), {}, calibration_config());
        lists.fill(solver);
    }
};

TEST(OnlineCalibrationNormalEquations, SchurStepEqualsTheDenseDampedSolve) {
    TinyProblem pb;
    ASSERT_GT(pb.lists.list<F1>().size(), 10u);
    ASSERT_GT(pb.lists.list<F4>().size(), 10u);
    EXPECT_EQ(pb.lists.list<F2>().size() + pb.lists.list<F3>().size(), 0u);

    Engine engine{ba::OnlineCalibrationSchur()};
    engine.pre_process(pb.solver.bundle);
    engine.compute_erreur(pb.solver.view());
    const DenseSystem d = dense_system(pb.solver.bundle, engine.scales);
    ASSERT_EQ(d.offsets[3], 21u);
    EXPECT_EQ(d.offsets[1], 4u);
    EXPECT_EQ(d.offsets[2], 16u);

    double lambda = 0.25;
    engine.compute(pb.solver.view(), lambda, true);

    // The solver's dense reduced matrix: offsets (0, 4, 16, 21), the (pose 1, extrinsic) block at
    // rows 10-15 and columns 16-20, nothing below the diagonal.
    const Eigen::MatrixXd& A = engine.algorithm.work.A;
    ASSERT_EQ(A.rows(), 21);
    const auto off = lma::size_tuple<3>(engine.algorithm.B);
    EXPECT_EQ(off, (std::array<std::uint64_t, 4>{0, 4, 16, 21}));
    EXPECT_GT(A.block(10, 16, 6, 5).norm(), 0.0);
    EXPECT_TRUE(A.block(16, 10, 5, 6).isZero(0.0));

    // Reduced matrix and full step from the test's own dense (H + λI)δ = b.
    const Eigen::Index nc = 21, n = d.H.rows();
    const Eigen::MatrixXd Hd = d.H + lambda * Eigen::MatrixXd::Identity(n, n);
    const Eigen::MatrixXd Vinv = Hd.bottomRightCorner(n - nc, n - nc).inverse();
    const Eigen::MatrixXd S = Hd.topLeftCorner(nc, nc) - Hd.topRightCorner(nc, n - nc) * Vinv * Hd.bottomLeftCorner(n - nc, nc);
    const Eigen::MatrixXd upper_ours = A.triangularView<Eigen::Upper>();
    const Eigen::MatrixXd upper_ref = S.triangularView<Eigen::Upper>();
    EXPECT_LT((upper_ours - upper_ref).norm(), 1e-9 * upper_ref.norm());

    // The reduced system is ill-conditioned (u0 and v0 act only through the model's shear): the
    // step is judged by its backward error first, then against the dense solution.
    const Eigen::VectorXd delta = Hd.ldlt().solve(d.b);
    Eigen::VectorXd ours(n);
    ttt::unroll<4>([&]<std::size_t I>() {
        const auto& v = std::get<I>(engine.delta);
        for (int i = 0; i < v.size(); ++i)
            ours.segment(Eigen::Index(d.offsets[I]) + i * Pb::dof<I>, Pb::dof<I>) = v[i];
    });
    EXPECT_LT((Hd * ours - d.b).norm(), 1e-9 * d.b.norm());
    EXPECT_LT((ours - delta).norm(), 1e-7 * delta.norm());
}

// ---------------------------------------------------------------------------------------------
// Residual builder

TEST(OnlineCalibrationBuilder, KeyframeAndCameraRulesAndTheMinimumObservationCount) {
    // Point 0 is seen by both cameras of keyframe 0 and by camera 0 of keyframe 1; point 1 only
    // once, by keyframe 2.
    Solution map = wq::test::map_from_links(2, {{{0}, {0}}, {{0}, {}}, {{1}, {}}}, 2);
    std::vector<Intrinsic> owned{builder_intrinsic(), builder_intrinsic()};
    CalibrationIntrinsics intrinsics{&owned[0], &owned[1]};
    RelativeExtrinsics relative(2);
    Config config = calibration_config();
    config.INCREMENTAL_THRESHOLD = 1e6;
    CalibrationFactors lists;
    const auto [free, points, ids] =
        update_fc_vision_calib(lists, map, intrinsics, relative, PoseGraph(), {}, config);
    EXPECT_EQ(free, (std::set<int>{1}));
    EXPECT_EQ(points, (std::set<int>{0}));
    EXPECT_EQ(ids, (std::vector<unsigned>{0, 1, 2}));
    ASSERT_EQ(lists.list<F3>().size(), 1u);
    ASSERT_EQ(lists.list<F4>().size(), 1u);
    ASSERT_EQ(lists.list<F2>().size(), 1u);
    EXPECT_EQ(lists.list<F1>().size(), 0u);
    EXPECT_EQ(lists.list<F5>().size() + lists.list<F6>().size(), 0u);
    EXPECT_EQ(std::get<1>(lists.list<F3>()[0]), &owned[0]);
    EXPECT_EQ(std::get<1>(lists.list<F4>()[0]), &owned[1]);
    EXPECT_EQ(std::get<2>(lists.list<F4>()[0]), &relative[1]);
    EXPECT_EQ(std::get<2>(lists.list<F2>()[0]), &map.poses[1]);
    // F4 is modelled on camera 0's transform.
    EXPECT_EQ(std::get<0>(lists.list<F4>()[0]).reference, &map.cameras.cameras[0]);

    // A camera without intrinsic block makes no residual.
    CalibrationFactors only_camera_1;
    intrinsics[0] = nullptr;
    update_fc_vision_calib(only_camera_1, map, intrinsics, relative, PoseGraph(), {}, config);
    EXPECT_EQ(only_camera_1.size(), 1u);
    EXPECT_EQ(only_camera_1.list<F4>().size(), 1u);
}

TEST(OnlineCalibrationBuilder, ThresholdIsStrictOnTheSquaredPixelError) {
    Solution map = seucm_map(3, 60, 0.5, 2);
    std::vector<Intrinsic> owned{Intrinsic(map.cameras.cameras[0].ucm.model_d()->data()),
                                 Intrinsic(map.cameras.cameras[1].ucm.model_d()->data())};
    CalibrationIntrinsics intrinsics{&owned[0], &owned[1]};
    RelativeExtrinsics relative{ExtrinsicSM(), ExtrinsicSM(relative_pose(map))};
    // The largest squared error of the map, by the map's own reprojection test.
    double worst = 0.0;
    map.for_each_observation([&](const w::Observation& o) {
        const Residual r = residual(camera_to_world(*o.pose, *o.camera), *o.p3d, *o.p2d);
        if (r.valid) worst = std::max(worst, r.squared_error);
    });
    Config config = calibration_config();
    CalibrationFactors at, above;
    config.INCREMENTAL_THRESHOLD = worst;
    update_fc_vision_calib(at, map, intrinsics, relative, PoseGraph(), {}, config);
    config.INCREMENTAL_THRESHOLD = std::nextafter(worst, 1e9);
    update_fc_vision_calib(above, map, intrinsics, relative, PoseGraph(), {}, config);
    EXPECT_EQ(above.size(), at.size() + 1);
}

// ---------------------------------------------------------------------------------------------
// The map-wide solve

TEST(OnlineCalibrationSolve, EmptyMapReturnsAtOnce) {
    Solution map;
    map.cameras = wq::test::make_builder_rig(2, false, true);
    const fq::Transform_<double> before = map.cameras.cameras[1];
    testing::internal::CaptureStdout();
    wq::test::SlamConsoleCapture err(fq::log::VERBOSE);
    optimise_online_calibration(map, calibration_config(), PoseGraph());
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(same_bits(map.cameras.cameras[1].R, before.R));
}

TEST(OnlineCalibrationSolve, NoAcceptedObservationPrintsNothingAndRebuildsTheRig) {
    Solution map = seucm_map(3, 60, 0.3);
    perturb(map, 0, 0, 0, 0, 0.2, 0.2);
    const fq::Transform_<double> before = map.cameras.cameras[1];
    const fq::Transform_<double> camera0 = map.cameras.cameras[0];
    Config config = calibration_config();
    config.INCREMENTAL_THRESHOLD = 0.0;
    wq::test::SlamConsoleCapture err(fq::log::WARNING);
    optimise_online_calibration(map, config, PoseGraph());
    EXPECT_EQ(err.text(), "");
    EXPECT_LT((map.cameras.cameras[1].R - before.R).norm(), 1e-12);
    EXPECT_LT((map.cameras.cameras[1].t - before.t).norm(), 1e-12);
    EXPECT_TRUE(same_bits(map.cameras.cameras[0].R, camera0.R));
    EXPECT_TRUE(same_bits(map.cameras.cameras[0].t, camera0.t));
}

// The known calibration comes back from a perturbed one (intrinsics by 1.5-2 px, camera 1 by
// 0.3° and its baseline direction by 0.3°); keyframe 0, camera 0 and the baseline length stay
// put. Without noise the recovery is exact; with 0.3 px of noise its error is statistical: the
// bounds of the mapping and of the baseline direction (which tilts towards the optical axis at
// little cost) are about twice the errors this map gives.
TEST(OnlineCalibrationSolve, RecoversTheBuilderCalibration) {
    struct Case {
        double noise_px;
        double centre_px, mapping_px, rotation_deg, direction_deg;
    };
    const Case cases[] = {
        {0.0, 1e-4, 1e-4, 1e-5, 1e-5},
        {0.3, 0.3, 0.3, 0.03, 0.1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "noise " << k.noise_px << " px");
        const Solution truth = seucm_map(8, 3000, k.noise_px);
        Solution map = truth;
        perturb(map, 1.5, -1.5, 2.0, -2.0, 0.3, 0.3);
        const w::PoseT pose0 = map.poses[0];
        const fq::Transform_<double> camera0 = map.cameras.cameras[0];
        const double baseline = (map.cameras.cameras[1].t - map.cameras.cameras[0].t).norm();
        const std::vector<float> float_model(map.cameras.cameras[1].ucm.model_f()->data().begin(),
                                             map.cameras.cameras[1].ucm.model_f()->data().end());

        wq::test::SlamConsoleCapture err(fq::log::WARNING);
        optimise_online_calibration(map, calibration_config(), PoseGraph());
        const std::string report = err.text();

        EXPECT_NE(report.find("Bundle adjustment using:"), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F5>(), 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F6>(), 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line("Intrinsic*", 2, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line("Pose (6dof)*", 7, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line("ExtrinsicSM*", 1, false)), std::string::npos);
        EXPECT_NE(report.find("Total time"), std::string::npos);

        for (std::size_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(testing::Message() << "camera " << c);
            const auto& t = seucm_of(const_cast<Solution&>(truth), c);
            const auto& m = seucm_of(map, c);
            EXPECT_LT(std::abs(m.eu() - t.eu()), k.centre_px);
            EXPECT_LT(std::abs(m.ev() - t.ev()), k.centre_px);
            const double mapping = ray_to_pixel_error(t, m);
            EXPECT_LT(mapping, k.mapping_px);
            std::printf("noise %.1f px, camera %zu: eu %+.4f ev %+.4f u0 %+.4f v0 %+.4f px off, ray-to-pixel %.4f px\n",
                        k.noise_px, c, m.eu() - t.eu(), m.ev() - t.ev(), m.u0() - t.u0(), m.v0() - t.v0(), mapping);
        }
        const auto rel_truth = relative_pose(truth), rel = relative_pose(map);
        const double rot = rotation_deg(rel.R, rel_truth.R), dir = direction_deg(rel.t, rel_truth.t);
        std::printf("noise %.1f px, camera 1: rotation %.5f deg, baseline direction %.5f deg off\n", k.noise_px, rot,
                    dir);
        EXPECT_LT(rot, k.rotation_deg);
        EXPECT_LT(dir, k.direction_deg);

        EXPECT_TRUE(map.poses[0] == pose0);
        EXPECT_TRUE(same_bits(map.cameras.cameras[0].R, camera0.R));
        EXPECT_TRUE(same_bits(map.cameras.cameras[0].t, camera0.t));
        EXPECT_NEAR((map.cameras.cameras[1].t - map.cameras.cameras[0].t).norm(), baseline, 1e-12);
        const std::vector<float> float_after(map.cameras.cameras[1].ucm.model_f()->data().begin(),
                                             map.cameras.cameras[1].ucm.model_f()->data().end());
        EXPECT_EQ(float_after, float_model) << "the single-precision models are not touched";
    }
}

TEST(OnlineCalibrationSolve, OneCameraAndOneKeyframeRigs) {
    {
        SCOPED_TRACE("one camera");
        Solution map = seucm_map(3, 100, 0.3, 1, 1);
        const fq::Transform_<double> camera0 = map.cameras.cameras[0];
        seucm_of(map, 0).eu() += 1.0;
        wq::test::SlamConsoleCapture err(fq::log::WARNING);
        optimise_online_calibration(map, calibration_config(), PoseGraph());
        const std::string report = err.text();
        EXPECT_NE(report.find(lma::report::count_line("ExtrinsicSM*", 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F1>(), 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F4>(), 0, false)), std::string::npos);
        EXPECT_TRUE(same_bits(map.cameras.cameras[0].R, camera0.R));
        EXPECT_TRUE(same_bits(map.cameras.cameras[0].t, camera0.t));
    }
    {
        SCOPED_TRACE("one keyframe");
        Solution map = seucm_map(1, 200, 0.3);
        const w::PoseT pose0 = map.poses[0];
        wq::test::SlamConsoleCapture err(fq::log::WARNING);
        optimise_online_calibration(map, calibration_config(), PoseGraph());
        const std::string report = err.text();
        EXPECT_NE(report.find(lma::report::count_line("Pose (6dof)*", 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F1>(), 0, false)), std::string::npos);
        EXPECT_NE(report.find(lma::report::count_line(ttt::name<F2>(), 0, false)), std::string::npos);
        EXPECT_TRUE(map.poses[0] == pose0);
    }
}

TEST(OnlineCalibrationSolve, CameraWithoutSeucmModelIsLeftOut) {
    Solution truth = seucm_map(6, 300, 0.3);
    Solution map = truth;
    // Camera 1 becomes a pinhole camera.
    const std::vector<double> pin{640, 480, 300, 300, 320, 240};
    auto md = fq::CameraModel_<double>::create(fq::CameraModelTypeCodes::PINHOLE, std::span<const double>(pin));
    map.cameras.cameras[1].ucm = UCM(md, nullptr, fq::CameraModelTypeCodes::PINHOLE);
    const fq::Transform_<double> camera1 = map.cameras.cameras[1];
    seucm_of(map, 0).eu() += 1.0;

    wq::test::SlamConsoleCapture err(fq::log::WARNING);
    optimise_online_calibration(map, calibration_config(), PoseGraph());
    const std::string text = err.text();
    EXPECT_NE(text.find("camera 1 has no SEUCM model"), std::string::npos) << text;
    EXPECT_NE(text.find(lma::report::count_line("Intrinsic*", 1, false)), std::string::npos);
    EXPECT_LT(std::abs(seucm_of(map, 0).eu() - seucm_of(truth, 0).eu()), 0.3);
    EXPECT_LT((map.cameras.cameras[1].R - camera1.R).norm(), 1e-12);
    EXPECT_LT((map.cameras.cameras[1].t - camera1.t).norm(), 1e-12);
}

TEST(OnlineCalibrationSolve, SingularPointBlockStopsTheSolveAndKeepsTheValues) {
    Solution map = seucm_map(3, 100, 0.3);
    seucm_of(map, 1).eu() += 1.0;
    // One more point, seen once, 1e-7 px inside the right border of camera 1 in the last
    // keyframe: its numeric point block is zero, so without damping its block is singular.
    const auto& model = *map.cameras.cameras[1].ucm.model_d();
    const double px[2] = {640.0 - 1e-7, 200.0};
    double ray[3];
    ASSERT_TRUE(model.raytrace(px, ray));
    const Eigen::Vector3d pc = Eigen::Map<Eigen::Vector3d>(ray) / ray[2] * 3.0;
    const CameraPose cam = camera_to_world(map.poses.back(), map.cameras.cameras[1]);
    const int j = map.add(Eigen::Vector3d(cam.R * pc + cam.t));
    map.i3d_to_i2d.emplace_back();
    ASSERT_EQ(map.ranges.back().camera, 1u);
    map.add(Eigen::Vector2f(639.5f, 200.0f), wq::test::builder_descriptor(j, 1), j);
    map.ranges.back().end = map.p2ds.size();
    ASSERT_EQ(map.count_p3d_inliers(std::size_t(j)), 1u);

    const std::vector<double> before(seucm_of(map, 1).data().begin(), seucm_of(map, 1).data().end());
    const fq::Transform_<double> camera1 = map.cameras.cameras[1];
    Config config = calibration_config();
    config.lm_delta = 0.0;
    config.r3d_min_inlier_3d = 1;

    wq::test::SlamConsoleCapture err(fq::log::WARNING);
    optimise_online_calibration(map, config, PoseGraph());
    const std::string text = err.text();
    EXPECT_NE(text.find("\033[31mOptimization incremental failed because of P3D...\033[0m"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Total time"), std::string::npos) << "the report's end lines are not printed";
    const std::vector<double> after(seucm_of(map, 1).data().begin(), seucm_of(map, 1).data().end());
    EXPECT_EQ(after, before);
    EXPECT_LT((map.cameras.cameras[1].R - camera1.R).norm(), 1e-12);
    EXPECT_LT((map.cameras.cameras[1].t - camera1.t).norm(), 1e-12);
}

}  // namespace
