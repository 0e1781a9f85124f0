/*
 * Connects application callbacks to the device's stereo stream and passes its packets on as
 * images, keypoints or both. On a device, the first callback of a kind connects one transport
 * function, unless pushed input replaces that content; packets then run through a handler that
 * builds a record and signals that kind's callback list. Callback lists and transport
 * registrations change under m_registrationMutex, while removing a transport function and changing
 * the device mode wait until it is released. Changes to the image and keypoint lists also record
 * which content the device should send, and applyStereoMode() brings that to the device.
 * Applications can push their own records into the same lists.
 */
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "sdk/sensors/fisheye_cameras_impl.h"
#include "sdk/sensors/fisheye_stream_records.h"
#include "transport/uvc/include/uvc.h"
#include "transport/vsc/include/vsc.h"

#include <wq/time_server.h>

#include <utility>

namespace wq {
namespace {

using Channel = FisheyeCamerasImpl::TransportRegistration::Channel;

// Plain integers, so that they compare directly with the value m_externalStereoInputType.load()
// gives.
constexpr std::int32_t kInputImages = DeviceEx::STEREO_INPUT_IMAGES;
constexpr std::int32_t kInputKeyPoints = DeviceEx::STEREO_INPUT_KEYPOINTS;
constexpr std::int32_t kInputBoth = DeviceEx::STEREO_INPUT_IMAGES_AND_KEYPOINTS;
constexpr std::int32_t kInputNothing = DeviceEx::STEREO_INPUT_NOTHING;

// Nesting depth of packet handlers on this thread: a delivery thread must never wait for a
// thread that may be waiting for it.
thread_local int t_deliveryDepth = 0;

// Scope guard around one packet handler. It counts instead of setting a flag, so a handler nested
// inside another leaves the depth above zero until the outer one ends.
struct Delivering {
    Delivering() { ++t_deliveryDepth; }
    ~Delivering() { --t_deliveryDepth; }
    // A copy would lower the depth in its destructor without having raised it.
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;
};

// Whether the device still supplies this content under the given input type. With kInputKeyPoints
// the device's images stay in use and its keypoints do not; kInputNothing keeps both, kInputBoth
// neither.
bool deviceImagesUsed(std::int32_t input) { return input == kInputKeyPoints || input == kInputNothing; }
bool deviceKeyPointsUsed(std::int32_t input) { return input == kInputImages || input == kInputNothing; }
bool applicationKeyPoints(std::int32_t input) { return input == kInputKeyPoints || input == kInputBoth; }

// The result is a format string with one placeholder for the registration id. It is chosen at run
// time, so callers wrap it in fmt::runtime.
const char* unregisterText(Channel channel) {
    switch (channel) {
    case Channel::Uvc: return "try unregister uvc-fe callback #{} ... ";
    case Channel::VscB: return "try unregister vsc-handle-fe callback #{} ... ";
    default: return "try unregister vsc-fe callback #{} ... ";
    }
}

}  // namespace

// Maps a kind to the member holding its single transport registration. The reference gives access
// to shared state, so use it under m_registrationMutex.
FisheyeCamerasImpl::TransportRegistration& FisheyeCamerasImpl::registration(Kind kind) {
    switch (kind) {
    case Kind::Images: return m_imagesTransport;
    case Kind::AntiDistortion: return m_antiDistortionTransport;
    case Kind::KeyPoints2: return m_keyPointsTransport;
    case Kind::KeyPoints4: return m_keyPoints4Transport;
    case Kind::Frames: break;
    }
    return m_framesTransport;
}

// The channel for the images, keypoints and frames of a headset, taken from the driver's
// description. The match is exact, so another spelling such as "uvc" gives None, and connect()
// then fails.
Channel FisheyeCamerasImpl::stereoChannel() const {
    if (!m_driver) return Channel::None;
    const std::string channel = m_driver->description().fe_channel;
    if (channel == "UVC") return Channel::Uvc;
    if (channel == "VSC") return Channel::Vsc;
    return Channel::None;
}

// Registers a function with the channel that forwards packets to `handler`, and stores the
// registration under `kind`. The caller holds m_registrationMutex. On false nothing was registered
// or stored, so there is nothing to undo.
bool FisheyeCamerasImpl::connect(Kind kind, Channel channel, PacketHandler handler) {
    if (!m_driver || channel == Channel::None) return false;
    // Shared by the function and the stored registration: takeRegistration() clears it to silence
    // the function before the channel has dropped it.
    auto active = std::make_shared<std::atomic<bool>>(true);
    // A weak reference, so a function still held by the channel does not keep this object alive.
    std::weak_ptr<FisheyeCamerasEx> self = weak_from_this();
    auto function = [self, active, handler](std::shared_ptr<const FqSlam::stereo> packet) {
        if (!packet || !active->load()) return;
        // Declared before `owner` and so destroyed after it: if `owner` turns out to be the last
        // reference, the destructor of the object still runs with the delivery depth raised.
        const Delivering delivering;
        if (const auto owner = self.lock()) {
            (static_cast<FisheyeCamerasImpl&>(*owner).*handler)(*packet);
        }
    };
    TransportRegistration made;
    made.channel = channel;
    made.active = std::move(active);
    if (channel == Channel::Uvc) {
        const auto uvc = m_driver->uvc();
        if (!uvc) return false;
        made.uvc = uvc;
        made.id = uvc->registerStereoCallback(std::move(function));
    } else {
        const auto vsc = m_driver->vsc();
        if (!vsc) return false;
        made.vsc = vsc;
        // Uvc and None are already ruled out here, so the last branch stands for
        // VscAntiDistortion.
        made.id = channel == Channel::Vsc    ? vsc->registerStereoCallback(std::move(function))
                  : channel == Channel::VscB ? vsc->registerStereoBCallback(std::move(function))
                                             : vsc->registerStereoAntiDistortionCallback(std::move(function));
    }
    // Packets may arrive before this assignment. That does no harm, because the handlers look at
    // the callback lists and not at the registration.
    registration(kind) = std::move(made);
    return true;
}

// The last step of every unregister call, after the lock is released: the content the remaining
// callbacks need, then the channel call for a registration taken out (false without one). A
// callback may register a first callback of a kind on the frame thread while the channel joins
// that thread; the content it needs is left to this thread and goes after the channel call.
bool FisheyeCamerasImpl::endRegistration(TransportRegistration registration) {
    // Runs even when no registration was taken out, since removing one callback can change the
    // wanted content while other kinds stay connected.
    applyStereoMode();
    if (registration.id < 0) return false;
    const bool ended = disconnect(std::move(registration));
    applyStereoMode();
    return ended;
}

// Under m_registrationMutex: from here on the registration delivers nothing, though the channel
// may still call it until disconnect() has run.
FisheyeCamerasImpl::TransportRegistration FisheyeCamerasImpl::takeRegistration(TransportRegistration& registration) {
    // The exchange leaves an empty registration behind, so a second caller finds no id to end and
    // the next first callback can connect anew.
    TransportRegistration taken = std::exchange(registration, TransportRegistration{});
    // A call that passed the flag check before this store still runs to its end; the flag stops
    // the calls that follow.
    if (taken.active) taken.active->store(false);
    return taken;
}

// For a registration taken out by takeRegistration.
bool FisheyeCamerasImpl::disconnect(TransportRegistration registration) {
    // Call it without m_registrationMutex: the channel may join its frame thread, and a callback
    // on that thread may be waiting for the mutex.
    if (registration.id < 0) return false;
    switch (registration.channel) {
    case Channel::Uvc:
        // The registration holds the channel weakly. When the channel no longer exists there is
        // nothing to remove, and the result is false.
        if (const auto uvc = registration.uvc.lock()) return uvc->unregisterStereoCallback(registration.id);
        return false;
    case Channel::Vsc:
        if (const auto vsc = registration.vsc.lock()) return vsc->unregisterStereoCallback(registration.id);
        return false;
    case Channel::VscB:
        if (const auto vsc = registration.vsc.lock()) return vsc->unregisterStereoBCallback(registration.id);
        return false;
    case Channel::VscAntiDistortion:
        if (const auto vsc = registration.vsc.lock()) return vsc->unregisterStereoAntiDistortionCallback(registration.id);
        return false;
    case Channel::None: break;
    }
    return false;
}

// ---- delivery (transport threads) ----------------------------------------------------------------

std::int64_t FisheyeCamerasImpl::serverTimeUs(const FqSlam::stereo& packet) const {
    // The time shift is loaded for each packet, so a new value takes effect with the next one.
    // Without a driver the serial number is empty.
    return detail::fisheyeServerTimeUs(m_timeServer.get(), m_driver ? m_driver->serialNumber() : std::string(),
                                       packet, m_imuFisheyeTimeShiftUs.load());
}

void FisheyeCamerasImpl::onImages(const FqSlam::stereo& packet) {
    // The list can be empty while the transport is connected, for instance between connect() and
    // the registration of the first callback. Such packets are dropped before any conversion.
    if (!m_imagesCallbacks.hasRegistered()) return;
    // The controllers' frames carry their reception time: their device clock is not aligned.
    const double host = m_isHandle ? static_cast<double>(packet.hostTimestamp) * 1e-6
                                   : detail::fisheyeHostSeconds(serverTimeUs(packet));
    // The last argument is false, so a four-camera packet yields all four images. No record comes
    // back when an expected position is missing, and the packet is then dropped.
    if (const auto record = detail::fisheyeImagesRecord(packet, host, false)) {
        m_imagesCallbacks.sendSignal(*record);
    }
}

void FisheyeCamerasImpl::onAntiDistortion(const FqSlam::stereo& packet) {
    // An empty packet is turned away before the time server is asked for a time.
    if (!m_antiDistortionCallbacks.hasRegistered() || packet.images.empty()) return;
    // With true, the record takes just positions 0 and 1, however many images the packet has.
    if (const auto record = detail::fisheyeImagesRecord(packet, detail::fisheyeHostSeconds(serverTimeUs(packet)), true)) {
        m_antiDistortionCallbacks.sendSignal(*record);
    }
}

void FisheyeCamerasImpl::onKeyPoints2(const FqSlam::stereo& packet) {
    // Two-camera callbacks get packets of exactly two images; a four-camera packet on the same
    // channel is left to onKeyPoints4().
    if (!m_keyPointsCallbacks.hasRegistered() || packet.images.size() != 2) return;
    // Without a time server the host time would come out as infinity. Keypoints are then dropped,
    // whereas onImages() still delivers its record.
    if (!m_timeServer) {
        log::getLogger()->error("Time Server init failed!");
        return;
    }
    if (const auto record = detail::fisheyeKeyPointsRecord<2>(packet, detail::fisheyeHostSeconds(serverTimeUs(packet)))) {
        m_keyPointsCallbacks.sendSignal(*record);
    }
}

void FisheyeCamerasImpl::onKeyPoints4(const FqSlam::stereo& packet) {
    if (!m_keyPoints4Callbacks.hasRegistered() || packet.images.size() != 4) return;
    if (!m_timeServer) {
        log::getLogger()->error("Time Server init failed!");
        return;
    }
    // One conversion serves both uses: seconds for the record, and the original microseconds for
    // the order check.
    const std::int64_t hostUs = serverTimeUs(packet);
    const auto record = detail::fisheyeKeyPointsRecord<4>(packet, detail::fisheyeHostSeconds(hostUs));
    // checkFourCameraSet() rejects a set without a single keypoint. A set that is out of order in
    // time is logged but still delivered.
    if (record && detail::checkFourCameraSet(hostUs, *record)) {
        m_keyPoints4Callbacks.sendSignal(*record);
    }
}

void FisheyeCamerasImpl::onFrames(const FqSlam::stereo& packet) {
    if (!m_framesCallbacks.hasRegistered()) return;
    // The same choice of clock as in onImages(). The reception time is in microseconds, so 2500000
    // becomes 2.5 seconds.
    const double host = m_isHandle ? static_cast<double>(packet.hostTimestamp) * 1e-6
                                   : detail::fisheyeHostSeconds(serverTimeUs(packet));
    if (const auto record = detail::fisheyeFramesRecord(packet, host)) {
        m_framesCallbacks.sendSignal(*record);
    }
}

// ---- registration (caller threads) -----------------------------------------------------------------

bool FisheyeCamerasImpl::start() {
    logSignature(__PRETTY_FUNCTION__);
    // Without a real device there is no stream to start, which counts as success.
    if (!isRealDevice()) return true;
    const auto vsc = m_driver->vsc();
    // Controllers have a stream of their own, so the channel named in the driver's description
    // plays no part for them.
    if (m_isHandle) return vsc && vsc->startStereoBStreaming();
    switch (stereoChannel()) {
    case Channel::Uvc: return true;  // the UVC stream runs while a transport function is registered
    case Channel::Vsc: return vsc && vsc->startStereoStreaming();
    default: return false;
    }
}

bool FisheyeCamerasImpl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    if (!m_driver) return true;
    const auto vsc = m_driver->vsc();
    if (m_isHandle) return vsc && vsc->stopStereoBStreaming();
    switch (stereoChannel()) {
    case Channel::Uvc: return true;
    case Channel::Vsc: return vsc && vsc->stopStereoStreaming();
    // A headset that names neither channel has no stream to stop, and the call reports failure.
    default: return false;
    }
}

