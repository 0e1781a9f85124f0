#include "sdk/sensors/imu3dof/filter.h"

#include "sdk/core/logger.h"
#include "sdk/core/rate_limited_log.h"
#include "sdk/sensors/imu3dof/services.h"
#include "slam/config/rotation.h"
#include "slam/config/rotation_stats.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

namespace wq::imu3dof {
namespace {

constexpr double kG = 9.80665;
constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr std::size_t kHistory = 500;
constexpr double kSmallestNormal = 2.2250738585072014e-308;

const Eigen::Vector3d kGravity(0.0, kG, 0.0);

Eigen::Vector3d unit(const Eigen::Vector3d& v) {
    const double n = v.norm();
    return n > 0 ? Eigen::Vector3d(v / n) : Eigen::Vector3d::Zero();
}

template <typename Derived>
double maxAbs(const Eigen::MatrixBase<Derived>& m) {
    return m.cwiseAbs().maxCoeff();
}

// Readings above 85 °C come from a sensor that reports its temperature in a wrapped byte.
double temperatureOf(double celsius) { return celsius > 85 ? celsius - 128 : celsius; }

bool finite(const Eigen::Vector3d& v) { return v.allFinite(); }

// Throttles the "no state" line of every filter of the process: the first query logs, then every
// 101st.
std::atomic<int> g_noStateQueries{100};

detail::RateLimitedLog g_droppedSampleLog;

using Points = DynamicCalibrationStorage::Points;

// Points the tables cannot use are left out of an import, like points outside the temperatures.
Points usablePoints(const Points& points) {
    Points kept;
    kept.reserve(points.size());
    for (const auto& p : points) {
        if (std::isfinite(p.value) && std::isfinite(p.variance) && p.variance >= 0) kept.push_back(p);
    }
    return kept;
}

}  // namespace

struct Filter::Members {
    std::string deviceUUID;
    std::string directory;
    DynamicCalibrationStorage storage;

    const double slowRateDeg = 2.0;        // °/s
    const double rateDeviationDeg = 1.5;   // °/s
    const double accelTolerance = 0.5;     // m/s²
    const double accelDeviation = 0.3;     // m/s²
    const double jerkRateLimit = 1000000.0;  // m/s⁴
    const bool offsetCalibration = true;

    // Ring of the last kHistory states; `first` is the index of the oldest.
    std::vector<State> ring;
    std::size_t first = 0;
    std::size_t count = 0;

    std::array<LookUpTable, 3> gyroOffsetTables;
    std::array<LookUpTable, 3> accelOffsetTables;

    Members(const std::string& uuid, const std::string& dir)
        : deviceUUID(uuid),
          directory(dir),
          storage(uuid, dir),
          ring(kHistory),
          gyroOffsetTables(makeTables(LookUpTable(0, 0.5, 161, 0, -slowRateDeg * kDeg, slowRateDeg * kDeg,
                                                  0.0017453292519943296, 1.7453292519943296e-05))),
          accelOffsetTables(makeTables(LookUpTable(0, 0.5, 161, 0, -0.5, 0.5, 0.1, 0.001))) {}

    static std::array<LookUpTable, 3> makeTables(const LookUpTable& x) { return {x, x, x}; }

    State& at(std::size_t i) { return ring[(first + i) % kHistory]; }
    const State& at(std::size_t i) const { return ring[(first + i) % kHistory]; }
    State& cur() { return at(count - 1); }
    const State& cur() const { return at(count - 1); }
    const State& oldest() const { return at(0); }

    // Appends a copy of `s`; the oldest state goes when the ring is full.
    void push(const State& s) {
        if (count == kHistory) {
            ring[first] = s;
            first = (first + 1) % kHistory;
        } else {
            ring[(first + count) % kHistory] = s;
            ++count;
        }
    }

    Eigen::Vector3d tableValues(std::array<LookUpTable, 3>& tables, double t) {
        return {tables[0].get(t), tables[1].get(t), tables[2].get(t)};
    }

    void update();
    Eigen::Matrix<double, 6, 1> offsetResidual(const State& a, const State& b, const Eigen::Vector3d& o) const;

