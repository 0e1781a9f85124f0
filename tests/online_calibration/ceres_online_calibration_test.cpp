// The online calibration against Ceres: the four functors' numeric Jacobians against automatic
// derivatives of a SEUCM projection written here, and the whole robust solve against the same
// problem in Ceres.
#include "slam/lma/derivator.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/online_calibration.h"
#include "slam/optimization/plane_constraints.h"
#include "tests/online_calibration/calibration_maps.h"

#include <ceres/ceres.h>
#include <ceres/manifold.h>
#include <ceres/rotation.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace oc_test;
using F1 = ReprojectionCalibPoseP3D<1>;
using F2 = ReprojectionIntrinsicPoseP3D<1>;
using F3 = ReprojectionIntrinsicP3D<1>;
using F4 = ReprojectionCalibP3D<1>;

// SEUCM pixel of a camera-frame point: k = (u0, v0, eu, ev), the rest fixed.
template <class T>
void seucm_pixel(const T* k, const Intrinsic& fixed, const T* pc, T* px) {
    const double fx = fixed.fx(), fy = fixed.fy(), alpha = fixed.alpha(), beta = fixed.beta();
    const T a = pc[0] - (k[2] - k[0]) / fx * pc[2];
    const T b = pc[1] - (k[3] - k[1]) / fy * pc[2];
    const T d = ceres::sqrt(beta * (a * a + b * b) + pc[2] * pc[2]);
    const T den = (1.0 - alpha) * pc[2] + alpha * d;
    px[0] = k[2] + fx * a / den;
    px[1] = k[3] + fy * b / den;
}

template <class T>
using M3 = Eigen::Matrix<T, 3, 3>;
template <class T>
using V3 = Eigen::Matrix<T, 3, 1>;

template <class T>
M3<T> exp_right(const Eigen::Matrix3d& R, const T* w) {
    T Rd[9];
    ceres::AngleAxisToRotationMatrix(w, Rd);  // column-major
    return R.cast<T>() * Eigen::Map<const M3<T>>(Rd);
}

// The residual as a function of tangent steps of every block at the given values: the intrinsic
// (4), the direction (unit-sphere chart) and rotation of the relative extrinsic (5), the pose's
// translation and right rotation (6), the point (3).
struct TangentResidual {
    Intrinsic K;
    fq::Transform_<double> reference, pose;
    ExtrinsicSM E;
    Eigen::Vector3d P;
    Eigen::Vector2d obs;

    template <class T>
    bool operator()(const T* dk, const T* de, const T* dpose, const T* dp, T* r) const {
        const T k[4] = {K.u0() + dk[0], K.v0() + dk[1], K.eu() + dk[2], K.ev() + dk[3]};
        Eigen::Vector3d q;
        double beta = 0;
        w::computeHousholderVector(E.T.t, q, beta);
        const V3<T> p(de[0], de[1], ceres::sqrt(1.0 - de[0] * de[0] - de[1] * de[1]));
        const V3<T> tE = E.T.t.norm() * (p - beta * q.cast<T>().dot(p) * q.cast<T>());
        const M3<T> RE = exp_right(E.T.R, de + 2);
        const M3<T> Rext = reference.R.cast<T>() * RE;
        const V3<T> text = reference.R.cast<T>() * tE + reference.t.cast<T>();
        const V3<T> tpose = pose.t.cast<T>() + V3<T>(dpose[0], dpose[1], dpose[2]);
        const M3<T> Rpose = exp_right(pose.R, dpose + 3);
        const V3<T> X = P.cast<T>() + V3<T>(dp[0], dp[1], dp[2]);
        const V3<T> C = Rext.transpose() * (Rpose.transpose() * (X - tpose) - text);
        T px[2];
        seucm_pixel(k, K, C.data(), px);
        r[0] = px[0] - obs.x();
        r[1] = px[1] - obs.y();
        return true;
    }
};

// Jacobian blocks of the tangent residual at zero steps, each as a 2×N matrix.
struct AutoJacobians {
    Eigen::Matrix<double, 2, 4> K;
    Eigen::Matrix<double, 2, 5> E;
    Eigen::Matrix<double, 2, 6> pose;
    Eigen::Matrix<double, 2, 3> P;
};

AutoJacobians auto_jacobians(const TangentResidual& t) {
    ceres::AutoDiffCostFunction<TangentResidual, 2, 4, 5, 6, 3> cost(new TangentResidual(t));
    double zero[6] = {0, 0, 0, 0, 0, 0};
    const double* params[4] = {zero, zero, zero, zero};
    Eigen::Matrix<double, 2, 4, Eigen::RowMajor> jk;
    Eigen::Matrix<double, 2, 5, Eigen::RowMajor> je;
    Eigen::Matrix<double, 2, 6, Eigen::RowMajor> jt;
    Eigen::Matrix<double, 2, 3, Eigen::RowMajor> jp;
    double* jac[4] = {jk.data(), je.data(), jt.data(), jp.data()};
    double r[2];
    EXPECT_TRUE(cost.Evaluate(params, r, jac));
    return {jk, je, jt, jp};
}

