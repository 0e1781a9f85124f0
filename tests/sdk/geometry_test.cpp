// Public value types and rotation geometry, cross-checked against Eigen; version records.
#include <wq/color_image.h>
#include <wq/pose.h>
#include <wq/rotation.h>
#include <wq/transform.h>
#include <wq/version.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

// Checks rotation, transform, pose, orientation and version code against results from Eigen, from
// a numeric integral or worked out by hand. Matrices cross between the two libraries through
// toEigen and fromEigen, vectors through arr and vec, and maxAbsDiff reduces a comparison to one
// number set against a tolerance. The random tests build their own generator from a fixed seed, so
// the tests share no state and can run in any order. Exact equality is used where two calls must
// give identical values, and a tolerance where the arithmetic differs.
constexpr double kPi = 3.141592653589793;

using RowMajor3d = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

// The array holds the matrix row by row while Matrix3d stores columns, so the map must name the
// row-major type; a plain Matrix3d map would yield the transpose, which for a rotation is its
// inverse. The result is a copy and does not refer to R afterwards.
Eigen::Matrix3d toEigen(const std::array<double, 9>& R) { return Eigen::Map<const RowMajor3d>(R.data()); }

// Assigning through the map goes coefficient by coefficient, so the change from column to row
// storage happens here. R[3·row + column] receives M(row, column).
std::array<double, 9> fromEigen(const Eigen::Matrix3d& M) {
    std::array<double, 9> R{};
    Eigen::Map<RowMajor3d>(R.data()) = M;
    return R;
}

std::array<double, 3> arr(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }
Eigen::Vector3d vec(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

// Three independent normal draws have no preferred direction, so the normalised vector is spread
// evenly over the sphere; uniform draws would favour the corners of a cube. The order in which the
// three arguments are drawn is left to the compiler.
Eigen::Vector3d randomAxis(std::mt19937& rng) {
    std::normal_distribution<double> n;
    return Eigen::Vector3d(n(rng), n(rng), n(rng)).normalized();
}

// Taking dynamic matrices lets one helper serve 3×3 matrices and vectors of three or four
// elements. Both arguments must have the same shape.
double maxAbsDiff(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) { return (a - b).cwiseAbs().maxCoeff(); }

TEST(Rotation, ExpAndLogAgreeWithAngleAxis) {
    std::mt19937 rng(7);
    // The range stops short of π because a and −a about one axis give the same matrix there, so
    // the logarithm would have two answers. The lower end reaches angles where sin a / a style
    // factors are close to 0/0.
    std::uniform_real_distribution<double> angle(1e-6, kPi - 0.01);
    for (int i = 0; i < 500; ++i) {
        const double a = angle(rng);
        const Eigen::Vector3d axis = randomAxis(rng);
        const Eigen::Matrix3d expected = Eigen::AngleAxisd(a, axis).toRotationMatrix();
        // S is the cross-product matrix of the rotation vector, angle times unit axis, so its
        // exponential must be the rotation by a about axis.
        const auto S = wq::skew_matrix(arr(a * axis));
        EXPECT_LT(maxAbsDiff(toEigen(wq::rotation_exp(S)), expected), 1e-12) << a;
        const auto L = wq::rotation_log(fromEigen(expected));
        // The bound is looser than for the exponential. The antisymmetric part of the matrix
        // shrinks with sin a, down to about 0.01 at the top of the range, so rounding errors grow
        // when the vector is recovered from it.
        EXPECT_LT(maxAbsDiff(toEigen(L), toEigen(S)), 1e-9) << a;
        EXPECT_LT(maxAbsDiff(vec(wq::from_skew_matrix(L)), a * axis), 1e-9) << a;
    }
}

TEST(Rotation, QuaternionConversionsAgreeWithEigen) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(0.0, kPi);
    std::uniform_real_distribution<double> scale(0.5, 2.0);
    for (int i = 0; i < 500; ++i) {
        const Eigen::Matrix3d R = Eigen::AngleAxisd(angle(rng), randomAxis(rng)).toRotationMatrix();
        const Eigen::Quaterniond expected(R);
        const auto q = wq::rotationToQuaternion(fromEigen(R));
        // q and −q describe the same rotation, so the sign of their dot product decides which of
        // the two to compare with. Element 3 pairs with w: the arrays are ordered x, y, z, w, as
        // Eigen's coeffs() are.
        const double sign = q[3] * expected.w() + q[0] * expected.x() + q[1] * expected.y() + q[2] * expected.z() < 0 ? -1.0 : 1.0;
        EXPECT_LT(maxAbsDiff(Eigen::Vector4d(q[0], q[1], q[2], q[3]), sign * expected.coeffs()), 1e-12);

        // Not normalised first: Eigen's matrix of a scaled quaternion uses the same formula.
        const Eigen::Quaterniond scaled(expected.coeffs() * scale(rng));
        // A length other than 1 shows whether the conversion normalises. For (0, 0, 2, 0) the
        // formula gives 1 − 2·2² = −7 as the first entry, where a normalising one would give −1.
        const std::array<double, 4> qs{scaled.x(), scaled.y(), scaled.z(), scaled.w()};
        EXPECT_LT(maxAbsDiff(toEigen(wq::quaternionToRotation(qs)), scaled.toRotationMatrix()), 1e-12);
    }
}

