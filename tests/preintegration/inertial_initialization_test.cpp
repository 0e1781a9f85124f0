/*
 * Exercises the path from buffered IMU samples to an initialised inertial map: reading and
 * averaging samples, integrating them between two times, and reducing a visual map to its first
 * and last keyframe with velocities and one increment. Most inputs come from an analytic
 * trajectory that supplies both the readings and the true motion, and a recorded sequence with
 * ground truth closes the set. Estimates are compared with the truth in the body frame, because
 * the map's world frame is arbitrary. Failures surface in two ways, as exceptions and as messages
 * caught from stderr, and the tests check both.
 */
#include "slam/inertial/inertial_initialization.h"

#include "slam/config/config.h"
#include "slam/map/solution.h"
#include "slam/preintegration/imu_factors.h"
#include "tests/slam/misc_test_support.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/imu_trajectory.h"
#include "tests/support/shared_data.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <atomic>
#include <cmath>
#include <iostream>
#include <sstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using misc_test::LogLevels;
using misc_test::StderrCapture;
using Vec3 = Eigen::Vector3d;
using wq::test::ImuTrajectory;

ImuData sample(double t, const Vec3& gyro, const Vec3& accel) {
    ImuData s;
    s.time = t;
    s.gyro = gyro;
    s.accel = accel;
    return s;
}

// Samples at 0, 1, …, 10 s with gyro (t, 0, 0) and accel (0, 2t, 0).
ImuBuffer ramp() {
    // Both readings are linear in time, so linear interpolation is exact: at 2.5 s gyro x is 2.5
    // and accel y is 5.
    ImuBuffer b(32);
    for (int k = 0; k <= 10; ++k) b.push_back(sample(k, Vec3(k, 0, 0), Vec3(0, 2 * k, 0)));
    return b;
}

// The trajectory's exact readings at 200 Hz over [t0, t1].
ImuBuffer trajectory_buffer(const ImuTrajectory& traj, double t0, double t1) {
    const auto samples = traj.samples(t0, t1, 200.0);
    ImuBuffer b(samples.size() + 1);
    for (const auto& s : samples) b.push_back(sample(s.t, s.gyro, s.acc));
    return b;
}

TEST(ImuBufferReads, InterpolateTable) {
    const ImuBuffer b = ramp();
    struct Case {
        double t;
        double time;  // −1: the default sample
        double gyro_x;
    };
    // The readable range excludes the first sample's time and includes the last one's: 0.0 gives
    // the default sample although a sample lies there, while 10.0 gives that sample's values.
    for (const Case& c : std::vector<Case>{{0.0, -1, 0}, {-3, -1, 0}, {2.5, 2.5, 2.5}, {4.0, 4.0, 4.0}, {10.0, 10.0, 10.0},
                                          {10.5, -1, 0}}) {
        SCOPED_TRACE(c.t);
        const ImuData s = interpolate(b, c.t);
        EXPECT_EQ(s.time, c.time);
        EXPECT_DOUBLE_EQ(s.gyro.x(), c.gyro_x);
        EXPECT_DOUBLE_EQ(s.accel.y(), 2 * c.gyro_x);
    }
    EXPECT_EQ(interpolate(ImuBuffer(4), 1.0).time, -1.0);
}

