// The controller pose filter against an analytic trajectory: 1 kHz IMU, 50 Hz optical poses with
// noise handed in 20 ms late, the prediction and no-pose answers, reset, the dropped late pose,
// the bounded chain while unlocalised, and the workers under concurrent feeders and queries.
#include "slam/controller/controller_pose_filter.h"

#include "slam/core/rotation_stats.h"
#include "tests/support/imu_trajectory.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using ctrl::ControllerPoseFilter;
using wq::test::ImuTrajectory;

constexpr double kDeg = M_PI / 180;

// Sample k at exactly k / 1000 s, so that pose times written the same way meet sample times.
ImuData imuAt(const ImuTrajectory& traj, long k, const Eigen::Vector3d& gyroBias = Eigen::Vector3d::Zero()) {
    ImuData d;
    d.time = double(k) / 1000.0;
    d.gyro = traj.gyro(d.time) + gyroBias;
    d.accel = traj.specific_force(d.time);
    d.flags[0] = d.flags[1] = 1;  // accelerometer and gyro present
    d.temperature = 303.15f;      // kelvin
    return d;
}

void addImu(ControllerPoseFilter& filter, const ImuTrajectory& traj, long k0, long k1) {
    for (long k = k0; k <= k1; ++k) filter.addImu(imuAt(traj, k));
}

w::PoseT truthAt(const ImuTrajectory& traj, double t) {
    return w::PoseT(fq::Transform_<double>(traj.rotation(t), traj.position(t)), t);
}

double angleDeg(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return Eigen::AngleAxisd(A.transpose() * B).angle() / kDeg;
}

// Feeds samples k0..k1 (ms) with an optical pose every 20 ms, each given once the IMU has passed
// its time by 20 ms, and waits for the filter after every input batch so that runs repeat.
// `check` runs after each optical pose has been processed, with that pose's time and the newest
// sample's.
struct Feeder {
    const ImuTrajectory& traj;
    double positionNoise = 0.001;  // metres, per axis
    double angleNoise = 0.2 * kDeg;  // radians, per axis of the rotation vector
    double confidence = 0.9;
    Eigen::Vector3d gyroBias = Eigen::Vector3d::Zero();
    std::mt19937 engine{7};

    template <typename Check>
    void run(ControllerPoseFilter& filter, long k0, long k1, Check check) {
        std::normal_distribution<double> normal(0.0, 1.0);
        for (long k = k0; k <= k1; ++k) {
            filter.addImu(imuAt(traj, k, gyroBias));
            const long poseK = k - 20;
            if (poseK <= k0 || poseK % 20 != 0) continue;
            const double nextPose = double(poseK) / 1000.0;
            filter.waitUntilIdle();
            w::PoseT pose = truthAt(traj, nextPose);
            const Eigen::Vector3d dr(normal(engine), normal(engine), normal(engine));
            const Eigen::Vector3d dp(normal(engine), normal(engine), normal(engine));
            pose.R = pose.R * Eigen::AngleAxisd(angleNoise * dr.norm(), dr.normalized()).toRotationMatrix();
            pose.t += positionNoise * dp;
            filter.addExtero(pose, confidence);
            filter.waitUntilIdle();
            check(nextPose, double(k) / 1000.0);
        }
        filter.waitUntilIdle();
    }
};

struct Rms {
    double position2 = 0, angle2 = 0;
    int n = 0;
    void add(const w::PoseT& a, const w::PoseT& b) {
        position2 += (a.t - b.t).squaredNorm();
        angle2 += std::pow(angleDeg(a.R, b.R), 2);
        ++n;
    }
    double position() const { return std::sqrt(position2 / n); }
    double angle() const { return std::sqrt(angle2 / n); }
};

