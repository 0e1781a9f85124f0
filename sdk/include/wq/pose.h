// Timestamped body poses (body-to-world transform with its quaternion and motion vectors) and
// 3-DoF orientations, each with a constant-acceleration prediction to a later time.
#pragma once

#include <wq/transform.h>

#include <array>
#include <cstdint>
#include <limits>

namespace wq {

// Position and rotation of the body in the world. hostTimestamp is host time in seconds,
// edgeTimestampUs device time in microseconds. Default-constructed: identity pose, host time +∞,
// device time the smallest int64, confidence and motion vectors 0.
struct Pose : Transform {
    double hostTimestamp = std::numeric_limits<double>::infinity();
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
    std::array<double, 4> quaternion{0.0, 0.0, 0.0, 1.0};  // (qx, qy, qz, qw) of rotation
    double confidence = 0.0;
    std::array<double, 3> linearVelocity{0.0, 0.0, 0.0};       // per second
    std::array<double, 3> angularVelocity{0.0, 0.0, 0.0};      // rad/s
    std::array<double, 3> linearAcceleration{0.0, 0.0, 0.0};   // per second²
    std::array<double, 3> angularAcceleration{0.0, 0.0, 0.0};  // rad/s²

    Pose() = default;
    // The quaternion is computed from rotation; the motion vectors are 0.
    Pose(const std::array<double, 3>& translation, const std::array<double, 9>& rotation, double hostTimestamp,
         std::int64_t edgeTimestampUs, double confidence);

    // The pose dt seconds later under constant linear and angular acceleration; confidence 0,
    // motion vectors copied.
    Pose prediction(double dt) const;
};

// Pose in single precision; times and confidence stay double and int64.
struct PoseF : TransformF {
    double hostTimestamp = std::numeric_limits<double>::infinity();
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
    std::array<float, 4> quaternion{0.f, 0.f, 0.f, 1.f};
    double confidence = 0.0;
    std::array<float, 3> linearVelocity{0.f, 0.f, 0.f};
    std::array<float, 3> angularVelocity{0.f, 0.f, 0.f};
    std::array<float, 3> linearAcceleration{0.f, 0.f, 0.f};
    std::array<float, 3> angularAcceleration{0.f, 0.f, 0.f};

    PoseF() = default;
    PoseF(const std::array<float, 3>& translation, const std::array<float, 9>& rotation, double hostTimestamp,
          std::int64_t edgeTimestampUs, double confidence);

    // As Pose::prediction, except that only the angular vectors are carried over: the result's
    // linear velocity and acceleration are 0.
    PoseF prediction(double dt) const;
};

// A 3-DoF orientation. Rotation and quaternion are kept in step by the setters; a quaternion is
// stored as given and its rotation is computed without normalising it.
class Orientation {
public:
    // Default: identity, host time +∞, device time the smallest int64, vectors 0.
    Orientation() = default;
    Orientation(const std::array<double, 4>& quaternion, double hostTimestamp, std::int64_t edgeTimestampUs);
    Orientation(const std::array<double, 9>& rotation, double hostTimestamp, std::int64_t edgeTimestampUs);

    const std::array<double, 9>& rotation() const { return m_rotation; }
    const std::array<double, 4>& quaternion() const { return m_quaternion; }
    const std::array<double, 3>& angularVelocity() const { return m_angularVelocity; }
    const std::array<double, 3>& angularAcceleration() const { return m_angularAcceleration; }

    void setRotation(const std::array<double, 9>& rotation);
    void setRotation(const double* rotation);
    void setQuaternion(const std::array<double, 4>& quaternion);
    void setQuaternion(const double* quaternion);
    void setAngularVelocity(const std::array<double, 3>& w);
    void setAngularVelocity(const double* w);
    void setAngularAcceleration(const std::array<double, 3>& alpha);
    void setAngularAcceleration(const double* alpha);

    // The orientation dt seconds later under constant angular acceleration; vectors copied.
    Orientation prediction(double dt) const;

private:
    std::array<double, 9> m_rotation{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    std::array<double, 4> m_quaternion{0.0, 0.0, 0.0, 1.0};
    std::array<double, 3> m_angularVelocity{0.0, 0.0, 0.0};
    std::array<double, 3> m_angularAcceleration{0.0, 0.0, 0.0};

public:
    double hostTimestamp = std::numeric_limits<double>::infinity();  // seconds
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();
};

}  // namespace wq
