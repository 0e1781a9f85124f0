// The device object's operations on the device as a whole: raw HID exchanges and what is built on
// them, camera controls, stereo mode, edge IMU settings, calibrations and pushed data.
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "sdk/sensors/display_impl.h"
#include "sdk/sensors/fisheye_cameras_impl.h"
#include "sdk/sensors/imu_sensor_impl.h"
#include "sdk/slam/slam_impl.h"
#include "sdk/streams/color_camera_impl.h"
#include "sdk/streams/external_stream_impl.h"
#include "sdk/streams/tof_camera_impl.h"
#include "transport/edge/include/edge.h"
#include "transport/hid/include/hid.h"
#include "transport/platform/clock.h"
#include "transport/uvc/include/uvc.h"
#include "transport/vsc/include/vsc.h"

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <tuple>

namespace wq {
namespace {

using Bytes = std::vector<unsigned char>;

// The HID channel sends at most one report; longer requests are refused outright.
constexpr std::size_t kMaxRequestBytes = 128;
// A customer-area request fills this length exactly: 5 header bytes plus the 58-byte area make 63.
// Changing either constant breaks that fit.
constexpr std::size_t kReplyBytes = 63;
// The customer area is one flash parameter: 58 bytes.
constexpr std::size_t kCustomizeBytes = 58;
// Written in nanoseconds to match now_ns(): 3'000'000'000 ns is 3 s.
constexpr std::int64_t kOffsetStatusWindow_ns = 3'000'000'000;

// The platform clock counts microseconds, so the result moves in steps of 1000 ns.
std::int64_t now_ns() { return FqSlam::platform::clock().now_us() * 1000; }

// Byte k of a camera control's command word.
std::uint8_t commandByte(std::uint32_t cmd, int k) { return static_cast<std::uint8_t>(cmd >> (8 * k)); }

}  // namespace

// There is no return statement in this bool function, so it relies on notImplemented() never
// returning normally. The same holds for the other bool stubs below.
bool DeviceImpl::sleep(int) { notImplemented(__PRETTY_FUNCTION__); }

bool DeviceImpl::wakeup() { notImplemented(__PRETTY_FUNCTION__); }

bool DeviceImpl::uvcWriteAndRead(const Bytes&, Bytes&) { notImplemented(__PRETTY_FUNCTION__); }

bool DeviceImpl::vscWriteAndRead(const Bytes&, Bytes&) { notImplemented(__PRETTY_FUNCTION__); }

void DeviceImpl::enableImuInput() { notImplemented(__PRETTY_FUNCTION__); }

void DeviceImpl::disableImuInput() { notImplemented(__PRETTY_FUNCTION__); }

bool DeviceImpl::setEyetrackingCalibration(const std::vector<CalibrationEx>&) { notImplemented(__PRETTY_FUNCTION__); }

// On success the result holds exactly 63 bytes, whatever part of them the device filled with
// meaning. The result is cleared before the command is read, so the two arguments must not be the
// same vector.
bool DeviceImpl::hidWriteAndRead(const Bytes& command, Bytes& result) {
    // This mutex is taken before the channel's exchange lock. Code that needs both must keep that
    // order, or two threads can block each other.
    std::lock_guard lock(m_hidMutex);
    result.clear();
    // The local shared pointer keeps the channel object alive for the whole exchange.
    const std::shared_ptr<FqSlam::HID> hid = m_driver ? m_driver->hid() : nullptr;
    if (!hid) {
        return false;
    }
    // Other users of the channel (streams, the edge channel) send commands too: the exchange lock
    // keeps their replies apart from this one.
    auto exchange = hid->lockExchange();
    // A request of 128 bytes still goes out, while an empty one or one of 129 is refused before
    // anything is written. Refusals and failed writes end in the same log line.
    if (command.empty() || command.size() > kMaxRequestBytes ||
        !hid->write(command.data(), static_cast<int>(command.size()))) {
        log::getLogger()->error("Failed to write HID");
        return false;
    }
    // After a failed read the result keeps its 63 bytes, so callers must go by the return value
    // and not by whether the vector is empty.
    result.resize(kReplyBytes);
    if (!hid->read(result.data(), static_cast<int>(result.size()))) {
        log::getLogger()->error("Failed to read HID");
        return false;
    }
    return true;
}

// This is a one-way command: no reply is read, so true says only that the write succeeded. The
// last byte carries the switch, 1 for on and 0 for off.
bool DeviceImpl::enableSync(bool enable) {
    const std::shared_ptr<FqSlam::HID> hid = m_driver ? m_driver->hid() : nullptr;
    if (!hid) {
        return false;
    }
    return hid->write(std::vector<std::uint8_t>{0x02, 0xFE, 0x60, static_cast<std::uint8_t>(enable ? 1 : 0)});
}

// The reply repeats the request's second and third bytes after a leading 0x01, then gives the
// vendor code and the type. A reply of 01 FE 59 10 02 stores the Sony vendor and type 2.
bool DeviceImpl::getTofTypeFromHid() {
    Bytes reply;
    if (!hidWriteAndRead(Bytes{0x02, 0xFE, 0x59}, reply) || !vsame(reply, Bytes{0x01, 0xFE, 0x59}, 3) ||
        reply.size() < 5) {
        // Both stored fields stay as they were, so a vendor that is still unknown makes the next
        // getter ask the device again.
        return false;
    }
    log::getLogger()->debug("tof type: {} {}", reply[3], reply[4]);
    m_tofType = reply[4];
    // The vendor is stored after the type because the getters take a known vendor as the sign that
    // the type is filled in. A code other than 0x10 or 0x20 counts as unknown, and the getters
    // then repeat the query on each call.
    m_tofVendor = reply[3] == 0x10 ? TOF_VENDOR_SONY : reply[3] == 0x20 ? TOF_VENDOR_DEFAULT : TOF_VENDOR_UNKNOWN;
    return true;
}

// The device is asked only while the vendor is unknown. If the query fails, the result is whatever
// m_tofType already held.
int DeviceImpl::getTofType() {
    if (m_tofVendor == TOF_VENDOR_UNKNOWN) {
        getTofTypeFromHid();
    }
    return m_tofType;
}

// Shares the cached answer with getTofType(), so one successful query that yields a known vendor
// serves both getters.
DeviceImpl::TofVendor DeviceImpl::getTofVendor() {
    if (m_tofVendor == TOF_VENDOR_UNKNOWN) {
        getTofTypeFromHid();
    }
    return static_cast<TofVendor>(m_tofVendor.load());
}

// On success the string has 58 characters, the 63 reply bytes less the 5-byte header. Zero bytes
// that pad a shorter text stay in it, so the caller has to cut them off. An empty string means
// failure.
std::string DeviceImpl::getCustomizeFlash48BytesArray1() {
    logSignature(__PRETTY_FUNCTION__);
    std::cout << "start hid write and read" << std::endl;
    Bytes request(kReplyBytes, 0);
    // The fourth byte tells the two requests apart: 0x02 here to read the area, 0x01 in the setter
    // to write it.
    const Bytes header{0x02, 0xFD, 0x66, 0x02, 0x24};
    std::copy(header.begin(), header.end(), request.begin());
    Bytes reply;
    if (hidWriteAndRead(request, reply) && vsame(reply, Bytes{0x01, 0xFD, 0x66, 0x02, 0x24}, 5)) {
        log::getLogger()->info("hid write and read successfully");
        return std::string(reply.begin() + 5, reply.end());
    }
    log::getLogger()->error("hid read failed");
    return {};
}

// Opens the window in which setCustomizeFlash48BytesArray1() accepts a write. Calling it again
// restarts the 3 seconds.
void DeviceImpl::setDeviceOffsetStatus() {
    logSignature(__PRETTY_FUNCTION__);
    std::lock_guard lock(m_offsetStatusMutex);
    m_offsetStatusPending = true;
    m_offsetStatusTime_ns = now_ns();
}

// Writes the area only within 3 s of setDeviceOffsetStatus(). If that ran at 10.0 s, a call at
// 12.9 s or exactly 13.0 s goes through and one at 13.1 s is refused. A successful write closes
// the window, so each further write needs a new preparation.
bool DeviceImpl::setCustomizeFlash48BytesArray1(std::string text) {
    logSignature(__PRETTY_FUNCTION__);
    if (text.size() > kCustomizeBytes) {
        log::getLogger()->error("Customize flash text of {} bytes exceeds 58", text.size());
        return false;
    }
    bool inWindow = false;
    {
        // The lock covers only the window check. It is released before the HID exchange and the
        // two-second pause, so a thread calling setDeviceOffsetStatus() does not wait for them.
        std::lock_guard lock(m_offsetStatusMutex);
        m_customizeWriteTime_ns = now_ns();
        inWindow = m_offsetStatusPending && m_customizeWriteTime_ns - m_offsetStatusTime_ns <= kOffsetStatusWindow_ns;
    }
    if (!inWindow) {
        log::getLogger()->debug("Forget to call prepare method or timeout");
        return false;
    }
    // The text follows the 5-byte header and zeros fill the rest of the 58-byte area.
    Bytes request(kReplyBytes, 0);
    const Bytes header{0x02, 0xFD, 0x66, 0x01, 0x24};
    std::copy(header.begin(), header.end(), request.begin());
    // The length check above keeps this copy in bounds: 58 bytes starting at offset 5 end exactly
    // at 63.
    std::copy(text.begin(), text.end(), request.begin() + static_cast<std::ptrdiff_t>(header.size()));
    Bytes reply;
    if (!hidWriteAndRead(request, reply)) {
        log::getLogger()->error("hid read failed");
        return false;
    }
    // The device stores the area before it answers; the pause lets it finish the flash write.
    FqSlam::platform::clock().sleep_for(std::chrono::seconds(2));
    // The flag is cleared only on this path. After a failed exchange it stays set, and the caller
    // can retry while the 3 seconds last.
    std::lock_guard lock(m_offsetStatusMutex);
    m_offsetStatusPending = false;
    return true;
}

// The command word packs the control number in byte 0, the class in byte 2 and the camera in byte
// 3; byte 1 is not looked at. For 0x05030002 the class is 3, camera 5 becomes index 1 and the
// control is 2, so the data starts with 01 02. A device that is not real reports success with
// nothing sent.
bool DeviceImpl::control(const DeviceSetting& setting) {
    if (!isReal()) {
        return true;
    }
    if (commandByte(setting.cmd, 2) != 3) {
        log::getLogger()->error("Unsupported cmd: 0x{:x}", setting.cmd);
        return false;
    }
    const std::shared_ptr<FqSlam::VSC> vsc = m_driver->vsc();
    if (!vsc) {
        log::getLogger()->error("No VSC channel for camera control");
        return false;
    }
    FqSlam::wqusb_data_t data;
    const std::uint8_t camera = commandByte(setting.cmd, 3);
    // Four camera numbers map to the indices 0 to 3. Others pass through unchanged, which
    // setFeMode() relies on for camera 14.
    switch (camera) {
    case 3: data.bytes[0] = 0; break;
    case 5: data.bytes[0] = 1; break;
    case 9: data.bytes[0] = 2; break;
    case 23: data.bytes[0] = 3; break;
    default: data.bytes[0] = camera; break;
    }
    data.bytes[1] = commandByte(setting.cmd, 0);
    // The arguments start at byte 2, so the data block must be at least two bytes longer than the
    // argument array.
    std::copy(setting.args.begin(), setting.args.end(), data.bytes + 2);
    return vsc->camControl(&data);
}

// The device description decides the route: "UVC" sets the mode on the video channel, "VSC" sends
// a HID command and a camera control. A real device with another channel name gets false.
bool DeviceImpl::setFeMode(StereoMode mode) {
    logSignature(__PRETTY_FUNCTION__);
    if (!isReal()) {
        return true;
    }
    log::getLogger()->debug("Set wq::StereoMode to {}.", static_cast<int>(mode));
    const std::string channel = m_driver->description().fe_channel;
    if (channel == "UVC") {
        const std::shared_ptr<FqSlam::UVC> uvc = m_driver->uvc();
        if (!uvc) {
            return false;
        }
        // Values outside the three known modes switch the stereo output to NONE here.
        switch (mode) {
        case STEREO_IMAGES: uvc->setStereoMode(FqSlam::UVC::IMAGES); break;
        case STEREO_IMAGES_AND_KEYPOINTS: uvc->setStereoMode(FqSlam::UVC::IMAGES_AND_DATA); break;
        case STEREO_KEYPOINTS: uvc->setStereoMode(FqSlam::UVC::DATA); break;
        default: uvc->setStereoMode(FqSlam::UVC::NONE); break;
        }
        return true;
    }
    if (channel == "VSC") {
        const std::shared_ptr<FqSlam::HID> hid = m_driver->hid();
        // The HID step and the camera control are both attempted, even if the first fails, and
        // true needs both to succeed. Images alone use HID mode 1, the other modes use 3.
        const bool uvcMode = hid && hid->setUvcMode(mode == STEREO_IMAGES ? 1 : 3);
        DeviceSetting setting;
        setting.cmd = 0x0E030007;  // control 7, class 3, camera 14
        // Argument 1 stands for images and 3 for images with keypoints. Every other mode gives 2,
        // so an unexpected value acts like keypoints alone.
        setting.args[0] = mode == STEREO_IMAGES ? 1 : mode == STEREO_IMAGES_AND_KEYPOINTS ? 3 : 2;
        const bool sent = control(setting);
        return uvcMode && sent;
    }
    return false;
}

// Without a fisheye stream the call returns false before anything is logged about enabling;
// otherwise the stream's own answer is passed on.
bool DeviceImpl::enableStereoInput(StereoInputType type) {
    logSignature(__PRETTY_FUNCTION__);
    const auto cameras = get(m_fisheyeCameras);
    if (!cameras) {
        return false;
    }
    log::getLogger()->info("Enable external stereo input: {}", static_cast<int>(type));
    return cameras->enableExternalStereoInput(type);
}

bool DeviceImpl::disableStereoInput() {
    logSignature(__PRETTY_FUNCTION__);
    const auto cameras = get(m_fisheyeCameras);
    if (!cameras) {
        return false;
    }
    log::getLogger()->info("Disable external stereo input");
    return cameras->disableExternalStereoInput();
}

namespace {

// External stereo data goes to the fisheye stream only while mixed SLAM consumes it.
template <typename Push>
void pushToMixedSlam(const std::shared_ptr<SlamImpl>& slam, const std::shared_ptr<FisheyeCamerasImpl>& cameras,
                     Push push) {
    // Data that arrives in another mode, or without a SLAM or fisheye object, is dropped with no
    // error, as the push methods return nothing.
    if (slam && slam->storedMode() == Slam::Mixed && cameras) {
        push(*cameras);
    }
}

}  // namespace

// The lambda runs before the helper returns, so capturing the images by reference is sound. The
// other pushes below depend on the same thing.
void DeviceImpl::pushStereo(const FisheyeImages& images) {
    pushToMixedSlam(get(m_slam), get(m_fisheyeCameras), [&](FisheyeCamerasImpl& c) { c.pushStereo(images); });
}

void DeviceImpl::pushStereo(const FisheyeKeyPoints<2, 32>& keypoints) {
    pushToMixedSlam(get(m_slam), get(m_fisheyeCameras), [&](FisheyeCamerasImpl& c) { c.pushStereo(keypoints); });
}

void DeviceImpl::push4Cameras(const FisheyeKeyPoints<4, 32>& keypoints) {
    pushToMixedSlam(get(m_slam), get(m_fisheyeCameras), [&](FisheyeCamerasImpl& c) { c.push4Cameras(keypoints); });
}

// A sample pushed while there is no IMU sensor is dropped without a message.
void DeviceImpl::pushImu(const Imu& imu, bool applyCalibration, bool convertTime) {
    if (const auto imuSensor = get(m_imuSensor)) {
        imuSensor->pushImu(imu, applyCalibration, convertTime);
    }
}

// Both arguments are non-const references handed on to the stream, so a caller should not count on
// them staying unchanged.
void DeviceImpl::pushExternalData(ExternalData& data, Pose& pose) {
    if (const auto external = get(m_externalSensor)) {
        external->pushExternalData(data, pose);
    }
}

void DeviceImpl::pushExternalData(ExternalData& data) {
    if (const auto external = get(m_externalSensor)) {
        external->pushExternalData(data);
    }
}

namespace {

// The edge channel of a device that has its HID channel too; empty otherwise.
std::shared_ptr<FqSlam::Edge> edgeChannel(const std::shared_ptr<DeviceDriver>& driver) {
    // Edge settings need both channels, and the result can still be null when HID exists but the
    // edge channel does not. Callers test it before use.
    if (!driver || !driver->hid()) {
        return nullptr;
    }
    return driver->edge();
}

}  // namespace

// The number is cast to the enum without a range check, so the caller must pass a valid
// ImuFusionMode value.
bool DeviceImpl::setImuMode(int mode) {
    logSignature(__PRETTY_FUNCTION__);
    const auto edge = edgeChannel(m_driver);
    return edge && edge->setImuFusionMode(static_cast<FqSlam::Edge::ImuFusionMode>(mode));
}

// The offset is applied as the edge's fisheye timestamp offset. It travels as a float, which holds
// whole numbers exactly up to 16,777,216.
bool DeviceImpl::setImuOffset(int offset) {
    logSignature(__PRETTY_FUNCTION__);
    const auto edge = edgeChannel(m_driver);
    return edge && edge->setFishEyeTimestampOffset(static_cast<float>(offset));
}

bool DeviceImpl::setEdgePrediction(int prediction) {
    logSignature(__PRETTY_FUNCTION__);
    const auto edge = edgeChannel(m_driver);
    return edge && edge->setImuFusionPrediction(static_cast<float>(prediction));
}

// There is no shortcut for devices that are not real: without a vendor channel the call logs an
// error and fails.
bool DeviceImpl::setTofIrEnabled(bool enabled) {
    const std::shared_ptr<FqSlam::VSC> vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!vsc) {
        log::getLogger()->error("No VSC, cannot set IR mode of ToF camera.");
        return false;
    }
    return vsc->setIrEnabled(enabled);
}

