// Motion derivatives of pose sequences, the synthesised IMU sample and the initial orientation from
// gravity.
#include "geometry_test_support.h"

#include "slam/core/motion.h"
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

// Checks velocities, accelerations, synthesised IMU samples and the initial orientation on inputs
// whose answers can be worked out by hand. The pose tests build short sequences with pose_at,
// oldest pose first, and the functions under test take finite differences over the newest poses or
// over a window. Accelerations are expected in units of the g passed in, with gravity contributing
// (0, −1, 0) unless the function's name ends in no_g.
w::PoseT pose_at(double time, const Eigen::Vector3d& t, const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity()) {
    w::PoseT p;
    p.R = R;
    p.t = t;
    p.time = time;
    return p;
}

TEST(Motion, AccessorsThrowOnShortSequences) {
    w::Poses poses;
    EXPECT_THROW(w::back(poses), std::out_of_range);
    poses.push_back(pose_at(0, Eigen::Vector3d::Zero()));
    EXPECT_NO_THROW(w::back(poses));
    EXPECT_THROW(w::before_back(poses), std::out_of_range);
    EXPECT_THROW(world_velocity_t(poses), std::out_of_range);
    EXPECT_THROW(local_velocity_r(poses), std::out_of_range);
    // Two poses are enough for a velocity, but an acceleration needs three, so it must still
    // throw.
    poses.push_back(pose_at(1, Eigen::Vector3d::Zero()));
    EXPECT_THROW(w::before_before_back(poses), std::out_of_range);
    EXPECT_THROW(local_acceleration_t(poses, 1.0), std::out_of_range);
}

TEST(Motion, TranslationalDerivatives) {
    const double g = 9.80665;
    w::Poses still{pose_at(0, Eigen::Vector3d::Zero()), pose_at(1, Eigen::Vector3d::Zero()),
                   pose_at(2, Eigen::Vector3d::Zero())};
    // A resting body has no second derivative, so only the gravity term remains and the value of g
    // cancels out.
    expect_near(world_acceleration_t(still[0], still[1], still[2], g), Eigen::Vector3d(0, -1, 0), 0);
    expect_near(world_acceleration_t_no_g(still[0], still[1], still[2], g), Eigen::Vector3d::Zero(), 0);

    // x goes 0, 1, 3 at one-second steps: the velocities are 1 then 2, so the acceleration is 1.
    // Only the newest pose is turned, which makes the local results differ from the world ones.
    w::Poses moving{pose_at(0, Eigen::Vector3d(0, 0, 0)), pose_at(1, Eigen::Vector3d(1, 0, 0)),
                    pose_at(2, Eigen::Vector3d(3, 0, 0), w::rotz(kPi / 2))};
    expect_near(world_acceleration_t_no_g(moving[0], moving[1], moving[2], 1.0), Eigen::Vector3d(1, 0, 0), 0);
    expect_near(world_velocity_t(moving), Eigen::Vector3d(2, 0, 0), 0);
    expect_near(get_velocity(moving[1], moving[2]), Eigen::Vector3d(2, 0, 0), 0);
    // In the newest body (turned by π/2 about z) the x velocity is seen along −y.
    expect_near(local_velocity_t(moving), Eigen::Vector3d(0, -2, 0), 1e-12);
    expect_near(local_acceleration_t(moving, 1.0), w::rotz(kPi / 2).transpose() * Eigen::Vector3d(1, -1, 0), 1e-12);
    expect_near(local_acceleration_t_no_g(moving[0], moving[1], moving[2], 1.0),
                w::rotz(kPi / 2).transpose() * Eigen::Vector3d(1, 0, 0), 1e-12);
}

