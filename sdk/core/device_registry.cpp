// The process-wide device registry: discovery brought up from the description text, bring-up of a
// plugged device on the discovery thread, unplug and replug, the waiting device queries, the
// virtual drivers and devices wrapped from a file descriptor.
#include "sdk/core/device_registry.h"

#include <wq/callback_map.h>
#include <wq/log_level.h>

#include "sdk/core/device_description_json.h"
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/streams/tof_camera_impl.h"
#include "transport/edge/include/edge.h"
#include "transport/hid/include/hid.h"
#include "transport/platform/clock.h"
#include "transport/usb/include/usb.h"
#include "transport/uvc/include/uvc.h"
#include "transport/vsc/include/vsc.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace wq {

namespace {

using namespace std::chrono_literals;

// getDevices() looks at the registry once per period, so a new device or a stop request can go
// unnoticed for up to about 100 ms.
constexpr auto kPollPeriod = 100ms;
// The report id and length are used both to create a HID channel and to attach an existing one
// again, so a replugged device keeps the same report format.
constexpr int kReportId = 1;
// Matches the 63-byte replies that DeviceImpl::hidWriteAndRead() reads, so the two should change
// together.
constexpr int kReportLength = 63;
// This is the key in the map handed to the caller; the virtual device itself carries
// kVirtualSerial.
constexpr const char* kVirtualKey = "virtual-sn";
constexpr const char* kVirtualSerial = "NEMBRA123456789";

using PlugEventCallbacks = CallbackMap<DeviceDriver::PlugEvent>;

// Lock order: the discovery engine's registry lock (plug and unplug handlers), then devicesMutex,
// then usbMutex; plugMutex, virtualMutex and instanceMutex are leaves. devicesMutex is held for a
// whole bring-up or removal, plug-event callbacks included.
struct Registry {
    // Guards the device map and the description list.
    std::mutex devicesMutex;
    // Weak pointers mean that the registry does not keep a driver alive. An entry outlives both
    // unplugging and its driver, and addDevice() reuses it when the same serial comes back.
    std::map<std::string, std::weak_ptr<DeviceDriver>> devices;
    std::deque<DeviceDescription> descriptions;  // in reverse document order

    std::mutex usbMutex;
    std::shared_ptr<FqSlam::USB> usb;  // created once; replaced only by the test teardown

    std::mutex plugMutex;
    // Held through a shared pointer so that a send in progress keeps its callback set while the
    // teardown installs a new one.
    std::shared_ptr<PlugEventCallbacks> plugEvents = std::make_shared<PlugEventCallbacks>();

    std::mutex virtualMutex;
    // These maps own their drivers, unlike the device map, so a virtual driver lives until the
    // teardown. Each query has its own map and therefore its own virtual driver.
    DeviceDriver::Drivers virtualDevices;         // of getDevices
    DeviceDriver::Drivers virtualUntilTimeout;  // of getDevicesUntilTimeout

