// The wide-angle models side by side: the parameter values at which they reduce to the pinhole or to
// one another, agreement of the float instances with the double ones, default construction, the
// parameter accessors and short spans.
#include "model_cases.h"
#include "wide_angle_test_helpers.h"

#include "slam/cameras/double_sphere.h"
#include "slam/cameras/eucm.h"
#include "slam/cameras/eucm_pdm.h"
#include "slam/cameras/pdm.h"
#include "slam/cameras/pinhole.h"
#include "slam/cameras/seucm.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace camtest {
namespace {

const std::vector<double> kPinhole = {640, 480, 250, 255, 322, 238};

std::vector<double> pinhole_plus(std::vector<double> parameters) {
    std::vector<double> v = kPinhole;
    v.insert(v.end(), parameters.begin(), parameters.end());
    return v;
}

// A model of each variant, built by the factory.
struct Variants {
    std::shared_ptr<fq::CameraModel_<double>> checking, no_check;
};

Variants variants(std::uint8_t code, const std::vector<double>& values) {
    const auto type = static_cast<fq::CameraModelTypeCodes::Type>(code);
    return {fq::CameraModel_<double>::create(type, values), fq::createCameraModelNoCheck(type, values)};
}

std::vector<Eigen::Vector3d> random_points(std::uint32_t seed, double z_min, double z_max) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), z(z_min, z_max);
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < 300; ++i) {
        const double depth = z(rng);
        points.emplace_back(depth * 1.3 * u(rng), depth * u(rng), depth);
    }
    return points;
}

std::vector<Eigen::Vector2d> random_pixels(std::uint32_t seed, double spread) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Eigen::Vector2d> pixels;
    for (int i = 0; i < 300; ++i) pixels.emplace_back(322 + spread * u(rng), 238 + spread * u(rng));
    return pixels;
}

// Both variants of `a` project and back-project like `b` (same variant) for points in front of
// the camera and pixels around the image, acceptance included.
void expect_same_model(const Variants& a, const Variants& b, double z_min) {
    for (const auto& [ma, mb] : {std::pair{a.checking, b.checking}, std::pair{a.no_check, b.no_check}}) {
        ASSERT_TRUE(ma && mb);
        for (const Eigen::Vector3d& P : random_points(3, z_min, 4.0)) {
            const Projection pa = project(*ma, P), pb = project(*mb, P);
            EXPECT_EQ(pa.ok, pb.ok) << P.transpose();
            // Rejected points carry NaN, or the pixel the model leaves, in both.
            for (int k = 0; k < 2; ++k)
                EXPECT_TRUE(same_value(pa.px(k), pb.px(k), 1e-9 * (1 + std::abs(pb.px(k))))) << P.transpose();
        }
        for (const Eigen::Vector2d& px : random_pixels(5, 900)) {
            const Ray ra = raytrace(*ma, px), rb = raytrace(*mb, px);
            EXPECT_EQ(ra.ok, rb.ok) << px.transpose();
            if (ra.ok) {
                EXPECT_LE((ra.ray - rb.ray).norm(), 1e-12) << px.transpose();
            }
        }
    }
}

