/*
 * Poses and IMU samples from other threads enter the replaying filters under filterMutex, while
 * one paced thread reads back the newest state, carries it to nowFunction() and stores it under
 * outputMutex. Queries predict from those stored states, so a long replay does not hold them up.
 * The ready flag links the two sides: an accepted pose raises it, which opens the IMU input and
 * wakes the thread, and a data gap or a stop lowers it. A relocalising pose also records an offset
 * that the thread blends out over time. A negative state time marks a state without data.
 */
#include "slam/filters/async_fusion_filter.h"

#include "slam/core/rotation.h"
#include "slam/filters/input_checks.h"
#include "slam/filters/vio_trace.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/impl/time/clock.h"
#include "slam/impl/time/platform_time.h"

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
// Inclusive bound: a pose of confidence 5 is not fused, one of 5.1 is.
constexpr double kLowConfidence = 5;

// These counters thin out repeated log lines. They are atomic because the threads of several
// filters may increment them together.
std::atomic<long> notReadyCount{0};
std::atomic<long> noStateCount{0};
std::atomic<long> lateWakeUpCount{0};
std::atomic<long> errorLogTime{0};  // whole seconds of the last ERROR of the loop

// The statistics below are shared by every filter of the process.

// Wake-up errors (ms), kept while the console is at VERBOSE.
struct WakeUpStatistics {
    std::mutex mutex;
    // Start values outside the expected range, so that the first error replaces both: after 0.08
    // ms alone, minimum and maximum are both 0.08.
    double minimum = 10'000'000, maximum = -1, sum = 0;
    long count = 0;
} wakeUpStatistics;

// Durations (s) of the filter reads of the paced step.
struct ReadStatistics {
    std::mutex mutex;
    long count = 0, slow = 0;
    double total = 0, maximum = 0;
} readStatistics;

// The first extrapolated time; later ones earlier than it are reported.
struct FirstPrediction {
    std::mutex mutex;
    bool set = false;
    double time = 0;
} firstPrediction;

// Image-plane jitter between consecutive accepted poses, in pixels of a 3350-pixel focal length.
struct JitterStatistics {
    std::mutex mutex;
    bool hasPrevious = false;
    Eigen::Matrix3d R0 = Eigen::Matrix3d::Identity();
    Eigen::Vector3d T0 = Eigen::Vector3d::Zero();
    double maximum = 0;
    long count = 0;
} jitterStatistics;

// Relaxed order is enough, since the level gates diagnostics and no other data is published
// through it.
int consoleLevel() { return fq::log::priv::loggerStaticsSingleton().console_level.load(std::memory_order_relaxed); }

double monotonicSeconds() { return static_cast<double>(fq::platform::monotonic_ns()) * 1e-9; }

// Stops a wait probe started at `requested` (monotonic seconds) and starts the call probe.
void probeLocked(TicToc& wait, TicToc& call, double requested) {
    // The caller takes the request time before locking and it is written into the probe here, with
    // the mutex held. Calling tic() before the lock would let two waiting threads overwrite each
    // other's start.
    wait.start = requested;
    wait.toc();
    call.tic();
}

// Every nth call while the console is at DEV: both probes displayed, their maxima reset.
void displayProbes(long calls, long every, TicToc& a, TicToc* b) {
    if (calls % every != 0) return;
    a.force_disp();
    a.max = 0;
    if (b) {
        b->force_disp();
        b->max = 0;
    }
}

// Reports and empties the window once it holds more samples than the frequency, so about once a
// second for one filter: at 500 Hz, on the 501st sample.
void recordWakeUpError(double errorMs, double frequency) {
    std::lock_guard<std::mutex> lock(wakeUpStatistics.mutex);
    auto& w = wakeUpStatistics;
    w.minimum = std::min(w.minimum, errorMs);
    w.maximum = std::max(w.maximum, errorMs);
    w.sum += errorMs;
    if (++w.count > frequency) {
        FQ_LOG(fq::log::VERBOSE) << "wait avg. error: " << w.sum / static_cast<double>(w.count)
                                 << " ms (min=" << w.minimum << " max=" << w.maximum << ")";
        w.count = 0;
        w.minimum = 10'000'000;
        w.maximum = -1;
        w.sum = 0;
    }
}