// ---- calibrations: the in-memory setter runs only after a successful write ----------------------

bool DeviceImpl::getImuCalibration(ImuSensorCalibration& calibration) {
    const auto imuSensor = get(m_imuSensor);
    if (!imuSensor) {
        return false;
    }
    if (!isReal()) {
        getImuCalibrationFromFile(calibration);
        return true;
    }
    // A real device answers from the calibration its sensor object holds. If there is none, the
    // output argument is left untouched.
    const std::optional<ImuSensorCalibration> held = imuSensor->calibration();
    if (!held) {
        return false;
    }
    calibration = *held;
    return true;
}

// On a real device this only replaces a calibration that is already held; a device that is not
// real takes one at any time.
bool DeviceImpl::setImuCalibration(const ImuSensorCalibration& calibration) {
    const auto imuSensor = get(m_imuSensor);
    if (!imuSensor) {
        return false;
    }
    if (isReal() && !imuSensor->calibration()) {
        return false;
    }
    return imuSensor->setCalibration(calibration);
}

// A real device stores the calibration through its sensor, another one in a file. False can come
// from either step: the write may succeed and setImuCalibration() still refuse because no
// calibration was held before.
bool DeviceImpl::writeImuCalibration(const ImuSensorCalibration& calibration) {
    const auto imuSensor = get(m_imuSensor);
    if (!imuSensor) {
        return false;
    }
    const bool written =
        isReal() ? imuSensor->writeCalibration(calibration) : writeImuCalibrationToFile(calibration);
    return written && setImuCalibration(calibration);
}

