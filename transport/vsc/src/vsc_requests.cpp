// The command side of the VSC engine: control requests, stream start and stop, camera controls,
// and bulk OUT (edge-localisation upload, speaker samples).
#include "transport/platform/clock.h"
#include "transport/platform/usb_backend.h"
#include "transport/hid/include/hid.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>

namespace FqSlam {

namespace log = wq::vsc::log;
using namespace std::chrono_literals;

namespace {

// Turns each application command into USB traffic: vendor control requests for streams and
// settings, bulk OUT for larger data, and one HID write for the ToF library mode. Except for the
// neural network's, a stream start first brings the reader and publisher up, then sends its
// request and sets the stream's flag if the device took it. The matching stops go through
// stopCommand, which clears the flag and ends the threads once no stream is left. The USB
// transfers here share one recursive control mutex, so a multi-step exchange can hold it while the
// senders lock it again.
constexpr unsigned kControlTimeout_ms = 2000;
// Largest single bulk write of vsc_send, 1 MiB. It is unsigned like the remaining length, so
// std::min can compare the two without a cast.
constexpr unsigned kBulkChunk = 1048576;
constexpr std::size_t kSpeakerBufferSize = 384016;
// Frame intervals count units of 100 ns: 333333 is 33.3 ms or 30 frames per second, and 666666 is
// 66.7 ms or 15 frames per second.
constexpr uint32_t kFrameInterval30 = 333333;
constexpr uint32_t kFrameInterval15 = 666666;

const char* result(bool ok) { return ok ? "ok" : "failed"; }

}  // namespace

// The length given here is only a record. The senders take the size of the data stage from the
// buffer they are handed, so a request built with length 0 can still carry data.
Internal_request_t createRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                 uint16_t length) {
    return {requestType, request, value, index, length};
}

// The fields not set here, the hint and the 18 reserved bytes, stay zero through the struct's
// initialisers. That matters because all 26 bytes go to the device.
Internal_probe_t createProbe(uint8_t formatIndex, uint8_t frameIndex, uint32_t frameInterval) {
    Internal_probe_t probe;
    probe.formatIndex = formatIndex;
    probe.frameIndex = frameIndex;
    probe.frameInterval = frameInterval;
    return probe;
}

// ---- senders -----------------------------------------------------------------------------------

bool VSC_Private::send_cmd(Internal_request_t* request, uint8_t* data, int length) {
    // A stopped engine is only logged below, not refused, so settings can be sent before any
    // stream runs. A missing device does end the call.
    if (request == nullptr) {
        log::debug("Null VSC request");
        return false;
    }
    if (!running()) {
        log::debug("send_cmd VSC not in running");
    }
    if (!hasDevice()) {
        return false;
    }
    // A null buffer or a negative length means a request without a data stage. The length must not
    // exceed 65535, because the setup packet holds it in 16 bits.
    const int dataLength = data != nullptr ? std::max(length, 0) : 0;
    int transferred = 0;
    {
        std::lock_guard lock(m_control_mutex);
        // Clears bit 5 and sets bit 6, which makes any request type a vendor request while the
        // direction bit and the recipient stay as given. For example 0x23 becomes 0x03 and then
        // 0x43, and 0x03 also ends as 0x43. The caller's request is changed in place, and a second
        // send of it gives the same byte.
        request->requestType = static_cast<uint8_t>((request->requestType & 0xDF) | 0x40);
        // Bounded (not libusb's "no limit"), so that a device that never answers cannot hold the
        // control mutex, and with it every later request of the channel, for ever.
        transferred = m_usb.control_transfer(m_handle, request->requestType, request->request, request->value,
                                             request->index, dataLength > 0 ? data : nullptr,
                                             static_cast<uint16_t>(dataLength), kControlTimeout_ms);
    }
    // libusb returns the number of bytes moved or a negative code. A short transfer counts as
    // failure too, so true means that the whole data stage went out.
    if (transferred < 0 || transferred != dataLength) {
        log::error("libusb_control_transfer error: {} ({}){}", m_usb.error_name(transferred), transferred,
                   transferred == LIBUSB_ERROR_PIPE ? " The control request is not supported by the device." : "");
        return false;
    }
    return true;
}