    std::mutex instanceMutex;
};

// Never destroyed: the discovery engine and the channels must not be torn down during static
// destruction, after the transport libraries' own statics.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

// Returns a copy of the pointer so that callers use the engine without holding usbMutex. It is
// null until initUsb() has accepted a description text.
std::shared_ptr<FqSlam::USB> usbEngine() {
    Registry& r = registry();
    std::lock_guard lock(r.usbMutex);
    return r.usb;
}

std::shared_ptr<PlugEventCallbacks> plugEventCallbacks() {
    Registry& r = registry();
    std::lock_guard lock(r.plugMutex);
    return r.plugEvents;
}

// How many plug-event sends this thread is inside of.
thread_local int t_plugEventDepth = 0;

// Counts instead of setting a flag, so leaving a nested send does not end the outer one. The
// destructor also runs when a callback throws. A copy would lower the count twice for one
// increase, hence no copying.
class PlugEventScope {
public:
    PlugEventScope() { ++t_plugEventDepth; }
    ~PlugEventScope() { --t_plugEventDepth; }
    PlugEventScope(const PlugEventScope&) = delete;
    PlugEventScope& operator=(const PlugEventScope&) = delete;
};

// addDevice() and removeDevice() call this with devicesMutex held. A callback that started a
// device query on the same thread would lock that mutex again, and the scope is what lets
// refusedInPlugEvent() stop it first. Exceptions not derived from std::exception pass through to
// the caller.
void sendPlugEvent(const std::string& serial, const std::shared_ptr<DeviceDriver>& driver, PlugEventType type) {
    const std::shared_ptr<PlugEventCallbacks> callbacks = plugEventCallbacks();
    PlugEventScope scope;
    try {
        callbacks->sendSignal(DeviceDriver::PlugEvent{serial, driver, type});
    } catch (const std::exception& e) {
        // The registry stays consistent: the callback's failure is the application's.
        log::getLogger()->error("Plug-event callback failed: {}", e.what());
    }
}

// Every entry, live or not; the caller holds devicesMutex.
DeviceDriver::Drivers snapshotLocked(const Registry& r) {
    // An entry whose driver is gone appears with a null pointer, so users of the result must test
    // each one.
    DeviceDriver::Drivers result;
    for (const auto& [serial, weak] : r.devices) {
        result.emplace(serial, weak.lock());
    }
    return result;
}

// Counts a device as open when its driver is alive and has a USB handle. An unplugged device stays
// in the map but has its handle cleared, so it does not count.
bool anyOpenLocked(const Registry& r) {
    for (const auto& [serial, weak] : r.devices) {
        const std::shared_ptr<DeviceDriver> driver = weak.lock();
        if (driver && driver->usbDevice().handle != nullptr) {
            return true;
        }
    }
    return false;
}

// trunc(seconds × 1000) milliseconds for a time-out above 0, at most about 31 years (what +∞ and
// other huge values wait); 0 for the rest, NaN included, which the queries read as "no time-out".
std::chrono::microseconds truncatedMillis(double seconds) {
    constexpr double kMaxMillis = 1e12;
    // The negated comparison also catches NaN, for which every ordering test is false.
    if (!(seconds > 0.0)) {
        return std::chrono::microseconds(0);
    }
    // The cap is applied before the cast because converting a double too large for the integer
    // type is undefined. For example, 0.0015 s gives 1.5, is cut to 1 and returns 1000
    // microseconds. The cap of 1e12 becomes 1e15 microseconds, which fits in 64 bits.
    const double millis = std::trunc(std::min(seconds * 1000.0, kMaxMillis));
    return std::chrono::microseconds(static_cast<int64_t>(millis) * 1000);
}

// Builds a driver with no USB record and opens no channel for it. The SLAM flags are read only
// here, and virtualDrivers() keeps the result, so changing a flag later has no effect on a virtual
// driver that already exists.
std::shared_ptr<DeviceDriver> makeVirtualDriver() {
    auto driver = std::make_shared<DeviceDriver>();
    driver->setDeviceSupport(DEVICE_SUPPORT_VIRTUAL);
    auto device = std::make_shared<DeviceImpl>(driver, kVirtualSerial);
    driver->setDeviceImpl(device);
    if (DevicePrivate::s_slamHostOnlyEnabled) {
        DevicePrivate::initSlamHostOnly(device, false, false, false, false, false, false, false, false, false, false,
                                        0.1, -1.0, -1.0, 1);
    }
    if (DevicePrivate::s_slamVisionOnlyEnabled) {
        DevicePrivate::initSlamVisionOnly(device, false);
    }
    return driver;
}

// The virtual driver of one of the two maps, created on the first call.
DeviceDriver::Drivers virtualDrivers(DeviceDriver::Drivers Registry::*map) {
    // Applies on every virtual query, not only on the one that creates the driver.
    setLogLevel(LogLevel::trace);
    Registry& r = registry();
    // Creation happens under the lock, so two simultaneous first calls end up with the same
    // driver. Nothing that makeVirtualDriver() runs may call back into this function, as the mutex
    // is not recursive.
    std::lock_guard lock(r.virtualMutex);
    DeviceDriver::Drivers& drivers = r.*map;
    if (drivers.empty()) {
        drivers.emplace(kVirtualKey, makeVirtualDriver());
    }
    return drivers;
}

// The part of a device query that needs no discovery: refusal inside a plug-event callback, the
// start mode, the virtual driver (of `map`) and unknown support values. Empty when USB is asked.
std::optional<DeviceDriver::Drivers> answerWithoutUsb(const char* query, SlamStartMode startMode,
                                                      DeviceSupport support, DeviceDriver::Drivers Registry::*map) {
    // Checked first so that a refused query leaves the start mode unchanged.
    if (detail::refusedInPlugEvent(query)) {
        return DeviceDriver::Drivers{};
    }
    // Stored before the USB queries bring discovery up, because addDevice() reads it on the
    // discovery thread. It is also stored when the support value turns out to be unknown.
    m_slamStartMode = startMode;
    if (support == DEVICE_SUPPORT_VIRTUAL) {
        return virtualDrivers(map);
    }
    if (support != DEVICE_SUPPORT_USB) {
        return DeviceDriver::Drivers{};
    }
    return std::nullopt;
}

// The channel objects stay in the driver and only lose their USB connection. addDevice() attaches
// the same objects again after a replug, so pointers to them remain valid.
void detachChannels(DeviceDriver& driver) {
    if (const auto vsc = driver.vsc()) {
        vsc->detachUsb();
    }
    if (const auto uvc = driver.uvc()) {
        uvc->detachUsb();
    }
    if (const auto hid = driver.hid()) {
        hid->detachUsb();
    }
    if (const auto edge = driver.edge()) {
        edge->detachUsb();
    }
}

// A channel's construction failing leaves the device without that channel, not without a plug
// event: its streams then report the channel missing.
template <typename Channel>
void buildOrAttach(std::shared_ptr<Channel> existing, const std::shared_ptr<FqSlam::HID>& hid,
                   const std::string& serial, const char* name,
                   const std::function<void(std::shared_ptr<Channel>)>& store,
                   const std::function<void(Channel&)>& onBuilt = {}) {
    try {
        // An existing channel is attached again, not replaced, because others may hold a pointer
        // to it. The onBuilt step is skipped in that case.
        if (existing) {
            existing->attachUsb(hid);
            return;
        }
        auto channel = std::make_shared<Channel>(hid);
        // Set up before it is stored, so the driver never hands out a half-configured channel. If
        // this step throws, nothing is stored.
        if (onBuilt) {
            onBuilt(*channel);
        }
        store(std::move(channel));
    } catch (const std::exception& e) {
        log::getLogger()->error("Cannot bring up the {} channel of {}: {}", name, serial, e.what());
    }
}

}  // namespace

