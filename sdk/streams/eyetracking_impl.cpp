/*
 * Connects the eye cameras, gaze and iris streams to the device through its driver. Camera packets
 * come in over the VSC channel, are cut into two images by a converter made for each registration,
 * and go on to the user's function; exposure and LED settings travel the other way as fixed-size
 * control blocks. Gaze and iris find the camera through the driver's device and use callback
 * registries at namespace scope, shared by the whole process. The calibration methods compute
 * nothing and answer with "not supported" or -1.
 */
#include "sdk/streams/eyetracking_impl.h"

#include "sdk/core/device_clock.h"
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "transport/common/include/stream_records.h"
#include "transport/platform/clock.h"
#include "transport/vsc/include/vsc.h"

#include <wq/time_server.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace wq {
namespace {

constexpr std::uint8_t kEyetrackingInterface = 12;

// time × 10 truncated, when an int32 holds it.
std::optional<std::int32_t> tenths(float time) {
    // The product is formed in double because float cannot hold the int32 limits exactly. The
    // lower limit is -2147483649 since the cast truncates toward zero, so -2147483648.5 still
    // fits. The test has to come before the cast, which is undefined for NaN and for values
    // outside int32. For example, 2.56 gives 25.
    const double scaled = static_cast<double>(time) * 10.0;
    if (!std::isfinite(scaled) || scaled <= -2147483649.0 || scaled >= 2147483648.0) return std::nullopt;
    return static_cast<std::int32_t>(scaled);
}

// Writes the lowest byte first whatever the byte order of the host, so 25 becomes 25, 0, 0, 0.
// Going through unsigned keeps the bit pattern of negative values: -1 becomes four bytes of 255.
// The caller must ensure that at + 3 lies inside the block.
void putInt32(std::vector<std::uint8_t>& block, std::size_t at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t k = 0; k < 4; ++k) block[at + k] = static_cast<std::uint8_t>(bits >> (8 * k));
}

// The copy length comes from the target, so `block` must hold at least that many bytes; both
// builders in this file size it as a whole wqusb_data_t. A null channel gives false.
bool sendBlock(const std::shared_ptr<FqSlam::VSC>& vsc, const std::vector<std::uint8_t>& block) {
    FqSlam::wqusb_data_t data;
    std::memcpy(data.bytes, block.data(), sizeof(data.bytes));
    return vsc && vsc->camControl(&data);
}

// Null when the driver, its device or the device's eye camera is absent, so callers need a single
// test.
std::shared_ptr<EyetrackingCamera> deviceEyetracking(const std::shared_ptr<DeviceDriver>& driver) {
    const auto device = driver ? driver->deviceImpl() : nullptr;
    return device ? device->eyetracking() : nullptr;
}

// "/" appended unless the path ends with one.
std::string withFinalSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// Built before the registries below, so the logger outlives their destructors' trace lines.
[[maybe_unused]] const bool kLoggerFirst = (log::getLogger(), true);

}  // namespace

// One registry serves every GazeDataImpl, so a callback added through one stream stays after that
// stream is destroyed.
CallbackMap<const WQ_ET_EYE_DATA_EX&> m_gazeCallback;
CallbackMap<const WQ_IRIS_DATA&> enrollCallback;
CallbackMap<const WQ_IRIS_DATA&> identifyCallback;
GanzinGazeData g_gazeData;

namespace detail {

std::optional<EyetrackingImage> eyetrackingImageFromPacket(const FqSlam::eyetracking& packet, TimeServer* timeServer,
                                                           const std::string& serial, RateLimitedLog& errors) {
    // Held in 64-bit variables so that the products below are formed in 64 bits.
    const std::uint64_t width = packet.width;
    const std::uint64_t height = packet.height;
    // An odd height would split one row between the two images. Bytes beyond width × height are
    // accepted and ignored.
    if (!packet.data || packet.dataSize == 0 || width == 0 || height == 0 || height % 2 != 0 ||
        packet.dataSize < width * height) {
        if (errors.allow()) log::getLogger()->error("Cannot get eyetracking images");
        return std::nullopt;
    }
    EyetrackingImage image;
    image.edgeTimestampUs = static_cast<std::int64_t>(packet.deviceTimestamp);
    // hostTimestamp keeps its default without a time server or when the server has no time to
    // give. Otherwise the answer is scaled by 1e-6, so 2500000 becomes 2.5.
    if (timeServer) {
        const std::int64_t host = timeServer->newSensorData(serial, "frame", image.edgeTimestampUs,
                                                            packet.hostTimestamp, detail::kDeviceClockPeriodUs);
        if (host > TimeServer::kNoTime) image.hostTimestamp = static_cast<double>(host) * 1e-6;
    }
    // A 640 × 800 frame gives two images of 640 × 400 with 256000 bytes each; the second copy
    // starts at byte 256000.
    const std::size_t half = static_cast<std::size_t>(width * height / 2);
    for (std::size_t k = 0; k < 2; ++k) {
        // The array deleter is required because a shared_ptr to a single element type would
        // otherwise call plain delete on memory from new[]. Each image owns its copy and can
        // outlive the packet.
        std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[half], std::default_delete<std::uint8_t[]>());
        std::memcpy(pixels.get(), packet.data.get() + k * half, half);
        image.images.push_back(
            {static_cast<std::size_t>(width), static_cast<std::size_t>(height / 2), std::move(pixels)});
    }
    return image;
}

