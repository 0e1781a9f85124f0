// The asynchronous fusion filter stepped on virtual clocks without its thread: low-confidence
// poses and the relocalisation mark, IMU before the first pose, queries before and after, the
// start without a clear, the no-data rule, refused frequencies, query time gaps, the jump
// smoothing, the prediction against an RK4 integration of Ṙ = R[ω₀ + αt]×, the statistics lines,
// timing probes and trace, and kill's wait for a thread that start has not created yet.
#include "slam/filters/async_fusion_filter.h"

#include "slam/core/rotation.h"
#include "slam/impl/log/csv_log.h"
#include "tests/filters/async_access.h"
#include "tests/filters/lyapunov_samples.h"
#include "tests/support/fresh_process.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>
#include <string>


namespace {

using w::AsyncFusionFilter;
using Access = w::AsyncFusionFilterAccess;

// Virtual steady clock (ns) and creator clock (s), both moved by the test.
struct Clocks {
    std::int64_t steadyNs = 1'000'000'000;
    double now = -1;
    AsyncFusionFilter::SteadyClock steady() {
        return {[this] { return steadyNs; }, [this](std::int64_t until) { steadyNs = std::max(steadyNs, until); }};
    }
};

ImuData restImu(double t) {
    ImuData s;
    s.time = t;
    s.accel = Eigen::Vector3d(0, -1, 0);
    s.gyro = Eigen::Vector3d::Zero();
    s.flags[0] = s.flags[1] = 1;
    s.temperature = 298.15f;
    return s;
}

w::PoseT poseAt(double t, const Eigen::Vector3d& p = Eigen::Vector3d::Zero()) {
    return w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), p), t);
}

// A filter fed at rest: samples every 5 ms, poses every 50 ms, from 10 s to `until`.
struct Fed {
    Clocks clocks;
    AsyncFusionFilter filter{clocks.steady()};
    double t;
    explicit Fed(double start = 10) : t(start) {
        filter.nowFunction = [this] { return clocks.now; };
        filter.update_extero(poseAt(t), 50, false);
    }
    void feedTo(double until, const Eigen::Vector3d& p = Eigen::Vector3d::Zero()) {
        for (; t < until - 1e-9;) {
            t += 0.005;
            filter.update_imu(restImu(t));
            if (std::lround(t * 1000) % 50 == 0) filter.update_extero(poseAt(t, p), 50, false);
        }
    }
    bool stepAt(double now) {
        clocks.now = now;
        return Access::step(filter);
    }
};

TEST(AsyncFusionFilter, LowConfidenceMarksTheNextPoseAndEarlyImuIsDropped) {
    Clocks clocks;
    AsyncFusionFilter f(clocks.steady());
    f.nowFunction = [&] { return clocks.now; };
    clocks.now = 3;
    const auto before = f.getStateWithPred(0.01, 1, 1, 0);
    EXPECT_EQ(before.pose.time, 3);  // not ready: the null state stamped with the creator's clock
    f.update_imu(restImu(9.99));
    EXPECT_TRUE(Access::lyap(f).imus.empty());
    f.update_extero(poseAt(10), 5, false);
    EXPECT_TRUE(Access::lyap(f).exteros.empty());
    EXPECT_FALSE(Access::ready(f));
    f.update_extero(poseAt(10.05), 6, false);
    ASSERT_EQ(Access::lyap(f).exteros.size(), 1u);
    EXPECT_TRUE(Access::lyap(f).exteros.at(10.05).reloc);
    EXPECT_TRUE(Access::ready(f));
    f.update_imu(restImu(10.06));
    EXPECT_EQ(Access::lyap(f).imus.size(), 1u);
    f.update_extero(poseAt(10.1), 6, false);
    EXPECT_FALSE(Access::lyap(f).exteros.at(10.1).reloc);
    // Non-finite input is dropped before anything else.
    f.update_extero(poseAt(std::nan("")), 50, false);
    ImuData bad = restImu(10.2);
    bad.gyro[0] = std::nan("");
    f.update_imu(bad);
    EXPECT_EQ(Access::lyap(f).exteros.size(), 2u);
    EXPECT_EQ(Access::lyap(f).imus.size(), 1u);
}

