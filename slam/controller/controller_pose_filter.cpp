/*
 * Keeps two timelines under stateMutex: a history of states fused with optical poses, and a chain
 * propagated from the newest of them by IMU samples alone. Each IMU sample is buffered and extends
 * the chain. An optical pose arrives late, so it is fused against the buffered samples around its
 * time, after which the chain is rebuilt from the new state with the samples that follow. Queries
 * pick the history or the chain by time, then interpolate or predict. Both inputs pass through
 * workers, and the queued and done counts let a caller wait for them.
 */
#include "slam/controller/controller_pose_filter.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/filters/pose_filter_inputs.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace ctrl {

namespace {

// Admits one line a second per instance; the others are counted and reported with the next one.
class RateLimit {
public:
    // The number of lines suppressed since the last admitted one, or −1 to stay silent.
    long admit() {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        // The initial −1 admits the first call. With a line logged at 5000 ms, a call at 5999 is
        // counted and one at 6000 passes.
        std::int64_t last = lastMs_.load(std::memory_order_relaxed);
        if (last >= 0 && now - last < 1000) {
            suppressed_.fetch_add(1, std::memory_order_relaxed);
            return -1;
        }
        // Several threads can pass the window test together. The one that swaps the time logs; the
        // others count themselves as suppressed.
        if (!lastMs_.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
            suppressed_.fetch_add(1, std::memory_order_relaxed);
            return -1;
        }
        // Reading and zeroing in one step loses no increment made meanwhile by another thread.
        return suppressed_.exchange(0, std::memory_order_relaxed);
    }

private:
    std::atomic<std::int64_t> lastMs_{-1};
    std::atomic<long> suppressed_{0};
};

// These limits are shared by all filters of the process, so two controllers dropping the same kind
// of input share one line a second.
RateLimit badImuLog;
RateLimit badExteroLog;
RateLimit imuOverflowLog;

void warnDropped(RateLimit& limit, const char* what) {
    const long suppressed = limit.admit();
    if (suppressed >= 0)
        FQ_LOG(fq::log::WARNING) << "Controller pose filter: " << what << " dropped (" << suppressed
                                 << " more since the last report)";
}

const ControllerPoseFilter::Answer& noPose() {
    static const ControllerPoseFilter::Answer answer{w::PoseT(fq::Transform_<double>(), -1.0), 0.0};
    return answer;
}

Eigen::Matrix3d outputRotation(const ControllerPoseFilter::State& s) { return s.rotation * s.extR; }

ControllerPoseFilter::Answer poseOf(const ControllerPoseFilter::State& s, double t) {
    return {w::PoseT(fq::Transform_<double>(outputRotation(s), s.position), t), s.exteroConfidence};
}

// S1 is the newer state; t lies in [S0's time, S1's time].
ControllerPoseFilter::Answer interpolate(const ControllerPoseFilter::State& S0, const ControllerPoseFilter::State& S1,
                                         double t) {
    // With S0 at 1.00, S1 at 1.04 and t = 1.01, w0 is 0.75 and w1 0.25. Callers pass S0 strictly
    // older than t, so the divisor is positive.
    const double w0 = (S1.t - t) / (S1.t - S0.t);
    const double w1 = 1 - w0;
    const Eigen::Vector3d position = w0 * S0.position + w1 * S1.position;
    const Eigen::Matrix3d rotation = w::rotation_linear_interpolation(outputRotation(S0), outputRotation(S1), w1);
    const double confidence = w0 * S0.exteroConfidence + w1 * S1.exteroConfidence;
    return {w::PoseT(fq::Transform_<double>(rotation, position), t), confidence};
}

}  // namespace