// Sends the probe block as the data stage, or no data stage when the probe is null. The size
// depends on the pointer alone: a non-null probe puts 26 bytes on the wire even if the request
// says 0, and sendZeroProbe relies on this.
bool VSC_Private::send_cmd(Internal_request_t* request, Internal_probe_t* probe) {
    if (request == nullptr) {
        log::debug("Null VSC request");
        return false;
    }
    if (!hasDevice()) {
        return false;
    }
    const int length = probe != nullptr ? static_cast<int>(sizeof(Internal_probe_t)) : 0;
    int transferred = 0;
    {
        std::lock_guard lock(m_control_mutex);
        request->requestType = static_cast<uint8_t>((request->requestType & 0xDF) | 0x40);
        transferred = m_usb.control_transfer(m_handle, request->requestType, request->request, request->value,
                                             request->index, reinterpret_cast<unsigned char*>(probe),
                                             static_cast<uint16_t>(length), kControlTimeout_ms);
    }
    if (transferred < 0 || transferred != length) {
        log::error("libusb_control_transfer error: {} ({}){}", m_usb.error_name(transferred), transferred,
                   transferred == LIBUSB_ERROR_PIPE ? " The control request is not supported by the device." : "");
        return false;
    }
    return true;
}

// Opens or closes a target directly, with the same request and value pairs that sendEdgeLocData
// uses around its upload. No stream flag changes and the engine is not started, so the caller has
// to pair the two calls.
int VSC_Private::sendControl(bool open, deviceIndex index, uint8_t* data, int length) {
    if (!running()) {
        log::debug("sendControl VSC not in running");
    }
    if (!hasDevice()) {
        return static_cast<int8_t>(LIBUSB_ERROR_NO_DEVICE);
    }
    std::lock_guard lock(m_control_mutex);
    const int transferred =
        m_usb.control_transfer(m_handle, 0x43, open ? 0x01 : 0x03, open ? 0x0200 : 0x575A, index,
                               data, static_cast<uint16_t>(data != nullptr ? std::max(length, 0) : 0),
                               kControlTimeout_ms);
    // The result is narrowed to a signed byte, which keeps libusb's small negative codes: -4 (no
    // device) is masked to 0xFC and comes back as -4.
    return static_cast<int8_t>(transferred & 0xFF);
}

// Writes the block to the bulk OUT endpoint and returns 0, or 1 on any failure. Here length counts
// the 16-byte header as well as the data. The control mutex is held over all chunks, so no other
// request or bulk write that takes it can land in the middle of a block.
int VSC_Private::vsc_send(Internal_frame_t_2* frame, unsigned length) {
    if (!running()) {
        log::debug("vsc_send VSC not in running");
    }
    if (!hasDevice()) {
        return 1;
    }
    std::lock_guard lock(m_control_mutex);
    auto* bytes = reinterpret_cast<unsigned char*>(frame);
    unsigned sent = 0;
    while (sent < length) {
        // For 2500000 bytes the loop sends 1048576, 1048576 and 402848. A chunk never exceeds what
        // is left, so sent ends exactly at length and cannot wrap.
        const int chunk = static_cast<int>(std::min(kBulkChunk, length - sent));
        int moved = 0;
        const int code = m_usb.bulk_transfer(m_handle, kBulkOut, bytes + sent, chunk, &moved, kBulkTimeout_ms);
        // A chunk that moved only partly ends the call without a retry. The device may then
        // already hold the earlier chunks of an incomplete block.
        if (code < 0 || moved != chunk) {
            log::error("[{}] vsc transfer fails {}, actual len[{}], expect len[{}]\n", "vsc_send", code, moved,
                       length);
            return 1;
        }
        sent += static_cast<unsigned>(chunk);
    }
    return 0;
}

