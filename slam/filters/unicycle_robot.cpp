#include "slam/filters/unicycle_robot.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace w {

namespace {

using OutputState = Filter::OutputState;

constexpr double kStandardGravity = 9.80665;     // m/s² per accelerometer unit
constexpr double kMaxStep = 0.01;                // s, longest integration sub-step
// s: a longer interval between IMU samples is not integrated, the history restarts instead.
constexpr double kResetGap = 1.0;
constexpr double kJumpRotation = 0.05235987755982988;  // rad (3°)
constexpr double kJumpTranslation = 0.05;        // m
constexpr int kStatsWindow = 50;
constexpr int kSpeedWindow = 5;
constexpr double kSpeedBaseline = 0.1;           // s, longest pose spacing for a speed sample

const Eigen::Vector3d kEz = Eigen::Vector3d::UnitZ();
const Eigen::Vector3d kGravity(0.0, kStandardGravity, 0.0);

// Set on the output thread, so reset can refuse to join the thread it runs on.
thread_local bool tOnOutputThread = false;
// Set by the destructor when it runs on the output thread (from the callback).
thread_local bool tOutputFilterDestroyed = false;

Eigen::Matrix3d exp_skew(const Eigen::Vector3d& v) { return w::rotation_exp(w::skew_matrixd(v)); }

// ⌈Δ/0.01⌉ sub-steps, 0 when Δ is not a positive finite number or needs more sub-steps than an
// int holds (a clock jump of years), where the conversion would be undefined.
int substeps(double delta) {
    const double c = std::ceil(delta / kMaxStep);
    return c > 0 && c < 1e9 ? static_cast<int>(c) : 0;
}

// The gravity-compensated acceleration projected on the forward axis z.
Eigen::Vector3d forward_acceleration(const Eigen::Matrix3d& R, const Eigen::Vector3d& f, const Eigen::Vector3d& z) {
    return ((kGravity + kStandardGravity * R * f).dot(z)) * z;
}

// Algorithm 2: the state that follows P by one IMU sample.
OutputState predict(const ImuData& s, const OutputState& P) {
    const double delta = s.time - P.pose.time;
    const int n = substeps(delta);
    OutputState Q = P;
    if (n > 0) {
        const double h = delta / n;
        const Eigen::Matrix3d step = exp_skew(s.gyro * h);
        Eigen::Matrix3d dR = Eigen::Matrix3d::Identity();
        OutputState prev = P;
        for (int k = 0; k < n; ++k) {
            dR = dR * step;
            Q.pose.R = P.pose.R * dR;
            Q.pose.t = prev.pose.t + prev.speed * h;
            const Eigen::Vector3d z = Q.pose.R * kEz;
            Q.speed = (prev.speed + h * prev.linAcc).norm() * z;
            Q.gyro = s.gyro;
            Q.linAcc = forward_acceleration(prev.pose.R, s.accel, z);
            Q.angAcc.setZero();
            prev = Q;
        }
    }
    Q.pose.time = s.time;
    Q.confidence = P.confidence;
    return Q;
}

// Interpolation of A (earlier) and B (later) at t, A.time < t ≤ B.time.
OutputState interpolate(const OutputState& A, const OutputState& B, double t) {
    const double l = (B.pose.time - t) / (B.pose.time - A.pose.time);
    OutputState E;
    E.pose.t = l * A.pose.t + (1 - l) * B.pose.t;
    E.pose.R = w::rotation_linear_interpolation(A.pose.R, B.pose.R, 1 - l);
    E.pose.time = t;
    E.speed = l * A.speed + (1 - l) * B.speed;
    E.linAcc = l * A.linAcc + (1 - l) * B.linAcc;
    E.gyro = l * A.gyro + (1 - l) * B.gyro;
    E.angAcc = l * A.angAcc + (1 - l) * B.angAcc;
    E.confidence = std::min(A.confidence, B.confidence);
    E.poseFrom = FromUniCycleRobot;
    return E;
}

// Beyond the newest predicted state S: constant speed along the turning forward axis.
OutputState extrapolate(const OutputState& S, double t, OutputState E) {
    const double delta = t - S.pose.time;
    const Eigen::Vector3d w = S.pose.R.transpose() * S.gyro;
    E.pose.t = S.pose.t + S.speed * delta;
    E.pose.R = S.pose.R * exp_skew(w * delta);
    E.pose.time = t;
    E.speed = S.speed.norm() * (E.pose.R * kEz);
    E.linAcc.setZero();
    E.gyro = E.pose.R * w;
    E.angAcc.setZero();
    E.confidence = S.confidence;
    return E;
}

// Algorithm 8a: rows (second × third, −u, w) from the mean accelerometer reading a and the
// forward axis z.
Eigen::Matrix3d gravity_aligned(const Eigen::Vector3d& a, const Eigen::Vector3d& z) {
    const double na = a.norm();
    const Eigen::Vector3d u = na > 0 ? Eigen::Vector3d(a / na) : a;
    const Eigen::Vector3d down = -u;
    Eigen::Vector3d w = z - z.dot(down) * down;
    if (w.norm() > 0) w.normalize();
    Eigen::Matrix3d M;
    M.row(1) = down;
    M.row(2) = w;
    M.row(0) = down.cross(w);
    return M;
}

// Algorithm 8b: M's second column kept, the third turned towards z, the first completing them.
Eigen::Matrix3d heading_corrected(const Eigen::Matrix3d& M, const Eigen::Vector3d& z) {
    const Eigen::Vector3d y = M.col(1);
    Eigen::Vector3d w = z - z.dot(y) * y;
    if (w.norm() > 0) w.normalize();
    Eigen::Matrix3d out;
    out.col(0) = y.cross(w);
    out.col(1) = y;
    out.col(2) = w;
    return out;
}

double largest_std(const MovingVariance (&stats)[3]) {
    double s = 0.0;
    for (const MovingVariance& m : stats) s = std::max(s, std::sqrt(m.variance));
    return s;
}

// NaN counts as 0; finite values are clamped to the int range before truncation.
std::int32_t confidence_to_int(double confidence) {
    if (std::isnan(confidence)) return 0;
    const double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(confidence, lo, hi));
}

