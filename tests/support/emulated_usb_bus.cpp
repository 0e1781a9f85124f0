#include "tests/support/emulated_usb_bus.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace wq::test {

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

struct EmulatedUsbBus::Token {
    Context* context = nullptr;
    Instance* instance = nullptr;
    int internalReferences = 0;  // the context's own while attached, one per pending notification
    int handleReferences = 0;
    int callerReferences = 0;
    bool freed = false;
};

struct EmulatedUsbBus::Handle {
    Token* token = nullptr;
    bool open = true;
};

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
    int delivering = 0;
};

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
    if (id < 1 || static_cast<std::size_t>(id) > m_instances.size()) {
        throw std::out_of_range("unknown emulated device id " + std::to_string(id));
    }
    return *m_instances[static_cast<std::size_t>(id - 1)];
}

const EmulatedUsbBus::Instance& EmulatedUsbBus::instance(DeviceId id) const {
    return const_cast<EmulatedUsbBus*>(this)->instance(id);
}

EmulatedUsbBus::Token* EmulatedUsbBus::tokenFor(Context& context, Instance& device) {
    auto it = context.tokens.find(device.id);
    if (it != context.tokens.end()) {
        return it->second;
    }
    auto token = std::make_unique<Token>();
    token->context = &context;
    token->instance = &device;
    token->internalReferences = device.plugged ? 1 : 0;
    Token* raw = token.get();
    m_tokens.push_back(std::move(token));
    context.tokens.emplace(device.id, raw);
    return raw;
}

void EmulatedUsbBus::release(Token& token) {
    if (token.internalReferences + token.handleReferences + token.callerReferences == 0) {
        token.freed = true;
    }
}

EmulatedUsbBus::DeviceId EmulatedUsbBus::plugLocked(const EmulatedDeviceSpec& spec, std::size_t position) {
    auto device = std::make_unique<Instance>();
    device->id = static_cast<DeviceId>(m_instances.size() + 1);
    device->spec = spec;
    device->address = m_nextAddress;
    m_nextAddress = static_cast<uint8_t>(m_nextAddress % 127 + 1);  // USB addresses are 1..127
    Instance* raw = device.get();
    m_instances.push_back(std::move(device));
    m_plugged.insert(m_plugged.begin() + static_cast<std::ptrdiff_t>(std::min(position, m_plugged.size())), raw);
    for (auto& context : m_contexts) {
        if (context->alive) {
            Token* token = tokenFor(*context, *raw);
            ++token->internalReferences;
            context->pending.push_back({LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, token});
        }
    }
    return raw->id;
}

void EmulatedUsbBus::unplugLocked(Instance& device) {
    if (!device.plugged) {
        ADD_FAILURE() << "emulated device " << device.id << " unplugged twice";
        return;
    }
    device.plugged = false;
    m_plugged.erase(std::find(m_plugged.begin(), m_plugged.end(), &device));
    for (auto& context : m_contexts) {
        auto it = context->tokens.find(device.id);
        if (!context->alive || it == context->tokens.end()) {
            continue;
        }
        Token* token = it->second;
        // The notification keeps the device alive until it is delivered; the context lets go.
        context->pending.push_back({LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, token});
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
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

bool EmulatedUsbBus::waitIdle(std::chrono::milliseconds timeout) const {
    return waitFor([this] {
        std::lock_guard lock(m_mutex);
        return std::all_of(m_contexts.begin(), m_contexts.end(), [](const auto& context) {
            return !context->alive || (context->pending.empty() && context->delivering == 0);
        });
    }, timeout);
}

// ---- checks on what the caller hands in ----------------------------------------------------

EmulatedUsbBus::Context* EmulatedUsbBus::liveContext(libusb_context* context, const char* call) {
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
            candidate->token->instance->stats.calls.emplace_back(call);
            return candidate.get();
        }
    }
    ADD_FAILURE() << call << ": unknown handle " << static_cast<void*>(handle);
    return nullptr;
}

bool EmulatedUsbBus::matches(int filterVendor, int filterProduct, const EmulatedDeviceSpec& spec) {
    return (filterVendor == LIBUSB_HOTPLUG_MATCH_ANY || filterVendor == spec.vendorId) &&
           (filterProduct == LIBUSB_HOTPLUG_MATCH_ANY || filterProduct == spec.productId);
}

