// The device's SLAM object: the pose stream of SLAM on the device, mixed host mapping or device
// poses fused on the host, with one back-end chosen by mode at every start and output registries
// that outlive the back-ends.
#pragma once

#include "sdk/slam/callback_maps.h"

#include <wq/slam.h>
#include <wq/transform.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wq {

class DeviceDriver;
class DeviceImpl;
class SlamBase;

namespace detail {
// Builds the back-end of a mode in place of the SDK's own back-ends (tests plug theirs in here).
// Called by every start after its "Start ..." line; an empty result leaves the object without
// back-end. Process-wide; empty: the SDK's own back-ends.
using SlamBackendFactory = std::function<std::unique_ptr<SlamBase>(Slam::Mode, const std::shared_ptr<DeviceDriver>&)>;
void setSlamBackendFactory(SlamBackendFactory factory);

// The current pose re-expressed in the tags map through the detection of a mapped tag (tag id ->
// pose in the SLAM world) nearest before the current pose (an age below 10000 s; the lowest id on
// equal ages): M = T_map · T_det⁻¹ takes SLAM world coordinates into the map, the result's
// transform is M · T_current and its motion vectors are turned by M's rotation. False, `pose`
// untouched, without such a detection.
bool poseInTagsMap(const Pose& current, const std::map<int, Pose>& detections,
                   const std::map<int, Transform>& tagsMap, Pose& pose);
}  // namespace detail

// start, stop, reset, the option setters and the tag operations are called from one application
// thread at a time. Registrations may come from any thread. Back-end outputs reach the callbacks
// on the back-end's delivering threads through forwarders into this object's registries; at most
// one forwarder per registry kind leads from the current back-end (m_forwarded).
class SlamImpl : public SlamEx, public std::enable_shared_from_this<SlamImpl> {
public:
    SlamImpl(std::shared_ptr<DeviceDriver> driver, Slam::Mode mode);
    ~SlamImpl() override;

    // Stream
    bool start() override;
    // The running state after the call: false once stopped (and without back-end), true when the
    // back-end failed to stop.
    bool stop() override;
    int registerCallback(std::function<void(const Pose&)> callback) override;
    bool unregisterCallback(int id) override;

    // Slam
    Mode mode() const override;
    bool start(Mode mode) override;
    bool reset() override;
    bool pause() override;
    bool resume() override;
    bool getPose(Pose& pose, double prediction) override;
    bool getPoseAt(Pose& pose, double timestamp) override;
    int registerVisualPoseCallback(std::function<void(const Pose&)> callback) override;
    bool unregisterVisualPoseCallback(int id) override;
    int registerLostCallback(std::function<void()> callback) override;
    bool unregisterLostCallback(int id) override;
    int registerStereoPlanesCallback(PlanesCallback callback) override;
    bool unregisterStereoPlanesCallback(int id) override;
    bool clearStereoPlanes() override;
    int registerTofPlanesCallback(PlanesCallback callback) override;
    bool unregisterTofPlanesCallback(int id) override;
    bool clearTofPlanes() override;
    int registerMapCallback(std::function<void(std::shared_ptr<const SlamMap>)> callback) override;
    bool unregisterMapCallback(int id) override;
    bool loadMapAndSwitchToCslam(std::streambuf& map, std::function<void(int)> done,
                                 std::function<void(float)> localized) override;
    bool saveMapAndSwitchToCslam(std::streambuf& map, std::function<void(int, int)> done,
                                 std::function<void(float)> localized) override;
    Pose poseScaleCalibration(const Pose& pose) override;
    void poseReset() override;