// ---- discovery -------------------------------------------------------------------------------

void DeviceDriver::initUsb(std::string json) {
    // Runs for each USB query, wrapDevice() and callback registration. Each run replaces the
    // descriptions, but the engine is created once; new descriptions affect only devices brought
    // up afterwards.
    const auto& logger = log::getLogger();
    if (json.empty()) {
        logger->trace("Use default device description json");
        json = DeviceDescription::getDefault();
    } else {
        logger->trace("Device description json:\n{}", json);
    }
    Registry& r = registry();
    {
        std::lock_guard lock(r.devicesMutex);
        // Emptied first because the new text replaces the old list instead of adding to it.
        r.descriptions.clear();
        // If the very first text cannot be read, no engine is created and usbEngine() stays null,
        // which wrapDevice() and unwrapDevice() check for.
        if (!readDeviceDescriptions(json, r.descriptions)) {
            return;
        }
    }
    std::lock_guard lock(r.usbMutex);
    if (!r.usb) {
        // The serial override and both handlers are in place before start(), so the first device
        // found is already handled. start() runs with usbMutex held and addDevice() may take that
        // mutex, so start() must not wait for a plug handler to finish.
        r.usb = std::make_shared<FqSlam::USB>(false);
        r.usb->setCustomSerialNumberOverride(FqSlam::workaround_getNembraSerialNumberWithHid);
        r.usb->registerUnPlugCallback(&DeviceDriver::removeDevice);
        r.usb->registerPlugCallback(&DeviceDriver::addDevice);
        r.usb->start();
    }
}