TEST(Rotation, PitchYawRollRebuildsTheRotation) {
    std::mt19937 rng(3);
    // Pitch keeps away from ±π/2, where yaw and roll turn about the same line and cannot be told
    // apart. Yaw and roll keep away from ±π, where rounding could flip the recovered angle to the
    // other sign.
    std::uniform_real_distribution<double> half(-kPi / 2 + 1e-3, kPi / 2 - 1e-3);
    std::uniform_real_distribution<double> full(-kPi + 1e-3, kPi - 1e-3);
    for (int i = 0; i < 500; ++i) {
        const double pitch = half(rng), yaw = full(rng), roll = full(rng);
        // The product fixes the convention: yaw about y, then pitch about x, then roll about z,
        // each in the frame left by the one before. Another order would give different angles for
        // the same matrix.
        const Eigen::Matrix3d R = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()) *
                                   Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()) *
                                   Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitZ()))
                                      .toRotationMatrix();
        const auto pyr = wq::rotationToPitchYawRoll(fromEigen(R));
        EXPECT_NEAR(pyr[0], pitch, 1e-9);
        EXPECT_NEAR(pyr[1], yaw, 1e-9);
        EXPECT_NEAR(pyr[2], roll, 1e-9);
        // Exact equality is meant: both functions must return the same three values, not merely
        // close ones.
        EXPECT_EQ(wq::rotationToEuler_(fromEigen(R)), pyr);
    }
}

TEST(Rotation, AngularVelocityInvertsPrediction) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (int i = 0; i < 200; ++i) {
        const auto R = fromEigen(Eigen::AngleAxisd(u(rng), randomAxis(rng)).toRotationMatrix());
        const std::array<double, 3> w{u(rng), u(rng), u(rng)};
        // The step lies between 0.01 and 0.31. With components of at most 3 the speed is below
        // 5.2, so the turn stays under about 1.61 rad, well below π, and the velocity recovered
        // from the two matrices is unique.
        const double dt = 0.01 + 0.1 * std::abs(u(rng));
        const auto R2 = wq::rotPrediction(R, w, dt);
        EXPECT_LT(maxAbsDiff(vec(wq::angularVelocity(R, R2, dt)), vec(w)), 1e-9);
        // The increment acts in the body frame: R2 = R·exp([ω dt]×).
        const Eigen::Matrix3d body = toEigen(R) * Eigen::AngleAxisd(vec(w).norm() * dt, vec(w).normalized()).toRotationMatrix();
        EXPECT_LT(maxAbsDiff(toEigen(R2), body), 1e-12);
    }
}

// Ṙ = R·[ω + α t]× integrated with many small exponential (midpoint) steps.
Eigen::Matrix3d integrateNumerically(const Eigen::Matrix3d& R0, const Eigen::Vector3d& w, const Eigen::Vector3d& a,
                                     double dt) {
    // For the step of 0.05 used below, h is 2.5e-6, which keeps the integration error far under
    // the 1e-6 allowed to the prediction.
    const int steps = 20000;
    const double h = dt / steps;
    Eigen::Matrix3d R = R0;
    for (int k = 0; k < steps; ++k) {
        // The rate is taken at the middle of the step, so the linear change of velocity is
        // averaged exactly over it. Taking it at the start would leave an error proportional to h
        // instead of h².
        const Eigen::Vector3d rate = w + a * ((k + 0.5) * h);
        R = R * Eigen::AngleAxisd(rate.norm() * h, rate.normalized()).toRotationMatrix();
    }
    // The product is not orthonormalised again; rounding over 20000 multiplications is of the
    // order of 1e-12 and does not matter at the tolerance used.
    return R;
}

