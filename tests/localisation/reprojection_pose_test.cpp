#include "slam/localisation/reprojection_pose.h"

#include "localisation_fixtures.h"
#include "tests/support/jacobian_check.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace loc_test;

// The analytic Jacobian (the model's derivate_pose) against central differences through the
// solver's own increments, on every match of a pinhole and a fisheye rig of the factory.
TEST(ReprojectionPose, JacobianMatchesNumericDerivativesOnPinholeAndFisheye) {
    for (const bool fisheye : {false, true}) {
        SCOPED_TRACE(fisheye ? "fisheye" : "pinhole");
        const Scene s = make_scene(fisheye ? fisheye_rig() : pinhole_rig(), truth_pose(),
                                   {.per_camera = 15, .outlier_ratio = 0.0});
        fq::Transform_<float> pose = perturbed(s.truth, 1.0, 0.05).transform<float>();
        for (const w::Range& r : s.base.ranges)
            for (std::uint64_t i = r.first; i < r.end; ++i) {
                const ReprojectionPose<float, 1> f(3.0f, s.base.cameras.cameras[r.camera], s.base.p3ds[i],
                                                   s.base.p2ds[i]);
                EXPECT_TRUE(wq::test::analytic_jacobian_matches(f, 2e-2, pose)) << "match " << i;
            }
    }
}

TEST(ReprojectionPose, ResidualValidityAndConstruction) {
    const fq::MultiCameras_<float> rig = pinhole_rig();
    const fq::Transform_<float> body;
    // A point straight ahead of the camera, 2 m away, and its pixel.
    const fq::CameraPose_<float> cam = rig.cameras[0].compose(body);
    const Eigen::Vector3f X = cam.R * Eigen::Vector3f(0.1f, -0.2f, 2.0f) + cam.t;
    Eigen::Vector2f px;
    ASSERT_TRUE(cam.project(X, px, true));
    const Eigen::Vector2f obs = px + Eigen::Vector2f(1.5f, -2.0f);
    const ReprojectionPose<float, 0> f(0.0f, rig.cameras[0], X, obs);
    Eigen::Vector2f r;
    ASSERT_TRUE(f(body, r));
    EXPECT_NEAR(r.x(), -1.5f, 1e-3f);
    EXPECT_NEAR(r.y(), 2.0f, 1e-3f);

    const Eigen::Vector3f behind = cam.R * Eigen::Vector3f(0, 0, -2) + cam.t;
    using Plain = ReprojectionPose<float, 0>;
    EXPECT_FALSE(Plain(0.0f, rig.cameras[0], behind, obs)(body, r));
    const Eigen::Vector2f nan_obs(std::numeric_limits<float>::quiet_NaN(), 1.0f);
    EXPECT_FALSE(Plain(0.0f, rig.cameras[0], X, nan_obs)(body, r));

    // The robust variant carries its factor in the estimator the solver reads.
    const ReprojectionPose<float, 1> robust(3.75f, rig.cameras[0], X, obs);
    EXPECT_EQ(lma::estimator_of(robust).k, 3.75f);
    static_assert(lma::FunctorTraits<ReprojectionPose<float, 1>>::robust);
    static_assert(!lma::FunctorTraits<ReprojectionPose<float, 0>>::robust);
    static_assert(lma::FunctorTraits<ReprojectionPose<float, 0>>::analytic);

    // No model, or a model without pose derivatives: refused when built.
    fq::Camera_<float> none(fq::Transform_<float>(), nullptr);
    EXPECT_THROW(Plain(0.0f, none, X, obs), std::invalid_argument);
    const std::vector<float> ucma{640, 400, 280, 280, 320, 200, 0.5f};
    fq::Camera_<float> alpha(fq::Transform_<float>(), fq::CameraModel_<float>::create(Types::UCMALPHA, ucma));
    ASSERT_TRUE(alpha.model);
    using Robust = ReprojectionPose<float, 1>;
    EXPECT_THROW(Robust(3.0f, alpha, X, obs), std::invalid_argument);
}

}  // namespace