    // SlamEx
    int registerLocal3dPointsCallback(
        std::function<void(std::shared_ptr<const std::vector<std::array<double, 3>>>)> callback) override;
    bool unregister3dPointsCallback(int id) override;
    bool startSurfaceReconstruction() override;
    bool stopSurfaceReconstruction() override;
    bool startPlaneDetection() override;
    bool stopPlaneDetection() override;
    // A tag detection thread on the device's fisheye cameras (10 per second) places the tags in the
    // SLAM world; getPoseInTagsMap re-expresses the current pose in the tags map through the
    // newest detection of a mapped tag, and answers false (pose untouched) without one. Unequal
    // counts or no fisheye cameras: a warning, and the previous map and thread stay.
    void setTagsMap(const std::string& tagFamily, double tagSize, const std::vector<int>& tagIds,
                    const std::vector<Transform>& tagPoses) override;
    bool getPoseInTagsMap(Pose& pose, double prediction) override;
    int registerPointCloudCallback(std::function<void(std::shared_ptr<const ex::PointClouds>)> callback) override;
    bool unregisterPointCloudCallback(int id) override;
    bool getPointCloud(std::shared_ptr<const ex::PointClouds>& pointClouds) override;
    int registerSurfaceCallback(std::function<void(std::shared_ptr<const ex::Surfaces>)> callback) override;
    bool unregisterSurfaceCallback(int id) override;
    bool getSurface(std::shared_ptr<const ex::Surfaces>& surfaces) override;
    // Not supported: an error line and -1 (false); the callback is dropped.
    int registerPointMatchesCallback(std::function<void(std::shared_ptr<const PointMatches>)> callback) override;
    bool unregisterPointMatchesCallback(int id) override;
    bool addTags(const std::vector<TagInfo>& tags) override;
    bool onTagUpdate(std::function<void(const std::string&, const Transform&, const double&)> callback) override;

    // A back-end exists and runs; the IMU and orientation streams ask it.
    bool running() const;
    // The mode, without the info line of mode().
    Mode storedMode() const { return m_mode; }
    bool saveMap(std::streambuf& map, bool optimise);
    bool startCslam(std::streambuf& map, std::function<void(float)> localized);
    bool switchToCSlam(std::function<void(int)> done, std::function<void(float)> localized);
    // The current back-end (empty before the first start); it stays after a stop.
    SlamBase* backend() const { return m_backend.get(); }

    // The options a device description sets, in the order of their setters: online loop
    // closure, surface reconstruction, planes, instant reconstruction, instant planes,
    // texturing, fisheyes for depth, fisheye texturing.
    std::array<bool, 8> descriptionOptions() const;

private:
    // The registry kinds a forwarder can lead into (the first nine of CallbackMaps).
    enum Kind { kPose, kVisualPose, kStereoPlanes, kTofPlanes, kMap, kLost, kLocal3dPoints, kSurfaces, kPointClouds,
                kKinds };

    int startMode() const;
    std::shared_ptr<DeviceImpl> device() const;
    std::shared_ptr<FisheyeCamerasEx> tagFisheyes() const;
    std::unique_ptr<SlamBase> makeBackend();
    void keepFisheyesFlowing();
    // A forwarder from the back-end's registry of `kind` unless one is connected, then `callback`
    // on this object's registry.
    template <typename Registry, typename Callback>
    int registerForwarded(Kind kind, Registry CallbackMaps::*registry, Callback callback);
    template <typename Registry>
    bool unregisterFrom(Registry CallbackMaps::*registry, int id);
    // Puts `pose` relative to the origin of the last pose reset. A pending reset first makes
    // `pose` the origin, unless `mayBecomeOrigin` is false (a getter that found no pose). Safe on
    // any thread.
    void applyReference(Pose& pose, bool mayBecomeOrigin);

    std::unique_ptr<SlamBase> m_backend;
    // Read by the IMU and orientation streams on other threads.
    std::atomic<bool> m_running{false};
    Mode m_mode;
    std::shared_ptr<DeviceDriver> m_driver;
    std::unique_ptr<CallbackMaps> m_callbackMaps = std::make_unique<CallbackMaps>();
    std::string m_tagDetectorId;
    std::shared_ptr<SlamBase> m_visionOnly;
    int m_fisheyeCallbackId = -1;
    std::map<int, Transform> m_tagsMap;
    std::vector<TagInfo> m_tags;

    // Guards the pending reset and the reference transform; the pose wrappers of the delivering
    // threads take it to copy them and compose outside it.
    mutable std::mutex m_referenceMutex;
    bool m_poseResetPending = false;
    Transform m_reference;

    // Guards m_forwarded: which registries a forwarder of the current back-end feeds.
    std::mutex m_forwardMutex;
    std::array<bool, kKinds> m_forwarded{};
};

}  // namespace wq
