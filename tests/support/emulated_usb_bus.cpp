/*
 * Emulates a USB host and its devices in memory: tests plug, unplug and script faults on one side,
 * while the code under test makes libusb-style calls on the other. The contexts, devices and
 * handles given to callers are addresses of Context, Token and Handle records, which stay stored
 * after exit, last unreference or close, so a late use is recognised and reported as a test
 * failure. One mutex guards the state. Hot-plug notifications and submitted transfers wait until a
 * thread calls handle_events_timeout_completed, which runs callbacks with the mutex released. Bulk
 * and control calls answer on the caller's thread from scripts and record what was asked.
 */
#include "tests/support/emulated_usb_bus.h"

#include "transport/platform/clock.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace wq::test {

// One period of being plugged in. Unplugging clears the plugged flag but keeps the record, so a
// test can still read its statistics and address afterwards; plugging again creates a new record
// with a new id and address.
struct EmulatedUsbBus::Instance {
    DeviceId id = 0;
    EmulatedDeviceSpec spec;
    uint8_t address = 0;
    bool plugged = true;
    EmulatedDeviceStats stats;
    Fault descriptorFault;
    Fault openFault;
    std::map<uint8_t, Fault> stringFaults;
};

// What a caller holds as a libusb_device. There is one token per context and device, so the same
// device seen through two contexts has two pointers with separate reference counts, just as the
// pointers of two libusb contexts are distinct.
struct EmulatedUsbBus::Token {
    Context* context = nullptr;
    Instance* instance = nullptr;
    // The three counts are kept apart so that a leak by the caller shows up on its own. The token
    // counts as freed once their sum is zero, so a device can be unplugged while an open handle or
    // a caller's reference still keeps its token usable.
    int internalReferences = 0;  // the context's own while attached, one per pending notification
    int handleReferences = 0;
    int callerReferences = 0;
    // Set instead of deleting the record. Since the address is not reused while the bus exists, a
    // stale pointer still finds its own token and is reported rather than mistaken for a newer
    // device.
    bool freed = false;
};

// What a caller holds as a libusb_device_handle. Closing clears the open flag and leaves the
// record in place, so a second close or any later call on it can be told from a call on an unknown
// pointer.
struct EmulatedUsbBus::Handle {
    Token* token = nullptr;
    bool open = true;
    std::set<int> claimed;  // kept after close, so that exit can report a claim never released
};

// What a caller holds as a libusb_context. Tokens, callbacks and queued notifications belong to
// one context, so each context receives its own copy of a plug or unplug event and pumps it by
// itself.
struct EmulatedUsbBus::Context {
    struct Callback {
        libusb_hotplug_callback_handle handle;
        int events;
        int vendorId;
        int productId;
        libusb_hotplug_callback_fn function;
        void* userData;
    };
    bool alive = true;
    std::map<DeviceId, Token*> tokens;
    std::vector<Callback> callbacks;
    std::deque<PendingEvent> pending;
    // Number of threads running hot-plug callbacks of this context right now. The queue is already
    // empty at that time, so without this count waitIdle would report idle while a callback is
    // still at work.
    int delivering = 0;
};

// Decides whether the current call meets the fault. A positive count is used up one call at a
// time, zero means inactive, and a negative count is left untouched and so fires without end. With
// remaining = 2 the results are true, true, false.
bool EmulatedUsbBus::Fault::fire() {
    if (remaining == 0) {
        return false;
    }
    if (remaining > 0) {
        --remaining;
    }
    return true;
}

EmulatedUsbBus::EmulatedUsbBus() = default;
EmulatedUsbBus::~EmulatedUsbBus() = default;

// ---- the test's side ---------------------------------------------------------------------------

EmulatedUsbBus::Instance& EmulatedUsbBus::instance(DeviceId id) {
    // Ids start at 1 and map straight to a position in m_instances: id 3 is element 2. This holds
    // because the vector is only appended to, so records must not be erased or reordered. Zero and
    // negative ids are rejected before the cast to an unsigned type. The caller holds the mutex.
    if (id < 1 || static_cast<std::size_t>(id) > m_instances.size()) {
        throw std::out_of_range("unknown emulated device id " + std::to_string(id));
    }
    return *m_instances[static_cast<std::size_t>(id - 1)];
}

const EmulatedUsbBus::Instance& EmulatedUsbBus::instance(DeviceId id) const {
    return const_cast<EmulatedUsbBus*>(this)->instance(id);
}

EmulatedUsbBus::Token* EmulatedUsbBus::tokenFor(Context& context, Instance& device) {
    // Looks the token up before making one, so repeated listings and notifications hand out the
    // same pointer for the same device in a context. Callers can therefore compare device pointers
    // for identity.
    auto it = context.tokens.find(device.id);
    if (it != context.tokens.end()) {
        return it->second;
    }
    auto token = std::make_unique<Token>();
    token->context = &context;
    token->instance = &device;
    // A plugged device starts with the context's own reference, which unplugLocked later passes on
    // to the departure notification. Callers that need the token to outlive a stretch without the
    // lock add their own reference on top.
    token->internalReferences = device.plugged ? 1 : 0;
    Token* raw = token.get();
    m_tokens.push_back(std::move(token));
    context.tokens.emplace(device.id, raw);
    return raw;
}

void EmulatedUsbBus::release(Token& token) {
    // To be called after any of the three counts goes down. It only marks the token, so calling it
    // while references remain has no effect.
    if (token.internalReferences + token.handleReferences + token.callerReferences == 0) {
        token.freed = true;
    }
}

// Shared by plug, plugAll and swap, with the mutex held by the caller. It does not wake waiters
// itself, which lets plugAll add several devices as one change before a single notification.
EmulatedUsbBus::DeviceId EmulatedUsbBus::plugLocked(const EmulatedDeviceSpec& spec, std::size_t position) {
    auto device = std::make_unique<Instance>();
    device->id = static_cast<DeviceId>(m_instances.size() + 1);
    device->spec = spec;
    device->address = m_nextAddress;
    // The address advances with each plug, so a device that returns gets a different one: 5 is
    // followed by 6, and 127 % 127 + 1 wraps back to 1. Zero is skipped because USB reserves it
    // for devices not yet addressed.
    m_nextAddress = static_cast<uint8_t>(m_nextAddress % 127 + 1);  // USB addresses are 1..127
    Instance* raw = device.get();
    m_instances.push_back(std::move(device));
    // The position decides where the device appears in later listings. It is clamped to the
    // current size, so a position past the end appends instead of forming an invalid iterator.
    m_plugged.insert(m_plugged.begin() + static_cast<std::ptrdiff_t>(std::min(position, m_plugged.size())), raw);
    for (auto& context : m_contexts) {
        if (context->alive) {
            Token* token = tokenFor(*context, *raw);
            // This reference belongs to the queued notification and is separate from the context's
            // own, giving a count of 2 for a fresh token. If the device leaves before the event is
            // delivered, the arrival still points at a usable token.
            ++token->internalReferences;
            context->pending.push_back({LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, token});
        }
    }
    return raw->id;
}

void EmulatedUsbBus::unplugLocked(Instance& device) {
    // A repeated unplug is a mistake in the test. Returning here also protects the erase below,
    // which needs the device to be present in m_plugged.
    if (!device.plugged) {
        ADD_FAILURE() << "emulated device " << device.id << " unplugged twice";
        return;
    }
    device.plugged = false;
    m_plugged.erase(std::find(m_plugged.begin(), m_plugged.end(), &device));
    for (auto& context : m_contexts) {
        auto it = context->tokens.find(device.id);
        // A context without a token has not seen this device, so it has nothing to be told about.
        // Contexts that have exited no longer receive events.
        if (!context->alive || it == context->tokens.end()) {
            continue;
        }
        Token* token = it->second;
        // The notification keeps the device alive until it is delivered; the context lets go.
        context->pending.push_back({LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, token});
        // No count changes here: the reference the context held becomes the one of the queued
        // event, and delivery will drop it. Decrementing at this point as well would free the
        // token before the departure callback could see it.
        release(*token);
    }
}

