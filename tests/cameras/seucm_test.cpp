// The SEUCM model with its distortion centre off the principal point: the device's special unified
// record through the factory, projection against the reference formula, the domain and radius
// tables, the shear axis through (eu, ev), and the Jacobian that holds xs, ys independent of z.
#include "model_cases.h"
#include "reference_models.h"
#include "wide_angle_test_helpers.h"

#include "slam/cameras/seucm.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <random>

namespace camtest {
namespace {

// w, h, fx, fy, u0, v0, eu, ev, alpha, beta: the SDK's special unified record.
const std::vector<double> kRecord = {640, 480, 250, 255, 322, 238, 330.5, 231.25, 0.6, 1.1};

std::vector<double> with(std::vector<double> v, std::size_t i, double value) {
    v[i] = value;
    return v;
}

TEST(SEUCM, FactoryBuildsTheSpecialUnifiedRecord) {
    const auto model = fq::CameraModel_<double>::create(fq::CameraModel_<double>::SEUCM, kRecord);
    ASSERT_TRUE(model);
    const auto* seucm = dynamic_cast<const fq::SEUCM_<double, 1>*>(model.get());
    ASSERT_NE(seucm, nullptr);
    EXPECT_EQ(seucm->eu(), 330.5);
    EXPECT_EQ(seucm->ev(), 231.25);
    EXPECT_EQ(seucm->alpha(), 0.6);
    EXPECT_EQ(seucm->beta(), 1.1);
    EXPECT_TRUE(std::dynamic_pointer_cast<fq::CameraModelDerivatives<double>>(model));
    EXPECT_FALSE(fq::CameraModel_<double>::create(fq::CameraModel_<double>::SEUCM,
                                                  std::span<const double>(kRecord.data(), 9)));
}

TEST(SEUCM, ProjectionMatchesTheReferenceAndRoundTrips) {
    const ModelCase c{.name = "SEUCM_off_centre", .code = 8, .values = kRecord};
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto model = make<fq::SEUCM_<T, Flag>>(kRecord);
        const auto no_check = make<fq::SEUCM_<T, 0>>(kRecord);
        const double px_tol = std::is_same_v<T, double> ? 1e-8 : 2e-3;
        for (const Eigen::Vector3d& P : grid_points(1.6)) {
            const Projection p = project(model, P);
            ASSERT_TRUE(p.ok) << P.transpose();
            EXPECT_LE((p.px - ref_seucm<double>(kRecord, P)).norm(), px_tol) << P.transpose();
            const Ray r = raytrace(model, p.px);
            ASSERT_TRUE(r.ok);
            EXPECT_LE((r.ray - P.normalized()).norm(), round_trip_tol<T>()) << P.transpose();
        }
        for (const Eigen::Vector2d& px : grid_pixels(c)) {
            const Ray r = raytrace(model, px);
            ASSERT_TRUE(r.ok);
            EXPECT_LE((r.ray - ref_seucm_ray(kRecord, px)).norm(), round_trip_tol<T>()) << px.transpose();
            EXPECT_LE((project(no_check, r.ray).px - px).norm(), px_tol) << px.transpose();
        }
    });
}

TEST(SEUCM, DomainOfTheCheckingVariant) {
    auto check = [&]<typename T>() {
        SCOPED_TRACE(typeid(T).name());
        const auto checking = make<fq::SEUCM_<T, 1>>(kRecord);
        const auto no_check = make<fq::SEUCM_<T, 0>>(kRecord);
        const T kx = (T(330.5) - T(322)) / T(250), ky = (T(231.25) - T(238)) / T(255);
        // (xs, ys, z) with z = −(2/3)·d·(1 ± margin), sheared back to x = xs + kx·z.
        auto sheared = [&](double margin) {
            const Eigen::Vector3d S = at_rho_cosine(2.0 / 3.0 * (1 + margin), 1.1);
            return Eigen::Vector3d(S.x() + kx * S.z(), S.y() + ky * S.z(), S.z());
        };
        expect_domain_edge<T>(checking, no_check, sheared(-1e-5), sheared(1e-5));
        // α = 0.5 (wα = 1): the shear axis behind the camera lies exactly on the bound and is rejected.
        const auto half = make<fq::SEUCM_<T, 1>>(with(kRecord, 8, 0.5));
        EXPECT_FALSE(project(half, {-double(kx), -double(ky), -1}).ok);
        EXPECT_TRUE(project(half, {-double(kx) + 1e-3, -double(ky), -1}).ok);
        EXPECT_FALSE(project(checking, Eigen::Vector3d::Zero()).ok);
        EXPECT_TRUE(project(no_check, Eigen::Vector3d::Zero()).ok);
    };
    check.template operator()<double>();
    check.template operator()<float>();
}

