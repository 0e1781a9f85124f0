// `wq::SlamMixedMode`: host SLAM fed by the device (the SLAM library's session on an input
// loader), its outputs converted into the SDK's records, and the map, plane and tag operations
// forwarded to the session.
#pragma once

#include "sdk/slam/slam_base.h"

#include <fq/slam.h>
#include <fq/slam_configuration.h>

#include <wq/device.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wq {

// Exported for applications of the original interface; nothing sets or reads them.
extern std::unique_ptr<fq::SlamDevice> m_loaderForSlam;
extern std::unique_ptr<fq::Slam> m_slam_algo;

// start, stop and the forwarding operations are not serialised against each other: one thread
// drives a back-end. Outputs run on the library's threads; registrations may come from any thread.
class SlamMixedMode : public SlamBase {
public:
    // The options in the order of wq::SlamEx's fields: online loop closure, surface
    // reconstruction, planes, instant reconstruction, instant planes, texturing, multi-resolution
    // texturing, mobile objects, fisheyes for depth, fisheye texturing, minimum voxel size (m),
    // near and far depth limits (m), point-cloud decimation, accelerometer.
    SlamMixedMode(std::shared_ptr<DeviceDriver> driver, bool loopClosure, bool surfaceReconstruction, bool planes,
                  bool instantReconstruction, bool instantPlanes, bool texturing, bool multiResTexturing,
                  bool mobileObject, bool fisheyes, bool fisheyesTexturing, double voxelSize,
                  double surfaceNearDepthLimit, double surfaceFarDepthLimit, int pointCloudDecimationFactor,
                  bool useAccel);
    ~SlamMixedMode() override;

    bool start() override;
    bool stop() override;
    bool reset() override;
    bool resume() override;
    bool pause() override;
    bool getPose(Pose& pose, double prediction) override;
    bool getPoseAt(Pose& pose, double hostTimestamp) override;
    int registerTofPlanesCallback(std::function<void(CallbackMaps::Planes)> callback) override;
    bool clearStereoPlanes() override;
    bool clearTofPlanes() override;
    bool startCslam(std::streambuf& map, std::function<void(float)> localized) override;
    bool loadMapAndSwitchToCslam(std::streambuf& map, std::function<void(int)> done,
                                 std::function<void(float)> localized) override;
    bool saveMapAndSwitchToCslam(std::streambuf& map, std::function<void(int, int)> done,
                                 std::function<void(float)> localized) override;
    bool switchToCSlam(std::function<void(int)> done, std::function<void(float)> localized) override;
    bool saveMap(std::streambuf& map, bool optimise) override;
    int registerPointCloudCallback(std::function<void(CallbackMaps::PointCloudsPtr)> callback) override;
    int registerSurfaceCallback(std::function<void(CallbackMaps::SurfacesPtr)> callback) override;
    bool unregisterPointMatchesCallback() override;
    bool startSurfaceReconstruction() override;
    bool stopSurfaceReconstruction() override;
    bool startPlaneDetection() override;
    bool stopPlaneDetection() override;
    // Families "36h11" and "41h12" only; refused once a session exists. Used by the next start.
    bool addTags(const std::vector<TagInfo>& tags) override;
    bool onTagUpdate(std::function<void(const std::string&, const Transform&, const double&)> callback) override;

    // The configuration the next start hands to the library.
    const fq::SlamConfiguration& configuration() const { return *m_config; }
    // The running session, for outputs this back-end does not forward; null when stopped.
    fq::Slam* session() const { return m_slam.get(); }
    // The loader of the last start, or null.
    fq::SlamDevice* loader() const { return m_loader.get(); }

protected:
    // The device the loader feeds from: the driver's device object, or without driver the
    // process's virtual device.
    Device* inputDevice() const;
    // The serial number edge timestamps are computed for ("virtual-sn" on the virtual device).
    std::string serial() const;
    // Device time (µs) of a host time (s) on this device's IMU clock.
    std::int64_t edgeTimestampOf(double hostTimestamp) const;
    // When the device's IMU does not run, its own 6-DoF tracking is switched off over HID.
    void stopEdge6dofIfImuIdle();
    // Whether the ToF input is needed: a ToF-plane or surface callback is registered.
    bool tofInputNeeded();
    // Asks the current loader for its ToF input.
    void useTofInput();
    void writeFixedSettings();
    // The converted pose with its edge timestamp.
    Pose toSdkPose(const fq::Pose& from) const;
    // Options 1 to 14 of the constructor into their configuration fields.
    static void applyOptions(fq::SlamConfiguration& c, bool loopClosure, bool surfaceReconstruction, bool planes,
                             bool instantReconstruction, bool instantPlanes, bool texturing, bool multiResTexturing,
                             bool mobileObject, bool fisheyes, bool fisheyesTexturing, double voxelSize,
                             double surfaceNearDepthLimit, double surfaceFarDepthLimit,
                             int pointCloudDecimationFactor);

    // Outputs of the session: every one (used by mixed and edge-localisation starts), or the pose,
    // plane and map outputs alone.
    void plugOutputs();
    void plugPoseOutputs();
    // The session's pose handler that emits on `registry` (converted, with its edge timestamp).
    std::function<void(std::shared_ptr<fq::Pose>)> poseOutputTo(CallbackMap<const Pose&>& registry);
    void plugPlaneOutputs();
    void plugMapOutput();
    // The session's point-matches output: appended to the record of the current fisheye frame,
    // which is emitted as a copy.
    void onPointMatches(const std::shared_ptr<fq::PointMatches>& matches);

    std::unique_ptr<fq::SlamDevice> m_loader;
    std::unique_ptr<fq::Slam> m_slam;
    std::unique_ptr<fq::SlamConfiguration> m_config;

private:
    // The record the point-matches output extends; the fisheye subscription restarts it at each
    // frame. Held by the subscription too, so it lives as long as either.
    struct PointMatchesState {
        std::mutex mutex;
        std::shared_ptr<PointMatches> current = std::make_shared<PointMatches>();
    };
    void subscribeFisheyesForPointMatches();

    std::shared_ptr<PointMatchesState> m_pointMatches = std::make_shared<PointMatchesState>();
    std::mutex m_subscriptionMutex;  // guards m_pointMatchesCallbackId
    int m_pointMatchesCallbackId = -1;
};

}  // namespace wq
