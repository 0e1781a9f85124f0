// The production USB backend: every call forwards to libusb-1.0.
#include "transport/platform/usb_backend.h"

#include "transport/platform/installed.h"

namespace FqSlam::platform {

UsbBackend::~UsbBackend() = default;

namespace {

// Keeps no state and adds no checks: arguments, return codes and ownership pass through as they
// are, so callers handle libusb's negative error codes and pair each acquiring call with its
// release.
class LibusbBackend final : public UsbBackend {
public:
    // On success the context written here has to be given to exit() later, after its device
    // handles are closed.
    int init(libusb_context** context) override { return libusb_init(context); }
    void exit(libusb_context* context) override { libusb_exit(context); }
    const libusb_version* get_version() override { return libusb_get_version(); }
    int has_capability(uint32_t capability) override { return libusb_has_capability(capability); }
    const char* error_name(int errorCode) override { return libusb_error_name(errorCode); }

    // With LIBUSB_HOTPLUG_ENUMERATE the callback can already run for attached devices before this
    // returns, so whatever `userData` points to must be ready beforehand. Later events arrive on
    // the thread that handles events.
    int hotplug_register_callback(libusb_context* context, int events, int flags, int vendorId,
                                  int productId, int deviceClass, libusb_hotplug_callback_fn callback,
                                  void* userData, libusb_hotplug_callback_handle* callbackHandle) override {
        return libusb_hotplug_register_callback(context, events, flags, vendorId, productId,
                                                deviceClass, callback, userData, callbackHandle);
    }
    void hotplug_deregister_callback(libusb_context* context,
                                     libusb_hotplug_callback_handle callbackHandle) override {
        libusb_hotplug_deregister_callback(context, callbackHandle);
    }
    // `completed` may be null. Otherwise libusb checks it again once it holds the event lock, so a
    // completion handled by another thread does not leave this one waiting for the full timeout.
    int handle_events_timeout_completed(libusb_context* context, timeval* timeout,
                                        int* completed) override {
        return libusb_handle_events_timeout_completed(context, timeout, completed);
    }

    // Returns the device count or a negative error, so test the sign before using the list.
    ssize_t get_device_list(libusb_context* context, libusb_device*** list) override {
        return libusb_get_device_list(context, list);
    }
    // A nonzero `unrefDevices` also drops the reference the list holds on each device; call
    // ref_device first on a device that is to be kept.
    void free_device_list(libusb_device** list, int unrefDevices) override {
        libusb_free_device_list(list, unrefDevices);
    }
    libusb_device* ref_device(libusb_device* device) override { return libusb_ref_device(device); }
    void unref_device(libusb_device* device) override { libusb_unref_device(device); }
    int get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) override {
        return libusb_get_device_descriptor(device, descriptor);
    }
    uint8_t get_bus_number(libusb_device* device) override { return libusb_get_bus_number(device); }
    uint8_t get_port_number(libusb_device* device) override { return libusb_get_port_number(device); }
    // Returns how many ports were written, root side first: port 4 of a hub on root port 2 gives
    // {2, 4} and 2. An array that is too short gives an error, not a partial chain.
    int get_port_numbers(libusb_device* device, uint8_t* portNumbers, int length) override {
        return libusb_get_port_numbers(device, portNumbers, length);
    }
    uint8_t get_device_address(libusb_device* device) override {
        return libusb_get_device_address(device);
    }

    int open(libusb_device* device, libusb_device_handle** handle) override {
        return libusb_open(device, handle);
    }
    void close(libusb_device_handle* handle) override { libusb_close(handle); }
    // Adds no reference, so the pointer is good while the handle stays open unless the caller
    // takes a reference of its own.
    libusb_device* get_device(libusb_device_handle* handle) override { return libusb_get_device(handle); }
    // Returns the string's length or a negative error. Index 0 is refused, because in a device
    // descriptor it means that there is no such string.
    int get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                    int length) override {
        return libusb_get_string_descriptor_ascii(handle, index, data, length);
    }
    // Closing the resulting handle leaves `systemDevice` open; whoever opened the descriptor still
    // has to close it.
    int wrap_sys_device(libusb_context* context, intptr_t systemDevice,
                        libusb_device_handle** handle) override {
        return libusb_wrap_sys_device(context, systemDevice, handle);
    }

    // Fails for a device in the unconfigured state. On success the descriptor belongs to the
    // caller until it goes to free_config_descriptor.
    int get_active_config_descriptor(libusb_device* device, libusb_config_descriptor** config) override {
        return libusb_get_active_config_descriptor(device, config);
    }
    void free_config_descriptor(libusb_config_descriptor* config) override {
        libusb_free_config_descriptor(config);
    }
    int claim_interface(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_claim_interface(handle, interfaceNumber);
    }
    int release_interface(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_release_interface(handle, interfaceNumber);
    }
    // Three outcomes: 1 for active, 0 for none and negative for an error, so the result must not
    // be read as a plain bool.
    int kernel_driver_active(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_kernel_driver_active(handle, interfaceNumber);
    }
    // Comes before claim_interface, which fails while a kernel driver holds the interface;
    // attaching again comes after release_interface.
    int detach_kernel_driver(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_detach_kernel_driver(handle, interfaceNumber);
    }
    int attach_kernel_driver(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_attach_kernel_driver(handle, interfaceNumber);
    }

    // The top bit of `requestType` sets the direction: 0x80 set reads into `data`, clear sends
    // from it. Returns the bytes moved or a negative error.
    int control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                         uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout) override {
        return libusb_control_transfer(handle, requestType, request, value, index, data, length, timeout);
    }
    // Unlike control_transfer, success is 0 and the byte count goes to `transferred`. Check that
    // count after a time-out too, as part of the data may have moved.
    int bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                      int* transferred, unsigned int timeout) override {
        return libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeout);
    }

    libusb_transfer* alloc_transfer(int isoPackets) override { return libusb_alloc_transfer(isoPackets); }
    int submit_transfer(libusb_transfer* transfer) override { return libusb_submit_transfer(transfer); }
    // Only asks for the cancellation. The transfer's callback still runs later, so the transfer
    // and its buffer must stay alive until then, and free_transfer has to wait for it.
    int cancel_transfer(libusb_transfer* transfer) override { return libusb_cancel_transfer(transfer); }
    void free_transfer(libusb_transfer* transfer) override { libusb_free_transfer(transfer); }
};

// The unnamed namespace keeps this apart from the HID seam's object of the same name.
constinit Installed<UsbBackend, LibusbBackend> g_backend;

}  // namespace

UsbBackend& usbBackend() { return g_backend.get(); }

void setUsbBackend(UsbBackend* backend) { g_backend.set(backend); }

}  // namespace FqSlam::platform
