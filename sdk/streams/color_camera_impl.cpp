/*
 * Turns the colour packets of the device's VSC channel into ColorImage callbacks, and forwards
 * video settings, focus commands and calibration to the device. Each camera stream subscribes to
 * the channel with its first callback and gives the subscription up with its last. A packet is
 * checked and stamped, then selects the camera model of its size, then goes to the callbacks, all
 * on the channel's publisher thread. The calibration is read over HID on first need and shared
 * under m_calibrationMutex, while registrationMutex guards a stream's subscription. A stop request
 * reaches the channel when no running flag is left.
 */
#include "sdk/streams/color_camera_impl.h"

#include "sdk/core/device_clock.h"
#include "sdk/core/flash_pdm.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "transport/common/include/stream_records.h"
#include "transport/hid/include/calibration.h"
#include "transport/hid/include/hid.h"
#include "transport/vsc/include/vsc.h"

#include <wq/time_server.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

namespace wq {
namespace {

constexpr const char* kNotSupported = "Current device does not support this function!";
constexpr int kCalibrationReads = 5;
constexpr std::uint8_t kFlag0 = 1;

// The VSC channel's camera numbers: the second colour camera is 3 for the controls.
int controlCamera(int camera) { return camera == 1 ? 3 : camera; }

// Start and stop take one byte; a number beyond it becomes one the channel refuses.
std::uint8_t streamCamera(int camera) {
    // A number such as -1 or 300 becomes 255 instead of wrapping round: 300 cast directly would be
    // 44, another camera number.
    return camera >= 0 && camera <= UINT8_MAX ? static_cast<std::uint8_t>(camera) : UINT8_MAX;
}

// A frame rate the channel takes (it clamps to 6..30); NaN has none.
std::optional<int> truncatedFramerate(float fps) {
    if (std::isnan(fps)) {
        log::getLogger()->error("Invalid colour frame rate: {}", fps);
        return std::nullopt;
    }
    // The clamp comes before the cast because converting a float beyond the range of int is
    // undefined; infinity becomes 1000000. The fraction is cut off: 29.97 gives 29.
    return static_cast<int>(std::clamp(fps, -1.0e6f, 1.0e6f));
}

}  // namespace

namespace detail {

// For 640x480, YUYV needs 614400 bytes and YUV420p 307200 + 2 · 320 · 240 = 460800. Odd sizes
// round the chroma planes down. A codec not listed needs 0, so callers that depend on a particular
// layout must check the codec themselves.
std::uint64_t colorFrameBytesNeeded(std::int32_t codec, std::uint64_t width, std::uint64_t height) {
    switch (codec) {
    case ColorImage::YUYV: return width * height * 2;
    case ColorImage::YUV420p: return width * height + 2 * (width / 2) * (height / 2);
    default: return 0;
    }
}

std::optional<ColorImage> colorImageFromPacket(const FqSlam::rgb& packet, TimeServer* timeServer,
                                               const std::string& serial, RateLimitedLog& errors) {
    if (!packet.data || packet.dataSize == 0 || packet.width == 0 || packet.height == 0) return std::nullopt;
    const std::uint64_t needed = colorFrameBytesNeeded(packet.codec, packet.width, packet.height);
    // The upper bound is there because ColorImage keeps the size as a signed 32-bit number. The
    // packet is dropped in any case; the rate limit applies just to the log line.
    if (packet.dataSize < needed || packet.dataSize > static_cast<std::uint32_t>(INT32_MAX)) {
        if (errors.allow()) {
            log::getLogger()->error("Colour frame {}x{} codec {} has {} bytes", packet.width, packet.height,
                                    static_cast<int>(packet.codec), packet.dataSize);
        }
        return std::nullopt;
    }
    ColorImage image;
    image.codec = static_cast<ColorImage::Codec>(packet.codec);
    image.width = packet.width;
    image.height = packet.height;
    image.data = packet.data;
    image.dataSize = static_cast<std::int32_t>(packet.dataSize);
    image.edgeTimestampUs = static_cast<std::int64_t>(packet.deviceTimestamp);
    if (timeServer) {
        const std::int64_t host = timeServer->newSensorData(serial, "rgb", image.edgeTimestampUs, packet.hostTimestamp,
                                                            detail::kDeviceClockPeriodUs);
        // Microseconds become seconds, 2500000 to 2.5. Without a time server, or when it answers
        // kNoTime, hostTimestamp keeps its default value and the image is still delivered.
        if (host != TimeServer::kNoTime) image.hostTimestamp = static_cast<double>(host) * 1e-6;
    }
    return image;
}

}  // namespace detail

ColorCameraImpl::ColorCameraImpl(std::shared_ptr<DeviceDriver> driver)
    : m_timeServer(getTimeServer()), m_driver(std::move(driver)) {
    if (m_driver) m_serialNumber = m_driver->serialNumber();
}

ColorCameraImpl::~ColorCameraImpl() {
    // Subscriptions that were never made are passed over. When the channel went first its weak
    // pointer no longer locks, and there is nothing left to unregister from. The address
    // comparison tells which of the channel's two unregister calls the identifier belongs to.
    for (CameraStream& camera : m_cameras) {
        detail::VscSubscription ending;
        {
            std::lock_guard lock(camera.registrationMutex);
            ending = camera.subscription.take();
        }
        const auto vsc = ending.vsc.lock();
        if (!ending.made() || !vsc) continue;
        if (&camera == &m_cameras[0]) {
            vsc->unregisterRgbCallback(ending.id);
        } else {
            vsc->unregisterRgb2Callback(ending.id);
        }
    }
}

// A true result also proves that m_driver is set, which is why the methods that call this first
// use the driver without a check of their own.
bool ColorCameraImpl::secondCameraSupported() const {
    if (m_driver && m_driver->features().rgb2) return true;
    log::getLogger()->error(kNotSupported);
    return false;
}

// ---- frames (VSC publisher thread) ---------------------------------------------------------------

void ColorCameraImpl::onPacket(int camera, const FqSlam::rgb& packet) {
    CameraStream& stream = m_cameras[camera];
    const auto image = detail::colorImageFromPacket(packet, m_timeServer.get(), m_serialNumber, stream.errors);
    if (!image) return;
    // The model is chosen before the callbacks run, so cameraModel() already follows this frame's
    // size when they ask for it.
    followFrameSize(image->width, image->height);
    if (stream.callbacks.hasRegistered()) stream.callbacks.sendSignal(*image);
}

// The first model of the calibrations whose size is the frame's; none found keeps the current one.
void ColorCameraImpl::followFrameSize(std::size_t width, std::size_t height) {
    std::lock_guard lock(m_calibrationMutex);
    // This runs for each valid packet and does not read the device; registerOn has tried to load
    // the calibration beforehand.
    if (m_calibrations.empty()) return;
    const auto sameSize = [&](int w, int h) {
        // A negative size cast to size_t becomes a huge number; the sign tests keep such a model
        // from matching a frame.
        return static_cast<std::size_t>(w) == width && static_cast<std::size_t>(h) == height && w >= 0 && h >= 0;
    };
    if (m_currentCameraModel && sameSize(m_currentCameraModel->width(), m_currentCameraModel->height())) return;
    for (const CalibrationEx& calibration : m_calibrations) {
        for (const PolynomialDistortionCameraModel& model : calibration.pdcm) {
            if (sameSize(model.w, model.h)) {
                m_currentCameraModel = std::make_shared<Pdcm>(model);
                return;
            }
        }
    }
}

// ---- registration ----------------------------------------------------------------------------------

int ColorCameraImpl::registerOn(int camera, std::function<void(const ColorImage&)> callback) {
    // Loads the calibration before frames arrive, since followFrameSize does nothing while the
    // list is empty, and before the registration lock is taken, so that a slow HID read does not
    // hold that lock.
    calibration();
    CameraStream& stream = m_cameras[camera];
    std::lock_guard lock(stream.registrationMutex);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!stream.callbacks.hasRegistered() && !stream.subscription.made() && vsc) {
        detail::VscSubscription made = detail::VscSubscription::on(vsc);
        // The channel's function holds this object weakly, so an object not owned by a shared_ptr
        // would get no frames. It also tests the subscription's active flag, so a packet still on
        // its way after the flag is cleared is ignored.
        std::weak_ptr<ColorCameraEx> self = weak_from_this();
        auto function = [self, active = made.active, camera](std::shared_ptr<const FqSlam::rgb> packet) {
            if (!packet || !active->load()) return;
            if (const auto owner = self.lock()) static_cast<ColorCameraImpl&>(*owner).onPacket(camera, *packet);
        };
        made.id = camera == 0 ? vsc->registerRgbCallback(std::move(function))
                              : vsc->registerRgb2Callback(std::move(function));
        if (made.made()) stream.subscription = std::move(made);
    }
    return stream.callbacks.registerCallback(std::move(callback));
}