// Algorithm 1's working state.
struct Integration {
    Eigen::Matrix3d R0;
    Eigen::Matrix3d dR = Eigen::Matrix3d::Identity();
    OutputState S;
    OutputState P;
    double largest = 0.0;
    double T = 0.0;
    Eigen::Vector3d sumGyro = Eigen::Vector3d::Zero();
    Eigen::Vector3d sumAccel = Eigen::Vector3d::Zero();
    bool bad;
    std::int32_t direction;
    double learnedSpeed;

    // Advances S by one sample over delta.
    void step(const ImuData& s, double delta) {
        if (delta > largest) largest = delta;
        if (delta > 1.0) return;
        const int n = substeps(delta);
        if (n > 0) {
            const double h = delta / n;
            const Eigen::Matrix3d inc = exp_skew(s.gyro * h);
            for (int k = 0; k < n; ++k) {
                dR = dR * inc;
                S.pose.R = R0 * dR;
                S.pose.t = P.pose.t + P.speed * h;
                const Eigen::Vector3d z = S.pose.R * kEz;
                const double speed = bad ? direction * learnedSpeed : (P.speed + h * P.linAcc).norm();
                S.speed = speed * z;
                S.gyro = s.gyro;
                S.linAcc = forward_acceleration(P.pose.R, s.accel, z);
                S.angAcc.setZero();
                T += h;
                sumGyro += h * s.gyro;
                sumAccel += h * s.accel;
                P = S;
            }
        }
        S.pose.time = s.time;
    }
};

}  // namespace

MovingVariance::MovingVariance() : mean(std::numeric_limits<double>::quiet_NaN()) {}