    static State3Dof build_state3dof(double time, const Eigen::Matrix3d& rotation, const Eigen::Vector3d& angularVelocity,
                                     const Eigen::Vector3d& linearAcceleration, const Eigen::Vector3d& gyroBias,
                                     const Eigen::Vector3d& accelOffset, bool freeFall, bool shock, bool still,
                                     bool stable);
    static State3Dof answer(const State& s) {
        return build_state3dof(s.time, s.rotation, s.gyro, s.linearAcceleration, s.gyroBias, s.accelOffset,
                               s.freeFall, s.shock, s.still, s.stable);
    }
};

// ---- state --------------------------------------------------------------------------------------

void State::clear() {
    time = -1;
    dt = stillTime = stableTime = startTime = 0;
    gyro = accel = Eigen::Vector3d::Zero();
    accelSaturation = {};
    temperature = -100;
    rotation = gyroRotation = referenceRotation = Eigen::Matrix3d::Identity();
    correctedRateSkew = Eigen::Matrix3d::Zero();
    gyroBias = linearAcceleration = accelOffset = jerk = referenceGyro = referenceAccel = Eigen::Vector3d::Zero();
    lastSaturationTime = kSmallestNormal;
    eventTimes = Eigen::Vector3d::Constant(kSmallestNormal);
    freeFall = shock = gyroStill = accelNormOk = still = stable = false;
}

void State::init(const InertialData& data, Filter::Members& members) {
    clear();
    loadDynamicCalibration(members);
    accelOffset = members.tableValues(members.accelOffsetTables, temperatureOf(data.temperature));
    reloc(data);
}

void State::reloc(const InertialData& data) {
    time = startTime = data.time;
    stillTime = stableTime = 0;
    gyro = data.gyro;
    accel = data.accel * kG;
    accelSaturation = data.accelSaturation;
    temperature = temperatureOf(data.temperature);
    rotation = rotation_from_gravity(accel, accelOffset);
}

void State::loadDynamicCalibration(Filter::Members& members) {
    members.storage.reload();  // a missing or refused file leaves the stored lists as they are
    Points lists[3];
    members.storage.getGyroOffset(lists[0], lists[1], lists[2]);
    for (int i = 0; i < 3; ++i) members.gyroOffsetTables[i].importTable(usablePoints(lists[i]));
    members.storage.getAccOffset(lists[0], lists[1], lists[2]);
    for (int i = 0; i < 3; ++i) members.accelOffsetTables[i].importTable(usablePoints(lists[i]));
}

// Runs on the caller of update (the device's HID reader thread for the orientation stream):
// nothing may escape from here.
void State::writeDynamicCalibration(Filter::Members& members) {
    try {
        members.storage.setGyroOffset(members.gyroOffsetTables[0].exportTable(16),
                                      members.gyroOffsetTables[1].exportTable(16),
                                      members.gyroOffsetTables[2].exportTable(16));
        members.storage.setAccOffset(members.accelOffsetTables[0].exportTable(16),
                                     members.accelOffsetTables[1].exportTable(16),
                                     members.accelOffsetTables[2].exportTable(16));
        if (!members.storage.write()) {
            log::getLogger()->error("Cannot write the dynamic IMU calibration of {}", members.deviceUUID);
        }
    } catch (const std::exception& e) {
        log::getLogger()->error("Cannot write the dynamic IMU calibration of {}: {}", members.deviceUUID, e.what());
    }
}

// ---- filter -------------------------------------------------------------------------------------

Filter::Filter(const std::string& deviceUUID, const std::string& directory)
    : m(std::make_unique<Members>(deviceUUID, directory)) {}

Filter::~Filter() {
    if (m->count > 0 && m->cur().stableTime > 2) m->cur().writeDynamicCalibration(*m);
}

void Filter::clear() {
    m->first = 0;
    m->count = 0;
}

std::string Filter::getDeviceUUID() const { return m->deviceUUID; }

const State* Filter::newest() const { return m->count > 0 ? &m->cur() : nullptr; }

void Filter::update(const InertialData& data) {
    // One NaN would reach every later state of the run through the rotation.
    if (!std::isfinite(data.time) || !finite(data.accel) || !finite(data.gyro)) {
        if (g_droppedSampleLog.allow()) {
            log::getLogger()->debug("3dof IMU filter: sample with a non-finite time, acceleration or rate dropped");
        }
        return;
    }
    const auto startRun = [&] {
        State s;
        s.init(data, *m);
        m->push(s);
    };
    if (m->count == 0) {
        startRun();
        return;
    }
    const double dt = data.time - m->cur().time;
    if (std::abs(dt) < 1e-8) {
        log::getLogger()->trace("3dof IMU filter recieved duplicated IMU (same timestmap as previous IMU).");
        return;
    }
    if (dt < 0) {
        log::getLogger()->debug("IMU data older than the last one: {} s", dt);
    }
    if (dt > 0.1 && dt <= 3) {
        log::getLogger()->debug("Last IMU data was a long time ago: {} s", dt);
    }
    if (dt > 3) {
        log::getLogger()->debug("Last IMU time is too old (3s), maybe disconnected: reinitialize the 3dof filter.");
        startRun();
        return;
    }
    m->push(m->cur());
    State& s = m->cur();
    s.time = data.time;
    s.dt = dt;
    s.gyro = data.gyro;
    s.accel = data.accel * kG;
    s.accelSaturation = data.accelSaturation;
    s.temperature = temperatureOf(data.temperature);
    m->update();
}

// The 6-vector whose zero the accelerometer offset o makes: the down direction carried from A to B
// by the gyro alone, crossed with the one measured at B; and the parts of the two corrected
// accelerations beyond gravity.
Eigen::Matrix<double, 6, 1> Filter::Members::offsetResidual(const State& a, const State& b,
                                                           const Eigen::Vector3d& o) const {
    const Eigen::Matrix3d R_ab = a.gyroRotation.transpose() * b.gyroRotation;
    const Eigen::Vector3d fa = a.accel - o;
    const Eigen::Vector3d fb = b.accel - o;
    const Eigen::Vector3d da = -unit(fa);
    const Eigen::Vector3d db = -unit(fb);
    const Eigen::Vector3d sa = (fa.norm() - kG) * unit(fa);
    const Eigen::Vector3d sb = (fb.norm() - kG) * unit(fb);
    Eigen::Matrix<double, 6, 1> r;
    r.head<3>() = (R_ab.transpose() * da).cross(db);
    r.tail<3>() = 0.05 * (sa + sb);
    return r;
}

void Filter::Members::update() {
    State& s = cur();
    const State& prev = at(count - 2);
    const double dt = s.dt;

    s.jerk = (s.accel - prev.accel) / dt;
    const Eigen::Vector3d jerkRate = (s.jerk - prev.jerk) / dt;
    s.shock = maxAbs(jerkRate) > jerkRateLimit || (s.time - prev.eventTimes.array() < 0.2).any();

    if ((s.accelSaturation[0] || s.accelSaturation[1] || s.accelSaturation[2]) && !s.shock) {
        s.lastSaturationTime = s.time;
    }
    const bool recentSaturation = s.time - s.lastSaturationTime < 0.5;

    s.gyroStill = maxAbs(prev.correctedRateSkew) < 5 * kDeg && maxAbs(s.gyro) < 5 * kDeg;
    s.accelNormOk = std::abs(s.accel.norm() - kG) < accelTolerance;

    if (s.accelNormOk && s.gyroStill && !s.shock && !recentSaturation) {
        s.stillTime += dt;
    } else {
        s.stillTime = 0;
    }
    s.still = s.stillTime > 0.2;

    const bool steady = maxAbs(s.gyro) < slowRateDeg * kDeg && s.accelNormOk &&
                        maxAbs(prev.linearAcceleration) < accelTolerance && !s.shock && !recentSaturation;
    if (steady) {
        if (s.stableTime == 0) {
            s.referenceGyro = s.gyro;
            s.referenceAccel = s.accel;
            s.referenceRotation = prev.rotation;
            s.stableTime += dt;
        } else if (maxAbs(s.gyro - s.referenceGyro) > rateDeviationDeg * kDeg ||
                   maxAbs(s.accel - s.referenceAccel) > accelDeviation) {
            s.stableTime = 0;
        } else {
            s.stableTime += dt;
        }
    } else {
        s.stableTime = 0;
    }
    s.stable = s.stableTime > 0.5;

    s.freeFall = maxAbs(s.accel) < accelTolerance;

    const double T = s.temperature;
    s.gyroBias = tableValues(gyroOffsetTables, T);
    const Eigen::Vector3d omega = s.gyro - s.gyroBias;
    const Eigen::Matrix3d dR = w::rotation_exp(w::skew_matrixd(omega) * dt);
    const Eigen::Matrix3d Rpred = prev.rotation * dR;
    s.gyroRotation = prev.gyroRotation * dR;

    if (s.freeFall || s.shock || recentSaturation) {
        s.rotation = Rpred;
    } else {
        // The accelerometer offset: only while the device turns and measures nothing but gravity
        // at both ends of the window.
        const State& o = oldest();
        if (offsetCalibration && count == kHistory && s.accelNormOk && !s.gyroStill && o.accelNormOk &&
            !o.gyroStill) {
            const Eigen::Vector3d o0 = prev.accelOffset;
            const Eigen::Matrix<double, 6, 1> r0 = offsetResidual(o, s, o0);
            constexpr double h = 0.0001;
            Eigen::Matrix<double, 6, 3> J;
            for (int i = 0; i < 3; ++i) {
                const Eigen::Vector3d e = Eigen::Vector3d::Unit(i) * h;
                J.col(i) = (offsetResidual(o, s, o0 + e) - offsetResidual(o, s, o0 - e)) / 0.0002;
            }
            s.accelOffset = o0 + dt * (-10.0 * J.transpose() * r0);
            clamp_vector3(s.accelOffset, accelTolerance);
            for (int i = 0; i < 3; ++i) accelOffsetTables[i].update(T, s.accelOffset[i], 0.5, 1);
        }

        // Attitude: the predicted down direction pulled towards the world's, and while stable the
        // heading held where the stable period began.
        const Eigen::Vector3d n = -unit(s.accel - prev.accelOffset);
        const Eigen::Vector3d v = Rpred * n;
        Eigen::Vector3d ew = v.cross(Eigen::Vector3d::UnitY());
        if (s.stable) ew.y() += w::skew_part(s.referenceRotation * Rpred.transpose())(0, 2);
        const Eigen::Vector3d e = prev.rotation.transpose() * ew;
        double k = 0.001;
        if (s.accelNormOk) k = 0.1;
        if (s.still) k = 0.5;
        if (s.stable) k = 1.0;
        Eigen::Vector3d c = k * e;
        clamp_vector3(c, 0.5 * kDeg);
        s.correctedRateSkew = w::skew_matrixd(omega + c);
        s.rotation = prev.rotation * w::rotation_exp(s.correctedRateSkew * dt);

        // Gyro offsets: the reading itself while the device rests, otherwise what the correction
        // says of the offset in use.
        if (s.stable || s.still || s.gyroStill) {
            const double sigma = s.stable ? 1 * kDeg : s.still ? 5 * kDeg : 10 * kDeg;
            for (int i = 0; i < 3; ++i) gyroOffsetTables[i].update(T, s.gyro[i], sigma, 1);
        } else if (s.accelNormOk) {
            Eigen::Vector3d b = s.gyroBias - 10 * dt * e;
            clamp_vector3(b, slowRateDeg * kDeg);
            for (int i = 0; i < 3; ++i) gyroOffsetTables[i].update(T, b[i], 10 * kDeg, 1);
        }
    }

    s.linearAcceleration = kGravity + s.rotation * (s.accel - prev.accelOffset);

    // A stable period of more than 2 s has just ended.
    if (!s.stable && prev.stableTime > 2) s.writeDynamicCalibration(*this);
}

// ---- queries ------------------------------------------------------------------------------------

State3Dof Filter::Members::build_state3dof(double time, const Eigen::Matrix3d& rotation,
                                           const Eigen::Vector3d& angularVelocity,
                                           const Eigen::Vector3d& linearAcceleration, const Eigen::Vector3d& gyroBias,
                                           const Eigen::Vector3d& accelOffset, bool freeFall, bool shock, bool still,
                                           bool stable) {
    State3Dof a;
    a.time = time;
    a.rotation = rotation;
    a.angularVelocity = angularVelocity;
    a.linearAcceleration = linearAcceleration;
    a.gyroBias = gyroBias;
    a.accelOffset = accelOffset;
    a.freeFall = freeFall;
    a.shock = shock;
    a.still = still;
    a.stable = stable;

    const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> rowMajor = rotation;
    rotation_to_quaternion_d(rowMajor.data(), a.quaternion.data());

    double x = a.quaternion[0], y = a.quaternion[1], z = a.quaternion[2], w = a.quaternion[3];
    if (w > 1) {
        const double n = std::sqrt(x * x + y * y + z * z + w * w);
        if (n > 0) {
            x /= n;
            y /= n;
            z /= n;
            w /= n;
        }
    }
    a.angle = 2 * std::acos(std::clamp(w, -1.0, 1.0));
    const double s = std::sqrt(std::max(0.0, 1 - w * w));
    a.axis = s < 0.0001 ? Eigen::Vector3d::UnitY() : Eigen::Vector3d(x / s, y / s, z / s);

    const Eigen::Matrix3d& R = rotation;
    if (std::abs(R(1, 2)) < 1) {
        a.pitch = -std::asin(R(1, 2));
        const double c = std::cos(a.pitch);
        a.yaw = std::atan2(R(0, 2) / c, R(2, 2) / c);
        a.roll = std::atan2(R(1, 0) / c, R(1, 1) / c);
    } else {
        a.yaw = 0;
        a.roll = std::atan2(-R(0, 1), R(0, 0));
        const double halfPi = 1.5707963267948966;
        a.pitch = (std::abs(R(1, 2) + 1) * 1e12 <= 1 || R(1, 2) < -1) ? halfPi : -halfPi;
    }
    a.gravityInBody = rotation.transpose() * Eigen::Vector3d::UnitY();
    return a;
}

State3Dof Filter::get3dofAt(double t) const {
    const auto& log = log::getLogger();
    if (m->count == 0) {
        if (g_noStateQueries.fetch_add(1) + 1 > 100) {
            log->trace("IMU 3dof: no state avaible.");
            g_noStateQueries = 0;
        }
        State3Dof none;
        none.time = -std::numeric_limits<double>::infinity();
        return none;
    }
    const State& cur = m->cur();
    const State& oldest = m->oldest();
    if (!std::isnan(t) && t > cur.time) {
        const double delta = t - cur.time;
        const Eigen::Vector3d theta = cur.gyro * delta;
        const Eigen::Matrix3d R = cur.rotation * w::rotation_exp(w::skew_matrixd(theta));
        return Members::build_state3dof(t, R, theta / delta, cur.linearAcceleration, cur.gyroBias, cur.accelOffset,
                                        cur.freeFall, cur.shock, cur.still, cur.stable);
    }
    if (t == cur.time) return Members::answer(cur);
    if (std::isnan(t) || t <= oldest.time) {
        if (t < oldest.time) log->warn("Very old state requested: {}. Oldest available state: {}", t, oldest.time);
        return Members::answer(oldest);
    }
    // The first state at or after t. A run of older samples can leave the history out of order;
    // the search then still ends on some neighbouring pair.
    std::size_t lo = 0, hi = m->count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (m->at(mid).time < t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == m->count || lo == 0) {
        log->error("Internal error while searching for state at: {}", t);
        State3Dof failed;
        failed.time = -1;
        return failed;
    }
    const State& E = m->at(lo);
    if (E.time == t) return Members::answer(E);
    const State& D = m->at(lo - 1);
    const double f = 1 - (E.time - t) / (E.time - D.time);
    const auto mix = [f](const Eigen::Vector3d& d, const Eigen::Vector3d& e) -> Eigen::Vector3d {
        return (1 - f) * d + f * e;
    };
    return Members::build_state3dof(t, w::rotation_linear_interpolation(D.rotation, E.rotation, f), mix(D.gyro, E.gyro),
                                    mix(D.linearAcceleration, E.linearAcceleration), mix(D.gyroBias, E.gyroBias),
                                    mix(D.accelOffset, E.accelOffset), D.freeFall || E.freeFall,
                                    D.shock || E.shock, D.still && E.still, D.stable && E.stable);
}

}  // namespace wq::imu3dof