template <class J>
::testing::AssertionResult close(const J& ours, const J& ref, const char* what) {
    const double err = (ours - ref).norm(), scale = std::max(1.0, ref.norm());
    if (err <= 1e-6 * scale) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": |ours − Ceres| = " << err << " for |Ceres| = " << ref.norm()
                                         << "\nours\n" << ours << "\nCeres\n" << ref;
}

TEST(OnlineCalibrationCeres, NumericJacobiansMatchAutomaticDerivatives) {
    TangentResidual t;
    t.K = Intrinsic(wq::test::builder_seucm_values());
    t.K.u0() = 318.5;
    t.K.ev() = 236.0;
    t.reference = fq::Transform_<double>(rotation_about({1, 0, 0}, -kPi / 2), Eigen::Vector3d(-0.05, 0, 0));
    t.pose = fq::Transform_<double>(rotation_about({0.2, 0.1, 1}, 0.3), Eigen::Vector3d(0.4, -0.1, 0.05));
    t.E = ExtrinsicSM(fq::Transform_<double>(rotation_about({0.3, 1, -0.2}, 0.05), Eigen::Vector3d(0.1, 0.004, -0.002)));
    t.P = t.pose.R * (t.reference.R * Eigen::Vector3d(0.8, -0.5, 3.0) + t.reference.t) + t.pose.t;
    t.obs = Eigen::Vector2d(400.25, 170.5);
    const Eigen::Vector2f obs = t.obs.cast<float>();
    const AutoJacobians ref = auto_jacobians(t);

    Intrinsic K = t.K;
    ExtrinsicSM E = t.E;
    fq::Transform_<double> pose = t.pose;
    Eigen::Vector3d P = t.P;
    const fq::Transform_<double> ext = online_calibration::compose(t.reference, t.E);
    Eigen::Vector2d e;
    {
        const F1 f(t.reference, obs);
        ASSERT_TRUE(f(K, E, pose, P, e));
        lma::FunctorTraits<F1>::Jacobians J;
        lma::derivator(lma::Function<F1>(f), {&K, &E, &pose, &P}, J, e);
        EXPECT_TRUE(close(std::get<0>(J), ref.K, "F1 intrinsic"));
        EXPECT_TRUE(close(std::get<1>(J), ref.E, "F1 extrinsic"));
        EXPECT_TRUE(close(std::get<2>(J), ref.pose, "F1 pose"));
        EXPECT_TRUE(close(std::get<3>(J), ref.P, "F1 point"));
    }
    {
        const F4 f(t.pose, t.reference, obs);
        ASSERT_TRUE(f(K, E, P, e));
        lma::FunctorTraits<F4>::Jacobians J;
        lma::derivator(lma::Function<F4>(f), {&K, &E, &P}, J, e);
        EXPECT_TRUE(close(std::get<0>(J), ref.K, "F4 intrinsic"));
        EXPECT_TRUE(close(std::get<1>(J), ref.E, "F4 extrinsic"));
        EXPECT_TRUE(close(std::get<2>(J), ref.P, "F4 point"));
    }
    {
        const F2 f(ext, obs);
        ASSERT_TRUE(f(K, pose, P, e));
        lma::FunctorTraits<F2>::Jacobians J;
        lma::derivator(lma::Function<F2>(f), {&K, &pose, &P}, J, e);
        EXPECT_TRUE(close(std::get<0>(J), ref.K, "F2 intrinsic"));
        EXPECT_TRUE(close(std::get<1>(J), ref.pose, "F2 pose"));
        EXPECT_TRUE(close(std::get<2>(J), ref.P, "F2 point"));
    }
    {
        const F3 f(t.pose, ext, obs);
        ASSERT_TRUE(f(K, P, e));
        lma::FunctorTraits<F3>::Jacobians J;
        lma::derivator(lma::Function<F3>(f), {&K, &P}, J, e);
        EXPECT_TRUE(close(std::get<0>(J), ref.K, "F3 intrinsic"));
        EXPECT_TRUE(close(std::get<1>(J), ref.P, "F3 point"));
    }
    // Every block holds its values again after the Jacobians.
    EXPECT_TRUE(std::equal(K.data().begin(), K.data().end(), t.K.data().begin()));
    EXPECT_EQ(E.T.R, t.E.T.R);
    EXPECT_EQ(E.T.t, t.E.T.t);
    EXPECT_EQ(pose.R, t.pose.R);
    EXPECT_EQ(pose.t, t.pose.t);
    EXPECT_EQ(P, t.P);
}

