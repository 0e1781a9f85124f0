/*
 * Feeds the device's pose reports and IMU samples into one fusion filter on the host and answers
 * pose queries from it. start goes through reset, which stops, resets the current filter, runs
 * start_ and then resets the device's SLAM. onEdgePose and onImu are the inputs; onImu also
 * publishes, by asking getPoseAt for a pose at the sample's time plus the prediction. The filter
 * pointer and the last device pose are shared by the threads under m_pointerMutex, while the
 * prediction is an atomic.
 */
#include "sdk/slam/edge_fusion_on_host_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "sdk/slam/conversions.h"
#include "transport/edge/include/edge.h"
#include "transport/hid/include/hid_records.h"

#include <wq/imu_sensor.h>
#include <wq/time_server.h>

#include <fq/fusion_filter.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace wq {
namespace {

// Fused poses of a tracking confidence below this percentage are traced as almost lost.
constexpr std::int32_t kAlmostLostConfidence = 25;
// The filter's tracking state while it has no estimate.
constexpr std::int32_t kNoEstimate = 2;
// Stands in getPoseAt's trace line for the tracking state when the filter returned no pose at all.
constexpr int kNoPose = -404;

// Without a driver the serial number is an empty string, so the constructor can call the filter
// maker in either case.
std::string serialOf(const std::shared_ptr<DeviceDriver>& driver) {
    return driver ? driver->serialNumber() : std::string();
}

// Null when the driver, its device or its IMU sensor is absent, so callers test a single pointer.
std::shared_ptr<ImuSensor> imuStreamOf(const std::shared_ptr<DeviceDriver>& driver) {
    const auto device = driver ? driver->deviceImpl() : nullptr;
    return device ? device->imuSensor() : nullptr;
}

}  // namespace

EdgeFusionOnHostImpl::EdgeFusionOnHostImpl(std::shared_ptr<DeviceDriver> driver)
    : EdgeFusionOnHostImpl(std::move(driver), FilterMaker{}) {}

// The argument is moved into the base, so the serial number is read through `this->driver()`,
// which the base has set by then. m_makeFilter is declared before m_fusionFilter and is therefore
// ready when the first filter is made. A maker may return null: each use of the filter tests for
// it.
EdgeFusionOnHostImpl::EdgeFusionOnHostImpl(std::shared_ptr<DeviceDriver> driver, FilterMaker makeFilter)
    : EdgeImpl(std::move(driver)),
      m_makeFilter(makeFilter ? std::move(makeFilter)
                              : FilterMaker([](const std::string& serial) {
                                    return std::make_shared<fq::FusionFilter>(serial, fq::FusionFilter::Config{});
                                })),
      m_fusionFilter(m_makeFilter(serialOf(this->driver()))) {}

// The pose and IMU handlers capture `this`, so a started back-end runs its stop sequence before
// its members are destroyed.
EdgeFusionOnHostImpl::~EdgeFusionOnHostImpl() {
    if (m_started) {
        stopSequence();
    }
}

std::shared_ptr<fq::FusionFilter> EdgeFusionOnHostImpl::filter() const {
    std::lock_guard lock(m_pointerMutex);
    return m_fusionFilter;
}

// The previous filter leaves with the argument, after the lock is released.
void EdgeFusionOnHostImpl::setFilter(std::shared_ptr<fq::FusionFilter> filter) {
    std::lock_guard lock(m_pointerMutex);
    m_fusionFilter.swap(filter);
}

bool EdgeFusionOnHostImpl::start() { return reset(); }

// stop comes first, so a second start takes down the handlers and plane feeds of the first. The
// filter in place is reset too, because start_ can fail before it swaps in a new one, and this
// filter then goes on answering the pose getters.
bool EdgeFusionOnHostImpl::reset() {
    stop();
    if (const auto current = filter()) {
        current->reset();
    }
    const bool started = start_();
    // The device's SLAM is reset on every start, also after a refused start sequence.
    const auto edge = driver() ? driver()->edge() : nullptr;
    const bool deviceReset = edge && edge->resetEdge();
    return started && deviceReset;
}

// Expects a stopped back-end, as reset provides. Each step depends on the one before: fusion mode,
// planes, tracking, new filter, handlers. A refused fusion mode leaves m_started false.
bool EdgeFusionOnHostImpl::start_() {
    const auto edge = driver() ? driver()->edge() : nullptr;
    if (!edge || !edge->setImuFusionMode(static_cast<FqSlam::Edge::ImuFusionMode>(4))) {
        log::getLogger()->warn("Cannot enable 'edge vslam and imu' mode.");
        stopPlanes();
        return false;
    }
    // Set before the planes are set up, so that when setEnabled fails below, the destructor still
    // takes the plane detection down.
    m_started = true;
    initPlanes();
    if (!edge->setEnabled(true)) {
        log::getLogger()->error("Cannot enable HID edge mode needed for 'EdgeFusionOnHost' mode.");
        return false;
    }
    // A new filter for each start keeps the poses and samples of an earlier run out of this one's
    // estimate.
    setFilter(m_makeFilter(serialOf(driver())));
    // IMU first, so that samples reach the new filter before the first device pose does.
    if (const auto imu = imuStreamOf(driver())) {
        // Without an IMU sensor the identifier stays -1 and no fused pose is published, since
        // onImu is what sends them; the getters still ask the filter.
        m_imuCallbackId = imu->registerCallback([this](const Imu& sample) { onImu(sample); });
    }
    m_edgePoseCallbackId =
        edge->registerPoseCallback([this](const std::shared_ptr<FqSlam::pose>& report) { onEdgePose(report); });
    return true;
}

