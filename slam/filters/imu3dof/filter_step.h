// The step of the IMU-only orientation filters: the state record, one update over a ring of
// states and a Config, the query and the answer record, shared by fq:: and wq::imu3dof::Filter.
#pragma once

#include "slam/filters/imu3dof/dynamic_calibration_storage.h"
#include "slam/filters/imu3dof/filter.h"

#include <Eigen/Core>
#include <boost/circular_buffer.hpp>

#include <array>
#include <string>

namespace fq::imu3dof {

// 0 below 0.02, 1 above 0.04, a raised cosine between.
double raised_cosine_weight(double x);

// Readings above 85 °C come from a sensor that reports its temperature in a wrapped byte.
inline double temperatureOf(double celsius) { return celsius > 85 ? celsius - 128 : celsius; }

// One filter step. Units: s, rad/s, m/s² (samples arrive in g), °C.
struct State {
    double time;
    double dt;              // s since the state before; 0 in a freshly seeded one
    double staticTime;      // s static without interruption
    double stationaryTime;  // s stationary without interruption
    double initTime;        // time of the last reloc; not read
    Eigen::Vector3d gyro;   // as measured
    Eigen::Vector3d acc;
    double accMin, accMax;
    double temperature;
    Eigen::Matrix3d rotation;      // body to world
    Eigen::Matrix3d rateSkew;      // [corrected rate]× of the last corrected step
    Eigen::Matrix3d gyroRotation;  // product of the offset-corrected gyro increments alone
    Eigen::Vector3d gyroOffset, gyroOffsetRate;
    Eigen::Vector3d linearAcc;  // world, gravity removed
    Eigen::Vector3d accOffset, accOffsetRate;
    double lastSaturationTime;
    Eigen::Vector3d jerk;
    Eigen::Vector3d lastShockTime;  // only reset and carried forward
    Eigen::Vector3d refGyro, refAcc;  // taken when a stationary period starts
    Eigen::Matrix3d refRotation;
    bool freeFall, shock, gyroSmall, accNormOk, isStatic, isStationary;

    State() { clear(); }
    void clear();
    // clear, loadDynamicCalibration, the accelerometer offset from its tables when they are used,
    // then reloc.
    void init(const InertialData& data, Filter::Members& members);
    // Seeds the rotation from the sample's gravity and restarts the timers.
    void reloc(const InertialData& data);
    void loadDynamicCalibration(Filter::Members& members);
    // Exports at most 16 points a table into the store and writes it. False, with the reason in
    // `error` when it is not the store's own, if it was not written; never throws.
    bool writeDynamicCalibration(Filter::Members& members, std::string* error = nullptr);
};

// What a query found; the fronts word their messages from it.
enum class QueryOutcome {
    NoState,        // empty ring
    Extrapolated,   // past the newest state
    Exact,          // at a stored state's time
    Oldest,         // at or before the oldest state (the answer carries its time)
    TooOld,         // before the oldest state: the oldest, with a message
    Interpolated,
    SearchFailed,   // the ring out of order around t, or t not a number
};

struct Query {
    QueryOutcome outcome;
    State3Dof answer;  // time −1 for NoState and SearchFailed
};

struct Filter::Members {
    std::string uuid;
    std::string directory;
    DynamicCalibrationStorage storage;
    Config config;
    boost::circular_buffer<State> states;
    std::array<LookUpTable, 3> gyroTables;  // rad/s against °C; bounds from the Config at construction
    std::array<LookUpTable, 3> accTables;   // m/s² against °C

    // std::length_error("circular_buffer") for a negative capacity, std::invalid_argument below 2.
    Members(const std::string& uuid, int capacity, const std::string& directory, const Config& config);

    // Pushes a state seeded from the sample (State::init).
    void begin(const InertialData& data);
    // Pushes a copy of the newest state with the sample's time, dt, readings and limits, then runs
    // update. The ring must not be empty.
    bool append(const InertialData& data, double dt, const std::array<bool, 3>& saturated);
    // One step on the newest state; `saturated` flags the sample's accelerometer axes. True when a
    // stationary period of more than 2 s has just ended (the calibration is then due).
    bool update(const std::array<bool, 3>& saturated);
    // No lock and no message: the caller holds its lock and words the outcome.
    Query query(double t) const;

    static State3Dof build_state3dof(double time, const Eigen::Matrix3d& rotation, const Eigen::Vector3d& angularVelocity,
                                     const Eigen::Vector3d& linearAcceleration, const Eigen::Vector3d& gyroOffset,
                                     const Eigen::Vector3d& accOffset, bool freeFall, bool shock, bool isStatic,
                                     bool isStationary);
    static State3Dof answer(const State& s);

    // The accelerometer offset estimation's 6-residual of an offset candidate between the oldest
    // state F and the newest S.
    Eigen::Matrix<double, 6, 1> offsetResidual(const State& F, const State& S, const Eigen::Vector3d& b) const;
};

}  // namespace fq::imu3dof