void MovingVariance::update(double s, int n) {
    if (std::isnan(mean)) {
        mean = s;
        return;
    }
    const double alpha = 2.0 / (n + 1);
    const double d = s - mean;
    mean += alpha * d;
    variance = (1 - alpha) * (variance + alpha * d * d);
}

double MovingVariance::stdScore(double s) const { return (s - mean) / std::sqrt(variance); }

std::ostream& operator<<(std::ostream& os, const UniCycleRobotStatus& s) {
    return os << " HadToReset             = " << (s.hadToReset ? 1 : 0) << "\n"
              << " Slam Pose is bad       = " << (s.slamPoseIsBad ? 1 : 0) << "\n"
              << " Slam Jump Detected     = " << (s.slamJumpDetected ? 1 : 0) << "\n"
              << " Slam translation error = " << (s.slamPose.t - s.predictedPose.t).norm();
}

UniCycleRobot::UniCycleRobot(UniCycleRobotConfig config_)
    : config(std::move(config_)), learnedSpeed(config.nominalSpeed), tempo([this] { return stopRequested.load(); }) {}

UniCycleRobot::UniCycleRobot() : UniCycleRobot(UniCycleRobotConfig{}) {}

UniCycleRobot::~UniCycleRobot() {
    if (!tOnOutputThread) {
        reset(false);
        return;
    }
    // Destroyed by its own callback: the thread cannot be joined from itself, so it is told to
    // touch nothing of this object once the callback returns and is left to end on its own.
    stopRequested = true;
    tOutputFilterDestroyed = true;
    // No control lock: a reset running meanwhile would hold it while joining this very thread.
    if (outputThread.joinable()) outputThread.detach();
}

UniCycleRobot::OutputState UniCycleRobot::blankOutputState(const w::PoseT& pose, double) {
    OutputState s;
    s.pose = pose;
    s.confidence = 0.0;
    s.poseFrom = FromUndef;
    return s;
}

void UniCycleRobot::update_extero(const w::PoseT& pose, double confidence, bool) {
    const std::int32_t c = confidence_to_int(confidence);
    std::lock_guard filterLock(filterMutex);
    {
        std::lock_guard imuLock(imuMutex);
        if (!imuSamples.full()) return;
    }
    if (slamPoses.empty()) {
        slamPoses.push_back(pose);
        std::lock_guard stateLock(stateMutex);
        updatedStates.push_back(blankOutputState(pose, 0.0));
        return;
    }
    lastStatus = robot_updateState(pose, c);
    FQ_LOG(fq::log::INFO) << lastStatus;
}

void UniCycleRobot::update_imu(const ImuData& sample) {
    std::lock_guard imuLock(imuMutex);
    if (!imuSamples.empty() && sample.time - imuSamples.back().time > kResetGap) {
        // Integrating the gap would take one sub-step per 10 ms of it (a day: 8.6 million).
        // Without stored states the next pose starts the history from itself.
        {
            std::lock_guard stateLock(stateMutex);
            updatedStates.clear();
        }
        std::lock_guard predictionLock(predictionMutex);
        predictedStates.clear();
    }
    robot_updateImu(sample);
    imuSamples.push_back(sample);
}

UniCycleRobot::OutputState UniCycleRobot::getStateAt(double t) { return robot_getState(t); }

UniCycleRobotStatus UniCycleRobot::restart_from(const w::PoseT& pose, std::int32_t confidence) {
    UniCycleRobotStatus status;
    std::lock_guard stateLock(stateMutex);
    slamPoseBad = confidence < config.trustedConfidence;
    updatedStates.clear();
    slamPoses.clear();
    updatedStates.push_back(blankOutputState(pose, 0.0));
    slamPoses.push_back(pose);
    status.hadToReset = true;
    return status;
}

