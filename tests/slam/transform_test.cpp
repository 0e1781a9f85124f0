// Rigid transforms and poses: layout, composition, inverse and frame changes in double and float,
// exact equality, and the pose text form and its reader.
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

// Exercises the rigid transform in double and float and the pose types built on it, which add a
// time or a camera pointer. Algebra is compared with Eigen's Isometry3d, and several names in w
// and fq are shown to be the same operation as * or inverse. The text cases feed the output of the
// writer to the reader, then give the reader foreign labels and broken input. Random transforms
// come from generators with constant seeds, and no state passes between cases.
TEST(Transform, DefaultsAndLayout) {
    // Nine values of R and three of t, with no padding and no virtual table, so the object can be
    // viewed as 12 plain scalars.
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
    // Assigning the base part writes R and t alone; the time stamp set before must survive.
    p = t;
    EXPECT_EQ(p.R, t.R);
    EXPECT_EQ(p.t, t.t);
    EXPECT_EQ(p.time, 12.5);
    fq::Transform_<double> chained;
    // rotation() returns the transform itself, which permits chaining, and leaves t at zero.
    chained.rotation(t.R).rotation(t.R);
    EXPECT_EQ(chained.R, t.R);
    EXPECT_EQ(chained.t, Eigen::Vector3d::Zero());
}

TEST(Transform, CompositionInverseAndFrameChanges) {
    std::mt19937 rng(2);
    for (int i = 0; i < 50; ++i) {
        const fq::Transform_<double> A = random_transform(rng), B = random_transform(rng);
        const Eigen::Vector3d p(0.3 * i, -1.0, 2.0);

        const fq::Transform_<double> I1 = A * A.inverse();
        expect_near(I1.R, Eigen::Matrix3d::Identity(), 1e-12);
        expect_near(I1.t, Eigen::Vector3d::Zero(), 1e-12);
        const fq::Transform_<double> I2 = w::relative(A, A);
        expect_near(I2.R, Eigen::Matrix3d::Identity(), 1e-12);
        expect_near(I2.t, Eigen::Vector3d::Zero(), 1e-12);
        // Exact equality: reverse has to do the same arithmetic as inverse(), not just agree
        // within rounding.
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
        // The + of w is another spelling of composition, not a sum of parts: its t is A.R · B.t +
        // A.t.
        expect_near((w::operator+(A, B)).t, AB.t, 0);
        expect_near(A * p, ea * p, 1e-12);

        // The frame is the first argument and the result is A⁻¹ · B. Swapping the arguments gives
        // the inverse transform.
        const fq::Transform_<double> rel = w::to_coordinate_system_of(A, B);
        expect_near(rel.R, (ea.inverse() * eb).linear(), 1e-12);
        expect_near(rel.t, (ea.inverse() * eb).translation(), 1e-12);
        expect_near(w::common_to_local_frame<double>(A, B).t, rel.t, 1e-15);
        expect_near(w::relative_rotation(A, B), rel.R, 1e-15);

        expect_near(w::to_coordinate_system_of(A, w::from_coordinate_system_of(A, p)), p, 1e-12);
        expect_near(w::common_to_local_frame(A, w::local_to_common_frame(A, p)), p, 1e-12);
        expect_near(fq::apply_shift(A, p), A * p, 0);
        expect_near(fq::from_coordinate_system_of<double>(A, p), A * p, 0);
        expect_near(w::local_to_common_frame(A.R, p), A.R * p, 0);
        expect_near(w::common_to_local_frame(A.R, p), A.R.transpose() * p, 0);

        // Solves parent · child = pose for the parent: (A · B) · B⁻¹ = A.
        // camera_world_to_imu_world below gives the same translation.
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
    // p * 2.0f is an unevaluated Eigen expression, so the function must accept expressions as well
    // as plain vectors.
    const Eigen::Vector3f q = w::local_to_common_frame(Af, p * 2.0f);
    EXPECT_LT((q - (A * Eigen::Vector3d(2, 4, 6)).cast<float>()).norm(), 1e-4f);
    // A double point with a float transform yields a float result; the tolerances in this case are
    // sized for float rounding.
    const Eigen::Vector3f back = w::common_to_local_frame(Af, Eigen::Vector3d(q.cast<double>()));
    EXPECT_LT((back - Eigen::Vector3f(2, 4, 6)).norm(), 1e-4f);
    const Eigen::Vector3f r = w::local_to_common_frame(A.R, p);
    EXPECT_LT((r - (A.R * p.cast<double>()).cast<float>()).norm(), 1e-5f);
    EXPECT_LT((fq::from_coordinate_system_of(Af, Af).t - (A * A).t.cast<float>()).norm(), 1e-3f);
}

TEST(Pose, EqualityIsExact) {
    w::PoseT a, b;
    EXPECT_TRUE(a == b);
    // Differs in time alone, so this shows that the comparison includes the time stamp.
    b.time = 0.0;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    b = a;
    b.t.x() = -0.0;
    EXPECT_TRUE(a == b);  // +0 == −0
    a.R(2, 1) = std::numeric_limits<double>::quiet_NaN();
    // Comparing a pose with itself must still look at the values: a shortcut on equal addresses,
    // or a bytewise comparison, would return true here.
    EXPECT_FALSE(a == a);
    EXPECT_TRUE(a != a);
}

TEST(Pose, TextFormOfDefaultPoseAndRoundTrip) {
    const w::PoseT p;
    EXPECT_EQ(text_of(p), "Time= -1\nR=\n1 0 0\n0 1 0\n0 0 1\nT= 0 0 0\n");
    std::istringstream in(text_of(p));
    w::PoseT q;
    // Time and translation start off the defaults, so a reader that skipped them would be noticed.
    q.time = 3;
    q.t = Eigen::Vector3d(1, 1, 1);
    in >> q;
    ASSERT_TRUE(in);
    EXPECT_TRUE(p == q);
}

TEST(Pose, FieldWidthFollowsWidestValue) {
    fq::Transform_<double> t;
    // R and t are padded separately: -0.5 makes the matrix columns 4 wide, while 10 and -3 make
    // those of t 2 wide.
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
    // The words stand where R= and T= would be. Their text is not checked, but a word has to be
    // there for the numbers to line up.
    std::istringstream in("foo 1 0 0 0 1 0 0 0 1 bar 0 0 0");
    fq::Transform_<double> t;
    t.R.setZero();
    t.t.setOnes();
    in >> t;
    ASSERT_TRUE(in);
    EXPECT_EQ(t.R, Eigen::Matrix3d::Identity());
    EXPECT_EQ(t.t, Eigen::Vector3d::Zero());

    std::istringstream rows("R= 1 2 3 4 5 6 7 8 9 T= 1 2 3");
    w::read(rows, t);
    // The second number read lands in R(0,1) and the fourth in R(1,0), though storage is
    // column-major.
    EXPECT_EQ(t.R(0, 1), 2);
    EXPECT_EQ(t.R(1, 0), 4);
    std::ostringstream out;
    // Small whole numbers print exactly at the stream's default six digits, which is why the round
    // trip can be compared with EXPECT_EQ.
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
    // The time parses, but the matrix breaks off at its eighth value. The pose keeps 42, so the
    // new time may be stored only after the transform has been read.
    std::istringstream in("Time= 7 R= 1 0 0 0 1 0 0 oops");
    in >> p;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(p.time, 42);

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

}  // namespace
