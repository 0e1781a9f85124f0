// The gravity direction in the window adjustments: on a map tilted against gravity the bias windows
// find the tilt, with the information carried from window to window (and the accelerometer bias
// stays the injected one instead of g·sin(tilt)); the pre-integration window holds the direction.
#include "slam/optimization/inertial_bundle_adjustment.h"

#include "slam/config/config.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "tests/ba/inertial_fixture.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <atomic>
#include <cmath>
#include <iostream>
#include <vector>

namespace {

using namespace inertial_test;
using misc_test::StreamCapture;

// The map frame turned by Q against the world the IMU measured in: gravity reads Q·(0, |g|, 0)
// in it. The increments are in the body frame and stay.
void tilt(InertialMap& m, const Eigen::Matrix3d& Q) {
    for (w::PoseT& p : m.map.poses) {
        p.R = Q * p.R;
        p.t = Q * p.t;
    }
    for (Velocity& v : m.map.velocities) v = Q * v;
    for (Eigen::Vector3d& p : m.map.p3ds) p = Q * p;
    for (w::PoseT& p : m.true_poses) {
        p.R = Q * p.R;
        p.t = Q * p.t;
    }
    for (Velocity& v : m.true_velocities) v = Q * v;
}

const Eigen::Matrix3d kTilt =
    (Eigen::AngleAxisd(0.5 * M_PI / 180, Eigen::Vector3d::UnitX()) *
     Eigen::AngleAxisd(-0.3 * M_PI / 180, Eigen::Vector3d::UnitZ()))
        .toRotationMatrix();

double angle_deg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::atan2(a.cross(b).norm(), a.dot(b)) * 180 / M_PI;
}

// The pre-integration variant estimates no biases, so it could not tell the tilt from an
// accelerometer bias: it holds the map's direction, with and without IMU factors (cslam), and its
// IMU factors read that direction.
TEST(WindowGravity, PreIntegrationWindowHoldsTheMapsDirection) {
    for (const bool cslam : {false, true}) {
        SCOPED_TRACE(cslam);
        InertialMap m(sized(6, 600));
        tilt(m, kTilt);
        Config c = inertial_config();
        c.cslam = cslam;
        const PoseGraph graph(m.map);
        const std::atomic<bool> enable{true};
        optimise_incremental_with_inertial_pre_int(m.map, c, graph, enable);
        EXPECT_FALSE(m.map.gravity.estimated());
        EXPECT_EQ(m.map.gravity.direction, Eigen::Vector3d::UnitY());
        EXPECT_EQ(m.map.gravity.information, Eigen::Matrix2d::Zero());
    }
}

// A map growing keyframe by keyframe, tilted, with 0.01 rad/s and 0.05 m/s² biases on every axis:
// the bias windows learn the biases and the tilt. The direction converges slowly, with the biases
// (0.51° off after the first window, 0.25° after 5 s, 0.04° after 20 s), and what is left of the
// tilt shows in the accelerometer bias: 0.013 m/s² measured. Held to the vertical, the
// accelerometer bias takes up the tilt instead: 0.083 m/s² off.
TEST(WindowGravity, GrowingTiltedMapLearnsGravityAndNotATiltedBias) {
    const Eigen::Vector3d gyro_bias = Eigen::Vector3d::Constant(0.01);
    const Eigen::Vector3d accel_bias_mps2 = Eigen::Vector3d::Constant(0.05);
    const Config c = inertial_config();
    const int last = 41;
    const Solution carried = grow_bias_map(gyro_bias, accel_bias_mps2, last, [](InertialMap& m) { tilt(m, kTilt); },
                                           [&](Solution& map, const PoseGraph& graph) {
                                               StreamCapture quiet(std::cout);
                                               optimise_incremental_with_inertial_bias_pre_int(map, c, graph);
                                           });
    EXPECT_LT(angle_deg(carried.gravity.direction, kTilt.col(1)), 0.08) << carried.gravity.direction.transpose();
    expect_learnt_biases(carried, last, gyro_bias, accel_bias_mps2, 2e-4, 0.02);
}

// A second bias window over the same keyframes adds no information: each increment is counted
// once however many windows see it. The first window holds information and moves the direction
// toward the tilt.
TEST(WindowGravity, BiasWindowCountsEachIncrementOnce) {
    const Config c = inertial_config();
    int windows = 0;
    grow_bias_map(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 6, [](InertialMap& m) { tilt(m, kTilt); },
                  [&](Solution& map, const PoseGraph& graph) {
                      StreamCapture quiet(std::cout);
                      const double before_deg = angle_deg(map.gravity.direction, kTilt.col(1));
                      optimise_incremental_with_inertial_bias_pre_int(map, c, graph);
                      ASSERT_TRUE(map.gravity.estimated());
                      EXPECT_GT(map.gravity.information.trace(), 0.0);
                      EXPECT_LT(angle_deg(map.gravity.direction, kTilt.col(1)), before_deg);
                      EXPECT_EQ(map.gravity.time, map.poses.back().time);
                      const Eigen::Matrix2d information = map.gravity.information;
                      optimise_incremental_with_inertial_bias_pre_int(map, c, graph);
                      EXPECT_EQ(map.gravity.information, information);
                      ++windows;
                  });
    EXPECT_EQ(windows, 4);
}

}  // namespace
