// `wq::imu3dof::Filter`: attitude of a device from its IMU alone (gyro integration pulled towards
// gravity), with temperature tables of the sensor offsets kept per device in "<id>.wqcd".
#pragma once

#include <Eigen/Core>

#include <array>
#include <memory>
#include <string>

namespace wq::imu3dof {

// One input sample.
struct InertialData {
    double time = 0.0;  // s, host clock of the IMU stream
    Eigen::Vector3d accel = Eigen::Vector3d::Zero();  // g (units of 9.80665 m/s²)
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();   // rad/s
    double temperature = 0.0;                          // °C
    std::array<bool, 3> accelSaturation{};
};

// The answer of a query. time −∞ means "no state", −1 an internal error; the other fields are
// then unspecified.
struct State3Dof {
    double time = 0.0;
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();  // body to world (y down)
    std::array<double, 4> quaternion{0.0, 0.0, 0.0, 1.0};    // x, y, z, w of rotation
    Eigen::Vector3d axis = Eigen::Vector3d::UnitY();
    double angle = 0.0;  // rad
    // rotation = Ry(yaw)·Rx(pitch)·Rz(roll), rad.
    double pitch = 0.0;
    double yaw = 0.0;
    double roll = 0.0;
    Eigen::Vector3d angularVelocity = Eigen::Vector3d::Zero();     // rad/s
    Eigen::Vector3d linearAcceleration = Eigen::Vector3d::Zero();  // world, m/s²
    Eigen::Vector3d gravityInBody = Eigen::Vector3d::UnitY();      // world down (0, 1, 0) in body axes
    Eigen::Vector3d gyroBias = Eigen::Vector3d::Zero();            // rad/s
    Eigen::Vector3d accelOffset = Eigen::Vector3d::Zero();         // m/s²
    bool freeFall = false;
    bool shock = false;
    bool still = false;
    bool stable = false;
};

struct State;

// The world frame is gravity-aligned with y pointing down (gravity (0, 9.80665, 0) m/s²); its
// heading is fixed at each (re)initialisation, with the world z axis the horizontal part of the
// body z axis. Rotations map body to world.
//
// Not thread safe, and no lock of its own: the owner serialises every call. The history is one
// ring of the last 500 states, allocated at construction.
class Filter {
public:
    struct Members;  // the filter's private data (filter.cpp)

    // The calibration file is directory + "/" + deviceUUID + ".wqcd"; nothing is read before the
    // first state is initialised.
    Filter(const std::string& deviceUUID, const std::string& directory);
    // Writes the calibration when the newest state has been stable for more than 2 s.
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Adds one sample. Samples with a non-finite time, acceleration or rate are dropped.
    void update(const InertialData& data);
    // The state at time t: interpolated within the history, predicted past its newest state at
    // the newest raw rate, the oldest state (with its own time) before it.
    State3Dof get3dofAt(double t) const;
    // Empties the history; the tables keep what they learnt.
    void clear();
    std::string getDeviceUUID() const;

    // Newest state, for inspection; nullptr while the history is empty.
    const State* newest() const;

private:
    std::unique_ptr<Members> m;
};

// The filter state after one sample.
struct State {
    double time;
    double dt;          // s since the previous state; 0 in a freshly initialised one
    double stillTime;   // s still without interruption
    double stableTime;  // s stable without interruption
    double startTime;   // time of the state this run began with
    Eigen::Vector3d gyro;   // rad/s
    Eigen::Vector3d accel;  // m/s²
    std::array<bool, 3> accelSaturation;
    double temperature;  // °C; a reading above 85 is kept with 128 subtracted
    Eigen::Matrix3d rotation;           // body to world
    Eigen::Matrix3d correctedRateSkew;  // [corrected rate]× of this step
    Eigen::Matrix3d gyroRotation;       // product of the gyro-only increments of this run
    Eigen::Vector3d gyroBias;           // rad/s, from the tables at this temperature
    Eigen::Vector3d linearAcceleration;  // world, m/s²
    Eigen::Vector3d accelOffset;         // m/s²
    double lastSaturationTime;
    Eigen::Vector3d jerk;
    Eigen::Vector3d eventTimes;  // never changed by this filter
    Eigen::Vector3d referenceGyro;
    Eigen::Vector3d referenceAccel;
    Eigen::Matrix3d referenceRotation;
    bool freeFall;
    bool shock;
    bool gyroStill;
    bool accelNormOk;
    bool still;   // stillTime > 0.2 s
    bool stable;  // stableTime > 0.5 s

    State() { clear(); }
    void clear();
    // Clears the state, reloads the calibration file into the tables and starts a run.
    void init(const InertialData& data, Filter::Members& members);
    // Starts a run at the sample: level with its gravity, timers at 0.
    void reloc(const InertialData& data);
    void loadDynamicCalibration(Filter::Members& members);
    void writeDynamicCalibration(Filter::Members& members);
};

}  // namespace wq::imu3dof
