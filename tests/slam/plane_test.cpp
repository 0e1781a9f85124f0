// Pinhole camera, planes, plane fit and the quadrilateral test, with the composition of a body
// pose and a camera extrinsic.
#include "slam/cameras/camera_to_world.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/core/angle.h"
#include "slam/core/pinhole_camera.h"
#include "slam/core/plane.h"
#include "slam/core/quad.h"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// With focal length 500 and centre (320, 240), a point with x/z = 0.5 lands at u = 500 · 0.5 + 320
// = 570. These values are exact in binary, so the tests can compare with EXPECT_EQ.
w::PinholeCameraModel model_500() {
    w::PinholeCameraModel m;
    m.f = {500, 500};
    m.c = {320, 240};
    return m;
}

// ---------------------------------------------------------------- pinhole camera

TEST(PlanePinhole, ProjectionTable) {
    const w::PinholeCameraModel m = model_500();
    struct Case {
        Eigen::Vector3d p;
        bool ok;
        Eigen::Vector2d uv;  // checked when finite
    };
    // For (1, 1, -2) both ratios are -0.5, giving 320 - 250 = 70 and 240 - 250 = -10. The return
    // value follows u alone, so a caller who needs a finite v must test it.
    const Case cases[] = {
        {{0, 0, 1}, true, {320, 240}},
        {{1, 0, 2}, true, {570, 240}},
        {{0, 0, -1}, true, {320, 240}},      // behind the camera: still projects
        {{1, 1, -2}, true, {70, -10}},       // mirrored through the centre
        {{1, 0, 0}, false, {kInf, kNaN}},    // u infinite
        {{0, 1, 0}, false, {kNaN, kInf}},    // u = 0/0
        {{kNaN, 0, 1}, false, {kNaN, 240}},
        {{0, kNaN, 1}, true, {320, kNaN}},   // v is not tested
    };
    for (const Case& c : cases) {
        // No row expects -7, so an output left unwritten fails the checks below, in the refused
        // rows too.
        Eigen::Vector2d uv(-7, -7);
        EXPECT_EQ(m.project(c.p, uv), c.ok) << c.p.transpose();
        for (int i = 0; i < 2; ++i) {
            if (std::isnan(c.uv[i]))
                EXPECT_TRUE(std::isnan(uv[i])) << c.p.transpose();
            else
                EXPECT_EQ(uv[i], c.uv[i]) << c.p.transpose();  // uv is always written
        }
    }
}

TEST(PlanePinhole, RaytraceInvertsProjectionAndWorldFormUsesInversePose) {
    const w::PinholeCameraModel m = model_500();
    EXPECT_EQ(m.raytrace(Eigen::Vector2d(570, 240)), Eigen::Vector3d(0.5, 0, 1));
    Eigen::Vector3d ray;
    // This pixel came from (1, 1, -2) in the table above, yet the ray has z = 1: the side of the
    // camera is lost.
    m.raytrace(Eigen::Vector2d(70, -10), ray);
    EXPECT_EQ(ray, Eigen::Vector3d(-0.5, -0.5, 1));

    std::mt19937 rng(3);
    // Several u(rng) calls share one argument list, where C++ leaves the evaluation order open, so
    // the seed need not give the same points on every compiler. The checks hold for any draw.
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 20; ++i) {
        const Eigen::Vector3d pc(u(rng), u(rng), 2 + u(rng));
        Eigen::Vector2d uv;
        ASSERT_TRUE(m.project(pc, uv));
        const Eigen::Vector3d r = m.raytrace(uv);
        EXPECT_NEAR((r - pc / pc.z()).norm(), 0, 1e-12);

        // A camera pose world ← camera: the world point T·pc projects where pc does.
        Eigen::Vector3d axis(u(rng), u(rng), u(rng));
        const fq::Transform_<double> T(Eigen::AngleAxisd(2 * u(rng), axis.normalized()).toRotationMatrix(),
                                       Eigen::Vector3d(u(rng), u(rng), u(rng)));
        Eigen::Vector2d uv_world;
        // T maps camera to world, so project has to apply its inverse to get back to pc; applying
        // T itself would give another pixel.
        ASSERT_TRUE(m.project(T, T * pc, uv_world));
        EXPECT_NEAR((uv_world - uv).norm(), 0, 1e-9);
    }
}

