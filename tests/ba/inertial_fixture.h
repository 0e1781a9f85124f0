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
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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

// One step of an IMU increment: the readings (rad/s, units of |g|) held over dt seconds.
struct ImuStep {
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
    Eigen::Vector3d acc = Eigen::Vector3d::Zero();
    double dt = 0.0;
};

// The motion a map is built along: keyframe body poses (world gravity (0, |g|, 0)) and velocities,
// and the IMU steps between keyframes k and k + 1.
struct KeyframeMotion {
    w::Poses poses;
    std::vector<Velocity> velocities;
    std::function<std::vector<ImuStep>(int k)> steps;
};

struct InertialMap {
    wq::test::ImuTrajectory traj;
    Solution map;
    w::Poses true_poses;
    Solution::P3ds true_points;
    std::vector<Velocity> true_velocities;

    // Keyframes along the synthetic trajectory, seen by the map builder's two-camera rig; the
    // increments from 200 Hz samples, each interval integrated with its mid-point sample.
    explicit InertialMap(const InertialMapOptions& o = {}) {
        KeyframeMotion motion;
        for (int k = 0; k < o.keyframes; ++k) {
            motion.poses.push_back(trajectory_pose(traj, o.t0 + k * o.spacing));
            motion.velocities.push_back(Velocity(traj.velocity(motion.poses.back().time)));
        }
        motion.steps = [&](int k) {
            wq::test::ImuNoise noise_k = o.imu;
            noise_k.seed = o.imu.seed + 1000u * std::uint32_t(k);
            std::vector<ImuStep> steps;
            for (const auto& s : interval_samples(traj, motion.poses[k].time, motion.poses[k + 1].time, noise_k))
                steps.push_back({s.gyro, s.acc, 1.0 / 200.0});
            return steps;
        };
        build(wq::test::make_builder_rig(2, false), motion, o);
    }

    // Keyframes along a given motion seen by a given rig (points, noise and seed of the options).
    InertialMap(const MultiCameras& rig, const KeyframeMotion& motion, const InertialMapOptions& o) {
        build(rig, motion, o);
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

private:
    void build(const MultiCameras& rig, const KeyframeMotion& motion, const InertialMapOptions& o) {
        map.cameras = rig;
        const int n = int(motion.poses.size());
        true_poses = motion.poses;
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
        true_velocities = motion.velocities;
        for (int k = 0; k < n; ++k) {
            map.gyro_bias_walk.emplace_back();
            map.accel_bias_walk.emplace_back();
            map.gyro_biases.emplace_back();
            map.accel_biases.emplace_back();
            if (k + 1 == n) break;
            PreIntegratedIMU p;
            PreIntegratedIMUnBias pb;
            pb.reset();
            for (const ImuStep& s : motion.steps(k)) {
                motion_integration_update_with_imu_n_covar(p, s.gyro, s.acc, g, s.dt);
                motion_integration_update_with_imu_bias_n_covar(pb, s.gyro, s.acc, Bias3d(), Bias3d(), g, s.dt);
            }
            map.imu_preintegrations.push_back(p);
            map.imu_bias_preintegrations.push_back(pb);
        }
        map.poses = true_poses;
        map.velocities.assign(true_velocities.begin(), true_velocities.end());
    }
};

// A map grown keyframe by keyframe (one every 0.5 s, 60 points per keyframe, the given biases on
// the IMU samples, exact otherwise) up to `last` keyframes: each fresh map takes the bias series
// and the gravity estimate of the keyframes before it from the map grown so far, as the mapping
// thread's map carries them, goes through `prepare`, then through `solve` (with its covisibility
// graph). Returns the carried state: the bias series and the gravity estimate.
inline Solution grow_bias_map(const Eigen::Vector3d& gyro_bias, const Eigen::Vector3d& accel_bias_mps2, int last,
                              const std::function<void(InertialMap&)>& prepare,
                              const std::function<void(Solution&, const PoseGraph&)>& solve) {
    Solution carried;
    const auto series = [](Solution& s) {
        return std::vector<AlignedVector<Bias3d>*>{&s.gyro_bias_walk,      &s.accel_bias_walk,
                                                   &s.gyro_biases,         &s.accel_biases,
                                                   &s.gyro_bias_variances, &s.accel_bias_variances};
    };
    for (int n = 3; n <= last; ++n) {
        InertialMapOptions o;
        o.keyframes = n;
        o.spacing = 0.5;
        o.points = 60 * n;
        o.imu.gyro_bias = gyro_bias;
        o.imu.acc_bias = accel_bias_mps2 / 9.80665;
        InertialMap m(o);
        prepare(m);
        const auto to = series(m.map), from = series(carried);
        for (std::size_t s = 0; s < to.size(); ++s) {
            to[s]->resize(std::size_t(n));
            for (std::size_t k = 0; k < from[s]->size() && k + 1 < std::size_t(n); ++k) (*to[s])[k] = (*from[s])[k];
        }
        m.map.gravity = carried.gravity;
        const PoseGraph graph(m.map);
        solve(m.map, graph);
        for (std::size_t s = 0; s < to.size(); ++s) *from[s] = *to[s];
        carried.gravity = m.map.gravity;
    }
    return carried;
}

// The learnt biases of keyframes last - 2 and last - 1 of a grown map against the injected ones.
inline void expect_learnt_biases(const Solution& map, int last, const Eigen::Vector3d& gyro_bias,
                                 const Eigen::Vector3d& accel_bias_mps2, double gyro_bound, double accel_bound) {
    for (const int k : {last - 2, last - 1}) {
        SCOPED_TRACE(k);
        const Eigen::Vector3d g_error = map.gyro_biases[std::size_t(k)] - gyro_bias;
        const Eigen::Vector3d a_error = map.accel_biases[std::size_t(k)] - accel_bias_mps2;
        EXPECT_LT(g_error.cwiseAbs().maxCoeff(), gyro_bound) << g_error.transpose();
        EXPECT_LT(a_error.cwiseAbs().maxCoeff(), accel_bound) << a_error.transpose();
    }
}

inline double angle_deg(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return Eigen::AngleAxisd(A.transpose() * B).angle() * 180 / M_PI;
}

}  // namespace inertial_test
