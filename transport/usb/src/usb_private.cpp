/*
 * One discovery thread owns the libusb context and builds a fresh one whenever a mode ends without
 * stop() having been called. Depending on libusb's capabilities it either drains queues filled by
 * hot-plug callbacks or rescans the device list, while a second thread pumps libusb events. Both
 * modes open a device, choose its serial number and register it under that number. Plug and unplug
 * callbacks run with the registry lock held, so calls that would take that lock again, or join the
 * thread, are refused from inside a callback. A device's record outlives its departure with null
 * pointers, which is how a replug is recognised.
 */
#include "transport/usb/src/usb_private.h"

#include "transport/platform/thread_name.h"
#include "transport/usb/src/usb_log.h"

#include <algorithm>
#include <array>
#include <exception>
#include <set>

namespace FqSlam {

namespace log = wq::usb::log;
using namespace std::chrono_literals;

namespace {

constexpr auto kHotplugPeriod = 100ms;
constexpr auto kScanPeriod = 1000ms;
constexpr auto kCloseDelay = 200ms;
constexpr auto kContextPoll = 100ms;
// With kContextPoll this bounds the wait for a context in wrapDevice: 30 polls of 100 ms, about 3
// seconds.
constexpr int kContextPolls = 30;
// Half a second. It goes into tv_usec with tv_sec at 0, so it has to stay below 1000000. It also
// limits how long an idle event thread takes to look at its stop flag again.
constexpr long kEventTimeoutUs = 500000;

// Length of the device list at the previous scan pass, one value for the whole library that
// survives restarts; -1 before the first pass.
std::atomic<ssize_t> g_previousListLength{-1};

// The engine whose callback (plug, unplug or serial-number override) this thread is running.
thread_local const USB_Private* t_callbackEngine = nullptr;

// Marks the current thread as running a callback of one engine for the lifetime of the object,
// including when the callback throws. refusedInCallback() reads the mark.
class CallbackScope {
public:
    explicit CallbackScope(const USB_Private* engine) : m_previous(t_callbackEngine) {
        t_callbackEngine = engine;
    }
    // Restores the earlier mark instead of clearing it: if a callback of engine A leads to a
    // callback of engine B on the same thread, A is still marked once B's callback returns.
    ~CallbackScope() { t_callbackEngine = m_previous; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    const USB_Private* m_previous;
};

bool isDefaultType(int vendorId, int productId) {
    return vendorId == kDefaultVendorId && productId == kDefaultProductId;
}

}  // namespace

// The list starts with the default type, so the engine accepts that device before addDeviceType()
// is ever called.
USB_Private::USB_Private() : m_usb(platform::usbBackend()), m_clock(platform::clock()) {
    m_deviceTypes.push_back(DeviceType{kDefaultVendorId, kDefaultProductId, 0, 0});
}

// The thread has to be joined before the context goes, because it uses the context until it ends.
// run() leaves its last context open on a normal stop, so it is released here or at the start of
// the next run.
USB_Private::~USB_Private() {
    log::trace("delete USB_Private");
    stop();
    exitLibusb();
}

// Guards operations that would hang inside a callback: m_devicesMutex is not recursive and is held
// while plug and unplug callbacks run, and stop() would make the discovery thread join itself. The
// test is per thread and per engine, so other threads, and calls to a different engine, pass.
bool USB_Private::refusedInCallback(const char* operation) const {
    if (t_callbackEngine != this) {
        return false;
    }
    log::error("Refused {}() from inside a callback of the same USB engine", operation);
    return true;
}

// ---- start and stop --------------------------------------------------------------------------

void USB_Private::start() {
    if (refusedInCallback("start")) {
        return;
    }
    // Starting a running engine restarts it. The join in stop() also matters when the discovery
    // thread has already returned by itself, since assigning to a std::thread that is still
    // joinable terminates the process.
    stop();
    std::lock_guard lock(m_stateMutex);
    // stop() released the mutex on return, so another thread may have started the engine in
    // between; its thread is then kept.
    if (m_stopped) {
        log::debug("Start looking for USB devices...");
        // Both flags are set before the thread exists. run() tests m_stopped first, and a late
        // store could make it leave without creating a context.
        m_stopRequested = false;
        m_stopped = false;
        m_thread = std::thread([this] { run(); });
        log::debug("USB handling thread started");
    }
}

// Blocks until the discovery thread has finished its current sleep, closed its devices and joined
// the event thread. In scan mode the sleep alone can take a second. Calling it on a stopped engine
// does nothing.
void USB_Private::stop() {
    if (refusedInCallback("stop")) {
        return;
    }
    std::lock_guard lock(m_stateMutex);
    if (!m_stopped) {
        log::debug("Stopping USB devices handling...");
        // m_stopped first: clearStopRequest() relies on this order.
        m_stopped = true;
        m_stopRequested = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        log::debug("USB handling thread stopped");
    }
}

bool USB_Private::started() {
    std::lock_guard lock(m_stateMutex);
    return !m_stopped;
}

// A mode clears the stop request when it starts (it may be left over from an event error); a
// stop() racing with that must not be lost.
void USB_Private::clearStopRequest() {
    m_stopRequested = false;
    // stop() writes m_stopped, then m_stopRequested. If its second write came before the clear
    // above, m_stopped already reads true here and the request is restored. If m_stopped still
    // reads false, the second write is yet to come and nothing will erase it.
    if (m_stopped) {
        m_stopRequested = true;
    }
}

// Called by the discovery thread between modes and by the destructor after the join, so neither
// mode nor the event thread is using the context. Without a context it does nothing.
void USB_Private::exitLibusb() {
    libusb_context* context = m_context.load();
    if (!context) {
        return;
    }
    log::debug("Exiting libusb...");
    // Queued arrivals hold references to devices of this context, which have to be given back
    // while it still exists.
    dropQueuedEvents();
    {
        // Handles belong to the context; a new context hands out its own.
        std::lock_guard lock(m_deviceTypesMutex);
        for (DeviceType& type : m_deviceTypes) {
            type.hotplugHandle = 0;
            type.unplugHandle = 0;
        }
    }
    // Cleared before the exit, so that a load from here on finds null and not a context that is
    // being destroyed.
    m_context = nullptr;
    m_usb.exit(context);
    log::debug("Libusb exited");
}

// ---- the discovery thread --------------------------------------------------------------------

void USB_Private::run() {
    platform::setCurrentThreadName("wq_sdk_usb");
    try {
        if (const libusb_version* version = m_usb.get_version()) {
            log::info("libusb version: {}.{}.{}{} ({})", version->major, version->minor,
                      version->micro, version->rc ? version->rc : "", version->nano);
        }
        // One turn per context. A mode returns when m_stopRequested is set, either by stop() or by
        // an event error. After an event error m_stopped is still false, so the loop discards the
        // context and begins again with a new one.
        while (!m_stopped) {
            // On the first turn this releases a context left over from an earlier start().
            exitLibusb();
            log::debug("Init libusb...");
            libusb_context* context = nullptr;
            const int result = m_usb.init(&context);
            if (result < 0) {
                log::error("Failed to init libusb: {}", m_usb.error_name(result));
                // m_context is null at this point and m_stopped stays false: started() keeps
                // returning true until stop() is called, and wrapDevice() runs through its polls
                // and reports failure.
                return;
            }
            m_context = context;
            if (m_usb.has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
                runHotplug(context);
            } else {
                runScan(context);
            }
        }
    } catch (const std::exception& e) {
        // An exception that left a thread function would terminate the process, so it ends the
        // discovery thread here instead.
        log::error("USB handling thread failed: {}", e.what());
    }
}

// All flags are reset before the thread is created. In particular clearStopRequest() has to come
// first: an event error raised right after the start sets m_stopRequested, and a later clear would
// lose it.
void USB_Private::startEventThread(libusb_context* context) {
    log::debug("Starting USB events handling thread...");
    m_eventStop = false;
    std::atomic_ref<int>(m_eventCompleted).store(0);
    clearStopRequest();
    m_eventThread = std::thread([this, context] { runEvents(context); });
}

void USB_Private::stopEventThread() {
    log::debug("Stopping USB events handling thread...");
    m_eventStop = true;
    // libusb takes a plain int pointer, hence the atomic_ref for the write. m_eventStop is set
    // first, so an event call that returns because of this value finds the loop condition already
    // false.
    std::atomic_ref<int>(m_eventCompleted).store(1);
    if (m_eventThread.joinable()) {
        m_eventThread.join();
    }
    log::debug("USB events handling thread stopped");
}

// libusb runs the hot-plug callbacks inside the event call below, on this thread, so they must
// stay short. A timeout without events counts as success.
void USB_Private::runEvents(libusb_context* context) {
    platform::setCurrentThreadName("wq_sdk_usb_e");
    log::debug("USB events handling thread started");
    log::debug("Starting USB events handling loop...");
    while (!m_eventStop) {
        timeval timeout{0, kEventTimeoutUs};
        const int result = m_usb.handle_events_timeout_completed(context, &timeout, &m_eventCompleted);
        if (result != 0) {
            // Ends the mode on the discovery thread, which then calls stopEventThread(). This loop
            // itself goes on until that happens.
            m_stopRequested = true;
            log::error("Error handling USB events: {}", m_usb.error_name(result));
        }
    }
    log::debug("USB events handling thread returned");
}

// Registration uses LIBUSB_HOTPLUG_ENUMERATE, so devices already plugged in are queued on this
// thread before the loop starts and are opened by its first pass. A type whose registration fails
// is rolled back alone; the others keep working.
void USB_Private::runHotplug(libusb_context* context) {
    {
        std::lock_guard lock(m_deviceTypesMutex);
        for (DeviceType& type : m_deviceTypes) {
            if (!registerCallbacks(context, type)) {
                deregisterCallbacks(context, type);
            }
        }
    }
    startEventThread(context);

    log::debug("Starting USB hotplug handling loop...");
    PortCache snapshot;
    // The snapshot holds the serial numbers learned before this context and stays unchanged for
    // the whole mode, while m_serialCache is filled again from the arrivals. A device that stayed
    // plugged in across a restart therefore keeps its number without the override being asked
    // again.
    snapshot.swap(m_serialCache);
    while (!m_stopRequested) {
        processArrivals(snapshot);
        processDepartures();
        m_clock.sleep_for(kHotplugPeriod);
    }
    log::debug("USB hotplug handling loop stopped");

    log::debug("Deregistering USB callbacks...");
    {
        // Notifications are cut off at their source before the devices are closed and the event
        // thread is joined. What was queued until then is dropped at the end.
        std::lock_guard lock(m_deviceTypesMutex);
        for (DeviceType& type : m_deviceTypes) {
            deregisterCallbacks(context, type);
        }
    }
    log::debug("Closing all USB devices...");
    // Every device still present gets its unplug callback here, wrapped ones included, so an
    // engine stop looks like an unplug to the application.
    closeAll();
    stopEventThread();
    // Notifications that came in after the last pass belong to this context.
    dropQueuedEvents();
}

// Follows the same order as runHotplug() without the callbacks. The event thread runs here too, so
// an event error also ends this mode and leads to a new context.
void USB_Private::runScan(libusb_context* context) {
    log::info("Usb hotplug not supported, using devices' list scanning (1 second loop).");
    startEventThread(context);
    log::debug("Starting USB devices scanning loop...");
    while (!m_stopRequested) {
        scanPass(context);
        m_clock.sleep_for(kScanPeriod);
    }
    log::debug("USB devices scanning loop stopped");
    log::debug("Closing all USB devices...");
    closeAll();
    stopEventThread();
}

void USB_Private::scanPass(libusb_context* context) {
    libusb_device** list = nullptr;
    const ssize_t count = m_usb.get_device_list(context, &list);
    // A failed listing is not an empty bus: returning here leaves the registry, the port cache and
    // the previous length as they were.
    if (count < 0) {
        log::error("Libusb failed to get device list: {}", m_usb.error_name(static_cast<int>(count)));
        return;
    }
    // A new length makes the pass open every accepted device again, even those it knows: going
    // from 5 to 6 entries does so, and -1 on the first pass does not count as a change. If one
    // device is swapped for another, the length stays 5, and the address check below notices it.
    const ssize_t previous = g_previousListLength.exchange(count);
    const bool listChanged = previous != -1 && previous != count;

    PortCache snapshot;
    // The cache is rebuilt from what this pass finds, so a port that has become empty drops out of
    // it by itself.
    snapshot.swap(m_serialCache);
    std::set<std::string> seen;

    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        const std::string key = locationKey(device);
        const uint8_t address = m_usb.get_device_address(device);

        // An entry is trusted when the device now on the port is the one its serial number was
        // read from: same address and, within one context, the same libusb device.
        const PortEntry* trusted = nullptr;
        if (auto it = snapshot.find(key); it != snapshot.end()) {
            const PortEntry& entry = it->second;
            const bool sameContext = entry.context == context;
            // Example: port "1.4" was cached with address 7. Address 8 now means a replug or
            // another device. Address 7 in a new context still matches, because device pointers
            // from two contexts cannot be compared and only the address is left to go by.
            if (entry.address == address && (!sameContext || entry.device == device)) {
                trusted = &entry;
            } else {
                // Another device took the port between two passes: the old one has left.
                closeDepartedFromPort(entry, context);
                // The old record is closed first, so a replugged device with the same serial
                // number can be registered again later in this pass. entry refers into the
                // snapshot, so erasing has to wait until that call is done.
                snapshot.erase(it);
            }
        }
        // The cheap path for a quiet bus: the device is known in this context and is not opened. A
        // match from an earlier context keeps its serial number but still has to be opened, as its
        // old handle was closed with that context.
        if (trusted && !listChanged && trusted->context == context) {
            m_serialCache.emplace(key, *trusted);
            seen.insert(trusted->serialNumber);
            continue;
        }

        USB_Device record;
        record.context = context;
        record.device = device;
        // The list covers the whole bus, so the type is checked here. A skipped device does not
        // enter the seen set; if it was registered by an earlier pass, it is closed at the end of
        // this one.
        if (!openAndCheckUsbDevice(record, true)) {
            continue;
        }
        chooseSerialNumber(record, trusted);
        // A device with an empty serial number is not cached, so each pass opens it again and asks
        // the override again.
        if (!record.serialNumber.empty()) {
            m_serialCache.emplace(key, PortEntry{record.serialNumber, address, context, device});
        }
        seen.insert(record.serialNumber);
        // False means the registry did not take the handle. That is the normal result for a device
        // already registered and reopened after a change of the list.
        if (!registerUsbDevice(record)) {
            m_usb.close(record.handle);
        }
    }
    // The second argument drops the list's reference on each device. Registered devices stay alive
    // through their open handles.
    m_usb.free_device_list(list, 1);

