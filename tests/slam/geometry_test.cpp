// Transforms, poses, rotation algebra, rotation statistics and motion derivatives.
#include "slam/config/motion.h"
#include "slam/config/rotation.h"
#include "slam/config/rotation_stats.h"
#include "slam/config/transform.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <random>
#include <iomanip>
#include <sstream>

namespace {

constexpr double kPi = 3.141592653589793;

// Keeps the angle at least 1e-3 away from 0 and from max_angle. With the default limit this avoids
// the identity, where the axis is undefined, and a half turn, where both signs of the axis fit.
// max_angle must be larger than 2e-3 for the range to be valid.
Eigen::Matrix3d random_rotation(std::mt19937& rng, double max_angle = kPi) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> angle(1e-3, max_angle - 1e-3);
    Eigen::Vector3d axis(u(rng), u(rng), u(rng));
    axis.normalize();
    return Eigen::AngleAxisd(angle(rng), axis).toRotationMatrix();
}

// The order in which the three u(rng) arguments are evaluated is left to the compiler, so a fixed
// seed can give differently ordered translations on another one. Tests should check properties of
// the result and not particular numbers.
fq::Transform_<double> random_transform(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    return fq::Transform_<double>(random_rotation(rng), Eigen::Vector3d(u(rng), u(rng), u(rng)));
}

// Compares the largest absolute entry of the difference, not a norm, so tol applies to each
// element. A tol of 0 asks for numerically equal entries. The ASSERT lines leave this helper only;
// the calling test goes on after a size mismatch.
void expect_near(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, double tol) {
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.cols(), b.cols());
    EXPECT_LE((a - b).cwiseAbs().maxCoeff(), tol) << "a=\n" << a << "\nb=\n" << b;
}

std::string text_of(const w::PoseT& p) {
    std::ostringstream s;
    s << p;
    return s.str();
}

// ---------------------------------------------------------------- transforms and poses

TEST(Transform, DefaultsAndLayout) {
    // Twelve scalars are nine for R and three for t, which leaves no room for padding or a virtual
    // table pointer.
    static_assert(sizeof(fq::Transform_<double>) == 12 * sizeof(double));
    static_assert(sizeof(fq::Transform_<float>) == 12 * sizeof(float));
    const w::PoseT p;
    EXPECT_EQ(p.R, Eigen::Matrix3d::Identity());
    EXPECT_EQ(p.t, Eigen::Vector3d::Zero());
    EXPECT_EQ(p.time, -1.0);
    const CameraPose c;
    EXPECT_EQ(c.R, Eigen::Matrix3d::Identity());
    EXPECT_EQ(c.ucm, nullptr);
    // Column-major storage: R(1,0) is the second value.
    fq::Transform_<double> t;
    t.R(1, 0) = 7;
    EXPECT_EQ(t.R.data()[1], 7);
}

TEST(Transform, AssigningTransformKeepsPoseTime) {
    std::mt19937 rng(1);
    w::PoseT p;
    p.time = 12.5;
    const fq::Transform_<double> t = random_transform(rng);
    // Assigning a plain transform to a pose replaces R and t and leaves the time stamp alone, so
    // callers can update a pose in place without saving its time first.
    p = t;
    EXPECT_EQ(p.R, t.R);
    EXPECT_EQ(p.t, t.t);
    EXPECT_EQ(p.time, 12.5);
    fq::Transform_<double> chained;
    // The rotation setter returns the object so that calls can be chained, and it does not touch
    // t.
    chained.rotation(t.R).rotation(t.R);
    EXPECT_EQ(chained.R, t.R);
    EXPECT_EQ(chained.t, Eigen::Vector3d::Zero());
}

TEST(Transform, CompositionInverseAndFrameChanges) {
    std::mt19937 rng(2);
    for (int i = 0; i < 50; ++i) {
        const fq::Transform_<double> A = random_transform(rng), B = random_transform(rng);
        const Eigen::Vector3d p(0.3 * i, -1.0, 2.0);

        // A transform times its inverse must give the identity from either route: the explicit
        // product here, and relative(A, A) below, which expresses A in its own frame.
        const fq::Transform_<double> I1 = A * A.inverse();
        expect_near(I1.R, Eigen::Matrix3d::Identity(), 1e-12);
        expect_near(I1.t, Eigen::Vector3d::Zero(), 1e-12);
        const fq::Transform_<double> I2 = w::relative(A, A);
        expect_near(I2.R, Eigen::Matrix3d::Identity(), 1e-12);
        expect_near(I2.t, Eigen::Vector3d::Zero(), 1e-12);
        // Exact equality is asked for here, so reverse and inverse have to yield the same values
        // to the last bit, not just close ones.
        EXPECT_EQ(w::reverse(A).R, A.inverse().R);
        EXPECT_EQ(w::reverse(A).t, A.inverse().t);

        // Against Eigen's own isometry algebra.
        Eigen::Isometry3d ea = Eigen::Isometry3d::Identity(), eb = Eigen::Isometry3d::Identity();
        ea.linear() = A.R;
        ea.translation() = A.t;
        eb.linear() = B.R;
        eb.translation() = B.t;
        const fq::Transform_<double> AB = A * B;
        expect_near(AB.R, (ea * eb).linear(), 1e-12);
        expect_near(AB.t, (ea * eb).translation(), 1e-12);
        // The plus operator is the same composition as the product, hence the tolerance of 0. It
        // is called by its qualified name because it lives in namespace w.
        expect_near((w::operator+(A, B)).t, AB.t, 0);
        expect_near(A * p, ea * p, 1e-12);

        // Expresses B in the frame of A, that is A⁻¹·B. The common_to_local_frame and
        // relative_rotation calls below must give the same result for their parts.
        const fq::Transform_<double> rel = w::to_coordinate_system_of(A, B);
        expect_near(rel.R, (ea.inverse() * eb).linear(), 1e-12);
        expect_near(rel.t, (ea.inverse() * eb).translation(), 1e-12);
        expect_near(w::common_to_local_frame<double>(A, B).t, rel.t, 1e-15);
        expect_near(w::relative_rotation(A, B), rel.R, 1e-15);

        // Going out of A's frame and back in must return the starting point; the next line checks
        // the same for the local/common pair of functions.
        expect_near(w::to_coordinate_system_of(A, w::from_coordinate_system_of(A, p)), p, 1e-12);
        expect_near(w::common_to_local_frame(A, w::local_to_common_frame(A, p)), p, 1e-12);
        expect_near(fq::apply_shift(A, p), A * p, 0);
        expect_near(fq::from_coordinate_system_of<double>(A, p), A * p, 0);
        // With a bare rotation there is no translation to apply: local to common multiplies by R,
        // and common to local by its transpose.
        expect_near(w::local_to_common_frame(A.R, p), A.R * p, 0);
        expect_near(w::common_to_local_frame(A.R, p), A.R.transpose() * p, 0);

        // Recovers the parent from the composed pose and the child: (A·B)·B⁻¹ = A. The order of
        // the arguments matters, composed pose first.
        const fq::Transform_<double> parent = w::parent_from_child_pose<double>(A * B, B);
        expect_near(parent.R, A.R, 1e-12);
        expect_near(parent.t, A.t, 1e-12);
        expect_near(w::camera_world_to_imu_world<double>(A * B, B).t, A.t, 1e-12);
    }
}

