#include "slam/filters/async_fusion_filter.h"

#include "slam/config/rotation.h"
#include "slam/filters/input_checks.h"
#include "slam/impl/misc/clock.h"
#include "slam/impl/misc/couleur.h"
#include "slam/impl/misc/logger.h"
#include "slam/impl/misc/thread_name.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iomanip>
#include <sstream>

namespace w {

namespace {

constexpr const char* kThreadName = "wq_slam_fusion_filter";
constexpr double kNoDataDelay = 0.5;  // s between the creator's clock and the previous state time
constexpr double kLowConfidence = 5;

std::atomic<long> notReadyCount{0};
std::atomic<long> noStateCount{0};
std::atomic<long> lateWakeUpCount{0};
std::atomic<long> errorLogTime{0};  // whole seconds of the last ERROR of the loop

double smoothStep(double x, double low, double high) {
    if (x < low) return 0;
    if (x > high) return 1;
    return (1 - std::cos((x - low) * M_PI / (high - low))) / 2;
}

}  // namespace

AsyncFusionFilter::SteadyClock AsyncFusionFilter::systemSteadyClock() {
    return SteadyClock{
        [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
        },
        [](std::int64_t ns) {
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
        }};
}

AsyncFusionFilter::AsyncFusionFilter(SteadyClock clock_) : clock(std::move(clock_)) {}

AsyncFusionFilter::~AsyncFusionFilter() { kill(); }

void AsyncFusionFilter::setDeviceUuid(const std::string& uuid, const std::string& directory) {
    deviceUuid = uuid;
    lyap.filter.setDeviceUuid(uuid, directory);
}

void AsyncFusionFilter::setFetchingFrequency(double hz) {
    if (!std::isfinite(hz) || hz < 0.5) {  // below 0.47 Hz the 32-bit period overflows
        FQ_LOG(fq::log::ERROR) << "AsyncFusionFilter: fetching frequency " << hz
                               << " Hz refused (0.5 Hz at least), kept " << fetchingFrequency << " Hz";
        return;
    }
    fetchingFrequency = hz;
}

void AsyncFusionFilter::setIntegrationParametersWhenLost(double maxIntegrationTimeWhenLost,
                                                         double lostVelocityTimeConstant,
                                                         double lostAccelerationTolerance,
                                                         double lostAccelerationToleranceRatio, double longLostTime) {
    auto& f = lyap.filter;
    f.lostDelay = maxIntegrationTimeWhenLost;
    f.lostVelocityTimeConstant = lostVelocityTimeConstant;
    f.lostAccelerationMargin = lostAccelerationTolerance;
    f.lostAccelerationMarginRatio = lostAccelerationToleranceRatio;
    f.longLostDelay = longLostTime;
}

void AsyncFusionFilter::setPositionUpdatedWhenlost(bool value) { lyap.filter.positionUpdatedWhenLost = value; }
void AsyncFusionFilter::setSmoothAfterJumpTime(double seconds) { smoothAfterJumpTime = seconds; }
void AsyncFusionFilter::setSmoothFilterCutAngularSpeed(double value) { smoothFilterCutAngularSpeed = value; }

void AsyncFusionFilter::update_extero(const PoseT& pose, double confidence, bool jump) {
    if (!std::isfinite(pose.time) || !pose.R.allFinite() || !pose.t.allFinite() || !std::isfinite(confidence)) {
        FQ_LOG(fq::log::DEBUG) << "AsyncFusionFilter drops a pose with a non-finite time, rotation, translation or "
                                  "confidence";
        return;
    }
    if (confidence <= kLowConfidence) {
        lowConfidenceSeen = true;
        return;
    }
    const bool reloc = jump || lowConfidenceSeen;
    {
        std::lock_guard<std::mutex> lock(filterMutex);
        const fq::pfil::Extero extero(pose.time, fq::Transform_<double>(pose.R, pose.t), confidence);
        if (runBoth || mode == 0) lyap.addExtero(extero, reloc);
        if (runBoth || mode == 1) lyapLight.addExtero(extero, reloc);
    }
    ready = true;
    if (reloc) {
        const OutputState s = getStateAt(pose.time);
        std::lock_guard<std::mutex> lock(jumpMutex);
        jumpOffset = pose.t - s.pose.t;
        jumpTime = pose.time;
    }
    lowConfidenceSeen = false;
}

void AsyncFusionFilter::update_imu(const ImuData& sample) {
    if (!ready) return;
    const fq::pfil::Imu imu(sample);
    if (!fq::pfil::isFiniteSample(imu, false)) {
        FQ_LOG(fq::log::DEBUG) << "AsyncFusionFilter drops an IMU sample with a non-finite time, accelerometer or "
                                  "gyroscope";
        return;
    }
    std::lock_guard<std::mutex> lock(filterMutex);
    if (runBoth || mode == 0) lyap.addImu(imu);
    if (runBoth || mode == 1) lyapLight.addImu(imu);
}

AsyncFusionFilter::OutputState AsyncFusionFilter::getState() {
    std::lock_guard<std::mutex> lock(filterMutex);
    if (mode == 0) {
        if (runBoth) lyapLight.getLastState_();
        return lyap.getLastState_();
    }
    if (runBoth) lyap.getLastState_();
    return lyapLight.getLastState_();
}

void AsyncFusionFilter::setState(const OutputState& s) {
    std::lock_guard<std::mutex> lock(outputMutex);
    if (runBoth || mode == 0) {
        lyapState = s;
        lyapHistory.push_back(s);
    }
    if (runBoth || mode == 1) {
        lightState = s;
        lightHistory.push_back(s);
    }
}

AsyncFusionFilter::OutputState AsyncFusionFilter::state() {
    std::lock_guard<std::mutex> lock(outputMutex);
    return mode == 0 ? lyapState : lightState;
}

bool AsyncFusionFilter::updateState() {
    const double P = 1 / fetchingFrequency;
    if (!ready || nowFunction() < 0) {
        nextDeadline = 0;
        if (++notReadyCount % 1000 == 0 && fq::log::is_enabled(fq::log::VERBOSE))
            FQ_LOG(fq::log::VERBOSE) << "async filter not ready (" << nowFunction() << ")";
        return false;
    }
    if (nextDeadline <= 0) nextDeadline = clock.nowNs();
    const std::int64_t t0 = clock.nowNs();
    if (t0 < nextDeadline) clock.sleepUntilNs(nextDeadline);
    const double errorMs = static_cast<double>((clock.nowNs() - nextDeadline) / 1000) * 0.001;
    if (t0 < nextDeadline && errorMs > 0.5 * P * 1000) {  // more than half a period late
        if (lateWakeUpCount++ % 100 == 0)
            FQ_LOG(fq::log::DEBUG) << "async fusion filter bad sleep dt, sleep error: " << errorMs << " ms)";
    }
    nextDeadline += static_cast<std::int32_t>(P * 1e9);

    const OutputState S = getState();
    const double now = nowFunction();
    if (S.pose.time > now)
        FQ_LOG(fq::log::DEBUG) << "warning: now timestamp is older than last IMU timestamp: " << (S.pose.time - now);
    if (!ready) {
        FQ_LOG(fq::log::DEBUG) << "async filter not ready too ...";
        return false;
    }
    if (S.pose.time < 0) {
        if (noStateCount++ % 10 == 0 && fq::log::is_enabled(fq::log::VERBOSE))
            FQ_LOG(fq::log::VERBOSE) << "async filter not ready...";
        return false;
    }
    const double prev = lastStateTime;
    lastStateTime = S.pose.time;
    // Skipped for the first state after a start, whose predecessor time is unset (below 0).
    if (prev >= 0 && now - prev > kNoDataDelay) {
        ready = false;
        {
            std::lock_guard<std::mutex> lock(filterMutex);
            if (runBoth || mode == 0) lyap.clear();
            if (runBoth || mode == 1) lyapLight.clear();
        }
        FQ_LOG(fq::log::DEBUG) << couleur.red()
                               << "No data from 500ms (connection problem) ... considered as not ready, restart the "
                                  "fusion filter."
                               << couleur.reset() << " " << now << " " << prev;
        return false;
    }
    const double dt = now - S.pose.time;
    OutputState out = S;
    out.pose.time = S.pose.time + dt;
    out.pose.t = S.pose.t + dt * S.speed;
    apply_rotation(out.pose.R, dt * S.gyro);
    if (dt < 0) {
        if (fq::log::is_enabled(fq::log::DEBUG)) {
            std::ostringstream line;
            line << std::fixed << std::setprecision(5) << dt << " " << now;
            FQ_LOG(fq::log::DEBUG) << couleur.blue()
                                   << "below the prediction timestamp return the state as it is : " << line.str()
                                   << " " << S.pose.time << couleur.reset();
        }
        setState(out);
        return true;
    }
    const double Tj = smoothAfterJumpTime;
    if (Tj > 0) {
        std::lock_guard<std::mutex> lock(jumpMutex);
        if (jumpTime + Tj > out.pose.time) {
            const double r = (out.pose.time - jumpTime) / Tj;
            out.pose.t += (r - 1) * jumpOffset;
            if (r > jumpLogThreshold) {
                FQ_LOG(fq::log::DEBUG) << "Loop closure jump smoothing: " << r * 100 << "% ("
                                       << (out.pose.time - jumpTime) << "/" << Tj << ")";
                jumpLogThreshold += 0.24;
            }
        } else {
            jumpLogThreshold = 0;
        }
    }
    setState(out);
    return true;
}

AsyncFusionFilter::OutputState AsyncFusionFilter::getStateAt(double t) {
    OutputState base = OutputState::Zero();
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        const auto& history = mode == 0 ? lyapHistory : lightHistory;
        if (!history.empty()) {
            const auto it = std::partition_point(history.begin(), history.end(),
                                                 [t](const OutputState& s) { return s.pose.time < t; });
            base = it == history.begin() ? *it : *std::prev(it);
        }
    }
    return doPrediction(base, t - base.pose.time, 1, 0, 0, true);
}