EmulatedUsbBus::DeviceId EmulatedUsbBus::plug(const EmulatedDeviceSpec& spec) {
    std::lock_guard lock(m_mutex);
    const DeviceId id = plugLocked(spec, m_plugged.size());
    m_changed.notify_all();
    return id;
}

std::vector<EmulatedUsbBus::DeviceId> EmulatedUsbBus::plugAll(const std::vector<EmulatedDeviceSpec>& specs) {
    std::lock_guard lock(m_mutex);
    std::vector<DeviceId> ids;
    // The mutex is held across the whole loop, so no listing or event pump can observe just some
    // of the devices.
    for (const EmulatedDeviceSpec& spec : specs) {
        ids.push_back(plugLocked(spec, m_plugged.size()));
    }
    m_changed.notify_all();
    return ids;
}

void EmulatedUsbBus::unplug(DeviceId id) {
    std::lock_guard lock(m_mutex);
    unplugLocked(instance(id));
    m_changed.notify_all();
}

EmulatedUsbBus::DeviceId EmulatedUsbBus::swap(DeviceId id, const EmulatedDeviceSpec& spec) {
    std::lock_guard lock(m_mutex);
    Instance& old = instance(id);
    // The index must be taken before the unplug removes the old device. In a list A, B, C,
    // swapping B gives position 1, and after A, C remain the new device goes in there: A, new, C.
    // Nobody can see the gap, because the mutex stays held throughout.
    const auto position = static_cast<std::size_t>(
        std::find(m_plugged.begin(), m_plugged.end(), &old) - m_plugged.begin());
    unplugLocked(old);
    const DeviceId added = plugLocked(spec, position);
    m_changed.notify_all();
    return added;
}

void EmulatedUsbBus::setHotplugCapable(bool capable) {
    std::lock_guard lock(m_mutex);
    m_hotplugCapable = capable;
}

// ---- fault knobs -------------------------------------------------------------------------------

void EmulatedUsbBus::failInit(int times, int code) {
    std::lock_guard lock(m_mutex);
    // The pairs given to the fault setters are a count and the code to return. Setting a fault
    // again replaces what was left of the earlier one, and a count of 0 clears it.
    m_initFault = {times, code};
}
void EmulatedUsbBus::failDescriptor(DeviceId id, int times, int code) {
    std::lock_guard lock(m_mutex);
    instance(id).descriptorFault = {times, code};
}
void EmulatedUsbBus::failOpen(DeviceId id, int times, int code) {
    std::lock_guard lock(m_mutex);
    instance(id).openFault = {times, code};
}
void EmulatedUsbBus::failString(DeviceId id, uint8_t index, int times, int code) {
    std::lock_guard lock(m_mutex);
    instance(id).stringFaults[index] = {times, code};
}
void EmulatedUsbBus::failHotplugRegistration(libusb_hotplug_event event, int times, int code) {
    std::lock_guard lock(m_mutex);
    (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? m_arrivalRegistrationFault
                                                  : m_departureRegistrationFault) = {times, code};
}
void EmulatedUsbBus::failHandleEvents(int times, int code) {
    std::lock_guard lock(m_mutex);
    m_handleEventsFault = {times, code};
    // Wakes a thread already waiting inside handle_events_timeout_completed, which checks this
    // fault on each pass of its loop, so the failure also reaches a call that began earlier.
    m_changed.notify_all();
}
void EmulatedUsbBus::failGetDevice(int times) {
    std::lock_guard lock(m_mutex);
    m_getDeviceFault = {times, 0};
}

// ---- bookkeeping -------------------------------------------------------------------------------

EmulatedDeviceStats EmulatedUsbBus::stats(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    const Instance& device = instance(id);
    // The counters stored with the device are copied, and the figures for open handles and caller
    // references are added to the copy. They are recounted from the live records on each request
    // and so cannot drift from them.
    EmulatedDeviceStats result = device.stats;
    for (const auto& handle : m_handles) {
        result.openHandles += handle->open && handle->token->instance == &device ? 1 : 0;
    }
    for (const auto& token : m_tokens) {
        result.references += token->instance == &device ? token->callerReferences : 0;
    }
    return result;
}

uint8_t EmulatedUsbBus::address(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    return instance(id).address;
}

EmulatedDeviceSpec EmulatedUsbBus::spec(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    return instance(id).spec;
}

bool EmulatedUsbBus::isPlugged(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    return instance(id).plugged;
}

std::vector<EmulatedUsbBus::DeviceId> EmulatedUsbBus::pluggedDevices() const {
    std::lock_guard lock(m_mutex);
    std::vector<DeviceId> ids;
    for (const Instance* device : m_plugged) {
        ids.push_back(device->id);
    }
    return ids;
}

int EmulatedUsbBus::openHandleCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_handles.begin(), m_handles.end(),
                                          [](const auto& handle) { return handle->open; }));
}

int EmulatedUsbBus::referenceCount() const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    // Counts references held by callers across all contexts. Those held internally by a context, a
    // notification or an open handle are left out, so a balanced caller brings this to 0 even with
    // devices still plugged.
    for (const auto& token : m_tokens) {
        count += token->callerReferences;
    }
    return count;
}

int EmulatedUsbBus::contextsCreated() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_contexts.size());
}

int EmulatedUsbBus::liveContexts() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_contexts.begin(), m_contexts.end(),
                                          [](const auto& context) { return context->alive; }));
}

int EmulatedUsbBus::hotplugCallbackCount() const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& context : m_contexts) {
        count += context->alive ? static_cast<int>(context->callbacks.size()) : 0;
    }
    return count;
}

int EmulatedUsbBus::deliveredEvents() const {
    std::lock_guard lock(m_mutex);
    return m_deliveredEvents;
}

std::string EmulatedUsbBus::eventThreadName() const {
    std::lock_guard lock(m_mutex);
    return m_eventThreadName;
}

bool EmulatedUsbBus::waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate runs without the mutex, because predicates such as the one in waitIdle take it
    // themselves and it is not recursive. It is tested before the deadline, so a condition that
    // already holds succeeds even with a zero timeout.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::unique_lock lock(m_mutex);
        // A change may happen between the predicate and this wait, and its notification would then
        // be missed. The 1 ms limit bounds that loss, and it also covers predicates that depend on
        // state which does not signal m_changed.
        m_changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

bool EmulatedUsbBus::waitIdle(std::chrono::milliseconds timeout) const {
    // Idle means that no live context has queued notifications or hot-plug callbacks running, and
    // that no transfer callback is running. Transfers still in flight and completions still queued
    // do not count; waitCompletionsDelivered covers the queue.
    return waitFor([this] {
        std::lock_guard lock(m_mutex);
        return std::all_of(m_contexts.begin(), m_contexts.end(), [](const auto& context) {
            return !context->alive || (context->pending.empty() && context->delivering == 0);
        }) && m_delivering == 0;
    }, timeout);
}

// ---- checks on what the caller hands in ----------------------------------------------------