// Both times are converted before the block is built, so one bad time rejects the whole request.
std::optional<std::vector<std::uint8_t>> eyetrackingExposureBlock(int a, float b, int c, float d) {
    const auto first = tenths(b);
    const auto second = tenths(d);
    if (!first || !second) return std::nullopt;
    std::vector<std::uint8_t> block(sizeof(FqSlam::wqusb_data_t), 0);
    block[0] = kEyetrackingInterface;
    block[1] = 1;
    block[2] = 1;
    // Only the low byte of each gain is sent: 300 would arrive as 44.
    block[3] = static_cast<std::uint8_t>(a);
    putInt32(block, 4, *first);
    block[8] = static_cast<std::uint8_t>(c);
    // Offset 9 follows directly after the one-byte value at 8 and is not aligned for an int32,
    // which the bytewise writer does not mind.
    putInt32(block, 9, *second);
    return block;
}

}  // namespace detail

// ---- eye cameras ---------------------------------------------------------------------------------------

EyetrackingCameraImpl::EyetrackingCameraImpl(std::shared_ptr<DeviceDriver> driver)
    : m_timeServer(getTimeServer()), m_driver(std::move(driver)) {}

// The identifiers are moved out under the lock and ended after it is released, so the mutex is not
// held during the channel calls. Converters hold this object only weakly; a packet that arrives
// from now on fails to lock it and is dropped.
EyetrackingCameraImpl::~EyetrackingCameraImpl() {
    std::set<int> ending;
    {
        std::lock_guard lock(m_subscriptionsMutex);
        ending.swap(m_subscriptions);
    }
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!vsc) return;
    for (const int id : ending) vsc->unregisterEyetrackingCallback(id);
}

bool EyetrackingCameraImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->startEyetrackingStreaming();
}

bool EyetrackingCameraImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->stopEyetrackingStreaming();
}

// Also gives -1 for an empty function. A channel can only come from a non-null driver, so reading
// the serial number below needs no further test. If no shared_ptr owns this object, the weak
// reference is empty and the callback never receives an image.
int EyetrackingCameraImpl::registerCallback(std::function<void(const EyetrackingImage&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!vsc || !callback) return -1;
    std::weak_ptr<EyetrackingCameraImpl> self = weak_from_this();
    // Shared because std::function copies its target: all copies of one converter then use the
    // same rate limit, while each registration has its own.
    auto errors = std::make_shared<detail::RateLimitedLog>();
    auto converter = [self, timeServer = m_timeServer, serial = m_driver->serialNumber(), errors,
                      callback = std::move(callback)](std::shared_ptr<const FqSlam::eyetracking> packet) {
        if (!packet) return;
        // Held while the callback runs: the stream is not destroyed under a delivery.
        const auto owner = self.lock();
        if (!owner) return;
        if (const auto image = detail::eyetrackingImageFromPacket(*packet, timeServer.get(), serial, *errors)) {
            callback(*image);
        }
    };
    // Held over both the registration and the insert, so that an unregisterCallback on another
    // thread cannot erase the identifier before it is stored. The callback itself runs without
    // this mutex.
    std::lock_guard lock(m_subscriptionsMutex);
    const int id = vsc->registerEyetrackingCallback(std::move(converter));
    if (id >= 0) m_subscriptions.insert(id);
    return id;
}

// The identifier goes to the channel whether or not the set held it, and the result is the
// channel's answer.
bool EyetrackingCameraImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!vsc) return false;
    std::lock_guard lock(m_subscriptionsMutex);
    m_subscriptions.erase(id);
    return vsc->unregisterEyetrackingCallback(id);
}