AsyncFusionFilter::OutputState AsyncFusionFilter::getStateWithPred(double predictionTime, double linearGain, double angularGain,
                                                double extraTranslationTime) {
    if (!ready) {
        OutputState z = OutputState::Zero();
        z.pose.time = nowFunction();
        return z;
    }
    OutputState S = state();
    if (S.pose.time < 0) return OutputState::Zero();
    const double gap = nowFunction() - S.pose.time;
    if (std::abs(gap) > 0.1) {
        FQ_LOG(fq::log::ERROR) << "Error: get pose has a big time gap: " << gap;
        S.pose.time = -1;
        return S;
    }
    if (std::abs(gap) > 0.01) FQ_LOG(fq::log::DEBUG) << "warning: get pose has a big time gap: " << gap;
    return doPrediction(S, predictionTime + gap, linearGain, angularGain, extraTranslationTime, false);
}

AsyncFusionFilter::OutputState AsyncFusionFilter::doPrediction(const OutputState& S, double dt, double linearGain, double angularGain,
                                            double extraTranslationTime, bool limitDt) {
    if (!ready) {
        OutputState z = OutputState::Zero();
        z.pose.time = S.pose.time + dt;
        return z;
    }
    if (S.pose.time < 0) return OutputState::Zero();
    if (limitDt && std::abs(dt) > 0.7) {
        FQ_LOG(fq::log::DEBUG) << "Prediction is not reliable dt is too large (dt=" << dt << ")";
        return OutputState::Zero();
    }
    OutputState out = S;
    const double T = dt + extraTranslationTime;
    const double m = S.speed.cwiseProduct(S.linAcc).norm();
    const double wL = smoothStep(m, 0.0005, 0.1) * linearGain;
    out.pose.t = S.pose.t + S.speed * T + 0.5 * wL * S.linAcc * T * T;
    const double n = S.gyro.cwiseProduct(S.angAcc).norm();
    const Eigen::Vector3d alpha = smoothStep(n, 0.02, 0.04) * angularGain * S.angAcc;
    const Eigen::Vector3d w0 = S.gyro;
    const Eigen::Vector3d w1 = w0 + dt * alpha;
    // Body rates applied on the right: the second-order (coning) term is (1/12)(ω₀ × α)dt³.
    const Eigen::Vector3d theta = 0.5 * (w0 + w1) * dt + (1.0 / 12) * w0.cross(alpha) * dt * dt * dt +
                                  (1.0 / 240) * alpha.cross(alpha.cross(w0)) * std::pow(dt, 5);
    apply_rotation(out.pose.R, theta);
    out.gyro = dt != 0 ? Eigen::Vector3d(theta / dt) : S.gyro;
    out.pose.time = (std::round(dt * 1e6) + std::trunc(S.pose.time * 1e6)) * 1e-6;
    return out;
}