EmulatedUsbBus::Context* EmulatedUsbBus::liveContext(libusb_context* context, const char* call) {
    // The pointer is compared with known records and not dereferenced until it matches, so a
    // garbage pointer gives a test failure instead of a crash. Contexts that have exited stay in
    // the list to give the more precise message. Callers must handle the null result.
    for (auto& candidate : m_contexts) {
        if (reinterpret_cast<libusb_context*>(candidate.get()) == context) {
            if (!candidate->alive) {
                ADD_FAILURE() << call << ": context used after exit";
                return nullptr;
            }
            return candidate.get();
        }
    }
    ADD_FAILURE() << call << ": unknown context " << static_cast<void*>(context);
    return nullptr;
}

EmulatedUsbBus::Token* EmulatedUsbBus::liveToken(libusb_device* device, const char* call) {
    for (auto& candidate : m_tokens) {
        if (reinterpret_cast<libusb_device*>(candidate.get()) == device) {
            if (candidate->freed) {
                ADD_FAILURE() << call << ": device used after its last reference was dropped";
                return nullptr;
            }
            // Besides checking the pointer, this lookup logs the call under its name in the
            // device's statistics. An entry is therefore made before the caller's fault and plug
            // checks, and calls that go on to fail are listed too.
            candidate->instance->stats.calls.emplace_back(call);
            return candidate.get();
        }
    }
    ADD_FAILURE() << call << ": unknown device " << static_cast<void*>(device);
    return nullptr;
}

EmulatedUsbBus::Handle* EmulatedUsbBus::openHandle(libusb_device_handle* handle, const char* call) {
    for (auto& candidate : m_handles) {
        if (reinterpret_cast<libusb_device_handle*>(candidate.get()) == handle) {
            if (!candidate->open) {
                ADD_FAILURE() << call << ": handle used after close";
                return nullptr;
            }
            // Logged on the device behind the handle, as for tokens. get_string_descriptor_ascii
            // relies on this entry being the newest one when it adds the string index, so the
            // append has to stay in this lookup.
            candidate->token->instance->stats.calls.emplace_back(call);
            return candidate.get();
        }
    }
    ADD_FAILURE() << call << ": unknown handle " << static_cast<void*>(handle);
    return nullptr;
}

bool EmulatedUsbBus::matches(int filterVendor, int filterProduct, const EmulatedDeviceSpec& spec) {
    // LIBUSB_HOTPLUG_MATCH_ANY acts as a wildcard for either id independently. A filter with a
    // vendor id and a wildcard product accepts every product of that vendor.
    return (filterVendor == LIBUSB_HOTPLUG_MATCH_ANY || filterVendor == spec.vendorId) &&
           (filterProduct == LIBUSB_HOTPLUG_MATCH_ANY || filterProduct == spec.productId);
}

// ---- UsbBackend: library and context -------------------------------------------------------

int EmulatedUsbBus::init(libusb_context** context) {
    std::lock_guard lock(m_mutex);
    // A failing init returns before a context is made: the caller's pointer is left untouched, and
    // contextsCreated does not count the attempt.
    if (m_initFault.fire()) {
        return m_initFault.code;
    }
    auto created = std::make_unique<Context>();
    *context = reinterpret_cast<libusb_context*>(created.get());
    m_contexts.push_back(std::move(created));
    m_changed.notify_all();
    return LIBUSB_SUCCESS;
}

void EmulatedUsbBus::exit(libusb_context* context) {
    std::lock_guard lock(m_mutex);
    Context* live = liveContext(context, "exit");
    if (!live) {
        return;
    }
    // The checks below report what the caller left behind and then carry on, so one exit can
    // reveal several leaks and the context still ends up closed.
    int openHandles = 0;
    for (const auto& handle : m_handles) {
        openHandles += handle->open && handle->token->context == live ? 1 : 0;
    }
    EXPECT_EQ(openHandles, 0) << "libusb_exit with open device handles";
    for (const auto& handle : m_handles) {
        // Closed handles are included on purpose: their claimed set survives the close, so closing
        // without releasing the interface first is caught here.
        EXPECT_TRUE(handle->token->context != live || handle->claimed.empty())
            << "libusb_exit with an interface still claimed";
    }
    EXPECT_TRUE(m_transfers.empty()) << "libusb_exit with " << m_transfers.size() << " transfer(s) not freed";
    for (auto& [id, token] : live->tokens) {
        EXPECT_EQ(token->callerReferences, 0)
            << "libusb_exit with references outstanding on emulated device " << id;
        // Every token of the context ends with it, whatever its counts say. A device pointer kept
        // beyond exit is then reported at its next use.
        token->freed = true;
    }
    EXPECT_EQ(live->delivering, 0) << "libusb_exit while notifications are being delivered";
    live->pending.clear();
    live->callbacks.clear();
    live->alive = false;
    m_changed.notify_all();
}

const libusb_version* EmulatedUsbBus::get_version() {
    // Static, because the caller receives a pointer and may keep it; it needs no lock since it
    // does not change after its initialisation.
    static const libusb_version version{1, 0, 26, 11724, "", "emulated"};
    return &version;
}

int EmulatedUsbBus::has_capability(uint32_t capability) {
    std::lock_guard lock(m_mutex);
    switch (capability) {
    case LIBUSB_CAP_HAS_CAPABILITY:
        return 1;
    case LIBUSB_CAP_HAS_HOTPLUG:
        return m_hotplugCapable ? 1 : 0;
    case LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER:
        return 1;  // as on Linux
    default:
        return 0;
    }
}

const char* EmulatedUsbBus::error_name(int errorCode) {
    switch (errorCode) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER: return "LIBUSB_ERROR_OTHER";
    default: return "**UNKNOWN**";
    }
}

// ---- UsbBackend: hot-plug --------------------------------------------------------------------

int EmulatedUsbBus::hotplug_register_callback(libusb_context* context, int events, int flags,
                                              int vendorId, int productId, int,
                                              libusb_hotplug_callback_fn callback, void* userData,
                                              libusb_hotplug_callback_handle* callbackHandle) {
    std::unique_lock lock(m_mutex);
    Context* live = liveContext(context, "hotplug_register_callback");
    if (!live) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Registration faults are tested before anything is stored, so a failed call leaves no
    // callback behind. A registration for both events tests the arrival fault first, and if that
    // fires the departure fault is not used up.
    if ((events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) && m_arrivalRegistrationFault.fire()) {
        return m_arrivalRegistrationFault.code;
    }
    if ((events & LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) && m_departureRegistrationFault.fire()) {
        return m_departureRegistrationFault.code;
    }
    const Context::Callback registered{m_nextCallbackHandle++, events, vendorId, productId, callback, userData};
    // The callback and its handle are in place before the devices already plugged are reported, so
    // code running inside those first callbacks can already see the registration.
    live->callbacks.push_back(registered);
    if (callbackHandle) {
        *callbackHandle = registered.handle;
    }
    // Devices already plugged are reported during the registration, on this thread.
    std::vector<Token*> enumerated;
    if ((flags & LIBUSB_HOTPLUG_ENUMERATE) && (events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)) {
        for (Instance* device : m_plugged) {
            if (matches(vendorId, productId, device->spec)) {
                Token* token = tokenFor(*live, *device);
                // Taken because the lock is released for the callbacks. If the device is unplugged
                // meanwhile and the departure delivered on another thread, this reference keeps
                // the token valid until the loop below is done with it.
                ++token->internalReferences;
                enumerated.push_back(token);
            }
        }
    }
    // Callbacks may call back into the bus, for example to read the descriptor, and those methods
    // lock the same non-recursive mutex. Holding it here would deadlock.
    lock.unlock();
    for (Token* token : enumerated) {
        callback(context, reinterpret_cast<libusb_device*>(token), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, userData);
    }
    lock.lock();
    for (Token* token : enumerated) {
        --token->internalReferences;
        release(*token);
    }
    m_changed.notify_all();
    return LIBUSB_SUCCESS;
}

