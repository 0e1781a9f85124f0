// fq::imu3dof::Filter::update with the accelerometer offset estimation and the temperature tables
// (full ring, a turning device) beside one Eigen gyro quaternion step; KalmanFilter::update and
// IMUFilter::update beside cv::KalmanFilter::correct of the same sizes (3×2, and 3×2 three times
// with 10×7 once).
#include "bench/turning_imu.h"
#include "slam/filters/imu3dof/filter.h"
#include "slam/filters/kalman/imu_filter.h"
#include "slam/filters/kalman/kalman_filter.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <opencv2/core/eigen.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>

namespace {

fq::imu3dof::InertialData turning(int k) {
    const turning_imu::Sample s = turning_imu::sample(k);
    fq::imu3dof::InertialData d;
    d.time = s.time;
    d.gyro = s.gyro;
    d.acc = s.acc_g;
    d.temperature = 30;
    return d;
}

void BM_EigenGyroStep(benchmark::State& state) { turning_imu::eigenGyroStep(state); }
BENCHMARK(BM_EigenGyroStep);

void BM_Imu3dofFilterUpdate(benchmark::State& state) {
    fq::imu3dof::Filter filter("bench", 500, turning_imu::folder("wq-bench-imu3dof-kalman"));
    filter.config().estimateAccOffset = true;
    filter.config().useDynamicCalibration = true;
    int k = 0;
    for (; k < 600; ++k) filter.update(turning(k));  // the ring full: the offset estimation runs
    // k runs on from the 600 warm-up samples, so the filter sees one unbroken sequence. Making the
    // sample is part of the measured time.
    for (auto _ : state) filter.update(turning(k++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Imu3dofFilterUpdate);

const Eigen::MatrixXd& axisQ() {
    // The declared MatrixXd type evaluates the diagonal expression while the temporary vector
    // still lives; with auto, m would refer to a dead vector. The OpenCV filters are set up from
    // the same three matrices, so both sides have equal noise and an equal prior.
    static const Eigen::MatrixXd m = Eigen::Vector3d(3.43127e-11, 10.0056, 9.99941).asDiagonal();
    return m;
}
const Eigen::MatrixXd& axisR() {
    static const Eigen::MatrixXd m = Eigen::Vector2d(2.38012e-05, 10.6678).asDiagonal();
    return m;
}
const Eigen::MatrixXd& axisP0() {
    static const Eigen::MatrixXd m = Eigen::Vector3d(2, 500, 500).asDiagonal();
    return m;
}

void BM_KalmanFilterUpdate(benchmark::State& state) {
    fq::kalman::KalmanFilter f(0.005, axisQ(), axisR(), axisP0());
    f.init(0, Eigen::Vector3d::Zero());
    Eigen::VectorXd y(2);
    double t = 0;
    for (auto _ : state) {
        t += 0.005;
        // The second value is the second derivative of the first, as with an oscillating position
        // and its acceleration.
        y << std::sin(t), -std::sin(t);
        f.update(y);
        benchmark::DoNotOptimize(f.state().data());
    }
}
BENCHMARK(BM_KalmanFilterUpdate);

cv::Mat toCv(const Eigen::MatrixXd& m) {
    // eigen2cv allocates the Mat and copies into it, so the result does not depend on the life of
    // the Eigen matrix.
    cv::Mat out;
    cv::eigen2cv(m, out);
    return out;
}

cv::KalmanFilter cvFilter(int n, int m, const Eigen::MatrixXd& Q, const Eigen::MatrixXd& R, const Eigen::MatrixXd& P0) {
    // No control input. CV_64F matches the double matrices copied in and the at<double> accesses
    // of the benchmarks.
    cv::KalmanFilter f(n, m, 0, CV_64F);
    f.processNoiseCov = toCv(Q);
    f.measurementNoiseCov = toCv(R);
    f.errorCovPre = toCv(P0);
    // The measurement is the first m states: for n = 3 and m = 2 the rows are (1 0 0) and (0 1 0).
    f.measurementMatrix = cv::Mat::eye(m, n, CV_64F);
    return f;
}

void BM_CvKalmanCorrect3x2(benchmark::State& state) {
    cv::KalmanFilter f = cvFilter(3, 2, axisQ(), axisR(), axisP0());
    cv::Mat y(2, 1, CV_64F);
    // A deep copy: plain assignment of a cv::Mat shares the buffer, and copyTo in the loop would
    // then have no separate values to restore.
    const cv::Mat P0 = f.errorCovPre.clone();
    double t = 0;
    for (auto _ : state) {
        t += 0.005;
        y.at<double>(0) = std::sin(t);
        y.at<double>(1) = -std::sin(t);
        P0.copyTo(f.errorCovPre);  // the prior of each correction, as after a prediction
        benchmark::DoNotOptimize(f.correct(y).data);
    }
}
BENCHMARK(BM_CvKalmanCorrect3x2);

void BM_IMUFilterUpdate(benchmark::State& state) {
    fq::kalman::IMUFilter f(0.005);
    fq::kalman::Measurement m;
    m.time = 0;
    f.init(m);
    for (auto _ : state) {
        m.time += 0.005;
        m.position = Eigen::Vector3d(std::sin(m.time), 0.1, std::cos(m.time));
        m.acceleration = -m.position;
        // Orientation and rate agree: the angle grows by 0.2 rad per second about a fixed axis, so
        // at 5 s it is 1 rad while the angular velocity stays constant.
        m.orientation = Eigen::Quaterniond(Eigen::AngleAxisd(0.2 * m.time, turning_imu::kAxis));
        m.angularVelocity = 0.2 * turning_imu::kAxis;
        f.update(m);
        benchmark::DoNotOptimize(f.orientationFilter().state().data());
    }
}
BENCHMARK(BM_IMUFilterUpdate);

void BM_CvKalmanCorrect3x2Thrice10x7(benchmark::State& state) {
    cv::KalmanFilter axes[3] = {cvFilter(3, 2, axisQ(), axisR(), axisP0()), cvFilter(3, 2, axisQ(), axisR(), axisP0()),
                                cvFilter(3, 2, axisQ(), axisR(), axisP0())};
    // The comma lists below must supply exactly 10, 7 and 10 values, one for each state or
    // measurement of the 10×7 filter.
    Eigen::VectorXd q(10), r(7), p(10);
    q << 8922310.0, 8922310.0, 8922310.0, 8922310.0, 8922310.0, 8922310.0, 8922310.0, 870.073, 870.073, 870.073;
    r << 133343.0, 133343.0, 133343.0, 133343.0, 37824600000.0, 37824600000.0, 37824600000.0;
    p << 1, 1, 1, 1, 50, 50, 50, 50, 50, 50;
    // The diagonal expressions become temporary matrices for this call and toCv copies them, so
    // the filter keeps no reference to q, r or p.
    cv::KalmanFilter rotation = cvFilter(10, 7, q.asDiagonal(), r.asDiagonal(), p.asDiagonal());
    // The three axes are built from the same prior, so one saved copy serves them.
    const cv::Mat axisP = axes[0].errorCovPre.clone(), rotationP = rotation.errorCovPre.clone();
    cv::Mat y2(2, 1, CV_64F), y7(7, 1, CV_64F);
    double t = 0;
    for (auto _ : state) {
        t += 0.005;
        for (cv::KalmanFilter& a : axes) {
            y2.at<double>(0) = std::sin(t);
            y2.at<double>(1) = -std::sin(t);
            axisP.copyTo(a.errorCovPre);
            benchmark::DoNotOptimize(a.correct(y2).data);
        }
        // The seven components get different offsets: component 3 is 0.3 + sin t.
        for (int i = 0; i < 7; ++i) y7.at<double>(i) = 0.1 * i + std::sin(t);
        rotationP.copyTo(rotation.errorCovPre);
        benchmark::DoNotOptimize(rotation.correct(y7).data);
    }
}
BENCHMARK(BM_CvKalmanCorrect3x2Thrice10x7);

}  // namespace
