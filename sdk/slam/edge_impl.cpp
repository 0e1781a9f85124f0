/*
 * Switches the device's own tracking on and off and forwards its reports to the callback maps.
 * start registers the handlers before it enables tracking; stop takes down the plane feeds first,
 * then tracking, then the handlers. Pose reports pass through edgePose, which aligns their time
 * and rescales their confidence. Both plane detections work alike: a feed holds a raw pointer to
 * its worker and hands it data, so it has to be unregistered before that worker is replaced. A
 * subclass can run its own start sequence on top of initPlanes, stopPlanes, stopEdge and edgePose.
 */
#include "sdk/slam/edge_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/slam/edge_plane_workers.h"
#include "sdk/sensors/imu_sensor_impl.h"
#include "sdk/streams/tof_camera_impl.h"
#include "transport/common/include/stereo.h"
#include "transport/edge/include/edge.h"
#include "transport/hid/include/hid_records.h"
#include "transport/uvc/include/uvc.h"

#include <wq/rotation.h>
#include <wq/time_server.h>
#include <wq/tof_camera.h>

#include <algorithm>
#include <array>
#include <vector>

namespace wq {
namespace {

constexpr std::int64_t kDeviceClockWrap = 4294967295;
// Poses of this confidence or less are not used to place ToF depth.
constexpr double kTofPoseMinConfidence = 0.01;
// The device's UVC stream mode that carries the 3-D points with every stereo frame.
constexpr int kUvcStreamModeWith3dPoints = 4;

// Null when the driver, its device or its ToF camera is absent, which the ToF plane code treats as
// nothing to do.
std::shared_ptr<TofCamera> tofCameraOf(const std::shared_ptr<DeviceDriver>& driver) {
    const auto device = driver ? driver->deviceImpl() : nullptr;
    return device ? device->tofCamera() : nullptr;
}

}  // namespace

EdgeImpl::EdgeImpl(std::shared_ptr<DeviceDriver> driver) : SlamBase(std::move(driver)) {}

// m_started is this class's own flag, set by EdgeImpl::start alone. A subclass with its own start
// sequence leaves it false, so its leftover plane workers are handled by the second branch.
EdgeImpl::~EdgeImpl() {
    if (m_started) {
        EdgeImpl::stop();
    } else if (m_stereoPlaneWorker || m_tofPlaneWorker) {
        // A clear*Planes on a stopped back-end sets its detection up again: its feeds refer to
        // the workers destroyed with this object.
        stopPlanes();
    }
}

// A refused fusion mode returns before anything is registered, so there is nothing to undo.
bool EdgeImpl::start() {
    const auto edge = driver() ? driver()->edge() : nullptr;
    if (!edge || !edge->setImuFusionMode(static_cast<FqSlam::Edge::ImuFusionMode>(1))) {
        log::getLogger()->error("Cannot enable edge mode.");
        return false;
    }
    // Set before the handlers are registered, so that the destructor removes them even when
    // setEnabled fails at the end.
    m_started = true;
    m_edgePoseCallbackId = edge->registerPoseCallback([this](const std::shared_ptr<FqSlam::pose>& report) { onPose(report); });
    initEdge();
    initPlanes();
    return edge->setEnabled(true);
}

// Needs a driver with an edge channel, which start has checked.
void EdgeImpl::initEdge() {
    const auto edge = driver()->edge();
    m_edgeLostCallbackId = edge->registerLostCallback([this](const std::shared_ptr<FqSlam::pose>&) { onLost(); });
    const auto uvc = driver()->uvc();
    // Decided once per start: a 3-D points callback registered later gets nothing until the next
    // start.
    if (callbackMaps().local3dPointsCallbackMap.hasRegistered() && uvc) {
        m_3dPointsCallbackId =
            uvc->registerStereoCallback([this](std::shared_ptr<const FqSlam::stereo> frame) { on3dPoints(frame); });
    }
}

void EdgeImpl::initPlanes() {
    initStereoPlanes();
    initTofPlanes();
}

// Does nothing without a registered planes callback. Otherwise it builds a new worker, and with it
// a new plane manager. Without a UVC channel the worker still starts but gets no points.
void EdgeImpl::initStereoPlanes() {
    auto& planes = callbackMaps().stereoPlanesCallbackMap;
    if (!planes.hasRegistered()) {
        return;
    }
    const auto uvc = driver() ? driver()->uvc() : nullptr;
    // A start without a stop between keeps the previous feed: it goes before its worker does.
    if (m_stereoPlaneCallbackId >= 0 && uvc) {
        uvc->unregisterStereoCallback(m_stereoPlaneCallbackId);
    }
    m_stereoPlaneCallbackId = -1;
    m_stereoPlaneWorker = std::make_unique<StereoPlaneManagerWorker>(planes);
    if (const auto edge = driver() ? driver()->edge() : nullptr) {
        edge->setUvcStreamMode(static_cast<FqSlam::Edge::UvcStreamMode>(kUvcStreamModeWith3dPoints));
    }
    log::getLogger()->debug("Start the stereo edge planes detection.");
    if (uvc) {
        // The feed captures the worker rather than `this`, which ties it to the worker it was
        // registered for. It runs on the UVC frame thread and only queues the points.
        StereoPlaneManagerWorker* worker = m_stereoPlaneWorker.get();
        m_stereoPlaneCallbackId = uvc->registerStereoCallback([worker](std::shared_ptr<const FqSlam::stereo> frame) {
            if (frame && frame->points) {
                worker->update3dPoints(frame->points);
            }
        });
    }
    m_stereoPlaneWorker->start();
}

// Needs both a ToF camera and a registered planes callback. The old pose and depth feeds are
// removed before the new worker is assigned, because that assignment destroys the worker they
// point to.
void EdgeImpl::initTofPlanes() {
    const auto tof = tofCameraOf(driver());
    auto& planes = callbackMaps().tofPlanesCallbackMap;
    if (!tof || !planes.hasRegistered()) {
        return;
    }
    // Stays empty when the camera is of neither type below. The worker then has no models and
    // accepts frames of any size.
    std::vector<CalibrationEx> calibrations;
    if (const auto impl = std::dynamic_pointer_cast<TofCameraImpl>(tof)) {
        calibrations = impl->calibrationSnapshot();
    } else if (const auto camera = std::dynamic_pointer_cast<CameraEx>(tof)) {
        calibrations = camera->calibrationEx();
    }
    unregisterTofPoseFeed();
    if (m_tofDepthCallbackId >= 0) {
        tof->unregisterCallback(m_tofDepthCallbackId);
        m_tofDepthCallbackId = -1;
    }
    m_tofPlaneWorker = std::make_unique<TofPlaneManagerWorker>(planes, calibrations);
    log::getLogger()->debug("Start the tof planes detection based on edge pose.");
    tof->start();
    TofPlaneManagerWorker* worker = m_tofPlaneWorker.get();
    // The qualified name calls the base class's registration directly, whatever a subclass
    // overrides. The test is strict: a report with confidence byte 1 becomes 0.01 in edgePose and
    // is left out, while byte 2 becomes 0.02 and is used.
    m_tofPoseCallbackId = SlamBase::registerCallback([worker](const Pose& pose) {
        if (pose.confidence > kTofPoseMinConfidence) {
            worker->addPose(pose);
        }
    });
    // The image arrives by reference, so the worker is given its own DepthImage object to keep in
    // its queue after the callback returns.
    m_tofDepthCallbackId = tof->registerCallback(
        [worker](const DepthImage& image) { worker->addDepthImage(std::make_shared<const DepthImage>(image)); });
    m_tofPlaneWorker->start();
}

void EdgeImpl::unregisterTofPoseFeed() {
    if (m_tofPoseCallbackId >= 0) {
        SlamBase::unregisterCallback(m_tofPoseCallbackId);
        m_tofPoseCallbackId = -1;
    }
}

// The pose feed is removed here and not in stopTofPlanes, which returns early without a ToF
// camera; the feed is registered on this back-end, not on the camera.
void EdgeImpl::stopPlanes() {
    unregisterTofPoseFeed();
    stopTofPlanes();
    stopStereoPlanes();
}

void EdgeImpl::stopStereoPlanes() {
    const auto uvc = driver() ? driver()->uvc() : nullptr;
    // The feed goes before the worker stops, so no new frames are queued for a stopped worker. The
    // worker object itself stays until the next set-up replaces it or this object is destroyed.
    if (m_stereoPlaneCallbackId >= 0 && uvc) {
        uvc->unregisterStereoCallback(m_stereoPlaneCallbackId);
        m_stereoPlaneCallbackId = -1;
    }
    if (m_stereoPlaneWorker) {
        m_stereoPlaneWorker->stop();
    }
}

void EdgeImpl::stopTofPlanes() {
    const auto tof = tofCameraOf(driver());
    if (!tof) {
        return;
    }
    if (m_tofDepthCallbackId >= 0) {
        tof->unregisterCallback(m_tofDepthCallbackId);
        m_tofDepthCallbackId = -1;
    }
    if (m_tofPlaneWorker) {
        m_tofPlaneWorker->stop();
    }
}

// The planes go first because their feeds depend on the poses and frames that stopEdge ends. The
// result is kept from stopEdge, so the IMU step doesn't affect it.
bool EdgeImpl::stop() {
    m_started = false;
    stopPlanes();
    const bool result = stopEdge();
    if (const auto device = driver() ? driver()->deviceImpl() : nullptr) {
        if (const auto imu = std::dynamic_pointer_cast<ImuSensorImpl>(device->imuSensor())) {
            imu->chainStop();
        }
    }
    return result;
}

// Tracking is switched off before the handlers are removed, and only that switch decides the
// result. Identifiers of -1 are skipped, so a subclass that never registered these handlers can
// call it too.
bool EdgeImpl::stopEdge() {
    const auto edge = driver() ? driver()->edge() : nullptr;
    if (!edge) {
        return false;
    }
    const bool result = edge->setEnabled(false);
    if (m_edgePoseCallbackId >= 0) {
        edge->unregisterPoseCallback(m_edgePoseCallbackId);
    }
    if (m_edgeLostCallbackId >= 0) {
        edge->unregisterLostCallback(m_edgeLostCallbackId);
    }
    const auto uvc = driver()->uvc();
    if (uvc && m_3dPointsCallbackId >= 0) {
        uvc->unregisterStereoCallback(m_3dPointsCallbackId);
    }
    return result;
}

// stop and start are virtual calls, so a subclass's versions run here. Only the device reset
// decides the result.
bool EdgeImpl::reset() {
    stop();
    start();
    const auto edge = driver() ? driver()->edge() : nullptr;
    return edge && edge->resetEdge();
}

// A plane callback runs on its worker's thread, which cannot join itself: a clear from there is
// refused instead of ending the process.
bool EdgeImpl::clearStereoPlanes() {
    if (m_stereoPlaneWorker && m_stereoPlaneWorker->onWorkerThread()) {
        log::getLogger()->error("Stereo planes cannot be cleared from a stereo planes callback.");
        return false;
    }
    // Stopping and setting up again is what forgets the planes, since the plane manager belongs to
    // the replaced worker. Without a registered planes callback the detection simply stays
    // stopped, and the result is still true.
    stopStereoPlanes();
    initStereoPlanes();
    return true;
}

bool EdgeImpl::clearTofPlanes() {
    if (m_tofPlaneWorker && m_tofPlaneWorker->onWorkerThread()) {
        log::getLogger()->error("ToF planes cannot be cleared from a ToF planes callback.");
        return false;
    }
    // Same split as in stopPlanes: the pose feed is removed separately from the camera's depth
    // feed.
    unregisterTofPoseFeed();
    stopTofPlanes();
    initTofPlanes();
    return true;
}

// The channel takes thousandths of a second: 0.02 s is sent as 20.
bool EdgeImpl::setPrediction(float seconds) {
    const auto edge = driver() ? driver()->edge() : nullptr;
    return edge && edge->setImuFusionPrediction(seconds * 1000.0f);
}

bool EdgeImpl::setFishEyeTimestampOffset(float seconds) {
    const auto edge = driver() ? driver()->edge() : nullptr;
    return edge && edge->setFishEyeTimestampOffset(seconds * 1000.0f);
}

void EdgeImpl::onPose(const std::shared_ptr<FqSlam::pose>& report) {
    auto& poses = callbackMaps().poseCallbackMap;
    // Without a listener the report is dropped before edgePose, so it doesn't reach the time
    // server either.
    if (!report || !poses.hasRegistered()) {
        return;
    }
    poses.sendSignal(edgePose(*report));
}

Pose EdgeImpl::edgePose(const FqSlam::pose& report) const {
    Pose pose;
    // The time server gets the device and host times of the report and returns microseconds, which
    // are scaled to seconds: 2500000 becomes 2.5. The driver must exist, as it does for reports
    // coming from its own edge channel.
    pose.hostTimestamp = static_cast<double>(timeServer()->newSensorData(driver()->serialNumber(), "edge",
                                                                         report.edgeTimestamp, report.hostTimestamp,
                                                                         kDeviceClockWrap)) *
                         1e-6;
    pose.edgeTimestampUs = report.edgeTimestamp;
    std::copy(std::begin(report.translation), std::end(report.translation), pose.translation.begin());
    std::copy(std::begin(report.rotation), std::end(report.rotation), pose.rotation.begin());
    // Derived from the rotation just copied, so the two always describe the same orientation.
    pose.quaternion = rotationToQuaternion(pose.rotation);
    // The report's angular velocity (zero in the default report layout).
    std::copy(std::begin(report.reserved2), std::end(report.reserved2), pose.angularVelocity.begin());
    // Scales the report's percentage to a fraction: 87 becomes 0.87.
    pose.confidence = static_cast<double>(report.confidence) / 100.0;
    return pose;
}

void EdgeImpl::onLost() {
    auto& lost = callbackMaps().lostCallbackMap;
    if (lost.hasRegistered()) {
        lost.sendSignal();
    }
}

void EdgeImpl::on3dPoints(const std::shared_ptr<const FqSlam::stereo>& frame) {
    if (!frame || !frame->points) {
        return;
    }
    // Copies the points into a new shared vector, so listeners can keep it without holding on to
    // the UVC frame. No listener check is made here: initEdge attaches this handler only when one
    // is registered.
    callbackMaps().local3dPointsCallbackMap.sendSignal(
        std::make_shared<const std::vector<std::array<double, 3>>>(frame->points->points));
}

}  // namespace wq