TEST(WideAngleModels, ReduceToThePinhole) {
    const Variants pinhole = variants(0, kPinhole);
    struct Case {
        const char* what;
        std::uint8_t code;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"DSCM xi = alpha = 0", 5, pinhole_plus({0, 0})},
        {"EUCM alpha = 0", 3, pinhole_plus({0, 1.7})},
        {"SEUCM alpha = 0, distortion centre off the principal point", 8, pinhole_plus({340, 221, 0, 0.8})},
        {"EUCM_PDM alpha = 0, k = 0", 7, pinhole_plus({0, 1.3, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Variants m = variants(c.code, c.values);
        // These models reject z ≤ 0 where the pinhole's checking variant tests the image instead:
        // compare each with the pinhole that has no check, on points in front of the camera.
        expect_same_model({m.checking, m.no_check}, {pinhole.no_check, pinhole.no_check}, 0.2);
    }
    // PDM with k = 0 is the pinhole in both variants, the image test of the checking one included.
    expect_same_model(variants(4, pinhole_plus({0, 0, 0, 0, 0, 0, 0})), pinhole, 0.2);
    expect_same_model(variants(4, pinhole_plus({0, 0, 0, 0, 0, 0, 0})), pinhole, -4.0);
}

TEST(WideAngleModels, ReduceToTheExtendedUnifiedModel) {
    for (const auto& [alpha, beta] : {std::pair{0.6, 1.1}, std::pair{0.35, 0.8}}) {
        SCOPED_TRACE(testing::Message() << "alpha=" << alpha << " beta=" << beta);
        const Variants eucm = variants(3, pinhole_plus({alpha, beta}));
        // All seven distortion coefficients 0.
        expect_same_model(variants(7, pinhole_plus({alpha, beta, 0, 0, 0, 0, 0, 0, 0})), eucm, -4.0);
        // The distortion centre on the principal point.
        expect_same_model(variants(8, pinhole_plus({322, 238, alpha, beta})), eucm, -4.0);
    }
}

// The float instances follow the double ones to float precision (each Part mixes float and double
// stages in its own way; the results must still agree).
TEST(WideAngleModels, FloatInstancesAgreeWithDoubleOnes) {
    struct Case {
        std::uint8_t code;
        std::vector<double> values;
        double max_angle;
    };
    const Case cases[] = {
        {3, pinhole_plus({0.6, 1.1}), 1.5},
        {4, pinhole_plus({-0.28, 0.08, 2e-4, -3e-4, -0.01, 1e-4, -1e-5}), 0.8},
        {5, pinhole_plus({-0.2, 0.6}), 1.5},
        {7, pinhole_plus({0.6, 1.1, -0.05, 0.01, 3e-4, -2e-4, -0.001, 1e-4, -1e-5}), 1.2},
        {8, pinhole_plus({330.5, 231.25, 0.6, 1.1}), 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        const auto type = static_cast<fq::CameraModelTypeCodes::Type>(c.code);
        const std::vector<float> vf(c.values.begin(), c.values.end());
        const std::vector<double> vd(vf.begin(), vf.end());  // the same values in both precisions
        const auto f = fq::CameraModel_<float>::create(type, vf);
        const auto d = fq::CameraModel_<double>::create(type, vd);
        ASSERT_TRUE(f && d);
        for (int ring = 0; ring <= 6; ++ring) {
            for (int k = 0; k < 12; ++k) {
                const double theta = c.max_angle * ring / 6, phi = 0.2 + 0.5236 * k;
                const Eigen::Vector3d P =
                    (0.5 + k % 3) * Eigen::Vector3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                                    std::cos(theta));
                const Projection pf = project(*f, P), pd = project(*d, P);
                ASSERT_EQ(pf.ok, pd.ok) << P.transpose();
                if (!pd.ok) continue;
                EXPECT_LE((pf.px - pd.px).norm(), 2e-3) << P.transpose();
                const Ray rf = raytrace(*f, pd.px), rd = raytrace(*d, pd.px);
                ASSERT_TRUE(rf.ok && rd.ok);
                EXPECT_LE((rf.ray - rd.ray).norm(), 1e-5) << pd.px.transpose();
            }
        }
    }
}

// Default construction gives the model's code and all values 0; the accessors name the values
// after the six common ones.
TEST(WideAngleModels, DefaultConstructionAndParameterAccessors) {
    auto zeros = [](const auto& m, std::uint8_t code, std::size_t count) {
        EXPECT_EQ(m.type(), code);
        ASSERT_EQ(m.data().size(), count);
        for (auto v : m.data()) EXPECT_EQ(v, 0);
    };
    fq::DSCM_<double, 1> ds;
    zeros(ds, 5, 8);
    ds.xi() = 0.1;
    ds.alpha() = 0.2;
    EXPECT_EQ(ds.data()[6], 0.1);
    EXPECT_EQ(ds.data()[7], 0.2);

    fq::EUCM_<float, 0> eucm;
    zeros(eucm, 3, 8);
    eucm.alpha() = 0.3f;
    eucm.beta() = 0.4f;
    EXPECT_EQ(eucm.data()[6], 0.3f);
    EXPECT_EQ(eucm.data()[7], 0.4f);

    fq::EUCM_PDCM_<double, 0> eucm_pdm;
    zeros(eucm_pdm, 7, 15);
    eucm_pdm.alpha() = 0.5;
    eucm_pdm.beta() = 0.6;
    EXPECT_EQ(eucm_pdm.data()[6], 0.5);
    EXPECT_EQ(eucm_pdm.data()[7], 0.6);

    fq::PDCM_<float, 1> pdm;
    zeros(pdm, 4, 13);

    fq::SEUCM_<double, 1> seucm;
    zeros(seucm, 8, 10);
    seucm.eu() = 1;
    seucm.ev() = 2;
    seucm.alpha() = 3;
    seucm.beta() = 4;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(seucm.data()[6 + i], i + 1.0);
    const fq::SEUCM_<double, 1>& const_seucm = seucm;
    EXPECT_EQ(const_seucm.eu() + const_seucm.ev() + const_seucm.alpha() + const_seucm.beta(), 10.0);
}

// A span shorter than the model needs: the constructors copy what it holds and leave NaN for the
// rest. The vectors are exactly sized, so a sanitizer build would catch a read past them.
TEST(WideAngleModels, SpanConstructorsCopyOnlyWhatTheSpanHolds) {
    const std::vector<double> seven = {640, 480, 300, 310, 320, 240, 0.5};
    auto check = [&](const auto& m) {
        for (std::size_t i = 0; i < m.data().size(); ++i) {
            if (i < seven.size())
                EXPECT_EQ(m.data()[i], seven[i]);
            else
                EXPECT_TRUE(std::isnan(m.data()[i])) << i;
        }
    };
    const std::span<const double> s(seven);
    check(fq::DSCM_<double, 1>(s));
    check(fq::EUCM_<double, 0>(s));
    check(fq::EUCM_PDCM_<double, 1>(s));
    check(fq::PDCM_<double, 0>(s));
    check(fq::SEUCM_<double, 1>(s));
}

}  // namespace
}  // namespace camtest
