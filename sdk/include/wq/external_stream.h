// `wq::ExternalStream`: an outside position source (such as an RTK receiver on the device) tied
// to the device's SLAM: samples pushed by the application with the SLAM pose of the same moment,
// the alignment of the two worlds, and the SLAM poses expressed in the external world.
#pragma once

#include <wq/pose.h>
#include <wq/stream.h>
#include <wq/transform.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>

namespace wq {

// One sample of the external source, 48 bytes.
struct ExternalData {
    std::array<std::uint8_t, 8> reserved{};  // carried unchanged; the stream never reads it
    // Quality bits: a sample is good when status is not 0 and has no bit of 0x0B set.
    std::uint8_t status = 0;
    std::array<std::uint8_t, 3> padding0{};
    float x = 0.0f;  // position in the external world, metres
    float y = 0.0f;
    float z = 0.0f;
    float pitch = 0.0f;  // radians
    float roll = 0.0f;
    float yaw = 0.0f;  // heading, radians: the sample's rotation is about z by 6.28 − yaw
    std::array<std::uint8_t, 4> padding1{};
    // Host time, seconds; the stream writes the SLAM pose's time here before delivering.
    double hostTimestamp = std::numeric_limits<double>::infinity();
};
static_assert(std::is_standard_layout_v<ExternalData> && sizeof(ExternalData) == 48);
static_assert(offsetof(ExternalData, status) == 8 && offsetof(ExternalData, x) == 12 &&
              offsetof(ExternalData, y) == 16 && offsetof(ExternalData, z) == 20 &&
              offsetof(ExternalData, pitch) == 24 && offsetof(ExternalData, roll) == 28 &&
              offsetof(ExternalData, yaw) == 32 && offsetof(ExternalData, hostTimestamp) == 40);

// The stream's Euler angles of a rotation R (nine values row by row, r0..r8): when r7 ≥ 1,
// a = atan2(r2, r0), pitch 1.57, roll 0; when −1 < r7 < 1, pitch = asin(r7), a = atan2(−r1, r4),
// roll = atan2(−r6, r8); when r7 ≤ −1, a = −atan2(r2, r0), pitch −1.57, roll 0. The result is
// (pitch, 6.28 − a′, roll) with a′ = a + 6.28 for a < 0, else a. The constants are 1.57 and 6.28,
// not π/2 and 2π.
template <typename T>
std::array<T, 3> rotationToEuler_1(const std::array<T, 9>& rotation);
extern template std::array<double, 3> rotationToEuler_1(const std::array<double, 9>&);
extern template std::array<float, 3> rotationToEuler_1(const std::array<float, 9>&);

// The Stream registry receives every SLAM pose pushed once the stream is aligned. The stream has
// no thread and no lock of its own: push samples and call the setters from one thread at a time;
// every callback runs on the pushing thread.
class ExternalStream : public virtual Stream<const Pose&> {
public:
    // The sample as pushed, with the SLAM pose's host time.
    virtual int registerRawCallback(std::function<void(const ExternalData&)> callback) = 0;
    virtual bool unregisterRawCallback(int id) = 0;
    // The SLAM pose in the external world through the alignment frozen at the 25th good sample.
    virtual int registerFixedPoseCallback(std::function<void(const Pose&)> callback) = 0;
    virtual bool unregisterFixedPoseCallback(int id) = 0;
    // The SLAM pose in the external world through the alignment of the latest good sample.
    virtual int registerRuntimePoseCallback(std::function<void(const Pose&)> callback) = 0;
    virtual bool unregisterRuntimePoseCallback(int id) = 0;
    // The runtime pose with its position scaled per axis by the estimated scale factors.
    virtual int registerScaledPoseCallback(std::function<void(const Pose&)> callback) = 0;
    virtual bool unregisterScaledPoseCallback(int id) = 0;
    // True; `pose` is not written.
    virtual bool getPose(Pose& pose) = 0;
    // The most sample/pose pairs kept for the scale estimation (100 by default; at least 1).
    virtual void SetScaleArrayRange(int count) = 0;
    // Ratios strictly between min and max count in the scale estimation (0.8 and 1.2 by default).
    virtual void setScaleRange(double min, double max) = 0;
    virtual std::array<double, 3> rotationToEuler(const std::array<double, 9>& rotation) = 0;
    // With true, the next sample re-anchors both alignments on the pose given to resumeLastPose.
    virtual void setResetStatus(bool reset) = 0;
    // While true, only a default pose goes to the runtime pose callbacks.
    virtual void setDeviceStopStatus(bool stopped) = 0;
    // The mount of the external source on the device (source to SLAM body).
    virtual void setTransform(const Transform& transform) = 0;
    virtual void resumeLastPose(const Pose& pose) = 0;
    ~ExternalStream() override = default;
};

}  // namespace wq
