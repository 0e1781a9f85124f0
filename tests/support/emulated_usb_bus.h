// An in-process USB bus behind the USB backend seam: emulated devices that tests plug and unplug,
// hot-plug delivery, fault knobs, and bookkeeping of handles and references.
#pragma once

#include "tests/support/hang_guard.h"
#include "transport/platform/usb_backend.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace wq::test {

// For the fault knobs: fail every call from now on.
inline constexpr int kAlways = -1;

struct EmulatedDeviceSpec {
    uint16_t vendorId = 0x040E;
    uint16_t productId = 0xF408;
    uint8_t bus = 1;
    std::vector<uint8_t> ports{1};  // port chain from the root hub, e.g. {2, 4}: port 4 of the hub on root port 2
    uint8_t manufacturerIndex = 1;
    uint8_t productIndex = 2;
    uint8_t serialIndex = 3;
    std::string manufacturer = "Maker";
    std::string product = "Tracker";
    std::string serialNumber = "SN0001";
    int fileDescriptor = -1;  // wrap_sys_device finds the device by this descriptor
};

// One control transfer as the device saw it (the data stage of a host-to-device request).
struct ControlRecord {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    std::vector<uint8_t> data;
    unsigned int timeout_ms = 0;
};

// A scripted answer to the next control transfer.
struct ControlAnswer {
    enum class Kind { Count, Code, Hang };
    Kind kind = Kind::Count;
    int value = 0;
    static ControlAnswer count(int bytes) { return {Kind::Count, bytes}; }
    static ControlAnswer code(int libusbError) { return {Kind::Code, libusbError}; }
    // Sleeps the request's time-out on the installed clock, then LIBUSB_ERROR_TIMEOUT.
    static ControlAnswer hang() { return {Kind::Hang, 0}; }
};

// One bulk OUT transfer (a zero-length packet has empty data).
struct BulkOutRecord {
    unsigned char endpoint = 0;
    std::vector<uint8_t> data;
    unsigned int timeout_ms = 0;
    bool claimed = false;  // the vendor interface was claimed on the handle
    int64_t time_us = 0;   // the installed clock's time
};

// One synchronous bulk IN read on 0x81.
struct BulkInRecord {
    int length = 0;  // asked
    int transferred = 0;
    int result = 0;
    unsigned int timeout_ms = 0;
    bool claimed = false;  // the vendor interface was claimed on the handle
    int64_t time_us = 0;   // the installed clock's time when the read began
};

// Interface bookkeeping over all handles.
struct InterfaceStats {
    int claims = 0;    // successful claims
    int claimCalls = 0;
    int releases = 0;
    int detaches = 0;  // successful kernel-driver detaches
    int attaches = 0;  // successful re-attaches
    std::set<int> claimed;  // claimed now
};

struct EmulatedDeviceStats {
    int opens = 0;        // successful open and wrap_sys_device calls
    int closes = 0;
    int openHandles = 0;  // handles open now
    int references = 0;   // references taken by the caller (ref_device, get_device_list) not yet dropped
    std::vector<std::string> calls;  // every backend call that named this device, in order
};

// Thread-safe. Pointers handed out (contexts, devices, handles) are the bus's own objects cast to
// libusb's opaque types; they never reach libusb. A device object ("token") belongs to one
// context and is minted anew for each context; it stays valid while the context, a pending
// notification, an open handle or a caller's reference holds it, like libusb's devices. Misuse
// (unknown or freed pointers, double close, exit with open handles or references) fails the test.
class EmulatedUsbBus final : public FqSlam::platform::UsbBackend {
public:
    using DeviceId = int;  // one plug of one device; a replug gets a new id and a new address

    EmulatedUsbBus();
    ~EmulatedUsbBus() override;
    EmulatedUsbBus(const EmulatedUsbBus&) = delete;
    EmulatedUsbBus& operator=(const EmulatedUsbBus&) = delete;