TEST(ImuBufferReads, AverageTable) {
    const ImuBuffer b = ramp();
    struct Case {
        const char* name;
        double t, half;
        bool error;
        double time, gyro_x;
    };
    // The window is half-open and stays centred on t when an end of the buffer cuts it. With t = 5
    // and half = 2 it is [3, 7), samples 3, 4, 5 and 6, mean 4.5. With t = 9 and half = 3 only 1 s
    // remains to the end, so it shrinks to [8, 10) and the mean is 8.5.
    const std::vector<Case> cases = {
        {"inside: samples 3 to 6", 5, 2, false, 5, 4.5},
        {"clipped at the start: [0, 2)", 1, 3, false, 1, 0.5},
        {"clipped at the end: [8, 10) after the start clip", 9, 3, false, 9, 8.5},
        {"at the first sample: empty window", 0, 1, false, 0, 0},
        {"at the last sample: empty window", 10, 1, false, 10, 0},
        {"after the last sample", 11, 1, true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLevels levels(fq::log::ERROR, fq::log::NONE);
        StderrCapture capture;
        const ImuData s = average_imu(b, c.t, c.half);
        const std::string text = capture.text();
        // The comparison works both ways: the message must appear in the failing case and must be
        // absent in the others.
        EXPECT_EQ(text.find(" AVG IMU[11] 0.000000 -> 10.000000 : => ") != std::string::npos, c.error) << text;
        // An empty window is not a failure: the result keeps the requested time but has zero
        // readings, even at t = 10 where the sample itself reads 10. Only a time of −1 marks an
        // error.
        EXPECT_EQ(s.time, c.time);
        EXPECT_DOUBLE_EQ(s.gyro.x(), c.gyro_x);
        EXPECT_DOUBLE_EQ(s.accel.y(), 2 * c.gyro_x);
    }
    LogLevels levels(fq::log::ERROR, fq::log::NONE);
    StderrCapture capture;
    EXPECT_EQ(average_imu(ImuBuffer(4), 1.0, 0.5).time, -1.0);
    EXPECT_NE(capture.text().find(" AVG IMU[0] "), std::string::npos);
}

TEST(ImuBufferReads, VelocityAtIndice) {
    w::Poses poses;
    const Vec3 v(0.3, -1.2, 2.0);
    // The spacing is uneven, so a velocity computed as if the steps were equal would miss v.
    // Around index 1, for example, the gaps are 0.1 s and 0.25 s.
    for (const double t : {0.0, 0.1, 0.35, 0.4, 1.0}) {
        w::PoseT p;
        p.t = Vec3(1, 2, 3) + v * t;
        p.time = t;
        poses.push_back(p);
    }
    for (int i = 1; i <= 3; ++i) EXPECT_LT((velocity_at_indice(poses, i) - v).norm(), 1e-12) << i;
    // The first and last poses lack a neighbour on one side, so they are refused.
    EXPECT_THROW(velocity_at_indice(poses, 0), std::out_of_range);
    EXPECT_THROW(velocity_at_indice(poses, 4), std::out_of_range);
}

TEST(PreIntegratePose, MatchesTheTrajectory) {
    const ImuTrajectory traj;
    const ImuBuffer b = trajectory_buffer(traj, 0.0, 2.0);
    w::PoseT start;
    start.time = 0.5;  // a sample's time: the first step lasts 0 s
    const double g = ImuTrajectory::gravity().norm();
    const PreIntegratedIMU p = pre_integrate_pose(b, start, 1.0, Vec3::Zero(), Vec3::Zero(), g);
    const auto truth = traj.truth(0.5, 1.0);
    EXPECT_NEAR(p.time, 0.5, 1e-12);
    EXPECT_LT(Eigen::AngleAxisd(truth.DR.transpose() * p.R).angle(), 2e-3);
    EXPECT_LT((p.Dv - truth.Dv).norm(), 0.02);
    EXPECT_LT((p.t - truth.Dp).norm(), 0.005);
    EXPECT_GT(p.Omega.trace(), 0.0);
    // Biases are removed from every sample.
    const Vec3 bg(0.01, 0, 0);
    // The gyro bias is the second of the two vectors. Removing 0.01 rad/s over 0.5 s turns the
    // increment by about 0.005 rad, just above the bound of 0.004.
    const PreIntegratedIMU biased = pre_integrate_pose(b, start, 1.0, Vec3::Zero(), bg, g);
    EXPECT_GT(Eigen::AngleAxisd(p.R.transpose() * biased.R).angle(), 0.004);

    {
        SCOPED_TRACE("buffer ending before the end time: up to the last sample");
        LogLevels levels(fq::log::DEV, fq::log::NONE);
        StderrCapture capture;
        const PreIntegratedIMU q = pre_integrate_pose(b, start, 3.0, Vec3::Zero(), Vec3::Zero(), g);
        EXPECT_NE(capture.text().find(" Should not reach enf of imu datas in integrate_pose true"), std::string::npos);
        // The samples end at 2.0 s, so 2.0 − 0.5 = 1.5 s are integrated and returned instead of
        // the 2.5 s asked for, with only a log message to tell.
        EXPECT_NEAR(q.time, 1.5, 1e-9);
    }
    // The samples span 0 to 2 s. A start at or before the first one, or at or after the last one,
    // is refused by returning an increment of zero duration and zero covariance, not by throwing,
    // so callers have to check the result.
    for (const double t0 : {0.0, -1.0, 2.0, 2.5}) {
        SCOPED_TRACE(t0);
        start.time = t0;
        LogLevels levels(fq::log::ERROR, fq::log::NONE);
        StderrCapture capture;
        const PreIntegratedIMU q = pre_integrate_pose(b, start, 2.5, Vec3::Zero(), Vec3::Zero(), g);
        EXPECT_NE(capture.text().find("*Missing IMU, cannot integrate pose"), std::string::npos);
        EXPECT_EQ(q.time, 0.0);
        EXPECT_TRUE(q.Omega.isZero());
    }
}

// A visual map of the trajectory's keyframes, with points, in the frame of its first keyframe (as a
// visual map starts), so the world's gravity is unknown to it.
struct YoungMap {
    ImuTrajectory traj;
    Solution map;
    Eigen::Matrix3d Q;
    std::vector<double> times;

    explicit YoungMap(int keyframes, double spacing = 0.25, double t0 = 0.5) {
        // Cancels the first keyframe's rotation, which becomes the identity. Positions are turned
        // by the same matrix but not shifted, so the first keyframe keeps its distance from the
        // origin.
        Q = traj.rotation(t0).transpose();
        map.cameras = wq::test::make_builder_rig(2, false);
        // The fixed seed gives every run the same points.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(40, 600), v(40, 440), depth(2.5, 6.0);
        w::Poses poses;
        for (int k = 0; k < keyframes; ++k) {
            const double t = t0 + k * spacing;
            times.push_back(t);
            fq::Transform_<double> T;
            T.R = Q * traj.rotation(t);
            T.t = Q * traj.position(t);
            poses.emplace_back(T, t);
        }
        for (int i = 0; i < 300; ++i) {
            const w::PoseT& pose = poses[i % keyframes];
            const auto& ext = map.cameras.cameras[i % 2];
            // A pinhole back-projection with centre (320, 240) and focal length 300: pixel (470,
            // 240) at depth 4 becomes (2, 0, 4) in the camera frame. The next line takes it
            // through the camera's extrinsic into the body and then through the keyframe's pose
            // into the map.
            const Vec3 p_c = depth(rng) * Vec3((u(rng) - 320) / 300, (v(rng) - 240) / 300, 1);
            map.add(Vec3(pose.R * (ext.R * p_c + ext.t) + pose.t));
            // One empty entry per point keeps this table as long as the list of points.
            map.i3d_to_i2d.emplace_back();
        }
        for (const auto& pose : poses) wq::test::add_builder_keyframe(map, pose, 0, 8.0);
    }
};

// Exact IMU samples. The estimation has nine unknowns for six constraints of gravity and velocity,
// so it settles near its starting guesses (gravity from the first accelerometer sample, which also
// holds the body's acceleration); what it must deliver is a reduced map whose two stored
// velocities, gravity and increment agree, in the rotated frame, and gravity no worse than the
// guess.
TEST(OptimiseInertial, GravityVelocitiesAndReducedMap) {
    YoungMap young(9);  // 2 s
    const ImuBuffer b = trajectory_buffer(young.traj, 0.2, 3.0);
    const double t0 = young.times.front();
    // The guess's own error sets the bound used below. It is the angle in the body frame between
    // the reversed accelerometer reading, taken one 5 ms sample period after the keyframe, and the
    // true down direction, which is +y in the trajectory's world.
    const Vec3 f0 = young.traj.specific_force(t0 + 0.005);
    const double guess_error_deg =
        std::acos(std::min(1.0, (-f0.normalized()).dot(young.traj.rotation(t0).transpose() * Vec3::UnitY()))) * 180 / M_PI;
    Config config;
    ASSERT_TRUE(optimise_inertial(young.map, config, b));
    const Solution& map = young.map;
    ASSERT_EQ(map.poses.size(), 2u);
    EXPECT_EQ(map.poses[0].time, young.times.front());
    EXPECT_EQ(map.poses[1].time, young.times.back());
    EXPECT_EQ(map.fixed_poses, (std::set<std::int32_t>{0, 1}));
    ASSERT_EQ(map.velocities.size(), 2u);
    ASSERT_EQ(map.imu_preintegrations.size(), 1u);
    // Nine keyframes 0.25 s apart span eight intervals, so the single increment covers 2 s.
    EXPECT_NEAR(map.imu_preintegrations[0].time, 2.0, 1e-9);
    EXPECT_FALSE(map.p3ds.empty());

    // Gravity is passed along +y, so the error is small only if the whole map, velocities
    // included, has been turned until its y axis points down.
    const Vector9d e = relative_preintegrated_imu_motion_error(map.poses[0], map.velocities[0], map.poses[1],
                                                               map.velocities[1], Vec3(0, config.gravity_force, 0),
                                                               map.imu_preintegrations[0]);
    // The rotation part does not depend on the unknowns (integration error of ΔR); velocity and
    // position agree to a fraction of their σ. Velocities left in the unrotated frame would be
    // several σ off here (the first keyframe is turned some 17° from gravity).
    EXPECT_LT(e.segment<6>(3).norm(), 0.5) << e.transpose();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const double t = map.poses[k].time;
        const Eigen::Matrix3d R_true = young.traj.rotation(t);
        // Down as the body sees it does not change when the world is turned about the vertical, so
        // the map's unknown heading does not enter the comparison.
        const Vec3 down_est = map.poses[k].R.transpose() * Vec3::UnitY();
        const Vec3 down_true = R_true.transpose() * Vec3::UnitY();
        // Rounding can push the dot product of two unit vectors slightly above 1, where acos would
        // return NaN.
        const double gravity_error_deg = std::acos(std::min(1.0, down_est.dot(down_true))) * 180 / M_PI;
        EXPECT_LT(gravity_error_deg, guess_error_deg + 0.1);
        const Vec3 v_body = map.poses[k].R.transpose() * map.velocities[k];
        const Vec3 v_true = R_true.transpose() * young.traj.velocity(t);
        RecordProperty("gravity_error_deg_" + std::to_string(k), std::to_string(gravity_error_deg));
        RecordProperty("velocity_error_mps_" + std::to_string(k), std::to_string((v_body - v_true).norm()));
    }
}