bool DeviceImpl::getFisheyeCalibration(std::vector<CalibrationEx>& calibrations, double& imuFisheyeShift) {
    logSignature(__PRETTY_FUNCTION__);
    const auto cameras = get(m_fisheyeCameras);
    if (!cameras) {
        return false;
    }
    // One call yields the calibrations and the shift together, so they are not fetched at two
    // different moments.
    std::tie(calibrations, imuFisheyeShift) = cameras->calibrationSnapshot();
    return true;
}

bool DeviceImpl::setFisheyeCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift) {
    logSignature(__PRETTY_FUNCTION__);
    const auto cameras = get(m_fisheyeCameras);
    if (!cameras) {
        return false;
    }
    cameras->setCalibration(calibrations, imuFisheyeShift);
    return true;
}

// The && chain fixes the order: a missing stream or a failed write stops it, and the values in
// memory stay as they were.
bool DeviceImpl::writeFisheyeCalibration(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift) {
    const auto cameras = get(m_fisheyeCameras);
    return cameras && cameras->writeCalibration(calibrations, imuFisheyeShift) &&
           setFisheyeCalibration(calibrations, imuFisheyeShift);
}

// Without fisheye cameras the result is 0.0, which a caller cannot tell from a true offset of
// zero.
double DeviceImpl::getImuFisheyeTimestampOffset() {
    const auto cameras = get(m_fisheyeCameras);
    return cameras ? cameras->getImuFisheyeTimestampOffset() : 0.0;
}