TEST(Rotation, PredictionWithAccelerationFollowsTheNumericIntegral) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int i = 0; i < 20; ++i) {
        const Eigen::Matrix3d R0 = Eigen::AngleAxisd(u(rng), randomAxis(rng)).toRotationMatrix();
        const Eigen::Vector3d w(u(rng), u(rng), u(rng));
        const Eigen::Vector3d a(3 * u(rng), 3 * u(rng), 3 * u(rng));
        const double dt = 0.05;
        const Eigen::Matrix3d expected = integrateNumerically(R0, w, a, dt);
        const auto predicted = wq::rotPrediction(fromEigen(R0), arr(w), arr(a), dt);
        const auto withoutAcceleration = wq::rotPrediction(fromEigen(R0), arr(w), dt);
        const double error = maxAbsDiff(toEigen(predicted), expected);
        EXPECT_LT(error, 1e-6);
        // Guards against a prediction that ignores the acceleration and still looks good. A
        // component of 6 adds ½·6·0.05² = 0.0075 rad, so using it must cut the error at least a
        // hundredfold.
        EXPECT_LT(error * 100, maxAbsDiff(toEigen(withoutAcceleration), expected));
    }
}

TEST(Rotation, InterpolationEndsAtBothRotations) {
    std::mt19937 rng(17);
    for (int i = 0; i < 100; ++i) {
        const Eigen::Vector3d axis = randomAxis(rng);
        const Eigen::Matrix3d R1 = Eigen::AngleAxisd(0.3 * i / 100.0 - 1.0, randomAxis(rng)).toRotationMatrix();
        // R2 is 1.2 rad away from R1 about an axis in R1's own frame. Being less than π, this
        // leaves a single shortest path between them.
        const Eigen::Matrix3d R2 = R1 * Eigen::AngleAxisd(1.2, axis).toRotationMatrix();
        EXPECT_LT(maxAbsDiff(toEigen(wq::rotLinearInterpolation(fromEigen(R1), fromEigen(R2), 0.0)), R1), 1e-12);
        EXPECT_LT(maxAbsDiff(toEigen(wq::rotLinearInterpolation(fromEigen(R1), fromEigen(R2), 1.0)), R2), 1e-9);
        // Halfway means 0.6 rad about the same axis: the interpolation turns at constant rate.
        // Averaging the matrix entries would not even give a rotation.
        const Eigen::Matrix3d half = R1 * Eigen::AngleAxisd(0.6, axis).toRotationMatrix();
        EXPECT_LT(maxAbsDiff(toEigen(wq::rotLinearInterpolation(fromEigen(R1), fromEigen(R2), 0.5)), half), 1e-9);
    }
}

TEST(Rotation, MatrixHelpersAgreeWithEigen) {
    std::mt19937 rng(19);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    RowMajor3d A, B;
    A << u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng);
    B << u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng), u(rng);
    const auto a = fromEigen(A), b = fromEigen(B);
    EXPECT_LT(maxAbsDiff(toEigen(wq::rotMultiply(a, b)), A * B), 1e-15);
    // Transposing only moves values, so the result must be exact. The comparison is strict, hence
    // a tiny positive bound in place of zero.
    EXPECT_LT(maxAbsDiff(toEigen(wq::transpose(a)), A.transpose()), 0.0 + 1e-300);
    const Eigen::Vector3d v(u(rng), u(rng), u(rng)), x(u(rng), u(rng), u(rng));
    // Multiplying by the matrix must equal v × x, which also fixes its sign; the transposed matrix
    // would give x × v.
    EXPECT_LT(maxAbsDiff(toEigen(wq::skew_matrix(arr(v))) * x, v.cross(x)), 1e-15);
    auto R = fromEigen(Eigen::Matrix3d::Identity());
    // R is updated in place. Starting from the identity leaves exactly the rotation by the vector
    // v, without saying on which side the increment is multiplied.
    wq::integ_rotation(R, arr(v));
    EXPECT_LT(maxAbsDiff(toEigen(R), Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix()), 1e-12);
}