TEST(AsyncFusionFilter, PublishesFromTheFirstStateAndClearsAfterHalfASecondWithoutData) {
    Fed fed;
    fed.feedTo(10.2);
    // The first state is published: no clear although the previous state time is unset.
    EXPECT_TRUE(fed.stepAt(10.2));
    EXPECT_TRUE(Access::ready(fed.filter));
    const auto published = Access::published(fed.filter);
    EXPECT_NEAR(published.pose.time, fed.clocks.now, 1e-6);
    EXPECT_EQ(fed.clocks.steadyNs % 1000, 0);
    // Deadlines 2 ms apart on the steady clock.
    const std::int64_t before = fed.clocks.steadyNs;
    EXPECT_TRUE(fed.stepAt(10.204));
    EXPECT_EQ(fed.clocks.steadyNs - before, 2'000'000);

    wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
    EXPECT_FALSE(fed.stepAt(10.8));
    const std::string text = capture.text();
    EXPECT_NE(text.find("No data from 500ms (connection problem)"), std::string::npos) << text;
    EXPECT_FALSE(Access::ready(fed.filter));
    EXPECT_TRUE(Access::lyap(fed.filter).exteros.empty());
    EXPECT_FALSE(fed.stepAt(10.81));
}

TEST(AsyncFusionFilter, RefusesFrequenciesBelowHalfAHertz) {
    Clocks clocks;
    AsyncFusionFilter f(clocks.steady());
    f.setFetchingFrequency(200);
    for (double hz : {std::nan(""), 0.0, -3.0, 0.4, std::numeric_limits<double>::infinity()}) {
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        f.setFetchingFrequency(hz);
        EXPECT_NE(capture.text().find("fetching frequency"), std::string::npos) << hz;
        EXPECT_EQ(Access::frequency(f), 200) << hz;
    }
    f.setFetchingFrequency(0.5);
    EXPECT_EQ(Access::frequency(f), 0.5);
}

TEST(AsyncFusionFilter, QueriesAgainstThePublishedState) {
    Fed fed;
    fed.feedTo(10.2);
    for (double now = 10.2; now < 10.21; now += 0.002) fed.stepAt(now);
    const auto S = Access::published(fed.filter);
    ASSERT_GE(S.pose.time, 10.2);
    struct Case {
        double gap;
        const char* line;
        bool predicted;
    };
    for (const Case& c : {Case{0.05, "warning: get pose has a big time gap: ", true},
                          Case{0.2, "Error: get pose has a big time gap: ", false}}) {
        fed.clocks.now = S.pose.time + c.gap;
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        const auto out = fed.filter.getStateWithPred(0.01, 1, 1, 0);
        EXPECT_NE(capture.text().find(c.line), std::string::npos) << c.gap;
        if (c.predicted) {
            EXPECT_NEAR(out.pose.time, S.pose.time + c.gap + 0.01, 1e-6);
        } else {
            EXPECT_EQ(out.pose.time, -1);
        }
    }
    wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
    EXPECT_EQ(fed.filter.getStateAt(S.pose.time + 0.8).pose.time, -1);
    EXPECT_NE(capture.text().find("Prediction is not reliable dt is too large"), std::string::npos);
    const auto at = fed.filter.getStateAt(S.pose.time + 0.1);
    EXPECT_NEAR(at.pose.time, S.pose.time + 0.1, 1e-6);
}

TEST(AsyncFusionFilter, JumpSmoothedOverItsWindow) {
    // The same run with and without smoothing: the published translations differ by
    // (r − 1)·jumpOffset, r the fraction of the 0.1 s window passed.
    const auto run = [](double window, double& offset) {
        auto fed = std::make_unique<Fed>();
        fed->filter.setSmoothAfterJumpTime(window);
        fed->feedTo(10.3);
        for (double now = 10.3; now < 10.31; now += 0.002) fed->stepAt(now);
        fed->feedTo(10.35);
        for (double now = 10.31; now < 10.35; now += 0.002) fed->stepAt(now);
        offset = 0.1 - fed->filter.getStateAt(10.35).pose.t.x();
        fed->filter.update_extero(poseAt(10.35, Eigen::Vector3d(0.1, 0, 0)), 50, true);
        std::vector<double> x;
        for (double t : {10.4, 10.46}) {
            fed->feedTo(t, Eigen::Vector3d(0.1, 0, 0));
            EXPECT_TRUE(fed->stepAt(t + 0.001));  // after the newest sample: a forward prediction
            x.push_back(Access::published(fed->filter).pose.t.x());
        }
        return x;
    };
    double offset = 0, unused = 0;
    const std::vector<double> smoothed = run(0.1, offset);
    const std::vector<double> plain = run(0, unused);
    EXPECT_GT(std::abs(offset), 0.05);
    EXPECT_NEAR(smoothed[0] - plain[0], -0.49 * offset, 1e-9);  // 51 ms into the window
    EXPECT_NEAR(smoothed[1], plain[1], 1e-12);                  // past the window
}