UniCycleRobotStatus UniCycleRobot::robot_updateState(const w::PoseT& pose, std::int32_t confidence) {
    UniCycleRobotStatus status;
    const MovingVariance rotationSnap[3] = {rotationStats[0], rotationStats[1], rotationStats[2]};
    const MovingVariance translationSnap[3] = {translationStats[0], translationStats[1], translationStats[2]};
    const MovingVariance speedSnap = speedStats;

    OutputState newest;
    bool stored = false;
    {
        std::lock_guard stateLock(stateMutex);
        if (!updatedStates.empty()) {
            newest = updatedStates.back();
            stored = true;
        }
    }
    if (!stored) return restart_from(pose, confidence);
    Integration in{newest.pose.R, Eigen::Matrix3d::Identity(), OutputState{}, newest, 0.0, 0.0,
                   Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), slamPoseBad, direction, learnedSpeed};

    // The samples from the first one after the previous pose to the first one after the new pose.
    const double tLast = slamPoses.back().time;
    std::vector<ImuData> samples;
    {
        std::lock_guard imuLock(imuMutex);
        const std::size_t n = imuSamples.size();
        if (n == 0 || imuSamples.back().time < tLast) return restart_from(pose, confidence);
        std::size_t start = 0;
        for (std::size_t i = n - 1; i >= 1; --i) {
            if (imuSamples[i - 1].time < tLast) {
                start = i;
                break;
            }
        }
        if (start == 0) return restart_from(pose, confidence);
        for (std::size_t i = start; i < n; ++i) {
            samples.push_back(imuSamples[i]);
            if (imuSamples[i].time > pose.time) break;
        }
    }
    if (samples.size() < 2) return restart_from(pose, confidence);

    // The interval from the first to the second sample is not integrated; the last sample runs to
    // the pose's time (usually a negative interval that only stamps S).
    const std::size_t n = samples.size();
    in.step(samples[0], samples[0].time - tLast);
    for (std::size_t i = 1; i + 1 < n; ++i) in.step(samples[i], samples[i + 1].time - samples[i].time);
    in.step(samples[n - 1], pose.time - samples[n - 1].time);
    if (in.largest > kResetGap) return restart_from(pose, confidence);
    // No time integrated: the means are 0/0 and S holds no prediction.
    if (!(in.T > 0)) return restart_from(pose, confidence);

    OutputState S = in.S;
    const Eigen::Vector3d meanGyro = in.sumGyro / in.T;
    const Eigen::Vector3d meanAccel = in.sumAccel / in.T;
    const bool turning = std::abs(meanGyro.y()) > config.turnRateThreshold;

    S.pose.R = w::rotation_linear_interpolation(S.pose.R, gravity_aligned(meanAccel, S.pose.R * kEz),
                                                config.gravityAlignment);

    const Eigen::Vector3d eRot = w::decompose_skew(w::skew_part(S.pose.R.transpose() * pose.R));
    const Eigen::Vector3d eT = pose.t - S.pose.t;
    const bool rotOK = eRot.norm() < kJumpRotation;
    const bool transOK = eT.norm() < kJumpTranslation;
    const double sigmaRot = largest_std(rotationSnap);
    const double sigmaT = largest_std(translationSnap);
    const bool bad = confidence < config.minConfidence ||
                     (confidence < config.trustedConfidence && (!rotOK || !transOK || sigmaRot > config.maxRotationStd ||
                                                                sigmaT > config.maxTranslationStd));
    const double lastGoodSnap = lastGoodTime;
    slamPoseBad = bad;

    if (!(rotOK && transOK)) {
        status.slamJumpDetected = true;
        status.slamPose = pose;
        status.predictedPose.R = S.pose.R;
        status.predictedPose.t = S.pose.t;
    }

    if (bad) {
        status.slamPoseIsBad = true;
        if (pose.time - lastGoodSnap > config.freezeDelay) S.pose.t = newest.pose.t;
        S.angAcc.setZero();
        S.accOffset.setZero();
        S.gyroOffset.setZero();
        S.confidence = 1.0;
        S.poseFrom = FromUniCycleRobot;
        std::lock_guard stateLock(stateMutex);
        updatedStates.push_back(S);
    } else {
        lastGoodTime = pose.time;
        for (int i = 0; i < 3; ++i) {
            rotationStats[i].update(eRot[i], kStatsWindow);
            translationStats[i].update(eT[i], kStatsWindow);
        }
        const w::PoseT& previous = slamPoses.back();
        const double spacing = pose.time - previous.time;
        const double b = spacing < kSpeedBaseline
                             ? (w::from_coordinate_system_of(pose, config.leverArm) -
                                w::from_coordinate_system_of(previous, config.leverArm))
                                       .norm() /
                                   spacing
                             : std::numeric_limits<double>::quiet_NaN();
        if (std::abs(b) < 2 * config.nominalSpeed) {
            speedStats.update(b, kSpeedWindow);
            if (std::abs(speedStats.mean) > 0.5 * learnedSpeed) {
                direction = speedStats.mean > 0 ? 1 : -1;
                if (!turning) learnedSpeed -= 0.01 * (learnedSpeed - std::abs(b));
            } else {
                direction = 0;
            }
        }

        const Eigen::Matrix3d Rh = heading_corrected(S.pose.R, pose.R * kEz);
        OutputState Y;
        Y.pose.R = w::rotation_linear_interpolation(S.pose.R, Rh, config.fusionWeight);
        Y.pose.t = (1 - config.fusionWeight) * pose.t + config.fusionWeight * S.pose.t;
        Y.pose.time = pose.time;
        // While the speed statistic is empty its mean is NaN: the dead-reckoning speed stands in.
        const double m = std::isnan(speedSnap.mean) ? in.direction * in.learnedSpeed : speedSnap.mean;
        Y.speed = m * (Y.pose.R * kEz);
        Y.linAcc = S.linAcc;
        Y.gyro = S.gyro;
        Y.confidence = static_cast<double>(confidence);
        Y.poseFrom = FromUniCycleRobot;
        std::lock_guard stateLock(stateMutex);
        updatedStates.push_back(Y);
    }
    slamPoses.push_back(pose);
    return status;
}