// The map is the coordinator's live map: a reader on another thread takes its mutex (the pointer
// read each time, as the map's readers do) while the initialisation runs. The map keeps its mutex
// and identifier, and the reader only ever sees the map before or after (thread pass).
TEST(OptimiseInertial, AReaderOfTheLiveMapSeesItBeforeOrAfter) {
    YoungMap young(9);
    const ImuBuffer b = trajectory_buffer(young.traj, 0.2, 3.0);
    Solution& map = young.map;
    const std::mutex* mutex = map.map_mutex.get();
    const auto identifier = map.map_version.uuid;
    std::atomic<bool> done{false};
    std::vector<std::size_t> seen;
    std::thread reader([&] {
        while (!done.load()) {
            std::lock_guard<std::mutex> lock(*map.map_mutex);
            // Only changes of the count are stored, so the list stays short however often the loop
            // runs.
            if (seen.empty() || seen.back() != map.poses.size()) seen.push_back(map.poses.size());
            // Poses and velocities must switch together under the lock. Two poses without two
            // velocities would mean that the reader caught a half-written map.
            EXPECT_EQ(map.poses.size() == 2, map.velocities.size() == 2);
        }
    });
    const bool optimised = optimise_inertial(map, Config(), b);
    done = true;
    // The join comes before the assertion because ASSERT_TRUE returns from the test on failure,
    // and destroying a thread that is still joinable terminates the program. It also makes the
    // reader's list available to this thread without a lock.
    reader.join();
    ASSERT_TRUE(optimised);
    EXPECT_EQ(map.map_mutex.get(), mutex);
    EXPECT_EQ(map.map_version.uuid, identifier);
    EXPECT_EQ(map.poses.size(), 2u);
    for (const std::size_t n : seen) EXPECT_TRUE(n == 9 || n == 2) << n;
}