bool DeviceImpl::setDisplayCalibration(const std::vector<CalibrationEx>& calibrations) {
    logSignature(__PRETTY_FUNCTION__);
    // The static cast has no run-time check, so display() must return either null or a
    // DisplayImpl. Another display class would need a change here and in
    // writeDisplayCalibration().
    const auto screen = std::static_pointer_cast<DisplayImpl>(display());
    if (!screen) {
        return false;
    }
    screen->setCalibration(calibrations);
    return true;
}

bool DeviceImpl::writeDisplayCalibration(const std::vector<CalibrationEx>& calibrations) {
    const auto screen = std::static_pointer_cast<DisplayImpl>(display());
    return screen && screen->writeCalibration(calibrations) && setDisplayCalibration(calibrations);
}

bool DeviceImpl::setRgbCalibration(const std::vector<CalibrationEx>& calibrations) {
    logSignature(__PRETTY_FUNCTION__);
    const auto camera = get(m_colorCamera);
    if (!camera) {
        return false;
    }
    camera->setCalibration(calibrations);
    return true;
}

// False does not tell a missing camera from a failed write; in both cases the calibration in
// memory is not replaced.
bool DeviceImpl::writeRgbCalibration(const std::vector<CalibrationEx>& calibrations) {
    const auto camera = get(m_colorCamera);
    return camera && camera->writeCalibration(calibrations) && setRgbCalibration(calibrations);
}