void UniCycleRobot::robot_updateImu(const ImuData& sample) {
    OutputState L;
    {
        std::lock_guard stateLock(stateMutex);
        if (updatedStates.empty()) return;
        L = updatedStates.back();
    }
    // Only this function changes the chain, always under the IMU lock held here: reading it
    // without the prediction lock races with nothing but other readers.
    const auto extend = [&] {
        const OutputState Q = predict(sample, predictedStates.back());
        std::lock_guard predictionLock(predictionMutex);
        predictedStates.push_back(Q);
    };
    if (!predictedStates.empty() && predictedStates.front().pose.time > L.pose.time) return extend();

    const std::size_t n = imuSamples.size();
    std::size_t start = 0;
    for (std::size_t i = n - 1; n > 0 && i >= 1; --i) {
        if (imuSamples[i - 1].time < L.pose.time) {
            start = i;
            break;
        }
    }
    const bool found = start > 0 && imuSamples.back().time >= L.pose.time;
    if (!found) {
        if (!predictedStates.empty()) extend();
        return;
    }
    boost::circular_buffer<OutputState> chain(kMaxPredictedStates);
    chain.push_back(predict(imuSamples[start], L));
    for (std::size_t i = start + 1; i < n; ++i) chain.push_back(predict(imuSamples[i], chain.back()));
    chain.push_back(predict(sample, chain.back()));
    std::lock_guard predictionLock(predictionMutex);
    predictedStates.swap(chain);
}

