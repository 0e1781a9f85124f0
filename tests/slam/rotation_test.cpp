// Rotation algebra: skew matrices, exponential and logarithm (near and at π included) against
// Eigen's AngleAxisd, increments, elementary rotations, quaternions and Euler angles.
#include "geometry_test_support.h"

#include "slam/core/rotation.h"
#include "slam/core/transform.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

namespace {

using namespace geometry_test;

// Holds the rotation functions of w to exact values, to Eigen's AngleAxisd and Quaterniond, and to
// central differences. The cases share no state, and those that draw random rotations seed their
// own generator with a constant, so a failure repeats. Rotation vectors travel as skew matrices:
// skew_matrixd builds one, rotation_exp and rotation_log convert to and from rotations, and
// decompose_skew gives the vector back. EXPECT_EQ marks results that must carry no rounding error;
// expect_near takes a tolerance for the rest.
TEST(Rotation, ExactIdentities) {
    EXPECT_EQ(w::rotation_exp(Eigen::Matrix3d::Zero()), Eigen::Matrix3d::Identity());
    EXPECT_EQ(w::rotation_log(Eigen::Matrix3d::Identity()), Eigen::Matrix3d::Zero());
    EXPECT_EQ(w::accurate_rotation_log(Eigen::Matrix3d::Identity()), Eigen::Matrix3d::Zero());
    // The arguments are the components of a rotation vector, so a lone third one of π/2 is a
    // quarter turn about z.
    expect_near(w::to_rotation(0, 0, kPi / 2), w::rotz(kPi / 2), 1e-15);
    EXPECT_EQ(w::sinc(0.0), 1.0);
    // The next series term, x⁴/120 ≈ 8e-19, is far below the rounding of a double near 1, so two
    // terms suffice as reference.
    EXPECT_DOUBLE_EQ(w::sinc(1e-4), 1.0 - 1e-8 / 6.0);
    EXPECT_DOUBLE_EQ(w::sinc(0.5), std::sin(0.5) / 0.5);
}

TEST(Rotation, SkewMatrices) {
    const Eigen::Vector3d v(1, 2, 3), u(-4, 0.5, 2);
    expect_near(w::skew_matrixd(v) * u, v.cross(u), 1e-15);
    EXPECT_EQ(w::decompose_skew(w::skew_matrixd(v)), v);
    EXPECT_EQ(APp::skew_matrix(v), w::skew_matrix<double>(v));
    Eigen::Matrix3d M;
    M << 1, 2, 3, 4, 5, 6, 7, 8, 10;
    const Eigen::Matrix3d S = w::skew_part(M);
    EXPECT_EQ(S.diagonal(), Eigen::Vector3d::Zero());
    expect_near(S, 0.5 * (M - M.transpose()), 0);
    // vee reads W21, W02, W10 only.
    Eigen::Matrix3d W = Eigen::Matrix3d::Zero();
    W(2, 1) = 1;
    W(0, 2) = 2;
    W(1, 0) = 3;
    // A skew matrix would hold −1 here. The 99 exposes a vee that averages both halves, which
    // would give x = (1 − 99)/2 = −49.
    W(1, 2) = 99;
    EXPECT_EQ(w::decompose_skew(W), Eigen::Vector3d(1, 2, 3));
}

TEST(Rotation, ExpLogAgainstEigenAngleAxis) {
    std::mt19937 rng(4);
    for (int i = 0; i < 500; ++i) {
        const Eigen::Matrix3d R = random_rotation(rng);
        const Eigen::AngleAxisd aa(R);
        // AngleAxisd built from a matrix has its angle in [0, π], so v is the shortest rotation
        // vector, the one the logarithm must return.
        const Eigen::Vector3d v = aa.angle() * aa.axis();
        expect_near(w::decompose_skew(w::rotation_log(R)), v, 1e-9);
        expect_near(w::decompose_skew(w::accurate_rotation_log(R)), v, 1e-9);
        expect_near(w::rotation_exp(w::skew_matrixd(v)), R, 1e-12);
        expect_near(w::rotation_exp(w::rotation_log(R)), R, 1e-9);
        // The skip comes after the double checks, so angles between 3.0 and π stay covered for the
        // two double logarithms.
        if (aa.angle() > 3.0) continue;  // the float log loses its axis near π
        const Eigen::Matrix3f Rf = R.cast<float>();
        EXPECT_LT((w::rotation_logf(Rf).cast<double>() - w::rotation_log(R)).norm(), 2e-3) << aa.angle();
    }
}

// Near and at π the logarithm still has norm at most π and gives the rotation back; the arccos
// form alone loses the axis there (and returns 0 at exactly π). Eigen's AngleAxisd is the
// reference; at exactly π either sign of the axis is a logarithm.
TEST(Rotation, LogNearAndAtPi) {
    const Eigen::Vector3d axes[] = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(),
                                    Eigen::Vector3d(0.36, -0.48, 0.8), Eigen::Vector3d(-1, 2, 0.5).normalized()};
    std::vector<double> angles;
    // Runs from π − 0.1 to π − 1e-12, where R is symmetric but for a vanishing part that alone
    // carries the sign of the axis.
    for (int k = 1; k <= 12; ++k) angles.push_back(kPi - std::pow(10.0, -k));
    angles.push_back(kPi);
    // Deduces a list of function pointers, which compiles only while both logarithms share one
    // signature and neither name is overloaded.
    const auto logs = {&w::rotation_log, &w::accurate_rotation_log};
    for (const Eigen::Vector3d& axis : axes) {
        for (const double angle : angles) {
            SCOPED_TRACE(testing::Message() << "axis " << axis.transpose() << " angle pi - " << kPi - angle);
            const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
            // Taken from R, not from angle and axis, so the reference sees the same rounding in R
            // as the logarithms do.
            const Eigen::AngleAxisd ref(R);
            for (const auto log : logs) {
                const Eigen::Matrix3d L = log(R);
                const Eigen::Vector3d v = w::decompose_skew(L);
                EXPECT_EQ(L + L.transpose(), Eigen::Matrix3d::Zero());
                EXPECT_LE(v.norm(), kPi * (1 + 1e-15));  // at most π, up to the rounding of θ·axis
                expect_near(w::rotation_exp(L), R, 1e-12);
                EXPECT_NEAR(v.norm(), ref.angle(), 1e-12);
                if (angle < kPi) expect_near(v, ref.angle() * ref.axis(), 1e-9);
                else EXPECT_NEAR(std::abs(v.normalized().dot(axis)), 1.0, 1e-12);
            }
        }
    }
    // Exactly π about x, as a matrix with no rounding in it.
    const Eigen::Matrix3d pi_x = Eigen::Vector3d(1, -1, -1).asDiagonal();
    // The trace is −1, so cos θ = (−1 − 1)/2 = −1 and θ = π. The absolute value accepts −π about x
    // as well.
    EXPECT_EQ(w::decompose_skew(w::rotation_log(pi_x)).cwiseAbs(), Eigen::Vector3d(kPi, 0, 0));
}