bool EdgeFusionOnHostImpl::stop() { return stopSequence(); }

// Not virtual, so that the destructor runs this back-end's own sequence.
bool EdgeFusionOnHostImpl::stopSequence() {
    m_started = false;
    stopPlanes();
    // The base keeps its own handler identifiers, and they stay -1 here because this class doesn't
    // run the base's start. For this back-end the call therefore just switches tracking off, and
    // its own two handlers are removed below.
    stopEdge();
    if (m_imuCallbackId >= 0) {
        const auto imu = imuStreamOf(driver());
        if (imu && imu->unregisterCallback(m_imuCallbackId)) {
            m_imuCallbackId = -1;
        }
    }
    const auto edge = driver() ? driver()->edge() : nullptr;
    if (m_edgePoseCallbackId >= 0 && edge && edge->unregisterPoseCallback(m_edgePoseCallbackId)) {
        m_edgePoseCallbackId = -1;
    }
    return edge && edge->setEnabled(false);
}

// The device time of a fused pose is the "imu" sensor's clock at its host time.
void EdgeFusionOnHostImpl::answer(const fq::Pose& fused, Pose& pose) const {
    convert(pose, fused);
    // Converting a NaN or infinite time to an integer is undefined, so such a pose keeps the
    // device time that convert left in it. A finite 12.5 s is looked up as 12500000 µs.
    if (std::isfinite(pose.hostTimestamp)) {
        pose.edgeTimestampUs = timeServer()->getDeviceTime(serialOf(driver()), "imu",
                                                           static_cast<std::int64_t>(pose.hostTimestamp * 1e6));
    }
}

bool EdgeFusionOnHostImpl::getPose(Pose& pose, double prediction) {
    const auto current = filter();
    const auto fused = current ? current->getPose(prediction) : nullptr;
    // A missing filter, a missing pose and a pose without an estimate all end here, with the
    // caller's `pose` untouched.
    if (!fused || fused->tracking_state == kNoEstimate) {
        return false;
    }
    answer(*fused, pose);
    return true;
}

bool EdgeFusionOnHostImpl::getPoseAt(Pose& pose, double hostTimestamp) {
    const auto current = filter();
    const auto fused = current ? current->getPoseAt(hostTimestamp) : nullptr;
    if (!fused || fused->tracking_state == kNoEstimate) {
        // Logs -404 when there was no pose object and 2 when the filter answered without an
        // estimate.
        log::getLogger()->trace("Invalide Pose At: {} {:.6f}", fused ? kNoEstimate : kNoPose, hostTimestamp);
        return false;
    }
    answer(*fused, pose);
    return true;
}

bool EdgeFusionOnHostImpl::getLastVSlamPose(Pose& pose) {
    logSignature(__PRETTY_FUNCTION__);
    std::shared_ptr<const Pose> last;
    {
        std::lock_guard lock(m_pointerMutex);
        last = m_lastVSlamPose;
    }
    if (!last) {
        return false;
    }
    // The stored pose is const and is replaced as a whole, never edited, so it can be copied after
    // the lock is released.
    pose = *last;
    return true;
}

// Replaces the base's version, which sends the value to the device. The store is atomic because
// onImu reads it on the IMU thread.
bool EdgeFusionOnHostImpl::setPrediction(float seconds) {
    m_prediction.store(static_cast<double>(seconds));
    return true;
}

void EdgeFusionOnHostImpl::onEdgePose(const std::shared_ptr<FqSlam::pose>& report) {
    if (!report) {
        return;
    }
    // Converted even when nobody listens, unlike in the base's onPose, because the filter needs
    // each report.
    const Pose pose = edgePose(*report);
    const auto libraryPose = std::make_shared<const fq::Pose>(convertTo<fq::Pose>(pose));
    auto& visualPoses = callbackMaps().visualPoseCallbackMap;
    if (visualPoses.hasRegistered()) {
        visualPoses.sendSignal(pose);
    }
    // A low confidence is only traced; the pose is still stored and given to the filter.
    if (libraryPose->confidence < kAlmostLostConfidence) {
        log::getLogger()->trace("fusion filter vslam pose almost lost : {} {:.3f}", libraryPose->confidence,
                                pose.hostTimestamp);
    }
    // Allocated before the lock is taken. After the swap `stored` holds the previous pose, which
    // is released when the function returns, outside the lock.
    auto stored = std::make_shared<const Pose>(pose);
    {
        std::lock_guard lock(m_pointerMutex);
        m_lastVSlamPose.swap(stored);
    }
    if (const auto current = filter()) {
        current->addPose(libraryPose);
    }
}

// The sample goes into the filter before the query, so the published pose can already take it into
// account. With a prediction of 0.02 s, a sample at 10.000 s asks for the pose at 10.020 s.
// Without listeners the filter is still fed and only the query is skipped; without an estimate
// nothing is sent.
void EdgeFusionOnHostImpl::onImu(const Imu& imu) {
    if (const auto current = filter()) {
        current->addImu(std::make_shared<const fq::Imu>(convertTo<fq::Imu>(imu)));
    }
    auto& poses = callbackMaps().poseCallbackMap;
    if (!poses.hasRegistered()) {
        return;
    }
    Pose fused;
    if (getPoseAt(fused, imu.hostTimestamp + m_prediction.load())) {
        poses.sendSignal(fused);
    }
}

}  // namespace wq
