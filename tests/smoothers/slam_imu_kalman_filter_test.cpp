// The SLAM and IMU Kalman smoother: what its rings store, the windows of one update, pose queries
// on either side of the filtered span, and on the synthetic 30 s sequence its poses against the
// truth and its axis filters against OpenCV's cv::KalmanFilter fed the same smoothed measurements.
#include "slam/filters/smoothers/slam_imu_kalman_filter.h"

#include "tests/smoothers/smoother_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/core/eigen.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <cstdio>
#include <string>

namespace slam_imu_kalman_filter_test {
namespace {

using namespace wq::test::smoothers;
using Eigen::Matrix3d;
using Eigen::Vector3d;
using Vector6d = Eigen::Matrix<double, 6, 1>;

struct Probe : SlamImuKalmanFilter {
    using SlamImuKalmanFilter::SlamImuKalmanFilter;
    using SlamImuKalmanFilter::pose_buffer;
    using SlamImuKalmanFilter::smooth_imu;
    using SlamImuKalmanFilter::update;
};

TEST(SlamImuKalmanFilter, StoresRatesAndWorldAccelerationsTurnedByTheNewestPose) {
    SlamImuKalmanFilter f;
    const Vector3d g(0.1, -0.2, 0.3), a(0.05, -1.0, 0.02);
    f.add_imu_data(imuSample(1.0, g, a));
    ASSERT_EQ(f.imuBuffer().size(), 1u);
    Vector6d before;
    before << g, 9.81 * a;
    EXPECT_TRUE(f.imuBuffer().back().second.isApprox(before, 1e-15));

    // Same time, new rate: kept. A repeated rate, even later: dropped. Older: dropped.
    struct Case {
        double t;
        Vector3d gyro;
        std::size_t size_after;
    };
    const Case cases[] = {{1.0, Vector3d(0.5, 0, 0), 2}, {1.02, Vector3d(0.5, 0, 0), 2}, {0.99, Vector3d(0, 1, 0), 2},
                          {1.03, Vector3d(0, 1, 0), 3}};
    for (const Case& c : cases) {
        f.add_imu_data(imuSample(c.t, c.gyro, a));
        EXPECT_EQ(f.imuBuffer().size(), c.size_after) << c.t;
    }

    const Matrix3d R = Eigen::AngleAxisd(0.8, Vector3d(1, 2, -1).normalized()).toRotationMatrix();
    f.add_slam_data(pose(1.03, R));
    const Vector3d g2(0.3, 0.1, -0.4);
    f.add_imu_data(imuSample(1.04, g2, a));
    Vector6d after;
    after << g2, 9.81 * R * a + Vector3d(0, 9.81, 0);
    EXPECT_TRUE(f.imuBuffer().back().second.isApprox(after, 1e-15));
    // A device at rest, level or not: no acceleration in the world.
    const Vector3d atRest = R.transpose() * Vector3d(0, -1, 0);
    f.add_imu_data(imuSample(1.05, Vector3d(0, 0, 0.1), atRest));
    EXPECT_LT(f.imuBuffer().back().second.tail<3>().norm(), 1e-14);
    // Rates stay raw, so the repeat test still sees a repeat.
    f.add_imu_data(imuSample(1.06, Vector3d(0, 0, 0.1), atRest));
    EXPECT_EQ(f.imuBuffer().size(), 5u);

    // An older pose is dropped and runs no update.
    f.add_slam_data(pose(0.5));
    EXPECT_EQ(f.poseBuffer().size(), 1u);
}

// delay 0.05: IMU [t − 0.1, t + 0.1) and the first sample after; poses [t − 0.1, t + 0.001) and the
// first pose after; 3 of each.
TEST(SlamImuKalmanFilter, UpdateNeedsThreeEntriesInEachWindowCountingTheFirstOneAfter) {
    struct Case {
        std::string name;
        std::vector<double> imu, poses;
        bool ok;
    };
    const double t = 10;
    const std::vector<double> imuOk = {t - 0.1, t + 0.05, t + 0.3};
    const std::vector<double> posesOk = {t - 0.1, t - 0.05, t};
    const Case cases[] = {
        {"both windows hold three", imuOk, posesOk, true},
        {"imu: the first after the window counts", {t - 0.05, t + 0.05, t + 0.1}, posesOk, true},
        {"imu: one before the window", {t - 0.1001, t + 0.05, t + 0.3}, posesOk, false},
        {"imu: only one after the window counts", {t - 0.05, t + 0.1, t + 0.2}, posesOk, false},
        {"poses: the first after t + 0.001 counts", imuOk, {t - 0.05, t, t + 0.5}, true},
        {"poses: one before the window", imuOk, {t - 0.1001, t - 0.05, t}, false},
        {"poses: t + 0.001 itself is after", imuOk, {t - 0.05, t + 0.001, t + 0.5}, false},
    };
    for (const Case& c : cases) {
        Probe f;
        for (std::size_t i = 0; i < c.imu.size(); ++i) f.add_imu_data(imuSample(c.imu[i], Vector3d(0.01 * i, 0, 0), Vector3d(0, -1, 0)));
        for (double pt : c.poses) f.pose_buffer.push_back(pose(pt));
        EXPECT_EQ(f.update(t), c.ok) << c.name;
        EXPECT_EQ(f.smoothedPoseBuffer().size(), c.ok ? 1u : 0u) << c.name;
        EXPECT_EQ(f.imuFilter().axisFilter(0).isInitialized(), c.ok) << c.name;
    }
}

// Still poses at x = 1 every 40 ms from 10 s, IMU at rest every 5 ms. (Every 50 ms, the pose
// 100 ms back sits on the window's edge and rounding decides whether it counts.)
Probe stillSmoother(double until) {
    Probe f;
    int k = 0;
    for (double t = 9.8; t <= until + 1e-9; t += 0.005, ++k) {
        f.add_imu_data(imuSample(t, Vector3d(1e-4 * (k % 2), 0, 0), Vector3d(0, -1, 0)));
        if (k % 8 == 0 && t >= 10 - 1e-9) f.add_slam_data(pose(t, Matrix3d::Identity(), Vector3d(1, 0, 0)));
    }
    return f;
}

TEST(SlamImuKalmanFilter, PoseQueriesOnEitherSideOfTheFilteredSpan) {
    Probe empty;
    const w::PoseT none = empty.pose_at(3.0);
    EXPECT_EQ(none.time, -1);
    EXPECT_TRUE(none.t.isZero());

    Probe f = stillSmoother(11);
    const auto& filtered = f.smoothedPoseBuffer();
    ASSERT_GE(filtered.size(), 5u);
    const w::PoseT before = f.pose_at(filtered.front().time - 0.01);
    EXPECT_EQ(before.time, filtered.front().time - 0.01);
    EXPECT_TRUE(before.t.isZero());
    EXPECT_TRUE(before.R.isIdentity());

    // At the newest filtered time: that pose (interpolated at α = 1), not a prediction.
    const w::PoseT& newest = filtered.back();
    const w::PoseT at = f.pose_at(newest.time);
    EXPECT_TRUE(at.t.isApprox(newest.t, 1e-15));
    EXPECT_TRUE(at.R.isApprox(newest.R, 1e-12));
    EXPECT_EQ(at.time, newest.time);

    // Halfway between two filtered poses: the translation halfway.
    const w::PoseT& p = filtered[filtered.size() - 3];
    const w::PoseT& q = filtered[filtered.size() - 2];
    const w::PoseT mid = f.pose_at(0.5 * (p.time + q.time));
    EXPECT_TRUE(mid.t.isApprox(0.5 * (p.t + q.t), 1e-12));

    // Just after: the filter's prediction at t + delay.
    const double t = newest.time + 0.01;
    double px, py, pz;
    Eigen::Quaterniond qp;
    f.imuFilter().predictor(t + 0.05, px, py, pz, qp);
    const w::PoseT after = f.pose_at(t);
    EXPECT_EQ(after.time, t);
    EXPECT_TRUE(after.t.isApprox(Vector3d(px, py, pz), 1e-15));
    EXPECT_NEAR(after.t.x(), 1, 1e-3);
}

TEST(SlamImuKalmanFilter, AnUpdateOlderThanTheNewestFilteredPoseIsReportedAndStillRuns) {
    Probe f = stillSmoother(11);
    const std::size_t n = f.smoothedPoseBuffer().size();
    const double newest = f.smoothedPoseBuffer().back().time;
    testing::internal::CaptureStderr();
    const bool ok = f.update(newest - 0.2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok);
    EXPECT_EQ(err.rfind("data unordered: ", 0), 0u) << err;
    EXPECT_EQ(f.smoothedPoseBuffer().size(), n + 1);
    EXPECT_EQ(f.smoothedPoseBuffer().back().time, newest - 0.2);
}

TEST(SlamImuKalmanFilter, WholeVectorSmoothingAveragesEachSamplesWindow) {
    ImuSampleList in = {imuSample(0.0, Vector3d(1, 0, 0), Vector3d(0, 0, 1)),
                        imuSample(0.01, Vector3d(2, 0, 0), Vector3d(0, 0, 1))};
    ImuSampleList out = {ImuData()};
    EXPECT_TRUE(smooth_imu_(in, out, 0.01));
    EXPECT_TRUE(out.empty());

    // width 0.01: [t − 0.02, t + 0.02) and the next sample. At 0.02 that is all five; at 0 and
    // 0.04 the windows are 0..0.02 and 0.02..0.04.
    in.clear();
    for (int k = 0; k <= 4; ++k) in.push_back(imuSample(0.01 * k, Vector3d(k, 0, 0), Vector3d(0, 2.0 * k, 0)));
    ASSERT_TRUE(smooth_imu_(in, out, 0.01));
    ASSERT_EQ(out.size(), 5u);
    EXPECT_NEAR(out[0].time, 0.01, 1e-15);
    EXPECT_NEAR(out[0].gyro.x(), 1, 1e-15);
    EXPECT_NEAR(out[2].time, 0.02, 1e-15);
    EXPECT_NEAR(out[2].accel.y(), 4, 1e-15);
    EXPECT_NEAR(out[4].gyro.x(), 3, 1e-15);
    EXPECT_EQ(out[4].temperature, -1.0f);
}

// The sequence fed in time order: each IMU sample, and every 50 ms a noisy pose.
struct Fed {
    Probe filter;
    std::vector<std::size_t> updated;  // indices into motion.slam that produced a filtered pose
};

TEST(SlamImuKalmanFilterData, SyntheticSequenceNearTheTruthAndAxisFiltersAsOpenCv) {
    const auto mav0 = syntheticMav0();
    ASSERT_TRUE(std::filesystem::exists(mav0 / "imu0" / "data.csv")) << "synthetic sequence missing: " << mav0;
    const Motion m = readMotion(mav0, false);  // the filter's own y-down world
    ASSERT_GT(m.slam.size(), 500u);
    NoisyPoses noisy(1);
    Probe f;

    // The reference: three cv::KalmanFilter with the axis model, fed the windows' means computed
    // here by plain scans of the same rings.
    const Eigen::Matrix3d Q = Eigen::Vector3d(3.43127e-11, 10.0056, 9.99941).asDiagonal();
    const Eigen::Matrix2d Rn = Eigen::Vector2d(2.38012e-05, 10.6678).asDiagonal();
    const Eigen::Matrix3d P0 = Eigen::Vector3d(2, 500, 500).asDiagonal();
    std::vector<cv::KalmanFilter> cvk(3);
    for (cv::KalmanFilter& k : cvk) {
        k.init(3, 2, 0, CV_64F);
        cv::eigen2cv(Q, k.processNoiseCov);
        cv::eigen2cv(Rn, k.measurementNoiseCov);
        k.measurementMatrix = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 0, 1);
    }
    bool cvInit = false;
    double lastT = 0, worstState = 0;