void recordReadDuration(double d, double P) {
    std::lock_guard<std::mutex> lock(readStatistics.mutex);
    auto& r = readStatistics;
    ++r.count;
    r.total += d;
    r.maximum = std::max(r.maximum, d);
    const double mean = r.total / static_cast<double>(r.count);
    if (d > P * 0.5) {
        ++r.slow;
        FQ_LOG(fq::log::VERBOSE) << "warning: get state take too much time: " << d << " (target dt=" << P
                                 << ") n=" << r.slow << " avg=" << mean << " max=" << r.maximum;
    }
    if (r.count % 500 == 0)
        FQ_LOG(fq::log::VERBOSE) << "timing get_state : " << d << " (target dt=" << P << ") n=" << r.slow
                                 << " avg=" << mean << " max=" << r.maximum;
}

void checkPredictedTime(double predicted, double dt) {
    std::lock_guard<std::mutex> lock(firstPrediction.mutex);
    if (!firstPrediction.set) {
        firstPrediction.set = true;
        firstPrediction.time = predicted;
    } else if (predicted < firstPrediction.time) {
        FQ_LOG(fq::log::DEBUG) << couleur.yellow() << "warning: after prediction prediction last is newer than current: "
                               << (firstPrediction.time - predicted) << " delta_t=" << dt << couleur.reset();
    }
}

void recordJitter(const Eigen::Matrix3d& R, const Eigen::Vector3d& T) {
    std::lock_guard<std::mutex> lock(jitterStatistics.mutex);
    auto& j = jitterStatistics;
    if (!j.hasPrevious) {  // the first pose is its own predecessor
        j.hasPrevious = true;
        j.R0 = R;
        j.T0 = T;
    }
    const Eigen::Vector3d p = R.transpose() * j.R0 * Eigen::Vector3d::UnitZ() + (j.T0 - T);
    // With equal translations, a turn of 0.001 rad about the x or y axis gives about 3350 * 0.001
    // = 3.35 pixels.
    const double jitter = (3350 * Eigen::Vector2d(p.x(), p.y()) / p.z()).norm();
    if (!std::isnan(jitter)) j.maximum = std::max(j.maximum, jitter);
    // The count is compared before it is incremented, so the maximum is reported and reset on the
    // 42nd pose of a window.
    if (j.count++ > 40) {
        FQ_LOG(fq::log::VERBOSE) << "Vslam Jitter : " << j.maximum << " pixels";
        j.maximum = 0;
        j.count = 0;
    }
    j.R0 = R;
    j.T0 = T;
}

// Raised-cosine ramp from 0 at low to 1 at high, flat at both ends, so a weight built from it
// fades in without a step. For example, x = 0.03 between 0.02 and 0.04 gives (1 - cos(pi / 2)) / 2
// = 0.5. low must be less than high, otherwise the division can be by zero.
double smoothStep(double x, double low, double high) {
    if (x < low) return 0;
    if (x > high) return 1;
    return (1 - std::cos((x - low) * M_PI / (high - low))) / 2;
}

}  // namespace

// Both functions count from the epoch of std::chrono::steady_clock, so a deadline computed from
// nowNs can go straight to sleepUntilNs. Pacing uses this clock and state times use nowFunction;
// the two are not compared with each other.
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

// No thread is launched here: stopRequested starts as true, and publication begins with
// reset(true).
AsyncFusionFilter::AsyncFusionFilter(SteadyClock clock_) : clock(std::move(clock_)) {}

// Destroying a std::thread that is still joinable terminates the process, hence the second check
// after kill.
AsyncFusionFilter::~AsyncFusionFilter() {
    kill();
    if (callbackThread.joinable()) callbackThread.join();  // launched after a timed-out kill
}

