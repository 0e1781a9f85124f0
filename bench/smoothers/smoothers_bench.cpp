// SlamImuKalmanFilter::add_slam_data on a moving, turning device (200 Hz IMU, 20 Hz poses) beside
// three 3×2 and one 10×7 cv::KalmanFilter predict + correct; SimpleImuSmoother::imu_integration
// over 0.1 s of 200 Hz samples beside the tests' RK4 loop on the same samples.
#include "slam/filters/smoothers/simple_imu_smoother.h"
#include "slam/filters/smoothers/slam_imu_kalman_filter.h"
#include "tests/smoothers/rk4_reference.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <vector>

namespace {

// The device at time t: turning about a fixed axis at 0.6 rad/s, moving on a 1 m circle in 10 s.
struct Motion {
    static Eigen::Matrix3d R(double t) {
        return Eigen::AngleAxisd(0.6 * t, Eigen::Vector3d(0.3, 1.0, -0.4).normalized()).toRotationMatrix();
    }
    static Eigen::Vector3d p(double t) {
        const double a = 2 * M_PI * t / 10;
        return Eigen::Vector3d(std::cos(a), 0, std::sin(a));
    }
    static ImuData imu(double t) {
        ImuData s;
        s.time = t;
        s.gyro = 0.6 * Eigen::Vector3d(0.3, 1.0, -0.4).normalized() + Eigen::Vector3d::Constant(1e-6 * std::sin(t * 977));
        // y-down world: specific force R^T (a − g) in g.
        const double w = 2 * M_PI / 10;
        const Eigen::Vector3d acc = -w * w * p(t);
        s.accel = R(t).transpose() * (acc - Eigen::Vector3d(0, 9.81, 0)) / 9.81;
        return s;
    }
    static w::PoseT pose(double t) {
        w::PoseT out;
        out.R = R(t);
        out.t = p(t);
        out.time = t;
        return out;
    }
};

void BM_SlamImuKalmanAddSlamData(benchmark::State& state) {
    // One 10 s cycle of inputs, replayed with the times shifted by 10 s at each turn.
    std::vector<ImuData> imu;
    std::vector<w::PoseT> poses;
    for (int k = 0; k < 2000; ++k) imu.push_back(Motion::imu(0.005 * k));
    for (int k = 0; k < 200; ++k) poses.push_back(Motion::pose(0.05 * k + 0.001));
    SlamImuKalmanFilter f;
    double shift = 0;
    std::size_t next = 0;
    const auto feedImu = [&](std::size_t pose_index) {
        for (std::size_t i = 10 * pose_index; i < 10 * pose_index + 10; ++i) {
            ImuData s = imu[i];
            s.time += shift;
            f.add_imu_data(s);
        }
    };
    for (int warm = 0; warm < 40; ++warm, ++next) {
        feedImu(next);
        f.add_slam_data(poses[next]);
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (next == poses.size()) {
            next = 0;
            shift += 10;
        }
        feedImu(next);
        w::PoseT p = poses[next++];
        p.time += shift;
        state.ResumeTiming();
        f.add_slam_data(p);
    }
    benchmark::DoNotOptimize(f.smoothedPoseBuffer().back());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlamImuKalmanAddSlamData);

cv::KalmanFilter cvFilter(int n, int m, double d) {
    cv::KalmanFilter k(n, m, 0, CV_64F);
    cv::setIdentity(k.transitionMatrix);
    for (int i = 0; i + 1 < n; ++i) k.transitionMatrix.at<double>(i, i + 1) = d;
    cv::setIdentity(k.processNoiseCov, cv::Scalar(1e-3));
    cv::setIdentity(k.measurementNoiseCov, cv::Scalar(1e-2));
    cv::setIdentity(k.errorCovPost);
    for (int i = 0; i < m; ++i) k.measurementMatrix.at<double>(i, i) = 1;
    return k;
}

// The reference of the pose step: the filters' own work alone, three axis filters (3 states, 2
// measurements) and the orientation filter (10 states, 7 measurements), predict + correct each.
// The same pause as in the smoother's loop, so both carry its cost.
void BM_CvKalmanFourPredictCorrect(benchmark::State& state) {
    std::vector<cv::KalmanFilter> axes = {cvFilter(3, 2, 0.05), cvFilter(3, 2, 0.05), cvFilter(3, 2, 0.05)};
    cv::KalmanFilter orientation = cvFilter(10, 7, 0.05);
    cv::Mat y2 = (cv::Mat_<double>(2, 1) << 0.1, 0.2);
    cv::Mat y7 = cv::Mat::ones(7, 1, CV_64F);
    double t = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t += 0.05;
        y2.at<double>(0) = std::sin(t);
        y7.at<double>(0) = std::cos(t);
        state.ResumeTiming();
        for (cv::KalmanFilter& k : axes) {
            k.predict();
            k.correct(y2);
        }
        orientation.predict();
        orientation.correct(y7);
    }
    benchmark::DoNotOptimize(orientation.statePost.at<double>(0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CvKalmanFourPredictCorrect);

struct Integrator : SimpleImuSmoother {
    using SimpleImuSmoother::imu_integration;
};

// 21 samples: 0.1 s at 200 Hz.
std::vector<ImuData> tenthOfASecond() {
    std::vector<ImuData> s;
    for (int k = 0; k <= 20; ++k) s.push_back(Motion::imu(3 + 0.005 * k));
    return s;
}

void BM_SimpleSmootherImuIntegration(benchmark::State& state) {
    const std::vector<ImuData> samples = tenthOfASecond();
    Integrator f;
    for (const ImuData& s : samples) f.add_imu_data(s);
    const w::PoseT start = Motion::pose(3);
    const Velocity v0(0.1, 0, 0.6);
    for (auto _ : state) {
        auto r = f.imu_integration(start, v0, samples.back().time, ImuSampleList(), false);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimpleSmootherImuIntegration);

void BM_EigenRk4Integration(benchmark::State& state) {
    const std::vector<ImuData> samples = tenthOfASecond();
    const wq::test::smoothers::Rk4State x0{Eigen::Quaterniond(Motion::R(3)), Motion::p(3), Eigen::Vector3d(0.1, 0, 0.6)};
    for (auto _ : state) {
        auto r = wq::test::smoothers::rk4(x0, samples, 0, samples.size() - 1, Eigen::Vector3d(0, 9.81, 0));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EigenRk4Integration);

}  // namespace
