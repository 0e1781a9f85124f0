/*
 * Wraps the SLAM library's 3-DoF filter behind the SDK's own types, copying samples, states and
 * answers field by field between the two sets. Filter::update converts a sample and either starts
 * a run or appends to the history in m->core; get3dofAt queries that history and converts the
 * answer. The history and the newest saturation flags live together in Filter::Members, so the
 * queries depend on what update stored last. The calibration is written when a long stable period
 * ends, or by the destructor if one is still running.
 */
#include "sdk/sensors/imu3dof/filter.h"

#include "sdk/core/logger.h"
#include "sdk/core/rate_limited_log.h"
#include "sdk/sensors/imu3dof/services.h"
#include "slam/filters/imu3dof/filter_step.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace wq::imu3dof {
namespace {

// History capacity in states, handed to the core at construction. At 1000 samples per second, for
// example, it would cover half a second of interpolation.
constexpr std::size_t kHistory = 500;

using Core = fq::imu3dof::Filter::Members;

// The library's step with every threshold at its default, the accelerometer offset estimated and
// the temperature tables in use.
fq::imu3dof::Config fixedConfig() {
    fq::imu3dof::Config c;
    c.estimateAccOffset = true;
    c.useDynamicCalibration = true;
    return c;
}

// The saturation flags are not copied here: update passes them to append as a separate argument,
// and the State methods hand them straight to mirror.
fq::imu3dof::InertialData coreSample(const InertialData& data) {
    fq::imu3dof::InertialData d;
    d.time = data.time;
    d.acc = data.accel;
    d.gyro = data.gyro;
    d.temperature = data.temperature;
    return d;
}

// Counterpart of coreState. Several pairs differ in name (staticTime is stillTime, stationaryTime
// is stableTime), and a field added to State needs a line in both functions or reloc loses it on
// the round trip. `saturation` is an argument because it is not taken from `s`.
void mirror(const fq::imu3dof::State& s, const std::array<bool, 3>& saturation, State& out) {
    out.time = s.time;
    out.dt = s.dt;
    out.stillTime = s.staticTime;
    out.stableTime = s.stationaryTime;
    out.startTime = s.initTime;
    out.gyro = s.gyro;
    out.accel = s.acc;
    out.accelSaturation = saturation;
    out.temperature = s.temperature;
    out.rotation = s.rotation;
    out.correctedRateSkew = s.rateSkew;
    out.gyroRotation = s.gyroRotation;
    out.gyroBias = s.gyroOffset;
    out.linearAcceleration = s.linearAcc;
    out.accelOffset = s.accOffset;
    out.lastSaturationTime = s.lastSaturationTime;
    out.jerk = s.jerk;
    out.eventTimes = s.lastShockTime;
    out.referenceGyro = s.refGyro;
    out.referenceAccel = s.refAcc;
    out.referenceRotation = s.refRotation;
    out.freeFall = s.freeFall;
    out.shock = s.shock;
    out.gyroStill = s.gyroSmall;
    out.accelNormOk = s.accNormOk;
    out.still = s.isStatic;
    out.stable = s.isStationary;
}

State3Dof answerOf(const fq::imu3dof::State3Dof& a) {
    State3Dof out;
    out.time = a.time;
    out.rotation = a.rotation;
    for (int i = 0; i < 4; ++i) out.quaternion[i] = a.quaternion[i];
    out.axis = a.axis;
    out.angle = a.angle;
    out.pitch = a.euler.x();
    out.yaw = a.euler.y();
    out.roll = a.euler.z();
    out.angularVelocity = a.angularVelocity;
    out.linearAcceleration = a.linearAcceleration;
    // The rotation maps body to world, so its transpose brings world down into body axes; the
    // identity gives (0, 1, 0).
    out.gravityInBody = a.rotation.transpose() * Eigen::Vector3d::UnitY();
    out.gyroBias = a.gyroOffset;
    out.accelOffset = a.accOffset;
    out.freeFall = a.freeFall;
    out.shock = a.shock;
    out.still = a.isStatic;
    out.stable = a.isStationary;
    return out;
}

// Throttles the "no state" line of every filter of the process: the first query logs, then every
// 101st.
std::atomic<int> g_noStateQueries{100};

// One limiter for the whole process, so several filters fed bad samples share its allowance.
detail::RateLimitedLog g_droppedSampleLog;

}  // namespace

