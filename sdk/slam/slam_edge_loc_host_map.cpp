/*
 * Runs a mixed-mode SLAM session on the host while the device is switched to localisation on edge.
 * start() first checks the driver and its HID and VSC channels, then switches the device over, and
 * finally builds the input loader and the library session on top of it. stop() ends the inherited
 * session before undoing the device side and removing the loader's VSC callback. Session, loader
 * and configuration are members shared with SlamMixedMode.
 */
#include "sdk/slam/slam_edge_loc_host_map.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"
#include "sdk/slam/slam_inputs_loader.h"
#include "transport/hid/include/hid.h"
#include "transport/vsc/include/vsc.h"

namespace wq {

// The last argument is ignored: the base receives true in its place, whatever the caller passes.
SlamEdgeLocHostMap::SlamEdgeLocHostMap(std::shared_ptr<DeviceDriver> driver, bool loopClosure,
                                       bool surfaceReconstruction, bool planes, bool instantReconstruction,
                                       bool instantPlanes, bool texturing, bool multiResTexturing, bool mobileObject,
                                       bool fisheyes, bool fisheyesTexturing, double voxelSize,
                                       double surfaceNearDepthLimit, double surfaceFarDepthLimit,
                                       int pointCloudDecimationFactor, bool /*useAccel*/)
    : SlamMixedMode(std::move(driver), loopClosure, surfaceReconstruction, planes, instantReconstruction, instantPlanes,
                    texturing, multiResTexturing, mobileObject, fisheyes, fisheyesTexturing, voxelSize,
                    surfaceNearDepthLimit, surfaceFarDepthLimit, pointCloudDecimationFactor, true) {
    log::getLogger()->trace("Create SLAM with edge loc instance.");
}

bool SlamEdgeLocHostMap::start() {
    const auto& logger = log::getLogger();
    const auto& d = driver();
    // All three channel checks come before the first device command, so a refused start leaves the
    // device's mode and streaming as they were.
    if (!d || d->deviceSupport() == DEVICE_SUPPORT_VIRTUAL) {
        logger->error("Cannot start SLAM with loc on edge because  non-USB device is not supported.");
        return false;
    }
    const auto hid = d->hid();
    if (!hid) {
        logger->error("Cannot start SLAM with loc on edge because no HID.");
        return false;
    }
    const auto vsc = d->vsc();
    if (!vsc) {
        logger->error("Cannot start SLAM with loc on edge because no VSC.");
        return false;
    }
    logger->debug("Start Mixed SLAM with loc on edge.");
    hid->setLocOnEdgeMode(true);
    vsc->startEdgeLocStreaming();
    const bool withTof = tofInputNeeded();
    // Set on each start, as the configuration outlives a session; SlamHostOnly uses 1 for the same
    // field.
    m_config->hostDetector = 0;
    // The old session was built on a reference to the old loader, so it is destroyed before
    // m_loader is replaced below.
    m_slam.reset();
    Device* device = inputDevice();
    if (!device) {
        logger->error("Failed to start Mixed Mode SLAM");
        return false;
    }
    auto loader = std::make_unique<SlamInputsEdgeLocLoader>(device, withTof, m_config->inertialSlam, false);
    // The mixed-mode device interface makes the library run its mixed-mode session.
    fq::SlamMixedModeDevice& mixedModeDevice = *loader;
    // Moving the unique_ptr transfers ownership without moving the loader itself, so
    // mixedModeDevice still refers to a live object.
    m_loader = std::move(loader);
    m_slam = std::make_unique<fq::Slam>(mixedModeDevice);
    // Outputs are connected between construction and start, so they are in place when the session
    // begins to run.
    plugOutputs();
    const bool started = m_slam->start(*m_config);
    if (!started) {
        logger->error("Failed to start Mixed Mode SLAM");
    }
    return started;
}

bool SlamEdgeLocHostMap::stop() {
    bool result = SlamMixedMode::stop();
    log::getLogger()->debug("Stop Mixed SLAM with loc on edge.");
    const auto& d = driver();
    const auto vsc = d ? d->vsc() : nullptr;
    const auto hid = d ? d->hid() : nullptr;
    // The call stands left of && so that it runs even when result is already false. If the base
    // stop failed, for example, streaming is still stopped and the answer remains false; the two
    // steps below follow the same pattern.
    result = (vsc && vsc->stopEdgeLocStreaming()) && result;
    result = (hid && hid->setLocOnEdgeMode(false)) && result;
    auto* loader = dynamic_cast<SlamInputsEdgeLocLoader*>(m_loader.get());
    // -1 stands for no callback, including when there is no loader of this type. Nothing is then
    // unregistered and stop() answers false.
    const int id = loader ? loader->takeEdgeLocCallbackId() : -1;
    result = (vsc && id != -1 && vsc->unregisterEdgeLocCallback(id)) && result;
    return result;
}

}  // namespace wq