TEST(Rotation, FloatLogNearIdentityUsesSeries) {
    // The angle is about 0.0023, so 1 − cos θ ≈ 2.6e-6 spans only some 44 float steps; an arccos
    // of the trace could err by a percent or so.
    const Eigen::Matrix3f R = w::to_rotation(0.001, -0.002, 0.0005).cast<float>();
    const Eigen::Matrix3f L = w::rotation_logf(R);
    EXPECT_NEAR(L(2, 1), 0.001f, 1e-5f);
    EXPECT_NEAR(L(0, 2), -0.002f, 1e-5f);
    // At θ = 0 a plain θ / sin θ is 0/0, and the resulting NaN would fail this comparison.
    EXPECT_EQ(w::rotation_logf(Eigen::Matrix3f::Identity()).norm(), 0.0f);
}

TEST(Rotation, Increments) {
    std::mt19937 rng(5);
    const Eigen::Matrix3d R0 = random_rotation(rng);
    const Eigen::Vector3d v(0.01, -0.02, 0.03);
    Eigen::Matrix3d R = R0;
    // Updates R in place and multiplies on the right, so v is expressed in the rotated frame, not
    // the fixed one.
    w::apply_rotation(R, v);
    expect_near(R, R0 * Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix(), 1e-12);
    Eigen::Matrix3d S = R0;
    w::apply_small_rotation(S, v);
    // First order only: the result departs from orthogonality by about |v|² = 0.0014 here, so
    // repeated use drifts away from a rotation.
    expect_near(S, R0 * (Eigen::Matrix3d::Identity() + w::skew_matrixd(v)), 0);
}