bool ColorCameraImpl::unregisterOn(int camera, int id) {
    CameraStream& stream = m_cameras[camera];
    std::optional<GatedConnection> removed;
    detail::VscSubscription ending;
    {
        std::lock_guard lock(stream.registrationMutex);
        if (!stream.callbacks.hasRegistered()) return false;
        removed = stream.callbacks.detachCallback(id);
        if (stream.callbacks.hasRegistered()) {
            if (removed) removed->release();
            return removed.has_value();
        }
        // Reached when no callback is left on the stream; the subscription is taken out under the
        // lock, so that a registration made right afterwards can subscribe afresh.
        ending = stream.subscription.take();
    }
    // Without the lock: a running callback may register again, and both removals wait for the
    // calls they end.
    if (removed) removed->release();
    const auto vsc = ending.vsc.lock();
    if (!ending.made() || !vsc) return false;
    // The result here is the channel's answer, whereas removing a callback while others remain
    // reports whether the identifier was known.
    return camera == 0 ? vsc->unregisterRgbCallback(ending.id) : vsc->unregisterRgb2Callback(ending.id);
}

int ColorCameraImpl::registerCallback(std::function<void(const ColorImage&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return registerOn(0, std::move(callback));
}

bool ColorCameraImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterOn(0, id);
}