// Returns the callback's id, or -1 when the transport could not be connected; the callback is then
// not kept. The lock spans the check for a first callback and the connection, so two threads
// cannot both connect the kind.
int FisheyeCamerasImpl::registerCallback(std::function<void(const FisheyeImages&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    std::unique_lock lock(m_registrationMutex);
    // When this condition fails the callback is still registered, just without touching the
    // transport. It then shares the existing connection or gets what pushStereo() sends.
    if (m_driver && m_driver->deviceSupport() == DEVICE_SUPPORT_USB && !m_imagesCallbacks.hasRegistered() &&
        deviceImagesUsed(m_externalStereoInputType.load())) {
        calibration();
        Channel channel = Channel::VscB;
        if (!m_isHandle) {
            // The result of start() is not looked at: whether the device has cameras is decided by
            // connect(), which refuses Channel::None.
            start();
            channel = stereoChannel();
        }
        if (!connect(Kind::Images, channel, &FisheyeCamerasImpl::onImages)) {
            log::getLogger()->error("Device don't have fisheye cameras!");
            return -1;
        }
        log::getLogger()->trace(channel == Channel::VscB  ? "register VSC handle-fisheye callback"
                                : channel == Channel::Uvc ? "register UVC fisheye callback"
                                                          : "register VSC fisheye callback");
    }
    const int id = m_imagesCallbacks.registerCallback(std::move(callback));
    log::getLogger()->trace("A fisheye callback #{} is registered.", id);
    return registered(lock, id);
}

// The last step of every register call: the content the callbacks now need goes to the device after
// the lock is released.
int FisheyeCamerasImpl::registered(std::unique_lock<std::mutex>& lock, int id) {
    // A failed registration changed no list, so no new mode is requested; the caller's unique_lock
    // releases the mutex on return.
    if (id < 0) return id;
    requestStereoModeLocked();
    // A mode change can restart the UVC frame thread. With the mutex still held, a callback on
    // that thread that registers another one would block the restart.
    lock.unlock();
    applyStereoMode();
    return id;
}

// Returns the outcome of the channel call, not of the removal: it is false for an unknown id, and
// also when the callback was removed but others still use the transport.
bool FisheyeCamerasImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    TransportRegistration ending;
    std::optional<GatedConnection> removed;
    {
        std::lock_guard lock(m_registrationMutex);
        // Detaching comes first, so that the mode request and the test for remaining callbacks
        // below no longer count this one.
        removed = m_imagesCallbacks.detachCallback(id);
        if (!removed) return false;
        log::getLogger()->trace("Fisheyes stereo callback #{} is unregistered.", id);
        requestStereoModeLocked();
        if (!m_imagesCallbacks.hasRegistered() && isRealDevice() && m_imagesTransport.id >= 0) {
            log::getLogger()->trace(fmt::runtime(unregisterText(m_imagesTransport.channel)), m_imagesTransport.id);
            ending = takeRegistration(m_imagesTransport);
        }
    }
    // With the lock released: the running call may register or remove callbacks itself.
    removed->release();
    // Runs after the release, once the callback's own connection is finished with.
    return endRegistration(std::move(ending));
}