TEST(ControllerPoseFilter, TracksTheTruthAtFrameTimesBetweenThemAndJustAhead) {
    const ImuTrajectory traj;
    Feeder feeder{traj};
    ControllerPoseFilter filter;
    Rms history, integrated, predicted;
    int answered = 0, asked = 0;
    feeder.run(filter, 1000, 5000, [&](double poseTime, double imuTime) {
        if (poseTime < 2.0) return;  // the observer's settling
        // Behind the newest optical pose (history), between it and the newest sample
        // (propagated chain) and 10 ms beyond the newest sample (prediction).
        for (double t : {poseTime - 0.03, poseTime - 0.0135, poseTime - 0.002, poseTime}) {
            const auto [pose, c] = filter.getPoseAt(t);
            ++asked;
            if (pose.time < 0) continue;
            ++answered;
            EXPECT_DOUBLE_EQ(pose.time, t);
            history.add(pose, truthAt(traj, t));
        }
        for (double t : {poseTime + 0.0075, poseTime + 0.0155, imuTime}) {
            const auto [pose, c] = filter.getPoseAt(t);
            ASSERT_GE(pose.time, 0) << t;
            EXPECT_GT(c, 0);
            integrated.add(pose, truthAt(traj, t));
        }
        const auto [pose, c] = filter.getPoseAt(imuTime + 0.01);
        ASSERT_GE(pose.time, 0);
        predicted.add(pose, truthAt(traj, imuTime + 0.01));
    });
    EXPECT_EQ(answered, asked);
    for (const Rms* r : {&history, &integrated, &predicted}) {
        EXPECT_LE(r->position(), 0.002);
        EXPECT_LE(r->angle(), 0.3);
    }
    RecordProperty("history_rms_mm", std::to_string(history.position() * 1e3));
    RecordProperty("integrated_rms_mm", std::to_string(integrated.position() * 1e3));
    RecordProperty("predicted_rms_mm", std::to_string(predicted.position() * 1e3));
    std::printf("RMS vs truth: history %.3f mm %.3f deg, integrated %.3f mm %.3f deg, predicted %.3f mm %.3f deg\n",
                history.position() * 1e3, history.angle(), integrated.position() * 1e3, integrated.angle(),
                predicted.position() * 1e3, predicted.angle());
}

// The offsets published are those of the newest replayed state; the first pose, which only
// initialises, publishes none. A gyro bias makes them move off zero, towards the bias.
TEST(ControllerPoseFilter, PublishesTheOffsetsOfTheNewestReplayedState) {
    const ImuTrajectory traj;
    Feeder feeder{traj};
    feeder.gyroBias = Eigen::Vector3d(0.02, -0.015, 0.01);
    ControllerPoseFilter filter;
    int poses = 0;
    feeder.run(filter, 1000, 4000, [&](double poseTime, double) {
        Eigen::Vector3d gyro, acc;
        filter.getOffsets(gyro, acc);
        if (++poses == 1) {
            EXPECT_EQ(gyro, Eigen::Vector3d::Zero());
            EXPECT_EQ(acc, Eigen::Vector3d::Zero());
            return;
        }
        ControllerPoseFilter::State newest;
        ASSERT_GE(filter.getPoseAt(poseTime, &newest).first.time, 0);
        ASSERT_EQ(newest.t, poseTime);
        EXPECT_EQ(gyro, newest.gyroOffset);
        EXPECT_EQ(acc, newest.accOffset);
    });
    Eigen::Vector3d gyro, acc;
    filter.getOffsets(gyro, acc);
    EXPECT_GT(gyro.dot(feeder.gyroBias), 0) << gyro.transpose();
}

class ControllerPoseFilterOnePose : public ::testing::Test {
protected:
    // IMU over [1, 1.2], one exact optical pose at 1.1.
    void SetUp() override {
        addImu(filter, traj, 1000, 1200);
        filter.waitUntilIdle();
        filter.addExtero(truthAt(traj, 1.1), confidence);
        filter.waitUntilIdle();
    }
    ImuTrajectory traj;
    ControllerPoseFilter filter;
    const double confidence = 0.8;
    const double lastImu = 1.2;
};