int ColorCameraImpl::registerCam2Callback(std::function<void(const ColorImage&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    if (!secondCameraSupported()) return -1;
    return registerOn(1, std::move(callback));
}

bool ColorCameraImpl::unregisterCam2Callback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    if (!secondCameraSupported()) return false;
    return unregisterOn(1, id);
}

// ---- video and controls ------------------------------------------------------------------------------

bool ColorCameraImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    m_runningFlags |= kFlag0;
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->startRgbStreaming(1, 1, 0);
}

bool ColorCameraImpl::startCameras(int camera) {
    logSignature(__PRETTY_FUNCTION__);
    if (!secondCameraSupported()) return false;
    m_runningFlags |= kFlag0;
    const auto vsc = m_driver->vsc();
    return vsc && vsc->startRgbStreaming(1, 1, streamCamera(camera));
}

// Clears the flags; the video stops only when none is left.
bool ColorCameraImpl::stopWhenIdle(std::uint8_t clearedFlags, std::uint8_t camera) {
    // fetch_and changes the flags and gives their former value in one atomic step, so when two
    // users clear different flags at once, the later one sees that none is left. With flags 0101,
    // clearing 0001 leaves 0100: the video runs on and the result is false. From 0001 nothing is
    // left and the stop is sent.
    const std::uint8_t before = m_runningFlags.fetch_and(static_cast<std::uint8_t>(~clearedFlags));
    if ((before & static_cast<std::uint8_t>(~clearedFlags)) != 0) return false;
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->stopRgbStreaming(camera);
}