// Uses its own VSC registration whatever channel the description names. This kind has no part in
// the stereo mode, as requestStereoModeLocked() does not look at its list.
int FisheyeCamerasImpl::registerAntiDistortionCallback(std::function<void(const FisheyeImages&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    std::unique_lock lock(m_registrationMutex);
    if (!m_antiDistortionCallbacks.hasRegistered()) {
        calibration();
        start();
        if (!connect(Kind::AntiDistortion, Channel::VscAntiDistortion, &FisheyeCamerasImpl::onAntiDistortion)) {
            log::getLogger()->error("Device don't have fisheye cameras!");
            return -1;
        }
        log::getLogger()->trace("register VSC fisheye callback");
    }
    const int id = m_antiDistortionCallbacks.registerCallback(std::move(callback));
    log::getLogger()->trace("A fisheye callback #{} is registered.", id);
    return registered(lock, id);
}

bool FisheyeCamerasImpl::unregisterAntiDistortionCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    TransportRegistration ending;
    std::optional<GatedConnection> removed;
    {
        std::lock_guard lock(m_registrationMutex);
        // The id must come from registerAntiDistortionCallback(), since the lookup covers this
        // kind's list alone.
        removed = m_antiDistortionCallbacks.detachCallback(id);
        if (!removed) return false;
        log::getLogger()->trace("Fisheyes stereo callback #{} is unregistered.", id);
        requestStereoModeLocked();
        // Only with the last callback: the others keep their stream.
        if (!m_antiDistortionCallbacks.hasRegistered() && m_antiDistortionTransport.id >= 0) {
            log::getLogger()->trace("try unregister vsc-fe callback #{} ... ", m_antiDistortionTransport.id);
            ending = takeRegistration(m_antiDistortionTransport);
        }
    }
    // With the lock released: the running call may register or remove callbacks itself.
    removed->release();
    return endRegistration(std::move(ending));
}