ControllerPoseFilter::ControllerPoseFilter() {
    // Neither the IMU-to-pose rotation nor the gravity tilt is learnt here, and nothing of this
    // observer reaches the per-device calibration file.
    imuFilter.extRLearning = false;
    imuFilter.gravityDriftLearning = false;
    imuFilter.dynamicCalibration = false;
    // Copied after the flags are set, so both observers run with the same settings.
    exteroFilter = imuFilter;
    // Counted even when processing throws, so that a waiter is never left behind.
    struct Done {
        ControllerPoseFilter* filter;
        ~Done() { filter->inputDone(); }
    };
    imuWorker.setFunction([this](ImuData& sample) {
        // Declared first, hence destroyed last: the input counts as done only after processing has
        // returned and released stateMutex.
        const Done done{this};
        if (beforeImuSample) beforeImuSample(sample);
        processImu(sample);
    });
    exteroWorker.setFunction([this](ExteroItem& item) {
        const Done done{this};
        processExtero(item.first, item.second);
    });
}

// The worker functions capture this, so they must be stopped while the members they use still
// exist.
ControllerPoseFilter::~ControllerPoseFilter() {
    exteroWorker.stop();
    imuWorker.stop();
}

void ControllerPoseFilter::addImu(const ImuData& sample) {
    // A NaN time makes every ordering comparison false, which would mislead the searches by time
    // in the buffer and the chain.
    if (!std::isfinite(sample.time) || !sample.gyro.allFinite() || !sample.accel.allFinite()) {
        warnDropped(badImuLog, "IMU sample with a non-finite time or reading");
        return;
    }
    // Counted before queueing; a quick worker could otherwise push inputsDone past inputsQueued.
    inputQueued();
    const std::size_t dropped = imuWorker.process(sample, kMaxPendingImu);
    if (dropped == 0) return;
    // Dropped samples never reach the worker function that counts them, so without this
    // waitUntilIdle would block forever.
    inputDone(dropped);
    const long suppressed = imuOverflowLog.admit();
    if (suppressed >= 0)
        FQ_LOG(fq::log::WARNING) << "Controller pose filter: " << kMaxPendingImu
                                 << " IMU samples waiting, the oldest dropped (" << suppressed
                                 << " more since the last report)";
}

void ControllerPoseFilter::addExtero(const w::PoseT& pose, double confidence) {
    if (!std::isfinite(pose.time) || !pose.R.allFinite() || !pose.t.allFinite() || !std::isfinite(confidence)) {
        warnDropped(badExteroLog, "optical pose with non-finite values");
        return;
    }
    inputQueued();
    exteroWorker.process(ExteroItem(pose, confidence));
}

void ControllerPoseFilter::inputQueued() {
    std::lock_guard<std::mutex> lock(idleMutex);
    ++inputsQueued;
}

void ControllerPoseFilter::inputDone(std::size_t count) {
    {
        std::lock_guard<std::mutex> lock(idleMutex);
        inputsDone += count;
    }
    idleCondition.notify_all();
}

void ControllerPoseFilter::waitUntilIdle() const {
    std::unique_lock<std::mutex> lock(idleMutex);
    // The counts are read afresh at each wake-up, so inputs queued during the wait are waited for
    // too.
    idleCondition.wait(lock, [this] { return inputsDone == inputsQueued; });
}

void ControllerPoseFilter::appendIntegrated(const State& state) {
    // Tested before the push, because a full circular buffer overwrites its oldest state, the one
    // that directly follows the base.
    if (propagated.full()) integrationGap = true;
    propagated.push_back(state);
}

void ControllerPoseFilter::processImu(const ImuData& sample) {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Buffered even before any integration exists, since the first optical pose needs samples
    // around its time to start from.
    imuBuffer.push_back(sample);
    if (!hasIntegration) return;
    // Restarts from the end of the chain rather than from the filter's last state, because a
    // rebase may have replaced the chain since. The count is at least 1 here, so the index cannot
    // wrap.
    imuFilter.state = integrated(integratedCount() - 1);
    imuFilter.updateImu(fq::pfil::Imu(sample), false);
    appendIntegrated(imuFilter.state);
}

// The next rebase rebuilds the chain from imuBuffer alone, so the effect of this sample lasts only
// until then.
bool ControllerPoseFilter::integrate(const ImuData& sample) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!hasIntegration) return false;
    imuFilter.state = integrated(integratedCount() - 1);
    imuFilter.updateImu(fq::pfil::Imu(sample), false);
    appendIntegrated(imuFilter.state);
    return true;
}