void AsyncFusionFilter::setDeviceUuid(const std::string& uuid, const std::string& directory) {
    deviceUuid = uuid;
    lyap.filter.setDeviceUuid(uuid, directory);
}

void AsyncFusionFilter::setFetchingFrequency(double hz) {
    // At the 0.5 Hz limit the period is 2,000,000,000 ns, which still fits the 32-bit maximum of
    // 2,147,483,647. The finiteness test is needed as well, because a NaN compares false with 0.5
    // and an infinite frequency would give a period of 0.
    if (!std::isfinite(hz) || hz < 0.5) {  // below 0.47 Hz the 32-bit period overflows
        FQ_LOG(fq::log::ERROR) << "AsyncFusionFilter: fetching frequency " << hz
                               << " Hz refused (0.5 Hz at least), kept " << fetchingFrequency << " Hz";
        return;
    }
    fetchingFrequency = hz;
}

// The values go to the Lyapunov filter alone; lyapLight is not affected.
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
// Zero or a negative value turns the jump smoothing of updateState off.
void AsyncFusionFilter::setSmoothAfterJumpTime(double seconds) { smoothAfterJumpTime = seconds; }
void AsyncFusionFilter::setSmoothFilterCutAngularSpeed(double value) { smoothFilterCutAngularSpeed = value; }

void AsyncFusionFilter::update_extero(const PoseT& pose, double confidence, bool jump) {
    // Tested before the confidence bound, because a NaN confidence compares false with it and
    // would otherwise be fused.
    if (!std::isfinite(pose.time) || !pose.R.allFinite() || !pose.t.allFinite() || !std::isfinite(confidence)) {
        FQ_LOG(fq::log::DEBUG) << "AsyncFusionFilter drops a pose with a non-finite time, rotation, translation or "
                                  "confidence";
        return;
    }
    if (confidence <= kLowConfidence) {
        // The mark stays set until a pose is accepted, so one weak pose or a run of them has the
        // same effect on the next good one.
        lowConfidenceSeen = true;
        return;
    }
    const bool reloc = jump || lowConfidenceSeen;
    {
        // The level is read once, so a change of level during the call cannot stop a probe that
        // was not started.
        const bool timed = consoleLevel() >= fq::log::DEV;
        const double requested = timed ? monotonicSeconds() : 0;
        std::lock_guard<std::mutex> lock(filterMutex);
        if (timed) probeLocked(exteroWaitProbe, exteroProbe, requested);
        const fq::pfil::Extero extero(pose.time, fq::Transform_<double>(pose.R, pose.t), confidence);
        if (runBoth || mode == 0) lyap.addExtero(extero, reloc);
        if (runBoth || mode == 1) lyapLight.addExtero(extero, reloc);
        if (timed) {
            exteroProbe.toc();
            displayProbes(++exteroCalls, 50, exteroProbe, &exteroWaitProbe);
        }
    }
    // Ready before the jump's state is read (a filter not ready predicts nothing), but the waiting
    // thread is woken only once the jump is recorded: it must not publish the first fused state
    // without the jump's smoothing.
    const bool first = !ready.exchange(true);
    recordJitter(pose.R, pose.t);
    if (reloc) {
        // The published trajectory predicted to the time of the new pose gives the position that
        // readers would have seen. The call takes outputMutex, so it comes before jumpMutex is
        // locked.
        const OutputState s = getStateAt(pose.time);
        std::lock_guard<std::mutex> lock(jumpMutex);
        // New position minus published one: published x = 1.0 and measured x = 1.3 give an offset
        // of 0.3. Rotation has no such offset and is not smoothed.
        jumpOffset = pose.t - s.pose.t;
        jumpTime = pose.time;
    }
    lowConfidenceSeen = false;
    if (first) signalReadyChanged();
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
    const bool timed = consoleLevel() >= fq::log::DEV;
    if (timed) imuProbe.tic();
    if (runBoth || mode == 0) lyap.addImu(imu);
    if (runBoth || mode == 1) lyapLight.addImu(imu);
    if (timed) {
        imuProbe.toc();
        displayProbes(++imuCalls, 500, imuProbe, nullptr);
    }
    // The Lyapunov filter's state right after each sample; a full replay per sample.
    if (mode == 0 && fq::log::priv::csvSaveSingleton().csv_level.load() >= fq::log::DEBUG) {
        const OutputState s = lyap.getLastState_();
        if (s.pose.time >= 0) fq::pfil::appendVioTraceRow("vio_before_prediction.csv", s.pose);
    }
}