bool FisheyeCamerasImpl::checkAntiDistortionSupport() {
    return m_driver && m_driver->features().antiDistortion;
}

namespace {

// Registers `callback` in `callbacks`, first connecting its kind when `connectNeeded`; the shared
// shape of the keypoint and frame kinds.
template <typename Callbacks, typename Callback, typename Connect>
int registerKind(Callbacks& callbacks, Callback callback, bool connectNeeded, Connect connect,
                 const char* registeredText, bool debugLevel) {
    // Connecting comes first, so a failure leaves the list empty and the next attempt tries to
    // connect again.
    if (connectNeeded && !connect()) {
        log::getLogger()->error("Device don't have fisheye cameras!");
        return -1;
    }
    const int id = callbacks.registerCallback(std::move(callback));
    if (debugLevel) {
        // The text arrives as a parameter, so fmt cannot check it at compile time; it must hold
        // one placeholder for the id.
        log::getLogger()->debug(fmt::runtime(registeredText), id);
    } else {
        log::getLogger()->trace(fmt::runtime(registeredText), id);
    }
    return id;
}

}  // namespace

// The ids of this overload belong to the four-camera list, so they go to
// unregisterKeyPoints4Callback() and not to unregisterKeyPointsCallback().
int FisheyeCamerasImpl::registerKeyPointsCallback(std::function<void(const FisheyeKeyPoints<4, 32>&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    std::unique_lock lock(m_registrationMutex);
    // While the application supplies the keypoints the transport stays unconnected, and the
    // callback is fed by push4Cameras().
    const bool needed = isRealDevice() && !m_keyPoints4Callbacks.hasRegistered() &&
                        deviceKeyPointsUsed(m_externalStereoInputType.load());
    const int id = registerKind(m_keyPoints4Callbacks, std::move(callback), needed,
                                [this] { return connectStereoKind(Kind::KeyPoints4); },
                                "A fisheyes keypoint (4 cam) callback #{} is registered.", false);
    return registered(lock, id);
}

int FisheyeCamerasImpl::registerKeyPointsCallback(std::function<void(const FisheyeKeyPoints<2, 32>&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    std::unique_lock lock(m_registrationMutex);
    // Each keypoint kind tests its own list, so two-camera and four-camera callbacks hold separate
    // transport registrations, even on the same channel.
    const bool needed = isRealDevice() && !m_keyPointsCallbacks.hasRegistered() &&
                        deviceKeyPointsUsed(m_externalStereoInputType.load());
    const int id = registerKind(m_keyPointsCallbacks, std::move(callback), needed,
                                [this] { return connectStereoKind(Kind::KeyPoints2); },
                                "A fisheyes keypoint callback #{} is registered.", false);
    return registered(lock, id);
}

int FisheyeCamerasImpl::registerFramesCallback(std::function<void(const Frames&)> callback) {
    std::unique_lock lock(m_registrationMutex);
    // Unlike the keypoint kinds, this one needs just a driver, and pushed input does not keep it
    // from connecting.
    const bool needed = m_driver && !m_framesCallbacks.hasRegistered();
    const int id = registerKind(m_framesCallbacks, std::move(callback), needed,
                                [this] { return connectStereoKind(Kind::Frames); },
                                "A images callback #{} is registered.", true);
    return registered(lock, id);
}

// Connects a keypoint or frames kind to the headset's channel. Runs under the caller's
// m_registrationMutex, because connect() writes the kind's registration. Any kind other than the
// two keypoint ones gets the frames handler.
bool FisheyeCamerasImpl::connectStereoKind(Kind kind) {
    calibration();
    const Channel channel = stereoChannel();
    const PacketHandler handler = kind == Kind::KeyPoints2   ? &FisheyeCamerasImpl::onKeyPoints2
                                  : kind == Kind::KeyPoints4 ? &FisheyeCamerasImpl::onKeyPoints4
                                                             : &FisheyeCamerasImpl::onFrames;
    if (!connect(kind, channel, handler)) return false;
    log::getLogger()->trace(
        fmt::runtime(channel == Channel::Uvc ? "register uvc-fe callback #{}" : "register vsc-fe callback #{}"),
        registration(kind).id);
    return true;
}

// The shared removal path of keypoints and frames. `updatesMode` is false for frames, which do not
// count towards the stereo mode; `realDeviceOnly` mirrors the condition under which the kind was
// connected.
template <typename Callbacks>
bool FisheyeCamerasImpl::unregisterStereoKind(Kind kind, Callbacks& callbacks, int id, bool updatesMode,
                                              bool realDeviceOnly) {
    TransportRegistration ending;
    std::optional<GatedConnection> removed;
    {
        std::lock_guard lock(m_registrationMutex);
        removed = callbacks.detachCallback(id);
        if (!removed) return false;
        log::getLogger()->trace("Fisheyes keypoint callback #{} is unregistered.", id);
        if (updatesMode) requestStereoModeLocked();
        TransportRegistration& transport = registration(kind);
        if (!callbacks.hasRegistered() && m_driver && (!realDeviceOnly || isRealDevice()) && transport.id >= 0) {
            log::getLogger()->trace(fmt::runtime(unregisterText(transport.channel)), transport.id);
            ending = takeRegistration(transport);
        }
    }
    // With the lock released: the running call may register or remove callbacks itself.
    removed->release();
    return endRegistration(std::move(ending));
}

bool FisheyeCamerasImpl::unregisterKeyPointsCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterStereoKind(Kind::KeyPoints2, m_keyPointsCallbacks, id, true, true);
}

bool FisheyeCamerasImpl::unregisterKeyPoints4Callback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    return unregisterStereoKind(Kind::KeyPoints4, m_keyPoints4Callbacks, id, true, true);
}