TEST(Rotation, ElementaryRotationsAndDerivatives) {
    // With h = 1e-6 a central difference errs by about h²/6 ≈ 2e-13 from truncation and 1e-10 from
    // rounding, both under the 1e-9 allowed.
    const double a = 0.3, b = -1.1, c = 2.0, h = 1e-6;
    expect_near(w::rotx(a), Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).toRotationMatrix(), 1e-15);
    expect_near(w::roty(b), Eigen::AngleAxisd(b, Eigen::Vector3d::UnitY()).toRotationMatrix(), 1e-15);
    expect_near(w::rotz(c), Eigen::AngleAxisd(c, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-15);
    // The arguments come in the order x, y, z, but the product is Y · X · Z.
    expect_near(w::rot(a, b, c), w::roty(b) * w::rotx(a) * w::rotz(c), 0);
    expect_near(w::drotx(a), (w::rotx(a + h) - w::rotx(a - h)) / (2 * h), 1e-9);
    expect_near(w::droty(b), (w::roty(b + h) - w::roty(b - h)) / (2 * h), 1e-9);
    expect_near(w::drotz(c), (w::rotz(c + h) - w::rotz(c - h)) / (2 * h), 1e-9);
    Eigen::Matrix3d Da, Db, Dc;
    w::drot(a, b, c, Da, Db, Dc);
    expect_near(Da, (w::rot(a + h, b, c) - w::rot(a - h, b, c)) / (2 * h), 1e-9);
    expect_near(Db, (w::rot(a, b + h, c) - w::rot(a, b - h, c)) / (2 * h), 1e-9);
    expect_near(Dc, (w::rot(a, b, c + h) - w::rot(a, b, c - h)) / (2 * h), 1e-9);
}

// Quaternion kernels exchange row-ordered matrices and (x, y, z, w) quaternions.
TEST(Rotation, QuaternionsAgainstEigen) {
    std::mt19937 rng(6);
    for (int i = 0; i < 300; ++i) {
        const Eigen::Matrix3d R = random_rotation(rng);
        double m[9], q[4];
        // Copied entry by entry because Eigen stores columns first: R.data() would hand over the
        // transpose, which is the inverse rotation.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[3 * r + c] = R(r, c);
        w::rotation_to_quaternion(m, q);
        const Eigen::Quaterniond e(R);
        // q and −q are the same rotation, so q is first turned to Eigen's side by the sign of
        // their dot product.
        const double sign = (q[3] * e.w() + q[0] * e.x() + q[1] * e.y() + q[2] * e.z()) < 0 ? -1 : 1;
        EXPECT_NEAR(sign * q[0], e.x(), 1e-12);
        EXPECT_NEAR(sign * q[1], e.y(), 1e-12);
        EXPECT_NEAR(sign * q[2], e.z(), 1e-12);
        EXPECT_NEAR(sign * q[3], e.w(), 1e-12);
        double back[9];
        w::quaternion_to_rotation(q, back);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(back[k], m[k], 1e-12);

        float mf[9], qf[4];
        for (int k = 0; k < 9; ++k) mf[k] = static_cast<float>(m[k]);
        w::rotation_to_quaternion(mf, qf);
        // No sign alignment here: the float overload must pick the same one of q and −q as the
        // double overload.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(qf[k], q[k], 1e-5);
    }
}

TEST(Rotation, QuaternionSpecialCases) {
    const double id_q[4] = {0, 0, 0, 1};
    double m[9];
    w::quaternion_to_rotation(id_q, m);
    const double id_m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(m[k], id_m[k]);
    double q[4];
    rotation_to_quaternion_d(id_m, q);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], 1);
    // π about x: negative trace, second branch with i = 0.
    const double pi_x[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    rotation_to_quaternion_d(pi_x, q);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], 0);
}