TEST(OptimiseInertial, RefusalsLeaveTheMapUnchanged) {
    const ImuTrajectory traj;
    struct Case {
        const char* name;
        int keyframes;
        double t0, spacing;
        double imu_from, imu_to;
        const char* error;
        const char* logged;
    };
    // The last row passes the check for increasing times, since its keyframes are 1e-7 s apart,
    // but all five fall between the samples at 0.5 and 0.505 s. In the third row the IMU starts
    // exactly at the first keyframe, which leaves no sample before it.
    const std::vector<Case> cases = {
        {"two keyframes", 2, 0.5, 0.25, 0.0, 3.0, "Inertial initialization needs at least three keyframes", nullptr},
        {"no sample at or after the first keyframe", 5, 2.0, 0.25, 0.0, 1.5, "Cannot get IMU", nullptr},
        {"first sample at the first keyframe", 5, 0.5, 0.25, 0.5, 3.0, "Cannot get IMU",
         "*Missing IMU, cannot integrate pose"},
        {"equal keyframe times", 5, 0.5, 0.0, 0.0, 3.0, "Keyframe times are not increasing in inertial initialization",
         nullptr},
        {"an increment shorter than any step", 5, 0.5001, 1e-7, 0.0, 3.0,
         "Cannot compute pre-integration in map initialization", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YoungMap young(c.keyframes, c.spacing, c.t0);
        const ImuBuffer b = trajectory_buffer(traj, c.imu_from, c.imu_to);
        // Copies taken before the call, so that a change made in place before the exception would
        // show.
        const w::Poses poses = young.map.poses;
        const Solution::P3ds points = young.map.p3ds;
        Config config;
        LogLevels levels(fq::log::ERROR, fq::log::NONE);
        StderrCapture capture;
        try {
            optimise_inertial(young.map, config, b);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        const std::string text = capture.text();
        // A null entry means that no message is checked, not that the log has to be empty.
        if (c.logged) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }
        EXPECT_TRUE(young.map.poses == poses);
        EXPECT_TRUE(young.map.p3ds == points);
        EXPECT_TRUE(young.map.velocities.empty());
        EXPECT_TRUE(young.map.imu_preintegrations.empty());
    }
}

TEST(OptimiseInertial, BufferEndingBeforeTheLastKeyframe) {
    YoungMap young(6);  // keyframes 0.5 … 1.75 s
    const ImuBuffer b = trajectory_buffer(young.traj, 0.2, 1.6);
    Config config;
    LogLevels levels(fq::log::DEV, fq::log::NONE);
    StderrCapture capture;
    EXPECT_TRUE(optimise_inertial(young.map, config, b));
    EXPECT_NE(capture.text().find(" Should not reach enf of imu datas in integrate_pose true"), std::string::npos);
    ASSERT_EQ(young.map.imu_preintegrations.size(), 1u);
    // The last keyframe is at 1.75 s but the samples stop at 1.6 s. The initialisation still
    // succeeds, with an increment of 1.1 s instead of 1.25 s.
    EXPECT_NEAR(young.map.imu_preintegrations[0].time, 1.6 - 0.5, 1e-6);
}

// Keyframes every fourth frame over 2 s from the first frame with ground truth, at the ground
// truth's poses in the frame of the first keyframe's body (a visual map starts there: the gravity
// guess of the initialisation is taken in that frame); the recording's IMU raw and bias-corrected.
TEST(OptimiseInertial, EurocGravityAndVelocities) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const auto gt = wq::test::EurocGroundTruth::read(mav0);
    const std::vector<ImuData> samples = wq::test::read_euroc_imu(mav0);
    const double g = Config().gravity_force;
    std::vector<double> frames;
    for (const auto& pair : wq::test::euroc_pairs(mav0)) {
        // The image file names are timestamps in nanoseconds, converted here to seconds.
        const double t = double(std::stoll(pair.first.stem().string())) * 1e-9;
        if (t >= gt.begin_time()) frames.push_back(t);
    }
    // Indices 0 to 40 are used below, so 41 frames are needed. Every fourth one gives eleven
    // keyframes.
    ASSERT_GE(frames.size(), 41u);
    const fq::Transform_<double> first = gt.pose_at(frames[0]);
    Solution map;
    map.cameras = wq::test::make_builder_rig(2, false);
    for (int i = 0; i <= 40; i += 4) {
        const fq::Transform_<double> T = w::to_coordinate_system_of(first, gt.pose_at(frames[i]));
        wq::test::add_builder_keyframe(map, w::PoseT(T, frames[i]), 0, 8.0);
    }
    const wq::test::EurocBiases bias = wq::test::estimate_euroc_biases(gt, samples, g);
    RecordProperty("gyro_bias", (std::ostringstream() << bias.gyro.transpose()).str());
    RecordProperty("accel_bias_g", (std::ostringstream() << bias.accel_g.transpose()).str());
    for (const bool corrected : {true, false}) {
        SCOPED_TRACE(corrected ? "bias-corrected IMU" : "raw IMU");
        ImuBuffer buffer(samples.size());
        // Taken by value because the biases are subtracted in place, and the second pass needs the
        // raw samples again.
        for (ImuData s : samples) {
            // The margin of 1 s before the first keyframe matters: integration needs a sample
            // earlier than its start time.
            if (s.time < frames[0] - 1.0 || s.time > frames[40] + 0.5) continue;
            if (corrected) {
                s.gyro -= bias.gyro;
                s.accel -= bias.accel_g;
            }
            buffer.push_back(s);
        }
        // The initialisation reduces the map in place, so each pass starts from its own copy of
        // the full one.
        Solution young = map;
        ASSERT_TRUE(optimise_inertial(young, Config(), buffer));
        ASSERT_EQ(young.poses.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            const double t = young.poses[k].time;
            const auto truth = gt.pose_at(t);
            const Vec3 down_est = young.poses[k].R.transpose() * Vec3::UnitY();
            // The ground truth's world has z pointing up, so down is −z there, while in the
            // initialised map it is +y.
            const Vec3 down_true = truth.R.transpose() * Vec3(0, 0, -1);
            const double gravity_deg = std::acos(std::min(1.0, down_est.dot(down_true))) * 180 / M_PI;
            // The true velocity is a difference of positions over up to 50 ms, cut where the
            // ground truth ends. For a keyframe 10 ms after its start the window is 35 ms, and the
            // division uses that actual length.
            const double ta = std::max(t - 0.025, gt.begin_time()), tb = std::min(t + 0.025, gt.end_time());
            const Vec3 v_true = truth.R.transpose() * (gt.pose_at(tb).t - gt.pose_at(ta).t) / (tb - ta);
            const double velocity_error = (young.poses[k].R.transpose() * young.velocities[k] - v_true).norm();
            const std::string tag = std::string(corrected ? "corrected" : "raw") + "_kf" + std::to_string(k);
            RecordProperty("gravity_error_deg_" + tag, std::to_string(gravity_deg));
            RecordProperty("velocity_error_mps_" + tag, std::to_string(velocity_error));
            std::cout << tag << ": gravity " << gravity_deg << " deg, velocity " << velocity_error << " m/s\n";
            // The raw pass only records its errors. The bounds apply to the bias-corrected
            // readings.
            if (!corrected) continue;
            EXPECT_LT(gravity_deg, 0.5) << k;
            EXPECT_LT(velocity_error, 0.05) << k;
        }
    }
}

}  // namespace
