// Ceres 2.1 cross-checks of the visual-inertial problems on the builders' own factor lists (our
// functors' analytic Jacobians inside Ceres cost functions, the pose on its 12-value manifold,
// DENSE_SCHUR) and of the depth problem (forward numeric differences in Ceres).
#include "slam/lma/derivator.h"
#include "slam/lma/solver_impl.h"
#include "slam/map/pose_graph.h"
#include "slam/map/tof_factors.h"
#include "slam/optimization/ba_solvers.h"
#include "slam/optimization/inertial_ba_solvers.h"
#include "slam/optimization/inertial_bundle_adjustment.h"
#include "slam/optimization/vision_factors.h"
#include "tests/ba/inertial_fixture.h"
#include "tests/ba/ceres_inertial.h"
#include "tests/ba/tof_residuals.h"
#include "tests/lma/ceres_reference.h"
#include "tests/slam/misc_test_support.h"

#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <array>
#include <iostream>
#include <map>
#include <random>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

using namespace tof_test;

using ba_ref::ListBundle;
using ba_ref::list_cost;

// The inertial window's problem set with plain reprojections, as Ceres solves it here; the
// library's own set differs only in weighting its reprojections (Huber).
using PlainInertialSolver = lma::Solver<ba::InertialParams, ReprojectionPoseP3D<0>, ReprojectionP3D_<0>,
                                        PreintegratedImuPoses, PreintegratedImuPosej, PreintegratedImuPosei>;
// The same for the bias window's set.
using PlainBiasSolver =
    lma::Solver<ttt::List<fq::Transform_<double>, Velocity, Bias3d, GravityDirection, Eigen::Vector3d>,
                ReprojectionPoseP3D<0>, ReprojectionP3D_<0>, PreintegratedImuBiasPoses, PreintegratedImuBiasPosej,
                BiasPoses, BiasPosei, BiasPosej, GravityImuBiasPoses, GravityImuBiasPosej, GravityPrior>;

// Solves the vision and IMU lists with Ceres (on copies of the blocks) and with our problem set S (in
// place, to convergence): the same final cost within 1e-6 relative and every block within
// block_tolerance.
template <class S, class Imu>
void expect_ceres_agrees(const VisionFactors& vision, const Imu& imu, double block_tolerance) {
    ListBundle ceres_bundle;
    ceres_bundle.add(vision);
    ceres_bundle.add(imu);
    const auto summary = ceres_bundle.solve();
    ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    S solver(1e-3, 200, 0.9999999999, 1e-16);
    vision.fill(solver);
    imu.fill(solver);
    solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
    const double ours = list_cost(vision) + list_cost(imu);
    EXPECT_NEAR(ours, summary.final_cost, 1e-6 * summary.final_cost) << summary.FullReport();
    EXPECT_LT(ceres_bundle.max_difference(), block_tolerance);
}

TEST(CeresInertial, PreIntegrationProblemMatches) {
    inertial_test::InertialMapOptions o;
    o.imu.white = true;
    inertial_test::InertialMap m(o);
    const Config c = inertial_test::inertial_config();
    const PoseGraph graph(m.map);
    VisionFactors vision;
    const auto free = std::get<0>(update_fc_vision(vision, m.map, graph, {}, c));
    m.perturb(free, 0.05, 1.0, 0.2);
    const Eigen::Vector3d g(0, c.gravity_force, 0);
    ImuFactors imu;
    update_pre_int_fc_imu(imu, m.map, free, g, c.weight_imu);
    ASSERT_GT(imu.size(), 3u);

    expect_ceres_agrees<PlainInertialSolver>(vision, imu, 1e-6);
}

TEST(CeresInertial, BiasProblemMatches) {
    inertial_test::InertialMapOptions o;
    o.imu.white = true;
    o.imu.gyro_bias = Eigen::Vector3d(0.01, -0.01, 0.01);
    inertial_test::InertialMap m(o);
    const Config c = inertial_test::inertial_config();
    const PoseGraph graph(m.map);
    VisionFactors vision;
    const auto free = std::get<0>(update_fc_vision(vision, m.map, graph, {}, c));
    m.perturb(free, 0.02, 0.5, 0.1);
    BiasBlocks blocks(m.map, c.gravity_force);
    BiasImuFactors imu;
    {
        misc_test::StreamCapture quiet(std::cout);
        update_bias_fc_imu(imu, m.map, free, blocks, c.weight_imu);
    }
    ASSERT_GT(imu.list<BiasPoses>().size(), 2u);

    // Measured 1.2e-6 at worst: the bias blocks settle more slowly in both solvers.
    expect_ceres_agrees<PlainBiasSolver>(vision, imu, 2e-6);
}

// Ceres cost of an adapter through forward numeric differences on the 12-value pose.
struct CeresPointToPlane {
    DepthPointFactor f;
    bool operator()(const double* x, const double* p, double* r) const {
        Pose T;
        T.R = Eigen::Map<const Eigen::Matrix3d>(x);
        T.t = Eigen::Map<const Vec3>(x + 9);
        return f(T, Vec3(p[0], p[1], p[2]), r[0]);
    }
};
struct CeresFixedPoint {
    DepthFixedPointFactor f;
    bool operator()(const double* p, double* r) const { return f(Vec3(p[0], p[1], p[2]), r[0]); }
};
struct CeresPlane {
    DepthPlaneFactor f;
    bool operator()(const double* x, double* r) const {
        Pose T;
        T.R = Eigen::Map<const Eigen::Matrix3d>(x);
        T.t = Eigen::Map<const Vec3>(x + 9);
        Eigen::Vector2d out;
        const bool ok = f(T, out);
        r[0] = out[0];
        r[1] = out[1];
        return ok;
    }
};