// Sends one block of samples in a single bulk transfer, without the chunking of vsc_send. Callers
// that fill the shared speaker buffer hold the speaker lock already, so the control mutex is the
// second lock taken here; the reverse order could deadlock.
int VSC_Private::vsc_speaker_transfer(uint8_t* data, unsigned length) {
    if (data == nullptr || length == 0) {
        return -11;
    }
    if (!hasDevice()) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    std::lock_guard lock(m_control_mutex);
    int moved = 0;
    int code = m_usb.bulk_transfer(m_handle, kBulkOut, data, static_cast<int>(length), &moved, kBulkTimeout_ms);
    if (code < 0 || moved != static_cast<int>(length)) {
        log::info("vsc speaker transfer failed: {}, actual len: {}, expected len: {}", code, moved, length);
        return code;
    }
    // A bulk transfer that ends on a full packet has no short packet to mark its end, so an empty
    // transfer follows when the length is a multiple of 1024. 384000 bytes (375 × 1024) need it,
    // 384016 bytes do not. Both transfers run under the same lock, so nothing can slip between the
    // data and its end mark.
    if (length % 1024 == 0) {
        moved = 0;
        code = m_usb.bulk_transfer(m_handle, kBulkOut, data, 0, &moved, kBulkTimeout_ms);
        if (code < 0 || moved != 0) {
            log::info("vsc speaker ZLP transfer failed: {}, actual len: {}, expected len: {}", code, moved, 0);
            return code;
        }
    }
    return 0;
}

// ---- stream commands ---------------------------------------------------------------------------

bool VSC_Private::startIfNeeded(const char* operation) {
    if (running()) {
        return true;
    }
    if (start()) {
        return true;
    }
    log::debug("{} - engine not started - {}", operation, result(false));
    return false;
}

// Called after each stop request, so the threads outlive single streams and end only with the last
// one.
void VSC_Private::stopThreadsIfIdle() {
    if (!anyStreamEnabled()) {
        stop();
    }
}

// Common path of the stream stops. Without a running engine or an allowed stream it returns false
// and sends nothing. The request goes out while the reader still runs, and the threads are
// considered only afterwards. The flag is cleared only when the device accepted the request, so
// after a failed stop the stream still counts as enabled and the caller can try again.
bool VSC_Private::stopCommand(bool allowed, const std::function<bool()>& send, bool* flag) {
    if (!running() || !allowed) {
        return false;
    }
    const bool ok = send();
    if (ok && flag != nullptr) {
        *flag = false;
    }
    stopThreadsIfIdle();
    return ok;
}

// Camera 0 uses request index 3 and camera 1 index 23. Each has its own enabled flag, but they
// share the remembered format and frame index, which therefore describe the last successful start
// of either camera.
bool VSC_Private::startRgbStreaming(uint8_t formatIndex, uint8_t frameIndex, uint8_t camera) {
    if (!startIfNeeded("startRgbStreaming")) {
        return false;
    }
    if (camera > 1) {
        log::error("Unsupport color camera index!");
        return false;
    }
    const uint16_t index = camera == 0 ? RGB_INDEX : RGB2_INDEX;
    Internal_request_t request = createRequest(0x23, 0x01, 0x0200, index, sizeof(Internal_probe_t));
    Internal_probe_t probe = createProbe(formatIndex, frameIndex, kFrameInterval30);
    const bool ok = send_cmd(&request, &probe);
    log::debug("startRgbStreaming - 0x23,0x01,0x0200,{} - {}", index, result(ok));
    if (ok) {
        (camera == 0 ? m_rgb_enabled : m_rgb2_enabled) = true;
        m_rgb_format_index = formatIndex;
        m_rgb_frame_index = frameIndex;
    }
    return ok;
}

bool VSC_Private::stopRgbStreaming(uint8_t camera) {
    if (camera > 1) {
        log::error("Unsupport color camera index!");
        return false;
    }
    const uint16_t index = camera == 0 ? RGB_INDEX : RGB2_INDEX;
    // The stop is allowed while either colour camera is enabled, but only the flag of the camera
    // named by the caller is cleared.
    return stopCommand(m_rgb_enabled || m_rgb2_enabled, [&] {
        Internal_request_t request = createRequest(0x03, 0x03, 0x575A, index, 0);
        Internal_probe_t probe{};
        const bool ok = send_cmd(&request, &probe);
        log::debug("stopRgbStreaming - 0x03,0x03,0x575A,{} - {}", index, result(ok));
        return ok;
    }, camera == 0 ? &m_rgb_enabled : &m_rgb2_enabled);
}

