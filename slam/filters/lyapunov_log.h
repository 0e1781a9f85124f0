// The pose filters' CSV log "lyapunov_pose_filter.csv": its 71 column names, the record of one
// row, the row writer, and the process-wide gyroscope-only orientation shown beside the filter's.
#pragma once

#include "slam/core/rotation.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/time/clock.h"

#include <Eigen/Core>

#include <mutex>
#include <string>

namespace fq::pfil {

inline constexpr const char* kLyapunovLogFile = "lyapunov_pose_filter.csv";

// The 71 column names in order, without an end of line. A filter that logs more columns appends
// its own names after a comma and passes its extra values to appendLyapunovLogRow.
extern const std::string kLyapunovLogHeader;

// One row of the log, fields in column order. Angles are Euler angles (w::rotation_to_euler:
// M = Ry(b)·Rx(a)·Rz(c), written a, b, c); vectors are written as their three components.
struct LyapunovLogRow {
    double driversTime = 0;                                        // state time, s
    double hostTime = 0;                                           // w::elapsed_time()
    Eigen::Vector3d exteroPosition = Eigen::Vector3d::Zero();
    Eigen::Vector3d exteroEuler = Eigen::Vector3d::Zero();
    Eigen::Vector3d acc = Eigen::Vector3d::Zero();                 // m/s²
    Eigen::Vector3d snap = Eigen::Vector3d::Zero();                // change of jerk per second
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();                // rad/s
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector3d outputPosition = Eigen::Vector3d::Zero();
    Eigen::Vector3d midVelocity = Eigen::Vector3d::Zero();
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
    Eigen::Vector3d outputVelocity = Eigen::Vector3d::Zero();
    Eigen::Vector3d appliedAcceleration = Eigen::Vector3d::Zero();
    Eigen::Vector3d linearAcceleration = Eigen::Vector3d::Zero();
    Eigen::Vector3d accOffset = Eigen::Vector3d::Zero();
    Eigen::Vector3d accStaticOffset = Eigen::Vector3d::Zero();     // always zero
    double gravityRatio = 1;
    double accGain = 1;
    Eigen::Vector3d rotationEuler = Eigen::Vector3d::Zero();
    Eigen::Vector3d outputRotationEuler = Eigen::Vector3d::Zero();
    Eigen::Vector3d gyroOnlyEuler = Eigen::Vector3d::Zero();       // of the gyroscope-only orientation
    Eigen::Vector3d imuQuat = Eigen::Vector3d::Zero();             // always zero
    Eigen::Vector3d accRotation = Eigen::Vector3d::Zero();         // always zero
    Eigen::Vector3d correctedRate = Eigen::Vector3d::Zero();       // rad/s
    Eigen::Vector3d gyroOffset = Eigen::Vector3d::Zero();          // rad/s
    Eigen::Vector3d extREuler = Eigen::Vector3d::Zero();
    int still = 0;                                                 // 1 when still for more than 0.2 s
};

// A row with the columns that every logging filter's state gives alike, from its fields of the
// same names: times (hostTime taken now), extero pose, raw IMU, translation, offsets, orientation,
// corrected rate. The snap, the gyroscope-only orientation, the output orientation, extR, the
// gravity ratio, the gain and the still flag are the caller's.
template <typename State>
LyapunovLogRow lyapunovLogRowOf(const State& s) {
    LyapunovLogRow row;
    row.driversTime = s.t;
    row.hostTime = w::elapsed_time();
    row.exteroPosition = s.exteroPosition;
    row.exteroEuler = w::rotation_to_euler(s.exteroRotation);
    row.acc = s.acc;
    row.gyro = s.gyro;
    row.position = s.position;
    row.outputPosition = s.outputPosition;
    row.midVelocity = s.midVelocity;
    row.velocity = s.velocity;
    row.outputVelocity = s.outputVelocity;
    row.appliedAcceleration = s.appliedAcceleration;
    row.linearAcceleration = s.linearAcceleration;
    row.accOffset = s.accOffset;
    row.rotationEuler = w::rotation_to_euler(s.rotation);
    row.correctedRate = w::decompose_skew(s.angularRateSkew);
    row.gyroOffset = s.gyroOffset;
    return row;
}

// Registers the log with `header` (first registration only) and appends the row's 71 values
// followed by `extra`, through the library's CSV writer: the row is written only when the CSV
// level admits the file's level (4). Throws the writer's std::runtime_error when a writer cannot
// be registered.
template <typename... Extra>
void appendLyapunovLogRow(const std::string& header, const LyapunovLogRow& r, const Extra&... extra) {
    fq::log::csv_init(kLyapunovLogFile, header);
    fq::log::csv_append(kLyapunovLogFile, r.driversTime, r.hostTime, r.exteroPosition, r.exteroEuler, r.acc, r.snap,
                        r.gyro, r.position, r.outputPosition, r.midVelocity, r.velocity, r.outputVelocity,
                        r.appliedAcceleration, r.linearAcceleration, r.accOffset, r.accStaticOffset,
                        r.gravityRatio, r.accGain, r.rotationEuler, r.outputRotationEuler, r.gyroOnlyEuler,
                        r.imuQuat, r.accRotation, r.correctedRate, r.gyroOffset, r.extREuler, r.still, extra...);
}

// An orientation integrated from the gyroscope alone, shared by every filter of one kind in the
// process: the first advance starts it at that filter's orientation. Thread safe: the advances
// of filters on several threads are serialised, each applying its own increment in turn.
class GyroOnlyOrientation {
public:
    // On the first call Q = initial; then, on every call, Q = Q·exp(dt·[rate]×). Returns the new Q.
    Eigen::Matrix3d advance(const Eigen::Matrix3d& initial, double dt, const Eigen::Vector3d& rate);

private:
    std::mutex mutex;
    bool started = false;
    Eigen::Matrix3d q = Eigen::Matrix3d::Identity();
};

}  // namespace fq::pfil