// With runBoth set, both filters are replayed, but the state returned is that of the filter chosen
// by mode.
AsyncFusionFilter::OutputState AsyncFusionFilter::getState() {
    const bool timed = consoleLevel() >= fq::log::DEV;
    const double requested = timed ? monotonicSeconds() : 0;
    std::lock_guard<std::mutex> lock(filterMutex);
    if (timed) probeLocked(getWaitProbe, getProbe, requested);
    OutputState out;
    if (mode == 0) {
        if (runBoth) lyapLight.getLastState_();
        out = lyap.getLastState_();
    } else {
        if (runBoth) lyap.getLastState_();
        out = lyapLight.getLastState_();
    }
    if (timed) {
        getProbe.toc();
        displayProbes(++getCalls, 500, getProbe, &getWaitProbe);
    }
    return out;
}

// With runBoth set, the same state goes into both slots and both histories. A full history
// overwrites its oldest entry: 1000 entries span about 2 s at 500 Hz.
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

// The state is carried to the current time with constant speed and constant body rate, then
// corrected for a recent jump. On a false return nothing new has been stored, and the previously
// published state stays in place.
bool AsyncFusionFilter::updateState() {
    const double P = 1 / fetchingFrequency;
    if (!ready || nowFunction() < 0) {
        // Clearing the deadline makes pacing start afresh from the current time once data arrives,
        // instead of running through the periods missed meanwhile.
        nextDeadline = 0;
        if (++notReadyCount % 1000 == 0 && fq::log::is_enabled(fq::log::VERBOSE))
            FQ_LOG(fq::log::VERBOSE) << "async filter not ready (" << nowFunction() << ")";
        return false;
    }
    if (nextDeadline <= 0) nextDeadline = clock.nowNs();
    const std::int64_t t0 = clock.nowNs();
    if (t0 < nextDeadline) clock.sleepUntilNs(nextDeadline);
    // The integer division cuts the error to whole microseconds: 1,234,567 ns becomes 1234 and
    // then 1.234 ms.
    const double errorMs = static_cast<double>((clock.nowNs() - nextDeadline) / 1000) * 0.001;
    if (consoleLevel() >= fq::log::VERBOSE) recordWakeUpError(errorMs, fetchingFrequency);
    // t0 was taken before the sleep, so a step that already arrived after its deadline is not
    // counted as a bad sleep.
    if (t0 < nextDeadline && errorMs > 0.5 * P * 1000) {  // more than half a period late
        if (lateWakeUpCount++ % 100 == 0)
            FQ_LOG(fq::log::DEBUG) << "async fusion filter bad sleep dt, sleep error: " << errorMs << " ms)";
    }
    // The next deadline follows from the previous one and not from the current time, so wake-up
    // errors do not add up. After a long step, the following ones run without sleeping until the
    // schedule is caught up.
    nextDeadline += static_cast<std::int32_t>(P * 1e9);

    const std::int64_t t1 = clock.nowNs();
    const OutputState S = getState();
    // Read after getState, so that the extrapolation below also covers the time spent in the
    // replay.
    const double now = nowFunction();
    const double d = static_cast<double>((clock.nowNs() - t1) / 1000) / 1e6;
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
    recordReadDuration(d, P);
    const double prev = lastStateTime;
    lastStateTime = S.pose.time;
    // Skipped for the first state after a start, whose predecessor time is unset (below 0).
    if (prev >= 0 && now - prev > kNoDataDelay) {
        // Lowered before the filters are cleared, so that IMU samples arriving from here on are
        // refused until a pose is accepted again. Queries return a null state meanwhile.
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
    checkPredictedTime(out.pose.time, dt);
    // A state newer than the creator's clock has been carried back to it by the negative dt; it is
    // published without the jump smoothing.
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
            // r grows from 0 at the jump to 1 after Tj seconds, and the part (1 - r) of the offset
            // is taken off. With an offset of 0.3 and a fused x of 1.3, the output is 1.0 at r =
            // 0, 1.15 at r = 0.5 and 1.3 at the end, so the published position does not leap.
            const double r = (out.pose.time - jumpTime) / Tj;
            out.pose.t += (r - 1) * jumpOffset;
            // The threshold climbs by 0.24 from 0, so one smoothing logs at most five lines, past
            // 0, 24, 48, 72 and 96 %.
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
            // The binary search relies on the history being ordered by time.
            const auto it = std::partition_point(history.begin(), history.end(),
                                                 [t](const OutputState& s) { return s.pose.time < t; });
            // With states at 1.000, 1.002 and 1.004, t = 1.003 selects 1.002 and predicts 0.001 s
            // forward. When no state is earlier than t, the oldest one is predicted backward.
            base = it == history.begin() ? *it : *std::prev(it);
        }
    }
    return doPrediction(base, t - base.pose.time, 1, 0, 0, true);
}