    // A wrapped device leaves by unwrapDevice: the list need not show it (no type check was made,
    // and on some systems wrapped devices are not listed at all).
    std::lock_guard lock(m_devicesMutex);
    // Closing clears the record in place and never erases the map node, so the iteration stays
    // valid.
    for (const auto& [serial, registered] : m_devices) {
        if (registered.device && registered.fileDescriptor < 0 && !seen.count(serial)) {
            closeByRecordLocked(USB_Device(registered));
        }
    }
}

// ---- hot-plug notifications ------------------------------------------------------------------

bool USB_Private::registerCallbacks(libusb_context* context, DeviceType& type) {
    log::debug("Registering USB unplug callback... (vendorId: {} productId: {})", type.vendorId,
               type.productId);
    // Departures are registered before arrivals: in the opposite order a device could be announced
    // and leave again before anyone was watching for it. If only the second registration fails,
    // the first handle is already set and the caller has to deregister it. Callers hold
    // m_deviceTypesMutex.
    int result = m_usb.hotplug_register_callback(
        context, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE, type.vendorId,
        type.productId, LIBUSB_HOTPLUG_MATCH_ANY, &USB_Private::unplugCallback, this, &type.unplugHandle);
    if (result != LIBUSB_SUCCESS) {
        log::error("Error creating an USB unplug callback: {}", m_usb.error_name(result));
        return false;
    }
    log::debug("Registering USB hotplug callback...(vendorId: {} productId: {})", type.vendorId,
               type.productId);
    result = m_usb.hotplug_register_callback(
        context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE, type.vendorId,
        type.productId, LIBUSB_HOTPLUG_MATCH_ANY, &USB_Private::hotplugCallback, this, &type.hotplugHandle);
    if (result != LIBUSB_SUCCESS) {
        log::error("Error creating a USB hotplug callback: {}", m_usb.error_name(result));
        return false;
    }
    return true;
}

// Handles at 0 are skipped, so this works after a partial registration and can be repeated.
void USB_Private::deregisterCallbacks(libusb_context* context, DeviceType& type) {
    for (libusb_hotplug_callback_handle* handle : {&type.hotplugHandle, &type.unplugHandle}) {
        if (*handle != 0) {
            m_usb.hotplug_deregister_callback(context, *handle);
            *handle = 0;
        }
    }
}

// Runs on the event thread, or on the registering thread for devices already plugged. Only queues:
// the discovery thread opens the device, so the reference taken here keeps it alive until then.
int LIBUSB_CALL USB_Private::hotplugCallback(libusb_context* context, libusb_device* device,
                                             libusb_hotplug_event, void* engine) {
    auto* self = static_cast<USB_Private*>(engine);
    log::info("Libusb has detected a device hotplug. Context: {:p} device: {:p}", fmt::ptr(context),
              fmt::ptr(device));
    std::lock_guard lock(self->m_arrivalsMutex);
    libusb_device_descriptor descriptor{};
    const int result = self->m_usb.get_device_descriptor(device, &descriptor);
    // The callback returns 0 on failure too, because a non-zero result makes libusb remove the
    // registration.
    if (result < 0) {
        log::warn("Libusb failed to get device descriptor: {} ({})", self->m_usb.error_name(result), result);
        return 0;
    }
    USB_Device record;
    record.vendorId = descriptor.idVendor;
    record.productId = descriptor.idProduct;
    record.isDefaultDevice = isDefaultType(record.vendorId, record.productId);
    record.context = context;
    record.device = self->m_usb.ref_device(device);
    self->m_arrivals.push_back(std::move(record));
    return 0;
}

int LIBUSB_CALL USB_Private::unplugCallback(libusb_context*, libusb_device* device,
                                            libusb_hotplug_event, void* engine) {
    auto* self = static_cast<USB_Private*>(engine);
    log::info("Libusb has detected the unplug of device: {:p}", fmt::ptr(device));
    std::lock_guard lock(self->m_departuresMutex);
    // Queued without a reference, because the pointer is only compared with registered devices and
    // not used to reach the device. An open handle keeps a registered device alive, so its address
    // cannot have been reused for another one.
    self->m_departures.push_back(device);
    return 0;
}

// The queue is swapped out under the lock and worked through without it: opening devices and
// running application callbacks is slow, and the event thread must be able to queue meanwhile. The
// type is not checked, since libusb filtered by vendor and product when it notified.
void USB_Private::processArrivals(const PortCache& snapshot) {
    std::vector<USB_Device> arrivals;
    {
        std::lock_guard lock(m_arrivalsMutex);
        arrivals.swap(m_arrivals);
    }
    for (USB_Device& record : arrivals) {
        libusb_device* const queuedReference = record.device;
        if (openAndCheckUsbDevice(record, false)) {
            const std::string key = locationKey(record.device);
            const uint8_t address = m_usb.get_device_address(record.device);
            const PortEntry* trusted = nullptr;
            // Only the address is compared, unlike in scanPass(): the snapshot dates from before
            // this mode, so its device pointers belong to an earlier context. With "1.4" stored at
            // address 7, an arrival on "1.4" at address 7 keeps the stored number, and one at
            // address 9 does not.
            if (auto it = snapshot.find(key); it != snapshot.end() && it->second.address == address) {
                trusted = &it->second;
            }
            chooseSerialNumber(record, trusted);
            if (!record.serialNumber.empty()) {
                m_serialCache.emplace(key, PortEntry{record.serialNumber, address, record.context,
                                                     record.device});
            }
            if (!registerUsbDevice(record)) {
                m_usb.close(record.handle);
            }
        }
        // An open handle holds its own reference on the device.
        m_usb.unref_device(queuedReference);
    }
}

void USB_Private::processDepartures() {
    std::vector<libusb_device*> departures;
    {
        std::lock_guard lock(m_departuresMutex);
        departures.swap(m_departures);
    }
    for (libusb_device* device : departures) {
        closeByDevice(device);
    }
}

// Must run while the context exists, because it releases the arrivals' device references.
// Departures carry none and are simply cleared.
void USB_Private::dropQueuedEvents() {
    std::vector<USB_Device> arrivals;
    {
        std::lock_guard lock(m_arrivalsMutex);
        arrivals.swap(m_arrivals);
    }
    for (const USB_Device& record : arrivals) {
        m_usb.unref_device(record.device);
    }
    std::lock_guard lock(m_departuresMutex);
    m_departures.clear();
}

// ---- opening, naming, registering ------------------------------------------------------------

bool USB_Private::readDescriptor(USB_Device& record, libusb_device_descriptor& descriptor) {
    const int result = m_usb.get_device_descriptor(record.device, &descriptor);
    if (result < 0) {
        log::error("Libusb failed to get device descriptor: {} ({})", m_usb.error_name(result), result);
        return false;
    }
    record.vendorId = descriptor.idVendor;
    record.productId = descriptor.idProduct;
    return true;
}

// One unreadable string rejects the device. Fields read before the failure stay written in the
// record, so callers must go by the return value.
bool USB_Private::readStrings(USB_Device& record, libusb_device_handle* handle,
                              const libusb_device_descriptor& descriptor) {
    struct StringField {
        uint8_t index;
        std::string* text;
        const char* what;
    };
    const std::array<StringField, 3> fields{{
        {descriptor.iSerialNumber, &record.serialNumber, "serial number"},
        {descriptor.iManufacturer, &record.manufacturer, "manufacturer"},
        {descriptor.iProduct, &record.product, "product"},
    }};
    for (const StringField& field : fields) {
        // Large enough for any string: a USB descriptor's length is one byte, at most 255, and
        // after the 2-byte header that leaves room for 126 UTF-16 units, each of which becomes one
        // ASCII character.
        std::array<unsigned char, 256> buffer{};
        const int result = m_usb.get_string_descriptor_ascii(handle, field.index, buffer.data(),
                                                             static_cast<int>(buffer.size()));
        if (result < 0) {
            log::error("Libusb failed to get {}: {} ({})", field.what, m_usb.error_name(result), result);
            return false;
        }
        // The text is the returned byte count; the buffer need not hold a terminating NUL.
        const auto length = std::min<std::size_t>(static_cast<std::size_t>(result), buffer.size());
        field.text->assign(reinterpret_cast<const char*>(buffer.data()), length);
    }
    return true;
}

// On success the record carries an open handle, which the caller must either get registered or
// close. On failure nothing stays open and record.handle is not touched.
bool USB_Private::openAndCheckUsbDevice(USB_Device& record, bool checkType) {
    libusb_device_descriptor descriptor{};
    if (!readDescriptor(record, descriptor)) {
        return false;
    }
    // Checked before opening, so devices of other types on the bus are left alone.
    if (checkType) {
        std::lock_guard lock(m_deviceTypesMutex);
        const bool accepted = std::any_of(m_deviceTypes.begin(), m_deviceTypes.end(), [&](const DeviceType& t) {
            return t.vendorId == record.vendorId && t.productId == record.productId;
        });
        if (!accepted) {
            return false;
        }
    }
    record.isDefaultDevice = isDefaultType(record.vendorId, record.productId);

    libusb_device_handle* handle = nullptr;
    const int result = m_usb.open(record.device, &handle);
    if (result < 0 || !handle) {
        log::error("Libusb failed to open device: {} ({})", m_usb.error_name(result), result);
        if (handle) {
            m_usb.close(handle);
        }
        return false;
    }
    if (!readStrings(record, handle, descriptor)) {
        m_usb.close(handle);
        return false;
    }
    record.handle = handle;
    return true;
}

// Bus number, then the whole port chain: "1.4" for root port 4 of bus 1, "1.2.4" for port 4 of
// the hub on root port 2. Bus plus last port alone would collide for devices behind two hubs.
std::string USB_Private::locationKey(libusb_device* device) {
    std::string key = std::to_string(m_usb.get_bus_number(device));
    std::array<uint8_t, 8> ports{};  // USB allows at most 7 tiers below the root
    const int count = m_usb.get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    // A root hub has no port chain and an error gives a negative count; both fall back to bus and
    // last port. A root hub on bus 1 becomes "1.0".
    if (count <= 0) {
        return key + "." + std::to_string(m_usb.get_port_number(device));
    }
    for (int i = 0; i < std::min<int>(count, static_cast<int>(ports.size())); ++i) {
        key += "." + std::to_string(ports[static_cast<std::size_t>(i)]);
    }
    return key;
}

// The order of preference is the trusted cache entry, then the override, then the string read from
// the device. The cached number may itself have come from the override, which is therefore not
// asked again for a device that stayed on its port.
void USB_Private::chooseSerialNumber(USB_Device& record, const PortEntry* trustedEntry) {
    if (trustedEntry) {
        record.serialNumber = trustedEntry->serialNumber;
        return;
    }
    USB::SerialNumberOverride serialNumberOverride;
    {
        // Copied so that the override runs without the lock. It may then replace itself through
        // setCustomSerialNumberOverride() without a deadlock.
        std::lock_guard lock(m_overrideMutex);
        serialNumberOverride = m_serialNumberOverride;
    }
    if (!serialNumberOverride) {
        return;
    }
    CallbackScope scope(this);
    try {
        // If the override throws, the assignment does not take place and the device is registered
        // under the number the record already has.
        record.serialNumber = serialNumberOverride(&record);
    } catch (const std::exception& e) {
        log::error("USB serial number override failed: {}", e.what());
    }
}

// True means that the registry now owns the handle. An unknown serial number adds a record, a
// known one whose device has left is filled again, and one whose device is still present is
// refused. Both successful cases announce the device as plugged.
bool USB_Private::registerUsbDevice(const USB_Device& record) {
    std::lock_guard lock(m_devicesMutex);
    auto it = m_devices.find(record.serialNumber);
    if (it == m_devices.end()) {
        m_devices.emplace(record.serialNumber, record);
        log::info("New USB device registered (SN: \"{}\" manufacturer: \"{}\" product: \"{}\")",
                  record.serialNumber, record.manufacturer, record.product);
        // m_devicesMutex is still held, so no other thread can close the handle while the plug
        // callbacks use it.
        emit(m_plugSignal, record, "plug");
        return true;
    }
    USB_Device& registered = it->second;
    if (registered.device) {
        // The same device seen again is already registered; the caller closes its second handle.
        if (registered.device != record.device) {
            log::warn("Conflicting USB device serial number: \"{}\"", record.serialNumber);
        }
        return false;
    }
    registered = record;
    log::info("Replug of registered USB device (SN: \"{}\" manufacturer: \"{}\" product: \"{}\")",
              record.serialNumber, record.manufacturer, record.product);
    emit(m_plugSignal, record, "plug");
    return true;
}

// Application exceptions stop here, so registering or closing continues after a failed callback.
// Slots that come after the throwing one are not called for this event.
void USB_Private::emit(Signal& signal, const USB_Device& record, const char* kind) {
    CallbackScope scope(this);
    try {
        signal(record);
    } catch (const std::exception& e) {
        log::error("USB {} callback failed: {}", kind, e.what());
    } catch (...) {
        log::error("USB {} callback failed", kind);
    }
}

// ---- closing ---------------------------------------------------------------------------------

void USB_Private::closeByDevice(libusb_device* device) {
    if (!device) {
        return;
    }
    std::lock_guard lock(m_devicesMutex);
    // A departure brings only a device pointer, so the registry is searched by value and not by
    // key. Devices that were never registered, such as refused duplicates, match nothing.
    for (auto& [serial, registered] : m_devices) {
        if (registered.device != device) {
            continue;
        }
        log::info("USB device unplugged (SN: \"{}\" manufacturer: \"{}\" product: \"{}\")",
                  registered.serialNumber, registered.manufacturer, registered.product);
        // The callbacks run before the close and receive a record whose handle is still open.
        emit(m_unplugSignal, registered, "unplug");
        if (registered.handle) {
            m_usb.close(registered.handle);
        }
        registered.handle = nullptr;
        // A null device marks the record as unplugged. The entry itself stays, so the same serial
        // number is later treated as a replug.
        registered.device = nullptr;
        registered.context = nullptr;
    }
}

void USB_Private::closeByRecord(const USB_Device& record) {
    std::lock_guard lock(m_devicesMutex);
    closeByRecordLocked(record);
}

// The caller holds m_devicesMutex. The record is looked up by serial number, and one that is
// missing or already closed is ignored, so a second close sends no second unplug callback.
void USB_Private::closeByRecordLocked(const USB_Device& record) {
    auto it = m_devices.find(record.serialNumber);
    if (it == m_devices.end() || !it->second.device) {
        return;
    }
    USB_Device& registered = it->second;
    log::info("USB device unplugged (SN: \"{}\" manufacturer: \"{}\" product: \"{}\")",
              record.serialNumber, record.manufacturer, record.product);
    emit(m_unplugSignal, registered, "unplug");
    // The handle stays open for another 200 ms after the unplug callbacks return. The registry
    // lock is held meanwhile and the pauses add up: closing five devices one after the other takes
    // at least a second.
    m_clock.sleep_for(kCloseDelay);
    if (registered.handle) {
        m_usb.close(registered.handle);
    }
    registered.handle = nullptr;
    registered.device = nullptr;
    registered.context = nullptr;
}

void USB_Private::closeDepartedFromPort(const PortEntry& entry, libusb_context* context) {
    if (entry.context != context) {
        return;  // records of an earlier context were all closed when it ended
    }
    std::lock_guard lock(m_devicesMutex);
    auto it = m_devices.find(entry.serialNumber);
    // The pointer has to match as well: if another device is registered under this serial number,
    // it has not left and must stay open.
    if (it != m_devices.end() && it->second.device && it->second.device == entry.device) {
        closeByRecordLocked(USB_Device(it->second));
    }
}

// Leaves every record in the map with null pointers, so serial numbers survive a restart of the
// engine and the devices come back as replugs.
void USB_Private::closeAll() {
    std::lock_guard lock(m_devicesMutex);
    for (const auto& [serial, registered] : m_devices) {
        if (registered.device) {
            closeByRecordLocked(USB_Device(registered));
        }
    }
}

// ---- callbacks, types, override --------------------------------------------------------------

int USB_Private::registerPlugCallback(USB::DeviceCallback callback) {
    std::lock_guard lock(m_connectionsMutex);
    // Ids start at 1, and plug and unplug callbacks count separately. The same number can exist in
    // both tables, so an id must go back to the matching unregister method. Devices already
    // registered are not announced to a new callback.
    const int id = ++m_plugCallbackId;
    m_plugConnections.emplace(id, m_plugSignal.connect(std::move(callback)));
    return id;
}

int USB_Private::registerUnPlugCallback(USB::DeviceCallback callback) {
    std::lock_guard lock(m_connectionsMutex);
    const int id = ++m_unplugCallbackId;
    m_unplugConnections.emplace(id, m_unplugSignal.connect(std::move(callback)));
    return id;
}

namespace {
// An unknown or already removed id gives false. Disconnecting does not wait for a call in progress
// on another thread, so what the callback uses may still be needed for a moment after this
// returns.
bool disconnect(std::map<int, boost::signals2::connection>& connections, int id) {
    auto it = connections.find(id);
    if (it == connections.end()) {
        return false;
    }
    it->second.disconnect();
    connections.erase(it);
    return true;
}
}  // namespace

bool USB_Private::unregisterPlugCallback(int id) {
    std::lock_guard lock(m_connectionsMutex);
    return disconnect(m_plugConnections, id);
}

bool USB_Private::unregisterUnPlugCallback(int id) {
    std::lock_guard lock(m_connectionsMutex);
    return disconnect(m_unplugConnections, id);
}

std::size_t USB_Private::numSlots() {
    return m_plugSignal.num_slots() + m_unplugSignal.num_slots();
}

// Applies to devices named from now on. Registered devices, and those trusted through the port
// cache, keep the number they have.
void USB_Private::setCustomSerialNumberOverride(USB::SerialNumberOverride serialNumberOverride) {
    std::lock_guard lock(m_overrideMutex);
    m_serialNumberOverride = std::move(serialNumberOverride);
}

void USB_Private::addDeviceType(int vendorId, int productId) {
    std::lock_guard lock(m_deviceTypesMutex);
    m_deviceTypes.push_back(DeviceType{vendorId, productId, 0, 0});
    libusb_context* context = m_context.load();
    // With a live context the type is watched at once, and matching devices already plugged in are
    // queued before this returns. Otherwise the next hot-plug start or scan pass picks it up from
    // the list.
    if (context && m_usb.has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        DeviceType& type = m_deviceTypes.back();
        // A failed registration leaves the type in the list without callbacks, and the next
        // hot-plug start tries it again.
        if (!registerCallbacks(context, type)) {
            deregisterCallbacks(context, type);
        }
    }
}

// ---- registry queries, wrapping --------------------------------------------------------------

std::map<std::string, USB_Device> USB_Private::getDeviceList() {
    if (refusedInCallback("getDeviceList")) {
        return {};
    }
    std::lock_guard lock(m_devicesMutex);
    // A copy that also contains devices that have left, recognisable by their null device. The
    // registry keeps ownership of the handles in it.
    return m_devices;
}

int USB_Private::getPluggedDeviceCount() {
    if (refusedInCallback("getPluggedDeviceCount")) {
        return 0;
    }
    std::lock_guard lock(m_devicesMutex);
    return static_cast<int>(std::count_if(m_devices.begin(), m_devices.end(),
                                          [](const auto& entry) { return entry.second.device != nullptr; }));
}

// Opens a device from a descriptor supplied by the caller and puts it in the registry, starting
// the engine if necessary. On failure the returned record has a null device and handle.
USB_Device USB_Private::wrapDevice(int fileDescriptor) {
    if (refusedInCallback("wrapDevice")) {
        return {};
    }
    log::debug("Wrap Device with fileDescriptor={}", fileDescriptor);
    if (!started()) {
        start();
        // Gives the new discovery thread time to discard a context left by an earlier run, which
        // the loop below would otherwise accept as ready.
        m_clock.sleep_for(kContextPoll);
    }
    for (int i = 0; i < kContextPolls && !m_context.load(); ++i) {
        m_clock.sleep_for(kContextPoll);
    }

    USB_Device record;
    libusb_context* context = m_context.load();
    record.context = context;
    if (!context) {
        // Never hand libusb a null context: that would make it create its default context.
        log::error("Libusb failed to wrap device with file descriptor: {} ({})",
                   m_usb.error_name(LIBUSB_ERROR_NOT_FOUND), static_cast<int>(LIBUSB_ERROR_NOT_FOUND));
        return record;
    }
    libusb_device_handle* handle = nullptr;
    const int result = m_usb.wrap_sys_device(context, fileDescriptor, &handle);
    if (result < 0 || !handle) {
        log::error("Libusb failed to wrap device with file descriptor: {} ({})", m_usb.error_name(result), result);
        if (handle) {
            m_usb.close(handle);
        }
        return record;
    }
    // This takes no reference of its own: the pointer is good only while the handle is open, which
    // is why the failure path below resets it after closing.
    record.device = m_usb.get_device(handle);
    if (!record.device) {
        log::error("Failed to get device with file descriptor");
        m_usb.close(handle);
        return record;
    }
    libusb_device_descriptor descriptor{};
    if (!readDescriptor(record, descriptor) || !readStrings(record, handle, descriptor)) {
        m_usb.close(handle);
        record.device = nullptr;
        return record;
    }
    record.handle = handle;
    record.isDefaultDevice = isDefaultType(record.vendorId, record.productId);
    record.fileDescriptor = fileDescriptor;
    // No cache entry is passed, so an override is asked on every wrap. It runs before the registry
    // lock is taken.
    chooseSerialNumber(record, nullptr);

    std::lock_guard lock(m_devicesMutex);
    auto it = m_devices.find(record.serialNumber);
    if (it == m_devices.end()) {
        // No plug callback is sent for a wrapped device; the caller gets the record as the return
        // value. Its closing does send the unplug callback.
        m_devices.emplace(record.serialNumber, record);
        return record;
    }
    USB_Device& registered = it->second;
    if (!registered.device) {
        // The serial number's device left earlier: the record takes the wrapped device, so that
        // the handle has an owner that closes it.
        registered = record;
        return record;
    }
    // The serial number already has a live device, so the new handle is surplus whether that is
    // the same device or another one.
    m_usb.close(handle);
    if (registered.device == record.device) {
        return registered;  // already open: hand out the engine's record
    }
    log::warn("Conflicting USB device serial number: \"{}\"", record.serialNumber);
    record.handle = nullptr;
    record.device = nullptr;
    return record;
}

// On a match, out receives the record as it was before closing, so its handle and device pointers
// must not be used afterwards. Without a match out is left unchanged.
bool USB_Private::unwrapDevice(int fileDescriptor, USB_Device& out) {
    if (refusedInCallback("unwrapDevice")) {
        return false;
    }
    // Searches a copy, because closeByRecord() takes m_devicesMutex itself and would hang if the
    // lock were held here.
    const std::map<std::string, USB_Device> devices = getDeviceList();
    for (const auto& [serial, record] : devices) {
        if (record.fileDescriptor == fileDescriptor) {
            out = record;
            closeByRecord(record);
            return true;
        }
    }
    return false;
}

}  // namespace FqSlam
