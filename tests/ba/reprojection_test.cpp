/*
 * Tests the reprojection residual functors: which points they accept, the sign of their residual,
 * their Jacobians and their robust variants. Most of the points start in the camera frame and are
 * pushed out through extrinsic and body pose, so the expected depth or pixel is known beforehand;
 * the functors have to undo that path. Analytic Jacobians are compared with numeric ones, and the
 * batch routine with the single-instance form, which serves as its reference. Each test builds its
 * own models and poses, so none depends on another having run.
 */
#include "slam/optimization/reprojection.h"

#include "slam/cameras/camera_model.h"
#include "slam/cameras/pdm.h"
#include "slam/lma/functor.h"
#include "tests/support/jacobian_check.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <span>
#include <vector>

namespace {

using Pose = fq::Transform_<double>;
using Vec3 = Eigen::Vector3d;
using Vec2 = Eigen::Vector2d;

// fx = fy = 256 so that the image borders fall on exactly representable ratios x/z = ±1.25 and
// y/z = ±0.9375.
UCM exact_pinhole() {
    using Type = fq::CameraModel_<double>::Type;
    // Width, height, fx, fy, cx, cy. A point at x/z = 1.25 lands on 256 * 1.25 + 320 = 640, and
    // one at y/z = -0.9375 on 256 * -0.9375 + 240 = 0, both without rounding.
    const std::vector<double> values{640, 480, 256, 256, 320, 240};
    auto md = fq::CameraModel_<double>::create(Type::PINHOLE, std::span<const double>(values));
    const std::vector<float> vf(values.begin(), values.end());
    auto mf = fq::CameraModel_<float>::create(static_cast<fq::CameraModel_<float>::Type>(Type::PINHOLE),
                                              std::span<const float>(vf));
    return UCM(md, mf, Type::PINHOLE);
}

Pose rotated(const Vec3& axis_angle, const Vec3& t) {
    return Pose(Eigen::AngleAxisd(axis_angle.norm(), axis_angle.normalized()).toRotationMatrix(), t);
}

// Identity poses make the world point equal to the camera-frame point, so each case states camera
// coordinates directly.
TEST(Reprojection, DepthAndImageBordersOfEveryFunctor) {
    const UCM model = exact_pinhole();
    const Pose identity;
    const Eigen::Vector2f obs(320.0f, 240.0f);
    struct Case {
        const char* name;
        Vec3 p;
        bool valid;
    };
    // The lower image borders belong to the image and the upper ones do not: u = 0 passes, u = 640
    // fails. The depth cases lie on the optical axis and project to the centre, so depth alone
    // decides them, and 0.01 itself is still accepted.
    const Case cases[] = {
        {"depth 0.01", Vec3(0, 0, 0.01), true},
        {"depth 0.00999", Vec3(0, 0, 0.00999), false},
        {"behind", Vec3(0, 0, -1), false},
        {"u = 0", Vec3(-1.25, 0, 1), true},
        {"u = width", Vec3(1.25, 0, 1), false},
        {"v = 0", Vec3(0, -0.9375, 1), true},
        {"v = height", Vec3(0, 0.9375, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rejected point must leave the residual untouched. r is set back before each check that
        // reads it, since an accepted case overwrites it.
        const Vec2 sentinel(7, 9);
        Vec3 point = c.p;
        Pose pose = identity;
        Vec2 r = sentinel;
        EXPECT_EQ(ReprojectionPoseP3D<0>(model, identity, obs)(pose, point, r), c.valid);
        if (!c.valid) {
            EXPECT_EQ(r, sentinel);
        }
        r = sentinel;
        EXPECT_EQ(ReprojectionP3D_<1>(model, identity, identity, obs)(point, r), c.valid);
        if (!c.valid) {
            EXPECT_EQ(r, sentinel);
        }
        r = sentinel;
        EXPECT_EQ(DeprecatedReprojectionPose(model, identity, point, obs)(pose, r), c.valid);
        if (!c.valid) {
            EXPECT_EQ(r, sentinel);
        }
        r = sentinel;
        // The last argument supplies the translation that this functor does not take from its pose
        // block; zero matches the identity pose.
        EXPECT_EQ(ReprojectionRotationP3D(model, identity, obs, Vec3::Zero())(pose, point, r), c.valid);
        if (!c.valid) {
            EXPECT_EQ(r, sentinel);
        }
        EXPECT_EQ(ReprojectionP3D(CameraPose(identity, &model), obs)(point, r), c.valid);
    }
}

TEST(Reprojection, PredictedMinusObservedThroughPoseAndExtrinsic) {
    const UCM model = exact_pinhole();
    // Camera looking along body +y, body turned a quarter about world z and moved.
    Pose extrinsic;
    // Filled row by row. The third column (0, 1, 0) is the camera's viewing axis in the body
    // frame; the second, (0, 0, -1), makes image down body -z.
    extrinsic.R << 1, 0, 0, 0, 0, 1, 0, -1, 0;
    extrinsic.t = Vec3(0.1, 0.2, 0.3);
    const Pose body = rotated(Vec3(0, 0, M_PI / 2), Vec3(1, 2, 3));
    const Vec3 p_camera(0.5, -0.25, 2.0);
    // Camera to body to world: (0.5, -0.25, 2) becomes (0.6, 2.2, 0.55) in the body and (-1.2,
    // 2.6, 3.55) in the world.
    const Vec3 p = body.R * (extrinsic.R * p_camera + extrinsic.t) + body.t;
    // The pixel is (384, 208), so the observation becomes (383, 208), which float holds exactly.
    const Vec2 pixel(256 * 0.25 + 320, 256 * -0.125 + 240);
    const Eigen::Vector2f obs = (pixel - Vec2(1, 0)).cast<float>();  // one pixel left of the projection

    Vec2 r;
    ASSERT_TRUE(ReprojectionPoseP3D<0>(model, extrinsic, obs)(body, p, r));
    // Positive because the residual is predicted minus observed; swapped operands would give -1.
    // The tolerance absorbs the rounding of the rotations.
    EXPECT_NEAR(r.x(), 1.0, 1e-9);
    EXPECT_NEAR(r.y(), 0.0, 1e-9);
    ASSERT_TRUE(ReprojectionP3D_<0>(model, body, extrinsic, obs)(p, r));
    EXPECT_NEAR(r.x(), 1.0, 1e-9);
    ASSERT_TRUE(ReprojectionP3D(CameraPose(body * extrinsic, &model), obs)(p, r));
    EXPECT_NEAR(r.x(), 1.0, 1e-9);
    EXPECT_NEAR(r.y(), 0.0, 1e-9);

    // The rotation functor reads only the rotation of its pose block.
    const ReprojectionRotationP3D rotation(model, extrinsic, obs, body.t);
    Vec2 r1, r2;
    ASSERT_TRUE(rotation(body, p, r1));
    // The far-off translation must have no effect at all, so the residuals are compared exactly.
    ASSERT_TRUE(rotation(Pose(body.R, Vec3(-40, 7, 1e3)), p, r2));
    EXPECT_EQ(r1, r2);
    EXPECT_NEAR(r1.x(), 1.0, 1e-9);
}

// Analytic Jacobians against central differences, on a pinhole and a fisheye rig, at a generic
// pose and point seen by a rig camera with a non-trivial extrinsic.
TEST(Reprojection, AnalyticJacobiansMatchNumericDerivatives) {
    for (const bool fisheye : {false, true}) {
        SCOPED_TRACE(fisheye ? "fisheye" : "pinhole");
        const MultiCameras rig = wq::test::make_builder_rig(2, fisheye);
        const Camera& camera = rig.cameras[1];
        Pose body = rotated(Vec3(0.1, -0.2, 0.3), Vec3(0.4, -0.3, 0.2));
        const Vec3 p_camera(0.7, -0.4, 3.0);
        Vec3 p = body.R * (camera.R * p_camera + camera.t) + body.t;
        const Eigen::Vector2f obs(300.0f, 250.0f);

        const ReprojectionPoseP3D<0> pose_p3d(camera.ucm, camera, obs);
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(pose_p3d, 1e-6, body, p));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(ReprojectionPoseP3D<1>(camera.ucm, camera, obs), 1e-6, body, p));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(ReprojectionP3D_<0>(camera.ucm, body, camera, obs), 1e-6, p));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(ReprojectionP3D_<1>(camera.ucm, body, camera, obs), 1e-6, p));
        EXPECT_TRUE(
            wq::test::analytic_jacobian_matches(DeprecatedReprojectionPose(camera.ucm, camera, p, obs), 1e-6, body));
        EXPECT_TRUE(wq::test::analytic_jacobian_matches(
            ReprojectionP3D(CameraPose(body * camera.extrinsic(), &camera.ucm), obs), 1e-6, p));