struct Filter::Members {
    std::string deviceUUID;
    Core core;
    std::array<bool, 3> newestSaturation{};  // the newest sample's flags, shown by newest()
    // Overwritten by the next call of newest(), so a caller that wants to keep a state must copy
    // it.
    State newestView;                         // what newest() points at

    Members(const std::string& uuid, const std::string& dir) : deviceUUID(uuid), core(uuid, kHistory, dir, fixedConfig()) {}

    // A failed write is logged and goes no further, so update and the destructor carry on after
    // it.
    void write(fq::imu3dof::State& s) {
        std::string error;
        if (s.writeDynamicCalibration(core, &error)) return;
        if (error.empty()) {
            log::getLogger()->error("Cannot write the dynamic IMU calibration of {}", deviceUUID);
        } else {
            log::getLogger()->error("Cannot write the dynamic IMU calibration of {}: {}", deviceUUID, error);
        }
    }
};

// ---- state --------------------------------------------------------------------------------------

namespace {

// accelSaturation has no counterpart here, so callers that mirror the result back must supply the
// flags again.
fq::imu3dof::State coreState(const State& s) {
    fq::imu3dof::State c;
    c.time = s.time;
    c.dt = s.dt;
    c.staticTime = s.stillTime;
    c.stationaryTime = s.stableTime;
    c.initTime = s.startTime;
    c.gyro = s.gyro;
    c.acc = s.accel;
    c.temperature = s.temperature;
    c.rotation = s.rotation;
    c.rateSkew = s.correctedRateSkew;
    c.gyroRotation = s.gyroRotation;
    c.gyroOffset = s.gyroBias;
    c.linearAcc = s.linearAcceleration;
    c.accOffset = s.accelOffset;
    c.lastSaturationTime = s.lastSaturationTime;
    c.jerk = s.jerk;
    c.lastShockTime = s.eventTimes;
    c.refGyro = s.referenceGyro;
    c.refAcc = s.referenceAccel;
    c.refRotation = s.referenceRotation;
    c.freeFall = s.freeFall;
    c.shock = s.shock;
    c.gyroSmall = s.gyroStill;
    c.accNormOk = s.accelNormOk;
    c.isStatic = s.still;
    c.isStationary = s.stable;
    return c;
}

}  // namespace

// The defaults come from a default library state. mirror assigns each field of State, so the
// constructor, which calls this, leaves none uninitialised.
void State::clear() { mirror(fq::imu3dof::State(), {}, *this); }

// Starts from a fresh library state, so nothing this State held before survives.
void State::init(const InertialData& data, Filter::Members& members) {
    fq::imu3dof::State c;
    c.init(coreSample(data), members.core);
    mirror(c, data.accelSaturation, *this);
}

// Unlike init, this starts from the present fields and needs no Members, so the calibration tables
// are out of its reach.
void State::reloc(const InertialData& data) {
    fq::imu3dof::State c = coreState(*this);
    c.reloc(coreSample(data));
    mirror(c, data.accelSaturation, *this);
}

// The load goes to members.core; the local copy is not mirrored back, so this State keeps its
// fields.
void State::loadDynamicCalibration(Filter::Members& members) {
    fq::imu3dof::State c = coreState(*this);
    c.loadDynamicCalibration(members.core);
}

void State::writeDynamicCalibration(Filter::Members& members) {
    fq::imu3dof::State c = coreState(*this);
    members.write(c);
}

// ---- filter -------------------------------------------------------------------------------------