void EmulatedUsbBus::hotplug_deregister_callback(libusb_context* context,
                                                 libusb_hotplug_callback_handle callbackHandle) {
    std::lock_guard lock(m_mutex);
    Context* live = liveContext(context, "hotplug_deregister_callback");
    if (!live) {
        return;
    }
    auto& callbacks = live->callbacks;
    const auto it = std::find_if(callbacks.begin(), callbacks.end(),
                                 [&](const auto& callback) { return callback.handle == callbackHandle; });
    if (it == callbacks.end()) {
        ADD_FAILURE() << "hotplug_deregister_callback: handle " << callbackHandle << " is not registered";
        return;
    }
    callbacks.erase(it);
}

int EmulatedUsbBus::handle_events_timeout_completed(libusb_context* context, timeval* timeout, int* completed) {
    // Sixteen bytes is the Linux limit for a thread name including its terminator. The name is
    // recorded on entry so that a test can check which thread pumps the events.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(m_mutex);
    m_eventThreadName = name;
    Context* live = liveContext(context, "handle_events_timeout_completed");
    if (!live) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // The timeout is turned into a fixed end time, so the short waits below do not extend it. A
    // null or zero timeout gives a deadline that has already come: the loop then makes a single
    // pass over faults, notifications and completions.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout ? timeout->tv_sec : 0) +
                          std::chrono::microseconds(timeout ? timeout->tv_usec : 0);
    for (;;) {
        if (m_handleEventsFault.fire()) {
            return m_handleEventsFault.code;
        }
        if (!live->pending.empty()) {
            std::deque<PendingEvent> events;
            // The whole batch is taken out of the queue before the lock is released. Events that
            // arrive during the callbacks go into the emptied queue and wait for the next call,
            // which keeps the iteration below undisturbed.
            events.swap(live->pending);
            // A copy, because a callback may register or deregister others while the loop runs.
            // Such a change takes effect from the next batch.
            const std::vector<Context::Callback> callbacks = live->callbacks;
            ++live->delivering;
            lock.unlock();
            // Events go out in the order in which they were queued, and for each event the
            // callbacks run in order of registration. An event that matches no callback is
            // dropped, yet it still counts as delivered.
            for (const PendingEvent& event : events) {
                for (const Context::Callback& callback : callbacks) {
                    if ((callback.events & event.event) &&
                        matches(callback.vendorId, callback.productId, event.token->instance->spec)) {
                        callback.function(context, reinterpret_cast<libusb_device*>(event.token), event.event,
                                          callback.userData);
                    }
                }
            }
            lock.lock();
            for (const PendingEvent& event : events) {
                // Drops the reference that travelled with the event. For a departure this was the
                // context's former own, so the token is freed here unless a handle, a caller or
                // another event still holds it.
                --event.token->internalReferences;
                release(*event.token);
            }
            --live->delivering;
            m_deliveredEvents += static_cast<int>(events.size());
            m_changed.notify_all();
            return LIBUSB_SUCCESS;
        }
        // Reached when no notifications are queued, so hot-plug events take precedence over
        // transfer completions. One call finishes at most one transfer, and a loop that pumps
        // events has to call again for the next.
        if (deliverCompletion(live, lock)) {
            return LIBUSB_SUCCESS;
        }
        // Another thread may set the flag while this one waits, hence the atomic read of a plain
        // int. It is tested after pending work, so a call with the flag already set still delivers
        // one batch or one completion first.
        if (completed && std::atomic_ref<int>(*completed).load() != 0) {
            return LIBUSB_SUCCESS;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return LIBUSB_SUCCESS;
        }
        // The thread that sets the completed flag need not signal m_changed, so the wait is kept
        // to 1 ms and the loop looks again.
        m_changed.wait_for(lock, std::chrono::milliseconds(1));
    }
}

// ---- UsbBackend: devices ---------------------------------------------------------------------

ssize_t EmulatedUsbBus::get_device_list(libusb_context* context, libusb_device*** list) {
    std::lock_guard lock(m_mutex);
    Context* live = liveContext(context, "get_device_list");
    if (!live) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // One element more than there are devices, for the null that ends the list; an empty bus still
    // yields a valid list with just that null. The array goes back through free_device_list, which
    // knows it from m_lists.
    auto* devices = new libusb_device*[m_plugged.size() + 1];
    for (std::size_t i = 0; i < m_plugged.size(); ++i) {
        Token* token = tokenFor(*live, *m_plugged[i]);
        // Each entry carries one caller reference, as in libusb. It is given back by
        // free_device_list with unrefDevices set, or one by one through unref_device.
        ++token->callerReferences;
        token->instance->stats.calls.emplace_back("get_device_list");
        devices[i] = reinterpret_cast<libusb_device*>(token);
    }
    devices[m_plugged.size()] = nullptr;
    m_lists.insert(devices);
    *list = devices;
    return static_cast<ssize_t>(m_plugged.size());
}

void EmulatedUsbBus::free_device_list(libusb_device** list, int unrefDevices) {
    std::lock_guard lock(m_mutex);
    // Erasing from the set doubles as the check: a list freed twice, or one not made by
    // get_device_list, is found here before any of its elements is read.
    if (!m_lists.erase(list)) {
        ADD_FAILURE() << "free_device_list: unknown or already freed list";
        return;
    }
    if (unrefDevices) {
        // The list keeps the devices as they were when it was made, so the references are dropped
        // on those same tokens even if some devices have been unplugged since.
        for (libusb_device** device = list; *device; ++device) {
            Token* token = reinterpret_cast<Token*>(*device);
            --token->callerReferences;
            release(*token);
        }
    }
    delete[] list;
    m_changed.notify_all();
}

libusb_device* EmulatedUsbBus::ref_device(libusb_device* device) {
    std::lock_guard lock(m_mutex);
    if (Token* token = liveToken(device, "ref_device")) {
        ++token->callerReferences;
    }
    return device;
}

void EmulatedUsbBus::unref_device(libusb_device* device) {
    std::lock_guard lock(m_mutex);
    if (Token* token = liveToken(device, "unref_device")) {
        // Tested separately from the freed flag: a token may live on through the context or a
        // handle while the caller has no reference left, and going below zero would hide a later
        // leak in the totals.
        if (token->callerReferences == 0) {
            ADD_FAILURE() << "unref_device without a reference";
            return;
        }
        --token->callerReferences;
        release(*token);
        m_changed.notify_all();
    }
}

int EmulatedUsbBus::get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    std::lock_guard lock(m_mutex);
    Token* token = liveToken(device, "get_device_descriptor");
    if (!token) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Instance& emulated = *token->instance;
    // The plug state is not consulted here, so the descriptor of an unplugged device can be read
    // for as long as its token lives. libusb likewise serves it from cached data without any
    // transfer.
    if (emulated.descriptorFault.fire()) {
        return emulated.descriptorFault.code;
    }
    *descriptor = libusb_device_descriptor{};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->bMaxPacketSize0 = 64;
    descriptor->idVendor = emulated.spec.vendorId;
    descriptor->idProduct = emulated.spec.productId;
    descriptor->iManufacturer = emulated.spec.manufacturerIndex;
    descriptor->iProduct = emulated.spec.productIndex;
    descriptor->iSerialNumber = emulated.spec.serialIndex;
    descriptor->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