TEST(Rotation, EulerRoundTrips) {
    std::mt19937 rng(7);
    // The middle angle stays inside ±π/2, where the angle triple is unique; the margin keeps clear
    // of the degenerate branches.
    std::uniform_real_distribution<double> half(-kPi / 2 + 1e-3, kPi / 2 - 1e-3), full(-kPi + 1e-3, kPi);
    for (int i = 0; i < 300; ++i) {
        const double a = half(rng), b = full(rng), c = full(rng);
        expect_near(w::rotation_to_euler(w::rot(a, b, c)), Eigen::Vector3d(a, b, c), 1e-9);
        // The result is ordered by axis x, y, z, whatever the product order; a serves as the y
        // angle since that is the middle one here.
        expect_near(w::rotation_to_eulerZYX(w::rotz(c) * w::roty(a) * w::rotx(b)), Eigen::Vector3d(b, a, c), 1e-9);
        // The value is not wrapped: b = −3 gives about −4.57, below −π.
        EXPECT_NEAR(w::rotation_to_cap(w::rot(a, b, c)), b - kPi / 2, 1e-9);
    }
}

TEST(Rotation, EulerDegenerateBranches) {
    struct Case {
        Eigen::Matrix3d M;
        double theta;
    };
    // ZYX: M20 = −1 → θ = +π/2, M20 = +1 → θ = −π/2; ψ = 0 and M is rebuilt exactly.
    for (const Case& k : {Case{w::roty(kPi / 2) * w::rotx(0.4), kPi / 2}, Case{w::roty(-kPi / 2) * w::rotx(0.4), -kPi / 2}}) {
        Eigen::Matrix3d M = k.M;
        // M20 is −sin θ. Writing ±1 by hand makes the branch independent of rounding in the
        // product.
        M(2, 0) = k.theta > 0 ? -1.0 : 1.0;
        const Eigen::Vector3d e = w::rotation_to_eulerZYX(M);
        EXPECT_EQ(e(1), k.theta);
        EXPECT_EQ(e(2), 0.0);
        expect_near(w::rotz(e(2)) * w::roty(e(1)) * w::rotx(e(0)), k.M, 1e-12);
    }
    // NaN takes the degenerate branch.
    Eigen::Matrix3d N = Eigen::Matrix3d::Identity();
    N(2, 0) = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with NaN are false, so the regular branch has to be guarded by a condition that
    // NaN fails, not by its opposite.
    EXPECT_EQ(w::rotation_to_eulerZYX(N)(2), 0.0);
    // YXZ: M12 = −1 → α = +π/2, β = 0, γ from the first row.
    Eigen::Matrix3d Y = w::rot(kPi / 2, 0, 0.3);
    Y(1, 2) = -1.0;
    const Eigen::Vector3d e = w::rotation_to_euler(Y);
    EXPECT_EQ(e(0), kPi / 2);
    EXPECT_EQ(e(1), 0.0);
    EXPECT_NEAR(e(2), 0.3, 1e-12);
    Y = w::rot(-kPi / 2, 0, 0.3);
    Y(1, 2) = 1.0;
    EXPECT_EQ(w::rotation_to_euler(Y)(0), -kPi / 2);
    EXPECT_EQ(w::rotation_to_cap(Y), -kPi / 2);
}

TEST(Rotation, FuzzyCompareAndOrthogonalize) {
    EXPECT_TRUE(fuzzyCompare(0, 0));
    // The tolerance is relative, so nothing but zero compares equal to zero.
    EXPECT_FALSE(fuzzyCompare(0, 1e-300));
    EXPECT_TRUE(fuzzyCompare(1.0, 1.0 + 1e-14));
    EXPECT_FALSE(fuzzyCompare(1.0, 1.0 + 1e-10));
    std::mt19937 rng(8);
    const Eigen::Matrix3d R = random_rotation(rng);
    expect_near(w::orthogonalize(R), R, 1e-12);
    Eigen::Matrix3d scaled = R;
    scaled.col(0) *= 1.01;
    const Eigen::Matrix3d O = w::orthogonalize(scaled);
    expect_near(O * O.transpose(), Eigen::Matrix3d::Identity(), 1e-12);
    EXPECT_NEAR(O.determinant(), 1.0, 1e-12);
    Eigen::Matrix3f Rf = scaled.cast<float>();
    w::re_orthogonalize(Rf);
    EXPECT_LT((Rf * Rf.transpose() - Eigen::Matrix3f::Identity()).norm(), 1e-5f);
    w::re_orthogonalize(scaled);
    expect_near(scaled, O, 0);
}

}  // namespace