bool DeviceImpl::setTofCalibration(const std::vector<CalibrationEx>& calibrations) {
    logSignature(__PRETTY_FUNCTION__);
    const auto camera = get(m_tofCamera);
    if (!camera) {
        return false;
    }
    camera->setCalibration(calibrations);
    return true;
}

bool DeviceImpl::writeTofCalibration(const std::vector<CalibrationEx>& calibrations) {
    const auto camera = get(m_tofCamera);
    return camera && camera->writeCalibration(calibrations) && setTofCalibration(calibrations);
}

// Uses the same folder as getImuCalibrationFromFile(), so a calibration written here is looked up
// in the place it was stored.
bool DeviceImpl::writeImuCalibrationToFile(const ImuSensorCalibration& calibration) {
    const auto imuSensor = get(m_imuSensor);
    return imuSensor && imuSensor->writeImuCalibrationToFile(calibration, calibrationFolder);
}

bool DeviceImpl::getImuCalibrationFromFile(ImuSensorCalibration& calibration) {
    const auto imuSensor = get(m_imuSensor);
    return imuSensor && imuSensor->getImuCalibrationFromFile(calibration, calibrationFolder);
}

// The fisheye calibration file is neither read nor written yet: these report failure.

bool DeviceImpl::writeFisheyeCalibrationToFile(const std::vector<CalibrationEx>& calibrations, double imuFisheyeShift) {
    const auto cameras = get(m_fisheyeCameras);
    return cameras && cameras->writeFisheyeCalibrationToFile(calibrations, imuFisheyeShift, calibrationFolder);
}

bool DeviceImpl::getFisheyeCalibrationFromFile(std::vector<CalibrationEx>& calibrations, double& imuFisheyeShift) {
    const auto cameras = get(m_fisheyeCameras);
    return cameras && cameras->getFisheyeCalibrationFromFile(calibrations, imuFisheyeShift, calibrationFolder);
}

}  // namespace wq