// ---- bring-up, unplug, replug ----------------------------------------------------------------

void DeviceDriver::addDevice(FqSlam::USB_Device record) {
    const auto& logger = log::getLogger();
    const std::string serial = record.serialNumber;
    logger->info("Device detected : SN={}", serial);
    Registry& r = registry();
    std::lock_guard lock(r.devicesMutex);

    std::shared_ptr<DeviceDriver> driver;
    const auto entry = r.devices.find(serial);
    if (entry == r.devices.end()) {
        driver = std::make_shared<DeviceDriver>(record, usbEngine());
        r.devices.emplace(serial, driver);
    } else if ((driver = entry->second.lock())) {
        // The driver is still in use, so it receives the new USB record and pointers held by the
        // application work again after a replug.
        driver->setUsbDevice(record);
    } else {
        logger->error("Devices pointter is expired!!!");
        driver = std::make_shared<DeviceDriver>(record, usbEngine());
        // The old driver no longer exists, so the entry is pointed at a new one that starts
        // without channels or a device object.
        entry->second = driver;
    }

    std::shared_ptr<FqSlam::HID> hid = driver->hid();
    if (hid) {
        logger->debug("HID attach USB when add device!");
        hid->attachUsb(record.context, record.handle, kReportId, kReportLength);
    } else {
        logger->debug("HID create when add device!");
        try {
            hid = std::make_shared<FqSlam::HID>(record.context, record.handle, kReportId, kReportLength);
            driver->setHid(hid);
        } catch (const std::exception& e) {
            // The pointer stays null here, and the check below then ends the bring-up.
            logger->error("Cannot create the HID channel of {}: {}", serial, e.what());
        }
    }
    const std::string versionText = hid ? hid->deviceVersion() : std::string();
    logger->info("Device version : {} (SN={})", versionText, serial);
    // Checked after the version has been read, since the device may vanish during that exchange.
    // Clearing the handle keeps getDevices() from counting it as open. The map entry remains for
    // the next plug, and no plug event is sent.
    if (!hid || !hid->isAttached()) {
        logger->warn("Abort registering that device. It can happen if the device has left in the mean time.");
        driver->clearUsbHandle();
        return;
    }

    const FqSlam::Features features = hid->getFeatures();
    driver->setFeatures(features);
    // Chosen from the list that initUsb() filled, by version text and serial; reading that list is
    // one reason devicesMutex must be held here.
    const DeviceDescription description = getDeviceDescription(r.descriptions, versionText, serial);
    driver->setDescription(description);
    std::ostringstream text;
    text << description;
    logger->debug("Device description for {}:", serial);
    logger->debug("{}", text.str());

    if (features.mixedMode || features.stereo) {
        buildOrAttach<FqSlam::UVC>(driver->uvc(), hid, serial, "UVC",
                                   [&](std::shared_ptr<FqSlam::UVC> c) { driver->setUvc(std::move(c)); });
    }
    // Every stream the vendor channel carries: stereo depth, colour (both cameras), ToF, eye
    // tracking, and the fisheye pair when the description routes it there.
    if (features.sgbm || features.rgb || features.rgb2 || features.tof || features.eyetracking ||
        (features.stereo && description.fe_channel == "VSC")) {
        buildOrAttach<FqSlam::VSC>(
            driver->vsc(), hid, serial, "VSC", [&](std::shared_ptr<FqSlam::VSC> c) { driver->setVsc(std::move(c)); },
            [&](FqSlam::VSC& c) { c.setSonyTofFaceID(features.faceId); });
    }
    if (features.edgeMode) {
        buildOrAttach<FqSlam::Edge>(driver->edge(), hid, serial, "edge",
                                    [&](std::shared_ptr<FqSlam::Edge> c) { driver->setEdge(std::move(c)); });
    }

    // The device object is created once per driver. A replug skips this block, so streams and SLAM
    // set up earlier stay in place.
    if (!driver->deviceImpl()) {
        auto device = std::make_shared<DeviceImpl>(driver, serial);
        driver->setDeviceImpl(device);
        // The start mode only ever switches this flag on. A later query with another mode does not
        // clear it, so devices brought up afterwards are vision-only too, until
        // resetDeviceRegistry() clears it.
        if (m_slamStartMode == SLAM_START_VISION_ONLY) {
            DevicePrivate::s_slamVisionOnlyEnabled = true;
        }
        if (DevicePrivate::s_slamVisionOnlyEnabled) {
            DevicePrivate::initSlamVisionOnly(device, description.online_loop_closure);
        }
        if (DevicePrivate::s_slamHostOnlyEnabled) {
            DevicePrivate::initSlamHostOnly(device, description.online_loop_closure, description.surface, false, false,
                                            false, false, false, false, false, false, 0.1, -1.0, -1.0, 1);
        }
    }
    // Restoring and setting the support type come before the event, so a callback sees the device
    // in its final state.
    restore(driver);
    driver->setDeviceSupport(DEVICE_SUPPORT_USB);
    sendPlugEvent(serial, driver, PLUG_EVENT_PLUGGED);
}