// Ṙ = R[ω₀ + αt]× by RK4 in 1e-5 s steps.
Eigen::Matrix3d rk4(const Eigen::Vector3d& w0, const Eigen::Vector3d& alpha, double dt) {
    const int n = static_cast<int>(std::lround(dt / 1e-5));
    const double h = dt / n;
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    const auto f = [&](const Eigen::Matrix3d& X, double t) -> Eigen::Matrix3d {
        return X * w::skew_matrixd(w0 + alpha * t);
    };
    for (int i = 0; i < n; ++i) {
        const double t = i * h;
        const Eigen::Matrix3d k1 = f(R, t), k2 = f(R + 0.5 * h * k1, t + 0.5 * h),
                              k3 = f(R + 0.5 * h * k2, t + 0.5 * h), k4 = f(R + h * k3, t + h);
        R += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
    }
    return R;
}

double angle(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return w::decompose_skew(w::rotation_log(a.transpose() * b)).norm();
}

TEST(AsyncFusionFilter, PredictionAgainstAnRk4Integration) {
    Clocks clocks;
    AsyncFusionFilter f(clocks.steady());
    Access::setReady(f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    const auto randomVector = [&](double norm) {
        Eigen::Vector3d v(u(rng), u(rng), u(rng));
        return Eigen::Vector3d(v.normalized() * norm);
    };
    auto S = fq::pfil::OutputState::Zero();
    S.pose.time = 20;
    // α ∥ ω₀: exact.
    for (double dt : {0.01, 0.1, 0.2}) {
        S.gyro = Eigen::Vector3d(0.3, -1.2, 0.9);
        S.angAcc = S.gyro.normalized() * 4;
        const auto out = Access::predict(f, S, dt, 1);
        EXPECT_LT(angle(out.pose.R, rk4(S.gyro, S.angAcc, dt)), 1e-12) << dt;
    }
    // Otherwise at least 100× closer than the midpoint rotation alone.
    for (int k = 0; k < 12; ++k) {
        const double dt = 0.01 + 0.19 * (k % 4) / 3;
        S.gyro = randomVector(0.5 + 1.5 * std::abs(u(rng)));
        S.angAcc = randomVector(1 + 4 * std::abs(u(rng)));
        if (S.gyro.cwiseProduct(S.angAcc).norm() <= 0.04) continue;  // below the full weight
        const auto out = Access::predict(f, S, dt, 1);
        const Eigen::Matrix3d reference = rk4(S.gyro, S.angAcc, dt);
        const Eigen::Vector3d w1 = S.gyro + dt * S.angAcc;
        const double midpoint = angle(w::rotation_exp(w::skew_matrixd(0.5 * (S.gyro + w1) * dt)), reference);
        EXPECT_LT(angle(out.pose.R, reference) * 100, midpoint) << k << " dt " << dt;
    }
    // Over 0 s the rate is the state's.
    S.gyro = Eigen::Vector3d(0.1, 0.2, 0.3);
    const auto still = Access::predict(f, S, 0, 1);
    EXPECT_EQ(still.gyro, S.gyro);
    EXPECT_EQ(still.pose.R, S.pose.R);
    // Gains 0: constant rates.
    S.speed = Eigen::Vector3d(1, 0, 0);
    S.linAcc = Eigen::Vector3d(1, 0, 0);
    const auto flat = f.getStateAt(-5);  // empty history: null
    EXPECT_EQ(flat.pose.time, -1);
}

// The setters reach the Lyapunov filter inside "lyap" (the five lost-tracking values in argument
// order) and outlive a restart, which clears that filter.
TEST(AsyncFusionFilter, SettersReachTheLyapunovFilterAndSurviveAReset) {
    Clocks clocks;
    AsyncFusionFilter f(clocks.steady());
    f.setDeviceUuid("dev-7", "/var/calib");
    f.setIntegrationParametersWhenLost(0.2, 2.5, 0.3, 0.04, 12);
    f.setPositionUpdatedWhenlost(false);
    f.reset(true);
    f.reset(false);
    const auto& lyapunov = Access::lyap(f).filter;
    EXPECT_EQ(lyapunov.deviceUuid, "dev-7");
    EXPECT_EQ(lyapunov.directory, "/var/calib");
    EXPECT_EQ(lyapunov.calibrationStorage.getDeviceUUID(), "dev-7");
    EXPECT_EQ(lyapunov.calibrationStorage.getDirectory(), "/var/calib");
    EXPECT_EQ(lyapunov.lostDelay, 0.2);
    EXPECT_EQ(lyapunov.lostVelocityTimeConstant, 2.5);
    EXPECT_EQ(lyapunov.lostAccelerationMargin, 0.3);
    EXPECT_EQ(lyapunov.lostAccelerationMarginRatio, 0.04);
    EXPECT_EQ(lyapunov.longLostDelay, 12);
    EXPECT_FALSE(lyapunov.positionUpdatedWhenLost);
}

// At DEV every line of the paced step and of the inputs shows: the wake-up and read statistics
// (a read made slow by the creator's clock advancing the steady one), the pose jitter, the
// probes of the three filter calls, and the warning for a time earlier than the first published.
// The jitter probe and the first-prediction check keep process-wide state, which the test needs
// fresh: it runs in a process of its own, whichever tests ran before it.
static void statisticsAndProbeLines() {
    Fed fed(1);
    std::int64_t slowReadNs = 0;
    fed.filter.nowFunction = [&] {
        fed.clocks.steadyNs += slowReadNs;
        return fed.clocks.now;
    };
    wq::test::SlamConsoleCapture capture(fq::log::DEV);
    double now = 1;
    for (int k = 0; k < 1300; ++k) {  // 2.6 s: 53 poses, 520 samples, 1300 reads
        now += 0.002;
        fed.feedTo(now);
        slowReadNs = k == 700 ? 1'500'000 : 0;  // beyond half the 2 ms period
        fed.stepAt(now);
    }
    EXPECT_TRUE(fed.stepAt(0.9));  // before the state and before the first publication of the process
    const std::string text = capture.text();
    for (const char* line :
         {"wait avg. error: ", "timing get_state : ", "warning: get state take too much time: 0.0015 (target dt=0.002)",
          "Vslam Jitter : 0 pixels", "Time of get_last_output : ", "Time of get_last_output mtx : ",
          "Time of update_extero : ", "Time of update_extero mtx : ", "Time of update_imu : ",
          "warning: after prediction prediction last is newer than current: ",
          "below the prediction timestamp return the state as it is : "})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(AsyncFusionFilter, StatisticsAndProbeLinesAtDev) { wq::test::in_fresh_process(statisticsAndProbeLines); }

// At CSV level 4 every sample appends the Lyapunov state it led to, once that state exists.
TEST(AsyncFusionFilter, TracesTheStateBeforePrediction) {
    wq::test::TestFolder folder;
    const std::string file = "vio_before_prediction.csv";
    const auto forget = [&] {
        auto& statics = fq::log::priv::csvSaveSingleton();
        std::lock_guard<std::mutex> lock(statics.mutex);
        statics.writers.erase(file);
        statics.writers.erase("vio_before_imu_integ.csv");
    };
    forget();
    fq::log::set_csv_prefix_path(folder.path(""));
    fq::log::set_csv_level(4);
    {
        Fed fed;
        fed.feedTo(10.2);
    }
    fq::log::set_csv_level(0);
    forget();
    const auto lines = wq::test::fileLines(folder.path(file));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "t_log_system,t_data_driver,t_data_device,x,y,z,qx,qy,qz,qw");
    // The first state exists once two poses have spread over the samples between them (10.05 s).
    EXPECT_EQ(lines.size(), 1u + 30u);
    std::vector<double> row;
    std::stringstream cells(lines.back());
    for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
    ASSERT_EQ(row.size(), 10u);
    EXPECT_NEAR(row[0], std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(), 60);
    EXPECT_NEAR(row[1], 10.2, 1e-9);
    EXPECT_EQ(row[2], row[1]);
    EXPECT_NEAR(Eigen::Vector4d(row[6], row[7], row[8], row[9]).norm(), 1, 1e-9);
}

// kill waits up to 0.5 s for a thread a concurrent start has not created yet, then stops anyway.
TEST(AsyncFusionFilter, KillWaitsHalfASecondForAThreadToAppear) {
    Clocks clocks;
    AsyncFusionFilter f(clocks.steady());
    Access::setReady(f);
    Access::clearStopFlag(f);
    const auto begin = std::chrono::steady_clock::now();
    f.reset(false);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    EXPECT_FALSE(Access::ready(f));
    EXPECT_EQ(Access::published(f).pose.time, -1);
    f.reset(true);  // and the filter still starts and stops normally
    f.reset(false);
}

}  // namespace