bool VSC_Private::startTofStreaming(uint8_t formatIndex, uint8_t frameIndex) {
    if (!startIfNeeded("startTofStreaming")) {
        return false;
    }
    Internal_request_t request = createRequest(0x23, 0x01, 0x0200, TOF_INDEX, sizeof(Internal_probe_t));
    Internal_probe_t probe = createProbe(formatIndex, frameIndex, kFrameInterval15);
    const bool ok = send_cmd(&request, &probe);
    log::trace("startTofStreaming - 0x23,0x01,0x0200,0x0005 - {}", result(ok));
    if (ok) {
        m_tof_enabled = true;
        m_tof_format_index = formatIndex;
        m_tof_frame_index = frameIndex;
    }
    return ok;
}

bool VSC_Private::stopTofStreaming() {
    return stopCommand(m_tof_enabled, [&] {
        // The caller is blocked for this half second, measured on the transport clock. With ToF
        // not enabled, stopCommand returns before it gets here, so a needless stop costs no wait.
        m_clock.sleep_for(500ms);
        Internal_request_t request = createRequest(0x03, 0x03, 0x575A, TOF_INDEX, 0);
        Internal_probe_t probe{};
        const bool ok = send_cmd(&request, &probe);
        log::debug("stopTofStreaming - 0x03,0x03,0x575A,0x0005 - {}", result(ok));
        return ok;
    }, &m_tof_enabled);
}

bool VSC_Private::startAudioStreaming() {
    if (!startIfNeeded("startAudioStreaming")) {
        return false;
    }
    Internal_request_t request = createRequest(0x03, 0x11, 0x575A, AUDIO_INDEX, 0);
    Internal_probe_t probe{};
    const bool ok = send_cmd(&request, &probe);
    log::debug("startAudioStreaming - 0x03,0x11,0x575A,0x0006 - {}", result(ok));
    // The flag is only ever raised here. A repeated start that fails must not mark a stream that
    // is already running as off, because the threads could then be stopped under it. The other
    // starts written this way follow the same rule.
    m_audio_enabled = m_audio_enabled || ok;
    return ok;
}

bool VSC_Private::stopAudioStreaming() {
    return stopCommand(m_audio_enabled, [&] {
        Internal_request_t request = createRequest(0x03, 0x03, 0x575A, AUDIO_INDEX, 0);
        Internal_probe_t probe{};
        const bool ok = send_cmd(&request, &probe);
        log::debug("stopAudioStreaming - 0x03,0x03,0x575A,0x0006 - {}", result(ok));
        return ok;
    }, &m_audio_enabled);
}

// Neither starts the engine nor touches the audio flag. The first 26 bytes of the parameters
// travel as the data stage, so the structure must be at least that large.
bool VSC_Private::setAudioParameters(const audio_arg_t* parameters) {
    if (parameters == nullptr) {
        std::cout << "No data to send" << std::endl;
        return false;
    }
    Internal_request_t request = createRequest(0x03, 0x11, 0x575B, AUDIO_INDEX, 0);
    Internal_probe_t probe;
    std::memcpy(static_cast<void*>(&probe), parameters, sizeof probe);
    const bool ok = send_cmd(&request, &probe);
    log::debug("setAudioParameters - 0x03,0x11,0x575B,0x0006 - {}", result(ok));
    return ok;
}