// Discards what was propagated from the old base and replays the buffered samples from `first` on,
// which is how a late optical pose corrects the present. This leaves exteroFilter at the end of
// the chain, so a later replay must reload its state from the history.
void ControllerPoseFilter::rebaseIntegration(const State& state, std::size_t first) {
    integrationBase = state;
    propagated.clear();
    hasIntegration = true;
    integrationGap = false;
    exteroFilter.state = state;
    for (std::size_t k = first; k < imuBuffer.size(); ++k) {
        exteroFilter.updateImu(fq::pfil::Imu(imuBuffer[k]), false);
        appendIntegrated(exteroFilter.state);
    }
}

void ControllerPoseFilter::processExtero(const w::PoseT& pose, double confidence) {
    std::unique_lock<std::mutex> lock(stateMutex);
    // The stored negative time and the emptied history send the next valid pose to the
    // initialisation below. The chain is kept, but getPoseAt gives no pose while the history is
    // empty.
    if (pose.time < 0) {
        lastExtero = pose;
        lastExteroConfidence = confidence;
        stateHistory.clear();
        return;
    }
    // Without a sample strictly older than the pose, its time is not covered by the buffer, and
    // the pose is dropped.
    if (imuBuffer.empty() || !(imuBuffer.front().time < pose.time)) return;

    // Index after the newest buffered sample older than t; the buffer holds one such sample.
    const auto after = [this](double t) {
        // Scans from the newest end. For samples at 1.000, 1.004 and 1.008, t = 1.005 gives 2 and
        // t = 1.004 gives 1; the buffer size means that all are older than t.
        std::size_t k = imuBuffer.size();
        while (k > 0 && !(imuBuffer[k - 1].time < t)) --k;
        return k;
    };
    const double t0 = lastExtero.time;
    const double t1 = pose.time;
    // Replay needs a previous pose with its history, and samples reaching from before that pose up
    // to the new one. Otherwise the observer is initialised afresh.
    const bool replay = t0 >= 0 && !stateHistory.empty() && imuBuffer.front().time < t0 &&
                        t1 <= imuBuffer.back().time;
    if (replay) {
        // A pose older than the previous one with no sample buffered after that one has no
        // sample to pair with: dropped rather than fused at the previous pose's sample.
        if (t1 < t0 && !(imuBuffer.back().time > t0)) return;
        std::size_t k = after(t0);
        if (k == imuBuffer.size()) return;
        // Drops the IMU-only progress left by the last rebase and resumes from the last fused
        // state.
        exteroFilter.state = stateHistory.back();
        // Each sample between the two optical poses gets a pose interpolated at its time. With t0
        // = 1.00 and t1 = 1.03, a sample at 1.01 has b = 1/3. If t1 ≤ t0 the body never runs, as
        // samples from k on are not older than t0, so b never divides by zero.
        for (; k < imuBuffer.size() && imuBuffer[k].time < t1; ++k) {
            const double s = imuBuffer[k].time;
            const double b = (s - t0) / (t1 - t0);
            const fq::Transform_<double> between(w::rotation_linear_interpolation(lastExtero.R, pose.R, b),
                                                 (1 - b) * lastExtero.t + b * pose.t);
            exteroFilter.update(fq::pfil::Extero(s, between, (1 - b) * lastExteroConfidence + b * confidence),
                                fq::pfil::Imu(imuBuffer[k]));
            stateHistory.push_back(exteroFilter.state);
        }
        if (k == imuBuffer.size()) return;  // t1 is within the buffer, so not reached
        // The measured pose is fused at its own time with the first sample not older than it; the
        // same sample then starts the propagation in the rebase.
        exteroFilter.update(fq::pfil::Extero(t1, pose, confidence), fq::pfil::Imu(imuBuffer[k]));
        stateHistory.push_back(exteroFilter.state);
        rebaseIntegration(stateHistory.back(), k);
        lastExtero = pose;
        lastExteroConfidence = confidence;
        // Copied under stateMutex, as the history may change once it is released. Only a replay
        // publishes offsets; an initialisation leaves the earlier ones in place.
        const Eigen::Vector3d gyro = stateHistory.back().gyroOffset;
        const Eigen::Vector3d acc = stateHistory.back().accOffset;
        lock.unlock();
        std::lock_guard<std::mutex> offsetsLock(offsetsMutex);
        gyroOffset = gyro;
        accOffset = acc;
        return;
    }

    const std::size_t k = after(t1);
    // No sample at or after the pose: it is dropped and lastExtero stays as it was.
    if (k == imuBuffer.size()) return;
    lastExtero = pose;
    lastExteroConfidence = confidence;
    State state;
    state.init(fq::pfil::Imu(imuBuffer[k]), fq::pfil::Extero(t1, pose, confidence), exteroFilter);
    stateHistory.push_back(state);
    rebaseIntegration(state, k);
}