uint8_t EmulatedUsbBus::get_bus_number(libusb_device* device) {
    std::lock_guard lock(m_mutex);
    Token* token = liveToken(device, "get_bus_number");
    return token ? token->instance->spec.bus : 0;
}

uint8_t EmulatedUsbBus::get_port_number(libusb_device* device) {
    std::lock_guard lock(m_mutex);
    Token* token = liveToken(device, "get_port_number");
    // The last element of the path is the port the device itself sits on: for ports 1, 4, 2 the
    // answer is 2. An empty path gives 0.
    if (!token || token->instance->spec.ports.empty()) {
        return 0;
    }
    return token->instance->spec.ports.back();
}

int EmulatedUsbBus::get_port_numbers(libusb_device* device, uint8_t* portNumbers, int length) {
    std::lock_guard lock(m_mutex);
    Token* token = liveToken(device, "get_port_numbers");
    if (!token) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const std::vector<uint8_t>& ports = token->instance->spec.ports;
    // A path that does not fit is refused as a whole and nothing is written. Three ports into room
    // for two give LIBUSB_ERROR_OVERFLOW; into room for seven they give 3, with the remaining
    // places left as they were.
    if (static_cast<int>(ports.size()) > length) {
        return LIBUSB_ERROR_OVERFLOW;
    }
    std::copy(ports.begin(), ports.end(), portNumbers);
    return static_cast<int>(ports.size());
}

uint8_t EmulatedUsbBus::get_device_address(libusb_device* device) {
    std::lock_guard lock(m_mutex);
    Token* token = liveToken(device, "get_device_address");
    return token ? token->instance->address : 0;
}

// ---- UsbBackend: handles ---------------------------------------------------------------------

int EmulatedUsbBus::open(libusb_device* device, libusb_device_handle** handle) {
    std::lock_guard lock(m_mutex);
    Token* token = liveToken(device, "open");
    if (!token) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Instance& emulated = *token->instance;
    // The scripted fault comes before the plug check, so a test gets the code it asked for
    // whatever the state of the device. Neither failure creates a handle or counts as an open.
    if (emulated.openFault.fire()) {
        *handle = nullptr;
        return emulated.openFault.code;
    }
    if (!emulated.plugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    auto opened = std::make_unique<Handle>();
    opened->token = token;
    // The handle keeps its token alive from now on, so the caller may drop its device reference
    // right after opening. The matching decrement is in close.
    ++token->handleReferences;
    ++emulated.stats.opens;
    *handle = reinterpret_cast<libusb_device_handle*>(opened.get());
    m_handles.push_back(std::move(opened));
    m_changed.notify_all();
    return LIBUSB_SUCCESS;
}

void EmulatedUsbBus::close(libusb_device_handle* handle) {
    std::lock_guard lock(m_mutex);
    Handle* open = openHandle(handle, "close");
    if (!open) {
        return;
    }
    open->open = false;
    // Closing works for an unplugged device as well, and it may drop the last reference to it.
    // Claimed interfaces are left in the handle's set for the check in exit.
    --open->token->handleReferences;
    ++open->token->instance->stats.closes;
    release(*open->token);
    m_changed.notify_all();
}

libusb_device* EmulatedUsbBus::get_device(libusb_device_handle* handle) {
    std::lock_guard lock(m_mutex);
    Handle* open = openHandle(handle, "get_device");
    if (!open || m_getDeviceFault.fire()) {
        return nullptr;
    }
    // Returns the token without adding a reference, as libusb does. A caller that wants the device
    // to outlive the handle has to call ref_device on it.
    return reinterpret_cast<libusb_device*>(open->token);
}

int EmulatedUsbBus::get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                                unsigned char* data, int length) {
    std::lock_guard lock(m_mutex);
    Handle* open = openHandle(handle, "get_string_descriptor_ascii");
    if (!open) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Instance& emulated = *open->token->instance;
    // Extends the entry that openHandle has just appended, so the log tells the strings apart:
    // index 3 is recorded as get_string_descriptor_ascii(3).
    emulated.stats.calls.back() += "(" + std::to_string(index) + ")";
    if (auto fault = emulated.stringFaults.find(index); fault != emulated.stringFaults.end() && fault->second.fire()) {
        return fault->second.code;
    }
    if (!emulated.plugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const EmulatedDeviceSpec& spec = emulated.spec;
    const std::string* text = nullptr;
    // Index 0 means "no string" in a descriptor and is refused before the comparisons below. A
    // spec that sets an index to 0 therefore does not match its text here. If several strings
    // share an index, the serial number wins.
    if (index == 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    } else if (index == spec.serialIndex) {
        text = &spec.serialNumber;
    } else if (index == spec.manufacturerIndex) {
        text = &spec.manufacturer;
    } else if (index == spec.productIndex) {
        text = &spec.product;
    } else {
        return LIBUSB_ERROR_PIPE;  // a real device stalls on an unknown string index
    }
    if (length <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // The text is cut to the buffer, and the count returned is the number of text bytes. For "ABC"
    // and a length of 8 the result is 3, followed by five filler bytes; for a length of 2 it is 2
    // and no filler.
    const int count = std::min(static_cast<int>(text->size()), length);
    std::memcpy(data, text->data(), static_cast<std::size_t>(count));
    // Unlike libusb, no terminating NUL: whoever reads past the returned count sees filler.
    std::memset(data + count, 0xA5, static_cast<std::size_t>(length - count));
    return count;
}

int EmulatedUsbBus::wrap_sys_device(libusb_context* context, intptr_t systemDevice, libusb_device_handle** handle) {
    std::lock_guard lock(m_mutex);
    Context* live = liveContext(context, "wrap_sys_device");
    if (!live) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const auto found = std::find_if(m_plugged.begin(), m_plugged.end(), [&](const Instance* device) {
        // A negative descriptor in the spec marks a device that cannot be reached this way. The
        // test on the sign comes first so that a caller passing -1 does not match such a device.
        return device->spec.fileDescriptor >= 0 && device->spec.fileDescriptor == systemDevice;
    });
    if (found == m_plugged.end()) {
        return LIBUSB_ERROR_IO;
    }
    Token* token = tokenFor(*live, **found);
    token->instance->stats.calls.emplace_back("wrap_sys_device");
    auto opened = std::make_unique<Handle>();
    opened->token = token;
    // From here the handle behaves like one from open: it counts as an open, holds a token
    // reference and has to be closed. The open fault of the device is not consulted on this path.
    ++token->handleReferences;
    ++token->instance->stats.opens;
    *handle = reinterpret_cast<libusb_device_handle*>(opened.get());
    m_handles.push_back(std::move(opened));
    m_changed.notify_all();
    return LIBUSB_SUCCESS;
}

// ---- the vendor channel ------------------------------------------------------------------------

void EmulatedUsbBus::scriptControl(std::vector<ControlAnswer> answers) {
    std::lock_guard lock(m_mutex);
    // Appends, so a script can be built up over several calls. control_transfer uses up one answer
    // per transfer that reaches the script.
    m_controlAnswers.insert(m_controlAnswers.end(), answers.begin(), answers.end());
}

void EmulatedUsbBus::failControl(int times, int code) {
    std::lock_guard lock(m_mutex);
    m_controlFault = {times, code};
}

std::vector<ControlRecord> EmulatedUsbBus::controlTransfers() const {
    std::lock_guard lock(m_mutex);
    return m_controls;
}

void EmulatedUsbBus::clearControlTransfers() {
    std::lock_guard lock(m_mutex);
    m_controls.clear();
}

void EmulatedUsbBus::setVendorInterface(int number) {
    std::lock_guard lock(m_mutex);
    // A negative number means the device has no vendor interface; the configuration descriptor
    // then shows just the video interface.
    m_vendorInterface = number;
}

void EmulatedUsbBus::failConfigDescriptor(int times, int code) {
    std::lock_guard lock(m_mutex);
    m_configFault = {times, code};
}

void EmulatedUsbBus::failClaim(int times, int code) {
    std::lock_guard lock(m_mutex);
    m_claimFault = {times, code};
}

void EmulatedUsbBus::setKernelDriverActive(bool active) {
    std::lock_guard lock(m_mutex);
    m_kernelDriverActive = active;
    // Forgets earlier detaches, so setting the state again puts the driver back on every
    // interface, including those the caller had detached.
    m_detached.clear();
}

void EmulatedUsbBus::failDetach(int times, int code) {
    std::lock_guard lock(m_mutex);
    m_detachFault = {times, code};
}

InterfaceStats EmulatedUsbBus::interfaces() const {
    std::lock_guard lock(m_mutex);
    return m_interfaces;
}

void EmulatedUsbBus::queuePayload(std::vector<uint8_t> payload) {
    std::lock_guard lock(m_mutex);
    m_completions.push_back({LIBUSB_TRANSFER_COMPLETED, std::move(payload)});
    m_changed.notify_all();
}

void EmulatedUsbBus::queueStatus(libusb_transfer_status status) {
    std::lock_guard lock(m_mutex);
    m_completions.push_back({status, {}});
    m_changed.notify_all();
}

void EmulatedUsbBus::failSubmit(int times, int code) {
    std::lock_guard lock(m_mutex);
    m_submitFault = {times, code};
}

void EmulatedUsbBus::setCancelNeverCompletes(bool never) {
    std::lock_guard lock(m_mutex);
    m_cancelNeverCompletes = never;
    // Clearing the flag lets cancellations held back so far complete, so waiting event threads are
    // woken to deliver them.
    m_changed.notify_all();
}

std::size_t EmulatedUsbBus::queuedCompletions() const {
    std::lock_guard lock(m_mutex);
    return m_completions.size();
}

int EmulatedUsbBus::submittedTransfers() const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& [transfer, state] : m_transfers) {
        count += state.submitted ? 1 : 0;
    }
    return count;
}