bool FisheyeCamerasImpl::unregisterFramesCallback(int id) {
    return unregisterStereoKind(Kind::Frames, m_framesCallbacks, id, false, false);
}

// Works out the content the registered callbacks need, but leaves sending it to applyStereoMode().
// Example: with an images and a keypoints callback, kInputNothing gives
// STEREO_IMAGES_AND_KEYPOINTS, while kInputKeyPoints gives STEREO_IMAGES.
void FisheyeCamerasImpl::requestStereoModeLocked() {
    if (!isRealDevice()) return;
    const std::int32_t input = m_externalStereoInputType.load();
    const bool images = m_imagesCallbacks.hasRegistered() && deviceImagesUsed(input);
    const bool keypoints =
        (m_keyPointsCallbacks.hasRegistered() || m_keyPoints4Callbacks.hasRegistered()) && deviceKeyPointsUsed(input);
    const StereoMode mode = images && keypoints ? STEREO_IMAGES_AND_KEYPOINTS
                            : images            ? STEREO_IMAGES
                            : keypoints         ? STEREO_KEYPOINTS
                                                : STEREO_NOTHING;
    m_wantedStereoMode = mode;
    // Counted after the mode is stored, so a thread that sees the new count also sees the new
    // mode.
    m_stereoModeRequests.fetch_add(1);
}