bool ColorCameraImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    return stopWhenIdle(kFlag0, 0);
}

bool ColorCameraImpl::stopCameras(int camera) {
    logSignature(__PRETTY_FUNCTION__);
    if (!secondCameraSupported()) return false;
    return stopWhenIdle(kFlag0, streamCamera(camera));
}

void ColorCameraImpl::setRunning(int flag) {
    // Flag numbers 0 to 3 select the bits 1, 2, 4 and 8, and others are ignored. Flag 0 is the
    // same bit that start() sets.
    if (flag >= 0 && flag <= 3) m_runningFlags |= static_cast<std::uint8_t>(1u << flag);
}

bool ColorCameraImpl::unSetRunning(int flag, std::uint8_t camera) {
    const std::uint8_t cleared = flag >= 0 && flag <= 3 ? static_cast<std::uint8_t>(1u << flag) : 0;
    return stopWhenIdle(cleared, camera);
}

bool ColorCameraImpl::setResolution(const Resolution& resolution) {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    // The cast carries the number over unchanged, so Resolution and the channel's RgbResolution
    // must keep equal values.
    return vsc && vsc->setRgbResolution(static_cast<FqSlam::VSC::RgbResolution>(resolution), 0);
}

bool ColorCameraImpl::setCamsResolution(const Resolution& resolution, int camera) {
    logSignature(__PRETTY_FUNCTION__);
    if (!secondCameraSupported()) return false;
    const auto vsc = m_driver->vsc();
    return vsc && vsc->setRgbResolution(static_cast<FqSlam::VSC::RgbResolution>(resolution), controlCamera(camera));
}

bool ColorCameraImpl::setFramerate(float framerate) {
    logSignature(__PRETTY_FUNCTION__);
    const auto fps = truncatedFramerate(framerate);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return fps && vsc && vsc->setRgbFrameRate(*fps, 0);
}

bool ColorCameraImpl::setCamsFramerate(float framerate, int camera) {
    logSignature(__PRETTY_FUNCTION__);
    if (!secondCameraSupported()) return false;
    const auto fps = truncatedFramerate(framerate);
    const auto vsc = m_driver->vsc();
    return fps && vsc && vsc->setRgbFrameRate(*fps, controlCamera(camera));
}

bool ColorCameraImpl::setExposure(int aecMode, int exposureGain, float exposureTimeMs) {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->setRgbExposure(aecMode, exposureGain, exposureTimeMs, 0);
}

bool ColorCameraImpl::setAwb(int awb) {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->setRgbAwb(awb, 0);
}

bool ColorCameraImpl::setCompensation(int compensation) {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->setRgbCompensation(compensation, 0);
}

bool ColorCameraImpl::isSupportAFRGB() {
    logSignature(__PRETTY_FUNCTION__);
    return m_driver && m_driver->features().afRgb;
}

// 02 AB <command> <value> through the device object; the reply is not inspected.
bool ColorCameraImpl::sendCommand(std::uint8_t command, std::uint8_t value) {
    const auto device = m_driver ? m_driver->deviceImpl() : nullptr;
    std::vector<unsigned char> reply;
    return device && device->hidWriteAndRead({0x02, 0xAB, command, value}, reply);
}

bool ColorCameraImpl::setRGBMode(const Mode& mode) {
    logSignature(__PRETTY_FUNCTION__);
    const auto& logger = log::getLogger();
    if (!isSupportAFRGB()) {
        logger->error(kNotSupported);
        return false;
    }
    if (mode != AF && mode != MF) {
        logger->error("Error RGB mode!");
        return false;
    }
    if (!sendCommand(0xEE, mode == AF ? 0 : 3)) {
        logger->error("Cannot set RGB camera mode to {}", static_cast<int>(mode));
        return false;
    }
    logger->debug("RGB mode set to {}.", static_cast<int>(mode));
    // Recorded only after the command went through, because setRGBFocalDistance relies on this
    // value.
    m_rgbMode = mode;
    return true;
}

