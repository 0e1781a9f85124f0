// The bearing residual functors (the rig reprojection family and the two MLPnP functors): analytic
// Jacobians against central differences, the geometric properties of the residual, and the rig
// problem solved in either block order.
#include "slam/geometry/rig_reprojection.h"

#include "slam/geometry/bearing_residual.h"
#include "slam/geometry/mcs_mlpnp.h"
#include "slam/geometry/mlpnp.h"
#include "slam/geometry/pose_solvers.h"
#include "slam/lma/type_name.h"

#include "pose_scenes.h"
#include "tests/support/jacobian_check.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace posetest;
using Basis = Eigen::Matrix<double, 3, 2>;

// One observation: a camera of a rig at pose (R, t), a point P and the bearing the camera sees.
struct Observation {
    Eigen::Matrix3d Rc, R;
    Eigen::Vector3d c, t, P;
    Basis B;
    Eigen::Matrix2d W;

    Eigen::Vector3d in_camera() const { return Rc.transpose() * (R * P + t - c); }
};

Observation random_observation(std::mt19937& rng, double bearing_error = 0.05) {
    std::uniform_real_distribution<double> u(-1, 1);
    Observation o;
    o.Rc = random_rotation(rng);
    o.R = random_rotation(rng);
    o.c = Eigen::Vector3d(u(rng), u(rng), u(rng)) * 0.2;
    o.t = Eigen::Vector3d(u(rng), u(rng), u(rng));
    o.P = Eigen::Vector3d(u(rng), u(rng), u(rng)) * 5;
    const Eigen::Vector3d b =
        (o.in_camera().normalized() + bearing_error * Eigen::Vector3d(u(rng), u(rng), u(rng))).normalized();
    o.B = bearing_residual::null_space(b);
    o.W << 2 + u(rng), 0.3 * u(rng), 0.3 * u(rng), 1 + u(rng) * 0.5;
    return o;
}

TEST(BearingResidual, AnalyticJacobiansMatchCentralDifferences) {
    std::mt19937 rng(1);
    for (int i = 0; i < 20; ++i) {
        Observation o = random_observation(rng);
        for (const bool weighted : {false, true}) {
            EXPECT_TRUE(wq::test::analytic_jacobian_matches(CF_MCS(o.Rc, o.c, o.B, o.W, weighted), 1e-6, o.R, o.t, o.P));
            EXPECT_TRUE(
                wq::test::analytic_jacobian_matches(CF_MCS_Reverse(o.Rc, o.c, o.B, o.W, weighted), 1e-6, o.R, o.P, o.t));
            EXPECT_TRUE(wq::test::analytic_jacobian_matches(CF_MCS_FixRt(o.Rc, o.c, o.R, o.t, o.B, o.W, weighted), 1e-6,
                                                            o.P));
            EXPECT_TRUE(wq::test::analytic_jacobian_matches(APp::CF_MCS_MLPnP(o.Rc, o.c, o.P, o.B, o.W, weighted), 1e-6,
                                                            o.R, o.t));
            EXPECT_TRUE(wq::test::analytic_jacobian_matches(APp::CF_MLPnP(o.P, o.B, o.W, weighted), 1e-6, o.R, o.t));
        }
    }
}

TEST(BearingResidual, ForwardAndReverseAgreeUpToBlockOrder) {
    std::mt19937 rng(2);
    for (int i = 0; i < 10; ++i) {
        const Observation o = random_observation(rng);
        const CF_MCS f(o.Rc, o.c, o.B, o.W, true);
        const CF_MCS_Reverse r(o.Rc, o.c, o.B, o.W, true);
        Eigen::Vector2d ef, er;
        f(o.R, o.t, o.P, ef);
        r(o.R, o.P, o.t, er);
        EXPECT_EQ(ef, er);
        Eigen::Matrix<double, 2, 3> fR, ft, fP, rR, rP, rt;
        f.analytical_derivative(o.R, o.t, o.P, fR, ft, fP);
        r.analytical_derivative(o.R, o.P, o.t, rR, rP, rt);
        EXPECT_EQ(fR, rR);
        EXPECT_EQ(ft, rt);
        EXPECT_EQ(fP, rP);
    }
}