TEST(Transform, FloatInstancesComputeInFloat) {
    std::mt19937 rng(3);
    const fq::Transform_<double> A = random_transform(rng);
    const fq::Transform_<float> Af = A.cast<float>();
    const Eigen::Vector3f p(1.f, 2.f, 3.f);
    // The point is an unevaluated Eigen expression, so the function has to accept expressions as
    // well as plain vectors.
    const Eigen::Vector3f q = w::local_to_common_frame(Af, p * 2.0f);
    EXPECT_LT((q - (A * Eigen::Vector3d(2, 4, 6)).cast<float>()).norm(), 1e-4f);
    // Eigen does not convert between scalar types implicitly, so storing the result in a Vector3f
    // compiles only if a float transform with a double point yields float. The call with A.R below
    // covers the reverse mix, a double rotation with a float point.
    const Eigen::Vector3f back = w::common_to_local_frame(Af, Eigen::Vector3d(q.cast<double>()));
    EXPECT_LT((back - Eigen::Vector3f(2, 4, 6)).norm(), 1e-4f);
    const Eigen::Vector3f r = w::local_to_common_frame(A.R, p);
    EXPECT_LT((r - (A.R * p.cast<double>()).cast<float>()).norm(), 1e-5f);
    EXPECT_LT((fq::from_coordinate_system_of(Af, Af).t - (A * A).t.cast<float>()).norm(), 1e-3f);
}

TEST(Pose, EqualityIsExact) {
    w::PoseT a, b;
    EXPECT_TRUE(a == b);
    // The time stamp takes part in the comparison: two poses with equal R and t still differ when
    // their times do.
    b.time = 0.0;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    b = a;
    b.t.x() = -0.0;
    EXPECT_TRUE(a == b);  // +0 == −0
    // A NaN entry makes a pose unequal even to itself, as for plain doubles, so equality cannot be
    // used to find such a pose again in a list.
    a.R(2, 1) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(a == a);
    EXPECT_TRUE(a != a);
}

TEST(Pose, TextFormOfDefaultPoseAndRoundTrip) {
    const w::PoseT p;
    EXPECT_EQ(text_of(p), "Time= -1\nR=\n1 0 0\n0 1 0\n0 0 1\nT= 0 0 0\n");
    std::istringstream in(text_of(p));
    w::PoseT q;
    // The target starts with other values, so a field that the reader skipped would show up in the
    // final comparison.
    q.time = 3;
    q.t = Eigen::Vector3d(1, 1, 1);
    in >> q;
    ASSERT_TRUE(in);
    EXPECT_TRUE(p == q);
}

TEST(Pose, FieldWidthFollowsWidestValue) {
    fq::Transform_<double> t;
    // Eigen's comma initializer fills row by row, so -0.5 lands in R(0,1). Its four characters set
    // the column width of the whole R block, while the T line takes its own width of two from 10
    // and -3.
    t.R << 1, -0.5, 0, 0, 1, 0, 0, 0, 1;
    t.t << 10, 2, -3;
    std::ostringstream s;
    s << t;
    EXPECT_EQ(s.str(), "R=\n   1 -0.5    0\n   0    1    0\n   0    0    1\nT= 10  2 -3\n");
    // The stream's own formatting is honoured.
    std::ostringstream f;
    f << std::fixed << std::setprecision(2) << fq::Transform_<double>();
    EXPECT_EQ(f.str(), "R=\n1.00 0.00 0.00\n0.00 1.00 0.00\n0.00 0.00 1.00\nT= 0.00 0.00 0.00\n");
}

TEST(Pose, ReaderIgnoresLabelsAndReadsRowOrder) {
    // Labels are skipped by position and their spelling is not checked: any word may stand before
    // the rotation and before the translation. The target is preset to zeros and ones so that
    // unread values cannot pass.
    std::istringstream in("foo 1 0 0 0 1 0 0 0 1 bar 0 0 0");
    fq::Transform_<double> t;
    t.R.setZero();
    t.t.setOnes();
    in >> t;
    ASSERT_TRUE(in);
    EXPECT_EQ(t.R, Eigen::Matrix3d::Identity());
    EXPECT_EQ(t.t, Eigen::Vector3d::Zero());

    // Text is in row order although storage is column-major: the second number goes to R(0,1) and
    // the fourth to R(1,0).
    std::istringstream rows("R= 1 2 3 4 5 6 7 8 9 T= 1 2 3");
    w::read(rows, t);
    EXPECT_EQ(t.R(0, 1), 2);
    EXPECT_EQ(t.R(1, 0), 4);
    std::ostringstream out;
    // Small whole numbers print without loss at the default stream precision, which is why the
    // round trip can be compared exactly.
    w::write(out, t);
    std::istringstream again(out.str());
    fq::Transform_<double> u;
    w::read(again, u);
    EXPECT_EQ(u.R, t.R);
    EXPECT_EQ(u.t, t.t);
}