// The documented values, in both precisions.
template <typename T>
class RotationEdgeCases : public testing::Test {};
using Precisions = testing::Types<float, double>;
// The suite must be tied to its type list before the first TYPED_TEST. Each test body is then
// built and run once per precision.
TYPED_TEST_SUITE(RotationEdgeCases, Precisions);

// Row-major rotation about x acting on column vectors, so −sin a sits at index 5, the entry the
// pitch checks depend on.
template <typename T>
std::array<T, 9> rotX(T a) {
    return {T(1), T(0), T(0), T(0), std::cos(a), -std::sin(a), T(0), std::sin(a), std::cos(a)};
}

TYPED_TEST(RotationEdgeCases, DocumentedValues) {
    using T = TypeParam;
    // The float bound is about 17 times float's machine epsilon, leaving room for a few chained
    // operations.
    const T tol = std::is_same_v<T, float> ? T(2e-6) : T(1e-12);
    const std::array<T, 9> I{T(1), T(0), T(0), T(0), T(1), T(0), T(0), T(0), T(1)};
    const std::array<T, 9> zero{};
    const auto near = [tol](const auto& a, const auto& b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::abs(a[i] - b[i]) > tol) return false;
        return true;
    };

    // A zero rotation has no axis, so a division by the angle would give NaN here; both directions
    // must return the exact limits.
    EXPECT_TRUE(near(wq::rotation_exp(zero), I));
    EXPECT_TRUE(near(wq::rotation_log(I), zero));
    // The vector has length √1.86 ≈ 1.364, below π, so the round trip through the logarithm
    // returns to the same matrix. R is reused for the predictions further down.
    const auto R = wq::rotation_exp(wq::skew_matrix(std::array<T, 3>{T(0.4), T(-1.1), T(0.7)}));
    EXPECT_TRUE(near(wq::rotation_exp(wq::rotation_log(R)), R));

    EXPECT_TRUE(near(wq::rotationToPitchYawRoll(I), std::array<T, 3>{}));
    EXPECT_TRUE(near(wq::rotationToPitchYawRoll(rotX(T(0.3))), std::array<T, 3>{T(0.3), T(0), T(0)}));
    // R(1,2) = −1: a rotation by +π/2 about x followed by a roll of 0.5.
    const std::array<T, 9> down{std::cos(T(0.5)), -std::sin(T(0.5)), T(0), T(0), T(0), T(-1), std::sin(T(0.5)),
                                std::cos(T(0.5)), T(0)};
    // With pitch at π/2 only a combination of yaw and roll is defined. The rule is to report yaw
    // as 0 and put the whole turn into roll: atan2(sin 0.5, cos 0.5) = 0.5.
    EXPECT_TRUE(near(wq::rotationToPitchYawRoll(down),
                     std::array<T, 3>{T(kPi / 2), T(0), std::atan2(-down[1], down[0])}));
    std::array<T, 9> up = down;
    up[5] = T(1);
    // Only entry 5 changed sign, which must turn the pitch to −π/2. Yaw and roll are not compared,
    // since up is a mirrored matrix and not a rotation.
    EXPECT_NEAR(wq::rotationToPitchYawRoll(up)[0], T(-kPi / 2), tol);

    std::array<T, 4> q{};
    // up still holds the earlier values, so matching the identity shows that the function
    // overwrites all nine entries.
    wq::quaternion_to_rotation_(std::array<T, 4>{T(0), T(0), T(0), T(1)}, up);
    EXPECT_TRUE(near(up, I));
    // The pointer's type follows T, and each function takes one precision. if constexpr discards
    // the other branch, which would not compile.
    if constexpr (std::is_same_v<T, double>) {
        wq::rotation_to_quaternion_d(I, q.data());
    } else {
        wq::rotation_to_quaternion_f(I, q.data());
    }
    EXPECT_TRUE(near(q, std::array<T, 4>{T(0), T(0), T(0), T(1)}));
    // For a half turn w is 0, so a formula that divides by w fails; the result has to be built
    // from the largest component, here z.
    const std::array<T, 9> rz180{T(-1), T(0), T(0), T(0), T(-1), T(0), T(0), T(0), T(1)};
    EXPECT_TRUE(near(wq::rotationToQuaternion(rz180), std::array<T, 4>{T(0), T(0), T(1), T(0)}));

    const std::array<T, 3> w{T(0.3), T(-0.2), T(0.5)};
    const std::array<T, 3> noAlpha{};
    const std::array<T, 3> alpha{T(-1), T(-2), T(-3)};
    EXPECT_EQ(wq::rotPrediction(R, w, noAlpha, T(0.1)), wq::rotPrediction(R, w, T(0.1)));
    EXPECT_EQ(wq::rotPrediction_(R, w, noAlpha, T(0.1)), wq::rotPrediction(R, w, T(0.1)));
    // θ = ½(ω + ω + α·dt)·dt + (ω × α)·dt³/12 + (α × (α × ω))·dt⁵/240, written out.
    const T dt = T(0.1);
    // This is α × ω, the negative of the product in the formula, which is why its term is
    // subtracted below. Its z component is (−1)(−0.2) − (−2)(0.3) = 0.8.
    const std::array<T, 3> aw{alpha[1] * w[2] - alpha[2] * w[1], alpha[2] * w[0] - alpha[0] * w[2],
                              alpha[0] * w[1] - alpha[1] * w[0]};
    // The largest component is 5.6, which contributes 5.6·1e-5/240 ≈ 2.3e-7. That is below the
    // float tolerance, so this term is really tested in double only.
    const std::array<T, 3> aaw{alpha[1] * aw[2] - alpha[2] * aw[1], alpha[2] * aw[0] - alpha[0] * aw[2],
                               alpha[0] * aw[1] - alpha[1] * aw[0]};
    std::array<T, 3> theta{};
    for (int i = 0; i < 3; ++i)
        theta[i] = (w[i] + T(0.5) * alpha[i] * dt) * dt - aw[i] * dt * dt * dt / T(12) +
                   aaw[i] * dt * dt * dt * dt * dt / T(240);
    const auto withAlpha = wq::rotPrediction(R, w, alpha, dt);
    // With a time step of 1 the velocity equals the rotation vector, so the plain prediction
    // applies theta directly.
    EXPECT_TRUE(near(withAlpha, wq::rotPrediction(R, theta, T(1))));
    EXPECT_FALSE(near(withAlpha, wq::rotPrediction(R, w, dt)));
}