TEST(BearingResidual, OnlyTheDirectionCounts) {
    std::mt19937 rng(3);
    for (int i = 0; i < 10; ++i) {
        Observation o = random_observation(rng, 0.0);
        const Eigen::Matrix2d I = Eigen::Matrix2d::Identity();
        Eigen::Vector2d e;
        // ±b: the null-space basis of the exact bearing and of its opposite both give zero.
        for (const double sign : {1.0, -1.0}) {
            const Basis B = bearing_residual::null_space(sign * o.in_camera().normalized());
            CF_MCS(o.Rc, o.c, B, o.W, true)(o.R, o.t, o.P, e);
            EXPECT_LT(e.norm(), 1e-12);
        }
        // Moving the point along its ray: same residual, J_t shrinks with the distance.
        o = random_observation(rng);
        const CF_MCS f(o.Rc, o.c, o.B, o.W, false);
        Eigen::Vector2d e1, e2;
        f(o.R, o.t, o.P, e1);
        const Eigen::Vector3d centre = o.R.transpose() * (o.c - o.t);  // the camera centre in the world
        const Eigen::Vector3d far = centre + 3.0 * (o.P - centre);
        f(o.R, o.t, far, e2);
        EXPECT_LT((e1 - e2).norm(), 1e-12);
        Eigen::Matrix<double, 2, 3> JR, Jt1, JP, Jt2;
        f.analytical_derivative(o.R, o.t, o.P, JR, Jt1, JP);
        f.analytical_derivative(o.R, o.t, far, JR, Jt2, JP);
        EXPECT_LT((Jt1 - 3.0 * Jt2).norm(), 1e-12);
        // weighted with W = I is unweighted, and unweighted ignores W.
        Eigen::Vector2d a, b, c2;
        CF_MCS(o.Rc, o.c, o.B, I, true)(o.R, o.t, o.P, a);
        CF_MCS(o.Rc, o.c, o.B, I, false)(o.R, o.t, o.P, b);
        CF_MCS(o.Rc, o.c, o.B, o.W, false)(o.R, o.t, o.P, c2);
        EXPECT_EQ(a, b);
        EXPECT_EQ(b, c2);
    }
}

TEST(BearingResidual, PointAtTheCameraCentreGivesZeros) {
    std::mt19937 rng(4);
    Observation o = random_observation(rng);
    // R·P + t − c exactly zero.
    o.R.setIdentity();
    o.t.setZero();
    o.P = o.c;
    const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
    const Eigen::Matrix3d I3 = Eigen::Matrix3d::Identity();
    Eigen::Vector2d e1, e2, e3, e4, e5;
    Eigen::Matrix<double, 2, 3> J[11];
    const CF_MCS f(o.Rc, o.c, o.B, o.W, true);
    const CF_MCS_Reverse r(o.Rc, o.c, o.B, o.W, true);
    const CF_MCS_FixRt x(o.Rc, o.c, o.R, o.t, o.B, o.W, true);
    const APp::CF_MCS_MLPnP m(o.Rc, o.c, o.P, o.B, o.W, true);
    const APp::CF_MLPnP p(zero, o.B, o.W, true);  // its point at the camera: R·0 + 0
    f(o.R, o.t, o.P, e1);
    r(o.R, o.P, o.t, e2);
    x(o.P, e3);
    m(o.R, o.t, e4);
    p(I3, zero, e5);
    f.analytical_derivative(o.R, o.t, o.P, J[0], J[1], J[2]);
    r.analytical_derivative(o.R, o.P, o.t, J[3], J[4], J[5]);
    x.analytical_derivative(o.P, J[6]);
    m.analytical_derivative(o.R, o.t, J[7], J[8]);
    p.analytical_derivative(I3, zero, J[9], J[10]);
    for (const auto& e : {e1, e2, e3, e4, e5}) EXPECT_LT(e.norm(), 1e-12);
    for (const auto& j : J) EXPECT_LT(j.norm(), 1e-12);
}