// The age of the published state is added to the horizon: a state 0.002 s old and a predictionTime
// of 0.02 give a step of 0.022 s. The failures differ: not ready gives a null state stamped with
// the current clock, while a gap above 0.1 s in either direction keeps the pose and sets its time
// to -1.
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

// Pose, time and gyro are advanced, while speed and both accelerations stay those of S.
// extraTranslationTime lengthens the translation alone, leaving rotation and time stamp at dt.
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
    // The product is taken per axis, so the acceleration term fades out when speed or acceleration
    // is near zero on each axis. A speed of 0.5 with 0.4 along the same axis gives 0.2, above 0.1,
    // hence full weight.
    const double m = S.speed.cwiseProduct(S.linAcc).norm();
    const double wL = smoothStep(m, 0.0005, 0.1) * linearGain;
    out.pose.t = S.pose.t + S.speed * T + 0.5 * wL * S.linAcc * T * T;
    const double n = S.gyro.cwiseProduct(S.angAcc).norm();
    // With an angular gain of 0, as getStateAt passes, alpha vanishes and the rotation below
    // reduces to gyro * dt.
    const Eigen::Vector3d alpha = smoothStep(n, 0.02, 0.04) * angularGain * S.angAcc;
    const Eigen::Vector3d w0 = S.gyro;
    const Eigen::Vector3d w1 = w0 + dt * alpha;
    // Body rates applied on the right: the second-order (coning) term is (1/12)(ω₀ × α)dt³.
    const Eigen::Vector3d theta = 0.5 * (w0 + w1) * dt + (1.0 / 12) * w0.cross(alpha) * dt * dt * dt +
                                  (1.0 / 240) * alpha.cross(alpha.cross(w0)) * std::pow(dt, 5);
    apply_rotation(out.pose.R, theta);
    // The mean rate over the step, which reproduces theta when applied for dt; a zero step keeps
    // the measured rate and avoids 0 / 0.
    out.gyro = dt != 0 ? Eigen::Vector3d(theta / dt) : S.gyro;
    // The stamp falls on whole microseconds, up to floating-point precision: 12.3456789 s and dt =
    // 0.0012344 s give 12345678 + 1234 = 12346912, or 12.346912 s.
    out.pose.time = (std::round(dt * 1e6) + std::trunc(S.pose.time * 1e6)) * 1e-6;
    return out;
}

