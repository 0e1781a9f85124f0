/*
 * Forwards the public channel interface to UVC_Private, which holds all state and the frame
 * thread. Only the members that could stop the frame thread from within one of its own callbacks
 * do more: attachUsb and detachUsb refuse such a call, and the destructor hands the engine over to
 * the thread.
 */
#include "transport/uvc/include/uvc.h"

#include "transport/uvc/src/uvc_log.h"
#include "transport/uvc/src/uvc_private.h"

namespace FqSlam {

namespace log = wq::uvc::log;

// When attach throws, the constructor fails and the engine is destroyed with it. No callback
// exists yet, so no thread starts here.
UVC::UVC(std::shared_ptr<HID> hid) : m_p(std::make_unique<UVC_Private>()) { m_p->attach(std::move(hid)); }

UVC::~UVC() {
    log::trace("delete UVC");
    m_p->stop();
    // Inside a callback the engine is still in use further up the stack, so it must outlive this
    // object; run() destroys it when the thread ends. The raw pointer is fetched first because the
    // move empties m_p.
    if (m_p->onFrameThread()) {
        UVC_Private* engine = m_p.get();
        engine->releaseOnFrameThreadExit(std::move(m_p));
    }
}

void UVC::attachUsb(std::shared_ptr<HID> hid) {
    // Attaching joins the frame thread, which a thread cannot do to itself.
    if (m_p->onFrameThread()) {
        log::error("UVC::attachUsb called from a UVC callback: ignored");
        return;
    }
    m_p->attach(std::move(hid));
}

void UVC::detachUsb() {
    if (m_p->onFrameThread()) {
        log::error("UVC::detachUsb called from a UVC callback: ignored");
        return;
    }
    m_p->detach();
}

libusb_context* UVC::getContext() const { return m_p->context(); }
libusb_device_handle* UVC::getHandle() const { return m_p->handle(); }
std::shared_ptr<HID> UVC::hid() const { return m_p->hid(); }
std::shared_ptr<spdlog::logger> UVC::getLogger() const { return log::getLogger(); }

UVC::Mode UVC::mode() const { return m_p->mode(); }
void UVC::setMode(const Mode& mode) { m_p->setMode(mode); }
UVC::RgbResolution UVC::rgbResolution() const { return m_p->rgbResolution(); }
void UVC::setRgbResolution(const RgbResolution& resolution) { m_p->setRgbResolution(resolution); }
UVC::StereoMode UVC::stereoMode() const { return m_p->stereoMode(); }
void UVC::setStereoMode(StereoMode mode) { m_p->setStereoMode(mode); }
void UVC::setStereoResolutionMode(ResolutionMode resolution) { m_p->setStereoResolutionMode(resolution); }
ResolutionMode UVC::stereoResolutionMode() const { return m_p->stereoResolution(); }

int UVC::registerStereoCallback(StereoCallback callback) { return m_p->registerStereoCallback(std::move(callback)); }
bool UVC::unregisterStereoCallback(int id) { return m_p->unregisterStereoCallback(id); }
int UVC::registerRgbCallback(RgbCallback callback) { return m_p->registerRgbCallback(std::move(callback)); }
bool UVC::unregisterRgbCallback(int id) { return m_p->unregisterRgbCallback(id); }

bool UVC::waitForStarted(int64_t timeout_us) const { return m_p->waitForStarted(timeout_us); }

std::string UVC::version() { return "2.0.0-1"; }

void UVC::init() { m_p->setStereoMode(DATA); }

void UVC::restore() {
    // start() also restarts a thread that already runs.
    if (m_p->numSlots() > 0) {
        m_p->start();
    }
}

}  // namespace FqSlam