// ---- UsbBackend: library and context -------------------------------------------------------

int EmulatedUsbBus::init(libusb_context** context) {
    std::lock_guard lock(m_mutex);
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
    int openHandles = 0;
    for (const auto& handle : m_handles) {
        openHandles += handle->open && handle->token->context == live ? 1 : 0;
    }
    EXPECT_EQ(openHandles, 0) << "libusb_exit with open device handles";
    for (auto& [id, token] : live->tokens) {
        EXPECT_EQ(token->callerReferences, 0)
            << "libusb_exit with references outstanding on emulated device " << id;
        token->freed = true;
    }
    EXPECT_EQ(live->delivering, 0) << "libusb_exit while notifications are being delivered";
    live->pending.clear();
    live->callbacks.clear();
    live->alive = false;
    m_changed.notify_all();
}

const libusb_version* EmulatedUsbBus::get_version() {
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
    if ((events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) && m_arrivalRegistrationFault.fire()) {
        return m_arrivalRegistrationFault.code;
    }
    if ((events & LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) && m_departureRegistrationFault.fire()) {
        return m_departureRegistrationFault.code;
    }
    const Context::Callback registered{m_nextCallbackHandle++, events, vendorId, productId, callback, userData};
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
                ++token->internalReferences;
                enumerated.push_back(token);
            }
        }
    }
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
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(m_mutex);
    m_eventThreadName = name;
    Context* live = liveContext(context, "handle_events_timeout_completed");
    if (!live) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout ? timeout->tv_sec : 0) +
                          std::chrono::microseconds(timeout ? timeout->tv_usec : 0);
    for (;;) {
        if (m_handleEventsFault.fire()) {
            return m_handleEventsFault.code;
        }
        if (!live->pending.empty()) {
            std::deque<PendingEvent> events;
            events.swap(live->pending);
            const std::vector<Context::Callback> callbacks = live->callbacks;
            ++live->delivering;
            lock.unlock();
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
                --event.token->internalReferences;
                release(*event.token);
            }
            --live->delivering;
            m_deliveredEvents += static_cast<int>(events.size());
            m_changed.notify_all();
            return LIBUSB_SUCCESS;
        }
        if (completed && std::atomic_ref<int>(*completed).load() != 0) {
            return LIBUSB_SUCCESS;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return LIBUSB_SUCCESS;
        }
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
    auto* devices = new libusb_device*[m_plugged.size() + 1];
    for (std::size_t i = 0; i < m_plugged.size(); ++i) {
        Token* token = tokenFor(*live, *m_plugged[i]);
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
    if (!m_lists.erase(list)) {
        ADD_FAILURE() << "free_device_list: unknown or already freed list";
        return;
    }
    if (unrefDevices) {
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
    if (emulated.openFault.fire()) {
        *handle = nullptr;
        return emulated.openFault.code;
    }
    if (!emulated.plugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    auto opened = std::make_unique<Handle>();
    opened->token = token;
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
    emulated.stats.calls.back() += "(" + std::to_string(index) + ")";
    if (auto fault = emulated.stringFaults.find(index); fault != emulated.stringFaults.end() && fault->second.fire()) {
        return fault->second.code;
    }
    if (!emulated.plugged) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const EmulatedDeviceSpec& spec = emulated.spec;
    const std::string* text = nullptr;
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
        return device->spec.fileDescriptor >= 0 && device->spec.fileDescriptor == systemDevice;
    });
    if (found == m_plugged.end()) {
        return LIBUSB_ERROR_IO;
    }
    Token* token = tokenFor(*live, **found);
    token->instance->stats.calls.emplace_back("wrap_sys_device");
    auto opened = std::make_unique<Handle>();
    opened->token = token;
    ++token->handleReferences;
    ++token->instance->stats.opens;
    *handle = reinterpret_cast<libusb_device_handle*>(opened.get());
    m_handles.push_back(std::move(opened));
    m_changed.notify_all();
    return LIBUSB_SUCCESS;
}

}  // namespace wq::test