bool ColorCameraImpl::setRGBFocalDistance(std::uint8_t distance) {
    logSignature(__PRETTY_FUNCTION__);
    const auto& logger = log::getLogger();
    if (!isSupportAFRGB()) {
        logger->error(kNotSupported);
        return false;
    }
    // Checks the mode this object has on record; the device is not asked, so a mode changed by
    // another route is not noticed here.
    if (m_rgbMode.load() != MF) {
        logger->error("Current mode can not set focal distance!");
        return false;
    }
    if (!sendCommand(0xDD, distance)) {
        logger->error("Cannot set RGB focal distance to {}", distance);
        return false;
    }
    logger->debug("RGB focal distance set to {}.", distance);
    return true;
}

// ---- calibration ---------------------------------------------------------------------------------------

const std::vector<Calibration>& ColorCameraImpl::calibration() const {
    logSignature(__PRETTY_FUNCTION__);
    std::lock_guard lock(m_calibrationMutex);
    loadLocked();
    // Rebuilt on each call from the full entries, so that changes made by setCalibration show up;
    // the cast to the base type leaves out the extended part.
    m_calibrationCache.clear();
    for (const CalibrationEx& entry : m_calibrations)
        m_calibrationCache.push_back(static_cast<const Calibration&>(entry));
    return m_calibrationCache;
}

const std::vector<CalibrationEx>& ColorCameraImpl::calibrationEx() const {
    std::lock_guard lock(m_calibrationMutex);
    loadLocked();
    return m_calibrations;
}

std::vector<CalibrationEx> ColorCameraImpl::calibrationSnapshot() const {
    std::lock_guard lock(m_calibrationMutex);
    loadLocked();
    return m_calibrations;
}

std::shared_ptr<CameraModel> ColorCameraImpl::cameraModel() const {
    std::lock_guard lock(m_calibrationMutex);
    return m_currentCameraModel;
}

// With m_calibrationMutex held: concurrent first callers wait for one read and share its result.
void ColorCameraImpl::loadLocked() const {
    // A failed read leaves the list empty, so the next caller tries the device again.
    if (m_calibrations.empty()) readCalibrationLocked();
}

void ColorCameraImpl::readCalibration() const {
    // Reads the device even when a calibration is already held; a failed read keeps the held one.
    std::lock_guard lock(m_calibrationMutex);
    readCalibrationLocked();
}

void ColorCameraImpl::readCalibrationLocked() const {
    const auto& logger = log::getLogger();
    const auto hid = m_driver ? m_driver->hid() : nullptr;
    FqSlam::rgb_calibration record;
    bool read = false;
    for (int attempt = 0; attempt < kCalibrationReads && hid && !read; ++attempt) {
        // The record is reset before each try so that values from a failed read cannot remain in
        // it.
        record = FqSlam::rgb_calibration{};
        read = hid->readRGBCalibration(record);
    }
    if (!read) {
        logger->error("Read RGB calibration failed 5 times, return empty calibration!");
        return;
    }
    CalibrationEx entry;
    std::copy(std::begin(record.extrinsic.translation), std::end(record.extrinsic.translation),
              entry.pose.translation.begin());
    std::copy(std::begin(record.extrinsic.rotation), std::end(record.extrinsic.rotation), entry.pose.rotation.begin());
    // The order 480, 720, 1080 becomes the order of both pdcm and camerasModel, and entries at the
    // same index come from the same block.
    for (const FqSlam::pdm* block : {&record.intrinsic480, &record.intrinsic720, &record.intrinsic1080}) {
        entry.pdcm.push_back(detail::modelOf(*block));
        entry.camerasModel.push_back(std::make_shared<Pdcm>(entry.pdcm.back()));
    }
    m_calibrations = {entry};
    logger->debug("Color camera calibration: {}\n{}", entry.pose.translation, entry.pose.rotation);
}