    // ---- the test's side --------------------------------------------------------------------
    DeviceId plug(const EmulatedDeviceSpec& spec);
    std::vector<DeviceId> plugAll(const std::vector<EmulatedDeviceSpec>& specs);  // in one step
    void unplug(DeviceId id);
    // Replaces the device by another at the same place of the device list, in one step (the list
    // keeps its length); the new device keeps `spec` as given, so give it the same port chain.
    DeviceId swap(DeviceId id, const EmulatedDeviceSpec& spec);
    void setHotplugCapable(bool capable);  // what has_capability(LIBUSB_CAP_HAS_HOTPLUG) says

    // Fault knobs: the next `times` calls fail (kAlways: every call); 0 clears the knob.
    void failInit(int times, int code = LIBUSB_ERROR_OTHER);
    void failDescriptor(DeviceId id, int times, int code = LIBUSB_ERROR_IO);
    // code LIBUSB_SUCCESS makes open succeed without a handle.
    void failOpen(DeviceId id, int times, int code = LIBUSB_ERROR_ACCESS);
    void failString(DeviceId id, uint8_t index, int times, int code = LIBUSB_ERROR_PIPE);
    // event: LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED or _LEFT, the notification whose registration fails.
    void failHotplugRegistration(libusb_hotplug_event event, int times, int code = LIBUSB_ERROR_NO_MEM);
    // Also ends a handle_events call that is waiting at the moment.
    void failHandleEvents(int times, int code = LIBUSB_ERROR_IO);
    void failGetDevice(int times);  // get_device returns null

    // ---- the vendor channel --------------------------------------------------------------------
    // Control transfers: answers are taken in order; without one the transfer moves all its bytes.
    void scriptControl(std::vector<ControlAnswer> answers);
    void failControl(int times, int code = LIBUSB_ERROR_PIPE);
    std::vector<ControlRecord> controlTransfers() const;
    void clearControlTransfers();

    // Configuration: a video (0x0E) interface 0 and a vendor (0xFF) interface at `number`
    // (-1: no vendor interface).
    void setVendorInterface(int number);
    void failConfigDescriptor(int times, int code = LIBUSB_ERROR_IO);
    void failClaim(int times, int code = LIBUSB_ERROR_BUSY);
    // A kernel driver bound to every interface until detached.
    void setKernelDriverActive(bool active);
    void failDetach(int times, int code = LIBUSB_ERROR_ACCESS);
    InterfaceStats interfaces() const;

    // Bulk IN: a submitted transfer completes inside handle_events_timeout_completed, on the
    // calling thread, with the next queued payload (OVERFLOW when longer than the transfer) or
    // status. A cancel completes with CANCELLED at the next event pass, unplugging the device with
    // NO_DEVICE.
    void queuePayload(std::vector<uint8_t> payload);
    void queueStatus(libusb_transfer_status status);
    void failSubmit(int times, int code = LIBUSB_ERROR_IO);
    void setCancelNeverCompletes(bool never);
    std::size_t queuedCompletions() const;
    int submittedTransfers() const;  // in flight now
    int allocatedTransfers() const;  // not freed yet
    int submitCalls() const;
    int cancelCalls() const;
    // Until every queued completion has been delivered and its callback returned.
    bool waitCompletionsDelivered(std::chrono::milliseconds timeout = kHangGuard) const;

    // Synchronous bulk IN on 0x81, a scripted message (the device map): each read returns
    // min(asked, remaining) bytes of it; with nothing left it sleeps its time-out on the installed
    // clock, then returns LIBUSB_ERROR_TIMEOUT. A new script starts the read count over.
    void scriptBulkIn(std::vector<uint8_t> message);
    // The message never ends: after the script every read returns as many bytes as asked
    // (byte i of the stream is i mod 251 past the script).
    void setBulkInEndless(bool endless);
    // Read `k` (1 = the first after the script) fails with `code` and moves nothing.
    void failBulkInRead(int k, int code = LIBUSB_ERROR_IO);
    std::vector<BulkInRecord> bulkIn() const;