// A depth-only problem (one ToF pose, noisy points on a plane seen by two ToF keyframes, two
// plane-to-plane factors) solved by the depth problem set and by Ceres: the same final cost.
TEST(CeresDepth, ProblemCostMatches) {
    TofScene scene;
    scene.tof_a.t = Vec3(0.02, -0.01, 0.03);
    scene.tof_a.R = Eigen::AngleAxisd(0.02, Vec3(1, 1, 0).normalized()).toRotationMatrix();
    std::mt19937 rng(4);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::uniform_real_distribution<double> xy(-1.0, 1.0);
    std::vector<Vec3> points;
    for (int i = 0; i < 40; ++i) points.emplace_back(xy(rng), xy(rng), 3.0 + noise(rng));
    // Plane z = 3 of A (n = e_z, d = −3); the same plane in B's frame.
    const PointToPlane on_a{Vec3::UnitZ(), -3.0, 0.5};
    const Vec3 n_b = scene.tof_b.R.transpose() * Vec3::UnitZ();
    const PointToPlane on_b{n_b, -n_b.dot(scene.tof_b.R.transpose() * (Vec3(0, 0, 3) - scene.tof_b.t)), 0.5};
    TofPlaneFactors planes;
    TofDepthFactors depths;
    std::vector<Vec3*> ptrs;
    for (auto& p : points) ptrs.push_back(&p);
    scene.add_point_factors(depths, 0, ptrs, on_a, on_b);
    // A second fixed plane parallel to B's, 5 cm away: no value satisfies every factor.
    const PointToPlane on_c{n_b, on_b.d - 0.05, 0.5};
    for (Vec3* p : ptrs)
        depths[0].add(DepthFixedPointFactor([on_c, &scene](const Vec3& q, double& r) { return on_c(scene.tof_b, q, r); }),
                      p);
    const Vec3 c_b = scene.tof_b.R.transpose() * (Vec3(0.2, 0.1, 3.02) - scene.tof_b.t);
    planes[0].add(DepthPlaneFactor(PlaneToPlane{Vec3(0, 0, 3), Vec3::UnitZ(), c_b, n_b, &scene.tof_b, {0.1, 0.1}}),
                  &scene.tof_a);
    const Vec3 n_tilted = Eigen::AngleAxisd(0.01, Vec3::UnitX()) * Vec3::UnitZ();
    planes[0].add(DepthPlaneFactor(PlaneToPlane{Vec3(0.5, 0, 3), n_tilted, c_b, n_b, &scene.tof_b, {0.1, 0.1}}),
                  &scene.tof_a);

    // Ceres on copies of the start values.
    ceres::Problem::Options po;
    po.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(po);
    lma_ref::PoseManifold manifold;
    std::array<double, 12> x;
    lma_ref::to_ceres(scene.tof_a, x.data());
    problem.AddParameterBlock(x.data(), 12, &manifold);
    std::vector<std::array<double, 3>> cp;
    for (const auto& p : points) cp.push_back({p.x(), p.y(), p.z()});
    for (const auto& e : depths[0].list<DepthPointFactor>()) {
        const auto i = std::size_t(std::get<2>(e) - points.data());
        problem.AddResidualBlock(new ceres::NumericDiffCostFunction<CeresPointToPlane, ceres::FORWARD, 1, 12, 3>(
                                     new CeresPointToPlane{std::get<0>(e)}),
                                 nullptr, x.data(), cp[i].data());
    }
    for (const auto& e : depths[0].list<DepthFixedPointFactor>()) {
        const auto i = std::size_t(std::get<1>(e) - points.data());
        problem.AddResidualBlock(
            new ceres::NumericDiffCostFunction<CeresFixedPoint, ceres::FORWARD, 1, 3>(new CeresFixedPoint{std::get<0>(e)}),
            nullptr, cp[i].data());
    }
    for (const auto& e : planes[0].list<DepthPlaneFactor>())
        problem.AddResidualBlock(
            new ceres::NumericDiffCostFunction<CeresPlane, ceres::FORWARD, 2, 12>(new CeresPlane{std::get<0>(e)}),
            nullptr, x.data());
    ceres::Solver::Options o;
    o.linear_solver_type = ceres::DENSE_SCHUR;
    o.max_num_iterations = 200;
    o.function_tolerance = o.gradient_tolerance = o.parameter_tolerance = 1e-15;
    o.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(o, &problem, &summary);
    ASSERT_TRUE(summary.IsSolutionUsable());

    ba::IncrementalTofSolver solver(1e-3, 200, 0.999999999, 1e-16);
    planes[0].fill(solver);
    depths[0].fill(solver);
    solver.solve(ba::SchurLdlt(), lma::default_callbacks_for_solver());
    double ours = 0;
    for (const auto& [f, T, p] : depths[0].list<DepthPointFactor>()) {
        double r;
        f(*T, *p, r);
        ours += 0.5 * r * r;
    }
    for (const auto& [f, p] : depths[0].list<DepthFixedPointFactor>()) {
        double r;
        f(*p, r);
        ours += 0.5 * r * r;
    }
    for (const auto& [f, T] : planes[0].list<DepthPlaneFactor>()) {
        Eigen::Vector2d r;
        f(*T, r);
        ours += 0.5 * r.squaredNorm();
    }
    EXPECT_GT(summary.final_cost, 1e-6);
    // Measured 1.04e-6: the angle term of the plane factors, acos near 1, flattens the last steps.
    EXPECT_NEAR(ours, summary.final_cost, 2e-6 * summary.final_cost) << summary.BriefReport();
}

}  // namespace