TEST(SEUCM, BackProjectionRadius) {
    // α = 0.6, β = 1: the bound is r² = 5 around (eu, ev); (2, 1) lies on it.
    const auto m = make<fq::SEUCM_<double, 1>>(with(kRecord, 9, 1.0));
    const Ray on_bound = raytrace(m, {330.5 + 2 * 250, 231.25 + 255});
    EXPECT_TRUE(on_bound.ok);
    EXPECT_NEAR(on_bound.ray.norm(), 1.0, 1e-12);
    const Ray beyond = raytrace(m, {330.5 + std::sqrt(4.01) * 250, 231.25 + 255});
    EXPECT_FALSE(beyond.ok);
    EXPECT_TRUE(all_nan(beyond.ray));
    // α = 0.75, β = 1: the bound 2 is exact in both precisions, so is (1, 1).
    const std::vector<double> exact = with(with(kRecord, 8, 0.75), 9, 1.0);
    EXPECT_TRUE(raytrace(make<fq::SEUCM_<float, 0>>(exact), {580.5, 486.25}).ok);
    EXPECT_TRUE(raytrace(make<fq::SEUCM_<double, 0>>(exact), {580.5, 486.25}).ok);
    EXPECT_FALSE(raytrace(make<fq::SEUCM_<double, 0>>(exact), {580.6, 486.25}).ok);
}

// The pixel (eu, ev) is the image of the direction (kx, ky, 1).
TEST(SEUCM, DistortionCentreIsTheImageOfTheShearAxis) {
    const Eigen::Vector3d axis = Eigen::Vector3d((330.5 - 322) / 250, (231.25 - 238) / 255, 1).normalized();
    auto check = [&](const auto& model, double tol) {
        const Ray r = raytrace(model, {330.5, 231.25});
        ASSERT_TRUE(r.ok);
        EXPECT_LE((r.ray - axis).norm(), tol);
        const Projection p = project(model, r.ray);
        ASSERT_TRUE(p.ok);
        EXPECT_LE((p.px - Eigen::Vector2d(330.5, 231.25)).norm(), 1e3 * tol);
    };
    check(make<fq::SEUCM_<double, 1>>(kRecord), 1e-15);
    check(make<fq::SEUCM_<float, 1>>(kRecord), 1e-7);
}

TEST(SEUCM, NaNAndInfinity) {
    for_each_variant([&]<typename T, int Flag>() {
        const auto m = make<fq::SEUCM_<T, Flag>>(kRecord);
        for (const Eigen::Vector3d& P : {Eigen::Vector3d(kNaN, 0, 1), Eigen::Vector3d(0, kNaN, 1), Eigen::Vector3d(0, 0, kNaN)}) {
            const Projection p = project(m, P);
            EXPECT_FALSE(p.ok);
            EXPECT_TRUE(all_nan(p.px));
        }
        const Ray r = raytrace(m, {330, kNaN});
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(all_nan(r.ray));
        // An infinite coordinate is not a NaN: that test lets it through.
        EXPECT_EQ(project(m, {kInf, 0, 1}).ok, true);
    });
}

// Jπ as stated for this model: the extended unified Jacobian at (xs, ys, z), the −kx, −ky of the
// shear left out of the z column.
Eigen::Matrix<double, 2, 3> stated_jacobian(const std::vector<double>& v, const Eigen::Vector3d& P) {
    const double fx = v[2], fy = v[3], kx = (v[6] - v[4]) / fx, ky = (v[7] - v[5]) / fy, a = v[8], b = v[9];
    const double xs = P.x() - kx * P.z(), ys = P.y() - ky * P.z(), z = P.z();
    const double d = std::sqrt(b * (xs * xs + ys * ys) + z * z), den = (1 - a) * z + a * d, den2 = den * den;
    const double Dx = a * b * xs / d, Dy = a * b * ys / d, Dz = (1 - a) + a * z / d;
    Eigen::Matrix<double, 2, 3> J;
    J << fx * (den - xs * Dx) / den2, -fx * xs * Dy / den2, -fx * xs * Dz / den2,  //
        -fy * ys * Dx / den2, fy * (den - ys * Dy) / den2, -fy * ys * Dz / den2;
    return J;
}