bool VSC_Private::startSpeakerStreaming() {
    if (!startIfNeeded("startSpeakerStreaming")) {
        return false;
    }
    {
        // The buffer exists before the device is asked to start, so a speaker packet filled right
        // after the start finds it. A repeated start replaces it and the block counter begins at 0
        // again. The lock is released before send_cmd takes the control mutex.
        std::lock_guard lock(m_speaker_mutex);
        m_speaker_buffer = std::make_unique<uint8_t[]>(kSpeakerBufferSize);  // zeroed: block counter 0
        m_speaker_open = true;
    }
    Internal_request_t request = createRequest(0x03, 0x11, 0x575A, SPEAKER_INDEX, 0);
    Internal_probe_t probe{};
    const bool ok = send_cmd(&request, &probe);
    log::debug("startSpeakerStreaming - 0x03,0x11,0x575A,0x0007 - {}", result(ok));
    m_speaker_enabled = m_speaker_enabled || ok;
    return ok;
}

bool VSC_Private::stopSpeakerStreaming() {
    return stopCommand(m_speaker_enabled, [&] {
        {
            // Taking the lock waits for a fill in progress, so the buffer is not freed while
            // someone writes to it. From here on withSpeakerBuffer hands out null.
            std::lock_guard lock(m_speaker_mutex);
            m_speaker_buffer.reset();
            m_speaker_open = false;
        }
        Internal_request_t request = createRequest(0x03, 0x03, 0x575A, SPEAKER_INDEX, 0);
        Internal_probe_t probe{};
        const bool ok = send_cmd(&request, &probe);
        log::debug("stopSpeakerStreaming - 0x03,0x03,0x575A,0x0007 - {}", result(ok));
        return ok;
    }, &m_speaker_enabled);
}

bool VSC_Private::startStereoDepthStreaming(VSC::SGBM_TYPE type, const sgbm_config* config) {
    if (!startIfNeeded("startStereoDepthStreaming")) {
        return false;
    }
    // The type value itself serves as the request type byte. send_cmd then forces the vendor bits,
    // so only its direction and recipient bits reach the device.
    Internal_request_t request =
        createRequest(static_cast<uint8_t>(type), 0x01, 0x0200, SGBM_INDEX, config ? sizeof(sgbm_config) : 0);
    // send_cmd needs a writable buffer and the caller's configuration is const, hence the copy.
    // After a successful start the same copy is remembered. A null configuration sends no data and
    // leaves the remembered one as it was.
    sgbm_config copy;
    if (config != nullptr) {
        copy = *config;
    }
    const bool ok = send_cmd(&request, config ? reinterpret_cast<uint8_t*>(&copy) : nullptr,
                             config ? static_cast<int>(sizeof copy) : 0);
    log::debug("startStereoDepthStreaming - {}", result(ok));
    if (ok) {
        m_sgbm_enabled = true;
        m_sgbm_type = type;
        if (config != nullptr) {
            m_sgbm_config = copy;
        }
    }
    return ok;
}

bool VSC_Private::stopStereoDepthStreaming(VSC::SGBM_TYPE type) {
    return stopCommand(m_sgbm_enabled, [&] {
        Internal_request_t request = createRequest(static_cast<uint8_t>(type), 0x03, 0x575A, SGBM_INDEX, 0);
        const bool ok = send_cmd(&request, nullptr, 0);
        log::debug("stopStereoDepthStreaming - {}", result(ok));
        return ok;
    }, &m_sgbm_enabled);
}

namespace {

// The start requests that carry the probe (1, 1, 333333).
bool sendVideoStart(VSC_Private& engine, uint16_t index) {
    Internal_request_t request = createRequest(0x23, 0x01, 0x0200, index, sizeof(Internal_probe_t));
    Internal_probe_t probe = createProbe(1, 1, kFrameInterval30);
    return engine.send_cmd(&request, &probe);
}

// The setup is built with length 0, yet the request carries 26 zero bytes, because send_cmd sizes
// the data stage by the probe. Use sendNoData for a request that must have no data stage; thermal,
// for instance, starts with the zero block and stops without one.
bool sendZeroProbe(VSC_Private& engine, uint8_t type, uint8_t request, uint16_t value, uint16_t index) {
    Internal_request_t setup = createRequest(type, request, value, index, 0);
    Internal_probe_t probe{};
    return engine.send_cmd(&setup, &probe);
}

bool sendNoData(VSC_Private& engine, uint8_t type, uint8_t request, uint16_t value, uint16_t index) {
    Internal_request_t setup = createRequest(type, request, value, index, 0);
    return engine.send_cmd(&setup, static_cast<Internal_probe_t*>(nullptr));
}

}  // namespace

