/*
 * Runs the filter's two slow learners. The gravity learner simulates four copies of the
 * translation observer under slightly tilted gravity and moves the filter's tilt towards a copy
 * that needs less offset correction; it reads state and writes next, so it belongs before the step
 * is committed. The extrinsic learner compares gyroscope and external rotation over windows,
 * gathers them into one least-squares problem and lets extR glide to the solution, working on the
 * committed state. Progress reports go through one mutex-guarded object shared by the process.
 */
#include "slam/core/rotation.h"
#include "slam/filters/lyapunov_pose_filter.h"
#include "slam/filters/vector_clamps.h"
#include "slam/impl/log/logger.h"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace fq::pfil {

namespace {

constexpr double kFiveDegrees = 0.08726646259971647;
constexpr double kTenDegrees = 0.17453292519943295;
constexpr double kMaxDriftStep = 0.0017453292519943296;  // 0.1°
constexpr int kWindowLength = 50;                        // corrections per extrinsic window
constexpr int kLastStage = 201;

// Tilts of the four gravity hypotheses, added to the filter's tilt.
const std::array<Eigen::Vector3d, 4> kHypothesisTilts = {
    Eigen::Vector3d(0.0017, 0, 0), Eigen::Vector3d(-0.0017, 0, 0), Eigen::Vector3d(0, 0, 0.0017),
    Eigen::Vector3d(0, 0, -0.0017)};

double clampScalar(double a, double b) { return std::max(std::min(a, b), -b); }

// The tilt step of one axis from the main observer's activity and its two hypotheses'.
double driftStep(double main, double positive, double negative) {
    // The step is the relative improvement, capped at 0.1°: main 600 against 599 gives 1/600 ≈
    // 0.00167 rad, against 590 the cap. main is above 500 here, so the division is defined.
    if (main > positive && positive < negative) return clampScalar((main - positive) / main, kMaxDriftStep);
    if (main > negative) return clampScalar(-(main - negative) / main, kMaxDriftStep);
    return 0;
}

}  // namespace