int EmulatedUsbBus::allocatedTransfers() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_transfers.size());
}

int EmulatedUsbBus::submitCalls() const {
    std::lock_guard lock(m_mutex);
    return m_submitCalls;
}

int EmulatedUsbBus::cancelCalls() const {
    std::lock_guard lock(m_mutex);
    return m_cancelCalls;
}

bool EmulatedUsbBus::waitCompletionsDelivered(std::chrono::milliseconds timeout) const {
    return waitFor(
        [this] {
            std::lock_guard lock(m_mutex);
            // A completion leaves the queue before its callback runs. The second condition covers
            // that interval, so on success the callbacks have returned as well.
            return m_completions.empty() && m_delivering == 0;
        },
        timeout);
}

void EmulatedUsbBus::shortBulkOut(int times, int shortBy) {
    std::lock_guard lock(m_mutex);
    m_bulkOutShort = {times, 0};
    m_bulkOutShortBy = shortBy;
}

void EmulatedUsbBus::failBulkOut(int times, int code) {
    std::lock_guard lock(m_mutex);
    m_bulkOutFault = {times, code};
}

void EmulatedUsbBus::onBulkOut(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_bulkOutHook = std::move(hook);
}

std::vector<BulkOutRecord> EmulatedUsbBus::bulkOut() const {
    std::lock_guard lock(m_mutex);
    return m_bulkOut;
}

void EmulatedUsbBus::clearBulkOut() {
    std::lock_guard lock(m_mutex);
    m_bulkOut.clear();
}

// Called with the lock held by handle_events: completes one transfer of `live`, if one is due.
bool EmulatedUsbBus::deliverCompletion(Context* live, std::unique_lock<std::mutex>& lock) {
    // Picks one submitted transfer of this context that has a reason to end. One without a reason
    // is skipped rather than ending the search, since another may still be due.
    for (auto& [transfer, state] : m_transfers) {
        if (!state.submitted || state.context != live) {
            continue;
        }
        libusb_transfer* done = transfer;
        // The order of the cases sets their priority: an unplugged device ends the transfer with
        // NO_DEVICE even if it was cancelled, and it does so even while cancellations are being
        // held back.
        if (!state.device->plugged) {
            done->status = LIBUSB_TRANSFER_NO_DEVICE;
            done->actual_length = 0;
        } else if (state.cancelRequested && !m_cancelNeverCompletes) {
            done->status = LIBUSB_TRANSFER_CANCELLED;
            done->actual_length = 0;
        } else if (!m_completions.empty() && !state.cancelRequested) {
            Completion completion = std::move(m_completions.front());
            m_completions.pop_front();
            done->status = completion.status;
            // The payload is limited to the transfer's own length. With 600 bytes queued and a
            // length of 512, 512 are copied, actual_length is 512 and the status becomes OVERFLOW,
            // replacing the queued one. With 100 bytes the status stays as queued.
            const std::size_t room = static_cast<std::size_t>(std::max(done->length, 0));
            const std::size_t size = std::min(completion.payload.size(), room);
            if (size > 0) {
                std::memcpy(done->buffer, completion.payload.data(), size);
            }
            done->actual_length = static_cast<int>(size);
            if (completion.payload.size() > room) {
                done->status = LIBUSB_TRANSFER_OVERFLOW;
            }
        } else {
            continue;
        }
        // The state is reset before the callback, because the callback may submit the same
        // transfer again or free it. Writing to it afterwards would undo the new submission or
        // touch an erased entry.
        state.submitted = false;
        state.cancelRequested = false;
        ++m_delivering;
        lock.unlock();
        // Runs without the lock, since the callback may submit, cancel or free transfers through
        // the bus. These calls may change m_transfers, so the method returns afterwards instead of
        // continuing its loop.
        done->callback(done);
        lock.lock();
        --m_delivering;
        m_changed.notify_all();
        return true;
    }
    return false;
}

