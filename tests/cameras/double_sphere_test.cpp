// The double-sphere model: the projection domain of the checking variant, the back-projection
// radius, the origin and NaN input, replaceable Jacobian kernels, and the link to the unified model
// (α = 0), checked against OpenCV's omnidirectional projection.
#include "wide_angle_test_helpers.h"

#include "slam/cameras/double_sphere.h"
#include "slam/cameras/ucm.h"

#include <gtest/gtest.h>
#include <opencv2/ccalib/omnidir.hpp>

#include <random>

namespace camtest {
namespace {

// Image size, focal lengths and principal point are the same for all tests that use this helper;
// pixel arithmetic further down relies on fx = 350 and the centre (321, 239).
std::vector<double> ds_values(double xi, double alpha) { return {640, 480, 350, 355, 321, 239, xi, alpha}; }

// w2 of the domain z > −w2·‖P‖ (Usenko et al. 2018, eq. 43).
double domain_w2(double xi, double alpha) {
    // The two branches meet at α = 0.5 with w1 = 1. For ξ = −0.2, α = 0.6: w1 = 0.4/0.6 ≈ 0.667
    // and w2 ≈ 0.467/0.879 ≈ 0.53.
    const double w1 = alpha > 0.5 ? (1 - alpha) / alpha : alpha / (1 - alpha);
    return (w1 + xi) / std::sqrt(2 * w1 * xi + xi * xi + 1);
}

// Tests one point just inside and one just outside the cone z = −w2·‖P‖. The bound scales with
// ‖P‖, so the factor 2.5 must not affect the outcome.
template <typename T>
void check_domain_edge(double xi, double alpha) {
    SCOPED_TRACE(testing::Message() << "xi=" << xi << " alpha=" << alpha << " T=" << typeid(T).name());
    const double w2 = domain_w2(xi, alpha);
    // At w2 = 1 the outer point would need a cosine below −1, which no direction has.
    ASSERT_LT(w2, 1.0);
    expect_domain_edge<T>(make<fq::DSCM_<T, 1>>(ds_values(xi, alpha)), make<fq::DSCM_<T, 0>>(ds_values(xi, alpha)),
                          2.5 * at_cosine(-w2 * (1 - 1e-5)), 2.5 * at_cosine(-w2 * (1 + 1e-5)));
}

TEST(DoubleSphere, DomainOfTheCheckingVariant) {
    // The middle pair has α below 0.5 and the others above, so both branches of w1 are used.
    for (const auto& [xi, alpha] : {std::pair{-0.2, 0.6}, std::pair{0.5, 0.45}, std::pair{0.1, 0.7}}) {
        check_domain_edge<double>(xi, alpha);
        check_domain_edge<float>(xi, alpha);
    }
    // α = 0.5, ξ = 0: w1 = 1 and w2 = 1; only the backward axis is outside.
    const auto half = make<fq::DSCM_<double, 1>>(ds_values(0.0, 0.5));
    // The bound is strict: z = −1 is not greater than −1. A sideways shift of 1e-3 makes ‖P‖ about
    // 1.0000005, and z then lies inside.
    EXPECT_FALSE(project(half, {0, 0, -1}).ok);
    EXPECT_TRUE(project(half, {1e-3, 0, -1}).ok);
}

TEST(DoubleSphere, OriginNaNAndInfinity) {
    const auto checking = make<fq::DSCM_<double, 1>>(ds_values(-0.2, 0.6));
    const auto no_check = make<fq::DSCM_<double, 0>>(ds_values(-0.2, 0.6));
    const Projection origin = project(checking, Eigen::Vector3d::Zero());
    // At the origin the domain test reads 0 > 0 and fails. Without the test the projection divides
    // zero by zero, reports success and leaves a pixel that is not finite.
    EXPECT_FALSE(origin.ok);
    EXPECT_TRUE(all_nan(origin.px));
    const Projection origin0 = project(no_check, Eigen::Vector3d::Zero());
    EXPECT_TRUE(origin0.ok);
    EXPECT_FALSE(origin0.px.allFinite());

    for (const Eigen::Vector3d& P : {Eigen::Vector3d(kNaN, 0, 1), Eigen::Vector3d(0, kNaN, 1), Eigen::Vector3d(0, 0, kNaN)}) {
        // NaN is rejected by both variants, so this test does not depend on the domain check. The
        // casts give the list a single element type.
        for (const fq::CameraModel_<double>* m : {static_cast<const fq::CameraModel_<double>*>(&checking),
                                                  static_cast<const fq::CameraModel_<double>*>(&no_check)}) {
            const Projection p = project(*m, P);
            EXPECT_FALSE(p.ok);
            EXPECT_TRUE(all_nan(p.px));
        }
    }
    // An infinite coordinate is not a NaN: it passes that test.
    EXPECT_TRUE(project(no_check, {kInf, 0, 1}).ok);
    const Ray r = raytrace(checking, {kNaN, 240});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(all_nan(r.ray));
}

TEST(DoubleSphere, BackProjectionRadius) {
    // α = 0.6: pixels beyond r² = 1/(2α − 1) = 5 have no ray.
    const auto m = make<fq::DSCM_<double, 0>>(ds_values(-0.2, 0.6));
    // Inverts the pixel scaling: the x offset divided by fx gives √r2, and v = 239 makes the y
    // part zero.
    auto pixel_at_r2 = [](double r2) { return Eigen::Vector2d(321 + std::sqrt(r2) * 350, 239); };
    const Ray beyond = raytrace(m, pixel_at_r2(5 * (1 + 1e-9)));
    EXPECT_FALSE(beyond.ok);
    EXPECT_TRUE(all_nan(beyond.ray));
    const Ray inside = raytrace(m, pixel_at_r2(5 * (1 - 1e-9)));
    ASSERT_TRUE(inside.ok);
    EXPECT_TRUE(inside.ray.allFinite());
    // Back-projected rays have unit length, even this close to the bound.
    EXPECT_NEAR(inside.ray.norm(), 1.0, 1e-12);

    // α = 0.75, fx = fy = 256: the bound 2 and r² = 1² + 1² are exact; a pixel on the bound is
    // accepted in both precisions.
    const std::vector<double> exact = {640, 480, 256, 256, 320, 240, 0.3, 0.75};
    // 576 = 320 + 256 and 496 = 240 + 256 give normalised coordinates of exactly 1, and 1/(2·0.75
    // − 1) is exactly 2. The third pixel has x ≈ 1.00004, so r² ≈ 2.00008 is beyond the bound.
    EXPECT_TRUE(raytrace(make<fq::DSCM_<double, 1>>(exact), {576, 496}).ok);
    EXPECT_TRUE(raytrace(make<fq::DSCM_<float, 1>>(exact), {576, 496}).ok);
    EXPECT_FALSE(raytrace(make<fq::DSCM_<double, 1>>(exact), {576.01, 496}).ok);

    // α = 0.5 accepts every pixel.
    const auto half = make<fq::DSCM_<float, 1>>(ds_values(0.2, 0.5));
    // Here 2α − 1 is zero, so the term under the root stays 1 however far the pixel is from the
    // centre.
    const Ray far = raytrace(half, {1e5, -1e5});
    EXPECT_TRUE(far.ok);
    EXPECT_NEAR(far.ray.norm(), 1.0, 1e-5);
}

TEST(DoubleSphere, PrincipalPointIsTheOpticalAxis) {
    for (const auto& [xi, alpha] : {std::pair{0.0, 0.0}, std::pair{-0.2, 0.6}, std::pair{0.9, 0.3}, std::pair{0.5, 0.5}}) {
        for (const Ray& r : {raytrace(make<fq::DSCM_<double, 1>>(ds_values(xi, alpha)), {321, 239}),
                             raytrace(make<fq::DSCM_<float, 0>>(ds_values(xi, alpha)), {321, 239})}) {
            EXPECT_TRUE(r.ok);
            // The normalised coordinates are exactly zero at the principal point, so x and y are
            // too. z passes through a root and a division and may carry rounding.
            EXPECT_EQ(r.ray.x(), 0.0);
            EXPECT_EQ(r.ray.y(), 0.0);
            EXPECT_NEAR(r.ray.z(), 1.0, 1e-7) << xi << " " << alpha;
        }
    }
}

TEST(DoubleSphere, CrossJacobianEntriesFollowTheFocalRatio) {
    // The two numbers have to match fx and fy in ds_values.
    expect_cross_entries_follow_focal_ratio(make<fq::DSCM_<double, 1>>(ds_values(-0.2, 0.6)), 350.0, 355.0);
}

// The three kernels are virtual: a derived model's replacements are what the derivative interface
// runs.
TEST(DoubleSphere, DerivedModelsReplaceTheJacobianKernels) {
    // Each replacement writes its own constant, so the value found in the result tells which
    // kernel ran.
    struct Replaced : fq::DSCM_<double, 1> {
        using fq::DSCM_<double, 1>::DSCM_;
        void derivate_p3d_(const Mat3&, const Vec3&, const Vec3&, Mat23& J) const override { J.setConstant(1); }
        void derivate_p3d_(const Mat3&, const Vec3&, const Mat3&, const Vec3&, const Vec3&, Mat23& J) const override {
            J.setConstant(2);
        }
        void precomputed_derivate_pose_(const double*, const double*, const double*, const double*, const double*,
                                        const double*, const double*, double* J, const double*) const override {
            // The pose kernel gets a raw array; 12 is the size of the 2×6 Jacobian.
            std::fill(J, J + 12, 3.0);
        }
    };
    const std::vector<double> v = ds_values(-0.2, 0.6);
    const Replaced model{std::span<const double>(v)};
    // Calling through the base reference makes the replacements reachable by virtual dispatch
    // alone.
    const fq::CameraModelDerivatives<double>& d = model;
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    const Eigen::Vector3d t = Eigen::Vector3d::Zero(), X(0.1, 0.2, 1);
    Eigen::Matrix<double, 2, 3> J;
    Eigen::Matrix<double, 2, 6> Jpose;
    d.derivate_p3d(I, t, X, J);
    EXPECT_TRUE((J.array() == 1).all());
    d.derivate_p3d(I, t, I, t, X, J);
    EXPECT_TRUE((J.array() == 2).all());
    d.derivate_pose(I, t, I, t, X, Jpose);
    EXPECT_TRUE((Jpose.array() == 3).all());
}

// With α = 0 the double sphere is the unified model with the same ξ: D = ξ·‖P‖ + z.
TEST(DoubleSphere, AlphaZeroIsTheUnifiedModelAndMatchesOpenCv) {
    for (double xi : {-0.3, 0.4, 0.9}) {
        SCOPED_TRACE(xi);
        const std::vector<double> v = {752, 480, 285.3, 286.1, 370.4, 242.7, xi, 0.0};
        const auto ds = make<fq::DSCM_<double, 0>>(v);
        // The unified model takes the same list without its last value, α.
        const auto ucm = make<fq::UCM_<double, 0>>({v.begin(), v.end() - 1});
        const cv::Matx33d K(v[2], 0, v[4], 0, v[3], v[5], 0, 0, 1);
        std::mt19937 rng(8);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<cv::Vec3d> points;
        while (points.size() < 100) {
            const cv::Vec3d p(u(rng), u(rng), 1.5 * u(rng) + 1.0);
            // Keeps points well inside the domain, where z/‖P‖ must exceed −ξ: for ξ = −0.3 the
            // cosine has to be above 0.4 instead of 0.3, for the positive ξ above 0.1.
            if (p[2] / cv::norm(p) > std::max(0.1, -xi + 0.1)) points.push_back(p);
        }
        cv::Mat image;
        // The matrix wraps the vector's memory without copying it. Zero rotation, translation and
        // distortion leave the pure camera model to compare.
        cv::omnidir::projectPoints(cv::Mat(1, int(points.size()), CV_64FC3, points.data()), image, cv::Vec3d(0, 0, 0),
                                   cv::Vec3d(0, 0, 0), K, xi, cv::Vec4d(0, 0, 0, 0));
        for (int i = 0; i < int(points.size()); ++i) {
            const Eigen::Vector3d P(points[i][0], points[i][1], points[i][2]);
            const Projection a = project(ds, P), b = project(ucm, P);
            ASSERT_TRUE(a.ok && b.ok);
            const cv::Vec2d expected = image.at<cv::Vec2d>(0, i);
            // The tolerance grows with the coordinate: about 3e-7 for a pixel near 300.
            EXPECT_NEAR(a.px.x(), expected[0], 1e-9 * (1 + std::abs(expected[0])));
            EXPECT_NEAR(a.px.y(), expected[1], 1e-9 * (1 + std::abs(expected[1])));
            EXPECT_LE((a.px - b.px).norm(), 1e-9);
            EXPECT_LE((raytrace(ds, a.px).ray - raytrace(ucm, a.px).ray).norm(), 1e-12);
        }
    }
}

}  // namespace
}  // namespace camtest