namespace lyapunov_detail {

bool correctGravityDrift(LyapunovPoseFilter::State& n) {
    const double main = n.gravityDriftError;
    // Written as a negation so that a NaN error also returns false.
    if (!(main > 500)) return false;
    const auto& h = n.gravityDriftStates;
    Eigen::Vector3d tilt = n.gravityRotationVector;
    tilt.x() += driftStep(main, h[0].error, h[1].error);
    tilt.z() += driftStep(main, h[2].error, h[3].error);
    clamp_vector3(tilt, kTenDegrees);
    n.gravityRotationVector = tilt;
    // All four copies restart from the main observer with zero error, so the next comparison
    // begins from a common start.
    for (auto& hypothesis : n.gravityDriftStates) {
        hypothesis.position = n.position;
        hypothesis.velocity = n.velocity;
        hypothesis.accOffset = n.accOffset;
        hypothesis.error = 0;
    }
    n.gravityDriftError = 0;
    return true;
}

// m is the left-product matrix of q1 minus the right-product matrix of q2, so m · x = 0 states q1
// · x = x · q2 for the extrinsic quaternion x in w, x, y, z order. Returning mᵀm lets windows be
// summed. The signs of q1 and q2 must agree, since −q2 is the same rotation but gives other
// equations.
Eigen::Matrix4d extrinsicWindowEquations(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
    const double d = q1.w() - q2.w();
    Eigen::Matrix4d m;
    m << d, q2.x() - q1.x(), q2.y() - q1.y(), q2.z() - q1.z(),  //
        q1.x() - q2.x(), d, -q1.z() - q2.z(), q1.y() + q2.y(),  //
        q1.y() - q2.y(), q1.z() + q2.z(), d, -q1.x() - q2.x(),  //
        q1.z() - q2.z(), -q1.y() - q2.y(), q1.x() + q2.x(), d;
    return m.transpose() * m;
}

Eigen::Matrix3d solveExtrinsicRotation(const Eigen::Matrix4d& normalMatrix) {
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(normalMatrix);
    // The unit vector with the smallest residual over the summed windows; its sign does not matter
    // because q and −q are the same rotation.
    const Eigen::Vector4d v = solver.eigenvectors().col(0);  // eigenvalues ascending
    Eigen::Matrix3d target = Eigen::Quaterniond(v[0], v[1], v[2], v[3]).normalized().toRotationMatrix();
    const Eigen::Vector3d k = w::decompose_skew(w::rotation_log(target));
    // Keeps the axis and shortens the angle: an 8° solution becomes 5°.
    if (k.norm() > kFiveDegrees) target = rotationIncrement(k * (kFiveDegrees / k.norm()), 1);
    return target;
}

std::optional<ExtrinsicProgress::Report> ExtrinsicProgress::windowClosed(int threshold,
                                                                         const std::array<int, 3>& axisCounts,
                                                                         const Eigen::Matrix3d& target) {
    std::lock_guard<std::mutex> lock(mutex);
    ++windowCount;
    if (windowCount % 20 != 0) return std::nullopt;
    const double px = axisCounts[0] / 200.0, py = axisCounts[1] / 200.0, pz = axisCounts[2] / 200.0;
    // The stage caps the mean: counts 120, 120 and 10 at threshold 50 average 42 %, but progress
    // is 25 %.
    const double progress = threshold <= 200 ? std::min(threshold / 200.0, (px + py + pz) / 3) : 1.0;
    const int pct = static_cast<int>(progress * 100);
    const int last = static_cast<int>(reported * 100);
    // Compares with the last value reported, not the last computed, so small gains add up until
    // they reach ten points; 100 % passes once even after a smaller gain.
    if (!(pct >= 10 + last || (pct == 100 && last != 100))) return std::nullopt;
    reported = progress;
    return Report{pct,
                  {static_cast<int>(px * 100), static_cast<int>(py * 100), static_cast<int>(pz * 100)},
                  w::rotation_to_euler(target) * 180 / M_PI};
}

std::string ExtrinsicProgress::text(const Report& r) {
    std::ostringstream line;
    line << "Online stereo's extrinsics calibration progress: " << r.percent << "% " << "\x1b[0m" << "(xyz%: "
         << r.axisPercent[0] << " " << r.axisPercent[1] << " " << r.axisPercent[2] << ", " << "xyz\u00b0: "
         << r.anglesDeg.transpose() << ")";
    return line.str();
}

double ExtrinsicProgress::lastReported() {
    std::lock_guard<std::mutex> lock(mutex);
    return reported;
}

ExtrinsicProgress& processExtrinsicProgress() {
    static ExtrinsicProgress progress;
    return progress;
}

}  // namespace lyapunov_detail

void LyapunovPoseFilter::runGravityDriftHypotheses(const StepFlags& flags) {
    const State& S = state;
    State& N = next;
    const double dt = N.dt;
    for (int k = 0; k < 4; ++k) {
        const State::GravityDriftState& H = S.gravityDriftStates[k];
        State::GravityDriftState& R = N.gravityDriftStates[k];
        const Eigen::Vector3d a =
            S.extR * (N.rotation * (N.acc / N.accGain - H.accOffset) +
                      S.gravityRatio *
                          lyapunov_detail::rotationIncrement(S.gravityRotationVector + kHypothesisTilts[k], 1) *
                          gravity);
        const Eigen::Vector3d eps = N.exteroPosition - (H.position + H.velocity * dt + 0.5 * a * dt * dt);
        R.position = H.position + dt * (H.velocity + 0.5 * dt * a + kP * eps);
        R.velocity = H.velocity + dt * (a + kV * eps);
        if (kP != 0) {  // kP = 0: the offset step would divide by zero and is skipped
            const Eigen::Vector3d r = -kA * (Eigen::Matrix3d::Identity() + w::skew_matrixd(flags.omega) / kP) *
                                      N.rotation.transpose() * S.extR.transpose() * (N.exteroPosition - R.position);
            R.accOffset = H.accOffset + dt * r;
            R.error = H.error + r.cwiseAbs().maxCoeff();
        }
    }
    // The correction stands left of && so that it runs even when dynamicCalibration is off. The
    // write goes through N because state still lacks the new tilt.
    if (lyapunov_detail::correctGravityDrift(N) && dynamicCalibration) N.writeDynamicCalibration(*this);
}