int EmulatedUsbBus::get_active_config_descriptor(libusb_device* device, libusb_config_descriptor** config) {
    std::lock_guard lock(m_mutex);
    if (!liveToken(device, "get_active_config_descriptor")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (m_configFault.fire()) {
        return m_configFault.code;
    }
    // One block: the configuration, two interfaces of one setting each, their settings.
    struct Block {
        libusb_config_descriptor config{};
        libusb_interface interfaces[2]{};
        libusb_interface_descriptor settings[2]{};
    };
    auto* block = new Block;
    // Both interfaces are filled in below in any case, and this count decides whether a reader
    // sees the second one.
    const int count = m_vendorInterface >= 0 ? 2 : 1;
    block->config.bNumInterfaces = static_cast<uint8_t>(count);
    block->config.interface = block->interfaces;
    block->settings[0].bInterfaceNumber = 0;
    block->settings[0].bInterfaceClass = LIBUSB_CLASS_VIDEO;
    // The clamp keeps an absent interface, held as a negative number, from becoming a large
    // unsigned value: -1 would turn into 255. The entry is then outside the advertised count
    // anyway.
    block->settings[1].bInterfaceNumber = static_cast<uint8_t>(std::max(m_vendorInterface, 0));
    block->settings[1].bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    for (int i = 0; i < 2; ++i) {
        block->interfaces[i].altsetting = &block->settings[i];
        block->interfaces[i].num_altsetting = 1;
    }
    *config = &block->config;
    // The caller receives a pointer into the block. Remembering it lets free_config_descriptor
    // detect a foreign pointer or a second free before it deletes anything.
    m_configs.insert(*config);
    return LIBUSB_SUCCESS;
}

void EmulatedUsbBus::free_config_descriptor(libusb_config_descriptor* config) {
    std::lock_guard lock(m_mutex);
    if (config == nullptr) {
        return;
    }
    if (m_configs.erase(config) == 0) {
        ADD_FAILURE() << "free_config_descriptor: unknown descriptor";
        return;
    }
    // The block begins with the configuration descriptor (see get_active_config_descriptor).
    struct Block {
        libusb_config_descriptor config{};
        libusb_interface interfaces[2]{};
        libusb_interface_descriptor settings[2]{};
    };
    delete reinterpret_cast<Block*>(config);
}

int EmulatedUsbBus::claim_interface(libusb_device_handle* handle, int interfaceNumber) {
    std::lock_guard lock(m_mutex);
    Handle* open = openHandle(handle, "claim_interface");
    if (!open) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // claimCalls counts attempts on an open handle, including those refused below, while claims
    // counts the successful ones. The difference shows how often a claim was refused.
    ++m_interfaces.claimCalls;
    if (!open->token->instance->plugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (m_claimFault.fire()) {
        return m_claimFault.code;
    }
    // As on Linux, a kernel driver bound to an interface blocks a claim until it has been detached
    // from that very interface. Detaching it from interface 0 does not free interface 1.
    if (m_kernelDriverActive && !m_detached.contains(interfaceNumber)) {
        return LIBUSB_ERROR_BUSY;
    }
    open->claimed.insert(interfaceNumber);
    m_interfaces.claimed.insert(interfaceNumber);
    ++m_interfaces.claims;
    m_changed.notify_all();
    return LIBUSB_SUCCESS;
}

int EmulatedUsbBus::release_interface(libusb_device_handle* handle, int interfaceNumber) {
    std::lock_guard lock(m_mutex);
    Handle* open = openHandle(handle, "release_interface");
    if (!open) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (open->claimed.erase(interfaceNumber) == 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // The claim is dropped even when the device has gone, although the call then returns
    // NO_DEVICE. A caller that releases after an unplug therefore leaves no claim behind for exit
    // to report.
    m_interfaces.claimed.erase(interfaceNumber);
    ++m_interfaces.releases;
    m_changed.notify_all();
    return open->token->instance->plugged ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int EmulatedUsbBus::kernel_driver_active(libusb_device_handle* handle, int interfaceNumber) {
    std::lock_guard lock(m_mutex);
    if (!openHandle(handle, "kernel_driver_active")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    return m_kernelDriverActive && !m_detached.contains(interfaceNumber) ? 1 : 0;
}

int EmulatedUsbBus::detach_kernel_driver(libusb_device_handle* handle, int interfaceNumber) {
    std::lock_guard lock(m_mutex);
    if (!openHandle(handle, "detach_kernel_driver")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (m_detachFault.fire()) {
        return m_detachFault.code;
    }
    // Without an active driver, or after an earlier detach of this interface, there is nothing to
    // detach. Callers can meet LIBUSB_ERROR_NOT_FOUND in normal use and need not treat it as
    // fatal.
    if (!m_kernelDriverActive || m_detached.contains(interfaceNumber)) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    m_detached.insert(interfaceNumber);
    ++m_interfaces.detaches;
    return LIBUSB_SUCCESS;
}

int EmulatedUsbBus::attach_kernel_driver(libusb_device_handle* handle, int interfaceNumber) {
    std::lock_guard lock(m_mutex);
    Handle* open = openHandle(handle, "attach_kernel_driver");
    if (!open) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // The interface has to be released on this handle before the driver can return. The order for
    // a caller is detach, claim, release, attach.
    if (open->claimed.contains(interfaceNumber)) {
        return LIBUSB_ERROR_BUSY;
    }
    // Attaching succeeds only after a matching detach. Removing the mark makes
    // kernel_driver_active report the driver again, provided it was set active.
    if (m_detached.erase(interfaceNumber) == 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    ++m_interfaces.attaches;
    return LIBUSB_SUCCESS;
}

int EmulatedUsbBus::control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                                     uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                                     unsigned int timeout) {
    std::unique_lock lock(m_mutex);
    Handle* open = openHandle(handle, "control_transfer");
    if (!open) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    ControlRecord record{requestType, request, value, index, {}, timeout};
    // The data is copied for requests towards the device. For an IN request the buffer has no
    // content yet, so the record keeps an empty data field.
    if (data != nullptr && length > 0 && (requestType & LIBUSB_ENDPOINT_IN) == 0) {
        record.data.assign(data, data + length);
    }
    // Recorded before the plug and fault checks, so controlTransfers also lists attempts that
    // failed. This differs from bulk OUT, where a failed transfer leaves no record.
    m_controls.push_back(std::move(record));
    m_changed.notify_all();
    if (!open->token->instance->plugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (m_controlFault.fire()) {
        return m_controlFault.code;
    }
    // Without a script the transfer succeeds in full: a request with length 8 returns 8. The
    // buffer of an IN request is left as the caller passed it.
    if (m_controlAnswers.empty()) {
        return length;
    }
    const ControlAnswer answer = m_controlAnswers.front();
    m_controlAnswers.pop_front();
    switch (answer.kind) {
    // Both kinds return the scripted number as it is, because libusb uses one return value for a
    // byte count and for a negative error code.
    case ControlAnswer::Kind::Count:
    case ControlAnswer::Kind::Code:
        return answer.value;
    case ControlAnswer::Kind::Hang:
        // The lock is released during the simulated time-out so that other threads can go on using
        // the bus, for example to unplug the device. The wait runs on the platform clock rather
        // than directly on real time.
        lock.unlock();
        FqSlam::platform::clock().sleep_for(std::chrono::milliseconds(timeout));
        return LIBUSB_ERROR_TIMEOUT;
    }
    return length;
}

bool EmulatedUsbBus::vendorClaimed(const Handle& handle) const {
    // Interface 0 stands in when no vendor interface is set. The result goes into the bulk
    // records, so a test can see whether the interface was claimed at the time of the transfer; an
    // unclaimed one does not stop it.
    return handle.claimed.contains(m_vendorInterface >= 0 ? m_vendorInterface : 0);
}

int EmulatedUsbBus::bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                  int length, int* transferred, unsigned int timeout) {
    // The top bit of an endpoint address gives the direction: 0x81 is IN and gets no hook, 0x02 is
    // OUT and does.
    if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock and called outside it, so the hook may use the bus itself,
            // including unplugging the device or replacing the hook. What it changes is already in
            // force for the checks below.
            hook = m_bulkOutHook;
        }
        if (hook) {
            hook();
        }
    }
    std::unique_lock lock(m_mutex);
    if (transferred) {
        *transferred = 0;
    }
    Handle* open = openHandle(handle, "bulk_transfer");
    if (!open) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if ((endpoint & LIBUSB_ENDPOINT_IN) != 0) {
        if (endpoint != 0x81) {
            ADD_FAILURE() << "bulk_transfer: the emulated device has synchronous bulk IN on 0x81 only";
            return LIBUSB_ERROR_NOT_SUPPORTED;
        }
        return bulkInRead(lock, *open, data, length, transferred, timeout);
    }
    if (!open->token->instance->plugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (m_bulkOutFault.fire()) {
        return m_bulkOutFault.code;
    }
    int moved = length;
    // The call still reports success, and just the transferred count shows the loss. With length
    // 512 and a shortage of 12, 500 bytes are recorded and reported; a shortage above the length
    // gives 0.
    if (m_bulkOutShort.fire()) {
        moved = std::max(0, length - m_bulkOutShortBy);
    }
    BulkOutRecord record{endpoint, {}, timeout, vendorClaimed(*open), FqSlam::platform::clock().now_us()};
    if (moved > 0) {
        record.data.assign(data, data + moved);
    }
    m_bulkOut.push_back(std::move(record));
    if (transferred) {
        *transferred = moved;
    }
    m_changed.notify_all();
    return LIBUSB_SUCCESS;
}

int EmulatedUsbBus::bulkInRead(std::unique_lock<std::mutex>& lock, Handle& handle, unsigned char* data,
                               int length, int* transferred, unsigned int timeout) {
    // Reads are numbered from 1, counting those that fail, since this is the number that
    // failBulkInRead refers to. The caller holds the lock.
    const int read = ++m_bulkInReads;
    BulkInRecord record{length, 0, LIBUSB_SUCCESS, timeout, vendorClaimed(handle),
                        FqSlam::platform::clock().now_us()};
    // Each outcome goes through here, so a record is kept for failed reads as well and the
    // transferred count agrees with it.
    const auto finish = [&](int result, int moved) {
        record.result = result;
        record.transferred = moved;
        m_bulkIn.push_back(record);
        m_changed.notify_all();
        if (transferred) {
            *transferred = moved;
        }
        return result;
    };
    if (!handle.token->instance->plugged) {
        return finish(LIBUSB_ERROR_NO_DEVICE, 0);
    }
    // A scripted failure leaves the read position alone, so the next read continues with the bytes
    // this one would have returned.
    if (const auto failure = m_bulkInFailures.find(read); failure != m_bulkInFailures.end()) {
        return finish(failure->second, 0);
    }
    const std::size_t asked = static_cast<std::size_t>(std::max(length, 0));
    const std::size_t scripted = m_bulkInPosition < m_bulkInScript.size() ? m_bulkInScript.size() - m_bulkInPosition : 0;
    // A read returns what is left of the script, up to the length asked. With 100 bytes scripted
    // and 90 read, a request for 64 returns 10 and the next one times out. An endless source fills
    // each request.
    const std::size_t moved = m_bulkInEndless ? asked : std::min(asked, scripted);
    for (std::size_t i = 0; i < moved; ++i, ++m_bulkInPosition) {
        // Past the script an endless source counts 0 to 250 and starts over. With 10 scripted
        // bytes, position 12 gives 2 and position 261 gives 0. The position carries on between
        // reads, so the sequence has no break at their borders.
        data[i] = m_bulkInPosition < m_bulkInScript.size()
                      ? m_bulkInScript[m_bulkInPosition]
                      : static_cast<uint8_t>((m_bulkInPosition - m_bulkInScript.size()) % 251);
    }
    if (moved == 0 && asked > 0) {
        // The record is made before the wait, so a test can see the read while its caller is still
        // blocked. Then the lock is released, as for a hanging control transfer. A request for
        // zero bytes does not come here and succeeds at once.
        finish(LIBUSB_ERROR_TIMEOUT, 0);
        lock.unlock();
        FqSlam::platform::clock().sleep_for(std::chrono::milliseconds(timeout));
        return LIBUSB_ERROR_TIMEOUT;
    }
    return finish(LIBUSB_SUCCESS, static_cast<int>(moved));
}

void EmulatedUsbBus::scriptBulkIn(std::vector<uint8_t> message) {
    std::lock_guard lock(m_mutex);
    m_bulkInScript = std::move(message);
    // Starting a new script also resets the read count and forgets scripted failures, so
    // failBulkInRead has to be called after this method. The records returned by bulkIn are kept.
    m_bulkInPosition = 0;
    m_bulkInReads = 0;
    m_bulkInFailures.clear();
}

void EmulatedUsbBus::setBulkInEndless(bool endless) {
    std::lock_guard lock(m_mutex);
    m_bulkInEndless = endless;
}

void EmulatedUsbBus::failBulkInRead(int k, int code) {
    std::lock_guard lock(m_mutex);
    // k is the number of the read since the last scriptBulkIn, starting at 1. With k = 3 two reads
    // pass normally and the third returns the code.
    m_bulkInFailures[k] = code;
}

std::vector<BulkInRecord> EmulatedUsbBus::bulkIn() const {
    std::lock_guard lock(m_mutex);
    return m_bulkIn;
}

libusb_transfer* EmulatedUsbBus::alloc_transfer(int isoPackets) {
    std::lock_guard lock(m_mutex);
    // libusb places the isochronous packet descriptors directly behind the transfer structure, so
    // both need one allocation. It is zeroed, and a negative packet count is treated as none.
    const std::size_t bytes = sizeof(libusb_transfer) +
                              sizeof(libusb_iso_packet_descriptor) * static_cast<std::size_t>(std::max(isoPackets, 0));
    auto* transfer = static_cast<libusb_transfer*>(std::calloc(1, bytes));
    m_transfers.emplace(transfer, TransferState{});
    return transfer;
}

int EmulatedUsbBus::submit_transfer(libusb_transfer* transfer) {
    std::lock_guard lock(m_mutex);
    // Counts every attempt, including those refused below, and cancelCalls does the same.
    // submittedTransfers gives the number actually in flight.
    ++m_submitCalls;
    const auto it = m_transfers.find(transfer);
    if (it == m_transfers.end()) {
        ADD_FAILURE() << "submit_transfer: unknown transfer";
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    Handle* open = openHandle(transfer->dev_handle, "submit_transfer");
    if (!open) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // A transfer can be in flight once at a time. It may be submitted again from its own callback,
    // because deliverCompletion clears the flag before calling it.
    if (it->second.submitted) {
        return LIBUSB_ERROR_BUSY;
    }
    if (!open->token->instance->plugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (m_submitFault.fire()) {
        return m_submitFault.code;
    }
    // The context is stored so that only event handling on that same context completes the
    // transfer, and the device so that an unplug can end it. Any earlier cancel request is cleared
    // with it.
    it->second = {true, false, open->token->context, open->token->instance};
    m_changed.notify_all();
    return LIBUSB_SUCCESS;
}

int EmulatedUsbBus::cancel_transfer(libusb_transfer* transfer) {
    std::lock_guard lock(m_mutex);
    ++m_cancelCalls;
    const auto it = m_transfers.find(transfer);
    if (it == m_transfers.end()) {
        ADD_FAILURE() << "cancel_transfer: unknown transfer";
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (!it->second.submitted) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // Cancelling is just a request here, as in libusb: the transfer stays in flight until event
    // handling delivers its callback with the CANCELLED status. The buffer must stay valid until
    // then.
    it->second.cancelRequested = true;
    m_changed.notify_all();
    return LIBUSB_SUCCESS;
}

void EmulatedUsbBus::free_transfer(libusb_transfer* transfer) {
    std::lock_guard lock(m_mutex);
    if (transfer == nullptr) {
        return;
    }
    const auto it = m_transfers.find(transfer);
    if (it == m_transfers.end()) {
        ADD_FAILURE() << "free_transfer: unknown transfer";
        return;
    }
    // Freeing during flight is reported as a test failure, and the entry is removed all the same.
    // The data buffer is not touched and remains the caller's to free.
    EXPECT_FALSE(it->second.submitted) << "free_transfer of a transfer in flight";
    m_transfers.erase(it);
    std::free(transfer);
}

}  // namespace wq::test