// Brings the device to the last requested mode. Call it without m_registrationMutex. On a delivery
// thread it may return with the work undone, which leaves the request to the thread holding
// m_modeMutex or to a later call.
void FisheyeCamerasImpl::applyStereoMode() {
    if (!isRealDevice()) return;
    const bool delivering = t_deliveryDepth > 0;
    // The UVC channel refuses mode changes from its frame thread (they would restart it).
    if (delivering && !m_isHandle && stereoChannel() == Channel::Uvc) return;
    std::unique_lock lock(m_modeMutex, std::defer_lock);
    if (!delivering) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return;  // the holder may be waiting for this thread; it looks again before letting go
    }
    for (;;) {
        // The count is read before the mode. A request that lands in between makes the count
        // differ from `seen` below and costs one more pass, instead of being lost.
        const std::uint64_t seen = m_stereoModeRequests.load();
        const std::int32_t wanted = m_wantedStereoMode.load();
        if (wanted != m_stereoMode.load()) {
            // For controllers the mode is just noted, without a device call.
            const auto device = m_isHandle ? nullptr : m_driver->deviceImpl();
            // Noted after the device accepted it. After a refusal the two values stay different,
            // so the next call tries again.
            if (m_isHandle || (device && device->setFeMode(static_cast<StereoMode>(wanted)))) m_stereoMode = wanted;
        }
        lock.unlock();
        // Checked after unlocking: a delivery thread whose try_lock failed had already raised the
        // count, so it is noticed here. If the lock is taken again by then, its new holder reads
        // the latest mode itself.
        if (m_stereoModeRequests.load() == seen || !lock.try_lock()) return;
    }
}

