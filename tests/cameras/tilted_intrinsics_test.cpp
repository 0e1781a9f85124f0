// The tilted, skewed intrinsic matrix of GPDCM, VSEUCM and VGPDCM: its closed form against the
// product P·Tp·F, its closed-form inverse, the plain intrinsic matrix without tilt and skew, and
// its life in a model (built once, copied by copy and clone, not refreshed by accessor writes).
#include "reference_models.h"

#include "slam/cameras/gpdcm.h"
#include "slam/cameras/vgpdcm.h"
#include "slam/cameras/vseucm.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A model with its value count, the index of its a (then b, then the skew) and its type code.
template <template <typename, int> class M, std::size_t Count, std::size_t Tilt, std::uint8_t Code>
struct Access {
    static constexpr std::size_t kCount = Count, kTilt = Tilt;
    static constexpr std::uint8_t kCode = Code;
    template <typename T, int F>
    using Model = M<T, F>;
};
using GpdcmAccess = Access<fq::GPDCM_, 24, 6, 9>;
using VseucmAccess = Access<fq::VSEUCM_, 13, 10, 10>;
using VgpdcmAccess = Access<fq::VGPDCM_, 26, 8, 11>;

// (K, Kinv) under each model's names.
template <typename T, int F>
auto matrices(const fq::GPDCM_<T, F>& m) {
    return std::pair(m.K(), m.Kinv());
}
template <typename M>
auto matrices(const M& m) {
    return std::pair(m.K_tilt(), m.K_tilt_inv());
}

std::vector<double> random_values(std::mt19937& rng, std::size_t count, std::size_t tilt) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(count);
    for (double& x : v) x = 0.1 * u(rng);
    v[0] = 640;
    v[1] = 480;
    v[2] = 300 + 200 * u(rng);
    v[3] = (u(rng) < 0 ? -1 : 1) * (300 + 200 * u(rng));
    v[4] = 320 + 50 * u(rng);
    v[5] = 240 + 50 * u(rng);
    v[tilt] = 1e-3 * u(rng);
    v[tilt + 1] = 1e-3 * u(rng);
    v[tilt + 2] = 5 * u(rng);
    return v;
}

template <typename Access>
class TiltedIntrinsics : public testing::Test {};
using Models = testing::Types<GpdcmAccess, VseucmAccess, VgpdcmAccess>;
TYPED_TEST_SUITE(TiltedIntrinsics, Models);

TYPED_TEST(TiltedIntrinsics, MatrixIsTheProductAndInverseIsExact) {
    using A = TypeParam;
    std::mt19937 rng(17);
    for (int trial = 0; trial < 50; ++trial) {
        const std::vector<double> v = random_values(rng, A::kCount, A::kTilt);
        const Eigen::Matrix3d expected =
            camtest::ref_tilted_K(v[2], v[3], v[4], v[5], v[A::kTilt], v[A::kTilt + 1], v[A::kTilt + 2]);
        const typename A::template Model<double, 1> m{std::span<const double>(v)};
        const auto [K, Kinv] = matrices(m);
        EXPECT_LE((K - expected).cwiseAbs().maxCoeff(), 1e-12 * expected.cwiseAbs().maxCoeff()) << K;
        EXPECT_LE((K * Kinv - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-12);
        EXPECT_LE((Kinv * K - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-12);

        const std::vector<float> vf(v.begin(), v.end());
        const typename A::template Model<float, 0> mf{std::span<const float>(vf)};
        const auto [Kf, Kinvf] = matrices(mf);
        EXPECT_LE((Kf * Kinvf - Eigen::Matrix3f::Identity()).cwiseAbs().maxCoeff(), 1e-4f);
    }
}

TYPED_TEST(TiltedIntrinsics, WithoutTiltAndSkewItIsThePlainIntrinsicMatrix) {
    using A = TypeParam;
    std::vector<double> v(A::kCount, 0.0);
    v[0] = 640;
    v[1] = 480;
    v[2] = 410;
    v[3] = 395;
    v[4] = 318;
    v[5] = 243;
    const typename A::template Model<double, 0> m{std::span<const double>(v)};
    const auto [K, Kinv] = matrices(m);
    Eigen::Matrix3d plain;
    plain << 410, 0, 318, 0, 395, 243, 0, 0, 1;
    EXPECT_EQ(K, plain);
    EXPECT_LE((Kinv - plain.inverse()).cwiseAbs().maxCoeff(), 1e-15);
}

TYPED_TEST(TiltedIntrinsics, BuiltOnceCopiedAndNotRefreshedByAccessors) {
    using A = TypeParam;
    std::mt19937 rng(23);
    const std::vector<double> v = random_values(rng, A::kCount, A::kTilt);
    using M = typename A::template Model<double, 1>;
    const auto model = std::dynamic_pointer_cast<M>(fq::createCameraModel(A::kCode, v));
    ASSERT_TRUE(model);
    const auto [K, Kinv] = matrices(*model);
    const M direct{std::span<const double>(v)};
    EXPECT_EQ(matrices(direct).first, K);

    model->fx() = 2 * v[2];
    model->u0() = 0;
    EXPECT_EQ(matrices(*model).first, K);
    EXPECT_EQ(matrices(*model).second, Kinv);
    // The copies keep the matrices they were copied with, not ones of the edited values.
    const auto clone = std::dynamic_pointer_cast<M>(model->clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(matrices(*clone).first, K);
    EXPECT_EQ(matrices(*clone).second, Kinv);
    EXPECT_EQ(clone->fx(), 2 * v[2]);
    EXPECT_EQ(matrices(M(*model)).first, K);
}

// fx = 0: the singular matrix is accepted; its inverse holds non-finite values.
TYPED_TEST(TiltedIntrinsics, SingularMatrixIsAccepted) {
    using A = TypeParam;
    std::mt19937 rng(29);
    std::vector<double> v = random_values(rng, A::kCount, A::kTilt);
    v[2] = 0;
    const auto model = fq::createCameraModel(A::kCode, v);
    ASSERT_TRUE(model);
    const auto [K, Kinv] = matrices(*std::dynamic_pointer_cast<typename A::template Model<double, 1>>(model));
    EXPECT_FALSE(Kinv.allFinite());
}

TEST(Gpdcm, DefaultModelIsAllZero) {
    const fq::GPDCM_<double, 1> m;
    EXPECT_EQ(m.type(), fq::CameraModelTypeCodes::GPDCM);
    for (double x : m.data()) EXPECT_EQ(x, 0.0);
    EXPECT_EQ(m.K(), Eigen::Matrix3d::Zero());
    EXPECT_EQ(m.Kinv(), Eigen::Matrix3d::Zero());
}

}  // namespace