// The entry stays in the map and the driver keeps its objects, which is what allows addDevice() to
// revive them when the same serial returns.
void DeviceDriver::removeDevice(FqSlam::USB_Device record) {
    const std::string serial = record.serialNumber;
    log::getLogger()->debug("Unplugged device SN: {}", serial);
    Registry& r = registry();
    std::lock_guard lock(r.devicesMutex);
    const auto entry = r.devices.find(serial);
    if (entry == r.devices.end()) {
        std::cerr << "Unplugged device was not registered SN: " << serial << std::endl;
        return;
    }
    const std::shared_ptr<DeviceDriver> driver = entry->second.lock();
    if (!driver) {
        log::getLogger()->warn("Cannot remove unmanaged device with id [{}]", serial);
        return;
    }
    // Sent before the channels are detached and the handle is cleared, so the callback still finds
    // the driver as it was.
    sendPlugEvent(serial, driver, PLUG_EVENT_UNPLUGGED);
    detachChannels(*driver);
    driver->clearUsbHandle();
}

// Puts the ToF settings back after a replug. On a first plug the ToF stream has normally not been
// started, and the function returns early.
void DeviceDriver::restore(const std::shared_ptr<DeviceDriver>& driver) {
    const std::shared_ptr<DeviceImpl> device = driver->deviceImpl();
    if (!device) {
        return;
    }
    const auto tof = std::dynamic_pointer_cast<TofCameraImpl>(device->tofCamera());
    if (!tof || !tof->getStarted()) {
        return;
    }
    const TofCamera::Manufacturer manufacturer = tof->getManufacturer();
    if (manufacturer == TofCamera::Sony) {
        const int mode = tof->getSonytoflibMode();
        const TofCamera::Resolution resolution = tof->getResolution();
        // A value of -1 in either the mode or the resolution means there is nothing to apply, so
        // both must be set.
        if (mode != -1 && resolution != -1) {
            tof->setSonyTofSetting(static_cast<TofCamera::SonyTofLibMode>(mode), resolution, tof->getFramerate());
        }
    } else if (manufacturer == TofCamera::Pmd && tof->getEnableir()) {
        tof->enableTofIr(true);
    }
}

// ---- queries ---------------------------------------------------------------------------------

DeviceDriver::Drivers DeviceDriver::getDevices(double timeout, const std::string& json, bool* stop, bool,
                                               SlamStartMode startMode, DeviceSupport support) {
    // The result is ready at once for virtual devices, refused calls and unknown support values;
    // the waiting below concerns USB only.
    if (auto answered = answerWithoutUsb("getDevices", startMode, support, &Registry::virtualDevices)) {
        return *answered;
    }
    initUsb(json);
    Registry& r = registry();
    // Computed after initUsb(), so the time spent starting discovery does not count against the
    // time-out.
    const int64_t deadline_us = FqSlam::platform::clock().now_us() + truncatedMillis(timeout).count();
    for (;;) {
        {
            std::lock_guard lock(r.devicesMutex);
            // Another thread may set the stop flag, hence the atomic read. A stop request returns
            // the current entries even if none is open, whereas a time-out returns an empty map.
            if (anyOpenLocked(r) || (stop && std::atomic_ref<bool>(*stop).load())) {
                return snapshotLocked(r);
            }
        }
        // Sleeps without devicesMutex, since addDevice() needs it to register a device.
        FqSlam::platform::clock().sleep_for(kPollPeriod);
        // With a time-out of 0.25 s the looks come at about 0, 100 and 200 ms, and the call gives
        // up at 300 ms. Zero, a negative value or NaN never gets here, so the call then waits
        // until a device opens or a stop is requested.
        if (timeout > 0 && FqSlam::platform::clock().now_us() >= deadline_us) {
            return {};
        }
    }
}