// ---- external input and the latest images ---------------------------------------------------------

bool FisheyeCamerasImpl::enableExternalStereoInput(DeviceEx::StereoInputType type) {
    if (!isRealDevice()) {
        m_externalStereoInputType = type;
        return true;
    }
    if (type != kInputKeyPoints) {
        log::getLogger()->error("DeviceEx::StereoInputType == {} not supported yet.", static_cast<int>(type));
        return false;
    }
    // Pushed keypoints replace the device's: the two-camera keypoint kind leaves the channel.
    TransportRegistration ending;
    {
        std::lock_guard lock(m_registrationMutex);
        const Channel channel = stereoChannel();
        if (channel != Channel::None) {
            log::getLogger()->trace(
                fmt::runtime(channel == Channel::Uvc
                                 ? "try unregister uvc-fe callback #{}  before enable external stereo input ... "
                                 : "try unregister vsc-fe callback #{}  before enable external stereo input ... "),
                m_keyPointsTransport.id);
            ending = takeRegistration(m_keyPointsTransport);
        }
        // Set under the same lock that registration takes. A concurrent
        // registerKeyPointsCallback() either connected earlier, and its transport is taken out
        // above, or sees the new type and does not connect.
        m_externalStereoInputType = kInputKeyPoints;
    }
    // The callbacks themselves stay registered and from now on receive what pushStereo() passes
    // in.
    disconnect(std::move(ending));
    return true;
}

