// Parameter-block adapters: increments, first-order small increments, exact back-up, the float
// rotation increment, the camera-model block, and the opt-in of a new block type.
#include "slam/core/rotation.h"
#include "slam/lma/adapters.h"
#include "slam/lma/apply_rotation.h"
#include "slam/lma/derivator.h"
#include "slam/lma/intrinsic_focal.h"
#include "slam/preintegration/blocks.h"
#include "tests/lma/compare.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <stdexcept>

namespace lma_test {
namespace {

// Supplies the start value that each typed test below takes for its block type. The primary
// template is declared but not defined, so a type added to BlockTypes without its own
// specialisation fails to compile instead of running on a default value.
template <class T>
struct Sample;
template <>
struct Sample<double> {
    static double make() { return -1.2345678901234567; }
};
template <>
struct Sample<float> {
    static float make() { return 0.123456789f; }
};
template <>
struct Sample<Eigen::Vector3d> {
    static Eigen::Vector3d make() { return Eigen::Vector3d(0.3, -1.7, 2.9); }
};
template <>
struct Sample<Eigen::Vector3f> {
    static Eigen::Vector3f make() { return Eigen::Vector3f(0.3f, -1.7f, 2.9f); }
};
template <>
struct Sample<Eigen::Matrix3d> {
    static Eigen::Matrix3d make() { return w::rot(0.3, -0.8, 1.9); }
};
template <>
struct Sample<fq::Transform_<double>> {
    static fq::Transform_<double> make() { return {w::rot(-0.4, 0.6, 2.1), Eigen::Vector3d(1.5, -2.5, 0.25)}; }
};
template <>
struct Sample<fq::Transform_<float>> {
    static fq::Transform_<float> make() {
        return {w::rot(-0.4, 0.6, 2.1).cast<float>(), Eigen::Vector3f(1.5f, -2.5f, 0.25f)};
    }
};

template <>
struct Sample<Velocity> {
    static Velocity make() { return Velocity(0.75, -2.125, 4.5); }
};
template <>
struct Sample<Bias3d> {
    static Bias3d make() { return Bias3d(-0.0125, 0.003, 0.25); }
};

// A Kannala-Brandt model with its derived maximum angle.
template <>
struct Sample<lma::IntrinsicFocal> {
    // Entries 2 to 5 of the array come back as fx, fy, u0 and v0: the IntrinsicFocalIncrement
    // cases start from 401.5, 399.25, 322.75 and 238.5.
    static lma::IntrinsicFocal make() {
        const double v[10] = {640, 480, 401.5, 399.25, 322.75, 238.5, -0.02, 0.003, -0.0004, 0.00005};
        return lma::IntrinsicFocal(std::span<const double>(v));
    }
};

// Camera-model blocks compare by their values and derived angle: the object has padding.
using lma_test::same_bits;
// The using-declaration above keeps the outer overloads visible in this unnamed namespace. Without
// it this function would hide them, and the call on the two doubles below would not find its
// overload. The values go through memcmp, so 0.0 and -0.0 count as different.
bool same_bits(const lma::IntrinsicFocal& a, const lma::IntrinsicFocal& b) {
    const double ta = a.thetaMax(), tb = b.thetaMax();
    return a.type() == b.type() && same_bits(ta, tb) &&
           std::memcmp(a.data().data(), b.data().data(), a.data().size_bytes()) == 0;
}

// Scalar of the increment array that goes with a block. Anything not listed falls to double, so a
// new float block has to be named here as well as in BlockTypes.
template <class T>
using ScalarOf = std::conditional_t<std::is_same_v<T, float> || std::is_same_v<T, Eigen::Vector3f> ||
                                        std::is_same_v<T, fq::Transform_<float>>,
                                    float, double>;

template <class T>
class AdapterTable : public ::testing::Test {};
using BlockTypes = ::testing::Types<double, float, Eigen::Vector3d, Eigen::Vector3f, Eigen::Matrix3d,
                                    fq::Transform_<double>, fq::Transform_<float>, lma::IntrinsicFocal, Velocity,
                                    Bias3d>;
TYPED_TEST_SUITE(AdapterTable, BlockTypes);

// Passes only if the rotation for a zero vector is exactly the identity and the product with it
// changes no bit. The additive samples hold no -0.0, which adding 0.0 would turn into +0.0.
TYPED_TEST(AdapterTable, ZeroIncrementIsBitExact) {
    using T = TypeParam;
    using S = ScalarOf<T>;
    T v = Sample<T>::make();
    const T before = v;
    // Six entries cover the largest block here, the transform; smaller blocks use the leading
    // ones.
    const S zeros[6] = {};
    lma::detail::internal_apply_increment(v, zeros);
    EXPECT_TRUE(same_bits(v, before));
}

// The same v runs through all degrees of freedom and both step signs, so each round relies on the
// previous restore having been exact. Undoing a step by adding -h would not do: (v + h) - h can
// differ from v in the last bits.
TYPED_TEST(AdapterTable, BackUpSmallIncrementRestoreIsBitIdentical) {
    using T = TypeParam;
    using S = ScalarOf<T>;
    T v = Sample<T>::make();
    const T before = v;
    // The degree of freedom is a template argument of back_up and numeric_tag, so a run-time loop
    // cannot supply it; unroll calls the lambda once per K as a constant.
    ttt::unroll<lma::size_v<T>>([&]<std::size_t K>() {
        for (S h : {lma::NumericStep<S>::h(), S(-lma::NumericStep<S>::h())}) {
            {
                // The saved object restores v when it is destroyed, which is why the step sits in
                // its own braces: the check after them sees the restored value.
                auto saved = lma::back_up<int(K)>(v);
                lma::detail::internal_apply_small_increment(v, h, lma::numeric_tag<int(K)>{});
                // Shows that the step really moved the block; otherwise the restore check would
                // pass on a step that does nothing.
                EXPECT_FALSE(same_bits(v, before)) << "dof " << K;
            }
            EXPECT_TRUE(same_bits(v, before)) << "dof " << K;
        }
        // Also when the scope is left by an exception.
        try {
            // Unwinding destroys saved before the handler is entered, so v is already restored
            // when the check after the catch runs.
            auto saved = lma::back_up<int(K)>(v);
            lma::detail::internal_apply_small_increment(v, S(0.25), lma::numeric_tag<int(K)>{});
            throw std::runtime_error("functor failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(same_bits(v, before)) << "dof " << K;
    });
}

// Small increments move one degree of freedom by h: additively, or by the first-order rotation.
TYPED_TEST(AdapterTable, SmallIncrementIsTheFirstOrderIncrement) {
    using T = TypeParam;
    using S = ScalarOf<T>;
    // For a rotation the two forms differ by about h²/2 in two diagonal entries of the increment,
    // a norm of 1e-6/2·√2 ≈ 7.1e-7. That lies just under the double tolerance of 1e-6, so a larger
    // h would need a larger tolerance. The float tolerance also leaves room for rounding.
    const S h = S(1e-3);
    ttt::unroll<lma::size_v<T>>([&]<std::size_t K>() {
        T small = Sample<T>::make();
        T full = small;
        lma::detail::internal_apply_small_increment(small, h, lma::numeric_tag<int(K)>{});
        S d[6] = {};
        d[K] = h;
        lma::detail::internal_apply_increment(full, d);
        // exp([h·e]×) and I + h·[e]× differ by O(h²).
        const double tol = std::is_same_v<S, float> ? 2e-6 : 1e-6;
        // The branches must be if constexpr: small.R does not compile for a double, nor does the
        // norm of a difference for a camera model. Matrix3d has no member R and ends in the last
        // branch with the plain vectors.
        if constexpr (std::is_arithmetic_v<T>)
            EXPECT_NEAR(small, full, tol);
        else if constexpr (requires { small.R; }) {
            EXPECT_LT((small.R - full.R).norm(), tol);
            EXPECT_LT((small.t - full.t).norm(), tol);
        } else if constexpr (std::is_same_v<T, lma::IntrinsicFocal>)
            EXPECT_TRUE(same_bits(small, full));  // additive: the same sums
        else
            EXPECT_LT((small - full).norm(), tol);
    });
}

// Entries 0 to 2 of the increment are the translation and 3 to 5 the rotation vector. The
// translation is simply added and is not turned by the rotation.
TEST(Adapters, TransformIncrementRotatesOnTheRightAndKeepsTranslation) {
    fq::Transform_<double> T = Sample<fq::Transform_<double>>::make();
    const fq::Transform_<double> before = T;
    const double d[6] = {0, 0, 0, M_PI / 2, 0, 0};
    lma::detail::internal_apply_increment(T, d);
    EXPECT_TRUE((T.R - before.R * w::rotx(M_PI / 2)).isZero(1e-12));
    EXPECT_TRUE(same_bits(T.t, before.t));

    fq::Transform_<double> Z;
    Z.R = w::rotz(M_PI / 2);
    const double d2[6] = {0, 0, 0, 0.1, 0, 0};
    lma::detail::internal_apply_increment(Z, d2);
    EXPECT_TRUE((Z.R - w::rotz(M_PI / 2) * w::rotx(0.1)).isZero(1e-12));
    // Rules out multiplication on the left. The two products differ by sin(0.1) ≈ 0.0998 in an
    // entry of the first column, far above 1e-3.
    EXPECT_FALSE((Z.R - w::rotx(0.1) * w::rotz(M_PI / 2)).isZero(1e-3));

    const double d3[6] = {0.5, -1, 2, 0, 0, 0};
    fq::Transform_<double> U = before;
    lma::detail::internal_apply_increment(U, d3);
    // A tolerance of 0.0 demands equality, which holds because these sums are exact in binary: 1.5
    // + 0.5, -2.5 - 1 and 0.25 + 2.
    EXPECT_TRUE((U.t - (before.t + Eigen::Vector3d(0.5, -1, 2))).isZero(0.0));
}

// The inertial blocks take the step as it comes, component by component, and stay 3-vectors.
TEST(Adapters, InertialBlocksAreAdditive) {
    const double d[3] = {0.5, -0.25, 1e-3};
    Velocity v(1, 2, 3);
    lma::detail::internal_apply_increment(v, d);
    EXPECT_EQ(v, Eigen::Vector3d(1.5, 1.75, 3.001));
    // A default-constructed bias has to be zero, since the last comparison expects the increment
    // itself back.
    Bias3d b;
    EXPECT_TRUE(b.isZero(0.0));
    lma::detail::internal_apply_increment(b, d);
    EXPECT_EQ(b, Eigen::Vector3d(0.5, -0.25, 1e-3));
    static_assert(lma::size_v<Velocity> == 3 && lma::size_v<const Bias3d> == 3);
}

// One increment moves both focal lengths, two the principal point; nothing else changes.
TEST(Adapters, IntrinsicFocalIncrement) {
    const lma::IntrinsicFocal before = Sample<lma::IntrinsicFocal>::make();
    struct Case {
        std::array<double, 3> d;
        double fx, fy, u0, v0;
    };
    // Each row gives the increment, then the expected fx, fy, u0 and v0. In the first row 2.5
    // takes fx from 401.5 to 404 and fy from 399.25 to 401.75. All numbers are binary fractions,
    // so the sums are exact and can be compared with EXPECT_EQ.
    const Case cases[] = {{{2.5, 0, 0}, 404.0, 401.75, 322.75, 238.5},
                          {{0, -1.25, 0}, 401.5, 399.25, 321.5, 238.5},
                          {{0, 0, 0.5}, 401.5, 399.25, 322.75, 239.0},
                          {{-1.5, 0.25, -0.5}, 400.0, 397.75, 323.0, 238.0}};
    for (const Case& c : cases) {
        lma::IntrinsicFocal b = before;
        lma::detail::internal_apply_increment(b, c.d.data());
        EXPECT_EQ(b.fx(), c.fx);
        EXPECT_EQ(b.fy(), c.fy);
        EXPECT_EQ(b.fx() - before.fx(), b.fy() - before.fy());
        EXPECT_EQ(b.u0(), c.u0);
        EXPECT_EQ(b.v0(), c.v0);
        EXPECT_EQ(b.width(), before.width());
        EXPECT_EQ(b.height(), before.height());
        EXPECT_TRUE(same_bits(b.k0(), before.k0()) && same_bits(b.k1(), before.k1()) &&
                    same_bits(b.k2(), before.k2()) && same_bits(b.k3(), before.k3()));
        EXPECT_EQ(b.thetaMax(), before.thetaMax());
    }
    // Small increments: K = 0 both focal lengths, K = 1 and 2 one principal-point coordinate.
    const double h = 0.125;
    // Row K holds the expected change of fx, fy, u0 and v0 for degree of freedom K.
    const std::array<std::array<double, 4>, 3> moved = {{{h, h, 0, 0}, {0, 0, h, 0}, {0, 0, 0, h}}};
    ttt::unroll<3>([&]<std::size_t K>() {
        lma::IntrinsicFocal b = before;
        lma::detail::internal_apply_small_increment(b, h, lma::numeric_tag<int(K)>{});
        EXPECT_EQ(b.fx(), before.fx() + moved[K][0]) << K;
        EXPECT_EQ(b.fy(), before.fy() + moved[K][1]) << K;
        EXPECT_EQ(b.u0(), before.u0() + moved[K][2]) << K;
        EXPECT_EQ(b.v0(), before.v0() + moved[K][3]) << K;
    });
}

// The first-order rotation step changes two columns only, each from the columns before the step.
TEST(Adapters, FirstOrderRotationTouchesTwoColumns) {
    const double h = 0.01;
    const Eigen::Matrix3d R0 = Sample<Eigen::Matrix3d>::make();
    // Copies, so the expected columns come from the values before the step. An update that
    // overwrote c1 first and then used it for c2 would be off by h²·c2, about 1e-4, against a
    // tolerance of 1e-15.
    const Eigen::Vector3d c0 = R0.col(0), c1 = R0.col(1), c2 = R0.col(2);
    struct Case {
        int axis;
        int kept;
        Eigen::Vector3d a_expected, b_expected;
        int a, b;
    };
    // The signs follow from R·(I + h·[e]×). For axis 0, [e]× has 1 at (2, 1) and -1 at (1, 2), so
    // column 1 gains h·c2 and column 2 loses h·c1, while column 0 is multiplied by the identity
    // alone.
    const Case cases[] = {{0, 0, c1 + h * c2, c2 - h * c1, 1, 2},
                          {1, 1, c0 - h * c2, c2 + h * c0, 0, 2},
                          {2, 2, c0 + h * c1, c1 - h * c0, 0, 1}};
    for (const Case& c : cases) {
        Eigen::Matrix3d R = R0;
        fq::Transform_<double> T(R0, Eigen::Vector3d::Zero());
        ttt::unroll<3>([&]<std::size_t A>() {
            // The axis is a run-time value and the tag a constant, so all three instances are
            // visited and only the matching one acts.
            if (int(A) != c.axis) return;
            lma::detail::internal_apply_small_increment(R, h, lma::numeric_tag<int(A)>{});
            // The transform has its translation first, so rotation axis A is degree of freedom A +
            // 3.
            lma::detail::internal_apply_small_increment(T, h, lma::numeric_tag<int(A) + 3>{});
        });
        for (const Eigen::Matrix3d& M : {R, T.R}) {
            EXPECT_TRUE(same_bits(Eigen::Vector3d(M.col(c.kept)), Eigen::Vector3d(R0.col(c.kept)))) << c.axis;
            EXPECT_TRUE((M.col(c.a) - c.a_expected).isZero(1e-15)) << c.axis;
            EXPECT_TRUE((M.col(c.b) - c.b_expected).isZero(1e-15)) << c.axis;
            EXPECT_TRUE((M - R0 * (Eigen::Matrix3d::Identity() + h * w::skew_matrixd(Eigen::Vector3d::Unit(c.axis))))
                            .isZero(1e-15));
        }
    }
}

TEST(Adapters, FloatRotationMatchesAngleAxis) {
    std::mt19937 rng(3);
    std::normal_distribution<float> n(0.f, 1.f);
    for (int i = 0; i < 50; ++i) {
        // The order in which constructor arguments in parentheses are evaluated is unspecified, so
        // the components drawn can differ between compilers. The check must therefore hold for any
        // draw, not for particular values.
        const Eigen::Vector3f w(n(rng), n(rng), n(rng));
        const Eigen::Matrix3f R0 = Eigen::AngleAxisf(n(rng), Eigen::Vector3f(n(rng), n(rng), n(rng)).normalized())
                                       .toRotationMatrix();
        Eigen::Matrix3f R = R0;
        fq::apply_rotation(R.data(), w.data());
        const Eigen::Matrix3f expected = R0 * Eigen::AngleAxisf(w.norm(), w.normalized()).toRotationMatrix();
        EXPECT_TRUE((R - expected).isZero(2e-6f)) << i;

        fq::Transform_<float> T(R0, Eigen::Vector3f(1, 2, 3));
        const float d[6] = {0.5f, 0, 0, w.x(), w.y(), w.z()};
        lma::detail::internal_apply_increment(T, d);
        // The transform increment must give the same bits as apply_rotation called directly, not
        // merely a close result.
        EXPECT_TRUE(same_bits(T.R, R));
        EXPECT_TRUE(same_bits(T.t, Eigen::Vector3f(1.5f, 2, 3)));
    }
    // A tiny angle stays finite (θ never reaches 0).
    Eigen::Matrix3f R = Eigen::Matrix3f::Identity();
    const float zero[3] = {0, 0, 0};
    fq::apply_rotation(R.data(), zero);
    EXPECT_TRUE(R.isIdentity(0.f));
}

// A new block type opts in with Size and member increments; another with free lma:: functions.
struct Member2 {
    double a = 1, b = 2;
    // The factor 2 and the minus sign tell this member apart from plain addition: with d = {0.5,
    // 0.25}, a goes from 1 to 2 and b from 2 to 1.75, where addition would give 1.5 and 2.25.
    void apply_increment(const double* d) {
        a += 2 * d[0];
        b -= d[1];
    }
    template <int K>
    void apply_small_increment(double h, lma::numeric_tag<K>) {
        (K == 0 ? a : b) += h;
    }
};
struct Free1 {
    double x = 5;
};

}  // namespace
}  // namespace lma_test

// A specialisation of an lma template cannot be written inside lma_test, so the namespaces are
// closed before it and reopened after. It must also precede the first use of the size for this
// type.
template <>
struct lma::Size<lma_test::Member2> {
    static constexpr int value = 2;
};
template <>
struct lma::Size<lma_test::Free1> {
    static constexpr int value = 1;
};
namespace lma {
// Free1 itself belongs to lma_test, so the trailing tag argument is what brings namespace lma into
// the argument-dependent lookup that finds this overload from the library's templates.
void apply_increment(lma_test::Free1& v, const double* d, Adl) { v.x *= 1 + d[0]; }
template <int K>
void apply_small_increment(lma_test::Free1& v, double h, numeric_tag<K>, Adl) {
    v.x += 10 * h;
}
}  // namespace lma

namespace lma_test {
namespace {

TEST(Adapters, NewBlockTypesOptInWithOneTrait) {
    Member2 m;
    const double d[2] = {0.5, 0.25};
    lma::detail::internal_apply_increment(m, d);
    EXPECT_EQ(m.a, 2.0);
    EXPECT_EQ(m.b, 1.75);
    lma::detail::internal_apply_small_increment(m, 0.5, lma::numeric_tag<1>{});
    EXPECT_EQ(m.b, 2.25);

    Free1 f;
    // The block has size 1 and its function reads d[0] alone: 5·(1 + 0.5) = 7.5. The small step
    // below then adds 10·0.25, giving 10.
    lma::detail::internal_apply_increment(f, d);
    EXPECT_EQ(f.x, 7.5);
    lma::detail::internal_apply_small_increment(f, 0.25, lma::numeric_tag<0>{});
    EXPECT_EQ(f.x, 10.0);
    static_assert(lma::ParameterBlock<Member2> && lma::ParameterBlock<Free1>);
    // A float rotation matrix is not a block by itself, although a float transform that contains
    // one is.
    static_assert(!lma::ParameterBlock<Eigen::Matrix3f> && !lma::ParameterBlock<int>);
}

}  // namespace
}  // namespace lma_test