TEST_F(ControllerPoseFilterOnePose, PredictionConfidenceFallsToZeroAtFiftyMilliseconds) {
    ControllerPoseFilter::State L;
    const auto [atLast, cLast] = filter.getPoseAt(lastImu, &L);
    ASSERT_NEAR(L.t, lastImu, 1e-9);
    // The newest state's pose, unchanged.
    EXPECT_EQ(atLast.R, L.rotation * L.extR);
    EXPECT_EQ(atLast.t, L.position);
    const double c = cLast;
    ASSERT_GT(c, 0);
    struct Case {
        double dt;
        bool answered;
        double confidence;
    };
    for (const Case& k : {Case{0.01, true, 0.96 * c}, Case{0.03, true, 0.64 * c}, Case{0.05, true, 0.0},
                          Case{0.0501, false, 0.0}, Case{1.0, false, 0.0}}) {
        ControllerPoseFilter::State out;
        const auto [pose, conf] = filter.getPoseAt(L.t + k.dt, &out);
        EXPECT_EQ(pose.time >= 0, k.answered) << k.dt;
        EXPECT_NEAR(conf, k.confidence, 1e-12) << k.dt;
        if (!k.answered) {
            EXPECT_EQ(pose.R, Eigen::Matrix3d::Identity());
            EXPECT_EQ(pose.t, Eigen::Vector3d::Zero());
            continue;
        }
        EXPECT_EQ(out.t, L.t);
        // Constant velocity and constant body rate from L, the rotation by Eigen's angle-axis.
        EXPECT_LT((pose.t - (L.position + k.dt * L.velocity)).norm(), 1e-12) << k.dt;
        const Eigen::Vector3d rate(L.angularRateSkew(2, 1), L.angularRateSkew(0, 2), L.angularRateSkew(1, 0));
        ASSERT_GT(rate.norm(), 0.05);
        const Eigen::Matrix3d expected =
            L.rotation * Eigen::AngleAxisd(k.dt * rate.norm(), rate.normalized()).toRotationMatrix();
        EXPECT_LT(angleDeg(pose.R, expected), 1e-9) << k.dt;
    }
}

TEST_F(ControllerPoseFilterOnePose, NoPoseBeforeTheHistoryOrBeforeAnyOpticalPose) {
    ControllerPoseFilter empty;
    for (double t : {-1.0, 0.0, 1.1, 1e9}) EXPECT_LT(empty.getPoseAt(t).first.time, 0) << t;
    ControllerPoseFilter::State untouched;
    untouched.t = 42;
    // The one history state is at the sample paired with the pose; anything not after it has
    // no answer.
    for (double t : {1.05, 1.0999}) {
        const auto [pose, c] = filter.getPoseAt(t, &untouched);
        EXPECT_LT(pose.time, 0) << t;
        EXPECT_EQ(c, 0);
        EXPECT_EQ(untouched.t, 42);
    }
    EXPECT_GE(filter.getPoseAt(1.15).first.time, 0);
}

TEST_F(ControllerPoseFilterOnePose, PoseOlderThanEveryBufferedSampleChangesNothing) {
    ControllerPoseFilter::State before;
    const auto a = filter.getPoseAt(1.15, &before);
    filter.addExtero(truthAt(traj, 0.9), 0.5);
    filter.waitUntilIdle();
    ControllerPoseFilter::State after;
    const auto b = filter.getPoseAt(1.15, &after);
    EXPECT_TRUE(a.first == b.first);
    EXPECT_EQ(a.second, b.second);
    EXPECT_EQ(before.t, after.t);
}

