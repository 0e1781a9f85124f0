// The seam between the transport libraries and libusb-1.0: one virtual per libusb call, with
// libusb's own types and return codes, and the process-wide accessor for the installed backend.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <sys/types.h>

namespace FqSlam::platform {

// Each member forwards to the libusb function of the same name (libusb_<member>) in the
// production backend. Transports never call libusb directly, so tests can plug an emulated bus.
class UsbBackend {
public:
    virtual ~UsbBackend();

    virtual int init(libusb_context** context) = 0;
    virtual void exit(libusb_context* context) = 0;
    virtual const libusb_version* get_version() = 0;
    virtual int has_capability(uint32_t capability) = 0;
    virtual const char* error_name(int errorCode) = 0;

    virtual int hotplug_register_callback(libusb_context* context, int events, int flags,
                                          int vendorId, int productId, int deviceClass,
                                          libusb_hotplug_callback_fn callback, void* userData,
                                          libusb_hotplug_callback_handle* callbackHandle) = 0;
    virtual void hotplug_deregister_callback(libusb_context* context,
                                             libusb_hotplug_callback_handle callbackHandle) = 0;
    virtual int handle_events_timeout_completed(libusb_context* context, timeval* timeout,
                                                int* completed) = 0;

    virtual ssize_t get_device_list(libusb_context* context, libusb_device*** list) = 0;
    virtual void free_device_list(libusb_device** list, int unrefDevices) = 0;
    virtual libusb_device* ref_device(libusb_device* device) = 0;
    virtual void unref_device(libusb_device* device) = 0;
    virtual int get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) = 0;
    virtual uint8_t get_bus_number(libusb_device* device) = 0;
    virtual uint8_t get_port_number(libusb_device* device) = 0;
    virtual int get_port_numbers(libusb_device* device, uint8_t* portNumbers, int length) = 0;
    virtual uint8_t get_device_address(libusb_device* device) = 0;

    virtual int open(libusb_device* device, libusb_device_handle** handle) = 0;
    virtual void close(libusb_device_handle* handle) = 0;
    virtual libusb_device* get_device(libusb_device_handle* handle) = 0;
    virtual int get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                            unsigned char* data, int length) = 0;
    virtual int wrap_sys_device(libusb_context* context, intptr_t systemDevice,
                                libusb_device_handle** handle) = 0;

    // Configuration, interfaces and kernel drivers.
    virtual int get_active_config_descriptor(libusb_device* device, libusb_config_descriptor** config) = 0;
    virtual void free_config_descriptor(libusb_config_descriptor* config) = 0;
    virtual int claim_interface(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int release_interface(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int kernel_driver_active(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int detach_kernel_driver(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int attach_kernel_driver(libusb_device_handle* handle, int interfaceNumber) = 0;

    // Synchronous transfers.
    virtual int control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                                 uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                                 unsigned int timeout) = 0;
    virtual int bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                              int length, int* transferred, unsigned int timeout) = 0;

    // Asynchronous transfers; completions run inside handle_events_timeout_completed.
    virtual libusb_transfer* alloc_transfer(int isoPackets) = 0;
    virtual int submit_transfer(libusb_transfer* transfer) = 0;
    virtual int cancel_transfer(libusb_transfer* transfer) = 0;
    virtual void free_transfer(libusb_transfer* transfer) = 0;
};

// The backend every transport object uses; libusb unless a test installed another one. Objects
// pick it up when they are created, so install a backend before creating any engine.
UsbBackend& usbBackend();

// Installs `backend` process-wide (nullptr restores libusb). The caller keeps it alive while in use.
void setUsbBackend(UsbBackend* backend);

}  // namespace FqSlam::platform
