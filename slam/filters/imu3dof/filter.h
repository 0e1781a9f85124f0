// fq::imu3dof::Filter: orientation of one device from its IMU alone (gyroscope integrated, tilt
// pulled towards gravity), with a configurable step and interpolated or extrapolated queries.
#pragma once

#include <Eigen/Core>

#include <memory>
#include <mutex>
#include <string>

namespace fq::imu3dof {

// One IMU sample.
struct InertialData {
    double time = 0.0;                               // s
    Eigen::Vector3d acc = Eigen::Vector3d::Zero();   // specific force, g (units of 9.80665 m/s²)
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero();  // rad/s
    double temperature = 0.0;                        // °C
    // Accelerometer range, g: a component at or beyond a limit is saturated.
    double accMin = -1.99;
    double accMax = 1.99;
};

struct Config {
    double predictionGain = 0.0;          // weight of the angular acceleration in extrapolation
    double gyroStaticThreshold = 2.0;     // °/s; also the bound of the gyro offset
    double gyroStabilityThreshold = 1.5;  // °/s, drift from the reference of a stationary period
    double accThreshold = 0.5;            // m/s²; also the bound of the accelerometer offset
    double accStabilityThreshold = 0.3;   // m/s², drift from the reference of a stationary period
    double jerkRateThreshold = 1000000.0;  // m/s⁴, above which a sample is a shock
    double staticDuration = 0.2;          // s
    bool estimateAccOffset = false;
    bool useDynamicCalibration = false;   // temperature tables, kept in "<dir>/<uuid>.wqcd"
};

// The answer of a query; time −1 marks a failed query, whose other fields mean nothing.
struct State3Dof {
    double time = -1.0;
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();  // body to world (y down)
    Eigen::Vector4d quaternion = Eigen::Vector4d(0, 0, 0, 1);  // x, y, z, w of rotation
    Eigen::Vector3d axis = Eigen::Vector3d::UnitY();
    double angle = 0.0;  // rad
    // (rx, ry, rz) with rotation = Ry(ry)·Rx(rx)·Rz(rz); ry is the heading about the vertical.
    Eigen::Vector3d euler = Eigen::Vector3d::Zero();
    Eigen::Vector3d angularVelocity = Eigen::Vector3d::Zero();     // rad/s
    Eigen::Vector3d linearAcceleration = Eigen::Vector3d::Zero();  // world, gravity removed, m/s²
    Eigen::Vector3d down = Eigen::Vector3d::UnitY();  // world down in body axes: row 1 of rotation
    Eigen::Vector3d gyroOffset = Eigen::Vector3d::Zero();  // rad/s
    Eigen::Vector3d accOffset = Eigen::Vector3d::Zero();   // m/s²
    bool freeFall = false;
    bool shock = false;
    bool isStatic = false;
    bool isStationary = false;
};

// The world frame has y down; its heading is fixed when the first state is seeded, with the world
// z axis the horizontal part of the body z axis. Problems with samples and queries are reported on
// standard error.
//
// update, get3dofAt, clear and the destructor take the filter's mutex; config(), getDeviceUUID()
// and isFull() do not, so the Config must not change while another thread runs update.
class Filter {
public:
    struct Members;  // the ring, the tables and the store (filter_step.h)

    // A ring of `capacity` states; the calibration file is directory + "/" + uuid + ".wqcd".
    // std::length_error("circular_buffer") for a negative capacity; std::invalid_argument for 0
    // or 1, since each step needs the state before it.
    Filter(const std::string& uuid, int capacity, const std::string& directory);
    // Writes the calibration when the newest state has been stationary for more than 2 s.
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Adds one sample. Samples with a non-finite time, acceleration or rate, and samples within
    // 1e-8 s of the newest state, are dropped.
    void update(const InertialData& data);
    // Interpolated between states, extrapolated past the newest, the oldest state before it.
    State3Dof get3dofAt(double t);
    // Empties the ring; the tables, the store and the Config stay.
    void clear();
    // The live configuration. The tables' bounds were taken from it at construction.
    Config& config();
    std::string getDeviceUUID() const;
    bool isFull() const;

private:
    friend struct FilterTestPeer;

    std::unique_ptr<Members> m;
    std::mutex mutex;
};

}  // namespace fq::imu3dof