TEST(PlanePinhole, ResidualBoundsAreInclusiveAndLeaveROnRefusal) {
    w::PinholeCamera cam;
    // The cast assigns only the base part, the focal lengths and centre; the image size is set
    // separately.
    static_cast<w::PinholeCameraModel&>(cam) = model_500();
    cam.width = 640;
    cam.height = 480;
    // A camera-frame point at depth 1 projecting to pixel (u, v).
    const auto at = [](double u, double v) { return Eigen::Vector3d((u - 320) / 500, (v - 240) / 500, 1); };
    struct Case {
        Eigen::Vector3d p;
        bool ok;
    };
    // The last accepted coordinate is size minus one: for width 640, u = 639 passes and 639.5 is
    // refused. The last two rows already fail in the projection.
    const Case cases[] = {
        {at(639, 479), true},  {at(0, 0), true},         {at(320, 240), true},
        {at(639.5, 100), false}, {at(100, 479.5), false}, {at(-0.01, 100), false},
        {at(100, -0.01), false}, {{1, 0, 0}, false},      {{kNaN, 0, 1}, false},
    };
    const Eigen::Vector2d obs(100, 200);
    for (const Case& c : cases) {
        Eigen::Vector2d r(42, 43);
        EXPECT_EQ(cam.residual(obs, c.p, r), c.ok) << c.p.transpose();
        if (c.ok) {
            Eigen::Vector2d uv;
            cam.project(c.p, uv);
            // The residual is projected minus observed: pixel (0, 0) against (100, 200) gives
            // (-100, -200).
            EXPECT_NEAR((r - (uv - obs)).norm(), 0, 1e-9);
        } else {
            EXPECT_EQ(r, Eigen::Vector2d(42, 43));
        }
    }
    // Extreme image sizes form their last index without overflow.
    cam.width = std::numeric_limits<std::int32_t>::min();
    Eigen::Vector2d r(1, 1);
    // One less than the 32-bit minimum does not fit in 32 bits; if it wrapped to the maximum, u =
    // 0 would count as inside and be accepted.
    EXPECT_FALSE(cam.residual(obs, at(0, 0), r));
}

// ---------------------------------------------------------------- planes

TEST(PlaneProjection, PointOntoPlane) {
    // A plane is (n, d) with n·p + d = 0, here z = 2. The point's signed distance is 5 - 2 = 3,
    // and taking 3n away leaves z = 2.
    EXPECT_EQ(w::project_on_plan(Eigen::Vector4d(0, 0, 1, -2), Eigen::Vector3d(3, 4, 5)), Eigen::Vector3d(3, 4, 2));
    // Any unit normal: the result lies on the plane and differs from p along the normal only.
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int i = 0; i < 20; ++i) {
        const Eigen::Vector3d n = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
        const Eigen::Vector4d plane(n.x(), n.y(), n.z(), u(rng));
        const Eigen::Vector3d p(u(rng), u(rng), u(rng));
        const Eigen::Vector3d q = w::project_on_plan(plane, p);
        EXPECT_NEAR(n.dot(q) + plane[3], 0, 1e-12);
        EXPECT_NEAR((p - q).cross(n).norm(), 0, 1e-12);
    }
}

TEST(PlaneProjection, PixelRayOntoPlane) {
    const std::vector<double> values = {640, 480, 500, 500, 320, 240};
    const std::vector<float> valuesf(values.begin(), values.end());
    const UCM ucm(fq::CameraModel_<double>::create(fq::CameraModelTypeCodes::PINHOLE, values),
                  fq::CameraModel_<float>::create(fq::CameraModelTypeCodes::PINHOLE, valuesf),
                  fq::CameraModelTypeCodes::PINHOLE);
    const Eigen::Vector4d plane(0, 0, 1, -2);
    EXPECT_EQ(w::project_on_plan(plane, CameraPose(fq::Transform_<double>(), &ucm), Eigen::Vector2d(320, 240)),
              Eigen::Vector3d(0, 0, 2));

    // A moved camera: the result is on the plane and projects back to the pixel.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 20; ++i) {
        // The tilt stays within 0.3 rad and pixel offsets within 200/500 = 0.4 per axis, at worst
        // about 0.51 rad off the optical axis. The sum is short of a right angle, so each ray
        // meets the plane in front of the camera.
        const Eigen::Matrix3d R = Eigen::AngleAxisd(0.3 * u(rng), Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized())
                                      .toRotationMatrix();
        const CameraPose pose(fq::Transform_<double>(R, Eigen::Vector3d(u(rng), u(rng), -1 + 0.5 * u(rng))), &ucm);
        const Eigen::Vector2d pixel(320 + 200 * u(rng), 240 + 200 * u(rng));
        const Eigen::Vector3d X = w::project_on_plan(plane, pose, pixel);
        EXPECT_NEAR(X.z(), 2, 1e-12);
        Eigen::Vector2d back;
        ASSERT_TRUE(ucm.project(Eigen::Vector3d(R.transpose() * (X - pose.t)), back));
        EXPECT_NEAR((back - pixel).norm(), 0, 1e-9);
    }
    // A ray parallel to the plane, and a pose without intrinsics.
    Eigen::Matrix3d sideways;  // the optical axis along world x
    sideways << 0, 0, 1, 0, 1, 0, -1, 0, 0;
    // The viewing ray is (1, 0, 0), at right angles to the normal, so no intersection exists. The
    // function returns just a point, and non-finite coordinates are how a caller learns of it.
    EXPECT_FALSE(w::project_on_plan(plane, CameraPose(fq::Transform_<double>(sideways, Eigen::Vector3d::Zero()), &ucm),
                                    Eigen::Vector2d(320, 240))
                     .allFinite());
    EXPECT_TRUE(w::project_on_plan(plane, CameraPose(), Eigen::Vector2d(320, 240)).hasNaN());
}