    double sumP = 0, sumR = 0, sumP50 = 0, sumR50 = 0;
    double sumStored = 0, sumWithRate = 0, sumRateState = 0, sumRate = 0;
    int count = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
        f.add_imu_data(imuOf(m.samples[i]));
        if (next >= m.slam.size() || m.slam[next] != i) continue;
        ++next;
        const std::size_t before = f.smoothedPoseBuffer().size();
        const w::PoseT p = noisy(m.samples[i]);
        f.add_slam_data(p);
        if (f.smoothedPoseBuffer().size() == before) continue;
        const double t = p.time;

        Vector3d pos = Vector3d::Zero(), acc = Vector3d::Zero();
        int np = 0, ni = 0;
        bool after = false;
        for (const w::PoseT& q : f.poseBuffer()) {
            if (q.time < t - 0.1 || after) continue;
            after = q.time >= t + 0.001;
            pos += q.t;
            ++np;
        }
        after = false;
        for (const auto& e : f.imuBuffer()) {
            if (e.first < t - 0.1 || after) continue;
            after = e.first >= t + 0.1;
            acc += e.second.tail<3>();
            ++ni;
        }
        pos /= np;
        acc /= ni;
        for (int k = 0; k < 3; ++k) {
            cv::KalmanFilter& c = cvk[static_cast<std::size_t>(k)];
            if (!cvInit) {
                c.statePost = (cv::Mat_<double>(3, 1) << pos[k], 0, 0);
                cv::eigen2cv(P0, c.errorCovPost);
            } else {
                const double d = t - lastT;
                c.transitionMatrix = (cv::Mat_<double>(3, 3) << 1, d, 0.5 * d * d, 0, 1, d, 0, 0, 1);
                c.predict();
                c.correct((cv::Mat_<double>(2, 1) << pos[k], acc[k]));
            }
            Eigen::Vector3d ref;
            cv::cv2eigen(c.statePost, ref);
            worstState = std::max(worstState, (ref - f.imuFilter().axisFilter(k).state()).cwiseAbs().maxCoeff());
        }
        cvInit = true;
        lastT = t;

