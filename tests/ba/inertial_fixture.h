// Fixtures of the visual-inertial bundle-adjustment tests: keyframes along the synthetic IMU
// trajectory seen by the map builder's two-camera rig, noisy observations, the IMU increments
// between keyframes from 200 Hz samples (plain and bias-aware), and the exact states.
#pragma once

#include "slam/config/config.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/preintegration/preintegrated_imu.h"
#include "slam/preintegration/preintegrated_imu_bias.h"
#include "tests/ba/ba_fixture.h"
#include "tests/support/imu_trajectory.h"
#include "tests/support/map_builder.h"

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace inertial_test {

struct InertialMapOptions {
    int keyframes = 13;
    double spacing = 0.25;     // seconds between keyframes
    double t0 = 0.5;           // time of keyframe 0 on the trajectory
    int points = 2000;
    double pixel_noise = 0.5;  // standard deviation of the observations, pixels
    wq::test::ImuNoise imu;    // biases and white noise of the 200 Hz samples
    std::uint32_t seed = 7;
};

inline InertialMapOptions sized(int keyframes, int points) {
    InertialMapOptions o;
    o.keyframes = keyframes;
    o.points = points;
    return o;
}

inline Config inertial_config() {
    Config c = ba_test::ba_config();
    c.gravity_force = 9.80665;
    c.weight_imu = 0.005;
    return c;
}

// Body pose of the trajectory at t.
inline w::PoseT trajectory_pose(const wq::test::ImuTrajectory& traj, double t) {
    fq::Transform_<double> T;
    T.R = traj.rotation(t);
    T.t = traj.position(t);
    return w::PoseT(T, t);
}

// Increment of the samples over [ti, tj] at 200 Hz, each interval integrated with its mid-point
// sample.
inline std::vector<wq::test::ImuSample> interval_samples(const wq::test::ImuTrajectory& traj, double ti, double tj,
                                                         const wq::test::ImuNoise& noise) {
    const double h = 1.0 / 200.0;
    return traj.samples(ti + h / 2, tj - h / 2, 200.0, noise);
}

struct InertialMap {
    wq::test::ImuTrajectory traj;
    Solution map;
    w::Poses true_poses;
    Solution::P3ds true_points;
    std::vector<Velocity> true_velocities;

    explicit InertialMap(const InertialMapOptions& o = {}) {
        map.cameras = wq::test::make_builder_rig(2, false);
        const int n = o.keyframes;
        for (int k = 0; k < n; ++k) true_poses.push_back(trajectory_pose(traj, o.t0 + k * o.spacing));

        std::mt19937 rng(o.seed);
        std::uniform_int_distribution<int> keyframe(0, n - 1), camera(0, 1);
        std::uniform_real_distribution<double> u(40, 600), v(40, 440), depth(2.5, 6.0);
        for (int i = 0; i < o.points; ++i) {
            const w::PoseT& pose = true_poses[keyframe(rng)];
            const fq::Transform_<double>& ext = map.cameras.cameras[camera(rng)];
            const Eigen::Vector3d p_c = depth(rng) * Eigen::Vector3d((u(rng) - 320) / 300, (v(rng) - 240) / 300, 1);
            map.add(Eigen::Vector3d(pose.R * (ext.R * p_c + ext.t) + pose.t));
            map.i3d_to_i2d.emplace_back();
        }
        for (const auto& pose : true_poses) wq::test::add_builder_keyframe(map, pose, 0, 8.0);
        true_points = map.p3ds;
        std::normal_distribution<float> noise(0.0f, float(o.pixel_noise));
        for (auto& p : map.p2ds) p += Eigen::Vector2f(noise(rng), noise(rng));

        const Eigen::Vector3d g = wq::test::ImuTrajectory::gravity();
        const double h = 1.0 / 200.0;
        for (int k = 0; k < n; ++k) {
            true_velocities.push_back(Velocity(traj.velocity(true_poses[k].time)));
            map.gyro_bias_walk.emplace_back();
            map.accel_bias_walk.emplace_back();
            map.gyro_biases.emplace_back();
            map.accel_biases.emplace_back();
            if (k + 1 == n) break;
            wq::test::ImuNoise noise_k = o.imu;
            noise_k.seed = o.imu.seed + 1000u * std::uint32_t(k);
            PreIntegratedIMU p;
            PreIntegratedIMUnBias pb;
            pb.reset();
            for (const auto& s : interval_samples(traj, true_poses[k].time, true_poses[k + 1].time, noise_k)) {
                motion_integration_update_with_imu_n_covar(p, s.gyro, s.acc, g, h);
                motion_integration_update_with_imu_bias_n_covar(pb, s.gyro, s.acc, Bias3d(), Bias3d(), g, h);
            }
            map.imu_preintegrations.push_back(p);
            map.imu_bias_preintegrations.push_back(pb);
        }
        map.poses = true_poses;
        map.velocities.assign(true_velocities.begin(), true_velocities.end());
    }

    // The listed keyframes moved by `shift` metres, `angle_deg` degrees and `dv` m/s in random
    // directions.
    void perturb(const std::set<int>& keyframes, double shift, double angle_deg, double dv, std::uint32_t seed = 11) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> uni(-1.0, 1.0);
        const auto direction = [&] { return Eigen::Vector3d(uni(rng), uni(rng), uni(rng)).normalized(); };
        for (int k : keyframes) {
            map.poses[k].R = map.poses[k].R * Eigen::AngleAxisd(angle_deg * M_PI / 180, direction()).toRotationMatrix();
            map.poses[k].t += shift * direction();
            map.velocities[k] += dv * direction();
        }
    }
};

inline double angle_deg(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return Eigen::AngleAxisd(A.transpose() * B).angle() * 180 / M_PI;
}

}  // namespace inertial_test