Filter::Filter(const std::string& deviceUUID, const std::string& directory)
    : m(std::make_unique<Members>(deviceUUID, directory)) {}

// update writes when a stable period ends, so one still running is saved here. The test is strict:
// 2.0 s is not written, 2.1 s is. After clear() there is no newest state and nothing is written.
Filter::~Filter() {
    auto& states = m->core.states;
    if (!states.empty() && states.back().stationaryTime > 2) m->write(states.back());
}

// newestSaturation may keep its old value: newest() returns nullptr while the history is empty,
// and the next run sets the flags again.
void Filter::clear() { m->core.states.clear(); }

std::string Filter::getDeviceUUID() const { return m->deviceUUID; }

const State* Filter::newest() const {
    if (m->core.states.empty()) return nullptr;
    mirror(m->core.states.back(), m->newestSaturation, m->newestView);
    return &m->newestView;
}

void Filter::update(const InertialData& data) {
    // One NaN would reach every later state of the run through the rotation.
    if (!std::isfinite(data.time) || !data.accel.allFinite() || !data.gyro.allFinite()) {
        if (g_droppedSampleLog.allow()) {
            log::getLogger()->debug("3dof IMU filter: sample with a non-finite time, acceleration or rate dropped");
        }
        return;
    }
    auto& states = m->core.states;
    // Shared by the first sample and by the restart after a long gap, so both set the flags along
    // with the new state.
    const auto startRun = [&] {
        m->core.begin(coreSample(data));
        m->newestSaturation = data.accelSaturation;
    };
    if (states.empty()) {
        startRun();
        return;
    }
    const double dt = data.time - states.back().time;
    // Tested before the sign of dt, so a repeat that differs by rounding either way is dropped
    // quietly, with state and flags untouched.
    if (std::abs(dt) < 1e-8) {
        log::getLogger()->trace("3dof IMU filter recieved duplicated IMU (same timestmap as previous IMU).");
        return;
    }
    if (dt < 0) {
        log::getLogger()->debug("IMU data older than the last one: {} s", dt);
    }
    // A gap of 0.05 s passes silently, 0.5 s is logged and still appended, and 3.5 s restarts the
    // run below.
    if (dt > 0.1 && dt <= 3) {
        log::getLogger()->debug("Last IMU data was a long time ago: {} s", dt);
    }
    if (dt > 3) {
        log::getLogger()->debug("Last IMU time is too old (3s), maybe disconnected: reinitialize the 3dof filter.");
        startRun();
        return;
    }
    const bool periodEnded = m->core.append(coreSample(data), dt, data.accelSaturation);
    m->newestSaturation = data.accelSaturation;
    // A stable period of more than 2 s has just ended.
    if (periodEnded) m->write(states.back());
}

State3Dof Filter::get3dofAt(double t) const {
    const auto& log = log::getLogger();
    const auto& states = m->core.states;
    if (states.empty()) {
        // Starting at 100, the first query reaches 101, logs and resets to 0; the next 100 bring
        // the counter to 100 in silence.
        if (g_noStateQueries.fetch_add(1) + 1 > 100) {
            log->trace("IMU 3dof: no state avaible.");
            g_noStateQueries = 0;
        }
        State3Dof none;
        none.time = -std::numeric_limits<double>::infinity();
        return none;
    }
    // NaN compares false with every time, so it cannot be placed in the history; the oldest state
    // answers instead.
    if (std::isnan(t)) return answerOf(Core::answer(states.front()));
    const fq::imu3dof::Query q = m->core.query(t);
    switch (q.outcome) {
        // The outcome affects the logging alone; q.answer is returned in each case.
        case fq::imu3dof::QueryOutcome::TooOld:
            log->warn("Very old state requested: {}. Oldest available state: {}", t, states.front().time);
            break;
        case fq::imu3dof::QueryOutcome::SearchFailed:
            log->error("Internal error while searching for state at: {}", t);
            break;
        default:
            break;
    }
    return answerOf(q.answer);
}

}  // namespace wq::imu3dof
