// The linear axis filter: 200 updates with uneven steps against OpenCV's cv::KalmanFilter (predict
// with Φ(d), then correct), the textbook correction at d = 0, the step kept by update(y, dt),
// sizes refused, and a singular innovation skipped with one warning.
#include "slam/filters/kalman/kalman_filter.h"

#include "slam/impl/log/logger.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <opencv2/core/eigen.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace kalman_filter_test {
namespace {

using fq::kalman::KalmanFilter;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Returning MatrixXd matters: asDiagonal() only refers to d, and the conversion copies the values
// into a dense matrix before d goes out of scope.
MatrixXd diag(std::initializer_list<double> v) {
    VectorXd d(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (double x : v) d[i++] = x;
    return d.asDiagonal();
}

MatrixXd randomSpd(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    MatrixXd M(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) M(i, j) = u(rng);
    return M * M.transpose() + 0.1 * MatrixXd::Identity(n, n);
}

// Eigen stores by column and OpenCV by row; eigen2cv copies across the two layouts, so the result
// outlives m. A vector argument becomes an n×1 matrix.
cv::Mat toCv(const MatrixXd& m) {
    cv::Mat out;
    cv::eigen2cv(m, out);
    return out;
}

MatrixXd fromCv(const cv::Mat& m) {
    MatrixXd out;
    cv::cv2eigen(m, out);
    return out;
}

struct Model {
    const char* name;
    MatrixXd Q, R, P0;
};

TEST(KalmanFilter, TwoHundredUnevenStepsMatchOpenCvPredictAndCorrect) {
    std::mt19937 rng(7);
    // Braced initialisers are evaluated left to right, so the seeded generator fills Q, then R,
    // then P0, the same way in each run.
    const std::vector<Model> models = {
        {"axis filter", diag({3.43127e-11, 10.0056, 9.99941}), diag({2.38012e-05, 10.6678}), diag({2, 500, 500})},
        {"random", randomSpd(3, rng), randomSpd(2, rng), randomSpd(3, rng)},
    };
    std::uniform_real_distribution<double> step(0.001, 0.06), noise(-0.05, 0.05);
    for (const Model& model : models) {
        // The 0.01 given here never takes effect in this test, since each update passes its own
        // step.
        KalmanFilter ours(0.01, model.Q, model.R, model.P0);
        const VectorXd x0 = Eigen::Vector3d(0.3, -0.1, 0.2);
        ours.init(5.0, x0);

        // CV_64F is needed: the default is single precision, which neither matches the matrices
        // from toCv nor reaches the 1e-9 bounds.
        cv::KalmanFilter cv(3, 2, 0, CV_64F);
        // predict() starts from the Post members, so the initial state and covariance go there and
        // not into the Pre ones.
        cv.statePost = toCv(x0);
        cv.errorCovPost = toCv(model.P0);
        cv.processNoiseCov = toCv(model.Q);
        cv.measurementNoiseCov = toCv(model.R);
        cv.measurementMatrix = toCv(ours.measurementMatrix());

        double t = 5.0, worstX = 0, worstP = 0;
        for (int k = 0; k < 200; ++k) {
            const double d = step(rng);
            t += d;
            // The second measured component is the second derivative of the first, sin(t), as fits
            // a state of position, velocity and acceleration. Its noise reaches ±0.5, against
            // ±0.05 for the position.
            const Eigen::Vector2d y(std::sin(t) + noise(rng), -std::sin(t) + 10 * noise(rng));
            ours.update(y, d);
            // Φ depends on the step, so it must be replaced before predict(). OpenCV adds
            // processNoiseCov as it stands, so agreement also requires that our filter does not
            // scale Q by d.
            cv.transitionMatrix = toCv(KalmanFilter::transition(d));
            cv.predict();
            cv.correct(toCv(y));
            worstX = std::max(worstX, (ours.state() - fromCv(cv.statePost)).cwiseAbs().maxCoeff());
            worstP = std::max(worstP, (ours.covariance() - fromCv(cv.errorCovPost)).cwiseAbs().maxCoeff());
            // Exact equality: the covariance has to be symmetric to the last bit after each
            // update, not just within rounding.
            ASSERT_EQ(ours.covariance(), ours.covariance().transpose()) << model.name << " at " << k;
        }
        EXPECT_LT(worstX, 1e-9) << model.name;
        EXPECT_LT(worstP, 1e-9) << model.name;
        EXPECT_NEAR(ours.time(), t, 1e-12) << model.name;
        EXPECT_DOUBLE_EQ(ours.initialTime(), 5.0);
    }
}

// A step of 0 runs no time update: one update is the textbook correction alone. The step given
// to update(y, dt) stays for the later updates.
TEST(KalmanFilter, ZeroStepIsTheCorrectionAloneAndTheStepGivenStays) {
    const MatrixXd Q = diag({0.1, 0.2, 0.3}), R = diag({0.5, 2}), P0 = diag({2, 500, 500});
    KalmanFilter f(0.01, Q, R, P0);
    f.init(1.0, Eigen::Vector3d(1, 2, 3));
    const Eigen::Vector2d y(1.5, 2.0);
    f.update(y, 0);
    MatrixXd C(2, 3);
    // C picks position and acceleration. With the diagonal P0 the position gain is 2 / (2 + 0.5) =
    // 0.8, so x[0] = 1 + 0.8 · 0.5 = 1.4, while the velocity has gain 0 and stays at 2.
    C << 1, 0, 0, 0, 0, 1;
    const MatrixXd K = P0 * C.transpose() * (C * P0 * C.transpose() + R).inverse();
    const VectorXd x = Eigen::Vector3d(1, 2, 3) + K * (y - C * Eigen::Vector3d(1, 2, 3));
    const MatrixXd P = (MatrixXd::Identity(3, 3) - K * C) * P0;
    EXPECT_LT((f.state() - x).norm(), 1e-12);
    EXPECT_LT((f.covariance() - P).norm(), 1e-9);
    EXPECT_LT((f.gain() - K).norm(), 1e-12);
    EXPECT_EQ(f.time(), 1.0);

    f.update(y, 0.02);
    // Without a step this reuses 0.02, not the constructor's 0.01: 1.0 + 0 + 0.02 + 0.02 = 1.04.
    f.update(y);
    EXPECT_EQ(f.stepSize(), 0.02);
    EXPECT_NEAR(f.time(), 1.04, 1e-15);
    // init() without arguments discards the run: state and time return to zero and the covariance
    // to P0, yet the filter counts as initialised.
    f.init();
    EXPECT_EQ(f.state(), VectorXd::Zero(3));
    EXPECT_EQ(f.covariance(), P0);
    EXPECT_EQ(f.time(), 0);
    EXPECT_TRUE(f.isInitialized());
}

// Sizes outside the model are refused; before init, x is zero, so an update reads defined values.
TEST(KalmanFilter, SizesOutsideTheModelAreRefused) {
    const MatrixXd Q3 = MatrixXd::Identity(3, 3), R2 = MatrixXd::Identity(2, 2);
    // Q and P0 agree with each other here, but the model is fixed at three states and two
    // measurements.
    EXPECT_THROW(KalmanFilter(0.01, MatrixXd::Identity(4, 4), R2, MatrixXd::Identity(4, 4)), std::invalid_argument);
    EXPECT_THROW(KalmanFilter(0.01, Q3, MatrixXd::Identity(3, 3), Q3), std::invalid_argument);
    EXPECT_THROW(KalmanFilter(0.01, Q3, R2, MatrixXd::Identity(2, 2)), std::invalid_argument);
    EXPECT_THROW(KalmanFilter(0.01, MatrixXd::Identity(3, 2), R2, Q3), std::invalid_argument);
    KalmanFilter f(0.01, Q3, R2, Q3);
    EXPECT_FALSE(f.isInitialized());
    EXPECT_EQ(f.state(), VectorXd::Zero(3));
    EXPECT_THROW(f.update(Eigen::Vector3d(1, 2, 3)), std::invalid_argument);
    // VectorXd(1) is a vector of length one with unset content; only its length matters, as the
    // update must throw.
    EXPECT_THROW(f.update(VectorXd(1)), std::invalid_argument);
    KalmanFilter empty;
    EXPECT_EQ(empty.stateSize(), 0);
    EXPECT_EQ(empty.measurementSize(), 0);
}

// A singular innovation covariance (no prior and no measurement noise) is not inverted: the
// prediction stands, the time advances, and the filter warns once.
TEST(KalmanFilter, SingularInnovationSkipsTheCorrectionWithOneWarning) {
    // With Q and P0 zero the predicted covariance stays zero, so the innovation covariance equals
    // R: singular in the first case, NaN in the second.
    const MatrixXd zero3 = MatrixXd::Zero(3, 3);
    for (const MatrixXd& R : {MatrixXd(MatrixXd::Zero(2, 2)),
                              MatrixXd(diag({std::numeric_limits<double>::quiet_NaN(), 1}))}) {
        // Each R gets a new filter and must produce its own warning, so the once-only rule holds
        // per filter and not per process.
        KalmanFilter f(0.01, zero3, R, zero3);
        f.init(2.0, Eigen::Vector3d(1, 0.5, 0));
        wq::test::SlamConsoleCapture capture(fq::log::WARNING);
        f.update(Eigen::Vector2d(7, 7));
        f.update(Eigen::Vector2d(7, 7));
        const std::string text = capture.text();
        // Two steps of 0.01 at velocity 0.5 give 1.01; any pull toward the measured 7 would show
        // here.
        EXPECT_LT((f.state() - Eigen::Vector3d(1 + 0.5 * 0.02, 0.5, 0)).norm(), 1e-15);
        EXPECT_TRUE(f.state().allFinite());
        EXPECT_EQ(f.covariance(), zero3);
        EXPECT_NEAR(f.time(), 2.02, 1e-15);
        const auto first = text.find("singular or non-finite innovation covariance");
        ASSERT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find("singular or non-finite innovation covariance", first + 1), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace kalman_filter_test
