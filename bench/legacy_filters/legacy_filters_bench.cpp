// The legacy Lyapunov filters against cv::KalmanFilter, the usual filter for the same job: a
// 9-state constant-acceleration model (position, velocity, acceleration) with the 3 positions
// measured. Per IMU sample: the observer's update_imu against one predict and correct. Per pose of a
// 1 kHz IMU / 30 Hz pose stream: the unordered filter's query (a replay of about 33 records)
// against 33 predicts and one correct; the samples and the pose are added outside the timing.
#include "slam/filters/legacy/lyapunov_pose_filter.h"
#include "slam/filters/legacy/lyapunov_unordered_filter.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <vector>

namespace legacy_filters_bench {

using Vec3 = Eigen::Vector3d;
constexpr int kSteps = 10;
constexpr double kImuStep = 0.001;

// A rig rocking about all three axes on a small circle; accelerometer in m/s², y-down world.
struct Motion {
    static Eigen::Matrix3d rotation(double t) {
        return (Eigen::AngleAxisd(0.3 * std::sin(0.7 * t), Vec3::UnitX()) *
                Eigen::AngleAxisd(0.5 * std::sin(0.4 * t), Vec3::UnitY()) *
                Eigen::AngleAxisd(0.2 * std::sin(0.9 * t), Vec3::UnitZ()))
            .toRotationMatrix();
    }
    static Vec3 position(double t) { return Vec3(0.3 * std::sin(t), 0.1 * std::cos(0.5 * t), 0.2 * std::sin(0.3 * t)); }
    static Vec3 gyro(double t) {
        const double h = 1e-4;
        const Eigen::AngleAxisd d(rotation(t - h).transpose() * rotation(t + h));
        return d.axis() * d.angle() / (2 * h);
    }
    static Vec3 acc(double t) {
        const Vec3 a(-0.3 * std::sin(t), -0.025 * std::cos(0.5 * t), -0.018 * std::sin(0.3 * t));
        return rotation(t).transpose() * (a - Vec3(0, 9.80665, 0));
    }
};

cv::KalmanFilter constantAcceleration(double dt) {
    cv::KalmanFilter kf(9, 3, 0, CV_64F);
    cv::setIdentity(kf.transitionMatrix);
    for (int i = 0; i < 3; ++i) {
        kf.transitionMatrix.at<double>(i, 3 + i) = dt;
        kf.transitionMatrix.at<double>(i, 6 + i) = 0.5 * dt * dt;
        kf.transitionMatrix.at<double>(3 + i, 6 + i) = dt;
        kf.measurementMatrix.at<double>(i, i) = 1;
    }
    cv::setIdentity(kf.processNoiseCov, cv::Scalar::all(1e-4));
    cv::setIdentity(kf.measurementNoiseCov, cv::Scalar::all(1e-4));
    cv::setIdentity(kf.errorCovPost, cv::Scalar::all(1));
    return kf;
}

void BM_LegacyLyapunovUpdateImu(benchmark::State& state) {
    LyapunovPoseFilter f(1, 10, 1, 1, 10);
    double t = 10;
    f.update_extero(w::PoseT(fq::Transform_<double>(Motion::rotation(t), Motion::position(t)), t));
    for (int i = 0; i < 20000; ++i) {
        t += kImuStep;
        if (i % 33 == 0)
            f.update_imu_and_extero(Motion::acc(t), Motion::gyro(t), t,
                                    fq::Transform_<double>(Motion::rotation(t), Motion::position(t)));
        else
            f.update_imu(Motion::acc(t), Motion::gyro(t), t);
    }
    const LyapunovPoseFilter::State saved = f.get_state();
    std::vector<Vec3> acc, gyro;
    std::vector<double> times;
    for (int i = 0; i < kSteps; ++i) {
        t += kImuStep;
        acc.push_back(Motion::acc(t));
        gyro.push_back(Motion::gyro(t));
        times.push_back(t);
    }
    for (auto _ : state) {
        f.set_state(saved);
        for (int i = 0; i < kSteps; ++i) f.update_imu(acc[i], gyro[i], times[i]);
        benchmark::DoNotOptimize(f.get_pose().t.data());
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_LegacyLyapunovUpdateImu);

void BM_OpenCvKalmanPredictCorrect(benchmark::State& state) {
    cv::KalmanFilter kf = constantAcceleration(kImuStep);
    std::vector<cv::Mat> measurements;
    for (int i = 0; i < kSteps; ++i) {
        const Vec3 p = Motion::position(10 + i * kImuStep);
        measurements.push_back((cv::Mat_<double>(3, 1) << p.x(), p.y(), p.z()));
    }
    for (auto _ : state) {
        for (const cv::Mat& z : measurements) {
            kf.predict();
            benchmark::DoNotOptimize(kf.correct(z).data);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_OpenCvKalmanPredictCorrect);

// One pose per iteration with the 33 samples before it, added untimed; the query is timed.
void BM_LegacyUnorderedQuery(benchmark::State& state) {
    LyapunovUnorderedFilter f;
    int ms = 0;
    double nextPose = 0.0004;
    auto feedToNextPose = [&] {
        for (;; ++ms) {
            const double t = ms * kImuStep;
            if (t >= nextPose) break;
            f.add_imu(Motion::acc(t) / 9.80665, Motion::gyro(t), t);
        }
        f.add_extero(w::PoseT(fq::Transform_<double>(Motion::rotation(nextPose), Motion::position(nextPose)), nextPose),
                     50);
        nextPose += 1.0 / 30;
    };
    for (int k = 0; k < 150; ++k) {  // 5 s of warm-up with its queries
        feedToNextPose();
        f.get_output_state(ms * kImuStep);
    }
    for (auto _ : state) {
        state.PauseTiming();
        feedToNextPose();
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.get_output_state(ms * kImuStep).pose.t.data());
    }
}
BENCHMARK(BM_LegacyUnorderedQuery);

void BM_OpenCvKalman33PredictsOneCorrect(benchmark::State& state) {
    cv::KalmanFilter kf = constantAcceleration(kImuStep);
    const Vec3 p = Motion::position(10);
    const cv::Mat z = (cv::Mat_<double>(3, 1) << p.x(), p.y(), p.z());
    for (auto _ : state) {
        for (int i = 0; i < 33; ++i) kf.predict();
        benchmark::DoNotOptimize(kf.correct(z).data);
    }
}
BENCHMARK(BM_OpenCvKalman33PredictsOneCorrect);

}  // namespace legacy_filters_bench
