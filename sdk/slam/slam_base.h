// `wq::SlamBase`: the root of every SLAM back-end of the SDK: the one virtual interface through
// which the SLAM object drives a back-end, a default for every operation, and the back-end's
// output registries.
#pragma once

#include "sdk/slam/callback_maps.h"

#include <wq/slam.h>
#include <wq/transform.h>

#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace wq {

class DeviceDriver;
class TimeServer;

// Defaults: operations a back-end must provide throw std::runtime_error "Invalid call, not
// implemented."; optional ones throw "<signature>: Not implementd yet."; the pose getters log
// at trace level and answer false; registrations go to the back-end's own registries.
// Nothing here catches those exceptions: they reach the caller.
class SlamBase {
public:
    explicit SlamBase(std::shared_ptr<DeviceDriver> driver);
    virtual ~SlamBase();
    SlamBase(const SlamBase&) = delete;
    SlamBase& operator=(const SlamBase&) = delete;

    virtual bool start();
    virtual bool stop();
    virtual bool reset();
    virtual bool resume();
    virtual bool pause();
    virtual bool getPose(Pose& pose, double prediction);
    virtual bool getPoseAt(Pose& pose, double hostTimestamp);
    virtual int registerCallback(std::function<void(const Pose&)> callback);
    virtual bool unregisterCallback(int id);
    virtual int registerVisualPoseCallback(std::function<void(const Pose&)> callback);
    virtual bool unregisterVisualPoseCallback(int id);
    virtual int registerLostCallback(std::function<void()> callback);
    virtual bool unregisterLostCallback(int id);
    virtual int registerStereoPlanesCallback(std::function<void(CallbackMaps::Planes)> callback);
    virtual bool unregisterStereoPlanesCallback(int id);
    virtual int registerTofPlanesCallback(std::function<void(CallbackMaps::Planes)> callback);
    virtual bool unregisterTofPlanesCallback(int id);
    virtual bool clearStereoPlanes();
    virtual bool clearTofPlanes();
    virtual int registerMapCallback(std::function<void(CallbackMaps::Map)> callback);
    virtual bool unregisterMapCallback(int id);
    virtual int registerLocal3dPointsCallback(std::function<void(CallbackMaps::Points)> callback);
    virtual bool unregister3dPointsCallback(int id);
    virtual bool startCslam(std::streambuf& map, std::function<void(float)> localized);
    virtual bool loadMapAndSwitchToCslam(std::streambuf& map, std::function<void(int)> done,
                                         std::function<void(float)> localized);
    virtual bool saveMapAndSwitchToCslam(std::streambuf& map, std::function<void(int, int)> done,
                                         std::function<void(float)> localized);
    virtual bool switchToCSlam(std::function<void(int)> done, std::function<void(float)> localized);
    virtual bool saveMap(std::streambuf& map, bool optimise);
    virtual bool getLastVSlamPose(Pose& pose);
    virtual bool getPointCloud(CallbackMaps::PointCloudsPtr& pointClouds);
    virtual int registerPointCloudCallback(std::function<void(CallbackMaps::PointCloudsPtr)> callback);
    virtual bool unregisterPointCloudCallback(int id);
    virtual bool getSurface(CallbackMaps::SurfacesPtr& surfaces);
    virtual int registerSurfaceCallback(std::function<void(CallbackMaps::SurfacesPtr)> callback);
    virtual bool unregisterSurfaceCallback(int id);
    virtual int registerPointMatchesCallback(std::function<void(CallbackMaps::PointMatchesPtr)> callback);
    // Takes no identifier: a back-end ends whatever it subscribed for its point matches.
    virtual bool unregisterPointMatchesCallback();
    virtual bool startSurfaceReconstruction();
    virtual bool stopSurfaceReconstruction();
    virtual bool startPlaneDetection();
    virtual bool stopPlaneDetection();
    virtual bool addTags(const std::vector<TagInfo>& tags);
    virtual bool onTagUpdate(std::function<void(const std::string&, const Transform&, const double&)> callback);

    CallbackMaps& callbackMaps() { return *m_callbackMaps; }

protected:
    const std::shared_ptr<DeviceDriver>& driver() const { return m_driver; }
    const std::shared_ptr<TimeServer>& timeServer() const { return m_timeServer; }

private:
    std::unique_ptr<CallbackMaps> m_callbackMaps;
    std::shared_ptr<DeviceDriver> m_driver;
    std::shared_ptr<TimeServer> m_timeServer;
};

}  // namespace wq