// ---------------------------------------------------------------------------------------------
// The whole solve

// ρ(z) = z/(z + s²): its derivative s²/(r² + s²)² is the square of the library's weight, so the
// stationary points agree. It is Geman-McClure's s²·z/(z + s²) divided by s², which puts every
// type's equations on the library's footing whatever its scale.
class GemanMcClureLoss : public ceres::LossFunction {
public:
    explicit GemanMcClureLoss(double s) : c_(s * s) {}
    void Evaluate(double z, double rho[3]) const override {
        const double d = z + c_;
        rho[0] = z / d;
        rho[1] = c_ / (d * d);
        rho[2] = -2.0 * c_ / (d * d * d);
    }

private:
    double c_;
};

// One pixel component of one observation. Pose: quaternion (x, y, z, w) and translation;
// relative extrinsic: quaternion and unit baseline direction of fixed length.
struct PixelComponent {
    Intrinsic fixed;
    fq::Transform_<double> camera0;
    double baseline;
    bool reference_camera;
    Eigen::Vector2d obs;
    int component;

    template <class T>
    bool operator()(const T* k, const T* q, const T* t, const T* qe, const T* ue, const T* X, T* r) const {
        const Eigen::Quaternion<T> Q(q[3], q[0], q[1], q[2]);
        const M3<T> R = Q.toRotationMatrix();
        const V3<T> body = R.transpose() * (Eigen::Map<const V3<T>>(X) - Eigen::Map<const V3<T>>(t));
        M3<T> Rc = camera0.R.cast<T>();
        V3<T> tc = camera0.t.cast<T>();
        if (!reference_camera) {
            const Eigen::Quaternion<T> QE(qe[3], qe[0], qe[1], qe[2]);
            tc = camera0.R.cast<T>() * (baseline * Eigen::Map<const V3<T>>(ue)) + camera0.t.cast<T>();
            Rc = camera0.R.cast<T>() * QE.toRotationMatrix();
        }
        const V3<T> C = Rc.transpose() * (body - tc);
        T px[2];
        seucm_pixel(k, fixed, C.data(), px);
        r[0] = px[component] - obs[component];
        return true;
    }
};

// Scale rule of the library, written out: m + 2·MAD, medians taking the upper middle value.
double robust_scale(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const auto median = [](std::vector<double> x) {
        std::sort(x.begin(), x.end());
        return x[x.size() / 2];
    };
    const double m = median(v);
    for (double& x : v) x = std::abs(x - m);
    return m + 2.0 * median(v);
}

struct CeresCalibration {
    std::array<std::array<double, 4>, 2> k{};
    std::array<double, 4> qe{};
    std::array<double, 3> ue{};
};