TEST(SEUCM, JacobianHoldsTheShearIndependentOfDepth) {
    const auto off = make<fq::SEUCM_<double, 1>>(kRecord);
    const auto centred = make<fq::SEUCM_<double, 1>>(with(with(kRecord, 6, 322), 7, 238));
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 40; ++i) {
        const Eigen::Vector3d P(u(rng), u(rng), 1.0 + 0.5 * u(rng));
        // On the principal point every column is the exact derivative.
        const Eigen::Matrix<double, 2, 3> fd_centred = numeric_projection_jacobian(centred, P);
        EXPECT_LE((model_projection_jacobian<double>(centred, P) - fd_centred).norm(), 1e-6 * fd_centred.norm());

        const Eigen::Matrix<double, 2, 3> J = model_projection_jacobian<double>(off, P);
        const Eigen::Matrix<double, 2, 3> fd = numeric_projection_jacobian(off, P);
        const Eigen::Matrix<double, 2, 3> stated = stated_jacobian(kRecord, P);
        EXPECT_LE((J.leftCols<2>() - fd.leftCols<2>()).norm(), 1e-6 * fd.norm());
        EXPECT_LE((J - stated).norm(), 1e-12 * stated.norm());
        // The true z column also carries −kx·∂u/∂xs and −ky·∂u/∂ys.
        const Eigen::Vector2d omitted = -J.col(0) * (330.5 - 322) / 250 - J.col(1) * (231.25 - 238) / 255;
        EXPECT_LE((fd.col(2) - (J.col(2) + omitted)).norm(), 1e-6 * fd.norm());
        EXPECT_GT(omitted.norm(), 1e-3 * fd.norm());
    }
}

// Every Jacobian operation uses the stated Jπ: the pose Jacobians follow from it by the chain rule.
TEST(SEUCM, PoseJacobiansAndTheFlatKernelUseTheStatedForm) {
    const auto model = make<fq::SEUCM_<double, 1>>(kRecord);
    const fq::CameraModelDerivatives<double>& d = model;
    const Eigen::Matrix3d Rb = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    const Eigen::Matrix3d Rc = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY()).toRotationMatrix();
    const Eigen::Vector3d tb(0.3, -0.2, 1.0), tc(0.05, 0, 0.01);
    const Eigen::Vector3d Pc(0.3, -0.2, 1.4);
    const Eigen::Vector3d X = Rb * (Rc * Pc + tc) + tb;
    const Eigen::Vector3d L = Rb.transpose() * (X - tb);
    const Eigen::Matrix<double, 2, 3> jpi = stated_jacobian(kRecord, Pc);

    Eigen::Matrix<double, 2, 3> J1, J2;
    d.derivate_p3d(Rb * Rc, Rb * tc + tb, X, J1);
    d.derivate_p3d(Rb, tb, Rc, tc, X, J2);
    const Eigen::Matrix<double, 2, 3> expected_point = jpi * (Rb * Rc).transpose();
    EXPECT_LE((J1 - expected_point).norm(), 1e-9 * expected_point.norm());
    EXPECT_LE((J2 - expected_point).norm(), 1e-9 * expected_point.norm());

    Eigen::Matrix<double, 2, 6> Jpose;
    d.derivate_pose(Rb, tb, Rc, tc, X, Jpose);
    Eigen::Matrix<double, 2, 6> expected_pose;
    expected_pose.leftCols<3>() = -expected_point;
    for (int k = 0; k < 3; ++k) expected_pose.col(3 + k) = jpi * Rc.transpose() * L.cross(Eigen::Vector3d::Unit(k));
    EXPECT_LE((Jpose - expected_pose).norm(), 1e-9 * expected_pose.norm());

    // The flat kernel with the row weights (1, 0): row 1 is zero.
    const Eigen::Matrix3d M = (Rb * Rc).transpose();
    const Eigen::Vector3d t = -(Rc.transpose() * (Rb.transpose() * tb + tc));
    const double w[2] = {1, 0};
    double J[12];
    fq::_precomputed_derive_vehicule_no_eigen_c_seucm(M.data(), t.data(), 250.0, 255.0, 322.0, 238.0, 330.5, 231.25,
                                                      0.6, 1.1, Rb.data(), tb.data(), Rc.data(), tc.data(), X.data(),
                                                      J, w);
    for (int c = 0; c < 6; ++c) {
        EXPECT_NEAR(J[2 * c], expected_pose(0, c), 1e-9 * expected_pose.norm());
        EXPECT_EQ(J[2 * c + 1], 0.0);
    }
}

}  // namespace
}  // namespace camtest