bool EyetrackingCameraImpl::setExposure(int leftGain, float leftTimeMs, int rightGain, float rightTimeMs) {
    logSignature(__PRETTY_FUNCTION__);
    const auto block = detail::eyetrackingExposureBlock(leftGain, leftTimeMs, rightGain, rightTimeMs);
    if (!block) {
        log::getLogger()->error("Eye camera exposure time out of range: {} {}", leftTimeMs, rightTimeMs);
        return false;
    }
    return sendBlock(m_driver ? m_driver->vsc() : nullptr, *block);
}

// Index and brightness are cut to their low bytes. The 10 ms pause for eye 2 is taken even when
// the first block could not be sent.
bool EyetrackingCameraImpl::setLedBrighness(int eye, int index, int brightness) {
    if (eye < 0 || eye > 2) return false;
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    std::vector<std::uint8_t> block(sizeof(FqSlam::wqusb_data_t), 0);
    block[0] = kEyetrackingInterface;
    block[1] = 3;
    block[2] = static_cast<std::uint8_t>(eye == 2 ? 0 : eye);
    block[3] = static_cast<std::uint8_t>(index);
    block[4] = static_cast<std::uint8_t>(brightness);
    const bool first = sendBlock(vsc, block);
    if (eye != 2) return first;
    FqSlam::platform::clock().sleep_for(std::chrono::milliseconds(10));
    // The second block differs from the first in this byte alone, so index and brightness are the
    // same for both eyes.
    block[2] = 1;
    return sendBlock(vsc, block);
}

// ---- gaze ----------------------------------------------------------------------------------------------

GazeDataImpl::GazeDataImpl(std::shared_ptr<DeviceDriver> driver)
    : m_timeServer(getTimeServer()), m_driver(std::move(driver)) {}

GazeDataImpl::~GazeDataImpl() = default;

bool GazeDataImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    {
        std::lock_guard lock(m_mutex);
        if (m_started) {
            log::getLogger()->info("start already called");
            return true;
        }
    }
    // The started flag is set only after a camera is found, so a call that fails here can simply
    // be repeated later.
    const auto camera = deviceEyetracking(m_driver);
    if (!camera) {
        log::getLogger()->error("no eyetracking support");
        return false;
    }
    camera->start();
    std::lock_guard lock(m_mutex);
    m_started = true;
    return true;
}

bool GazeDataImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    std::lock_guard lock(m_mutex);
    // With the flag cleared, the next start() goes to the camera again instead of returning early.
    m_started = false;
    return false;
}

int GazeDataImpl::registerCallback(std::function<void(const WQ_ET_EYE_DATA_EX&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return m_gazeCallback.registerCallback(std::move(callback));
}

bool GazeDataImpl::unregisterCallback(int) {
    logSignature(__PRETTY_FUNCTION__);
    return false;
}

void GazeDataImpl::setConfigPath(std::string path) {
    std::lock_guard lock(m_mutex);
    // The stored path ends with a slash: "/sdcard/et" becomes "/sdcard/et/", and an empty path
    // becomes "/".
    m_configPath = withFinalSlash(std::move(path));
}

std::string GazeDataImpl::configPath() const {
    std::lock_guard lock(m_mutex);
    return m_configPath;
}

// ---- iris ----------------------------------------------------------------------------------------------

IrisDataImpl::IrisDataImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

IrisDataImpl::~IrisDataImpl() = default;

bool IrisDataImpl::start() { return false; }

bool IrisDataImpl::stop() {
    // The camera is found by the same lookup as in GazeDataImpl::start, so it is not private to
    // this stream.
    if (const auto camera = deviceEyetracking(m_driver)) camera->stop();
    return false;
}

int IrisDataImpl::registerCallback(std::function<void(const WQ_IRIS_DATA&)>) { return -1; }

bool IrisDataImpl::unregisterCallback(int) { return false; }

void IrisDataImpl::setUserName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_userName = std::move(name);
}

int IrisDataImpl::registerEnrollCallback(std::function<void(const WQ_IRIS_DATA&)>) { return -1; }

int IrisDataImpl::registerIdentifyCallback(std::function<void(const WQ_IRIS_DATA&)>) { return -1; }

// The result tells only whether the registry removed `id`; the outcome of the camera call does not
// change it.
bool IrisDataImpl::unregisterFrom(CallbackMap<const WQ_IRIS_DATA&>& registry, int id) {
    const bool removed = registry.hasRegistered() && registry.unregisterCallback(id);
    if (const auto camera = deviceEyetracking(m_driver)) camera->unregisterCallback(m_irisEyetrackingCallbackId);
    return removed;
}

bool IrisDataImpl::UnregisterEnrollCallback(int id) { return unregisterFrom(enrollCallback, id); }

bool IrisDataImpl::UnregisterIdentifyCallback(int id) { return unregisterFrom(identifyCallback, id); }