TEST(FloatVectors, NormAndNormalised) {
    const std::array<float, 3> v{3.f, 4.f, 12.f};
    EXPECT_FLOAT_EQ(wq::norm(v), 13.f);
    EXPECT_FLOAT_EQ(wq::squaredNorm3(v), 169.f);
    std::array<float, 3> out{};
    wq::normalized(v, out);
    EXPECT_FLOAT_EQ(out[0], 3.f / 13.f);
    EXPECT_FLOAT_EQ(out[2], 12.f / 13.f);
    // A zero vector has no direction: 0/0 gives NaN in each component, and callers must expect
    // that instead of zeros.
    wq::normalized(std::array<float, 3>{}, out);
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]) && std::isnan(out[2]));
    const auto Rf = wq::quaternionsToRotation(std::array<float, 4>{0.f, 0.f, 1.f, 0.f});
    EXPECT_EQ(Rf, (std::array<float, 9>{-1.f, 0.f, 0.f, 0.f, -1.f, 0.f, 0.f, 0.f, 1.f}));
}

TEST(Transform, CompositionInverseAndPointsAgreeWithEigen) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    for (int i = 0; i < 100; ++i) {
        Eigen::Isometry3d A = Eigen::Isometry3d::Identity(), B = Eigen::Isometry3d::Identity();
        A.linear() = Eigen::AngleAxisd(u(rng), randomAxis(rng)).toRotationMatrix();
        A.translation() = Eigen::Vector3d(u(rng), u(rng), u(rng));
        B.linear() = Eigen::AngleAxisd(u(rng), randomAxis(rng)).toRotationMatrix();
        B.translation() = Eigen::Vector3d(u(rng), u(rng), u(rng));
        const wq::Transform a(arr(A.translation()), fromEigen(A.linear()));
        const wq::Transform b(arr(B.translation()), fromEigen(B.linear()));
        const Eigen::Vector3d p(u(rng), u(rng), u(rng));

        const wq::Transform ab = a * b;
        EXPECT_LT(maxAbsDiff(toEigen(ab.rotation), (A * B).linear()), 1e-12);
        EXPECT_LT(maxAbsDiff(vec(ab.translation), (A * B).translation()), 1e-12);
        wq::Transform inPlace = a;
        inPlace *= b;
        // Both operators must produce identical values, hence no tolerance.
        EXPECT_EQ(inPlace.rotation, ab.rotation);
        EXPECT_EQ(inPlace.translation, ab.translation);

        EXPECT_LT(maxAbsDiff(vec(a * arr(p)), A * p), 1e-12);
        const wq::Transform inv = wq::inverse(a);
        EXPECT_LT(maxAbsDiff(toEigen(inv.rotation), A.inverse().linear()), 1e-12);
        EXPECT_LT(maxAbsDiff(vec(inv.translation), A.inverse().translation()), 1e-12);
        EXPECT_EQ(a.inverse().translation, inv.translation);
        EXPECT_EQ(wq::details::inverse(static_cast<const wq::details::Transform_<double>&>(a)).rotation, inv.rotation);

        const wq::TransformF af({float(A.translation().x()), float(A.translation().y()), float(A.translation().z())},
                                [&] {
                                    std::array<float, 9> r{};
                                    for (int k = 0; k < 9; ++k) r[k] = float(a.rotation[k]);
                                    return r;
                                }());
        const auto pf = af * std::array<float, 3>{float(p.x()), float(p.y()), float(p.z())};
        // The bound is wide because the arithmetic is in float and coordinates reach about 14,
        // where neighbouring floats are roughly 1e-6 apart.
        EXPECT_LT(maxAbsDiff(Eigen::Vector3d(pf[0], pf[1], pf[2]), A * p), 1e-4);
        const auto back = wq::inverse(af) * pf;
        EXPECT_LT(maxAbsDiff(Eigen::Vector3d(back[0], back[1], back[2]), p), 1e-4);
    }
}