TEST_F(ControllerPoseFilterOnePose, ResetClearsTheAnswersUntilTheNextPoseInitialises) {
    filter.addExtero(w::PoseT(fq::Transform_<double>(), -1), 0);
    filter.waitUntilIdle();
    EXPECT_LT(filter.getPoseAt(1.15).first.time, 0);
    EXPECT_LT(filter.getPoseAt(1.2).first.time, 0);
    // The next pose takes the initialisation path: the answer at its paired sample is the pose.
    addImu(filter, traj, 1201, 1300);
    filter.waitUntilIdle();
    filter.addExtero(truthAt(traj, 1.25), 0.7);
    filter.waitUntilIdle();
    const auto [pose, c] = filter.getPoseAt(1.25);
    ASSERT_GE(pose.time, 0);
    EXPECT_LT((pose.t - traj.position(1.25)).norm(), 1e-9);
    EXPECT_LT(angleDeg(pose.R, traj.rotation(1.25)), 1e-6);
    EXPECT_NEAR(c, 0.7, 1e-12);
    Eigen::Vector3d gyro, acc;
    filter.getOffsets(gyro, acc);
    EXPECT_EQ(gyro, Eigen::Vector3d::Zero());
}

// A pose older than the previous one, with nothing buffered after the previous one, would pair
// with the previous pose's own sample and become the start of the next replay; it is dropped, so
// the next replay runs as if it never came.
TEST(ControllerPoseFilterLatePose, OlderPoseWithNoNewerSampleIsDropped) {
    const ImuTrajectory traj;
    ControllerPoseFilter filter, control;
    for (ControllerPoseFilter* f : {&filter, &control}) {
        addImu(*f, traj, 1000, 1100);
        f->waitUntilIdle();
        f->addExtero(truthAt(traj, 1.1), 0.9);
        f->waitUntilIdle();
    }
    ControllerPoseFilter::State before;
    const auto a = filter.getPoseAt(1.1, &before);
    ASSERT_GE(a.first.time, 0);
    w::PoseT older = truthAt(traj, 1.09);
    older.t += Eigen::Vector3d(0.05, 0, 0);
    filter.addExtero(older, 0.5);
    filter.waitUntilIdle();
    ControllerPoseFilter::State after;
    const auto b = filter.getPoseAt(1.1, &after);
    EXPECT_TRUE(a.first == b.first);
    EXPECT_EQ(before.t, after.t);

    for (ControllerPoseFilter* f : {&filter, &control}) {
        addImu(*f, traj, 1101, 1140);
        f->waitUntilIdle();
        f->addExtero(truthAt(traj, 1.12), 0.9);
        f->waitUntilIdle();
    }
    for (double t : {1.105, 1.115, 1.12, 1.13, 1.14}) {
        const auto x = filter.getPoseAt(t), y = control.getPoseAt(t);
        ASSERT_GE(x.first.time, 0) << t;
        EXPECT_TRUE(x.first == y.first) << t;
        EXPECT_EQ(x.second, y.second) << t;
    }
}

// One pose, then 10 s of IMU with no optical pose: the chain keeps its base and the newest
// samples only, answers inside those stay, and the dropped span answers nothing.
TEST(ControllerPoseFilterUnlocalised, ChainStaysBoundedForTenSeconds) {
    const ImuTrajectory traj;
    ControllerPoseFilter filter;
    addImu(filter, traj, 1000, 1050);
    filter.waitUntilIdle();
    filter.addExtero(truthAt(traj, 1.05), 0.9);
    filter.waitUntilIdle();
    std::size_t most = 0;
    for (long k = 1051; k <= 11050; ++k) {
        filter.addImu(imuAt(traj, k));
        if (k % 997 == 0) {
            filter.waitUntilIdle();
            most = std::max(most, filter.integratedStateCount());
        }
    }
    filter.waitUntilIdle();
    most = std::max(most, filter.integratedStateCount());
    EXPECT_EQ(most, ControllerPoseFilter::kIntegratedCapacity + 1);
    const double last = 11.05;
    EXPECT_GE(filter.getPoseAt(last - 0.5).first.time, 0);
    EXPECT_GE(filter.getPoseAt(last).first.time, 0);
    EXPECT_LT(filter.getPoseAt(5.0).first.time, 0);  // between the base and the oldest kept state
    EXPECT_LT(filter.getPoseAt(last + 0.06).first.time, 0);
}