TEST(PlaneFit, FourPointsAtHeightOne) {
    const std::vector<Eigen::Vector3d> pts = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    w::PlaneEquationFrom3DPoints<double> fit;
    const Eigen::Vector4d& e = fit.compute_plane(pts.begin(), pts.end(), pts.size());
    // The result refers to a member of the fit object, so a caller who fits again must copy it
    // first, as the tests below do.
    EXPECT_EQ(&e, &fit.equation);
    // The normal may come out with either orientation, so the checks use |e[2]| and the relation d
    // = -e[2], which holds for both signs at height 1.
    EXPECT_NEAR(std::abs(e[2]), 1, 1e-12);
    EXPECT_NEAR(e[0], 0, 1e-12);
    EXPECT_NEAR(e[1], 0, 1e-12);
    EXPECT_NEAR(e[3], -e[2], 1e-12);  // (0, 0, ±1, ∓1)
    EXPECT_NEAR((fit.centroid - Eigen::Vector3d(0.5, 0.5, 1)).norm(), 0, 1e-15);
}

TEST(PlaneFit, NoisyPointsAgainstEigenHyperplaneFit) {
    // Reference: the least-squares normal is the eigenvector of the smallest eigenvalue of the
    // scatter matrix, computed here by Eigen's self-adjoint solver.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-2, 2);
    std::normal_distribution<double> noise(0, 0.01);
    for (int trial = 0; trial < 10; ++trial) {
        const Eigen::Vector3d n = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
        const double d = u(rng);
        const Eigen::Vector3d e1 = n.unitOrthogonal(), e2 = n.cross(e1);
        std::vector<Eigen::Vector3d> pts;
        // The point -d·n is the one on the plane nearest the origin. Noise of 0.01 is far below
        // the in-plane spread of ±2, so the smallest eigenvalue clearly belongs to the normal.
        for (int i = 0; i < 40; ++i) pts.push_back(-d * n + u(rng) * e1 + u(rng) * e2 + noise(rng) * n);
        w::PlaneEquationFrom3DPoints<double> fit;
        const Eigen::Vector4d e = fit.compute_plane(pts.begin(), pts.end(), pts.size());

        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const auto& p : pts) mean += p;
        mean /= double(pts.size());
        Eigen::Matrix3d S = Eigen::Matrix3d::Zero();
        for (const auto& p : pts) S += (p - mean) * (p - mean).transpose();
        // Eigen returns the eigenvalues in increasing order, so column 0 is the direction of least
        // scatter. Its sign is arbitrary, hence the absolute value below.
        const Eigen::Vector3d ref = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(S).eigenvectors().col(0);
        EXPECT_NEAR(e.head<3>().norm(), 1, 1e-12);
        EXPECT_NEAR(std::abs(e.head<3>().dot(ref)), 1, 1e-10);
        EXPECT_NEAR(e.head<3>().dot(fit.centroid) + e[3], 0, 1e-12);
    }
}

TEST(PlaneFit, DegenerateSetsGiveAUnitNormalOrthogonalToTheirSpan) {
    w::PlaneEquationFrom3DPoints<double> fit;
    // Collinear points along x.
    const std::vector<Eigen::Vector3d> line = {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}};
    // Many planes contain this line, so only the zero x component of the normal is fixed. The fit
    // object is reused for all three sets, so nothing may carry over.
    Eigen::Vector4d e = fit.compute_plane(line.begin(), line.end(), line.size());
    EXPECT_NEAR(e.head<3>().norm(), 1, 1e-12);
    EXPECT_NEAR(e[0], 0, 1e-12);
    // Two points and a single point.
    const std::vector<Eigen::Vector3d> two = {{0, 0, 0}, {0, 0, 1}};
    e = fit.compute_plane(two.begin(), two.end(), two.size());
    EXPECT_NEAR(e.head<3>().norm(), 1, 1e-12);
    EXPECT_NEAR(e[2], 0, 1e-12);
    const std::vector<Eigen::Vector3d> one = {{1, 2, 3}};
    e = fit.compute_plane(one.begin(), one.end(), one.size());
    EXPECT_NEAR(e.head<3>().norm(), 1, 1e-12);
    EXPECT_NEAR(e.head<3>().dot(Eigen::Vector3d(1, 2, 3)) + e[3], 0, 1e-12);
}

