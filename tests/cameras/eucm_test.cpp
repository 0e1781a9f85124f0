// The extended unified model: the projection domain of the checking variant, the back-projection
// radius, the origin and NaN input, and its equality with the unified model in the α form for β = 1.
#include "wide_angle_test_helpers.h"

#include "slam/cameras/eucm.h"
#include "slam/cameras/ucma.h"

#include <gtest/gtest.h>

#include <random>

namespace camtest {
namespace {

// Values in constructor order: width, height, fx, fy, u0, v0, α, β. The focal lengths differ (250
// and 255) and so do the principal point coordinates, so a swapped axis shows up in the results.
// The pixel formulas below repeat 322, 238, 250 and 255 and must change together with this list.
std::vector<double> eucm_values(double alpha, double beta) { return {640, 480, 250, 255, 322, 238, alpha, beta}; }

// Places one point just inside and one just outside the projection domain z > −w1·d, with d =
// √(β(x² + y²) + z²), and hands both variants to the shared edge check. The relative margin of
// 1e-5 is about a hundred float roundings, so the same points serve both precisions.
template <typename T>
void check_domain_edge(double alpha, double beta) {
    SCOPED_TRACE(testing::Message() << "alpha=" << alpha << " beta=" << beta << " T=" << typeid(T).name());
    // For α ≤ 0.5 the limit is where the denominator α·d + (1 − α)·z reaches zero. For α > 0.5 the
    // denominator stays positive and the limit is where the image radius peaks, beyond which two
    // directions would share a pixel.
    const double w1 = alpha > 0.5 ? (1 - alpha) / alpha : alpha / (1 - alpha);
    expect_domain_edge<T>(make<fq::EUCM_<T, 1>>(eucm_values(alpha, beta)),
                          make<fq::EUCM_<T, 0>>(eucm_values(alpha, beta)), at_rho_cosine(w1 * (1 - 1e-5), beta),
                          at_rho_cosine(w1 * (1 + 1e-5), beta));
}

TEST(EUCM, DomainOfTheCheckingVariant) {
    // 0.6 and 0.4 both give w1 = 2/3, each through its own branch of the formula; 0.8 gives 0.25.
    for (const auto& [alpha, beta] : {std::pair{0.6, 1.1}, std::pair{0.4, 0.9}, std::pair{0.8, 2.0}}) {
        check_domain_edge<double>(alpha, beta);
        check_domain_edge<float>(alpha, beta);
    }
    // α = 0.5: w1 = 1, only the backward axis is outside.
    const auto half = make<fq::EUCM_<double, 1>>(eucm_values(0.5, 1.3));
    // On the backward axis d = 1 and z = −1, so z equals −w1·d exactly and the strict test refuses
    // it. An x of 1e-3 raises d to about 1 + 6.5e-7, which is enough to be accepted.
    EXPECT_FALSE(project(half, {0, 0, -1}).ok);
    EXPECT_TRUE(project(half, {1e-3, 0, -1}).ok);
}

TEST(EUCM, OriginNaNAndInfinity) {
    const auto checking = make<fq::EUCM_<double, 1>>(eucm_values(0.6, 1.1));
    const auto no_check = make<fq::EUCM_<float, 0>>(eucm_values(0.6, 1.1));
    const Projection origin = project(checking, Eigen::Vector3d::Zero());
    EXPECT_FALSE(origin.ok);
    EXPECT_TRUE(all_nan(origin.px));
    const Projection origin0 = project(no_check, Eigen::Vector3d::Zero());
    // Without the domain test the origin divides zero by zero, so the result is true although the
    // pixel is not finite. A caller of this variant can't take true as a promise of a finite
    // pixel.
    EXPECT_TRUE(origin0.ok);
    EXPECT_FALSE(origin0.px.allFinite());
    for (const Eigen::Vector3d& P : {Eigen::Vector3d(kNaN, 0, 1), Eigen::Vector3d(0, 0, kNaN)}) {
        EXPECT_FALSE(project(checking, P).ok);
        EXPECT_TRUE(all_nan(project(checking, P).px));
        EXPECT_FALSE(project(no_check, P).ok);
        EXPECT_TRUE(all_nan(project(no_check, P).px));
    }
    // Only NaN is refused here: an infinite coordinate still returns true, and its pixel is left
    // unchecked.
    EXPECT_TRUE(project(no_check, {0, kInf, 1}).ok);
    const Ray r = raytrace(no_check, {320, kNaN});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(all_nan(r.ray));
}

TEST(EUCM, BackProjectionRadius) {
    // α = 0.6, β = 1.1: the bound is r² = 1/(1.1·0.2).
    const auto m = make<fq::EUCM_<double, 1>>(eucm_values(0.6, 1.1));
    const double bound = 1 / (1.1 * 0.2);
    // A pixel straight below the principal point, so the normalised point is (0, √r²). At the
    // bound r² ≈ 4.545 this is v ≈ 781.7, below the 480-row image: back-projection is limited by
    // the radius, not by the image.
    auto pixel_at_r2 = [](double r2) { return Eigen::Vector2d(322, 238 + std::sqrt(r2) * 255); };
    const Ray beyond = raytrace(m, pixel_at_r2(bound * (1 + 1e-9)));
    EXPECT_FALSE(beyond.ok);
    EXPECT_TRUE(all_nan(beyond.ray));
    const Ray inside = raytrace(m, pixel_at_r2(bound * (1 - 1e-9)));
    ASSERT_TRUE(inside.ok);
    EXPECT_NEAR(inside.ray.norm(), 1.0, 1e-12);

    // α = 0.75, β = 2: the bound 1/(2·0.5) = 1 is exact; (u − u0)/fx = 1 lies on it and is accepted.
    const std::vector<double> exact = {640, 480, 256, 256, 320, 240, 0.75, 2.0};
    EXPECT_TRUE(raytrace(make<fq::EUCM_<double, 0>>(exact), {576, 240}).ok);
    EXPECT_TRUE(raytrace(make<fq::EUCM_<float, 1>>(exact), {576, 240}).ok);
    // One hundredth of a pixel further gives (576.01 − 320)/256 ≈ 1.00004, so r² ≈ 1.00008 exceeds
    // the bound of 1.
    EXPECT_FALSE(raytrace(make<fq::EUCM_<double, 0>>(exact), {576.01, 240}).ok);

    // α ≤ 0.5 accepts every pixel.
    for (double alpha : {0.5, 0.3}) {
        // The lifting takes the root of 1 − β(2α − 1)r². With 2α − 1 ≤ 0 this is never below 1,
        // however far out the pixel lies.
        const Ray far = raytrace(make<fq::EUCM_<double, 1>>(eucm_values(alpha, 1.1)), {1e5, 1e5});
        EXPECT_TRUE(far.ok) << alpha;
        EXPECT_NEAR(far.ray.norm(), 1.0, 1e-12);
    }
}

TEST(EUCM, PrincipalPointIsTheOpticalAxis) {
    for (const auto& [alpha, beta] : {std::pair{0.0, 1.0}, std::pair{0.6, 1.1}, std::pair{0.3, 3.0}}) {
        for (const Ray& r : {raytrace(make<fq::EUCM_<double, 1>>(eucm_values(alpha, beta)), {322, 238}),
                             raytrace(make<fq::EUCM_<float, 0>>(eucm_values(alpha, beta)), {322, 238})}) {
            EXPECT_TRUE(r.ok);
            // Exact equality is intended: the normalised point is exactly (0, 0), so α and β drop
            // out without rounding.
            EXPECT_EQ(r.ray, Eigen::Vector3d(0, 0, 1)) << alpha << " " << beta;
        }
    }
}

TEST(EUCM, CrossJacobianEntriesFollowTheFocalRatio) {
    // The normalised point is (x, y) over a denominator that depends on x and y only through x² +
    // y², so its two cross derivatives are equal. The pixel entries then differ only by the
    // factors fx and fy.
    expect_cross_entries_follow_focal_ratio(make<fq::EUCM_<double, 1>>(eucm_values(0.6, 1.1)), 250.0, 255.0);
}

// β = 1 makes the ellipsoid a sphere: the model is the unified model in the α form, domain test and
// back-projection bound included.
TEST(EUCM, BetaOneIsTheUnifiedModelInTheAlphaForm) {
    std::mt19937 rng(10);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double alpha : {0.3, 0.6, 0.8}) {
        SCOPED_TRACE(alpha);
        const auto eucm = make<fq::EUCM_<double, 1>>(eucm_values(alpha, 1.0));
        const auto ucma = make<fq::UCMA_<double, 1>>({640, 480, 250, 255, 322, 238, alpha});
        const double w = alpha > 0.5 ? (1 - alpha) / alpha : alpha / (1 - alpha);
        for (int i = 0; i < 300; ++i) {
            const Eigen::Vector3d P = 3.0 * Eigen::Vector3d(u(rng), u(rng), u(rng));
            // With β = 1, d is the plain norm. Right at the edge rounding may decide the two
            // domain tests differently, so such points are left out.
            if (std::abs(P.z() / P.norm() + w) < 1e-6) continue;
            const Projection a = project(eucm, P), b = project(ucma, P);
            EXPECT_EQ(a.ok, b.ok) << P.transpose();
            if (a.ok) {
                EXPECT_LE((a.px - b.px).norm(), 1e-9 * (1 + b.px.norm()));
            }
        }
        for (int i = 0; i < 300; ++i) {
            // A spread of 900 pixels reaches both sides of the bound: for α = 0.6 it lies at a
            // normalised radius of √5, about 559 pixels along u.
            const Eigen::Vector2d px(322 + 900 * u(rng), 238 + 900 * u(rng));
            const Ray a = raytrace(eucm, px), b = raytrace(ucma, px);
            // UCMALPHA rejects the bound itself, EUCM accepts it: skip pixels next to it.
            const double r2 = std::pow((px.x() - 322) / 250, 2) + std::pow((px.y() - 238) / 255, 2);
            if (alpha > 0.5 && std::abs(r2 * (2 * alpha - 1) - 1) < 1e-9) continue;
            EXPECT_EQ(a.ok, b.ok) << px.transpose();
            if (a.ok) {
                EXPECT_LE((a.ray - b.ray).norm(), 1e-12);
            }
        }
    }
}

}  // namespace
}  // namespace camtest
