// The device object's construction, its stream accessors and the objects created on first call.
#include "sdk/core/device_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/display_impl.h"
#include "sdk/sensors/fisheye_cameras_impl.h"
#include "sdk/sensors/handle_imu_sensor_impl.h"
#include "sdk/sensors/imu_sensor_impl.h"
#include "sdk/sensors/orientation_stream_impl.h"
#include "sdk/slam/slam_impl.h"
#include "sdk/streams/color_camera_impl.h"
#include "sdk/streams/external_stream_impl.h"
#include "sdk/streams/eyetracking_impl.h"
#include "sdk/streams/gesture_stream_impl.h"
#include "sdk/streams/hid_sensor_streams_impl.h"
#include "sdk/streams/object_detector_impl.h"
#include "sdk/streams/sgbm_camera_impl.h"
#include "sdk/streams/tof_camera_impl.h"
#include "transport/edge/include/edge.h"
#include "transport/hid/include/hid.h"
#include "transport/usb/include/usb.h"
#include "transport/uvc/include/uvc.h"
#include "transport/vsc/include/vsc.h"

#include <wq/version.h>

#include <utility>

namespace wq {
namespace {

// The info map holds text only, so feature flags are stored as these two words.
const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// With n = 5, sizes 8 and 6 compare the first 5 bytes, sizes 3 and 3 compare all 3, and sizes 3
// and 8 give false without a comparison.
bool vsame(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int n) {
    if (n <= 0) {
        // This exit also keeps a negative n from turning into a huge std::size_t in the cast
        // below.
        return true;
    }
    const std::size_t count = static_cast<std::size_t>(n);
    if ((a.size() < count || b.size() < count) && a.size() != b.size()) {
        return false;
    }
    // Past the check above, either both vectors have at least n bytes or their sizes are equal, so
    // b also has `compared` bytes and std::equal does not read beyond its end.
    const std::size_t compared = std::min(a.size(), count);
    return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(compared), b.begin());
}

// A virtual device gets its few streams here and an empty info map; a real one goes through
// createRealDeviceStreams(). The stream fields are written without m_streamsMutex, since no other
// thread can have the object before its constructor ends.
DeviceImpl::DeviceImpl(std::shared_ptr<DeviceDriver> driver, const std::string& serial)
    : m_driver(std::move(driver)), m_serial(serial) {
    const auto& logger = log::getLogger();
    logger->info(" WQ SDK version: {}({})", version().toString(), commit());
    logger->debug(" USB SDK version: {}", FqSlam::USB::version());
    logger->debug(" HID SDK version: {}", FqSlam::HID::version());
    logger->debug(" UVC SDK version: {}", FqSlam::UVC::version());
    logger->debug(" VSC SDK version: {}", FqSlam::VSC::version());
    logger->debug("EDGE SDK version: {}", FqSlam::Edge::version());

    // This branch also serves an empty driver, so m_driver may be null in the constructors called
    // here. Fields not set in this branch stay empty, and their accessors then return an empty
    // pointer.
    if (!isReal()) {
        logger->info("Create virtual device.");
        m_imuSensor = std::make_shared<ImuSensorImpl>(m_driver);
        m_orientationStream = std::make_shared<OrientationStreamImpl>(m_driver);
        m_fisheyeCameras = std::make_shared<FisheyeCamerasImpl>(m_driver);
        m_slam = std::make_shared<SlamImpl>(m_driver, Slam::Mixed);
        m_gesture = std::make_shared<GestureStreamImpl>(m_driver);
        return;
    }
    logger->debug("Create device {} from its driver.", m_serial);
    createRealDeviceStreams();
}

// Runs only when isReal() is true, so m_driver is not null. Features, description and HID channel
// are read once: the driver must have them before the device object is built, and a later
// setFeatures() or setDescription() neither adds nor removes a stream here.
void DeviceImpl::createRealDeviceStreams() {
    const auto& logger = log::getLogger();
    const FqSlam::Features features = m_driver->features();
    const DeviceDescription description = m_driver->description();
    const std::shared_ptr<FqSlam::HID> hid = m_driver->hid();
    // Without a HID channel the version is an empty string, and parseHardwareVersion() is given
    // that same empty text.
    const std::string versionText = hid ? hid->deviceVersion() : std::string();

    // This is the serial number in the driver's record, not the `serial` passed to the
    // constructor, which serial() returns.
    m_infoMap["uuid"] = m_driver->serialNumber();
    m_infoMap["version"] = versionText;
    m_infoMap["hardwareVersion"] = parseHardwareVersion(versionText);
    m_infoMap["edgeModeAvailable"] = flag(features.edgeMode);
    m_infoMap["mixedModeAvailable"] = flag(features.mixedMode);
    m_infoMap["stereoAvailable"] = flag(features.stereo);
    m_infoMap["rgbAvailable"] = flag(features.rgb);
    m_infoMap["rgb2Available"] = flag(features.rgb2);
    m_infoMap["tofAvailable"] = flag(features.tof);
    m_infoMap["iaAvailable"] = flag(features.ia);
    m_infoMap["stereoDepthAvailable"] = flag(features.sgbm);
    m_infoMap["eyetrackingAvailable"] = flag(features.eyetracking);
    m_infoMap["downsampleAvailable"] = flag(features.downsample);
    m_infoMap["fisheyeSwitchAvailable"] = flag(features.fisheyeSwitch);
    m_infoMap["afRGBAvailable"] = flag(features.afRgb);
    m_infoMap["sonytofIqOnly"] = flag(features.sonyTofIqOnly);

    // These three are made for every real device, whatever its features say.
    m_imuSensor = std::make_shared<ImuSensorImpl>(m_driver);
    m_orientationStream = std::make_shared<OrientationStreamImpl>(m_driver);
    m_eventStream = std::make_shared<EventStreamImpl>(m_driver);

    // The stereo feature is not enough: the channel named by the description must be open as well.
    // With fe_channel "VSC", a UVC channel present and no VSC channel, the pointer stays empty; so
    // it does for any other channel name.
    if (features.stereo && ((description.fe_channel == "UVC" && m_driver->uvc()) ||
                            (description.fe_channel == "VSC" && m_driver->vsc()))) {
        m_fisheyeCameras = std::make_shared<FisheyeCamerasImpl>(m_driver);
    }
    if (features.rgb) {
        m_colorCamera = std::make_shared<ColorCameraImpl>(m_driver);
    }
    if (features.tof) {
        m_tofCamera = std::make_shared<TofCameraImpl>(m_driver);
    }
    // Mixed mode wins when the device offers both modes. With neither, m_slam stays empty, slam()
    // returns an empty pointer and the description's surface options below are skipped.
    if (features.mixedMode) {
        logger->debug("Use mixed slam.");
        m_slam = std::make_shared<SlamImpl>(m_driver, Slam::Mixed);
    } else if (features.edgeMode) {
        logger->debug("Use edge slam.");
        m_slam = std::make_shared<SlamImpl>(m_driver, Slam::Edge);
    }
    if (m_slam) {
        // Each row ties a description flag to its log text and the SlamEx setter it switches on. A
        // new option needs only a new row.
        const std::pair<bool, std::pair<const char*, void (SlamEx::*)(bool)>> options[] = {
            {description.online_loop_closure, {"Enable online loop closure.", &SlamEx::setEnableOnlineLoopClosure}},
            {description.surface, {"Enable surface reconstruction.", &SlamEx::setEnableSurfaceReconstruction}},
            {description.surfacePlanes, {"Enable surface planes.", &SlamEx::setEnableSurfacePlanes}},
            {description.surfaceInstant,
             {"Enable surface instant reconstruction.", &SlamEx::setEnableSurfaceInstantReconstruction}},
            {description.surfaceInstantPlanes,
             {"Enable surface instant planes.", &SlamEx::setEnableSurfaceInstantPlanes}},
            {description.surfaceTexturing, {"Enable surface texturing.", &SlamEx::setEnableSurfaceTexturing}},
            {description.surfaceUseFisheyes,
             {"Enable surface use fisheyes (instead of Tof).", &SlamEx::setSurfaceUseFisheyes}},
            {description.surfaceUseFisheyeTexturing,
             {"Enable surface use fisheye texturing (instead of RGB).", &SlamEx::setSurfaceUseFisheyeTexturing}},
        };
        for (const auto& [enabled, option] : options) {
            // A false flag makes no call at all, so that option keeps whatever value SlamImpl gave
            // it at construction.
            if (enabled) {
                logger->debug(option.first);
                (m_slam.get()->*option.second)(true);
            }
        }
    }
    if (features.sgbm) {
        m_sgbmCamera = std::make_shared<SgbmCameraImpl>(m_driver, SgbmCamera::Mode{});
    }
    // The ia feature governs this detector only; m_objectDetectorRKNN3588 is created further down
    // without asking for it.
    if (features.ia) {
        m_objectDetector = std::make_shared<ObjectDetectorImpl>(m_driver);
    } else {
        logger->debug("No CNN avaible on device.");
    }
    if (features.eyetracking) {
        m_eyetracking = std::make_shared<EyetrackingCameraImpl>(m_driver);
    }
    if (features.gps) {
        m_gpsModule = std::make_shared<GPSStreamImpl>(m_driver);
    }
    if (features.gpsDistance) {
        m_gpsDistanceModule = std::make_shared<GPSDistanceStreamImpl>(m_driver);
    }
    // From here on no feature is checked, so a non-empty pointer from these accessors does not
    // tell that the device has the sensor.
    m_terrestrialMagnetismModule = std::make_shared<TerrestrialMagnetismStreamImpl>(m_driver);
    m_gaze = std::make_shared<GazeDataImpl>(m_driver);
    m_gesture = std::make_shared<GestureStreamImpl>(m_driver);
    m_deviceStatus = std::make_shared<DeviceStatusStreamImpl>(m_driver);
    m_iris = std::make_shared<IrisDataImpl>(m_driver);
    m_externalSensor = std::make_shared<ExternalStreamImpl>(m_driver);
    m_objectDetectorRKNN3588 = std::make_shared<ObjectDetectorRKNN3588Impl>(m_driver);
}

DeviceImpl::~DeviceImpl() {
    // The body runs before any member is destroyed, so id() can still ask the driver, and
    // m_streamsMutex still exists for the releases below. The call to id() resolves to this
    // class's version, as virtual calls in a destructor do.
    log::getLogger()->trace("delete DeviceImpl {}", id());
    // The host back-ends' loaders unsubscribe from the streams: they go while the streams exist.
    releaseSlamBackends();
}

// Called by both clear() and the destructor. Each release leaves its field empty, so the second
// pass has nothing left to destroy.
void DeviceImpl::releaseSlamBackends() {
    releaseOutsideLock(m_slamEdgeLocHostMap);
    releaseOutsideLock(m_slamHostOnly);
    releaseOutsideLock(m_slamVisionOnly);
}

// An empty driver counts as virtual too, so code behind a true result may use m_driver without a
// null check.
bool DeviceImpl::isReal() const { return m_driver && m_driver->deviceSupport() != DEVICE_SUPPORT_VIRTUAL; }

// Asks the driver's current record on each call, so it follows a setUsbDevice(), while serial()
// keeps the constructor's value.
std::string DeviceImpl::id() const { return isReal() ? m_driver->serialNumber() : std::string("virtual-sn"); }

// Returns a copy. The constructor fills the map on its real-device path only.
std::map<std::string, std::string> DeviceImpl::info() { return m_infoMap; }

// Only this object's references go: a stream that an application still holds lives on until it
// lets go. The lock is taken anew for each field, so another thread can see some streams gone and
// others still there. Afterwards the streams made in the constructor stay empty, whereas
// display(), slam2() and slam3() would build new objects if called again.
void DeviceImpl::clear() {
    releaseSlamBackends();
    const auto release = [this](auto& field) { releaseOutsideLock(field); };
    release(m_objectDetector);
    release(m_objectDetectorRKNN3588);
    release(m_display);
    release(m_colorCamera);
    release(m_slam);
    release(m_slam2);
    release(m_slam3);
    release(m_tofCamera);
    release(m_fisheyeCameras);
    release(m_imuSensor);
    release(m_orientationStream);
    release(m_eventStream);
    release(m_sgbmCamera);
    release(m_thermalCamera);
    release(m_eyetracking);
    release(m_gaze);
    release(m_mic);
    release(m_speaker);
    release(m_gesture);
    release(m_iris);
    release(m_terrestrialMagnetismModule);
    release(m_externalSensor);
}

// This and the accessors below copy the pointer under m_streamsMutex, so the caller's stream
// outlives a clear() on another thread. Empty means not created or already released: colorCamera()
// on a real device without the rgb feature, for example. Callers have to check.
std::shared_ptr<Slam> DeviceImpl::slam() { return get(m_slam); }
std::shared_ptr<ImuSensor> DeviceImpl::imuSensor() { return get(m_imuSensor); }
std::shared_ptr<EventStream> DeviceImpl::eventStream() { return get(m_eventStream); }
std::shared_ptr<OrientationStream> DeviceImpl::orientationStream() { return get(m_orientationStream); }
std::shared_ptr<FisheyeCameras> DeviceImpl::fisheyeCameras() { return get(m_fisheyeCameras); }
std::shared_ptr<ColorCamera> DeviceImpl::colorCamera() { return get(m_colorCamera); }
std::shared_ptr<TofCamera> DeviceImpl::tofCamera() { return get(m_tofCamera); }
std::shared_ptr<SgbmCamera> DeviceImpl::sgbmCamera() { return get(m_sgbmCamera); }
std::shared_ptr<ThermalCamera> DeviceImpl::thermalCamera() { return get(m_thermalCamera); }
std::shared_ptr<EyetrackingCamera> DeviceImpl::eyetracking() { return get(m_eyetracking); }
std::shared_ptr<GazeStream> DeviceImpl::gaze() { return get(m_gaze); }
std::shared_ptr<IrisStream> DeviceImpl::iris() { return get(m_iris); }
std::shared_ptr<GestureStream> DeviceImpl::gesture() { return get(m_gesture); }
std::shared_ptr<GPSStream> DeviceImpl::gpsModule() { return get(m_gpsModule); }
std::shared_ptr<GPSDistanceStream> DeviceImpl::gpsDistanceModule() { return get(m_gpsDistanceModule); }
std::shared_ptr<TerrestrialMagnetismStream> DeviceImpl::terrestrialMagnetismModule() {
    return get(m_terrestrialMagnetismModule);
}
std::shared_ptr<ExternalStream> DeviceImpl::externalSensor() { return get(m_externalSensor); }
std::shared_ptr<MicStream> DeviceImpl::mic() { return get(m_mic); }
std::shared_ptr<Speaker> DeviceImpl::speaker() { return get(m_speaker); }
std::shared_ptr<ObjectDetector> DeviceImpl::objectDetector() { return get(m_objectDetector); }
std::shared_ptr<ObjectDetectorRKNN3588> DeviceImpl::objectDetectorRKNN3588() { return get(m_objectDetectorRKNN3588); }
std::shared_ptr<DeviceStatusStream> DeviceImpl::deviceStatus() { return get(m_deviceStatus); }

std::shared_ptr<Display> DeviceImpl::display() {
    if (!m_driver) {
        return nullptr;
    }
    // The lambda runs while m_streamsMutex is held, here and in the other first-call accessors.
    // Two threads calling at once therefore get the same object, but the constructor must not call
    // back into this device's stream accessors, because the mutex is not recursive.
    return firstCall(m_display, [this] { return std::make_shared<DisplayImpl>(m_driver); });
}

// A second SLAM object beside m_slam, in edge mode whatever features.edgeMode says. The
// description's surface and loop-closure options are not applied to it.
std::shared_ptr<Slam> DeviceImpl::slam2() {
    return firstCall(m_slam2, [this] { return std::make_shared<SlamImpl>(m_driver, Slam::Edge); });
}

// A separate object again, with its own field, so that slam(), slam2() and slam3() can differ in
// mode.
std::shared_ptr<Slam> DeviceImpl::slam3() {
    return firstCall(m_slam3, [this] { return std::make_shared<SlamImpl>(m_driver, Slam::EdgeFusionOnHost); });
}

std::shared_ptr<HandleImuSensor> DeviceImpl::handleImuSensor() {
    return firstCall(m_handleImuSensor, [this] { return std::make_shared<HandleImuSensorImpl>(m_driver); });
}

std::shared_ptr<FisheyeCameras> DeviceImpl::handleFisheyeCameras() {
    // A separate object from the one fisheyeCameras() returns. It is marked before firstCall()
    // stores it, so no caller can get it unmarked.
    return firstCall(m_handleFisheyeCameras, [this] {
        auto cameras = std::make_shared<FisheyeCamerasImpl>(m_driver);
        cameras->markAsHandle();
        return cameras;
    });
}

}  // namespace wq