        if (t - m.samples[m.slam[0]].t < 1.0 || i + 10 >= m.samples.size()) continue;  // the filters settle
        // Where the orientation error comes from: the stored pose is the filter's prediction 50 ms
        // past its state; the same prediction with the window's mean IMU rate in place of the
        // filter's rate state.
        {
            Eigen::VectorXd state = f.imuFilter().orientationFilter().state();
            Eigen::Matrix<double, 6, 1> m6;
            double tm = 0;
            ASSERT_TRUE(f.smooth_imu(t, m6, tm, 0.05));
            const double t0 = f.imuFilter().orientationFilter().time();
            Eigen::Quaterniond stored, withRate;
            fq::kalman::rotation_predictor(state, t0, t + 0.05, stored);
            sumRateState += (state.segment<3>(4) - m6.head<3>()).squaredNorm();
            sumRate += m6.head<3>().squaredNorm();
            state.segment<3>(4) = m6.head<3>();
            state.segment<3>(7).setZero();
            fq::kalman::rotation_predictor(state, t0, t + 0.05, withRate);
            sumStored += std::pow(degreesBetween(stored.toRotationMatrix(), m.samples[i].R), 2);
            sumWithRate += std::pow(degreesBetween(withRate.toRotationMatrix(), m.samples[i].R), 2);
        }
        const w::PoseT at = f.pose_at(t - 0.025);
        const wq::test::Sample& mid = m.samples[i - 5];
        sumP += (at.t - mid.p).squaredNorm();
        sumR += std::pow(degreesBetween(at.R, mid.R), 2);
        const w::PoseT ahead = f.pose_at(t + 0.05);
        const wq::test::Sample& later = m.samples[i + 10];
        sumP50 += (ahead.t - later.p).squaredNorm();
        sumR50 += std::pow(degreesBetween(ahead.R, later.R), 2);
        ++count;
    }
    // With poses 50 ms apart and delay 0.05 the pose 100 ms back sits on the window's edge: about a
    // third of the updates find only two poses and leave the filter alone.
    std::printf("synthetic 30 s: %d of %zu poses filtered\n", count, m.slam.size());
    ASSERT_GT(count, 300);
    const double rmsP = std::sqrt(sumP / count), rmsR = std::sqrt(sumR / count);
    const double rmsP50 = std::sqrt(sumP50 / count), rmsR50 = std::sqrt(sumR50 / count);
    std::printf("synthetic 30 s: inside the span %.2f mm, %.3f deg RMS; 50 ms ahead %.2f mm, %.3f deg RMS; "
                "axis states within %.2e of OpenCV\n",
                1e3 * rmsP, rmsR, 1e3 * rmsP50, rmsR50, worstState);
    std::printf("synthetic 30 s: stored orientations %.3f deg RMS, %.3f deg with the mean IMU rate in the prediction; "
                "rate state %.3f rad/s RMS off the mean IMU rate (%.3f rad/s RMS)\n",
                std::sqrt(sumStored / count), std::sqrt(sumWithRate / count), std::sqrt(sumRateState / count),
                std::sqrt(sumRate / count));
    EXPECT_LT(worstState, 1e-9);
    EXPECT_LT(rmsP, 0.01);
    // The orientation lags: each measurement is the mean of the poses over the last 100 ms, and
    // the prediction 50 ms on turns by the orientation filter's rate state, which follows the
    // measured rate hardly at all (its rate measurement noise, 3.8e10, against a process noise of
    // 8.9e6): 0.33 rad/s RMS off a mean rate of 0.39 rad/s. That state is the limit: the same
    // prediction with the window's mean IMU rate lands 0.2° RMS from the truth, the stored poses
    // 0.94° (with exact poses too).
    EXPECT_LT(rmsR, 1.0);
    EXPECT_LT(std::sqrt(sumWithRate / count), 0.3);
    EXPECT_LT(rmsP50, 0.03);
    EXPECT_LT(rmsR50, 2.0);
}

}  // namespace
}  // namespace slam_imu_kalman_filter_test