bool FisheyeCamerasImpl::disableExternalStereoInput() {
    // With kInputNothing both content tests are true again, so later registrations use the
    // device's images and keypoints.
    m_externalStereoInputType = kInputNothing;
    return true;
}

std::int32_t FisheyeCamerasImpl::externalStereoInputType() {
    logSignature(__PRETTY_FUNCTION__);
    return m_externalStereoInputType.load();
}

// Images are passed on for kInputImages and kInputBoth, which enableExternalStereoInput() sets
// only without a real device; otherwise the call does nothing.
void FisheyeCamerasImpl::pushStereo(const FisheyeImages& images) {
    logSignature(__PRETTY_FUNCTION__);
    const std::int32_t input = m_externalStereoInputType.load();
    if ((input == kInputImages || input == kInputBoth) && m_imagesCallbacks.hasRegistered()) {
        m_imagesCallbacks.sendSignal(images);
    }
}

void FisheyeCamerasImpl::pushStereo(const FisheyeKeyPoints<2, 32>& keypoints) {
    logSignature(__PRETTY_FUNCTION__);
    if (applicationKeyPoints(m_externalStereoInputType.load()) && m_keyPointsCallbacks.hasRegistered()) {
        m_keyPointsCallbacks.sendSignal(keypoints);
    }
}

// The four-camera counterpart of the keypoint pushStereo(), with the same condition but its own
// callback list.
void FisheyeCamerasImpl::push4Cameras(const FisheyeKeyPoints<4, 32>& keypoints) {
    logSignature(__PRETTY_FUNCTION__);
    if (applicationKeyPoints(m_externalStereoInputType.load()) && m_keyPoints4Callbacks.hasRegistered()) {
        m_keyPoints4Callbacks.sendSignal(keypoints);
    }
}

// The first call registers an internal images callback that keeps the newest record, so it
// switches the images on like any other callback. Until a frame has arrived the result is the
// initial m_lastImages.
FisheyeImages FisheyeCamerasImpl::lastImages() {
    if (m_lastImagesCallbackId.load() < 0) {
        std::lock_guard registering(m_lastImagesRegistrationMutex);
        // Tested again under the lock, so that two first callers do not both register. A failed
        // registration leaves a negative id, and the next call tries again.
        if (m_lastImagesCallbackId.load() < 0) {
            m_lastImagesCallbackId = registerCallback([this](const FisheyeImages& images) {
                // The callback takes this mutex and not the registration one, so a delivery thread
                // does not wait for a caller that is still registering.
                std::lock_guard lock(m_lastImagesMutex);
                m_lastImages = images;
            });
        }
    }
    std::lock_guard lock(m_lastImagesMutex);
    return m_lastImages;
}

// Returns false and leaves the vector as it was.
bool FisheyeCamerasImpl::getAecParameters(std::vector<std::int32_t>&) { return false; }

void FisheyeCamerasImpl::setAecParameters(const std::vector<std::int32_t>&) {}

bool FisheyeCamerasImpl::setFramerate(float) {
    log::getLogger()->error("Current device does not support this function!");
    return false;
}

}  // namespace wq