    // Bulk OUT: recorded; the next `times` transfers move `shortBy` bytes less, or fail.
    void shortBulkOut(int times, int shortBy);
    void failBulkOut(int times, int code = LIBUSB_ERROR_IO);
    std::vector<BulkOutRecord> bulkOut() const;
    void clearBulkOut();
    // Runs at the start of every bulk OUT transfer, on the sending thread, before the bus lock is
    // taken (it may use the knobs above, which then apply to that very transfer); empty = none.
    void onBulkOut(std::function<void()> hook);

    // ---- bookkeeping ------------------------------------------------------------------------
    EmulatedDeviceStats stats(DeviceId id) const;
    uint8_t address(DeviceId id) const;
    EmulatedDeviceSpec spec(DeviceId id) const;
    bool isPlugged(DeviceId id) const;
    std::vector<DeviceId> pluggedDevices() const;  // in device-list order
    int openHandleCount() const;  // over all devices and contexts
    int referenceCount() const;   // caller's references over all devices and contexts
    int contextsCreated() const;
    int liveContexts() const;
    int hotplugCallbackCount() const;  // registered in live contexts
    int deliveredEvents() const;       // hot-plug notifications delivered by handle_events
    std::string eventThreadName() const;  // OS name of the last thread that called handle_events

    // Waits without sleeping: re-checks `predicate` on every bus change and at least every
    // millisecond. False on time-out.
    bool waitFor(const std::function<bool()>& predicate,
                 std::chrono::milliseconds timeout = kHangGuard) const;
    // Until every pending hot-plug notification of every live context has been delivered.
    bool waitIdle(std::chrono::milliseconds timeout = kHangGuard) const;

    // ---- UsbBackend -------------------------------------------------------------------------
    int init(libusb_context** context) override;
    void exit(libusb_context* context) override;
    const libusb_version* get_version() override;
    int has_capability(uint32_t capability) override;
    const char* error_name(int errorCode) override;
    int hotplug_register_callback(libusb_context* context, int events, int flags, int vendorId,
                                  int productId, int deviceClass, libusb_hotplug_callback_fn callback,
                                  void* userData, libusb_hotplug_callback_handle* callbackHandle) override;
    void hotplug_deregister_callback(libusb_context* context,
                                     libusb_hotplug_callback_handle callbackHandle) override;
    int handle_events_timeout_completed(libusb_context* context, timeval* timeout, int* completed) override;
    ssize_t get_device_list(libusb_context* context, libusb_device*** list) override;
    void free_device_list(libusb_device** list, int unrefDevices) override;
    libusb_device* ref_device(libusb_device* device) override;
    void unref_device(libusb_device* device) override;
    int get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) override;
    uint8_t get_bus_number(libusb_device* device) override;
    uint8_t get_port_number(libusb_device* device) override;
    int get_port_numbers(libusb_device* device, uint8_t* portNumbers, int length) override;
    uint8_t get_device_address(libusb_device* device) override;
    int open(libusb_device* device, libusb_device_handle** handle) override;
    void close(libusb_device_handle* handle) override;
    libusb_device* get_device(libusb_device_handle* handle) override;
    int get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                    int length) override;
    int wrap_sys_device(libusb_context* context, intptr_t systemDevice, libusb_device_handle** handle) override;
    int get_active_config_descriptor(libusb_device* device, libusb_config_descriptor** config) override;
    void free_config_descriptor(libusb_config_descriptor* config) override;
    int claim_interface(libusb_device_handle* handle, int interfaceNumber) override;
    int release_interface(libusb_device_handle* handle, int interfaceNumber) override;
    int kernel_driver_active(libusb_device_handle* handle, int interfaceNumber) override;
    int detach_kernel_driver(libusb_device_handle* handle, int interfaceNumber) override;
    int attach_kernel_driver(libusb_device_handle* handle, int interfaceNumber) override;
    int control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                         uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout) override;
    int bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                      int* transferred, unsigned int timeout) override;
    libusb_transfer* alloc_transfer(int isoPackets) override;
    int submit_transfer(libusb_transfer* transfer) override;
    int cancel_transfer(libusb_transfer* transfer) override;
    void free_transfer(libusb_transfer* transfer) override;

