// The external pose stream: samples of an outside position source pushed by the application with
// the SLAM pose of the same moment; the alignment of the SLAM world with the external world, the
// per-axis scale estimation and one log line per sample.
#pragma once

#include <wq/callback_map.h>
#include <wq/external_stream.h>

#include <array>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace wq {

class DeviceDriver;

// One caller thread at a time (see wq::ExternalStream): nothing here is locked but the
// registries' own lists. Transforms compose as A·B = B applied first, then A.
class ExternalStreamImpl : public ExternalStream {
public:
    // Opens the log "<y-m-d>-<h-m-s>-slam_transform.txt" in "./wqlog/<y-m-d>/" (local time); the
    // folder is not created, and a failed open is told once on the standard output.
    explicit ExternalStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~ExternalStreamImpl() override;

    // True, nothing else.
    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const Pose&)> callback) override;
    bool unregisterCallback(int id) override;

    int registerRawCallback(std::function<void(const ExternalData&)> callback) override;
    bool unregisterRawCallback(int id) override;
    int registerFixedPoseCallback(std::function<void(const Pose&)> callback) override;
    bool unregisterFixedPoseCallback(int id) override;
    int registerRuntimePoseCallback(std::function<void(const Pose&)> callback) override;
    bool unregisterRuntimePoseCallback(int id) override;
    int registerScaledPoseCallback(std::function<void(const Pose&)> callback) override;
    bool unregisterScaledPoseCallback(int id) override;
    bool getPose(Pose& pose) override;
    // A count below 1 is refused with a warning. A lower limit drops the oldest entries of both
    // queues at once, so that they stay paired.
    void SetScaleArrayRange(int count) override;
    void setScaleRange(double min, double max) override;
    std::array<double, 3> rotationToEuler(const std::array<double, 9>& rotation) override;
    void setResetStatus(bool reset) override;
    void setDeviceStopStatus(bool stopped) override;
    void setTransform(const Transform& transform) override;
    void resumeLastPose(const Pose& pose) override;

    // min < v < max of the scale bounds.
    bool checkValiable(double v) const;

    // One alignment step with the SLAM object's current pose; skipped (debug line) without a SLAM
    // object or without a pose from it.
    void pushExternalData(ExternalData& data);
    // One alignment step with `pose`. Writes data.hostTimestamp once the stream is aligned.
    void pushExternalData(ExternalData& data, Pose& pose);

private:
    // Translation = position, rotation about z by 6.28 − euler[1].
    static Transform PosToMatrix(const std::array<double, 3>& euler, const std::array<double, 3>& position);
    void ClearScaleQueue();
    void CalculateFixScale();
    Transform GetScaledPose(const Transform& pose);
    void createFile(const std::string& name, std::ofstream& stream);
    void logLine(double t, double c, const Transform& pose);
    static Pose delivered(const Transform& transform, double t, double c);

    std::shared_ptr<DeviceDriver> m_driver;
    std::ofstream m_logFile;
    std::string m_logFolder = "./wqlog/";
    double m_scaleMax = 1.2;
    double m_scaleMin = 0.8;
    std::size_t m_queueLimit = 100;

    CallbackMap<const Pose&> m_poseCallbacks;
    CallbackMap<const ExternalData&> m_rawCallbacks;
    CallbackMap<const Pose&> m_fixedPoseCallbacks;
    CallbackMap<const Pose&> m_runtimePoseCallbacks;
    CallbackMap<const Pose&> m_scaledPoseCallbacks;

    bool m_aligned = false;
    bool m_fixedCaptured = false;
    int m_goodSamples = 0;
    // Paired element by element from the oldest; each holds at most m_queueLimit.
    std::deque<ExternalData> m_samples;
    std::deque<Pose> m_fixedPoses;
    std::map<std::string, double> m_scales{{"x", 1.0},   {"y", 1.0},   {"z", 1.0},
                                           {"pitch", 1.0}, {"yaw", 1.0}, {"roll", 1.0}};

    // SLAM world to external world.
    Transform m_runtimeAlignment;
    Transform m_fixedAlignment;
    Transform m_lastExternal;
    // The source's mount on the device and its inverse.
    Transform m_matrixRTKToFq{{-0.0347, 0.2377, 0.0682}, {1, 0, 0, 0, 0, 1, 0, -1, 0}};
    Transform m_matrixRTKToFqInverse{{0.0347, 0.0682, -0.2377}, {1, 0, 0, 0, 0, -1, 0, 1, 0}};

    bool m_reset = false;
    bool m_deviceStopped = false;
    Pose m_lastPose;
};

}  // namespace wq