TEST(Pose, FailedReadKeepsTimeAndFailsStream) {
    w::PoseT p;
    p.time = 42;
    // The time parses as 7, but the eighth rotation entry is a word. The pose must still hold 42
    // afterwards, so the new time may be stored only once the rest has been read. The test makes
    // no promise about R and t after such a failure.
    std::istringstream in("Time= 7 R= 1 0 0 0 1 0 0 oops");
    in >> p;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(p.time, 42);

    // Here the time itself is unreadable; the stream fails and the old stamp stays.
    std::istringstream bad_time("Time= x");
    bad_time >> p;
    EXPECT_TRUE(bad_time.fail());
    EXPECT_EQ(p.time, 42);

    std::istringstream good("Time= 7.5 R= 1 0 0 0 1 0 0 0 1 T= 4 5 6");
    w::read(good, p);
    EXPECT_TRUE(good);
    EXPECT_EQ(p.time, 7.5);
    EXPECT_EQ(p.t, Eigen::Vector3d(4, 5, 6));
}

// ---------------------------------------------------------------- rotation algebra

TEST(Rotation, ExactIdentities) {
    EXPECT_EQ(w::rotation_exp(Eigen::Matrix3d::Zero()), Eigen::Matrix3d::Identity());
    EXPECT_EQ(w::rotation_log(Eigen::Matrix3d::Identity()), Eigen::Matrix3d::Zero());
    EXPECT_EQ(w::accurate_rotation_log(Eigen::Matrix3d::Identity()), Eigen::Matrix3d::Zero());
    // The three arguments form a rotation vector, axis times angle in radians, so (0, 0, π/2) is a
    // quarter turn about z.
    expect_near(w::to_rotation(0, 0, kPi / 2), w::rotz(kPi / 2), 1e-15);
    EXPECT_EQ(w::sinc(0.0), 1.0);
    // At x = 1e-4 the next series term, x⁴/120, is about 1e-18, far below what a double near 1 can
    // resolve. The two-term value is therefore right for a series as well as for a direct
    // quotient.
    EXPECT_DOUBLE_EQ(w::sinc(1e-4), 1.0 - 1e-8 / 6.0);
    EXPECT_DOUBLE_EQ(w::sinc(0.5), std::sin(0.5) / 0.5);
}

TEST(Rotation, SkewMatrices) {
    const Eigen::Vector3d v(1, 2, 3), u(-4, 0.5, 2);
    // Fixes the sign convention: the skew matrix of v times u is v × u, in that order.
    expect_near(w::skew_matrixd(v) * u, v.cross(u), 1e-15);
    EXPECT_EQ(w::decompose_skew(w::skew_matrixd(v)), v);
    EXPECT_EQ(APp::skew_matrix(v), w::skew_matrix<double>(v));
    Eigen::Matrix3d M;
    M << 1, 2, 3, 4, 5, 6, 7, 8, 10;
    // The skew part is half of M minus its transpose; for this M the entry (0,1) becomes (2 − 4)/2
    // = −1. The diagonal cancels exactly.
    const Eigen::Matrix3d S = w::skew_part(M);
    EXPECT_EQ(S.diagonal(), Eigen::Vector3d::Zero());
    expect_near(S, 0.5 * (M - M.transpose()), 0);
    // vee reads W21, W02, W10 only.
    Eigen::Matrix3d W = Eigen::Matrix3d::Zero();
    W(2, 1) = 1;
    W(0, 2) = 2;
    W(1, 0) = 3;
    // This entry mirrors W21. A version that averaged the two halves would return (1 − 99)/2 = −49
    // as the first component instead of 1.
    W(1, 2) = 99;
    EXPECT_EQ(w::decompose_skew(W), Eigen::Vector3d(1, 2, 3));
}