TEST(Motion, RotationalDerivatives) {
    const Eigen::Matrix3d R = w::rot(0.3, -0.2, 0.5);
    // The increment multiplies R on the right, so the rate is purely about z although R is tilted:
    // 0.2 rad in 0.1 s is 2 rad/s.
    expect_near(world_velocity(R, R * w::rotz(0.2), 0.0, 0.1), w::skew_matrixd(Eigen::Vector3d(0, 0, 2)), 1e-12);
    const w::Poses poses{pose_at(0, Eigen::Vector3d::Zero(), R), pose_at(0.1, Eigen::Vector3d::Zero(), R * w::rotz(0.2)),
                         pose_at(0.2, Eigen::Vector3d::Zero(), R * w::rotz(0.6))};
    // Only the last two poses count: (0.6 − 0.2)/0.1 = 4 rad/s.
    expect_near(world_velocity_r(poses), w::skew_matrixd(Eigen::Vector3d(0, 0, 4)), 1e-12);
    // A rotation about the body's own z axis is the same rate in the newer body frame.
    expect_near(local_velocity_r(poses), Eigen::Vector3d(0, 0, 4), 1e-12);
    // Rates 2 then 4 rad/s over 0.1 s: 20 rad/s².
    expect_near(world_acceleration_r(poses[0], poses[1], poses[2]), Eigen::Vector3d(0, 0, 20), 1e-10);
    expect_near(world_angle(poses[0]), w::decompose_skew(w::rotation_log(R)), 0);
    Eigen::Matrix3d A = Eigen::Matrix3d::Zero(), B = Eigen::Matrix3d::Zero();
    // Only the second row is filled, so the expected result is the difference of those rows, A
    // minus B.
    A.row(1) << 1, 2, 3;
    B.row(1) << 0.5, 0.5, 0.5;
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
    // Index −1 lies before the sequence, 9 equals its size and 20 is beyond it; each must give a
    // default sample rather than throw.
    for (int a : {-1, 9, 20}) {
        const ImuData s = get_velocity_and_acceleration_size(poses, a, g);
        EXPECT_EQ(s.accel, def.accel) << a;
        EXPECT_EQ(s.gyro, def.gyro) << a;
        EXPECT_EQ(s.time, -1.0);
    }
    // Index 1 is valid here, but three poses are too few for the window, so the default sample
    // comes back again.
    const w::Poses three(poses.begin(), poses.begin() + 3);
    EXPECT_EQ(get_velocity_and_acceleration_size(three, 1, g).accel, def.accel);

    const ImuData s = get_velocity_and_acceleration_size(poses, 4, g);
    // Window P[4], P[6], P[7] (P[8] is not used): ((0.49 − 0.36)/0.1 − (0.36 − 0.16)/0.2)/0.1 = 3.
    const Eigen::Vector3d world = (Eigen::Vector3d(3, 0, 0) / g) - Eigen::Vector3d(0, 1, 0);
    // The sample belongs to the frame of P[7], the newest pose of the window, whose yaw is 0.7
    // rad.
    expect_near(s.accel, w::roty(0.7).transpose() * world, 1e-9);
    expect_near(s.gyro, Eigen::Vector3d(0, 1, 0), 1e-9);
    EXPECT_EQ(s.temperature, -1.0f);
}

TEST(Motion, InitialOrientationFromGravity) {
    // An upright body at rest needs no rotation, and the length of the sample does not matter.
    expect_near(initialize_imu_orientation(Eigen::Vector3d(0, -9.81, 0)), Eigen::Matrix3d::Identity(), 1e-15);
    // The fixed seed gives the same 200 directions on each run with a given standard library.
    std::mt19937 rng(12);
    std::normal_distribution<double> n(0.0, 1.0);
    for (int i = 0; i < 200; ++i) {
        const Eigen::Vector3d f(n(rng), n(rng), n(rng));
        const Eigen::Matrix3d R = nembra::initialize_imu_orientation(f);
        expect_near(R * R.transpose(), Eigen::Matrix3d::Identity(), 1e-12);
        // The bound is cos 10°. Samples closer than that to the body z axis are checked only for
        // orthogonality, since there the full mapping to −y need not hold.
        if (std::abs(f.normalized().z()) < 0.984807753012208)
            expect_near(R * f.normalized(), Eigen::Vector3d(0, -1, 0), 1e-12);
    }
    // Body z axis near the vertical: the tilt about x is kept and R stays a rotation, also when
    // the sample has an x component.
    const Eigen::Matrix3d V = initialize_imu_orientation(Eigen::Vector3d(0, 0, 1));
    expect_near(V * Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, -1, 0), 1e-12);
    // The normalised z is about −0.9947, beyond the bound used above, so this sample falls in the
    // near-vertical case.
    const Eigen::Matrix3d X = initialize_imu_orientation(Eigen::Vector3d(0.1, 0.02, -0.99));
    expect_near(X * X.transpose(), Eigen::Matrix3d::Identity(), 1e-12);
    // The expected angle uses y and z alone, about −1.591 rad; the x component of 0.1 is ignored,
    // so X does not take the sample exactly to −y.
    expect_near(X, w::rotx(std::atan2(-0.99, -0.02)), 1e-12);
}

}  // namespace