UniCycleRobot::OutputState UniCycleRobot::robot_getState(double t) {
    OutputState E;
    E.confidence = 0.0;
    E.poseFrom = FromUniCycleRobot;

    OutputState N;
    {
        std::lock_guard stateLock(stateMutex);
        if (updatedStates.empty()) return E;
        const OutputState& O = updatedStates.front();
        if (t < O.pose.time) {
            E.pose = O.pose;
            std::cerr << "LINE " << 588 << " | Requested pose too old (" << t << " < " << O.pose.time << ")"
                      << std::endl;
            return E;
        }
        if (t == O.pose.time) return O;
        if (t <= updatedStates.back().pose.time) {
            std::size_t c = updatedStates.size() - 1;
            while (c > 0 && !(updatedStates[c].pose.time < t)) --c;
            return interpolate(updatedStates[c], updatedStates[c + 1], t);
        }
        N = updatedStates.back();
    }

    // Copies of the one or two chain states around t, taken under the prediction lock.
    OutputState A, B;
    enum { kNone, kBetweenNewestAndFirst, kBeyond, kBetween } where = kNone;
    {
        std::lock_guard predictionLock(predictionMutex);
        if (predictedStates.empty()) return E;
        if (t <= predictedStates.front().pose.time) {
            B = predictedStates.front();
            where = kBetweenNewestAndFirst;
        } else if (t > predictedStates.back().pose.time) {
            A = predictedStates.back();
            where = kBeyond;
        } else {
            std::size_t k = predictedStates.size() - 1;
            while (k > 0 && !(predictedStates[k].pose.time < t)) --k;
            A = predictedStates[k];
            B = predictedStates[k + 1];
            where = kBetween;
        }
    }
    switch (where) {
        case kBetweenNewestAndFirst: return interpolate(N, B, t);
        case kBeyond: return extrapolate(A, t, E);
        case kBetween: return interpolate(A, B, t);
        case kNone: break;
    }
    return E;
}

void UniCycleRobot::reset(bool restart) {
    // Joining the thread this runs on would deadlock: the callback may not reset its filter.
    if (tOnOutputThread)
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "RobotFilter::reset called from its output thread");
    std::lock_guard controlLock(controlMutex);
    stopRequested = true;
    tempo.notify();
    if (outputThread.joinable()) outputThread.join();
    if (!restart) return;
    stopRequested = false;
    std::lock_guard filterLock(filterMutex);
    if (!result_callback) {
        FQ_LOG(fq::log::ERROR) << "RobotFilter setting empty callback";
        return;
    }
    std::atomic<bool> started{false};
    outputThread = std::thread([this, &started] { output_loop(started); });
    while (!started) w::tempo(1);
}

void UniCycleRobot::output_loop(std::atomic<bool>& started) {
    tOnOutputThread = true;
    tOutputFilterDestroyed = false;
    started = true;
    while (!stopRequested) {
        tempo.wait_for(std::chrono::milliseconds(10));
        // A copy: the callback may replace itself or destroy the filter while it runs.
        ResultCallback callback;
        {
            std::lock_guard filterLock(filterMutex);
            callback = result_callback;
        }
        // An exception leaving this thread would end the process.
        try {
            if (callback) callback(getStateAt(w::now()));
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::ERROR) << "RobotFilter output thread caught an exception: " << e.what();
        } catch (...) {
            FQ_LOG(fq::log::ERROR) << "RobotFilter output thread caught an unknown exception";
        }
        if (tOutputFilterDestroyed) return;
    }
}

void UniCycleRobot::setResultCallback(ResultCallback callback) {
    std::lock_guard filterLock(filterMutex);
    result_callback = std::move(callback);
}

UniCycleRobot::Diagnostics UniCycleRobot::diagnostics() {
    Diagnostics d;
    std::lock_guard filterLock(filterMutex);
    d.lastStatus = lastStatus;
    d.direction = direction;
    d.learnedSpeed = learnedSpeed;
    d.speedMean = speedStats.mean;
    d.lastGoodTime = lastGoodTime;
    d.slamPoseBad = slamPoseBad;
    d.storedPoses = slamPoses.size();
    {
        std::lock_guard imuLock(imuMutex);
        d.imuSamples = imuSamples.size();
        std::lock_guard predictionLock(predictionMutex);
        d.predictedStates = predictedStates.size();
    }
    std::lock_guard stateLock(stateMutex);
    d.storedStates = updatedStates.size();
    if (!updatedStates.empty()) d.newestStored = updatedStates.back();
    return d;
}

}  // namespace w
