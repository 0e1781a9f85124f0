#include "slam/filters/imu3dof/filter_step.h"

#include "slam/core/rotation.h"
#include "slam/core/rotation_stats.h"
#include "slam/filters/rotation_from_gravity.h"
#include "slam/filters/vector_clamps.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

namespace fq::imu3dof {
namespace {

constexpr double kG = 9.80665;
constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kGyroSmall = 5 * kDeg;  // rad/s

const Eigen::Vector3d kGravity(0.0, kG, 0.0);

Eigen::Vector3d unit(const Eigen::Vector3d& v) {
    const double n = v.norm();
    return n > 0 ? Eigen::Vector3d(v / n) : Eigen::Vector3d::Zero();
}

template <typename Derived>
double maxAbs(const Eigen::MatrixBase<Derived>& m) {
    return m.cwiseAbs().maxCoeff();
}

Eigen::Vector3d tableValues(std::array<LookUpTable, 3>& tables, double t) {
    return {tables[0].get(t), tables[1].get(t), tables[2].get(t)};
}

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

// The rotation that levels a seed: rotation_from_gravity, whose heading row is zero when the body
// z axis lies along gravity; the heading then comes from the body x axis instead. A specific force
// equal to the offset fixes no direction at all: the seed is then the identity, not a matrix of
// rank 1 that no later step could mend.
Eigen::Matrix3d seedRotation(const Eigen::Vector3d& acc, const Eigen::Vector3d& offset) {
    Eigen::Matrix3d R = fq::pfil::rotation_from_gravity(acc, offset);
    if (R.row(1).squaredNorm() == 0) return Eigen::Matrix3d::Identity();
    if (R.row(2).squaredNorm() > 0) return R;
    const Eigen::Vector3d p = R.row(1).transpose();
    const Eigen::Vector3d w = (Eigen::Vector3d::UnitX() - p.x() * p).normalized();
    R.row(0) = p.cross(w).transpose();
    R.row(2) = w.transpose();
    return R;
}

}  // namespace

double raised_cosine_weight(double x) {
    if (x < 0.02) return 0;
    if (x > 0.04) return 1;
    return (1 - std::cos((x - 0.02) * 3.14159265358979323846 / 0.02)) / 2;
}

// ---- state --------------------------------------------------------------------------------------

void State::clear() {
    time = -1;
    dt = staticTime = stationaryTime = initTime = 0;
    gyro = acc = Eigen::Vector3d::Zero();
    accMin = -1.99 * kG;
    accMax = 1.99 * kG;
    temperature = -100;
    rotation = gyroRotation = refRotation = Eigen::Matrix3d::Identity();
    rateSkew = Eigen::Matrix3d::Zero();
    gyroOffset = gyroOffsetRate = linearAcc = accOffset = accOffsetRate = jerk = refGyro = refAcc =
        Eigen::Vector3d::Zero();
    lastSaturationTime = kSmallestNormal;
    lastShockTime = Eigen::Vector3d::Constant(kSmallestNormal);
    freeFall = shock = gyroSmall = accNormOk = isStatic = isStationary = false;
}

void State::init(const InertialData& data, Filter::Members& members) {
    clear();
    loadDynamicCalibration(members);
    if (members.config.useDynamicCalibration) accOffset = tableValues(members.accTables, temperatureOf(data.temperature));
    reloc(data);
}

void State::reloc(const InertialData& data) {
    time = initTime = data.time;
    staticTime = stationaryTime = 0;
    gyro = data.gyro;
    acc = data.acc * kG;
    accMin = data.accMin * kG;
    accMax = data.accMax * kG;
    temperature = temperatureOf(data.temperature);
    rotation = seedRotation(acc, accOffset);
}

void State::loadDynamicCalibration(Filter::Members& members) {
    if (!members.config.useDynamicCalibration) return;
    members.storage.reload();  // a missing or refused file leaves the stored lists as they are
    Points lists[3];
    members.storage.getGyroOffset(lists[0], lists[1], lists[2]);
    for (int i = 0; i < 3; ++i) members.gyroTables[i].importTable(usablePoints(lists[i]));
    members.storage.getAccOffset(lists[0], lists[1], lists[2]);
    for (int i = 0; i < 3; ++i) members.accTables[i].importTable(usablePoints(lists[i]));
}

// Runs on the caller of update (a device's reader thread): nothing may escape from here.
bool State::writeDynamicCalibration(Filter::Members& members, std::string* error) {
    if (!members.config.useDynamicCalibration) return true;
    try {
        members.storage.setGyroOffset(members.gyroTables[0].exportTable(16), members.gyroTables[1].exportTable(16),
                                      members.gyroTables[2].exportTable(16));
        members.storage.setAccOffset(members.accTables[0].exportTable(16), members.accTables[1].exportTable(16),
                                     members.accTables[2].exportTable(16));
        return members.storage.write();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// ---- step ---------------------------------------------------------------------------------------

namespace {

int checkedCapacity(int capacity) {
    if (capacity < 0) throw std::length_error("circular_buffer");
    if (capacity < 2) throw std::invalid_argument("imu3dof::Filter needs a capacity of at least 2 states");
    return capacity;
}

std::array<LookUpTable, 3> threeOf(const LookUpTable& x) { return {x, x, x}; }

}  // namespace

Filter::Members::Members(const std::string& uuid_, int capacity, const std::string& directory_, const Config& config_)
    : uuid(uuid_),
      directory(directory_),
      storage(uuid_, directory_),
      config(config_),
      states(static_cast<std::size_t>(checkedCapacity(capacity))),
      gyroTables(threeOf(LookUpTable(0, 0.5, 161, 0, -config_.gyroStaticThreshold * kDeg,
                                     config_.gyroStaticThreshold * kDeg, 0.0017453292519943296, 1.7453292519943296e-05))),
      accTables(threeOf(LookUpTable(0, 0.5, 161, 0, -config_.accThreshold, config_.accThreshold, 0.1, 0.001))) {}

void Filter::Members::begin(const InertialData& data) {
    State s;
    s.init(data, *this);
    states.push_back(s);
}

bool Filter::Members::append(const InertialData& data, double dt, const std::array<bool, 3>& saturated) {
    states.push_back(states.back());
    State& s = states.back();
    s.time = data.time;
    s.dt = dt;
    s.gyro = data.gyro;
    s.acc = data.acc * kG;
    s.accMin = data.accMin * kG;
    s.accMax = data.accMax * kG;
    s.temperature = temperatureOf(data.temperature);
    return update(saturated);
}

// The 6-vector whose zero the accelerometer offset b makes: the down direction carried from F to S
// by the gyro alone, crossed with the one measured at S; and 0.05 times the parts of the two
// corrected specific forces beyond gravity. (The latter is −(b − lin) for lin the gravity-free
// acceleration of a state levelled by rotation_from_gravity; the sign cancels in Jᵀ·r.)
Eigen::Matrix<double, 6, 1> Filter::Members::offsetResidual(const State& F, const State& S,
                                                           const Eigen::Vector3d& b) const {
    const Eigen::Matrix3d G = F.gyroRotation.transpose() * S.gyroRotation;
    const Eigen::Vector3d fF = F.acc - b;
    const Eigen::Vector3d fS = S.acc - b;
    const double nF = fF.norm();
    const double nS = fS.norm();
    const Eigen::Vector3d uF = nF > 0 ? Eigen::Vector3d(fF / nF) : Eigen::Vector3d::Zero();
    const Eigen::Vector3d uS = nS > 0 ? Eigen::Vector3d(fS / nS) : Eigen::Vector3d::Zero();
    Eigen::Matrix<double, 6, 1> r;
    r.head<3>() = (G.transpose() * -uF).cross(-uS);
    r.tail<3>() = 0.05 * ((nF - kG) * uF + (nS - kG) * uS);
    return r;
}

bool Filter::Members::update(const std::array<bool, 3>& saturated) {
    const std::size_t count = states.size();
    State& S = states[count - 1];
    const State& P = states[count - 2];
    const double dt = S.dt;
    const Config& c = config;
    const double gyroStatic = c.gyroStaticThreshold * kDeg;

    S.jerk = (S.acc - P.acc) / dt;
    const Eigen::Vector3d jerkRate = (S.jerk - P.jerk) / dt;
    S.shock = maxAbs(jerkRate) > c.jerkRateThreshold || (S.time - P.lastShockTime.array() < 0.2).any();

    if ((saturated[0] || saturated[1] || saturated[2]) && !S.shock) S.lastSaturationTime = S.time;
    const bool saturatedRecently = S.time - S.lastSaturationTime < 0.5;

    S.gyroSmall = maxAbs(P.rateSkew) < kGyroSmall && maxAbs(S.gyro) < kGyroSmall;
    S.accNormOk = std::abs(S.acc.norm() - kG) < c.accThreshold;

    if (S.accNormOk && S.gyroSmall && !S.shock && !saturatedRecently) {
        S.staticTime += dt;
    } else {
        S.staticTime = 0;
    }
    S.isStatic = S.staticTime > c.staticDuration;

    const bool steady = maxAbs(S.gyro) < gyroStatic && S.accNormOk && maxAbs(P.linearAcc) < c.accThreshold &&
                        !S.shock && !saturatedRecently;
    if (steady) {
        if (S.stationaryTime == 0) {
            S.refGyro = S.gyro;
            S.refAcc = S.acc;
            S.refRotation = P.rotation;
            S.stationaryTime += dt;
        } else if (maxAbs(S.gyro - S.refGyro) > c.gyroStabilityThreshold * kDeg ||
                   maxAbs(S.acc - S.refAcc) > c.accStabilityThreshold) {
            S.stationaryTime = 0;
        } else {
            S.stationaryTime += dt;
        }
    } else {
        S.stationaryTime = 0;
    }
    S.isStationary = S.stationaryTime > 0.5;

    S.freeFall = maxAbs(S.acc) < c.accThreshold;

    const double T = S.temperature;
    if (c.useDynamicCalibration) S.gyroOffset = tableValues(gyroTables, T);
    const Eigen::Vector3d omega = S.gyro - S.gyroOffset;
    const Eigen::Matrix3d dR = w::rotation_exp(w::skew_matrixd(omega) * dt);
    const Eigen::Matrix3d Rp = P.rotation * dR;
    S.gyroRotation = P.gyroRotation * dR;

    if (S.freeFall || S.shock || saturatedRecently) {
        S.rotation = Rp;
    } else {
        // The accelerometer offset: only while the device turns and measures nothing but gravity
        // at both ends of the ring.
        const State& F = states.front();
        if (c.estimateAccOffset && states.full() && S.accNormOk && !S.gyroSmall && F.accNormOk && !F.gyroSmall) {
            const Eigen::Vector3d b = P.accOffset;
            const Eigen::Matrix<double, 6, 1> r = offsetResidual(F, S, b);
            constexpr double h = 0.0001;
            Eigen::Matrix<double, 6, 3> J;
            for (int i = 0; i < 3; ++i) {
                const Eigen::Vector3d e = Eigen::Vector3d::Unit(i) * h;
                J.col(i) = (offsetResidual(F, S, b + e) - offsetResidual(F, S, b - e)) / 0.0002;
            }
            S.accOffsetRate = -10.0 * J.transpose() * r;
            // Written out again rather than through the rate: Eigen folds the two scalars into one
            // factor of the product, and the SDK's offsets have always been computed this way.
            S.accOffset = b + dt * (-10.0 * J.transpose() * r);
            fq::pfil::clamp_vector3(S.accOffset, c.accThreshold);
            if (c.useDynamicCalibration) {
                for (int i = 0; i < 3; ++i) accTables[i].update(T, S.accOffset[i], 0.5, 1);
            }
        }

        // Attitude: the predicted down direction pulled towards the world's, and while stationary
        // the heading held where the period began.
        const Eigen::Vector3d m = -unit(S.acc - P.accOffset);
        const Eigen::Vector3d v = Rp * m;
        Eigen::Vector3d ew = v.cross(Eigen::Vector3d::UnitY());
        if (S.isStationary) ew.y() += w::skew_part(S.refRotation * Rp.transpose())(0, 2);
        const Eigen::Vector3d e = P.rotation.transpose() * ew;
        double k = 0.001;
        if (S.accNormOk) k = 0.1;
        if (S.isStatic) k = 0.5;
        if (S.isStationary) k = 1.0;
        Eigen::Vector3d cc = k * e;
        fq::pfil::clamp_vector3(cc, 0.5 * kDeg);
        S.rateSkew = w::skew_matrixd(omega + cc);
        S.rotation = P.rotation * w::rotation_exp(S.rateSkew * dt);

        // Gyro offsets: the raw reading while the device rests (the offset-corrected rate would
        // settle at half the offset), otherwise what the correction says of the offset in use.
        if (!c.useDynamicCalibration) {
            double g = 0;
            if (S.gyroSmall) g = 0.0005;
            if (S.isStatic) g = 0.005;
            if (S.isStationary) g = 0.2;
            if (g > 0 || S.accNormOk) {
                S.gyroOffsetRate = g > 0 ? Eigen::Vector3d(g * (S.gyro - P.gyroOffset)) : Eigen::Vector3d(-0.0005 * e);
                S.gyroOffset = P.gyroOffset + dt * P.gyroOffsetRate;
                fq::pfil::clamp_vector3(S.gyroOffset, gyroStatic);
            }
        } else if (S.isStationary || S.isStatic || S.gyroSmall) {
            const double sigma = S.isStationary ? 1 * kDeg : S.isStatic ? 5 * kDeg : 10 * kDeg;
            for (int i = 0; i < 3; ++i) gyroTables[i].update(T, S.gyro[i], sigma, 1);
        } else if (S.accNormOk) {
            Eigen::Vector3d u = S.gyroOffset - 10 * dt * e;
            fq::pfil::clamp_vector3(u, gyroStatic);
            for (int i = 0; i < 3; ++i) gyroTables[i].update(T, u[i], 10 * kDeg, 1);
        }
    }

    S.linearAcc = kGravity + S.rotation * (S.acc - P.accOffset);

    return !S.isStationary && P.stationaryTime > 2;
}

// ---- queries ------------------------------------------------------------------------------------

State3Dof Filter::Members::build_state3dof(double time, const Eigen::Matrix3d& rotation,
                                           const Eigen::Vector3d& angularVelocity,
                                           const Eigen::Vector3d& linearAcceleration, const Eigen::Vector3d& gyroOffset,
                                           const Eigen::Vector3d& accOffset, bool freeFall, bool shock, bool isStatic,
                                           bool isStationary) {
    State3Dof a;
    a.time = time;
    a.rotation = rotation;
    a.angularVelocity = angularVelocity;
    a.linearAcceleration = linearAcceleration;
    a.gyroOffset = gyroOffset;
    a.accOffset = accOffset;
    a.freeFall = freeFall;
    a.shock = shock;
    a.isStatic = isStatic;
    a.isStationary = isStationary;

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
        a.euler.x() = -std::asin(R(1, 2));
        const double c = std::cos(a.euler.x());
        a.euler.y() = std::atan2(R(0, 2) / c, R(2, 2) / c);
        a.euler.z() = std::atan2(R(1, 0) / c, R(1, 1) / c);
    } else {
        // Gimbal lock: the heading and the roll turn about the same axis; all of it goes to rz.
        a.euler.y() = 0;
        a.euler.z() = std::atan2(-R(0, 1), R(0, 0));
        const double halfPi = 1.5707963267948966;
        a.euler.x() = (std::abs(R(1, 2) + 1) * 1e12 <= 1 || R(1, 2) < -1) ? halfPi : -halfPi;
    }
    a.down = R.row(1).transpose();
    return a;
}

State3Dof Filter::Members::answer(const State& s) {
    return build_state3dof(s.time, s.rotation, s.gyro, s.linearAcc, s.gyroOffset, s.accOffset, s.freeFall, s.shock,
                           s.isStatic, s.isStationary);
}

Query Filter::Members::query(double t) const {
    if (states.empty()) return {QueryOutcome::NoState, State3Dof{}};
    if (std::isnan(t)) return {QueryOutcome::SearchFailed, State3Dof{}};
    const std::size_t count = states.size();
    const State& L = states.back();
    const State& F = states.front();
    if (t > L.time) {
        const double delta = t - L.time;
        Eigen::Vector3d theta = L.gyro * delta;
        if (config.predictionGain != 0 && count >= 2) {
            // Constant angular acceleration a: the rotation vector (Magnus series) of the body rate
            // L.gyro + a·τ over [0, Δ]. The rotation is composed on the right (body rates), so the
            // commutator term is (L.gyro × a)·Δ³/12; with a × L.gyro, the form for world rates, the
            // extrapolation would be wrong at second order in Δ.
            const State& Q = states[count - 2];
            const Eigen::Vector3d alpha = (L.gyro - Q.gyro) / (L.time - Q.time);
            const double s = L.gyro.cwiseProduct(alpha).norm();
            const Eigen::Vector3d a = raised_cosine_weight(s) * config.predictionGain * alpha;
            if (a.allFinite()) {
                const Eigen::Vector3d wp = L.gyro + a * delta;
                const Eigen::Vector3d ag = a.cross(L.gyro);
                theta = 0.5 * (L.gyro + wp) * delta - (1.0 / 12.0) * ag * std::pow(delta, 3) +
                        (1.0 / 240.0) * a.cross(ag) * std::pow(delta, 5);
            }
        }
        const Eigen::Matrix3d R = L.rotation * w::rotation_exp(w::skew_matrixd(theta));
        return {QueryOutcome::Extrapolated,
                build_state3dof(t, R, theta / delta, L.linearAcc, L.gyroOffset, L.accOffset, L.freeFall, L.shock,
                                L.isStatic, L.isStationary)};
    }
    if (t == L.time) return {QueryOutcome::Exact, answer(L)};
    if (t <= F.time) return {t < F.time ? QueryOutcome::TooOld : QueryOutcome::Oldest, answer(F)};
    // The first state at or after t. Older samples can leave the ring out of order; the search
    // then still ends on some neighbouring pair.
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (states[mid].time < t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == count || lo == 0) return {QueryOutcome::SearchFailed, State3Dof{}};
    const State& B = states[lo];
    if (B.time == t) return {QueryOutcome::Exact, answer(B)};
    const State& A = states[lo - 1];
    const double f = 1 - (B.time - t) / (B.time - A.time);
    const auto mix = [f](const Eigen::Vector3d& a, const Eigen::Vector3d& b) -> Eigen::Vector3d {
        return (1 - f) * a + f * b;
    };
    return {QueryOutcome::Interpolated,
            build_state3dof(t, w::rotation_linear_interpolation(A.rotation, B.rotation, f), mix(A.gyro, B.gyro),
                            mix(A.linearAcc, B.linearAcc), mix(A.gyroOffset, B.gyroOffset),
                            mix(A.accOffset, B.accOffset), A.freeFall || B.freeFall, A.shock || B.shock,
                            A.isStatic && B.isStatic, A.isStationary && B.isStationary)};
}

}  // namespace fq::imu3dof
