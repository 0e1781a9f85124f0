/*
 * Stores IMU samples and poses by time and turns them into one filter state on demand. An IMU
 * sample opens a slot in syncedInputs; a pose close enough to its predecessor fills the slots
 * between the two with interpolated poses and drops the saved states from that interval on.
 * getLastState_ then resumes from the newest state left, runs the wrapped filter over the later
 * slots and saves a state after each. Adding input is thus bookkeeping, and integration waits
 * until an output is asked for.
 */
#include "slam/filters/unordered_pose_filter.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/filters/input_checks.h"
#include "slam/filters/vio_trace.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/impl/time/clock.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iomanip>
#include <mutex>

namespace fq::pfil {

namespace {

constexpr double kSpreadLimit = 0.1;  // s: poses closer than this to their predecessor are spread
// In seconds: a replay starts this far past the saved state's time, so an input at that very time
// is not applied twice.
constexpr double kReplayMargin = 0.000001;

bool devConsole() { return fq::log::priv::loggerStaticsSingleton().console_level.load() >= fq::log::DEV; }
bool csvOn() { return fq::log::priv::csvSaveSingleton().csv_level.load() >= fq::log::DEBUG; }

// Rows of the traces that carry the instance's name: CSV on and the console at DEV.
bool namedTraces() { return csvOn() && devConsole(); }

void traceRow(const std::string& file, const char* header, double t, const Eigen::Matrix3d& R,
              const Eigen::Vector3d& p) {
    fq::log::csv_init(file, header);
    fq::log::csv_append(file, w::elapsed_time(), t, w::rotation_to_euler(R), p);
}

// Fills a slot that has only an IMU sample: the zero confidence keeps getLastState_ on its
// IMU-only branch until addExtero writes a pose there.
Extero noExtero() { return Extero(-1, fq::Transform_<double>(), 0); }

}  // namespace

template <class F>
UnorderedPoseFilter<F>::UnorderedPoseFilter(std::string name_)
    : stateBefore([](const typename F::State& s, double t) { return s.t < t ? 1.0 : 0.0; }),
      imuBefore([](const Imu& imu, double t) { return imu.t < t ? 1.0 : 0.0; }),
      name(std::move(name_)) {}

template <class F>
void UnorderedPoseFilter<F>::clear() {
    filter.clear();
    states.clear();
    imus.clear();
    exteros.clear();
    syncedInputs.clear();
}

// A sample older than the newest saved state gets its slot but does not affect the output until a
// pose rewinds the states to before it, because the replay only looks forward from the newest
// state.
template <class F>
void UnorderedPoseFilter<F>::addImu(Imu imu) {
    if (!std::isfinite(imu.t)) {  // a NaN key would break the map's ordering
        FQ_LOG(fq::log::DEBUG) << "UnorderedPoseFilter " << name << " drops an IMU sample with a non-finite time";
        return;
    }
    imus.push_back(imu);
    remove_old(syncedInputs);
    if (namedTraces()) {
        const std::string file = "unordered_pose_filter_imu_inputs_" + name + ".csv";
        fq::log::csv_init(file, "t_pc,t,ax,ay,az,gx,gy,gz");
        fq::log::csv_append(file, w::elapsed_time(), imu.t, imu.acc, imu.gyro);
    }
    const auto it = syncedInputs.lower_bound(imu.t);
    if (it != syncedInputs.end() && it->first == imu.t) {
        // Only the IMU half is replaced, so a pose or reloc flag already in the slot survives a
        // repeated sample.
        it->second.imu = imu;
        return;
    }
    syncedInputs.emplace_hint(it, imu.t, SyncedInput{imu.t, noExtero(), imu});
}

template <class F>
void UnorderedPoseFilter<F>::addExtero(Extero extero, bool reloc) {
    if (!std::isfinite(extero.t) || !isFinitePose(extero) || !std::isfinite(extero.confidence)) {
        FQ_LOG(fq::log::DEBUG) << "UnorderedPoseFilter " << name
                               << " drops a pose with a non-finite time, rotation, translation or confidence";
        return;
    }
    extero.reloc = reloc;
    exteros.emplace_hint(exteros.end(), extero.t, extero);  // an extero of the same time stays
    if (namedTraces()) {
        traceRow("unordered_pose_filter_extero_intputs_" + name + ".csv", "t,timestamp,pitch,yaw,roll,x,y,z,n,delay,d_rot",
                 extero.t, extero.pose.R, extero.pose.t);
    }
    if (reloc) {
        if (syncedInputs.empty()) return;
        // The flag goes to the first slot at or after the pose, or to the newest slot when the
        // pose is ahead of the IMU data: with slots at 1.00 and 1.01, poses at 1.004 and 1.05 both
        // mark 1.01. The pose itself is not copied, and the replay heeds the flag only in a slot
        // with positive confidence.
        auto it = syncedInputs.lower_bound(extero.t);
        if (it == syncedInputs.end()) it = std::prev(it);
        it->second.extero.reloc = true;
        return;
    }
    if (!(extero.confidence > 0)) return;
    const auto r = exteros.lower_bound(extero.t);
    if (r == exteros.begin()) return;
    auto p = std::prev(r);
    while (!(p->second.confidence > 0) && p != exteros.begin()) --p;
    const Extero& right = r->second;
    const Extero& left = p->second;
    if (right.t - left.t < kSpreadLimit) {
        if ((left.confidence <= 5 || right.confidence <= 5) && fq::log::is_enabled(fq::log::VERBOSE))
            FQ_LOG(fq::log::VERBOSE) << "add strange input : " << left.confidence << " " << right.confidence;
        const bool trace = namedTraces();
        // Rewrites the slots in (left, right]; one at left.t belongs to the interval before. Map
        // keys are distinct, so the division is by a positive time. For poses at 1.00 and 1.05,
        // the slot at 1.01 gets f = 0.2: 80% of the left position and 20% of the right.
        for (auto s = syncedInputs.upper_bound(left.t); s != syncedInputs.end() && s->first <= right.t; ++s) {
            const double f = std::min((s->first - left.t) / (right.t - left.t), 1.0);
            // The reloc flag is not touched, so a jump marked earlier still takes place at this
            // slot.
            Extero& e = s->second.extero;
            e.t = s->first;
            e.pose.R = w::rotation_linear_interpolation(left.pose.R, right.pose.R, f);
            e.pose.t = (1 - f) * left.pose.t + f * right.pose.t;
            e.confidence = (left.confidence + right.confidence) * 0.5;
            if (trace) {
                traceRow("unrodered_pose_filter_smoothed_extero_inputs_" + name + ".csv", "t,timestamp,pitch,yaw,roll,x,y,z",
                         s->first, e.pose.R, e.pose.t);
            }
        }
        // The saved states from the interval's start on are replayed with the new poses.
        const auto first = std::partition_point(states.begin(), states.end(), [&](const typename F::State& st) {
            return stateBefore(st, left.t) > 0;
        });
        const auto n = std::distance(first, states.end());
        if (n > 100 && first != states.end() && fq::log::is_enabled(fq::log::VERBOSE)) {
            FQ_LOG(fq::log::VERBOSE) << "warning: remove states: " << std::fixed << std::setprecision(4) << first->t
                                     << " " << n;
        }
        // Nothing is erased when even the oldest state is not before left.t, so one always
        // remains. With states at 1.00, 1.01 and 1.02 and left.t = 1.01, only 1.00 is kept;
        // getLastState_ then initialises again, since it replays from two states or more.
        if (first != states.begin() && first != states.end()) states.erase(first, states.end());
    }
    remove_old(exteros);
}

template <class F>
OutputState UnorderedPoseFilter<F>::outputOf(const typename F::State& s, double confidence) const {
    OutputState out = OutputState::Zero();
    out.pose = s.getPoseInExteroWorldFrame();
    out.speed = s.getSpeedInExteroWorldFrame();
    out.linAcc = s.getLinearAccelerationInExteroWorldFrame();
    out.gyro = s.getCorrectedGyro();
    out.accOffset = s.getAccOffset();
    out.gyroOffset = s.getGyroOffset();
    out.confidence = confidence;
    out.poseFrom = w::FromStereo;
    return out;
}

template <class F>
OutputState UnorderedPoseFilter<F>::getLastState_() {
    if (exteros.empty() || syncedInputs.empty()) return OutputState::Zero();
    // Shared by every filter of this type; only run while the console is at DEV.
    static std::mutex timerMutex;
    static TicToc replayTimer("get_output_state_1");
    static TicToc readTimer("get_output_state_2");
    static std::atomic<long> calls{0};
    // Read once, so that tic and toc stay paired if the console level changes during the call.
    const bool timed = devConsole();
    if (timed) {
        std::lock_guard<std::mutex> lock(timerMutex);
        replayTimer.tic();
    }

    if (states.size() <= 1) {
        // With fewer than two states, the newest slot that has a pose starts the filter afresh and
        // older slots are ignored. Each such call adds one state, so after clear() the first two
        // successful calls both come through here.
        for (auto it = syncedInputs.rbegin(); it != syncedInputs.rend(); ++it) {
            if (!(it->second.extero.confidence > 0)) continue;
            filter.clear();
            filter.update(it->second.extero, it->second.imu);
            states.push_back(filter.state);
            return outputOf(states.back(), it->second.extero.confidence);
        }
        return OutputState::Zero();
    }

    // Winds the filter back to the newest saved state; otherwise the effect of states erased by
    // addExtero would live on in filter.state.
    filter.state = states.back();
    const bool trace = namedTraces();
    const bool vioTrace = csvOn();
    for (auto it = syncedInputs.lower_bound(filter.state.t + kReplayMargin); it != syncedInputs.end(); ++it) {
        const SyncedInput& s = it->second;
        const bool withExtero = s.extero.confidence > 0;
        if (withExtero) {
            if (s.extero.reloc) {
                filter.state.reloc(s.imu, s.extero, filter.gravity);
            } else {
                filter.update(s.extero, s.imu);
            }
            if (vioTrace) appendVioTraceRow("vio_before_imu_integ.csv", filter.state.getPoseInExteroWorldFrame());
        } else {
            filter.updateImu(s.imu, false);
        }
        states.push_back(filter.state);
        if (trace) {
            const std::string file = "unordered_pose_filter_updates_" + name + ".csv";
            fq::log::csv_init(file, "t,timestamp,pitch,yaw,roll,x,y,z,vx,vy,vz,imu_only");
            fq::log::csv_append(file, w::elapsed_time(), s.t, w::rotation_to_euler(filter.state.getRotationInExteroWorldFrame()),
                                filter.state.getPositionInExteroWorldFrame(), filter.state.getSpeedInExteroWorldFrame(),
                                withExtero ? 0 : 1);
        }
    }
    if (timed) {
        std::lock_guard<std::mutex> lock(timerMutex);
        replayTimer.toc();
        readTimer.tic();
    }

    const typename F::State s = filter.state;
    double confidence = -1.0;
    const Extero& newest = exteros.rbegin()->second;
    const double poseTime = s.getPoseInExteroWorldFrame().time;
    // While integration is suspended, the confidence is withheld once the newest pose is 0.05 s or
    // more behind the state: with the state at 10.00, a pose at 9.96 still passes on its
    // confidence, one at 9.94 leaves −1.
    if (!s.integrationSuspended || newest.t > poseTime - 0.05) confidence = newest.confidence;
    OutputState out = outputOf(s, confidence);
    if (states.size() > 2) {
        const auto& a = states[states.size() - 1];
        const auto& b = states[states.size() - 2];
        out.angAcc = (a.getCorrectedGyro() - b.getCorrectedGyro()) / (a.t - b.t);
    }
    if (timed) {
        std::lock_guard<std::mutex> lock(timerMutex);
        readTimer.toc();
        if (++calls % 1000 == 0) {
            replayTimer.force_disp();
            readTimer.force_disp();
            replayTimer.max = 0;
            readTimer.max = 0;
        }
    }
    if (trace) {
        const std::string file = "unordered_pose_filter_outputs_" + name + ".csv";
        fq::log::csv_init(file, "t,timestamp,pitch,yaw,roll,x,y,z,vx,vy,vz,wx,wy,wz,conf");
        fq::log::csv_append(file, w::elapsed_time(), out.pose.time, w::rotation_to_euler(out.pose.R), out.pose.t, out.speed,
                            out.gyro, out.confidence);
    }
    return out;
}

template <class F>
bool UnorderedPoseFilter<F>::isGyroStatic(double threshold, double window) const {
    if (imus.empty()) return false;
    // Looks back two windows. At 500 Hz with a window of 0.1 s that is about 100 samples, with dt
    // = 0.002 and alpha near 0.02.
    const double t0 = imus.back().t - 2 * window;
    const auto first =
        std::partition_point(imus.begin(), imus.end(), [&](const Imu& imu) { return imuBefore(imu, t0) > 0; });
    const auto count = std::distance(first, imus.end());
    double dt = 0.002;
    if (count >= 2) dt = (imus.back().t - first->t) / static_cast<double>(count - 1);
    const double alpha = 1 - std::exp(-dt / window);
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    // The smoothing starts from zero, so after two windows a constant rate shows at about 86% of
    // its size. A NaN sample makes the norm NaN, the comparison below fails and the answer is
    // false, as it is with fewer than 10 samples.
    for (auto it = first; it != imus.end(); ++it) g = alpha * it->gyro + (1 - alpha) * g;
    return count >= 10 && threshold > g.norm();
}

// The member definitions are in this source file, so a further filter type needs a line here and
// an extern template line in the header.
template class UnorderedPoseFilter<LyapunovPoseFilter>;
template class UnorderedPoseFilter<Imu3DofPoseFilter>;

}  // namespace fq::pfil
