// The VSC facade: binding and replug restore, the stream commands, and the settings sent as camera
// control blocks or HID commands or kept in the engine.
#include "transport/vsc/include/vsc.h"

#include "transport/hid/include/hid.h"
#include "transport/hid/include/version.h"
#include "transport/platform/usb_backend.h"
#include "transport/vsc/src/vsc_callback_ids.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>

namespace FqSlam {

namespace log = wq::vsc::log;
using namespace std::chrono_literals;

namespace {

constexpr uint8_t kStereoInterface = 14;
constexpr uint8_t kTransferModeControl = 7;
// Used while the engine's m_camera_control_7 is negative, which stands for no chosen mode.
constexpr int kDefaultTransferMode = 2;
constexpr uint8_t kSonyTofSelector = 5;
constexpr int kHidReplyLength = 63;

// Lays out the start shared by the control blocks: selector in byte 0, control in byte 1, value in
// byte 2. Selector is cut to one byte. Callers with wider arguments write them over the later
// bytes afterwards.
wqusb_data_t block(int selector, uint8_t control, uint8_t value = 0) {
    wqusb_data_t data;
    data.bytes[0] = static_cast<uint8_t>(selector);
    data.bytes[1] = control;
    data.bytes[2] = value;
    return data;
}

// Copied bytewise because the offsets in use, such as 2, 6 and 10, need not be aligned for a
// 32-bit store. The caller must leave four bytes of room after the offset.
void putInt32(wqusb_data_t& data, std::size_t offset, int32_t value) {
    std::memcpy(data.bytes + offset, &value, sizeof value);  // little-endian host
}

// An exposure time in ms as the device's µs count; empty when it does not fit 32 bits.
std::optional<int32_t> exposureMicroseconds(float time_ms) {
    // NaN and infinity have to go first: NaN would pass both range comparisons below, and
    // converting it to an integer is undefined.
    if (!std::isfinite(time_ms)) {
        return std::nullopt;
    }
    // Computed in double, so that values near the 32-bit limits are compared exactly. The fraction
    // is dropped, not rounded: 12.5 ms gives 12500, while 33.3 ms, stored as a float slightly
    // below that, gives 33299.
    const double micro = std::trunc(static_cast<double>(time_ms) * 1000.0);
    if (micro < std::numeric_limits<int32_t>::min() || micro > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(micro);
}

// The codes have gaps, so the resolution number cannot be sent as it is: 3 becomes 4, 4 becomes 5
// and 5 becomes 8. Any other number falls to code 0.
uint8_t rgbResolutionCode(int resolution) {
    switch (resolution) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 5;
    case 5: return 8;
    default: return 0;
    }
}

// Modes 0, 1 and 3 pass unchanged and every other number is sent as 2, so an unknown mode is
// replaced and not refused.
uint8_t tofStreamModeCode(int mode) { return mode == 0 || mode == 1 || mode == 3 ? static_cast<uint8_t>(mode) : 2; }

// Rounds down to a multiple of 5 and then limits the result to 5 through 30: 17 gives 15, 3 gives
// 5 and 60 gives 30.
uint8_t tofRate(int fps) { return static_cast<uint8_t>(std::clamp(5 * (fps / 5), 5, 30)); }

}  // namespace

// ---- construction and binding --------------------------------------------------------------------

VSC::VSC(std::shared_ptr<HID> hid)
    : m_engine(std::make_unique<VSC_Private>()), m_callbacks(std::make_unique<VscCallbackIds>()) {
    attachUsb(std::move(hid));
}

VSC::VSC(libusb_context* context, libusb_device_handle* handle)
    : m_engine(std::make_unique<VSC_Private>()), m_callbacks(std::make_unique<VscCallbackIds>()) {
    attachUsb(context, handle);
}

// Builds the engine without binding a device or starting it; a later attachUsb does both.
VSC::VSC(bool) : m_engine(std::make_unique<VSC_Private>()), m_callbacks(std::make_unique<VscCallbackIds>()) {}

// The device is detached and the play file closed before the engine goes, whichever thread runs
// this. On any thread but the publisher's, the engine is then destroyed as an ordinary member.
VSC::~VSC() {
    detachUsb();
    m_playFile.close();
    if (m_engine->onPublisherThread()) {
        // Destroyed from one of its callbacks: the publisher thread cannot join itself, so it takes
        // the engine along and deletes it when the callback has returned.
        VSC_Private* engine = m_engine.get();
        // The raw pointer keeps the engine reachable for this call while m_engine hands over its
        // ownership in the argument.
        engine->releaseOnPublisherExit(std::move(m_engine));
    }
}

// All checks come before the bind, so a throw leaves the engine with the empty binding that
// detachUsb made, not with half of a new one.
void VSC::bindChecked(libusb_context* context, libusb_device_handle* handle, std::shared_ptr<HID> hid) {
    if (context == nullptr) {
        throw std::runtime_error("Invalid libusb context");
    }
    if (handle == nullptr) {
        throw std::runtime_error("Invalid libusb handle");
    }
    libusb_device* device = platform::usbBackend().get_device(handle);
    if (device == nullptr) {
        throw std::runtime_error("Failed to get device");
    }
    m_engine->bind(context, device, handle, std::move(hid));
}

void VSC::attachUsb(std::shared_ptr<HID> hid) {
    detachUsb();
    // Both pointers are read before the move below, since argument evaluation order would not
    // guarantee that hid is still filled. A null hid ends as the invalid context exception in
    // bindChecked.
    libusb_context* context = hid ? hid->getContext() : nullptr;
    libusb_device_handle* handle = hid ? hid->getHandle() : nullptr;
    bindChecked(context, handle, std::move(hid));
    log::debug("before FqSlam::VSC::attachUsb init");
    init();
    log::debug("after FqSlam::VSC::attachUsb init");
    restore();
    log::debug("after FqSlam::VSC::attachUsb restore");
}

void VSC::attachUsb(libusb_context* context, libusb_device_handle* handle) {
    detachUsb();
    std::cout << "VSC without HID support" << std::endl;
    // With a null HID the settings that need a HID command return false, while the camera-control
    // settings still go through the engine.
    bindChecked(context, handle, nullptr);
    init();
    restore();
}

void VSC::detachUsb() {
    log::debug("FqSlam::VSC::detachUsb");
    // Playing stops before the binding is cleared. The HID is passed back in, so hid() keeps
    // returning it between a detach and the next attach.
    stopPlay();
    // The discovery closes the handle on unplug: nothing may reach it until the next attach.
    m_engine->bind(nullptr, nullptr, nullptr, m_engine->hid());
}

void VSC::init() {
    log::debug(" FqSlam::VSC::init: vsc is running: {}", m_engine->running());
    if (const std::shared_ptr<HID> hid = m_engine->hid()) {
        // Strictly newer than 0.8.2, so 0.8.2 itself gives false. Without a HID the flag keeps the
        // value it had.
        m_engine->m_rgb_codec_header = hid->softwareVersion() > Version(0, 8, 2);
    }
    // The result is not looked at: a transfer mode that cannot be sent does not keep the engine
    // from starting.
    updateVSCTransferMode();
    if (!m_engine->running()) {
        m_engine->start();
    }
}

// Starts again the streams whose enabled flags are still set in the engine, with the format and
// frame indexes kept there. The single starts' results are ignored, so one stream that fails does
// not hold back those after it. With no flag set, nothing is started.
void VSC::restore() {
    VSC_Private& e = *m_engine;
    const bool any = e.anyStreamEnabled();
    log::debug("FqSlam::VSC::restore anyStreamEnabled: {}", any);
    if (!any) {
        return;
    }
    // One bounded start for all streams: each start would otherwise wait for a reader that cannot
    // claim the interface.
    if (!e.running() && !e.start()) {
        log::error("VSC restore: engine not started");
        return;
    }
    if (e.m_cnn_enabled) {
        e.startCnnStreaming();
    }
    // Both RGB cameras restart with the same format and frame indexes, since the engine holds one
    // pair for the two; only the camera number differs.
    if (e.m_rgb_enabled) {
        e.startRgbStreaming(e.m_rgb_format_index, e.m_rgb_frame_index, 0);
    }
    if (e.m_rgb2_enabled) {
        e.startRgbStreaming(e.m_rgb_format_index, e.m_rgb_frame_index, 1);
    }
    if (e.m_tof_enabled) {
        e.startTofStreaming(e.m_tof_format_index, e.m_tof_frame_index);
    }
    if (e.m_stereo_enabled) {
        e.startStereoStreaming();
    }
    if (e.m_stereo_b_enabled) {
        e.startStereoBStreaming();
    }
    if (e.m_eyetracking_enabled) {
        e.startEyetrackingStreaming();
    }
    if (e.m_sgbm_enabled) {
        // A copy is passed because a successful start stores its block in m_sgbm_config; handing
        // over the member's own address would make source and destination the same object.
        const sgbm_config kept = e.m_sgbm_config;
        e.startStereoDepthStreaming(e.m_sgbm_type, &kept);
    }
    if (e.m_audio_enabled) {
        e.startAudioStreaming();
    }
    if (e.m_speaker_enabled) {
        e.startSpeakerStreaming();
    }
    if (e.m_thermal_enabled) {
        e.startThermalStreaming();
    }
    if (e.m_edge_loc_enabled) {
        e.startEdgeLocStreaming();
    }
}

libusb_context* VSC::getContext() const { return m_engine->context(); }
libusb_device_handle* VSC::getHandle() const { return m_engine->handle(); }
std::shared_ptr<HID> VSC::hid() const { return m_engine->hid(); }
std::shared_ptr<spdlog::logger> VSC::getLogger() const { return log::getLogger(); }
int VSC::getVscThreadId() const { return m_engine->getVscThreadId(); }

// ---- stream commands -----------------------------------------------------------------------------

bool VSC::startRgbStreaming(uint8_t formatIndex, uint8_t frameIndex, uint8_t camera) { return m_engine->startRgbStreaming(formatIndex, frameIndex, camera); }
bool VSC::stopRgbStreaming(uint8_t camera) { return m_engine->stopRgbStreaming(camera); }
bool VSC::startTofStreaming(uint8_t formatIndex, uint8_t frameIndex) { return m_engine->startTofStreaming(formatIndex, frameIndex); }
bool VSC::stopTofStreaming() { return m_engine->stopTofStreaming(); }
bool VSC::startAudioStreaming() { return m_engine->startAudioStreaming(); }
bool VSC::stopAudioStreaming() { return m_engine->stopAudioStreaming(); }
bool VSC::setAudioParameters(const audio_arg_t* parameters) { return m_engine->setAudioParameters(parameters); }
bool VSC::startSpeakerStreaming() { return m_engine->startSpeakerStreaming(); }
bool VSC::stopSpeakerStreaming() { return m_engine->stopSpeakerStreaming(); }
bool VSC::startStereoDepthStreaming(SGBM_TYPE type, const sgbm_config* config) { return m_engine->startStereoDepthStreaming(type, config); }
bool VSC::stopStereoDepthStreaming(SGBM_TYPE type) { return m_engine->stopStereoDepthStreaming(type); }
bool VSC::startEyetrackingStreaming() { return m_engine->startEyetrackingStreaming(); }
bool VSC::stopEyetrackingStreaming() { return m_engine->stopEyetrackingStreaming(); }
bool VSC::startThermalStreaming() { return m_engine->startThermalStreaming(); }
bool VSC::stopThermalStreaming() { return m_engine->stopThermalStreaming(); }
bool VSC::setThermalMode(ThermalMode mode) { return m_engine->setThermalMode(mode); }
bool VSC::startStereoStreaming() { return m_engine->startStereoStreaming(); }
bool VSC::stopStereoStreaming() { return m_engine->stopStereoStreaming(); }
bool VSC::startStereoBStreaming() { return m_engine->startStereoBStreaming(); }
bool VSC::stopStereoBStreaming() { return m_engine->stopStereoBStreaming(); }
bool VSC::startEdgeLocStreaming() { return m_engine->startEdgeLocStreaming(); }
bool VSC::stopEdgeLocStreaming() { return m_engine->stopEdgeLocStreaming(); }
// The pair is moved on, so the shared pointer passes to the engine without another reference being
// taken here.
bool VSC::sendEdgeLocData(std::pair<std::shared_ptr<const int8_t>, uint64_t> data) { return m_engine->sendEdgeLocData(std::move(data)); }
bool VSC::startCnnStreaming() { return m_engine->startCnnStreaming(); }
bool VSC::stopCnnStreaming() { return m_engine->stopCnnStreaming(); }
bool VSC::camControl(const wqusb_data_t* data) { return m_engine->camControl(data); }

// ---- camera-control settings ---------------------------------------------------------------------

bool VSC::setRgbAwb(int mode, int camera) {
    if (mode > 8) {
        log::error("AWB not support: {}", mode);
        return false;
    }
    // The constant serves here for its number: control 7 with a camera as selector carries the
    // white balance mode, and with selector 14 the transfer mode.
    const wqusb_data_t data = block(camera, kTransferModeControl, static_cast<uint8_t>(mode));
    return m_engine->camControl(&data);
}

bool VSC::setRgbCompensation(int value, int camera) {
    if (value < -9 || value > 9) {
        log::error("compensation not support: {}", value);
        return false;
    }
    wqusb_data_t data = block(camera, 10);
    // Shifted by 9 so that the byte is never negative: -9 is sent as 0, 0 as 9 and 9 as 18. It
    // sits in byte 11, and the value in byte 2 stays 0.
    data.bytes[11] = static_cast<uint8_t>(value + 9);
    return m_engine->camControl(&data);
}

// Mode 0 sends control 6 and ignores gain and time, so an unusable time does no harm there. Mode 1
// sends control 5 with both, and other modes are refused before anything is sent.
bool VSC::setRgbExposure(int mode, int gain, float time, int camera) {
    if (mode == 0) {
        const wqusb_data_t data = block(camera, 6);
        return m_engine->camControl(&data);
    }
    if (mode != 1) {
        log::error("Aec mode value error : {}", mode);
        return false;
    }
    const std::optional<int32_t> micro = exposureMicroseconds(time);
    if (!micro) {
        log::error("exposure time out of range: {}", time);
        return false;
    }
    wqusb_data_t data = block(camera, 5);
    // Gain fills bytes 2 to 5, over the zero value block wrote, and the time bytes 6 to 9. A time
    // of 10 ms is 10000 µs, sent as 10 27 00 00 in hexadecimal.
    putInt32(data, 2, gain);
    putInt32(data, 6, *micro);
    return m_engine->camControl(&data);
}

bool VSC::setRgbFrameRate(int fps, int camera) {
    // Rates outside 6 to 30 are moved to the nearer limit and not refused: 60 is sent as 30 and 0
    // as 6. The clamp also ensures that the value fits its byte.
    const wqusb_data_t data = block(camera, 20, static_cast<uint8_t>(std::clamp(fps, 6, 30)));
    return m_engine->camControl(&data);
}

bool VSC::setRgbResolution(RgbResolution resolution, int camera) {
    // The engine is told before the control is sent, so it has the new resolution whatever
    // camControl returns.
    m_engine->setRgbResolution(resolution);
    const wqusb_data_t data = block(camera, 33, rgbResolutionCode(resolution));
    return m_engine->camControl(&data);
}

bool VSC::setTofMode(int mode) {
    const wqusb_data_t data = block(1, 0, static_cast<uint8_t>(mode));
    return m_engine->camControl(&data);
}

bool VSC::setSonyTofExposure(int manual, float exposure) {
    // Works only on a running engine with the ToF stream enabled; otherwise nothing is sent, and
    // nothing is kept for a later start.
    if (!m_engine->running() || !m_engine->m_tof_enabled) {
        return false;
    }
    int32_t value = -1;  // FF FF FF FF: automatic
    // The exposure argument is read only in manual mode, so automatic mode accepts any value for
    // it.
    if (manual != 0) {
        const std::optional<int32_t> micro = exposureMicroseconds(exposure);
        if (!micro) {
            log::error("exposure time out of range: {}", exposure);
            return false;
        }
        value = *micro;
    }
    wqusb_data_t data = block(kSonyTofSelector, 2);
    putInt32(data, 10, value);
    log::info("set sony tof exposure devID:{} cmd:{}, exp_abs:{}", kSonyTofSelector, 2, value);
    return m_engine->camControl(&data);
}

// A mode of 0 or more in m_camera_control_7 wins over the default. init calls this on every
// attach, so a replugged device gets the mode again.
bool VSC::updateVSCTransferMode() {
    const int mode = m_engine->m_camera_control_7 >= 0 ? m_engine->m_camera_control_7 : kDefaultTransferMode;
    const wqusb_data_t data = block(kStereoInterface, kTransferModeControl, static_cast<uint8_t>(mode));
    return m_engine->camControl(&data);
}

// ---- HID settings --------------------------------------------------------------------------------

bool VSC::sendHidCommand(const std::vector<uint8_t>& report) {
    // The local shared pointer keeps the HID alive through the whole exchange, and the lock,
    // declared after it, is released first.
    const std::shared_ptr<HID> hid = m_engine->hid();
    // The reply is read by get-report: no other exchange may come between the write and the read.
    auto lock = hid->lockExchange();
    if (!hid->write(report)) {
        return false;
    }
    // The reply is taken only after a successful write and its content is not examined, so true
    // means that the report was written, not that the device accepted the setting.
    hid->readToNull(kHidReplyLength);
    return true;
}

bool VSC::setIrEnabled(bool on) {
    if (!m_engine->hid()) {
        std::cerr << "No HID in VSC" << std::endl;
        return false;
    }
    return sendHidCommand({0x02, 0x10, 0xF5, 0x02, static_cast<uint8_t>(on ? 1 : 0)});
}

bool VSC::setTofStreamMode(TofStreamMode mode) {
    if (!m_engine->hid()) {
        std::cerr << "No HID in VSC" << std::endl;
        return false;
    }
    if (!sendHidCommand({0x02, 0x10, 0xF5, 0x0D, tofStreamModeCode(mode)})) {
        return false;
    }
    // Stored only after the command was written, so a failed send leaves the earlier mode. The
    // requested number is kept, not the code sent for it.
    m_engine->m_tof_stream_mode = static_cast<int>(mode);
    return true;
}

bool VSC::setTofFramerate(int fps) {
    if (!m_engine->hid()) {
        return false;
    }
    return sendHidCommand({0x02, 0x10, 0xF5, 0x00, tofRate(fps)});
}

// Sends the frame rate and then the distance mode, and blocks the caller for a second in between.
// The mode is sent even when the rate failed; the result is true only when both were written.
bool VSC::setTofDistanceMode(int mode, int fps) {
    if (!m_engine->hid()) {
        return false;
    }
    const bool rate = sendHidCommand({0x02, 0x10, 0xF5, 0x00, tofRate(fps)});
    // Waits on the engine's clock, outside the HID lock, so other exchanges can run during the
    // pause.
    m_engine->clock().sleep_for(1s);
    const bool distance = sendHidCommand({0x02, 0x10, 0xF5, 0x05, static_cast<uint8_t>(mode)});
    return rate && distance;
}

// ---- settings kept in the engine -----------------------------------------------------------------

void VSC::setResolutionMode(ResolutionMode mode) { m_engine->m_resolution_mode = static_cast<int>(mode); }

void VSC::setVscType(int type) { m_engine->m_vsc_type = type; }

void VSC::setSonyTofFaceID(bool enabled) { m_engine->setSonyTofFaceId(enabled); }

bool VSC::setSonyTofLibMode(int mode) {
    log::trace("FqSlam::VSC m_sonytoflib_mode = {}", mode);
    return m_engine->setSonyTofLibMode(mode);
}

bool VSC::setObjectDetectionSource(ObjectDetectionSource source) { return m_engine->setObjectDetectionSource(source); }

// Reads the source from the engine at each call; the facade holds no copy of its own.
VSC::ObjectDetectionSource VSC::getObjectDetectionSource() const {
    return static_cast<ObjectDetectionSource>(m_engine->m_cnn_source.load());
}

// More than a setter: it goes through the same start as startStereoDepthStreaming, so calling it
// asks the engine to start the depth stream.
bool VSC::setSgbmConfig(SGBM_TYPE type, const sgbm_config* config) {
    // The engine keeps the block of a successful start.
    return m_engine->startStereoDepthStreaming(type, config);
}

// The type argument is ignored because the engine holds a single block, whichever type it was
// started with. The caller gets a copy, and changing that has no effect on the engine.
sgbm_config VSC::getSgbmConfig(SGBM_TYPE) const { return m_engine->m_sgbm_config; }

}  // namespace FqSlam