void ColorCameraImpl::setCalibration(const std::vector<CalibrationEx>& calibrations) {
    {
        std::lock_guard lock(m_calibrationMutex);
        // Changes the list in memory, not the device. An empty list makes the next calibration
        // call read the device again.
        m_calibrations = calibrations;
    }
    if (!calibrations.empty()) {
        const auto& logger = log::getLogger();
        logger->trace("Color camera calibration is set to: ");
        logger->trace("{}\n{}", calibrations.front().pose.translation, calibrations.front().pose.rotation);
    }
}

namespace {

// The device stores floats and reads them back for its check: the record in that precision, by the
// channel's own codec, compares equal to what comes back.
template <typename Stored, typename Record>
void roundToStored(Record& record) {
    Stored image;
    // Both converters take the destination first. A double of 0.1 comes back as about
    // 0.10000000149, the nearest float.
    FqSlam::double_to_float(image, record);
    FqSlam::float_to_double(record, image);
}

}  // namespace

// Merges the given models with what the device holds, rounds the result to the stored precision
// and writes it as one record. The list in memory is not touched; a caller that wants it to match
// has to call setCalibration as well.
bool ColorCameraImpl::writeCalibration(const std::vector<CalibrationEx>& calibrations) {
    const auto& logger = log::getLogger();
    logger->info("Write color camera calibration on device {}", m_serialNumber);
    const auto hid = m_driver ? m_driver->hid() : nullptr;
    // A block no model fills keeps what the device holds (zeros when it holds nothing readable):
    // writing one resolution does not erase the others.
    FqSlam::rgb_calibration record;
    FqSlam::rgb_calibration held;
    const bool haveHeld = hid && hid->readRGBCalibration(held);
    bool filled480 = false, filled720 = false, filled1080 = false;
    for (const CalibrationEx& entry : calibrations) {
        // The record has room for one extrinsic, so with several entries the pose of the last one
        // is written; likewise a later model replaces an earlier one in the same block.
        std::copy(entry.pose.rotation.begin(), entry.pose.rotation.end(), std::begin(record.extrinsic.rotation));
        std::copy(entry.pose.translation.begin(), entry.pose.translation.end(),
                  std::begin(record.extrinsic.translation));
        // Both orientations share a block: 640x480 and 480x640 go to the 480 one, 1280x720 and
        // 720x1280 to the 720 one.
        for (const PolynomialDistortionCameraModel& model : entry.pdcm) {
            // The block is chosen by the height alone.
            FqSlam::pdm* block = model.h == 480 || model.h == 640     ? &record.intrinsic480
                                 : model.h == 720 || model.h == 1280  ? &record.intrinsic720
                                 : model.h == 1080 || model.h == 1920 ? &record.intrinsic1080
                                                                      : nullptr;
            if (!block) {
                logger->error("Unknown color camera calibration resolution: {}x{}", model.w, model.h);
                // A model of unknown height is left out and the others are still written, so the
                // result can be true after this error.
                continue;
            }
            *block = detail::blockOf(model);
            (block == &record.intrinsic480 ? filled480 : block == &record.intrinsic720 ? filled720 : filled1080) = true;
        }
    }
    if (haveHeld) {
        if (!filled480) record.intrinsic480 = held.intrinsic480;
        if (!filled720) record.intrinsic720 = held.intrinsic720;
        if (!filled1080) record.intrinsic1080 = held.intrinsic1080;
    }
    // Comes after the held blocks are merged in, so that everything sent has the precision of the
    // stored floats.
    roundToStored<FqSlam::transform_f>(record.extrinsic);
    for (FqSlam::pdm* block : {&record.intrinsic480, &record.intrinsic720, &record.intrinsic1080}) {
        roundToStored<FqSlam::pdm_f>(*block);
    }
    return hid && hid->writeRGBCalibration(record);
}

}  // namespace wq