ControllerPoseFilter::Answer ControllerPoseFilter::getPoseAt(double t, State* state) const {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (stateHistory.empty() || !std::isfinite(t)) return noPose();
    const State& H = stateHistory.back();
    // Times after the newest fused state are answered from the propagated chain, earlier ones from
    // the history.
    if (t > H.t) {
        const std::size_t n = integratedCount();
        if (n == 0) return noPose();
        const State& L = integrated(n - 1);
        if (t > L.t) {
            const double dt = t - L.t;
            // A few ulps of slack, so that a query written as L's time + 0.05 is still answered.
            if (dt > kMaxPrediction * (1 + 1e-12)) return noPose();
            // The body rate, expressed in the output frame rotation·extR.
            const Eigen::Matrix3d W = L.extR.transpose() * L.angularRateSkew * L.extR;
            // Holds the last angular rate and velocity constant over dt. The increment multiplies
            // from the right because W is expressed in the output frame.
            const Eigen::Matrix3d rotation = outputRotation(L) * w::rotation_exp(dt * W);
            const Eigen::Vector3d position = L.position + dt * L.velocity;
            const double r = dt / kMaxPrediction;
            if (state) *state = L;
            // Confidence falls quadratically: a factor of 0.75 at 0.025 s and 0 at 0.05 s. The
            // clamp keeps the slack admitted above from making it negative.
            const double confidence = std::max(0.0, 1 - r * r) * L.exteroConfidence;
            return {w::PoseT(fq::Transform_<double>(rotation, position), t), confidence};
        }
        if (t == L.t) {
            if (state) *state = L;
            return poseOf(L, t);
        }
        // Runs from the second newest state down to the base, so the first state older than t and
        // its successor bracket t.
        for (std::size_t i = n - 1; i-- > 0;) {
            const State& S0 = integrated(i);
            if (!(S0.t < t)) continue;
            // Propagated states between the base and the oldest kept one were dropped.
            if (i == 0 && integrationGap) return noPose();
            const State& S1 = integrated(i + 1);
            if (state) *state = S1;
            return interpolate(S0, S1, t);
        }
        return noPose();
    }
    if (t == H.t) {
        if (state) *state = H;
        return poseOf(H, t);
    }
    // Interpolation needs a state strictly older than t, so the oldest kept time is answered only
    // if that state is also the newest.
    if (t <= stateHistory.front().t) return noPose();
    for (std::size_t i = stateHistory.size() - 1; i-- > 0;) {
        const State& S0 = stateHistory[i];
        if (!(S0.t < t)) continue;
        const State& S1 = stateHistory[i + 1];
        if (state) *state = S1;
        return interpolate(S0, S1, t);
    }
    return noPose();
}

void ControllerPoseFilter::getOffsets(Eigen::Vector3d& gyro, Eigen::Vector3d& acc) const {
    // A separate mutex lets this read proceed while a replay holds stateMutex. Both offsets are
    // zero until the first replay.
    std::lock_guard<std::mutex> lock(offsetsMutex);
    gyro = gyroOffset;
    acc = accOffset;
}

std::size_t ControllerPoseFilter::integratedStateCount() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return integratedCount();
}

}  // namespace ctrl