// Neither argument is read, so a null pointer or a size of 0 gives true as well.
bool IrisDataImpl::loadIrisInfo(std::uint8_t*, int) { return true; }

void IrisDataImpl::setConfigPath(std::string path) {
    std::lock_guard lock(m_mutex);
    m_configPath = withFinalSlash(std::move(path));
}

std::string IrisDataImpl::configPath() const {
    std::lock_guard lock(m_mutex);
    return m_configPath;
}

// ---- gaze calibration placeholders ---------------------------------------------------------------------

GazeStatus GazeCalibration::CalibrationSetup() { return GAZE_STATUS_NOT_SUPPORTED; }
GazeStatus GazeCalibration::CalibrationEnter() { return GAZE_STATUS_NOT_SUPPORTED; }
// The out parameters of these methods are not written; callers must look at the status before they
// read them.
GazeStatus GazeCalibration::CalibrationLeave(int*) { return GAZE_STATUS_NOT_SUPPORTED; }
GazeStatus GazeCalibration::CalibrationReset() { return GAZE_STATUS_NOT_SUPPORTED; }
GazeStatus GazeCalibration::CalibrationCollect(float, float, float, int, int*) { return GAZE_STATUS_NOT_SUPPORTED; }
GazeStatus GazeCalibration::CalibrationComputeApply() { return GAZE_STATUS_NOT_SUPPORTED; }
GazeStatus GazeCalibration::CalibrationApply(GazeCalibrationData*) { return GAZE_STATUS_NOT_SUPPORTED; }
GazeStatus GazeCalibration::CalibrationRetrieve(GazeCalibrationData**) { return GAZE_STATUS_NOT_SUPPORTED; }
GazeStatus GazeCalibration::CalibrationQueryStatus(CalibrationStatus*) { return GAZE_STATUS_NOT_SUPPORTED; }

int GazeCalibration::StartCalibration(int) {
    logSignature(__PRETTY_FUNCTION__);
    return -1;
}

// Neither function is kept or called, so a caller must not wait for them after the -1.
int GazeCalibration::StartCalibrationPoints(int, int, const WQ_ET_POINT_2D*, void (*)(int, int, void*), void*,
                                            void (*)(int, int, void*), void*) {
    logSignature(__PRETTY_FUNCTION__);
    return -1;
}

int GazeCalibration::CancelCalibration(int) {
    logSignature(__PRETTY_FUNCTION__);
    return -1;
}

int GazeCalibration::ComputeCalibration(int, WQ_ET_COEFFICIENT* coefficient) {
    logSignature(__PRETTY_FUNCTION__);
    // Zeroed although the call fails, so a caller that passes a buffer finds defined bytes in it.
    // Null is accepted.
    if (coefficient) std::memset(coefficient->bytes, 0, sizeof(coefficient->bytes));
    return -1;
}

int GazeCalibration::CompleteCalibration() {
    logSignature(__PRETTY_FUNCTION__);
    return -1;
}

int GazeCalibration::InputCameraImage(const std::uint8_t*, int, int, int, std::int64_t) {
    logSignature(__PRETTY_FUNCTION__);
    return -1;
}

int GazeCalibration::SetDefaultCalibration(int, float, float, float, float, const WQ_ET_COEFFICIENT*) {
    logSignature(__PRETTY_FUNCTION__);
    return -1;
}

// ---- vendor record callbacks ----------------------------------------------------------------------------

void gaze_data_callback(GanzinGazeData*, void*) { std::fwrite("Gaze data callback\n", 1, 19, stdout); }
void ipd_result_callback(GanzinIPDData*, void*) {}
void gazeCallback(const ASEEVR_EYE_DATA_EX*, void*) {}

}  // namespace wq

GanzinEyeTracker* g_eyetracker = nullptr;

// Deep copy at one byte per pixel: 640 × 480 copies 307200 bytes, which `other` must really hold.
// Without pixels or with a size that is not positive, the sizes are still copied and the target
// ends up with no pixels.
GanzinImageInfo& GanzinImageInfo::operator=(const GanzinImageInfo& other) {
    // Without this test, self-assignment would release the pixels before they are copied.
    if (this == &other) return *this;
    width = other.width;
    height = other.height;
    timestampUs = other.timestampUs;
    pixels.reset();
    if (other.pixels && other.width > 0 && other.height > 0) {
        const std::size_t bytes = static_cast<std::size_t>(other.width) * static_cast<std::size_t>(other.height);
        pixels.reset(new std::uint8_t[bytes]);
        std::memcpy(pixels.get(), other.pixels.get(), bytes);
    }
    return *this;
}