bool VSC_Private::startEyetrackingStreaming() {
    if (!startIfNeeded("startEyetrackingStreaming")) {
        return false;
    }
    const bool ok = sendVideoStart(*this, EYETRACKING_INDEX);
    log::debug("startEyetrackingStreaming - {}", result(ok));
    m_eyetracking_enabled = m_eyetracking_enabled || ok;
    return ok;
}

bool VSC_Private::stopEyetrackingStreaming() {
    return stopCommand(m_eyetracking_enabled, [&] {
        const bool ok = sendZeroProbe(*this, 0x03, 0x03, 0x575A, EYETRACKING_INDEX);
        log::debug("stopEyetrackingStreaming - {}", result(ok));
        return ok;
    }, &m_eyetracking_enabled);
}

bool VSC_Private::startThermalStreaming() {
    if (!startIfNeeded("startThermalStreaming")) {
        return false;
    }
    const bool ok = sendZeroProbe(*this, 0x23, 0x01, 0x0200, THERMAL_INDEX);
    log::debug("startThermalStreaming - 0x23,0x01,0x0200,0x000D - {}", result(ok));
    m_thermal_enabled = m_thermal_enabled || ok;
    return ok;
}

bool VSC_Private::stopThermalStreaming() {
    return stopCommand(m_thermal_enabled, [&] {
        const bool ok = sendNoData(*this, 0x03, 0x03, 0x575A, THERMAL_INDEX);
        log::debug("stopThermalStreaming - 0x03,0x03,0x575A,0x000D - {}", result(ok));
        return ok;
    }, &m_thermal_enabled);
}

bool VSC_Private::startStereoStreaming() {
    if (!startIfNeeded("startStereoStreaming")) {
        return false;
    }
    const bool ok = sendVideoStart(*this, STEREO_INDEX);
    log::debug("startStereoStreaming - {}", result(ok));
    m_stereo_enabled = m_stereo_enabled || ok;
    return ok;
}

bool VSC_Private::stopStereoStreaming() {
    return stopCommand(m_stereo_enabled, [&] {
        const bool ok = sendZeroProbe(*this, 0x03, 0x03, 0x575A, STEREO_INDEX);
        log::debug("stopStereoStreaming - {}", result(ok));
        return ok;
    }, &m_stereo_enabled);
}

bool VSC_Private::startStereoBStreaming() {
    if (!startIfNeeded("startStereoBStreaming")) {
        return false;
    }
    const bool ok = sendVideoStart(*this, STEREO_B_INDEX);
    log::debug("startStereoBStreaming - {}", result(ok));
    m_stereo_b_enabled = m_stereo_b_enabled || ok;
    return ok;
}

bool VSC_Private::stopStereoBStreaming() {
    return stopCommand(m_stereo_b_enabled, [&] {
        const bool ok = sendZeroProbe(*this, 0x03, 0x03, 0x575A, STEREO_B_INDEX);
        log::debug("stopStereoBStreaming - {}", result(ok));
        return ok;
    }, &m_stereo_b_enabled);
}

bool VSC_Private::startEdgeLocStreaming() {
    if (!startIfNeeded("startEdgeLocStreaming")) {
        return false;
    }
    const bool ok = sendZeroProbe(*this, 0x43, 0x01, 0x0200, EDGE_LOC_INDEX);
    log::debug("startEdgeLocStreaming - 0x43,0x01,0x0200,{} - {}", static_cast<int>(EDGE_LOC_INDEX), result(ok));
    m_edge_loc_enabled = m_edge_loc_enabled || ok;
    return ok;
}

