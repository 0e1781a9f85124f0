// The USB discovery engine behind FqSlam::USB: libusb context, discovery and event threads, the
// accepted device types, the registry keyed by serial number, and the plug/unplug callback lists.
#pragma once

#include "transport/platform/clock.h"
#include "transport/platform/usb_backend.h"
#include "transport/usb/include/usb.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace FqSlam {

// Lock order: m_stateMutex (held while stop joins the discovery thread, which never takes it);
// then m_deviceTypesMutex before m_arrivalsMutex (enumerated arrivals are queued while the types
// are registered). m_devicesMutex is held while plug and unplug callbacks run; an application
// lock taken inside those callbacks comes after it. m_connectionsMutex and m_overrideMutex are
// leaves.
class USB_Private {
public:
    struct DeviceType {
        int32_t vendorId = 0;
        int32_t productId = 0;
        libusb_hotplug_callback_handle hotplugHandle = 0;  // arrival notification, 0 when none
        libusb_hotplug_callback_handle unplugHandle = 0;   // departure notification, 0 when none
    };

    // What the port cache keeps under a location key: the serial number and the device it was
    // read from, so a different device later found on the same port is not taken for it.
    struct PortEntry {
        std::string serialNumber;
        uint8_t address = 0;  // USB device address, new on every plug
        libusb_context* context = nullptr;
        libusb_device* device = nullptr;
    };

    USB_Private();
    virtual ~USB_Private();
    USB_Private(const USB_Private&) = delete;
    USB_Private& operator=(const USB_Private&) = delete;

    void start();
    void stop();
    bool started();

    int registerPlugCallback(USB::DeviceCallback callback);
    int registerUnPlugCallback(USB::DeviceCallback callback);
    bool unregisterPlugCallback(int id);
    bool unregisterUnPlugCallback(int id);
    // Connected plug callbacks plus connected unplug callbacks.
    std::size_t numSlots();

    void setCustomSerialNumberOverride(USB::SerialNumberOverride serialNumberOverride);
    void addDeviceType(int vendorId, int productId);

    std::map<std::string, USB_Device> getDeviceList();
    int getPluggedDeviceCount();

    USB_Device wrapDevice(int fileDescriptor);
    bool unwrapDevice(int fileDescriptor, USB_Device& out);

private:
    using PortCache = std::map<std::string, PortEntry>;
    using Signal = boost::signals2::signal<void(USB_Device)>;

    void run();
    void runHotplug(libusb_context* context);
    void runScan(libusb_context* context);
    void scanPass(libusb_context* context);
    void runEvents(libusb_context* context);
    void startEventThread(libusb_context* context);
    void stopEventThread();
    void clearStopRequest();
    void exitLibusb();

    bool registerCallbacks(libusb_context* context, DeviceType& type);
    void deregisterCallbacks(libusb_context* context, DeviceType& type);
    static int LIBUSB_CALL hotplugCallback(libusb_context* context, libusb_device* device,
                                           libusb_hotplug_event event, void* engine);
    static int LIBUSB_CALL unplugCallback(libusb_context* context, libusb_device* device,
                                          libusb_hotplug_event event, void* engine);
    void processArrivals(const PortCache& snapshot);
    void processDepartures();
    void dropQueuedEvents();

    bool readDescriptor(USB_Device& record, libusb_device_descriptor& descriptor);
    bool readStrings(USB_Device& record, libusb_device_handle* handle,
                     const libusb_device_descriptor& descriptor);
    bool openAndCheckUsbDevice(USB_Device& record, bool checkType);
    std::string locationKey(libusb_device* device);
    void chooseSerialNumber(USB_Device& record, const PortEntry* trustedEntry);
    bool registerUsbDevice(const USB_Device& record);
    void closeByDevice(libusb_device* device);
    void closeByRecord(const USB_Device& record);
    void closeByRecordLocked(const USB_Device& record);
    void closeDepartedFromPort(const PortEntry& entry, libusb_context* context);
    void closeAll();

    void emit(Signal& signal, const USB_Device& record, const char* kind);
    bool refusedInCallback(const char* operation) const;

    platform::UsbBackend& m_usb;
    platform::Clock& m_clock;

    Signal m_plugSignal;
    Signal m_unplugSignal;
    std::mutex m_connectionsMutex;  // guards the two tables and the two counters
    std::map<int, boost::signals2::connection> m_plugConnections;
    std::map<int, boost::signals2::connection> m_unplugConnections;
    int32_t m_plugCallbackId = 0;
    int32_t m_unplugCallbackId = 0;

    std::mutex m_devicesMutex;
    std::map<std::string, USB_Device> m_devices;

    std::mutex m_stateMutex;
    std::thread m_thread;
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_stopRequested{true};
    std::atomic<libusb_context*> m_context{nullptr};

    std::thread m_eventThread;
    std::atomic<bool> m_eventStop{true};
    int m_eventCompleted = 0;  // read by libusb; written through std::atomic_ref

    std::mutex m_arrivalsMutex;
    std::vector<USB_Device> m_arrivals;  // each holds a device reference taken by the handler
    std::mutex m_departuresMutex;
    std::vector<libusb_device*> m_departures;

    std::mutex m_overrideMutex;
    USB::SerialNumberOverride m_serialNumberOverride;

    std::mutex m_deviceTypesMutex;
    std::vector<DeviceType> m_deviceTypes;

    PortCache m_serialCache;  // discovery thread only
};

}  // namespace FqSlam