TEST(ControllerPoseFilterInput, NonFiniteInputsAreDroppedBeforeBuffering) {
    const ImuTrajectory traj;
    ControllerPoseFilter filter, control;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (long k = 1000; k <= 1100; ++k) {
        filter.addImu(imuAt(traj, k));
        control.addImu(imuAt(traj, k));
        ImuData bad = imuAt(traj, k);
        bad.time += 0.0005;
        bad.gyro.x() = nan;
        filter.addImu(bad);
        bad = imuAt(traj, k);
        bad.accel.z() = std::numeric_limits<double>::infinity();
        filter.addImu(bad);
        bad = imuAt(traj, k);
        bad.time = nan;
        filter.addImu(bad);
    }
    w::PoseT badPose = truthAt(traj, 1.05);
    badPose.t.y() = nan;
    filter.addExtero(badPose, 0.9);
    filter.addExtero(truthAt(traj, nan), 0.9);
    filter.addExtero(truthAt(traj, 1.05), nan);
    filter.waitUntilIdle();
    // Both filters hold every sample before the pose arrives: a pose ahead of the processed samples
    // is treated otherwise.
    control.waitUntilIdle();
    EXPECT_LT(filter.getPoseAt(1.05).first.time, 0);
    for (ControllerPoseFilter* f : {&filter, &control}) {
        f->addExtero(truthAt(traj, 1.05), 0.9);
        f->waitUntilIdle();
    }
    for (double t : {1.05, 1.0755, 1.1, 1.12}) {
        const auto x = filter.getPoseAt(t), y = control.getPoseAt(t);
        ASSERT_GE(x.first.time, 0) << t;
        EXPECT_TRUE(x.first == y.first) << t;
    }
}

// Two feeders and two readers on one filter, then destruction with inputs still queued. Under
// the thread sanitizer this checks the locks; the answers must stay well formed throughout.
TEST(ControllerPoseFilterThreads, FeedersAndQueriesRunConcurrently) {
    const ImuTrajectory traj;
    auto filter = std::make_unique<ControllerPoseFilter>();
    std::atomic<double> imuTime{0};
    std::atomic<bool> done{false};
    std::thread imu([&] {
        for (long k = 1000; k <= 2000; ++k) {
            filter->addImu(imuAt(traj, k));
            imuTime.store(double(k) / 1000.0);
            // Lets the IMU worker catch up now and then, so that optical poses find their
            // samples and take the replay path as well as the others.
            if (k % 50 == 0) filter->waitUntilIdle();
        }
    });
    std::thread extero([&] {
        for (long k = 1020; k <= 1980; k += 20) {
            const double t = double(k) / 1000.0;
            while (imuTime.load() < t + 0.02) std::this_thread::yield();
            filter->addExtero(truthAt(traj, t), 0.9);
        }
    });
    std::atomic<int> malformed{0};
    auto reader = [&] {
        while (!done.load()) {
            const double t = imuTime.load();
            for (double q : {t - 0.05, t - 0.01, t + 0.01}) {
                const auto [pose, c] = filter->getPoseAt(q);
                const bool ok = pose.time < 0 ? c == 0 : (pose.t.allFinite() && pose.R.allFinite() && c >= 0);
                if (!ok) ++malformed;
            }
            Eigen::Vector3d g, a;
            filter->getOffsets(g, a);
        }
    };
    std::thread r1(reader), r2(reader);
    imu.join();
    extero.join();
    filter->waitUntilIdle();
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(malformed.load(), 0);
    filter->addExtero(truthAt(traj, 1.99), 0.9);
    filter->waitUntilIdle();
    const auto [pose, c] = filter->getPoseAt(1.99);
    ASSERT_GE(pose.time, 0);
    EXPECT_LT((pose.t - traj.position(1.99)).norm(), 0.01);

    addImu(*filter, traj, 2001, 3000);
    filter->addExtero(truthAt(traj, 2.5), 0.9);
    filter.reset();  // pending inputs dropped, workers joined
}

}  // namespace