bool VSC_Private::stopEdgeLocStreaming() {
    // Passes true instead of the enabled flag, so the stop request is sent whenever the engine
    // runs, even if this engine did not start the stream.
    return stopCommand(true, [&] {
        const bool ok = sendNoData(*this, 0x43, 0x03, 0x575A, EDGE_LOC_INDEX);
        log::debug("stopEdgeLocStreaming - 0x43,0x03,0x575A,{} - {}", static_cast<int>(EDGE_LOC_INDEX), result(ok));
        return ok;
    }, &m_edge_loc_enabled);
}

// Only sets the flag: no request is sent and the engine is not started, so results need another
// stream's start to bring up the reader. The device side is chosen by setObjectDetectionSource.
bool VSC_Private::startCnnStreaming() {
    m_cnn_enabled = true;
    return true;
}

bool VSC_Private::stopCnnStreaming() {
    if (!m_cnn_enabled) {
        return false;
    }
    m_cnn_enabled = false;
    return true;
}

// Uploads one block between an open and a close request. The result reflects the bulk upload
// alone; the close is sent even when the upload failed. A non-null pointer with size 0 is valid
// and sends just the header.
bool VSC_Private::sendEdgeLocData(std::pair<std::shared_ptr<const int8_t>, uint64_t> data) {
    if (!data.first) {
        log::warn("sendEdgeLocData nullptr, buffer size: {}", data.second);
        return false;
    }
    constexpr uint64_t kHeader = 16;
    // The sum with the header must fit in 32 bits. Subtracting on the constant's side keeps the
    // check itself from wrapping when the size is near the 64-bit maximum.
    if (data.second > std::numeric_limits<uint32_t>::max() - kHeader) {
        log::error("sendEdgeLocData buffer too large: {}", data.second);
        return false;
    }
    // One lock over the three steps, so that no other request comes between open and close.
    std::lock_guard lock(m_control_mutex);
    sendZeroProbe(*this, 0x43, 0x01, 0x0200, EDGE_LOC_DATA_INDEX);
    // Header and data are copied into one buffer so that vsc_send can treat them as one run of
    // bytes. For 1000 data bytes the block is 1016 bytes long, while its size field says 1000.
    const auto total = static_cast<unsigned>(data.second + kHeader);
    auto block = std::make_unique<uint8_t[]>(total);
    const uint32_t header[4] = {0x0001FF13, static_cast<uint32_t>(data.second), 0x6F, 0xFFFF};
    std::memcpy(block.get(), header, sizeof header);
    if (data.second > 0) {
        std::memcpy(block.get() + kHeader, data.first.get(), data.second);
    }
    const int sent = vsc_send(reinterpret_cast<Internal_frame_t_2*>(block.get()), total);
    block.reset();
    sendNoData(*this, 0x43, 0x03, 0x575A, EDGE_LOC_DATA_INDEX);
    return sent == 0;
}

// Byte 0 selects the target, byte 1 the control and byte 2 its value. The first 26 bytes are sent
// unchanged, selector included, so the structure must hold at least that many.
bool VSC_Private::camControl(const wqusb_data_t* data) {
    if (data == nullptr) {
        log::debug("Null VSC request");
        return false;
    }
    const uint8_t selector = data->bytes[0];
    uint16_t index = selector;
    // Selectors 0 to 3 are translated, and anything else is used as the request index itself. So 3
    // reaches the second colour camera at index 23, not index 3, while 13 goes straight to the
    // thermal camera.
    switch (selector) {
    case 0: index = RGB_INDEX; break;
    case 1: index = TOF_INDEX; break;
    case 2: index = CNN_INDEX; break;
    case 3: index = RGB2_INDEX; break;
    default: break;
    }
    if (data->bytes[1] == 7) {
        // Remembered before the send and whatever its result, so a value set while the device was
        // away is still there to be sent after a reconnection.
        m_camera_control_7 = data->bytes[2];
    }
    Internal_request_t request = createRequest(0x23, 0x12, 0x0200, index, sizeof(Internal_probe_t));
    Internal_probe_t probe;
    std::memcpy(static_cast<void*>(&probe), data->bytes, sizeof probe);
    return send_cmd(&request, &probe);
}

