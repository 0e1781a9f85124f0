// The object detection streams of the device's neural network and of the RKNN3588 detector.
#pragma once

#include <wq/callback_map.h>
#include <wq/calibration.h>
#include <wq/color_image.h>
#include <wq/object_detector.h>
#include <wq/pose.h>
#include <wq/tof_camera.h>

#include "sdk/streams/vsc_subscription.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace FqSlam {
struct object;
struct cnn_raw_wrapper;
}  // namespace FqSlam

namespace wq {

class DeviceDriver;
class TimeServer;
class ColorCamera;
class TofCamera;

// Lifts the box of `object` to eight world corners, appended to its keypoints: the box centre's
// ToF depth d (slow search, 0.2 ≤ d ≤ 5 m) scales each corner's colour ray to the front corner,
// and the back corner lies `boxDepth` further along the colour camera's z. False (nothing
// appended) without a depth in range or when a corner cannot be back-projected. `tofFrame` is
// not used.
bool func2dBboxTo3dBbox(Object& object, double boxDepth, const Transform& colorFrame, const Transform& tofFrame,
                        const PolynomialDistortionCameraModel& colorModel,
                        const PolynomialDistortionCameraModel& tofModel, const Transform& colorExtrinsic,
                        const Transform& tofExtrinsic, const Pose& colorPose, const Pose& tofPose,
                        const DepthImage& depth);

// The channel camera of an SDK source (the SDK counts from Left = 1, the channel from 0); none for
// None and SGBM. And back: None for a channel value that names no camera.
std::optional<std::int32_t> channelObjectSource(ObjectDetector::Source source);
ObjectDetector::Source sdkObjectSource(std::int32_t channelSource);

// Detections and raw results arrive on the VSC publisher thread. The channel's callbacks hold the
// detector weakly and keep it for the length of one delivery, so that no application callback is
// called once the detector is gone: hold it by shared_ptr (the device does). The cameras' image
// holders hold its shared state weakly. The destructor ends both VSC connections and removes both
// holders.
class ObjectDetectorImpl : public ObjectDetector, public std::enable_shared_from_this<ObjectDetectorImpl> {
public:
    explicit ObjectDetectorImpl(std::shared_ptr<DeviceDriver> driver);
    ~ObjectDetectorImpl() override;

    // Switch the device's CNN flow.
    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const std::vector<Object>&)> callback) override;
    bool unregisterCallback(int id) override;

    bool setDescriptor(const std::string& path) override;
    bool setModel(const std::string& path) override;
    bool setSource(const Source& source) override;
    Source getSource() const override;
    ObjectDescriptor getDescriptor() const override;
    int registerCnnRawCallback(std::function<void(const std::shared_ptr<CnnRawWrapper>&)> callback) override;
    bool unregisterCnnRawCallback(int id) override;

    struct State;

private:
    std::shared_ptr<DeviceDriver> m_driver;
    std::shared_ptr<State> m_state;
};

class ObjectDetectorRKNN3588Impl : public ObjectDetectorRKNN3588 {
public:
    explicit ObjectDetectorRKNN3588Impl(std::shared_ptr<DeviceDriver> driver);
    ~ObjectDetectorRKNN3588Impl() override;

    // Nothing drives this accelerator: start and stop are false and no callback is ever called.
    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const std::vector<Det2dObject>&)> callback) override;
    bool unregisterCallback(int id) override;
    bool setModel(const std::string& path) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
    CallbackMap<const std::vector<Det2dObject>&> m_callbacks;
    std::string m_modelPath;
};

}  // namespace wq