TEST(Records, DefaultsAreIdentityAndDocumentedTimes) {
    const wq::Transform t;
    EXPECT_EQ(t.translation, (std::array<double, 3>{}));
    EXPECT_EQ(t.rotation, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(wq::details::Transform_<double>::Identity().rotation, t.rotation);
    EXPECT_EQ(wq::TransformF().rotation, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(wq::TransformQuat().quaternion, (std::array<double, 4>{0, 0, 0, 1}));
    EXPECT_EQ(wq::TransformQuatF().quaternion, (std::array<float, 4>{0, 0, 0, 1}));

    const wq::Pose p;
    // The unset times lie at opposite ends: a default record sorts after any finite host time, yet
    // no edge time sorts before it.
    EXPECT_EQ(p.hostTimestamp, std::numeric_limits<double>::infinity());
    EXPECT_EQ(p.edgeTimestampUs, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(p.quaternion, (std::array<double, 4>{0, 0, 0, 1}));
    EXPECT_EQ(p.rotation, t.rotation);
    EXPECT_EQ(p.confidence, 0.0);
    EXPECT_EQ(p.linearAcceleration, (std::array<double, 3>{}));
    const wq::PoseF pf;
    EXPECT_EQ(pf.edgeTimestampUs, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(pf.quaternion, (std::array<float, 4>{0, 0, 0, 1}));

    const wq::Orientation o;
    EXPECT_EQ(o.hostTimestamp, std::numeric_limits<double>::infinity());
    EXPECT_EQ(o.edgeTimestampUs, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(o.quaternion(), (std::array<double, 4>{0, 0, 0, 1}));
    EXPECT_EQ(o.rotation(), t.rotation);
    EXPECT_EQ(o.angularVelocity(), (std::array<double, 3>{}));

    const wq::ColorImage c;
    EXPECT_EQ(c.hostTimestamp, std::numeric_limits<double>::infinity());
    EXPECT_EQ(c.edgeTimestampUs, std::numeric_limits<std::int64_t>::min());
}

TEST(Pose, FullConstructorComputesTheQuaternion) {
    const auto R = fromEigen(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix());
    // The two times are passed separately and stored as given, in seconds and in microseconds:
    // 12.5 s is 12500000 µs. The quaternion is not passed, since it follows from the rotation.
    const wq::Pose p({1, 2, 3}, R, 12.5, 12500000, 0.8);
    EXPECT_EQ(p.quaternion, wq::rotationToQuaternion(R));
    EXPECT_EQ(p.translation, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(p.hostTimestamp, 12.5);
    EXPECT_EQ(p.edgeTimestampUs, 12500000);
    EXPECT_EQ(p.confidence, 0.8);
    EXPECT_EQ(p.angularVelocity, (std::array<double, 3>{}));
    // A pose is used as its transform.
    const wq::Transform& asTransform = p;
    EXPECT_EQ(asTransform.rotation, R);
}

TEST(Pose, PredictionMovesWithVelocityAndAcceleration) {
    wq::Pose p({0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 10.0, 10000000, 0.9);
    p.linearVelocity = {1, 0, 0};
    p.linearAcceleration = {0, 2, 0};
    p.angularVelocity = {0, 0, 0.4};
    p.angularAcceleration = {0, 0, 0.2};
    const wq::Pose q = p.prediction(0.5);
    EXPECT_NEAR(q.translation[0], 0.5, 1e-15);
    // Starting at rest along y, the pose moves ½·2·0.5² = 0.25.
    EXPECT_NEAR(q.translation[1], 0.25, 1e-15);
    EXPECT_EQ(q.translation[2], 0.0);
    EXPECT_EQ(q.hostTimestamp, 10.5);
    EXPECT_EQ(q.edgeTimestampUs, 10500000);
    // A predicted pose carries no confidence, even though it starts from one with 0.9.
    EXPECT_EQ(q.confidence, 0.0);
    EXPECT_EQ(q.linearVelocity, p.linearVelocity);
    EXPECT_EQ(q.linearAcceleration, p.linearAcceleration);
    EXPECT_EQ(q.angularAcceleration, p.angularAcceleration);
    // About z only: angle 0.4·0.5 + ½·0.2·0.25.
    EXPECT_LT(maxAbsDiff(toEigen(q.rotation), Eigen::AngleAxisd(0.225, Eigen::Vector3d::UnitZ()).toRotationMatrix()),
              1e-12);
    // The quaternion is derived again from the new rotation; copying the old one would leave the
    // two describing different orientations.
    EXPECT_EQ(q.quaternion, wq::rotationToQuaternion(q.rotation));

    // A default time predicted backwards saturates instead of overflowing.
    EXPECT_EQ(wq::Pose().prediction(-1.0).edgeTimestampUs, std::numeric_limits<std::int64_t>::min());
}

TEST(Pose, SinglePrecisionPredictionDropsTheLinearVectors) {
    wq::PoseF p({0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0, 1000000, 0.5);
    p.linearVelocity = {1, 0, 0};
    p.linearAcceleration = {0, 2, 0};
    p.angularVelocity = {0.1f, 0.2f, 0.3f};
    p.angularAcceleration = {0.01f, 0.02f, 0.03f};
    const wq::PoseF q = p.prediction(0.5);
    EXPECT_FLOAT_EQ(q.translation[0], 0.5f);
    EXPECT_FLOAT_EQ(q.translation[1], 0.25f);
    EXPECT_EQ(q.angularVelocity, p.angularVelocity);
    EXPECT_EQ(q.angularAcceleration, p.angularAcceleration);
    // The linear vectors still moved the position above but are zero in the result. Predicting
    // again from q would therefore turn it without moving it.
    EXPECT_EQ(q.linearVelocity, (std::array<float, 3>{}));
    EXPECT_EQ(q.linearAcceleration, (std::array<float, 3>{}));
    EXPECT_EQ(q.edgeTimestampUs, 1500000);
    EXPECT_EQ(q.confidence, 0.0);
}

TEST(Orientation, SettersKeepRotationAndQuaternionInStep) {
    const std::array<double, 4> q{0.0, 0.0, 2.0, 0.0};  // not unit: stored as given
    wq::Orientation o(q, 3.0, 3000000);
    EXPECT_EQ(o.quaternion(), q);
    EXPECT_EQ(o.rotation(), wq::quaternionToRotation(q));
    const auto R = fromEigen(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()).toRotationMatrix());
    // The raw pointer must give nine row-major values. Setting the rotation also replaces the
    // quaternion, which until now held the non-unit one.
    o.setRotation(R.data());
    EXPECT_EQ(o.rotation(), R);
    EXPECT_EQ(o.quaternion(), wq::rotationToQuaternion(R));
    const double w[3] = {0.0, 0.0, 1.0};
    o.setAngularVelocity(w);
    o.setAngularAcceleration(std::array<double, 3>{0.0, 0.0, 2.0});
    const wq::Orientation later = o.prediction(0.1);
    const Eigen::Matrix3d expected =
        toEigen(R) * Eigen::AngleAxisd(0.1 + 0.5 * 2.0 * 0.01, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    EXPECT_LT(maxAbsDiff(toEigen(later.rotation()), expected), 1e-12);
    // The velocity is carried over unchanged: it stays 1 and does not become 1 + 2·0.1 = 1.2, so
    // chained predictions differ from one long one.
    EXPECT_EQ(later.angularVelocity(), (std::array<double, 3>{0, 0, 1}));
    EXPECT_EQ(later.angularAcceleration(), (std::array<double, 3>{0, 0, 2}));
    EXPECT_DOUBLE_EQ(later.hostTimestamp, 3.1);
    EXPECT_EQ(later.edgeTimestampUs, 3100000);
    const wq::Orientation fromRotation(R, 1.0, 5);
    EXPECT_EQ(fromRotation.quaternion(), wq::rotationToQuaternion(R));
}

TEST(Version, ParsesTextPieceByPiece) {
    // With a single dot the second piece is the patch and minor stays 0, as for "3.2". A piece is
    // read up to its first unusable character, an unreadable or overflowing one counts as 0, and a
    // fourth is ignored.
    const struct {
        const char* text;
        int major, minor, patch;
    } cases[] = {
        {"3.2.1", 3, 2, 1},   {"3.2", 3, 0, 2},     {"3", 3, 0, 0},          {"", 0, 0, 0},
        {"a.b.c", 0, 0, 0},   {"3..1", 3, 0, 1},    {"1.2.3.4", 1, 2, 3},    {" 7.x.-2", 7, 0, -2},
        {"99999999999.1", 0, 0, 1}, {"+4.5rc.6", 4, 5, 6}, {"2147483647.-2147483648.1", 2147483647, -2147483648, 1},
        {"...", 0, 0, 0},     {"-.5", 0, 0, 5},
    };
    for (const auto& c : cases) {
        const wq::Version v{std::string(c.text)};
        EXPECT_EQ(v, wq::Version(c.major, c.minor, c.patch)) << '"' << c.text << "\" gave " << v;
    }
}

TEST(Version, TextKeyAndOrder) {
    EXPECT_EQ(wq::version(), wq::Version(3, 2, 0));
    EXPECT_EQ(wq::version().toString(), "3.2.0-20240905");
    // A patch equal to max(), 1023, is left out of the text.
    EXPECT_EQ(wq::Version(3, 2, 1023).toString(), "3.2-20240905");
    EXPECT_EQ(wq::Version(-1, 0, -3).toString(), "-1.0.-3-20240905");
    std::ostringstream os;
    os << wq::Version(1, 2, 3);
    EXPECT_EQ(os.str(), "1.2.3-20240905");
    // Each part has ten bits, so the key is 3·1048576 + 2·1024 + 0 = 3147776, and 1023 is the
    // largest part that fits.
    EXPECT_EQ(wq::version().key(), 3 * (1 << 20) + 2 * (1 << 10));
    EXPECT_EQ(wq::Version::max(), 1023);
    EXPECT_EQ(wq::releaseInfo(), "20240905");
    const std::string commit = wq::commit();
    EXPECT_EQ(commit.size(), 8u);
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;

    // Parts compare as numbers: 10 is above 9, although as text "10" would sort before "9".
    const wq::Version a(1, 10, 0), b(1, 9, 9), c(2, 0, 0);
    EXPECT_GT(a, b);
    EXPECT_GE(a, b);
    EXPECT_LT(b, a);
    EXPECT_LE(b, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(c, wq::Version(2, 0, 0));
    EXPECT_LE(c, wq::Version(2, 0, 0));
    EXPECT_GE(c, wq::Version(2, 0, 0));
    EXPECT_FALSE(c < wq::Version(2, 0, 0));
}

TEST(NotImplemented, NonYuvColourFramesThrowAPointerToALogicError) {
    for (auto codec : {wq::ColorImage::YUYV, wq::ColorImage::JPEG, static_cast<wq::ColorImage::Codec>(7)}) {
        wq::ColorImage image;
        image.codec = codec;
        try {
            image.toRgb();
            // This records a failure without leaving the test, so the remaining codecs are still
            // tried.
            ADD_FAILURE() << "no exception for codec " << codec;
        } catch (std::logic_error* e) {
            // The exception is thrown as a pointer, so a handler taking a reference would not
            // match it. The handler has to free the object, and the unique_ptr does so when the
            // block ends.
            std::unique_ptr<std::logic_error> owned(e);
            EXPECT_STREQ(owned->what(), "Not implemented");
        }
    }
}

}  // namespace