private:
    struct Fault {
        int remaining = 0;
        int code = 0;
        bool fire();
    };
    struct Instance;
    struct Token;
    struct Handle;
    struct Context;
    struct PendingEvent {
        libusb_hotplug_event event;
        Token* token;
    };

    Instance& instance(DeviceId id);
    const Instance& instance(DeviceId id) const;
    Context* liveContext(libusb_context* context, const char* call);
    Token* liveToken(libusb_device* device, const char* call);
    Handle* openHandle(libusb_device_handle* handle, const char* call);
    Token* tokenFor(Context& context, Instance& instance);
    void release(Token& token);
    DeviceId plugLocked(const EmulatedDeviceSpec& spec, std::size_t position);
    void unplugLocked(Instance& instance);
    static bool matches(int filterVendor, int filterProduct, const EmulatedDeviceSpec& spec);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;

    std::deque<std::unique_ptr<Instance>> m_instances;  // index = DeviceId - 1
    std::vector<Instance*> m_plugged;                   // in device-list order
    std::deque<std::unique_ptr<Token>> m_tokens;
    std::deque<std::unique_ptr<Handle>> m_handles;
    std::deque<std::unique_ptr<Context>> m_contexts;
    std::set<libusb_device**> m_lists;
    uint8_t m_nextAddress = 1;
    int m_nextCallbackHandle = 1;
    bool m_hotplugCapable = true;
    int m_deliveredEvents = 0;
    std::string m_eventThreadName;

    Fault m_initFault;
    Fault m_arrivalRegistrationFault;
    Fault m_departureRegistrationFault;
    Fault m_handleEventsFault;
    Fault m_getDeviceFault;

    struct Completion {
        libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
        std::vector<uint8_t> payload;
    };
    struct TransferState {
        bool submitted = false;
        bool cancelRequested = false;
        Context* context = nullptr;
        Instance* device = nullptr;
    };
    bool deliverCompletion(Context* live, std::unique_lock<std::mutex>& lock);

    std::deque<ControlAnswer> m_controlAnswers;
    Fault m_controlFault;
    std::vector<ControlRecord> m_controls;
    int m_vendorInterface = 2;
    Fault m_configFault;
    std::set<libusb_config_descriptor*> m_configs;
    Fault m_claimFault;
    bool m_kernelDriverActive = false;
    std::set<int> m_detached;
    Fault m_detachFault;
    InterfaceStats m_interfaces;
    std::deque<Completion> m_completions;
    int m_delivering = 0;
    Fault m_submitFault;
    bool m_cancelNeverCompletes = false;
    std::map<libusb_transfer*, TransferState> m_transfers;
    int m_submitCalls = 0;
    int m_cancelCalls = 0;
    Fault m_bulkOutFault;
    Fault m_bulkOutShort;
    int m_bulkOutShortBy = 0;
    std::vector<BulkOutRecord> m_bulkOut;
    std::vector<uint8_t> m_bulkInScript;
    std::size_t m_bulkInPosition = 0;  // bytes of the stream handed out
    bool m_bulkInEndless = false;
    int m_bulkInReads = 0;
    std::map<int, int> m_bulkInFailures;  // read number -> code
    std::vector<BulkInRecord> m_bulkIn;
    bool vendorClaimed(const Handle& handle) const;
    int bulkInRead(std::unique_lock<std::mutex>& lock, Handle& handle, unsigned char* data, int length,
                   int* transferred, unsigned int timeout);
    std::function<void()> m_bulkOutHook;
};

// Installs a USB backend process-wide for the lifetime of the object; create it before any engine.
class ScopedUsbBackend {
public:
    explicit ScopedUsbBackend(FqSlam::platform::UsbBackend& backend) { FqSlam::platform::setUsbBackend(&backend); }
    ~ScopedUsbBackend() { FqSlam::platform::setUsbBackend(nullptr); }
    ScopedUsbBackend(const ScopedUsbBackend&) = delete;
    ScopedUsbBackend& operator=(const ScopedUsbBackend&) = delete;
};

}  // namespace wq::test