        // The translation columns of the pose Jacobian are the negated point Jacobian, which the
        // point-only functor computes by its own route.
        Eigen::Matrix<double, 2, 6> J_pose;
        // The residual depends on p and the body translation through p - t alone, hence the
        // opposite signs. Columns 0 to 2 of J_pose are translation, 3 to 5 rotation.
        Eigen::Matrix<double, 2, 3> J_p, J_p_alone;
        pose_p3d.analytical_derivative(body, p, J_pose, J_p);
        ReprojectionP3D_<0>(camera.ucm, body, camera, obs).analytical_derivative(p, J_p_alone);
        // Two routes round differently, so this bound is relative. The next check is exact, as
        // within one call the columns must be plain negations.
        EXPECT_LE((J_pose.leftCols<3>() + J_p_alone).norm(), 1e-9 * J_p_alone.norm());
        EXPECT_EQ(J_p, -J_pose.leftCols<3>());
    }
}

// A distorted pinhole whose precomputed pose Jacobian is scaled: a derived class that replaces it
// must be honoured by the batch.
struct ScaledPdm : fq::PDCM_<double, 1> {
    using fq::PDCM_<double, 1>::PDCM_;
    // Runs the base computation and triples the result. A batch that called the base routine
    // directly instead of through the virtual call would miss the factor and differ from the
    // single form.
    void precomputed_derivate_pose(const double* M, const double* t, const double* Rb, const double* tb,
                                   const double* Rc, const double* tc, const double* X, double* J,
                                   const double* s) const override {
        fq::PDCM_<double, 1>::precomputed_derivate_pose(M, t, Rb, tb, Rc, tc, X, J, s);
        for (int i = 0; i < 12; ++i) J[i] *= 3.0;
    }
};

