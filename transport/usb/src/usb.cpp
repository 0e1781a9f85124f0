/*
 * Forwards the public discovery interface to a single USB_Private engine that each USB object
 * creates and owns, which keeps the engine's type out of the public header. Discovery runs from
 * construction or a later start() until stop() or destruction. The logger and version text do not
 * come from the engine.
 */
#include "transport/usb/include/usb.h"

#include "transport/usb/src/usb_log.h"
#include "transport/usb/src/usb_private.h"

namespace FqSlam {

// With `start` true, discovery begins before the caller can add callbacks or device types; pass
// false to register them first and then call start().
USB::USB(bool start) : m_engine(std::make_unique<USB_Private>()) {
    if (start) {
        m_engine->start();
    }
}

// Defined here because deleting the engine through unique_ptr needs the complete USB_Private type.
USB::~USB() {
    wq::usb::log::trace("delete USB");
    m_engine->stop();
}

void USB::start() { m_engine->start(); }
void USB::stop() { m_engine->stop(); }

int USB::registerPlugCallback(DeviceCallback callback) {
    return m_engine->registerPlugCallback(std::move(callback));
}
int USB::registerUnPlugCallback(DeviceCallback callback) {
    return m_engine->registerUnPlugCallback(std::move(callback));
}
bool USB::unregisterPlugCallback(int id) { return m_engine->unregisterPlugCallback(id); }
bool USB::unregisterUnPlugCallback(int id) { return m_engine->unregisterUnPlugCallback(id); }

void USB::setCustomSerialNumberOverride(SerialNumberOverride serialNumberOverride) {
    m_engine->setCustomSerialNumberOverride(std::move(serialNumberOverride));
}
void USB::addDeviceType(int vendorId, int productId) { m_engine->addDeviceType(vendorId, productId); }

std::map<std::string, USB_Device> USB::getDeviceList() { return m_engine->getDeviceList(); }
int USB::getPluggedDeviceCount() { return m_engine->getPluggedDeviceCount(); }

USB_Device USB::wrapDevice(int fileDescriptor) { return m_engine->wrapDevice(fileDescriptor); }
bool USB::unwrapDevice(int fileDescriptor, USB_Device& out) {
    return m_engine->unwrapDevice(fileDescriptor, out);
}

std::shared_ptr<spdlog::logger> USB::getLogger() { return wq::usb::log::getLogger(); }

std::string USB::version() { return "1.6.0-1"; }

}  // namespace FqSlam