// A rig at two keyframes seeing points; keyframe 1 fixed, keyframe 2 and the points free. The rig
// problem added in address order (CF_MCS or CF_MCS_Reverse) and with CF_MCS only gives the same
// steps: the solver stores a same-type coupling in the lower index's row either way.
TEST(BearingResidual, RigProblemSolvesTheSameInEitherBlockOrder) {
    std::mt19937 rng(5);
    const Mat3s Rc = three_rotations();
    const Vec3s c = three_centres();
    const Eigen::Matrix3d R1 = Eigen::Matrix3d::Identity(), R2 = random_rotation(rng, 0.2);
    const Eigen::Vector3d t1 = Eigen::Vector3d::Zero(), t2(0.5, 0.1, -0.1);
    struct Obs {
        int camera;
        Eigen::Vector3d P;
        Basis B1, B2;
    };
    std::vector<Obs> obs;
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 30; ++k) {
        const int i = k % 3;
        const Eigen::Vector3d P(2 * u(rng), 2 * u(rng), 6 + u(rng));
        const Eigen::Vector3d b1 = Rc[i].transpose() * (R1 * P + t1 - c[i]);
        const Eigen::Vector3d b2 = Rc[i].transpose() * (R2 * P + t2 - c[i]);
        const Eigen::Vector3d noise(u(rng), u(rng), u(rng));
        obs.push_back({i, P + 0.05 * noise, bearing_residual::null_space(b1.normalized()),
                       bearing_residual::null_space((b2.normalized() + 0.002 * noise).normalized())});
    }
    const Eigen::Matrix2d W = Eigen::Matrix2d::Identity();
    // The translation block sits in the middle of the points' storage, so both orders occur.
    struct Result {
        double cost;
        Eigen::Matrix3d R;
        Eigen::Vector3d t;
        int reversed = 0;
    };
    auto run = [&](bool by_address) {
        Result r;
        Eigen::Matrix3d R = R2 * Eigen::AngleAxisd(0.02, Eigen::Vector3d::UnitY()).toRotationMatrix();
        std::vector<Eigen::Vector3d> blocks(obs.size() + 1);
        const std::size_t t_at = obs.size() / 2;
        Eigen::Vector3d& t = blocks[t_at];
        t = t2 + Eigen::Vector3d(0.03, -0.02, 0.01);
        geometry_solvers::RigSolver solver(-1.0, 20, 0.999999, 1e-16);
        for (std::size_t k = 0; k < obs.size(); ++k) {
            const Obs& o = obs[k];
            Eigen::Vector3d& P = blocks[k < t_at ? k : k + 1];
            P = o.P;
            solver.add(CF_MCS_FixRt(Rc[o.camera], c[o.camera], R1, t1, o.B1, W, false), &P);
            if (by_address && !(&t < &P)) {
                solver.add(CF_MCS_Reverse(Rc[o.camera], c[o.camera], o.B2, W, false), &R, &P, &t);
                ++r.reversed;
            } else {
                solver.add(CF_MCS(Rc[o.camera], c[o.camera], o.B2, W, false), &R, &t, &P);
            }
        }
        std::ostringstream report;
        solver.solve(geometry_solvers::Pcg{}, lma::enable_verbose_output(report, true));
        r.cost = solver.cost;
        r.R = R;
        r.t = t;
        return r;
    };
    const Result a = run(true), b = run(false);
    EXPECT_EQ(a.reversed, int(obs.size() / 2));
    EXPECT_NEAR(a.cost, b.cost, 1e-12 * std::max(1.0, a.cost));
    EXPECT_LT((a.R - b.R).norm(), 1e-9);
    EXPECT_LT((a.t - b.t).norm(), 1e-9);
}

TEST(BearingResidual, SolverColourCodes) {
    const LmaCouleur colour;
    EXPECT_EQ(colour.red(), "\x1b[31m");
    EXPECT_EQ(colour.red().size(), 5u);
    EXPECT_EQ(colour.reset(), "\x1b[0m");
    EXPECT_EQ(colour.reset().size(), 4u);
}

}  // namespace