// The problem of optimise_online_calibration, on the observations update_fc_vision_calib accepts.
CeresCalibration solve_with_ceres(Solution map, const Config& config) {
    const std::size_t n = map.ncam();
    std::vector<Intrinsic> owned;
    owned.reserve(n);
    CalibrationIntrinsics intrinsics;
    for (std::size_t c = 0; c < n; ++c) {
        owned.emplace_back(map.cameras.cameras[c].ucm.model_d()->data());
        intrinsics.push_back(&owned.back());
    }
    RelativeExtrinsics relative(n);
    for (std::size_t c = 1; c < n; ++c) relative[c].T = relative_pose(map, c);
    CalibrationFactors lists;
    update_fc_vision_calib(lists, map, intrinsics, relative, PoseGraph(), {}, config);

    CeresCalibration out;
    for (std::size_t c = 0; c < n; ++c) out.k[c] = {owned[c].u0(), owned[c].v0(), owned[c].eu(), owned[c].ev()};
    const Eigen::Quaterniond qe(relative[1].T.R);
    out.qe = {qe.x(), qe.y(), qe.z(), qe.w()};
    const double baseline = relative[1].T.t.norm();
    const Eigen::Vector3d ue = relative[1].T.t / baseline;
    out.ue = {ue.x(), ue.y(), ue.z()};
    std::vector<std::array<double, 7>> poses(map.poses.size());
    for (std::size_t i = 0; i < poses.size(); ++i) {
        const Eigen::Quaterniond q(map.poses[i].R);
        poses[i] = {q.x(), q.y(), q.z(), q.w(), map.poses[i].t.x(), map.poses[i].t.y(), map.poses[i].t.z()};
    }
    std::vector<std::array<double, 3>> points(map.p3ds.size());
    for (std::size_t j = 0; j < points.size(); ++j) points[j] = {map.p3ds[j].x(), map.p3ds[j].y(), map.p3ds[j].z()};

    const auto camera_of = [&](const Intrinsic* k) { return std::size_t(k - owned.data()); };
    const auto pose_of = [&](const fq::Transform_<double>* p) {
        for (std::size_t i = 0; i < map.poses.size(); ++i)
            if (p == static_cast<const fq::Transform_<double>*>(&map.poses[i])) return i;
        ADD_FAILURE() << "a pose outside the map";
        return std::size_t(0);
    };
    const auto point_of = [&](const Eigen::Vector3d* p) { return std::size_t(p - map.p3ds.data()); };
    struct Obs {
        std::size_t camera, pose, point;
        Eigen::Vector2d px;
    };
    std::array<std::vector<Obs>, 4> by_type;
    for (const auto& [f, k, e, t, p] : lists.list<F1>())
        by_type[0].push_back({camera_of(k), pose_of(t), point_of(p), f.observation->cast<double>()});
    for (const auto& [f, k, t, p] : lists.list<F2>())
        by_type[1].push_back({camera_of(k), pose_of(t), point_of(p), f.observation->cast<double>()});
    for (const auto& [f, k, p] : lists.list<F3>())
        by_type[2].push_back({camera_of(k), pose_of(f.pose), point_of(p), f.observation->cast<double>()});
    for (const auto& [f, k, e, p] : lists.list<F4>())
        by_type[3].push_back({camera_of(k), pose_of(f.pose), point_of(p), f.observation->cast<double>()});

    ceres::Problem problem;
    const auto make_cost = [&](const Obs& o, int component) {
        auto* f = new PixelComponent{owned[o.camera], map.cameras.cameras[0], baseline, o.camera == 0, o.px, component};
        return new ceres::AutoDiffCostFunction<PixelComponent, 1, 4, 4, 3, 4, 3, 3>(f);
    };
    for (const auto& list : by_type) {
        // Scale of the type from its residuals at the starting values.
        std::vector<double> values;
        for (const auto& o : list)
            for (int c = 0; c < 2; ++c) {
                double r;
                auto* cost = make_cost(o, c);
                const double* x[6] = {out.k[o.camera].data(), poses[o.pose].data(), poses[o.pose].data() + 4,
                                      out.qe.data(), out.ue.data(), points[o.point].data()};
                cost->Evaluate(x, &r, nullptr);
                delete cost;
                values.push_back(std::abs(r));
            }
        const double s = robust_scale(values);
        for (const auto& o : list)
            for (int c = 0; c < 2; ++c) {
                ceres::LossFunction* loss = s == 0.0 ? nullptr : new GemanMcClureLoss(s);
                problem.AddResidualBlock(make_cost(o, c), loss, out.k[o.camera].data(), poses[o.pose].data(),
                                         poses[o.pose].data() + 4, out.qe.data(), out.ue.data(),
                                         points[o.point].data());
            }
    }
    for (auto& p : poses) {
        if (!problem.HasParameterBlock(p.data())) continue;
        problem.SetManifold(p.data(), new ceres::EigenQuaternionManifold);
    }
    problem.SetParameterBlockConstant(poses[0].data());
    problem.SetParameterBlockConstant(poses[0].data() + 4);
    problem.SetManifold(out.qe.data(), new ceres::EigenQuaternionManifold);
    problem.SetManifold(out.ue.data(), new ceres::SphereManifold<3>);

    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.max_num_iterations = 200;
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-14;
    options.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    EXPECT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    return out;
}

TEST(OnlineCalibrationCeres, SolveAgreesWithCeresOnTheSameRobustProblem) {
    for (const std::uint32_t seed : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Solution map = seucm_map(6, 300, 0.3, seed);
        perturb(map, 1.5, -1.5, 2.0, -2.0, 0.3, 0.3);
        const Config config = calibration_config();
        const CeresCalibration ref = solve_with_ceres(map, config);

        testing::internal::CaptureStderr();
        optimise_online_calibration(map, config, PoseGraph());
        testing::internal::GetCapturedStderr();

        for (std::size_t c = 0; c < 2; ++c) {
            const auto& m = seucm_of(map, c);
            const double ours[4] = {m.u0(), m.v0(), m.eu(), m.ev()};
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(ours[i], ref.k[c][i], 0.02) << "camera " << c << " value " << i;
        }
        const auto rel = relative_pose(map);
        const Eigen::Quaterniond qe(ref.qe[3], ref.qe[0], ref.qe[1], ref.qe[2]);
        const Eigen::Vector3d ue(ref.ue[0], ref.ue[1], ref.ue[2]);
        const double rot = rotation_deg(rel.R, qe.toRotationMatrix()), dir = direction_deg(rel.t, ue);
        std::printf("seed %u: camera 1 against Ceres: rotation %.6f deg, direction %.6f deg\n", seed, rot, dir);
        EXPECT_LT(rot, 0.005);
        EXPECT_LT(dir, 0.005);
    }
}

}  // namespace