bool VSC_Private::setThermalMode(VSC::ThermalMode mode) {
    // Selector 13 has no translation in camControl and passes through as THERMAL_INDEX.
    wqusb_data_t data;
    data.bytes[0] = 13;
    data.bytes[1] = 9;
    data.bytes[2] = static_cast<uint8_t>(mode);
    return camControl(&data);
}

// Maps a resolution code to pixels. An unknown code gives 0 × 0, which the callers here store as
// the source size like any other.
SourceSize VSC_Private::size(VSC::RgbResolution resolution) {
    switch (static_cast<int>(resolution)) {
    case 0: return {1920, 1080};
    case 1: return {1280, 720};
    case 2: return {640, 480};
    case 3: return {320, 240};
    case 4: return {2560, 1920};
    case 5: return {3840, 2160};
    default: return {0, 0};
    }
}

SourceSize VSC_Private::cnnSourceSize() const {
    // A single atomic load yields width and height together, so a decoder cannot pair the width of
    // one source with the height of another.
    const uint64_t packed = m_cnn_source_size.load();
    return {static_cast<int>(static_cast<uint32_t>(packed)), static_cast<int>(static_cast<uint32_t>(packed >> 32))};
}

void VSC_Private::setCnnSourceSize(SourceSize size) {
    // 640 × 400 is stored as 0x0000019000000280. The casts through uint32_t stop a negative width
    // from spreading its sign bits into the height's half.
    m_cnn_source_size = static_cast<uint64_t>(static_cast<uint32_t>(size.width)) |
                        (static_cast<uint64_t>(static_cast<uint32_t>(size.height)) << 32);
}

// Stores the source and its size for the decoders first, then tells the device. The return value
// is true in every case: without a device nothing is sent, and a refused request only leaves an
// error line.
bool VSC_Private::setObjectDetectionSource(VSC::ObjectDetectionSource source) {
    m_cnn_source = static_cast<int>(source);
    switch (static_cast<int>(source)) {
    case 0:
    case 1: setCnnSourceSize({640, 400}); break;
    // The colour camera's size depends on the resolution code in force now. Later changes arrive
    // through setRgbResolution, which updates the size while this source is selected.
    case 2: setCnnSourceSize(size(static_cast<VSC::RgbResolution>(m_rgb_resolution.load()))); break;
    case 3: setCnnSourceSize({224, 172}); break;
    default: break;
    }
    if (!running()) {
        log::debug("sendControl VSC not in running");
    }
    uint32_t block[2] = {static_cast<uint32_t>(source), 0};
    int code = 0;
    if (!hasDevice()) {
        return true;
    }
    {
        std::lock_guard lock(m_control_mutex);
        code = m_usb.control_transfer(m_handle, 0x43, 0x01, 0x0200, CNN_INDEX, reinterpret_cast<unsigned char*>(block),
                                      sizeof block, kControlTimeout_ms);
    }
    // Success means that all 8 bytes were taken; a smaller count is reported like an error code.
    if (code != static_cast<int>(sizeof block)) {
        log::error("setObjectDetectionSource failed: {} ({})", m_usb.error_name(code), code);
    }
    return true;
}

void VSC_Private::setRgbResolution(VSC::RgbResolution resolution) {
    m_rgb_resolution = static_cast<int>(resolution);
    if (m_cnn_source == 2) {
        setCnnSourceSize(size(resolution));
    }
}

bool VSC_Private::setSonyTofLibMode(int mode) {
    // Without a HID channel the first test ends the condition, so write is not called on an empty
    // pointer. The mode is remembered only after a successful write, and a failed call leaves the
    // previous one in force. The report carries just the low byte of the mode.
    if (!m_hid || !m_hid->write(std::vector<uint8_t>{0x02, 0xFE, 0x58, 0x06, static_cast<uint8_t>(mode)})) {
        return false;
    }
    log::trace("m_sonytoflib_mode = {}", mode);
    m_sonytoflib_mode = mode;
    return true;
}

}  // namespace FqSlam