DeviceDriver::Drivers DeviceDriver::getDevicesUntilTimeout(double timeout, const std::string& json, bool,
                                                           SlamStartMode startMode, DeviceSupport support) {
    if (auto answered = answerWithoutUsb("getDevicesUntilTimeout", startMode, support, &Registry::virtualUntilTimeout)) {
        return *answered;
    }
    initUsb(json);
    if (timeout > 0) {
        // Waits the full time even if a device appears early, so that several devices can be
        // collected. With no time-out the snapshot is taken at once and may be empty.
        FqSlam::platform::clock().sleep_for(truncatedMillis(timeout));
    }
    Registry& r = registry();
    std::lock_guard lock(r.devicesMutex);
    return snapshotLocked(r);
}

// Brings up a device from an open file descriptor. The bring-up runs on the calling thread through
// addDevice(), so plug callbacks run there too, before this function returns.
std::shared_ptr<DeviceDriver> DeviceDriver::wrapDevice(int fileDescriptor, const std::string& json,
                                                       SlamStartMode startMode) {
    if (detail::refusedInPlugEvent("wrapDevice")) {
        return nullptr;
    }
    const auto& logger = log::getLogger();
    m_slamStartMode = startMode;
    initUsb(json);
    const std::shared_ptr<FqSlam::USB> usb = usbEngine();
    if (!usb) {
        // A description text that brought no discovery up.
        logger->error("Cannot match usb device with fd={}", fileDescriptor);
        return nullptr;
    }
    const FqSlam::USB_Device record = usb->wrapDevice(fileDescriptor);
    if (!record.handle || !record.isDefaultDevice) {
        logger->error("Cannot match usb device with fd={}", fileDescriptor);
        return nullptr;
    }
    // The serial is the key of the device map, so a device without one could not be told from
    // others.
    if (record.serialNumber.empty()) {
        logger->error("Cannot match usb device with fd={} because serial number is empty.", fileDescriptor);
        return nullptr;
    }
    addDevice(record);
    Registry& r = registry();
    // Locked only after addDevice() has returned, because that function takes the same
    // non-recursive mutex.
    std::lock_guard lock(r.devicesMutex);
    // The strong reference inside addDevice() ended with that call, so the driver is found only if
    // something else holds it. Otherwise the result is null.
    for (const auto& [serial, weak] : r.devices) {
        const std::shared_ptr<DeviceDriver> driver = weak.lock();
        if (driver && driver->serialNumber() == record.serialNumber) {
            return driver;
        }
    }
    return nullptr;
}

bool DeviceDriver::unwrapDevice(int fileDescriptor) {
    if (detail::refusedInPlugEvent("unwrapDevice")) {
        return false;
    }
    const std::shared_ptr<FqSlam::USB> usb = usbEngine();
    if (!usb) {
        return false;
    }
    FqSlam::USB_Device record;
    // The engine fills in the record, and removeDevice() then uses its serial number to find the
    // entry.
    if (!usb->unwrapDevice(fileDescriptor, record)) {
        return false;
    }
    // The engine's unplug callback has already removed the device; the second removal repeats
    // the unplug event and detaches channels that are already detached.
    removeDevice(record);
    // This stops the one shared engine, so it concerns discovery as a whole and not just this
    // descriptor.
    usb->stop();
    return true;
}