namespace {

// At most one line per second: a failing step repeats at the publication rate.
void logLoopError(const char* what) {
    const long second = static_cast<long>(w::elapsed_time());
    // The exchange is atomic, so when several filters fail within the same second, one of them
    // writes the line.
    if (errorLogTime.exchange(second) != second)
        FQ_LOG(fq::log::ERROR) << "AsyncFusionFilter: a publication step failed: " << what;
}

}  // namespace

void AsyncFusionFilter::signalReadyChanged() {
    // Taking the lock orders the flag's change before a waiter's check of it: no lost wake-up.
    { std::lock_guard<std::mutex> lock(readyMutex); }
    readyChanged.notify_all();
}

void AsyncFusionFilter::waitUntilReady() {
    // Bounded all the same: a stop or a first pose is signalled, this only caps a missed one.
    constexpr std::int64_t kNotReadyWaitNs = 100'000'000;
    const std::function<bool()> done = [this] { return ready.load() || stopRequested.load(); };
    std::unique_lock<std::mutex> lock(readyMutex);
    // Checked with the lock held, so a flag raised before the wait begins is noticed without
    // sleeping.
    if (done()) return;
    if (clock.waitForNs)
        clock.waitForNs(readyChanged, lock, kNotReadyWaitNs, done);
    else
        readyChanged.wait_for(lock, std::chrono::nanoseconds(kNotReadyWaitNs), done);
}

// An exception leaving a thread function terminates the process, so both updateState and the
// result callback run inside the try block, and the loop goes on after a failure.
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
                    // Set on the copy handed to the callback; the stored state and the history
                    // keep their own value.
                    s.poseFrom = FromLyapunovFilter;
                    result_callback(s);
                }
            } else if (ready) {
                // Reached, for instance, when nowFunction is still negative: updateState then
                // returns before its paced sleep, and without this pause the loop would spin.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            } else {
                waitUntilReady();
            }
        } catch (const std::exception& e) {
            logLoopError(e.what());
        } catch (...) {
            logLoopError("unknown exception");
        }
    }
}

// The old thread is joined first, since assigning to a joinable std::thread terminates the
// process. The stop flag must be lowered before the new thread exists, or its loop would end at
// once, and threadLaunched is raised last so that kill joins a thread that is already assigned.
void AsyncFusionFilter::start() {
    // A thread that a timed-out kill left behind has seen the stop flag: it ends at once.
    if (callbackThread.joinable()) callbackThread.join();
    nextDeadline = 0;
    lastStateTime = -1;
    stopRequested = false;
    ready = false;
    setState(OutputState::Zero());
    callbackThread = std::thread([this] { callbackLoop(); });
    threadLaunched = true;
}

void AsyncFusionFilter::kill() {
    {
        std::lock_guard<std::mutex> lock(filterMutex);
        if (runBoth || mode == 0) lyap.clear();
        if (runBoth || mode == 1) lyapLight.clear();
    }
    // The flag is true before the first start, so a kill with nothing running ends here with the
    // filters cleared. The exchange also lets just one of two concurrent calls go on to the join.
    if (stopRequested.exchange(true)) return;
    signalReadyChanged();
    // A start running on another thread may not have created its thread yet.
    const double waitStart = w::elapsed_time();
    while (!threadLaunched && w::elapsed_time() - waitStart < 0.5) w::tempo(1);
    if (threadLaunched) {
        callbackThread.join();  // from the thread itself: std::system_error
        threadLaunched = false;
    }
    // After the join, so that the thread's last step cannot overwrite the null state stored here.
    ready = false;
    setState(OutputState::Zero());
}

void AsyncFusionFilter::reset(bool restart) {
    kill();
    // A low-confidence mark from the previous run must not turn the first pose of the next one
    // into a relocalisation.
    lowConfidenceSeen = false;
    if (restart) start();
}

}  // namespace w
