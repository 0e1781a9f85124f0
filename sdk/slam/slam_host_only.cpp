/*
 * Runs the SLAM session on the host from a loader that feeds it the device's inputs. The
 * constructor replaces the inherited configuration with its own, and start() uses that
 * configuration to build the loader, then the session on it, then the output connections, before
 * starting the library.
 */
#include "sdk/slam/slam_host_only.h"

#include "sdk/core/logger.h"
#include "sdk/slam/slam_inputs_loader.h"

namespace wq {

SlamHostOnly::SlamHostOnly(std::shared_ptr<DeviceDriver> driver, bool loopClosure, bool surfaceReconstruction,
                           bool planes, bool instantReconstruction, bool instantPlanes, bool texturing,
                           bool multiResTexturing, bool mobileObject, bool fisheyes, bool fisheyesTexturing,
                           double voxelSize, double surfaceNearDepthLimit, double surfaceFarDepthLimit,
                           int pointCloudDecimationFactor)
    : SlamMixedMode(driver, loopClosure, surfaceReconstruction, planes, instantReconstruction, instantPlanes, texturing,
                    multiResTexturing, mobileObject, fisheyes, fisheyesTexturing, voxelSize, surfaceNearDepthLimit,
                    surfaceFarDepthLimit, pointCloudDecimationFactor, true) {
    // A fresh object discards whatever options the base constructor may have applied, which is why
    // applyOptions() must run again after this line.
    m_config = std::make_unique<fq::SlamConfiguration>();
    m_config->inertialSlam = true;
    m_config->useFusionFilter = true;
    m_config->hostDetector = 1;
    applyOptions(*m_config, loopClosure, surfaceReconstruction, planes, instantReconstruction, instantPlanes, texturing,
                 multiResTexturing, mobileObject, fisheyes, fisheyesTexturing, voxelSize, surfaceNearDepthLimit,
                 surfaceFarDepthLimit, pointCloudDecimationFactor);
}

bool SlamHostOnly::start() {
    const auto& logger = log::getLogger();
    logger->debug("Start Full host SLAM.");
    stopEdge6dofIfImuIdle();
    // Destroyed first because the session refers to the loader that is replaced below. If no input
    // device is found, m_slam therefore stays empty.
    m_slam.reset();
    Device* device = inputDevice();
    if (!device) {
        logger->error("Failed to start Mixed Mode SLAM");
        return false;
    }
    // Sampled once per start: ToF planes callbacks must be registered beforehand for the loader to
    // be given ToF input.
    const bool withTof = callbackMaps().tofPlanesCallbackMap.hasRegistered();
    m_loader = std::make_unique<SlamInputsLoader>(device, withTof, m_config->inertialSlam, true, false, false);
    // Built from the plain loader, without the SlamMixedModeDevice interface that
    // SlamEdgeLocHostMap passes.
    m_slam = std::make_unique<fq::Slam>(*m_loader);
    plugPoseOutputs();
    plugPlaneOutputs();
    plugMapOutput();
    const bool started = m_slam->start(*m_config);
    if (!started) {
        logger->error("Failed to start Mixed Mode SLAM");
    }
    return started;
}

}  // namespace wq
