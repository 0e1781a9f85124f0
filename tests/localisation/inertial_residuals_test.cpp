/*
 * Checks the inertial residuals against values worked out by hand. Poses at three times give
 * finite-difference velocity, acceleration and body rate, which are compared with an IMU sample or
 * a reference velocity. One form of the functors holds the first two poses and is evaluated on the
 * third, the other holds the first and is evaluated on the last two. The acceleration and rate
 * errors are then shaped beyond a threshold and multiplied by 20. The last test covers the column
 * index of a solver row.
 */
#include "slam/localisation/inertial_residuals.h"

#include "slam/core/rotation.h"
#include "slam/impl/log/couleur.h"
#include "slam/lma/containers.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <sstream>

namespace {

fq::Transform_<float> at(const Eigen::Vector3f& p, const Eigen::Matrix3f& R = Eigen::Matrix3f::Identity()) {
    return fq::Transform_<float>(R, p);
}

// The angle is handled in double and rounded to float once, at the end.
Eigen::Matrix3f rot_y(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()).toRotationMatrix().cast<float>(); }

// Positions 0, 1 and 5 on x at 0, 1 and 3 s: interval velocities 1 and 2, the later interval 2
// dividing their change.
TEST(InertialKinematics, FiniteDifferencesTable) {
    const fq::Transform_<float> A = at({0, 0, 0}), B = at({1, 0, 0}), C = at({5, 0, 0});
    EXPECT_EQ(fqworld_velocity(A.t, B.t, 0.0, 1.0), Eigen::Vector3f(1, 0, 0));
    EXPECT_EQ(fqworld_acceleration(A.t, B.t, C.t, 0.0, 1.0, 3.0), Eigen::Vector3f(0.5f, 0, 0));
    ImuData imu;
    const LastChanceError0 e0(A, B, 0.0, 1.0, 3.0, imu, 1.0, 1.0, 1.0);
    EXPECT_EQ(e0.linear_acceleration(C), Eigen::Vector3f(0.5f, -1.0f, 0));
    // Only A is held here; B and C are arguments, and the result must equal that of the form
    // holding A and B.
    const LastChanceError e(A, 0.0, 1.0, 3.0, imu, 1.0, 1.0, 1.0);
    EXPECT_EQ(e.linear_acceleration(B, C), Eigen::Vector3f(0.5f, -1.0f, 0));
    const Eigen::Vector3f v_ref(0, 0, 0);
    const LastChanceErrorVelocity v(A, v_ref, 0.0, 1.0, 3.0, 1.0, 1.0);
    // The plain mean of the interval velocities 1 and 2; weighting by duration would give 5/3.
    EXPECT_EQ(v.get_velocity(B, C), Eigen::Vector3f(1.5f, 0, 0));

    // At rest, level: the accelerometer reads −y in units of G whatever G; turned, in the body.
    const LastChanceError0 rest(B, B, 0.0, 1.0, 2.0, imu, 9.80665, 1.0, 1.0);
    EXPECT_EQ(rest.linear_acceleration(B), Eigen::Vector3f(0, -1, 0));
    const fq::Transform_<float> tilted = at({1, 0, 0}, Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ()).matrix());
    const LastChanceError0 rest_tilted(tilted, tilted, 0.0, 1.0, 2.0, imu, 9.80665, 1.0, 1.0);
    // The transpose of R takes the world reading into the body frame. The comparison is
    // approximate because the rotation rounds.
    EXPECT_TRUE(rest_tilted.linear_acceleration(tilted).isApprox(tilted.R.transpose() * Eigen::Vector3f(0, -1, 0)));
    EXPECT_EQ(rest.angular_velocity(B), Eigen::Vector3f(0, 0, 0));
}

// A constant rate about one body axis over equal and unequal intervals gives that rate.
TEST(InertialKinematics, ConstantBodyRate) {
    const Eigen::Matrix3f R0 = Eigen::AngleAxisf(0.3f, Eigen::Vector3f(1, 1, 0).normalized()).matrix();
    for (const double rate : {0.5, -2.0})
        for (const auto& [ta, tb, tc] : {std::tuple{0.0, 0.1, 0.2}, std::tuple{5.0, 5.05, 5.2}}) {
            SCOPED_TRACE(rate);
            // Multiplying on the right turns about the body's own y axis. With the tilted R0,
            // multiplying on the left would turn about the world's y and the expected (0, rate, 0)
            // would no longer hold.
            const fq::Transform_<float> A = at({0, 0, 0}, R0), B = at({0, 0, 0}, R0 * rot_y(rate * (tb - ta))),
                                        C = at({0, 0, 0}, R0 * rot_y(rate * (tc - ta)));
            ImuData imu;
            const LastChanceError0 e(A, B, ta, tb, tc, imu, 9.8, 1, 1);
            EXPECT_TRUE(e.angular_velocity(C).isApprox(Eigen::Vector3f(0, float(rate), 0), 1e-4f))
                << e.angular_velocity(C).transpose();
        }
}