// ---------------------------------------------------------------- quadrilaterals

TEST(PlaneAngle, LawOfCosinesAndNaNCases) {
    const Eigen::Vector2d o(0, 0), x(1, 0), y(0, 2), xy(1, 1);
    // The angle is taken at the second argument and given in degrees: x, o, y form a right angle
    // at the origin.
    EXPECT_NEAR(angle(x, o, y), 90, 1e-12);
    EXPECT_NEAR(angle(x, o, xy), 45, 1e-12);
    // The tolerance is wider because an arccosine is ill-conditioned near -1: an error of 1.1e-16
    // in the cosine moves the angle by about 8.5e-7 degrees.
    EXPECT_NEAR(angle(Eigen::Vector2d(-1, 0), o, x), 180, 1e-6);
    EXPECT_TRUE(std::isnan(angle(o, o, x)));  // b coincides with a
}

TEST(PlaneQuad, InsideEdgeOutsideTupleEqualsVector) {
    const Eigen::Vector2d q0(0, 0), q1(1, 0), q2(1, 1), q3(0, 1);
    const Quad quad(q0, q1, q2, q3);
    const QuadCorners corners = {q0, q1, q2, q3, Eigen::Vector2d(50, 50)};  // extra elements ignored
    struct Case {
        Eigen::Vector2d p;
        bool inside;
    };
    // Points on an edge or corner count as outside, and so do points with a NaN or infinite
    // coordinate.
    const Case cases[] = {
        {{0.5, 0.5}, true},   {{0.01, 0.99}, true},  {{0.999, 0.001}, true},
        {{1.5, 0.5}, false},  {{1, 0.5}, false},     {{0.5, 0}, false},    {{0, 0.5}, false},
        {{0.5, 1}, false},    {{0, 0}, false},       {{1, 1}, false},      {{-0.1, -0.1}, false},
        {{0.5, -3}, false},   {{kNaN, 0.5}, false},  {{0.5, kInf}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_inside_quad(c.p, quad), c.inside) << c.p.transpose();
        EXPECT_EQ(is_inside_quad(c.p, corners), c.inside) << c.p.transpose();
    }
    // A convex, non-square quadrilateral given clockwise.
    const Quad kite(Eigen::Vector2d(0, 0), Eigen::Vector2d(-1, 2), Eigen::Vector2d(0, 5), Eigen::Vector2d(1, 2));
    EXPECT_TRUE(is_inside_quad(Eigen::Vector2d(0, 1), kite));
    EXPECT_TRUE(is_inside_quad(Eigen::Vector2d(0.5, 2.2), kite));
    // At y = 0.5 the kite reaches only x = 0.25, so this point is outside although it lies within
    // the bounding box.
    EXPECT_FALSE(is_inside_quad(Eigen::Vector2d(0.9, 0.5), kite));
    EXPECT_FALSE(is_inside_quad(Eigen::Vector2d(0, 5.5), kite));
}

TEST(PlaneQuad, FewerThanFourCornersIsOutside) {
    QuadCorners corners = {{0, 0}, {1, 0}, {1, 1}};
    // This point lies inside the triangle of the three corners, so the refusal comes from the
    // corner count.
    EXPECT_FALSE(is_inside_quad(Eigen::Vector2d(0.6, 0.3), corners));
    corners.clear();
    EXPECT_FALSE(is_inside_quad(Eigen::Vector2d(0, 0), corners));
}

// ---------------------------------------------------------------- body pose ∘ camera extrinsic

TEST(PlaneCameraToWorld, ComposesBodyPoseWithExtrinsic) {
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 10; ++i) {
        const auto random_transform = [&] {
            Eigen::Vector3d axis(u(rng), u(rng), u(rng));
            return fq::Transform_<double>(Eigen::AngleAxisd(3 * u(rng), axis.normalized()).toRotationMatrix(),
                                          Eigen::Vector3d(u(rng), u(rng), u(rng)));
        };
        const fq::Transform_<double> body = random_transform(), ext = random_transform();
        const fq::Transform_<double> c = camera_to_world(body, ext);
        // A camera-frame point reaches the world through the body.
        const Eigen::Vector3d pc(u(rng), u(rng), u(rng));
        // The extrinsic acts first, taking camera to body, then the body pose leads to the world;
        // swapping the arguments gives a different transform in general.
        EXPECT_NEAR((c * pc - body * (ext * pc)).norm(), 0, 1e-12);
        const fq::Transform_<double> same = camera_to_world(fq::Transform_<double>(), ext);
        // The default transform is the identity, and multiplying by ones and adding zeros does not
        // round, so the comparison is exact.
        EXPECT_EQ(same.R, ext.R);
        EXPECT_EQ(same.t, ext.t);
    }
}

}  // namespace