// Returns -1 when refused. The callback runs on whichever thread brings a device up or removes it,
// with devicesMutex held, so it must not wait for another thread that is inside a device query.
int DeviceDriver::registerPlugCallback(std::function<void(PlugEvent)> callback, const std::string& json) {
    if (detail::refusedInPlugEvent("registerPlugCallback")) {
        return -1;
    }
    initUsb(json);
    return plugEventCallbacks()->registerCallback(std::move(callback));
}

// Not refused inside a plug-event callback, unlike registration: it starts no discovery and does
// not take devicesMutex.
bool DeviceDriver::unregisterPlugCallback(int id) { return plugEventCallbacks()->unregisterCallback(id); }

// ---- detail ----------------------------------------------------------------------------------

namespace detail {

std::shared_ptr<DeviceEx> currentDevice() {
    Registry& r = registry();
    std::lock_guard lock(r.instanceMutex);
    return DeviceEx::instance;
}

void setCurrentDevice(std::shared_ptr<DeviceEx> device) {
    Registry& r = registry();
    std::unique_lock lock(r.instanceMutex);
    // The swap moves the old device into the parameter, which is destroyed only after the unlock.
    // A destructor that asked for the current device would otherwise lock the mutex a second time.
    DeviceEx::instance.swap(device);
    lock.unlock();
    // The previous device, if this was its last holder, goes without the lock held.
}

// The count belongs to one thread, so only calls made from within a callback are refused. Other
// threads simply wait for devicesMutex.
bool refusedInPlugEvent(const char* operation) {
    if (t_plugEventDepth == 0) {
        return false;
    }
    log::getLogger()->error("Refused {}() from inside a plug-event callback", operation);
    return true;
}

// The order matters: discovery stops first so that no new device arrives, then the maps are
// emptied, and the drivers are disposed of after the locks are released.
void resetDeviceRegistry() {
    Registry& r = registry();
    std::shared_ptr<FqSlam::USB> usb;
    {
        std::lock_guard lock(r.usbMutex);
        // Moved out so that the engine can be stopped without usbMutex; a plug handler still
        // running may need that mutex to finish.
        usb = std::move(r.usb);
    }
    if (usb) {
        // Reports every open device unplugged through removeDevice, which takes devicesMutex.
        usb->stop();
        usb.reset();
    }
    std::vector<std::shared_ptr<DeviceDriver>> drivers;
    {
        std::lock_guard lock(r.devicesMutex);
        for (const auto& [serial, weak] : r.devices) {
            if (auto driver = weak.lock()) {
                // Strong references are gathered here so that no driver is destroyed while
                // devicesMutex is held.
                drivers.push_back(std::move(driver));
            }
        }
        r.devices.clear();
        r.descriptions.clear();
    }
    {
        std::lock_guard lock(r.virtualMutex);
        // Moving the pointers out leaves nulls in the maps, which are cleared straight afterwards.
        for (auto* map : {&r.virtualDevices, &r.virtualUntilTimeout}) {
            for (auto& [key, driver] : *map) {
                drivers.push_back(std::move(driver));
            }
            map->clear();
        }
    }
    // Releases the current device before the drivers are disposed of.
    setCurrentDevice(nullptr);
    for (const auto& driver : drivers) {
        // Virtual drivers have no channels, so this does nothing for them. Drivers that were
        // unplugged above are detached a second time.
        detachChannels(*driver);
        driver->dispose();
    }
    drivers.clear();
    {
        std::lock_guard lock(r.plugMutex);
        // A new set drops all registered callbacks, while a send still running keeps the old set
        // through its own pointer. This comes after the engine has stopped, so its unplug events
        // still reach the callbacks.
        r.plugEvents = std::make_shared<PlugEventCallbacks>();
    }
    // Resets the start mode and SLAM flags so that the next bring-up does not inherit the choices
    // of an earlier one.
    m_slamStartMode = SLAM_START_DEFAULT;
    DevicePrivate::s_slamVisionOnlyEnabled = false;
    DevicePrivate::s_slamHostOnlyEnabled = false;
    DevicePrivate::s_slamEnableEdgeLocHostMapping = false;
}

}  // namespace detail

}  // namespace wq
