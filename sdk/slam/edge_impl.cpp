#include "sdk/slam/edge_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/imu_sensor_impl.h"
#include "transport/common/include/stereo.h"
#include "transport/edge/include/edge.h"
#include "transport/hid/include/hid_records.h"
#include "transport/uvc/include/uvc.h"

#include <wq/rotation.h>
#include <wq/time_server.h>

#include <algorithm>
#include <array>
#include <vector>

namespace wq {
namespace {

constexpr std::int64_t kDeviceClockWrap = 4294967295;

}  // namespace

EdgeImpl::EdgeImpl(std::shared_ptr<DeviceDriver> driver) : SlamBase(std::move(driver)) {}

EdgeImpl::~EdgeImpl() {
    if (m_started) {
        EdgeImpl::stop();
    }
}

bool EdgeImpl::start() {
    const auto edge = driver() ? driver()->edge() : nullptr;
    if (!edge || !edge->setImuFusionMode(static_cast<FqSlam::Edge::ImuFusionMode>(1))) {
        log::getLogger()->error("Cannot enable edge mode.");
        return false;
    }
    m_started = true;
    m_edgePoseCallbackId = edge->registerPoseCallback([this](const std::shared_ptr<FqSlam::pose>& report) { onPose(report); });
    initEdge();
    initPlanes();
    return edge->setEnabled(true);
}

void EdgeImpl::initEdge() {
    const auto edge = driver()->edge();
    m_edgeLostCallbackId = edge->registerLostCallback([this](const std::shared_ptr<FqSlam::pose>&) { onLost(); });
    const auto uvc = driver()->uvc();
    if (callbackMaps().local3dPointsCallbackMap.hasRegistered() && uvc) {
        m_3dPointsCallbackId =
            uvc->registerStereoCallback([this](std::shared_ptr<const FqSlam::stereo> frame) { on3dPoints(frame); });
    }
}

// The plane workers of the device's 3-D points and of ToF depth are not part of this back-end
// yet: no plane detection is set up, and the plane registries receive nothing.
void EdgeImpl::initPlanes() {}

void EdgeImpl::stopPlanes() {
    if (m_tofPoseCallbackId >= 0) {
        SlamBase::unregisterCallback(m_tofPoseCallbackId);
        m_tofPoseCallbackId = -1;
    }
}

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

bool EdgeImpl::reset() {
    stop();
    start();
    const auto edge = driver() ? driver()->edge() : nullptr;
    return edge && edge->resetEdge();
}

bool EdgeImpl::clearStereoPlanes() { return true; }

bool EdgeImpl::clearTofPlanes() {
    stopPlanes();
    return true;
}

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
    if (!report || !poses.hasRegistered()) {
        return;
    }
    poses.sendSignal(edgePose(*report));
}

Pose EdgeImpl::edgePose(const FqSlam::pose& report) const {
    Pose pose;
    pose.hostTimestamp = static_cast<double>(timeServer()->newSensorData(driver()->serialNumber(), "edge",
                                                                         report.edgeTimestamp, report.hostTimestamp,
                                                                         kDeviceClockWrap)) *
                         1e-6;
    pose.edgeTimestampUs = report.edgeTimestamp;
    std::copy(std::begin(report.translation), std::end(report.translation), pose.translation.begin());
    std::copy(std::begin(report.rotation), std::end(report.rotation), pose.rotation.begin());
    pose.quaternion = rotationToQuaternion(pose.rotation);
    // The report's angular velocity (zero in the default report layout).
    std::copy(std::begin(report.reserved2), std::end(report.reserved2), pose.angularVelocity.begin());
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
    callbackMaps().local3dPointsCallbackMap.sendSignal(
        std::make_shared<const std::vector<std::array<double, 3>>>(frame->points->points));
}

}  // namespace wq