void AsyncFusionFilter::callbackLoop() {
    set_current_thread_name(kThreadName);
    if (fq::log::is_enabled(fq::log::DEBUG)) {
        std::ostringstream id;
        id << std::this_thread::get_id();
        FQ_LOG(fq::log::DEBUG) << "Start thread [" << kThreadName << "]: " << id.str();
    }
    while (!stopRequested) {
        try {
            if (updateState()) {
                if (result_callback) {
                    OutputState s = state();
                    s.poseFrom = FromLyapunovFilter;
                    result_callback(s);
                }
            } else {
                std::this_thread::sleep_for(ready ? std::chrono::microseconds(50) : std::chrono::microseconds(1000));
            }
        } catch (const std::exception& e) {
            const long second = static_cast<long>(w::elapsed_time());
            if (errorLogTime.exchange(second) != second)
                FQ_LOG(fq::log::ERROR) << "AsyncFusionFilter: a publication step failed: " << e.what();
        }
    }
}

void AsyncFusionFilter::start() {
    nextDeadline = 0;
    lastStateTime = -1;
    stopRequested = false;
    ready = false;
    setState(OutputState::Zero());
    callbackThread = std::thread([this] { callbackLoop(); });
}

void AsyncFusionFilter::kill() {
    {
        std::lock_guard<std::mutex> lock(filterMutex);
        if (runBoth || mode == 0) lyap.clear();
        if (runBoth || mode == 1) lyapLight.clear();
    }
    if (stopRequested.exchange(true)) return;
    if (callbackThread.joinable()) callbackThread.join();  // from the thread itself: std::system_error
    ready = false;
    setState(OutputState::Zero());
}

void AsyncFusionFilter::reset(bool restart) {
    kill();
    lowConfidenceSeen = false;
    if (restart) start();
}

}  // namespace w