// A flag of 1 selects <double, 1>, any other value <double, 0>. The float model stays null, as the
// batch test works with the double derivatives.
UCM make_model(fq::CameraModel_<double>::Type type, int flag, const std::vector<double>& values) {
    const std::span<const double> v(values);
    std::shared_ptr<fq::CameraModel_<double>> md =
        flag == 1 ? fq::createCameraModel_<double, 1>(type, v) : fq::createCameraModel_<double, 0>(type, v);
    return UCM(md, nullptr, type);
}

// The batch Jacobians of ReprojectionPoseP3D against each instance's own analytical_derivative,
// bit for bit: distorted pinholes of both flags, a fisheye, a pinhole and a derived distorted
// pinhole, runs of one pose and extrinsic, runs of one, models alternating inside a run, and every
// third instance.
TEST(Reprojection, BatchPoseJacobiansEqualSingleOnesToTheBit) {
    using Type = fq::CameraModel_<double>::Type;
    const std::vector<double> pdm{752, 480, 458.6, 457.3, 367.2, 248.4, -0.28, 0.074, 1.9e-4, 1.8e-5, 0.01, -0.002, 3e-4};
    std::vector<UCM> models;
    models.push_back(make_model(Type::PDM, 1, pdm));
    models.push_back(make_model(Type::PDM, 0, pdm));
    models.push_back(make_model(Type::PDM, 1, {752, 480, 457.6, 456.1, 379.9, 255.2, -0.283, 0.0739, -3.2e-4, 1.8e-5, 0, 0, 0}));
    models.push_back(make_model(Type::KBCM, 1, {752, 480, 190.0, 190.2, 376.0, 240.0, 0.0034, 0.0007, -0.0023, 0.0003}));
    models.push_back(make_model(Type::PINHOLE, 1, {640, 480, 256, 256, 320, 240}));
    // Built directly, because the factory behind make_model picks the class from type and flag and
    // cannot name this derived one.
    models.push_back(UCM(std::make_shared<ScaledPdm>(std::span<const double>(pdm)), nullptr, Type::PDM));
    // Must stay last: the loops below stop one short of the end to leave it out, and the throw
    // check fetches it with models.back().
    models.push_back(UCM());  // no model: the single form throws
    for (std::size_t i = 0; i + 1 < models.size(); ++i) ASSERT_NE(models[i].derivatives_d(), nullptr) << i;

    std::vector<Pose> extrinsics{rotated(Vec3(0.01, -0.02, 0.015), Vec3(-0.02, 0.06, 0.01)),
                                 rotated(Vec3(-0.012, 0.03, 0.02), Vec3(0.09, 0.062, -0.001))};
    std::vector<Pose> poses;
    for (int k = 0; k < 48; ++k)
        poses.push_back(rotated(Vec3(0.1 + 0.01 * k, -0.2, 0.3 - 0.013 * k), Vec3(0.4 + 0.05 * k, -0.3, 0.2 * k)));
    std::mt19937 rng(7);
    // Depth stays positive, but x/z can reach 1.5 / 0.5 = 3, far outside the image. Such points
    // are compared too, since the derivatives are taken without evaluating the residual first.
    std::uniform_real_distribution<double> lateral(-1.5, 1.5), depth(0.5, 6.0);

    using F = ReprojectionPoseP3D<0>;
    struct Layout {
        const char* name;
        int run;             // instances per (pose, extrinsic) run
        bool alternate_models;
        std::size_t count;
    };
    // With runs of 7, 200 instances make 28 full runs and one of 4. A run length of 1000 exceeds
    // the 33 instances, so they all share one pose and extrinsic.
    const Layout layouts[] = {
        {"runs of 7, one model per run", 7, false, 200},
        {"runs of 1", 1, false, 60},
        {"models alternating inside runs", 5, true, 90},
        {"one run", 1000, false, 33},
    };
    const Eigen::Vector2f obs(300.0f, 250.0f);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        for (std::size_t model = 0; model + 1 < models.size(); ++model) {
            SCOPED_TRACE(model);
            // Sized up front because params keeps pointers into it; growing the vector later would
            // leave them dangling.
            std::vector<Vec3> points(layout.count);
            std::vector<F> functors;
            std::vector<F::Pointers> params;
            for (std::size_t i = 0; i < layout.count; ++i) {
                const std::size_t run = i / std::size_t(layout.run);
                Pose& pose = poses[run % poses.size()];
                const Pose& ext = extrinsics[run % 2];
                // In the alternating layout instance i takes model (model + i) % 6, so the five
                // instances of a run have five different models.
                const UCM& m = layout.alternate_models ? models[(model + i) % (models.size() - 1)] : models[model];
                const Vec3 pc(lateral(rng), lateral(rng), depth(rng));
                points[i] = pose.R * (ext.R * pc + ext.t) + pose.t;
                functors.emplace_back(m, ext, obs);
                params.emplace_back(&pose, &points[i]);
            }
            // Every instance, then every third (gaps between the instances derived together).
            for (const std::size_t step : {std::size_t(1), std::size_t(3)}) {
                // The batch looks up functors and params by the values in this list but writes
                // densely: batch[j] belongs to instance which[j]. For 200 instances and step 3
                // that is 67 results, for 0, 3, up to 198.
                std::vector<std::uint32_t> which;
                for (std::size_t i = 0; i < layout.count; i += step) which.push_back(std::uint32_t(i));
                std::vector<F::Jacobians> batch(which.size());
                F::analytical_derivative_batch(functors.data(), params.data(), which.data(), which.size(), batch.data());
                for (std::size_t j = 0; j < which.size(); ++j) {
                    const std::size_t i = which[j];
                    Eigen::Matrix<double, 2, 6> J_pose;
                    Eigen::Matrix<double, 2, 3> J_p;
                    functors[i].analytical_derivative(*std::get<0>(params[i]), points[i], J_pose, J_p);
                    // memcmp is stricter than ==: it tells -0.0 from 0.0, and it accepts a NaN if
                    // the bits are identical.
                    ASSERT_EQ(std::memcmp(J_pose.data(), std::get<0>(batch[j]).data(), sizeof(J_pose)), 0) << i;
                    ASSERT_EQ(std::memcmp(J_p.data(), std::get<1>(batch[j]).data(), sizeof(J_p)), 0) << i;
                }
            }
        }
    }

    // A model without derivatives throws from the batch as from the single form.
    Pose pose;
    Vec3 point(0, 0, 2);
    const F no_model(models.back(), extrinsics[0], obs);
    const F::Pointers p{&pose, &point};
    const std::uint32_t first = 0;
    F::Jacobians J;
    EXPECT_THROW(F::analytical_derivative_batch(&no_model, &p, &first, 1, &J), std::runtime_error);
}

TEST(Reprojection, VariantOneIsRobustWithMultiplierTwo) {
    using T0 = lma::FunctorTraits<ReprojectionPoseP3D<0>>;
    using T1 = lma::FunctorTraits<ReprojectionPoseP3D<1>>;
    static_assert(!std::is_base_of_v<lma::RobustBase, ReprojectionPoseP3D<0>>);
    static_assert(std::is_base_of_v<lma::RobustBase, ReprojectionPoseP3D<1>>);
    static_assert(std::is_base_of_v<lma::RobustBase, ReprojectionP3D_<1>>);
    static_assert(T0::analytic && T1::analytic);
    // With no analytic derivative, this functor has nothing to compare in the Jacobian test above.
    static_assert(!lma::FunctorTraits<ReprojectionRotationP3D>::analytic);
    const UCM model = exact_pinhole();
    const Pose identity;
    const Eigen::Vector2f obs(0, 0);
    EXPECT_EQ(ReprojectionPoseP3D<1>(model, identity, obs).k, 2.0);
    EXPECT_EQ(ReprojectionP3D_<1>(model, identity, identity, obs).k, 2.0);
}

}  // namespace