TEST(InertialKinematics, ShapingTable) {
    Eigen::Matrix<float, 6, 1> e;
    // The first three entries have threshold 0.002 and gain 5, the last three 0.004 and 2. For
    // 0.012: 5 * 0.010 = 0.05, so 0.012 * (1 + 0.0025) = 0.01203, and 0.2406 after the factor 20.
    e << 0.002f, 0.012f, -0.012f, 0.104f, 0.004f, -0.5f;
    std::array<bool, 6> flags{};
    const Eigen::Matrix<float, 6, 1> s = 20.0f * shape_inertial_error(e, flags);
    EXPECT_FLOAT_EQ(s[0], 0.04f);  // at the threshold: unchanged
    EXPECT_NEAR(s[1], 0.2406f, 1e-6f);
    EXPECT_NEAR(s[2], -0.2406f, 1e-6f);
    EXPECT_NEAR(s[3], 2.1632f, 1e-5f);
    EXPECT_FLOAT_EQ(s[4], 0.08f);
    EXPECT_NEAR(s[5], -10.0f * (1.0f + 0.992f * 0.992f), 1e-4f);
    // A flag is set only where the magnitude exceeds the threshold, so entries 0 and 4, exactly on
    // it, stay false.
    EXPECT_EQ(flags, (std::array<bool, 6>{false, true, true, true, false, true}));
}

// One evaluation: the residual is 20 times the shaped error and the trace line is written on
// standard output.
TEST(LastChanceError0, ResidualAndTraceOfOneCase) {
    // The switch is shared by the whole process, so its value is kept here and put back after the
    // evaluation.
    const bool colours = Couleur::color_is_enabled;
    Couleur::color_is_enabled = true;
    const fq::Transform_<float> P = at({1, 2, 3});
    ImuData imu;
    // The pose does not move, so the prediction is (0, -1, 0) with zero rate; each error is
    // prediction minus measurement.
    imu.accel = Eigen::Vector3d(-0.012, -1.0, 0.0);  // e_a = (0.012, 0, 0)
    imu.gyro = Eigen::Vector3d(0.0, 0.0, -0.104);    // e_g = (0, 0, 0.104)
    const LastChanceError0 f(P, P, 0.0, 1.0, 2.0, imu, 9.80665, 1.0, 1.0);
    LastChanceError0::Vec6 r;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f(P, r));
    const std::string out = testing::internal::GetCapturedStdout();
    Couleur::color_is_enabled = colours;

    LastChanceError0::Vec6 e;
    e << 0.012f, 0, 0, 0, 0, 0.104f;
    LastChanceError0::Vec6 s = e;
    // Computed in double and rounded once to float, because the residual is compared exactly
    // below.
    s[0] = float(double(0.012f) * (1.0 + std::pow(5.0 * (double(0.012f) - double(0.002f)), 2)));
    s[5] = float(double(0.104f) * (1.0 + std::pow(2.0 * (double(0.104f) - double(0.004f)), 2)));
    EXPECT_EQ(r, 20.0f * s);
    std::ostringstream expected;
    // Both norms are taken before the factor 20. The six digits are the shaping flags, red for 1
    // and green for 0.
    expected << " error before " << e.norm() << ";  after  " << s.norm() << " // "
             << "\x1b[31m1\x1b[0m \x1b[32m0\x1b[0m \x1b[32m0\x1b[0m \x1b[32m0\x1b[0m \x1b[32m0\x1b[0m \x1b[31m1\x1b[0m "
             << " diff " << (s - e).transpose() << "\n";
    EXPECT_EQ(out, expected.str());

    // Equal times: a non-finite residual, still reported valid (the solver's NaN error ends it).
    const LastChanceError0 flat(P, P, 1.0, 1.0, 1.0, imu, 9.80665, 1.0, 1.0);
    // The evaluation still prints its trace; capturing it keeps it out of the test's output.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(flat(P, r));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.allFinite());
}

TEST(LastChanceErrorVelocity0, WeightAndScale) {
    const fq::Transform_<float> A = at({0, 0, 0}), B = at({1, 0, 0}), C = at({5, 0, 0});
    const Eigen::Vector3f v_ref(1, 2, 3);
    // Starting from 7 shows that the zeros below were written by the functor.
    Eigen::Vector3f r(7, 7, 7);
    // A zero weight makes the evaluation return false with a zero residual. The extra parentheses
    // keep the macro from splitting the braced list at its commas.
    EXPECT_FALSE((LastChanceErrorVelocity0{&A, &B, &v_ref, 0.0, 1.0, 3.0, 0.0, 1.0}(C, r)));
    EXPECT_EQ(r, Eigen::Vector3f::Zero());
    // The last argument scales the reference: at 0 only the velocity (1.5, 0, 0) is left.
    EXPECT_TRUE((LastChanceErrorVelocity0{&A, &B, &v_ref, 0.0, 1.0, 3.0, 1.0, 0.0}(C, r)));
    EXPECT_EQ(r, Eigen::Vector3f(1.5f, 0, 0));
    const LastChanceErrorVelocity two(A, v_ref, 0.0, 1.0, 3.0, 2.0, 1.0);
    EXPECT_TRUE(two(B, C, r));
    // The weight multiplies the whole difference: 2 * (0.5, -2, -3) = (1, -4, -6).
    EXPECT_EQ(r, 2.0f * (Eigen::Vector3f(1.5f, 0, 0) - v_ref));
}

// The solver's pose-pair index of one row: columns sorted, each with its position.
TEST(SIC, UpdateSortsARowAndIndexesItsColumns) {
    lma::SIC sic;
    sic.resize(1);
    for (const int c : {3, 1, 2}) sic.insert(0, c);
    sic.update();
    // Stops the test on a wrong size, since the loop reads three entries.
    ASSERT_EQ(sic.row_size(0), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sic.column(0, k), k + 1);
        EXPECT_EQ(sic.position(0, k + 1), k);
    }
    // Column 0 was never inserted, so its position is -1.
    EXPECT_EQ(sic.position(0, 0), -1);
}

}  // namespace