void LyapunovPoseFilter::learnExtrinsicRotation(const StepFlags& flags) {
    State& S = state;
    const auto restartWindow = [&S] {
        S.windowExteroRotation = S.exteroRotation;
        S.windowImuRotation.setIdentity();
    };
    if (!extRLearning) {
        if (flags.saturationBoost || flags.shockActive) restartWindow();
        return;
    }
    // Suspended integration discards the gathered windows, while extRThreshold and extRTarget keep
    // what earlier stages reached.
    if (S.integrationSuspended) {
        S.extRStepCount = 0;
        restartWindow();
        S.extRNormalMatrix.setZero();
        S.extRAxisCounts = {0, 0, 0};
        return;
    }
    // Only the rotations restart here; extRStepCount stays, so after a shock at step 130 the
    // window closing at 150 spans 20 steps.
    if (flags.saturationBoost || flags.shockActive) {
        restartWindow();
        return;
    }
    if (flags.recentInit) return;

    w::apply_rotation(S.windowImuRotation, S.dt * (S.gyro - S.gyroOffset));
    ++S.extRStepCount;
    if (S.extRStepCount % kWindowLength == 0) {
        const Eigen::Vector3d r = w::decompose_skew(w::rotation_log(S.windowImuRotation));
        // Below 0.01 rad, about 0.6°, the axis is poorly defined; the test also keeps the division
        // by the norm away from zero.
        if (r.norm() > 0.01) {
            const Eigen::Vector3d u = r / r.norm();
            bool counted = false;
            for (int i = 0; i < 3; ++i) {
                // At most one axis can pass, since two components above 0.75 would give a squared
                // length over 1.125; a turn about (0.7, 0.7, 0.14) counts for none and its window
                // is dropped.
                if (S.extRAxisCounts[i] < kLastStage && std::abs(u[i]) > 0.75) {
                    ++S.extRAxisCounts[i];
                    counted = true;
                }
            }
            if (counted) {
                const Eigen::Quaterniond q1(S.windowImuRotation);
                const Eigen::Quaterniond q2(Eigen::Matrix3d(S.windowExteroRotation.transpose() * S.exteroRotation));
                S.extRNormalMatrix += lyapunov_detail::extrinsicWindowEquations(q1, q2);
                const int minCount = *std::min_element(S.extRAxisCounts.begin(), S.extRAxisCounts.end());
                if (minCount >= S.extRThreshold) {
                    S.extRTarget = lyapunov_detail::solveExtrinsicRotation(S.extRNormalMatrix);
                    // From 50 the stages run 100, 150, 200 on the same growing matrix; after that
                    // each solve needs 201 windows per axis gathered from zero. The cap on the
                    // counts must therefore not be below the last threshold.
                    if (S.extRThreshold < 200) {
                        S.extRThreshold += 50;
                    } else {
                        S.extRThreshold = kLastStage;
                        S.extRNormalMatrix.setZero();
                        S.extRAxisCounts = {0, 0, 0};
                    }
                    // Holds for the first solve, as the initial value is the largest double;
                    // solves at later times leave the smoothing clock alone.
                    if (S.t < S.extRChangeTime) S.extRChangeTime = S.t;
                    if (dynamicCalibration) S.writeDynamicCalibration(*this);
                }
            }
        }
        restartWindow();
        const auto report = lyapunov_detail::processExtrinsicProgress().windowClosed(S.extRThreshold, S.extRAxisCounts,
                                                                                     S.extRTarget);
        if (report) {
            FQ_LOG(fq::log::INFO) << lyapunov_detail::ExtrinsicProgress::text(*report);
            if (report->anglesDeg.cwiseAbs().maxCoeff() > 2)
                FQ_LOG(fq::log::DEBUG) << "The drift of the device orientation has been corrected online.";
        }
    }
    // extR approaches the target at 0.3 per second, leaving about e⁻³ ≈ 5 % of the angle after 10
    // s, the span over which update_ smooths its output.
    const Eigen::Vector3d phi = w::decompose_skew(w::rotation_log(S.extRTarget * S.extR.transpose()));
    w::apply_rotation(S.extR, 0.3 * S.dt * phi);
}

}  // namespace fq::pfil