TEST(Rotation, ExpLogAgainstEigenAngleAxis) {
    std::mt19937 rng(4);
    for (int i = 0; i < 500; ++i) {
        const Eigen::Matrix3d R = random_rotation(rng);
        const Eigen::AngleAxisd aa(R);
        // Eigen gives an angle from 0 to π with a unit axis, and their product is the rotation
        // vector that the logarithms must reproduce. The tolerances for the logarithms are looser
        // than for the exponential.
        const Eigen::Vector3d v = aa.angle() * aa.axis();
        expect_near(w::decompose_skew(w::rotation_log(R)), v, 1e-9);
        expect_near(w::decompose_skew(w::accurate_rotation_log(R)), v, 1e-9);
        expect_near(w::rotation_exp(w::skew_matrixd(v)), R, 1e-12);
        expect_near(w::rotation_exp(w::rotation_log(R)), R, 1e-9);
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
    // Approaches π from 0.1 down to 1e-12 below it, one decade at a time; the value π itself is
    // added after the loop.
    for (int k = 1; k <= 12; ++k) angles.push_back(kPi - std::pow(10.0, -k));
    angles.push_back(kPi);
    const auto logs = {&w::rotation_log, &w::accurate_rotation_log};
    for (const Eigen::Vector3d& axis : axes) {
        for (const double angle : angles) {
            SCOPED_TRACE(testing::Message() << "axis " << axis.transpose() << " angle pi - " << kPi - angle);
            const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
            // The reference is taken from the rounded matrix and not from the requested angle,
            // because the functions under test see only that matrix.
            const Eigen::AngleAxisd ref(R);
            for (const auto log : logs) {
                const Eigen::Matrix3d L = log(R);
                const Eigen::Vector3d v = w::decompose_skew(L);
                // Demands exact antisymmetry, so the two halves of L must be negatives of each
                // other to the last bit.
                EXPECT_EQ(L + L.transpose(), Eigen::Matrix3d::Zero());
                EXPECT_LE(v.norm(), kPi);
                expect_near(w::rotation_exp(L), R, 1e-12);
                EXPECT_NEAR(v.norm(), ref.angle(), 1e-12);
                // Below π the axis has one valid sign and the vectors can be compared directly. At
                // π both v and −v describe the same rotation, so the other branch compares only
                // the line of the axis through the absolute dot product.
                if (angle < kPi) expect_near(v, ref.angle() * ref.axis(), 1e-9);
                else EXPECT_NEAR(std::abs(v.normalized().dot(axis)), 1.0, 1e-12);
            }
        }
    }
    // Exactly π about x, as a matrix with no rounding in it.
    const Eigen::Matrix3d pi_x = Eigen::Vector3d(1, -1, -1).asDiagonal();
    // This matrix is symmetric, so R − Rᵀ is zero and carries no axis; the axis has to come from
    // the symmetric part. The absolute value accepts both signs.
    EXPECT_EQ(w::decompose_skew(w::rotation_log(pi_x)).cwiseAbs(), Eigen::Vector3d(kPi, 0, 0));
}

TEST(Rotation, FloatLogNearIdentityUsesSeries) {
    // The angle is about 0.0023, which puts its cosine only some 2.6e-6 below 1, a few dozen float
    // steps. An angle taken from the float trace alone would be coarse there.
    const Eigen::Matrix3f R = w::to_rotation(0.001, -0.002, 0.0005).cast<float>();
    const Eigen::Matrix3f L = w::rotation_logf(R);
    EXPECT_NEAR(L(2, 1), 0.001f, 1e-5f);
    EXPECT_NEAR(L(0, 2), -0.002f, 1e-5f);
    EXPECT_EQ(w::rotation_logf(Eigen::Matrix3f::Identity()).norm(), 0.0f);
}

TEST(Rotation, Increments) {
    std::mt19937 rng(5);
    const Eigen::Matrix3d R0 = random_rotation(rng);
    const Eigen::Vector3d v(0.01, -0.02, 0.03);
    Eigen::Matrix3d R = R0;
    // The increment multiplies on the right, R·exp(v), so v is given in the axes of the body and
    // not of the world.
    w::apply_rotation(R, v);
    expect_near(R, R0 * Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix(), 1e-12);
    Eigen::Matrix3d S = R0;
    // The small variant uses I + [v]× in place of the exponential, so the result is a rotation
    // only to first order. The error grows with |v|², here 0.0014, and builds up over repeated
    // calls unless the matrix is orthogonalized again.
    w::apply_small_rotation(S, v);
    expect_near(S, R0 * (Eigen::Matrix3d::Identity() + w::skew_matrixd(v)), 0);
}

TEST(Rotation, ElementaryRotationsAndDerivatives) {
    // The step h balances two errors of a central difference: truncation of order h², about 1e-13,
    // and rounding of order 1e-16/h, about 1e-10. Both stay under the 1e-9 tolerance.
    const double a = 0.3, b = -1.1, c = 2.0, h = 1e-6;
    expect_near(w::rotx(a), Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).toRotationMatrix(), 1e-15);
    expect_near(w::roty(b), Eigen::AngleAxisd(b, Eigen::Vector3d::UnitY()).toRotationMatrix(), 1e-15);
    expect_near(w::rotz(c), Eigen::AngleAxisd(c, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-15);
    // The arguments come in the order x, y, z, but the product is Ry·Rx·Rz. Code that takes the
    // angles apart again depends on this order.
    expect_near(w::rot(a, b, c), w::roty(b) * w::rotx(a) * w::rotz(c), 0);
    expect_near(w::drotx(a), (w::rotx(a + h) - w::rotx(a - h)) / (2 * h), 1e-9);
    expect_near(w::droty(b), (w::roty(b + h) - w::roty(b - h)) / (2 * h), 1e-9);
    expect_near(w::drotz(c), (w::rotz(c + h) - w::rotz(c - h)) / (2 * h), 1e-9);
    Eigen::Matrix3d Da, Db, Dc;
    // Each output is the derivative of the whole product by one angle, in argument order: Da by
    // the x angle, Db by the y angle, Dc by the z angle.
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
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[3 * r + c] = R(r, c);
        w::rotation_to_quaternion(m, q);
        const Eigen::Quaterniond e(R);
        // q and −q are the same rotation, so the sign is first aligned with Eigen's through the
        // dot product of the two quaternions.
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
        // No sign alignment here: the float kernel has to choose the same one of q and −q as the
        // double kernel did.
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
    // The trace is 3 here, and the result is exact with w = 1 in the last place, which also pins
    // down the (x, y, z, w) order.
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
    std::uniform_real_distribution<double> half(-kPi / 2 + 1e-3, kPi / 2 - 1e-3), full(-kPi + 1e-3, kPi);
    for (int i = 0; i < 300; ++i) {
        // Angle a stays within ±π/2 because it is the middle factor in both products below.
        // Outside that range another set of angles gives the same matrix and the round trip would
        // not return the inputs.
        const double a = half(rng), b = full(rng), c = full(rng);
        expect_near(w::rotation_to_euler(w::rot(a, b, c)), Eigen::Vector3d(a, b, c), 1e-9);
        // The product is Rz(c)·Ry(a)·Rx(b), but the result is ordered x, y, z, hence (b, a, c).
        expect_near(w::rotation_to_eulerZYX(w::rotz(c) * w::roty(a) * w::rotx(b)), Eigen::Vector3d(b, a, c), 1e-9);
        // The heading is the y angle less π/2 and is not wrapped afterwards: b = −3 gives about
        // −4.57, which lies below −π.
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
        // Writes the exact limit into the matrix so that the degenerate branch is reached whatever
        // rounding the sine left behind.
        M(2, 0) = k.theta > 0 ? -1.0 : 1.0;
        const Eigen::Vector3d e = w::rotation_to_eulerZYX(M);
        EXPECT_EQ(e(1), k.theta);
        EXPECT_EQ(e(2), 0.0);
        // When the middle angle is ±π/2, the outer two turn about the same line and only their
        // combination is fixed. With ψ set to 0, the remaining angle must carry all of it.
        expect_near(w::rotz(e(2)) * w::roty(e(1)) * w::rotx(e(0)), k.M, 1e-12);
    }
    // NaN takes the degenerate branch.
    Eigen::Matrix3d N = Eigen::Matrix3d::Identity();
    N(2, 0) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(w::rotation_to_eulerZYX(N)(2), 0.0);
    // YXZ: M12 = −1 → α = +π/2, β = 0, γ from the first row.
    Eigen::Matrix3d Y = w::rot(kPi / 2, 0, 0.3);
    Y(1, 2) = -1.0;
    const Eigen::Vector3d e = w::rotation_to_euler(Y);
    EXPECT_EQ(e(0), kPi / 2);
    EXPECT_EQ(e(1), 0.0);
    EXPECT_NEAR(e(2), 0.3, 1e-12);
    // The opposite end: M12 = +1 gives α = −π/2. Since β is 0 in this branch, the heading comes
    // out as 0 − π/2.
    Y = w::rot(-kPi / 2, 0, 0.3);
    Y(1, 2) = 1.0;
    EXPECT_EQ(w::rotation_to_euler(Y)(0), -kPi / 2);
    EXPECT_EQ(w::rotation_to_cap(Y), -kPi / 2);
}

TEST(Rotation, FuzzyCompareAndOrthogonalize) {
    EXPECT_TRUE(fuzzyCompare(0, 0));
    // The tolerance is relative, so nothing but zero itself compares equal to zero, however small
    // the other value is. Near 1, the limit lies somewhere between 1e-14 and 1e-10.
    EXPECT_FALSE(fuzzyCompare(0, 1e-300));
    EXPECT_TRUE(fuzzyCompare(1.0, 1.0 + 1e-14));
    EXPECT_FALSE(fuzzyCompare(1.0, 1.0 + 1e-10));
    std::mt19937 rng(8);
    const Eigen::Matrix3d R = random_rotation(rng);
    expect_near(w::orthogonalize(R), R, 1e-12);
    Eigen::Matrix3d scaled = R;
    // Stretching one column by one percent makes the matrix lose its unit scale. The checks below
    // ask for orthonormal rows and a determinant of +1, which rules out a reflection as the
    // answer.
    scaled.col(0) *= 1.01;
    const Eigen::Matrix3d O = w::orthogonalize(scaled);
    expect_near(O * O.transpose(), Eigen::Matrix3d::Identity(), 1e-12);
    EXPECT_NEAR(O.determinant(), 1.0, 1e-12);
    Eigen::Matrix3f Rf = scaled.cast<float>();
    w::re_orthogonalize(Rf);
    EXPECT_LT((Rf * Rf.transpose() - Eigen::Matrix3f::Identity()).norm(), 1e-5f);
    // The in-place form must give the same values as the returning form, hence the tolerance of 0.
    w::re_orthogonalize(scaled);
    expect_near(scaled, O, 0);
}

// ---------------------------------------------------------------- distances and averages

TEST(RotationStats, Distances) {
    EXPECT_EQ(w::geodesic_distance(w::rotz(0.7), w::rotz(0.7)), 0.0);
    // The geodesic distance is √2 times the rotation angle, the Frobenius norm of the logarithm; a
    // quarter turn gives about 2.22 and not 1.57.
    EXPECT_NEAR(w::geodesic_distance(w::rotx(kPi / 2), Eigen::Matrix3d::Identity()), std::sqrt(2.0) * kPi / 2, 1e-12);
    // The trace is slightly above 3, which puts the cosine above 1. It has to be clamped, as acos
    // would otherwise return NaN. The next case does the same below −1 and must give √2·π.
    EXPECT_EQ(w::geodesic_distance(Eigen::Matrix3d::Identity(), 1.0000001 * Eigen::Matrix3d::Identity()), 0.0);
    Eigen::Matrix3d below = Eigen::Vector3d(-1.0000001, -1.0000001, 1).asDiagonal();
    EXPECT_EQ(w::geodesic_distance(Eigen::Matrix3d::Identity(), below), 4.442882938158366);
    // Unlike geodesic_distance, dR returns the plain angle, and its cosine stops just short of 1.
    // Equal rotations therefore give about 2.1e-8 and not 0, so a test for dR == 0 does not detect
    // equality.
    EXPECT_NEAR(w::dR(w::rotz(0.2), w::rotz(0.2)), std::acos(0.9999999999999998), 1e-20);
    EXPECT_NEAR(w::dR(w::rotz(0.2), w::rotz(0.5)), 0.3, 1e-9);
    fq::Transform_<double> A, B;
    B.R = w::roty(0.4);
    EXPECT_NEAR(w::geodesic_distance(A, B), std::sqrt(2.0) * 0.4, 1e-12);
}

TEST(RotationStats, ResidualsAndPoseError) {
    std::mt19937 rng(9);
    const Eigen::Matrix3d A = random_rotation(rng);
    const Eigen::Vector3d v(0.01, 0.02, -0.03);
    // The residual is the rotation vector that leads from the first argument to the second, in the
    // axes of the first.
    expect_near(w::rotation_residual(A, A * w::to_rotation(v.x(), v.y(), v.z())), v, 1e-12);
    const Eigen::Vector3f vf = w::rotation_residual(Eigen::Matrix3f(A.cast<float>()),
                                                    Eigen::Matrix3f((A * w::to_rotation(0.01, 0.02, -0.03)).cast<float>()));
    EXPECT_LT((vf.cast<double>() - v).norm(), 1e-5);
    // The error is first minus second: v − 2v = −v. The overload below takes the second rate as a
    // vector instead of a skew matrix.
    expect_near(w::erreur_velocity_rotation(w::skew_matrixd(v), w::skew_matrixd(2 * v)), -v, 1e-15);
    expect_near(w::erreur_velocity_rotation(w::skew_matrixd(v), v), Eigen::Vector3d::Zero(), 0);

    const fq::Transform_<double> T = random_transform(rng);
    // Starts from ones so that the zeros checked below must have been written by the call.
    double e[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_TRUE(w::erreur_pose(T, T, e));
    for (double x : e) EXPECT_EQ(x, 0.0);
    fq::Transform_<double> U(T.R * w::rotz(0.1), T.t + Eigen::Vector3d(1, 2, 3));
    // The two halves of the result run in opposite directions. Translation is second minus first,
    // so e[0] = 1, while the rotation part leads from the second back to the first, so a turn of
    // +0.1 about z gives e[5] = −0.1.
    w::erreur_pose(T, U, e);
    EXPECT_NEAR(e[0], 1, 1e-12);
    EXPECT_NEAR(e[5], -0.1, 1e-12);  // residual of R_B towards R_A
}

TEST(RotationStats, Interpolation) {
    std::mt19937 rng(10);
    const Eigen::Matrix3d A = random_rotation(rng);
    const Eigen::Matrix3d B = A * w::rotz(0.2);
    EXPECT_EQ(w::rotation_linear_interpolation(A, B, 0.0), A);
    expect_near(w::rotation_linear_interpolation(A, B, 0.5), A * w::rotz(0.1), 1e-12);
    expect_near(w::rotation_linear_interpolation(A, B, 1.0), B, 1e-12);
    // Parameters above 1 are not clamped: 2.0 continues the same turn beyond B, here to 0.4 about
    // z.
    expect_near(w::rotation_linear_interpolation(A, B, 2.0), A * w::rotz(0.4), 1e-12);
    const Eigen::Matrix3f Af = A.cast<float>(), Bf = B.cast<float>();
    EXPECT_LT((w::rotation_linear_interpolation(Af, Bf, 0.5).cast<double>() - A * w::rotz(0.1)).norm(), 1e-5);
}

TEST(RotationStats, MeanSimpleCases) {
    std::vector<Eigen::Matrix3d> none;
    // An empty range gives the identity and a single element comes back unchanged, so a caller can
    // pass both without a check of its own.
    EXPECT_EQ(w::rotation_mean(none.begin(), none.end()), Eigen::Matrix3d::Identity());
    std::vector<Eigen::Matrix3d> one{w::rot(0.1, 0.2, 0.3)};
    EXPECT_EQ(w::rotation_mean(one.begin(), one.end()), one[0]);
    std::vector<Eigen::Matrix3d> pair{w::rotz(0.1), w::rotz(-0.1)};
    expect_near(w::rotation_mean(pair.begin(), pair.end()), Eigen::Matrix3d::Identity(), 1e-12);
}

// The mean minimises the summed squared geodesic distance: compare with a brute-force search
// around it on small sets.
TEST(RotationStats, MeanMinimisesSquaredGeodesicDistance) {
    std::mt19937 rng(11);
    for (int set = 0; set < 10; ++set) {
        const Eigen::Matrix3d centre = random_rotation(rng);
        std::vector<Eigen::Matrix3d> Rs;
        // Deviations stay below 0.6 from a common centre. Any two samples are thus less than 1.2
        // apart, far from the half turn at which a mean on rotations stops being unique.
        for (int i = 0; i < 5; ++i) Rs.push_back(centre * random_rotation(rng, 0.6));
        auto cost = [&](const Eigen::Matrix3d& M) {
            double c = 0;
            for (const auto& R : Rs) c += w::decompose_skew(w::rotation_log(M.transpose() * R)).squaredNorm();
            return c;
        };
        const Eigen::Matrix3d M = w::rotation_mean(Rs.begin(), Rs.end());
        // Each mean is tested against 18 neighbours: three step sizes, three body axes and both
        // signs. None may have a lower cost, apart from 1e-12 for rounding.
        const double best = cost(M);
        for (double step : {0.05, 0.01, 0.002})
            for (int axis = 0; axis < 3; ++axis)
                for (double sgn : {-1.0, 1.0}) {
                    Eigen::Vector3d d = Eigen::Vector3d::Zero();
                    d(axis) = sgn * step;
                    EXPECT_GE(cost(M * w::to_rotation(d.x(), d.y(), d.z())), best - 1e-12);
                }
    }
}

TEST(RotationStats, Median) {
    struct Case {
        std::vector<double> v;
        double q;
        double expected;
    };
    // The expected values fit the sorted element at q·n, cut to a whole index and held in range.
    // Four values with q = 0.5 give index 2, the upper of the middle two, with no averaging; q =
    // 1.0 on three values gives 3, held at 2. An empty list gives 0.
    const Case cases[] = {
        {{3, 1, 2}, 0.5, 2},     {{4, 1, 3, 2}, 0.5, 3}, {{4, 1, 3, 2}, 0.25, 2},
        {{}, 0.5, 0},            {{5, 9, 7}, 1.0, 9},    {{5, 9, 7}, 7.0, 9},
        {{5, 9, 7}, -0.5, 5},    {{5, 9, 7}, 0.0, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(w::median(c.v, c.q), c.expected) << c.v.size() << " q=" << c.q;
    std::vector<float> f{3.f, 1.f, 2.f};
    EXPECT_EQ(w::median(f, 0.5), 2.f);
    EXPECT_EQ(f, (std::vector<float>{3.f, 1.f, 2.f}));  // the caller's vector is untouched
}

TEST(RotationStats, SmoothPose) {
    w::Poses poses;
    // With no poses, or with a count of 0 as below, the result is a default pose whose time is −1;
    // callers can recognise it by that.
    EXPECT_TRUE(smooth_pose(poses, 3) == w::PoseT());
    for (int i = 0; i < 4; ++i) {
        w::PoseT p;
        p.R = w::rotz(0.1 * i);
        p.t = Eigen::Vector3d(i, 0, 0);
        p.time = i;
        poses.push_back(p);
    }
    EXPECT_TRUE(smooth_pose(poses, 0) == w::PoseT());
    // Averages the newest two poses, i = 2 and 3: the z angle is (0.2 + 0.3)/2 = 0.25, and both x
    // and time are 2.5. A count above the list size, as in the next call, uses all four.
    const w::PoseT last2 = smooth_pose(poses, 2);
    expect_near(last2.R, w::rotz(0.25), 1e-12);
    EXPECT_NEAR(last2.t.x(), 2.5, 1e-15);
    EXPECT_NEAR(last2.time, 2.5, 1e-15);
    const w::PoseT all = smooth_pose(poses, 100);
    EXPECT_NEAR(all.time, 1.5, 1e-15);
    expect_near(all.R, w::rotz(0.15), 1e-12);
}

TEST(RotationStats, ApplyRotationToTransformAndCoords) {
    fq::Transform_<double> T(w::rotx(0.3), Eigen::Vector3d(1, 0, 0));
    // On a transform the rotation acts from the left and turns the translation too, moving (1, 0,
    // 0) to (0, 1, 0). The overload for a bare matrix multiplies from the right, so the two are
    // not interchangeable.
    w::apply_rotation(T, Eigen::Vector3d(0, 0, kPi / 2));
    expect_near(T.t, Eigen::Vector3d(0, 1, 0), 1e-12);
    expect_near(T.R, w::rotz(kPi / 2) * w::rotx(0.3), 1e-12);

    EXPECT_EQ(w::pose_to_coords(fq::Transform_<double>()), (Eigen::Matrix<double, 6, 1>::Zero()));
    // The six values are the translation followed by the Euler angles in degrees: 0.1 rad becomes
    // 5.7296.
    const Eigen::Matrix<double, 6, 1> c = w::pose_to_coords(fq::Transform_<double>(w::rot(0.1, 0.2, 0.3), Eigen::Vector3d(4, 5, 6)));
    EXPECT_EQ(c(0), 4);
    EXPECT_NEAR(c(3), 5.7296, 1e-4);
    EXPECT_NEAR(c(4), 11.4592, 1e-4);
    EXPECT_NEAR(c(5), 17.1887, 1e-4);
}

// ---------------------------------------------------------------- motion derivatives

w::PoseT pose_at(double time, const Eigen::Vector3d& t, const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity()) {
    w::PoseT p;
    p.R = R;
    p.t = t;
    p.time = time;
    return p;
}

TEST(Motion, AccessorsThrowOnShortSequences) {
    w::Poses poses;
    // A velocity needs two poses and an acceleration three; each accessor throws when its pose is
    // absent, and the derived functions pass that exception on.
    EXPECT_THROW(w::back(poses), std::out_of_range);
    poses.push_back(pose_at(0, Eigen::Vector3d::Zero()));
    EXPECT_NO_THROW(w::back(poses));
    EXPECT_THROW(w::before_back(poses), std::out_of_range);
    EXPECT_THROW(world_velocity_t(poses), std::out_of_range);
    EXPECT_THROW(local_velocity_r(poses), std::out_of_range);
    poses.push_back(pose_at(1, Eigen::Vector3d::Zero()));
    EXPECT_THROW(w::before_before_back(poses), std::out_of_range);
    EXPECT_THROW(local_acceleration_t(poses, 1.0), std::out_of_range);
}

TEST(Motion, TranslationalDerivatives) {
    const double g = 9.80665;
    w::Poses still{pose_at(0, Eigen::Vector3d::Zero()), pose_at(1, Eigen::Vector3d::Zero()),
                   pose_at(2, Eigen::Vector3d::Zero())};
    // Accelerations come out in units of g. A body at rest reads (0, −1, 0) because the gravity
    // term is included; the no_g variant leaves that term out and reads zero.
    expect_near(world_acceleration_t(still[0], still[1], still[2], g), Eigen::Vector3d(0, -1, 0), 0);
    expect_near(world_acceleration_t_no_g(still[0], still[1], still[2], g), Eigen::Vector3d::Zero(), 0);

    w::Poses moving{pose_at(0, Eigen::Vector3d(0, 0, 0)), pose_at(1, Eigen::Vector3d(1, 0, 0)),
                    pose_at(2, Eigen::Vector3d(3, 0, 0), w::rotz(kPi / 2))};
    // The speeds are 1 and then 2 over steps of one second, so the change is 1. Passing g = 1
    // keeps that number unscaled.
    expect_near(world_acceleration_t_no_g(moving[0], moving[1], moving[2], 1.0), Eigen::Vector3d(1, 0, 0), 0);
    expect_near(world_velocity_t(moving), Eigen::Vector3d(2, 0, 0), 0);
    expect_near(get_velocity(moving[1], moving[2]), Eigen::Vector3d(2, 0, 0), 0);
    // In the newest body (turned by π/2 about z) the x velocity is seen along −y.
    expect_near(local_velocity_t(moving), Eigen::Vector3d(0, -2, 0), 1e-12);
    // The world value (1, −1, 0), motion plus gravity term, is turned into the axes of the newest
    // pose by the transpose of its rotation.
    expect_near(local_acceleration_t(moving, 1.0), w::rotz(kPi / 2).transpose() * Eigen::Vector3d(1, -1, 0), 1e-12);
    expect_near(local_acceleration_t_no_g(moving[0], moving[1], moving[2], 1.0),
                w::rotz(kPi / 2).transpose() * Eigen::Vector3d(1, 0, 0), 1e-12);
}

TEST(Motion, RotationalDerivatives) {
    const Eigen::Matrix3d R = w::rot(0.3, -0.2, 0.5);
    // The rate is the logarithm of R1ᵀ·R2 divided by the time step, 0.2/0.1 = 2 about z, returned
    // as a skew matrix.
    expect_near(world_velocity(R, R * w::rotz(0.2), 0.0, 0.1), w::skew_matrixd(Eigen::Vector3d(0, 0, 2)), 1e-12);
    const w::Poses poses{pose_at(0, Eigen::Vector3d::Zero(), R), pose_at(0.1, Eigen::Vector3d::Zero(), R * w::rotz(0.2)),
                         pose_at(0.2, Eigen::Vector3d::Zero(), R * w::rotz(0.6))};
    // Uses the newest two poses: the turn grows from 0.2 to 0.6 in 0.1 s, which is 4 rad/s.
    expect_near(world_velocity_r(poses), w::skew_matrixd(Eigen::Vector3d(0, 0, 4)), 1e-12);
    // A rotation about the body's own z axis is the same rate in the newer body frame.
    expect_near(local_velocity_r(poses), Eigen::Vector3d(0, 0, 4), 1e-12);
    // Rates 2 then 4 rad/s over 0.1 s: 20 rad/s².
    expect_near(world_acceleration_r(poses[0], poses[1], poses[2]), Eigen::Vector3d(0, 0, 20), 1e-10);
    expect_near(world_angle(poses[0]), w::decompose_skew(w::rotation_log(R)), 0);
    Eigen::Matrix3d A = Eigen::Matrix3d::Zero(), B = Eigen::Matrix3d::Zero();
    A.row(1) << 1, 2, 3;
    B.row(1) << 0.5, 0.5, 0.5;
    // Subtracts row 1 of the second matrix from row 1 of the first. For a body-to-world rotation
    // that row is the world y axis seen in the body, so the result compares two gravity
    // directions.
    expect_near(diff_gravity(A, B), Eigen::Vector3d(0.5, 1.5, 2.5), 0);
}

TEST(Motion, SynthesisedImuSample) {
    const double g = 9.80665;
    w::Poses poses;
    // Constant acceleration (0.5·a·t² along x, a = 2 m/s²) and a constant yaw rate of 1 rad/s.
    for (int i = 0; i < 9; ++i) {
        const double t = 0.1 * i;
        poses.push_back(pose_at(t, Eigen::Vector3d(t * t, 0, 0), w::roty(t)));
    }
    const ImuData def;
    // An index before the start, equal to the size or beyond it gives a default sample and no
    // exception, unlike the sequence accessors. Callers have to look at the time of −1 to notice.
    for (int a : {-1, 9, 20}) {
        const ImuData s = get_velocity_and_acceleration_size(poses, a, g);
        EXPECT_EQ(s.accel, def.accel) << a;
        EXPECT_EQ(s.gyro, def.gyro) << a;
        EXPECT_EQ(s.time, -1.0);
    }
    // Index 1 exists in this list, but three poses are too few for the window, so the default
    // comes back here too.
    const w::Poses three(poses.begin(), poses.begin() + 3);
    EXPECT_EQ(get_velocity_and_acceleration_size(three, 1, g).accel, def.accel);

    const ImuData s = get_velocity_and_acceleration_size(poses, 4, g);
    // Window P[4], P[6], P[7] (P[8] is not used): ((0.49 − 0.36)/0.1 − (0.36 − 0.16)/0.2)/0.1 = 3.
    const Eigen::Vector3d world = (Eigen::Vector3d(3, 0, 0) / g) - Eigen::Vector3d(0, 1, 0);
    // The sample belongs to the newest pose of the window, P[7], whose yaw is 0.7; the world value
    // is turned into that body frame.
    expect_near(s.accel, w::roty(0.7).transpose() * world, 1e-9);
    // The yaw axis y is left unchanged by a turn about y, so the rate of 1 rad/s is the same in
    // the body and in the world.
    expect_near(s.gyro, Eigen::Vector3d(0, 1, 0), 1e-9);
    EXPECT_EQ(s.temperature, -1.0f);
}

TEST(Motion, InitialOrientationFromGravity) {
    // A sample already along −y needs no correction. Only the direction counts, as the length of
    // 9.81 has no effect on the result.
    expect_near(initialize_imu_orientation(Eigen::Vector3d(0, -9.81, 0)), Eigen::Matrix3d::Identity(), 1e-15);
    std::mt19937 rng(12);
    std::normal_distribution<double> n(0.0, 1.0);
    for (int i = 0; i < 200; ++i) {
        // Three independent normal values give directions spread evenly over the sphere, so the
        // region around the body z axis is reached as well.
        const Eigen::Vector3d f(n(rng), n(rng), n(rng));
        const Eigen::Matrix3d R = nembra::initialize_imu_orientation(f);
        expect_near(R * R.transpose(), Eigen::Matrix3d::Identity(), 1e-12);
        // The limit equals cos 10°. Outside that cone around the body z axis the sample must map
        // exactly onto −y; inside it only the rotation property is checked.
        if (std::abs(f.normalized().z()) < 0.984807753012208)
            expect_near(R * f.normalized(), Eigen::Vector3d(0, -1, 0), 1e-12);
    }
    // Body z axis near the vertical: the tilt about x is kept and R stays a rotation, also when
    // the sample has an x component.
    const Eigen::Matrix3d V = initialize_imu_orientation(Eigen::Vector3d(0, 0, 1));
    expect_near(V * Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, -1, 0), 1e-12);
    // Normalized, z is about −0.995 and lies inside the cone. The x component of 0.1 is then
    // ignored, and the result is a pure turn about x computed from y and z alone.
    const Eigen::Matrix3d X = initialize_imu_orientation(Eigen::Vector3d(0.1, 0.02, -0.99));
    expect_near(X * X.transpose(), Eigen::Matrix3d::Identity(), 1e-12);
    expect_near(X, w::rotx(std::atan2(-0.99, -0.02)), 1e-12);
}

}  // namespace
