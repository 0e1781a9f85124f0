/*
 * Drives the device over its HID channel. A command copies the channel pointer, fails at once when
 * there is none, and then either calls the channel's own method or packs a short request beginning
 * with 0x02 for sendCommand, or for sendQuery when it needs the reply. Fusion and post-filter
 * requests carry a whole group of values, so the group is cached under m_settingsMutex: a setter
 * reads the cache, replaces one value and sends everything, and the cache changes only after a
 * successful send. Attaching and detaching pass the channel on to m_aec and m_imuSensor as well.
 */
#include "transport/edge/include/edge.h"

#include "transport/edge/src/conversions.h"
#include "transport/edge/src/edge_log.h"
#include "transport/edge/src/exchange.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace FqSlam {

namespace {

using detail::EdgeReply;
using detail::QueryResult;

constexpr float kMaxFusionValue = 6553.5f;  // × 10 fills 16 bits
constexpr int kMaxI2cRead = 60;             // reply bytes 3..62
constexpr int kMaxI2cWrite = 57;            // request bytes 6..62
const Version kSixteenBitFusionFirmware{1, 3, 3};

// min(⌊c × 256⌋, 255) of a coefficient already clamped to 0..1.
uint8_t coefficientByte(float coefficient) {
    // 0.5 gives 128 and 0.25 gives 64; only 1.0 reaches 256 and needs the limit of 255.
    return static_cast<uint8_t>(std::min(detail::truncateToInt32(double{coefficient} * 256.0), 255));
}

// Reads four bytes, lowest first: 01 02 00 00 gives 513. Each byte is widened to uint32_t before
// its shift, since a byte of 0x80 or more shifted by 24 as a plain int would run into the sign
// bit.
uint32_t u32At(const EdgeReply& reply, std::size_t at) {
    return uint32_t{reply[at]} | uint32_t{reply[at + 1]} << 8 | uint32_t{reply[at + 2]} << 16 |
           uint32_t{reply[at + 3]} << 24;
}

// 02 FE 01 regL regH length; false, with the notice, when the length does not fit the report
// or the buffer is missing.
bool i2cRequest(unsigned int reg, int length, int max, const void* buffer,
                std::array<uint8_t, detail::kEdgeReplyLength>& request) {
    // A zero length passes even without a buffer, as nothing will be copied.
    if (length < 0 || length > max || (length > 0 && !buffer)) {
        std::cerr << "Invalid I2C length: " << length << std::endl;
        return false;
    }
    // The assignment also zeroes the rest of the array. Only the low 16 bits of the register are
    // sent, low byte first: 0x1234 becomes 34 12.
    request = {0x02, 0xFE, 0x01, detail::lowByte(reg), detail::highByte(reg), static_cast<uint8_t>(length)};
    return true;
}

}  // namespace

Edge::Edge(std::shared_ptr<HID> hid) : m_hid(hid) {
    // The pointer is copied for the first two holders and moved into the last; an earlier move
    // would hand an empty pointer to those that follow.
    m_aec.setChannel(hid);
    m_imuSensor.setChannel(std::move(hid));
}

Edge::~Edge() { detail::edgeLogger()->trace("delete edge"); }

// Same order rule as in the constructor: the move into m_hid has to come last. The three holders
// are updated one after another, not under a common lock.
void Edge::attachUsb(std::shared_ptr<HID> hid) {
    m_aec.setChannel(hid);
    m_imuSensor.setChannel(hid);
    m_hid.set(std::move(hid));
}

void Edge::detachUsb() {
    m_hid.set(nullptr);
    m_aec.setChannel(nullptr);
    m_imuSensor.setChannel(nullptr);
}

std::string Edge::version() { return "2.0.0-1"; }

std::string Edge::deviceVersion() const {
    const auto hid = m_hid.get();
    return hid ? hid->deviceVersion() : std::string();
}

// ---- modes and streams --------------------------------------------------------------------------

bool Edge::setEnabled(bool enabled) {
    const auto hid = m_hid.get();
    return hid && hid->setEdge6dofEnabled(enabled);
}

bool Edge::setUvcStreamMode(UvcStreamMode mode) {
    const auto hid = m_hid.get();
    // Only the low byte of the mode reaches the device.
    return hid && hid->setUvcMode(detail::lowByte(mode));
}

bool Edge::setEmbeddedAlgoMode(EmbeddedAlgoMode mode) {
    const auto hid = m_hid.get();
    return hid && hid->setEmbeddedAlgoMode(detail::lowByte(mode));
}

bool Edge::setFlip(bool flip) {
    const auto hid = m_hid.get();
    return hid && hid->setFlipMode(flip);
}

bool Edge::setRotationDataType(RotationDataType type) {
    // Indexed by the type, this swaps 1 and 2: type 1 asks for output 2, type 2 for output 1, and
    // 0 stays 0. The range check below has to come before the lookup.
    static constexpr int32_t kOutputOfType[] = {0, 2, 1};
    const auto hid = m_hid.get();
    if (!hid || type < 0 || type > 2) {
        return false;
    }
    return hid->setRotationOutput(static_cast<HID::RotationOutput>(kOutputOfType[type]));
}

int Edge::registerPoseCallback(const PoseCallback& callback) {
    const auto hid = m_hid.get();
    // -1 stands for "not registered", here and in the other register methods, when there is no
    // channel.
    return hid ? hid->registerPoseCallback(callback) : -1;
}

bool Edge::unregisterPoseCallback(int id) {
    const auto hid = m_hid.get();
    return hid && hid->unregisterPoseCallback(id);
}

int Edge::registerLostCallback(const PoseCallback& callback) {
    const auto hid = m_hid.get();
    if (!hid) {
        return -1;
    }
    // A pose callback with a filter in front: poses with a status from 64 to 95, both included,
    // get through. The lambda holds its own copy of the callback, so the caller's object may go
    // away. A null pose or an empty callback is skipped.
    return hid->registerPoseCallback([callback](const std::shared_ptr<pose>& p) {
        if (p && p->status >= 64 && p->status <= 95 && callback) {
            callback(p);
        }
    });
}

// Lost callbacks are registered as pose callbacks, so their ids are released the same way.
bool Edge::unregisterLostCallback(int id) { return unregisterPoseCallback(id); }

int Edge::registerImuCallback(const ImuCallback& callback) {
    const auto hid = m_hid.get();
    return hid ? hid->registerImuCallback(callback) : -1;
}

bool Edge::unregisterImuCallback(int id) {
    const auto hid = m_hid.get();
    return hid && hid->unregisterImuCallback(id);
}

// ---- IMU fusion and post-filter -------------------------------------------------------------------

Edge::FusionSettings Edge::fusion() const {
    std::lock_guard lock(m_settingsMutex);
    return m_fusion;
}

Edge::PostFilterSettings Edge::postFilter() const {
    std::lock_guard lock(m_settingsMutex);
    return m_postFilter;
}

// Sends the whole fusion group in the form the firmware understands: six bytes before version
// 1.3.3, nine bytes from then on. The cache is updated only when the send succeeds, and the lock
// is taken after the exchange so that readers of the settings do not wait for the device.
bool Edge::configureImuFusion(ImuFusionMode mode, bool sync, float offset, float prediction) {
    const auto hid = m_hid.get();
    if (!hid) {
        return false;
    }
    const uint8_t modeByte = detail::lowByte(mode);
    const uint8_t syncByte = sync ? 1 : 0;
    bool written = false;
    if (hid->softwareVersion() < kSixteenBitFusionFirmware) {
        // One byte of offset and no prediction on this firmware.
        if (offset > 255.f) {
            std::cerr << "Stereo time offset value too high: " << offset << " > 255" << std::endl;
        }
        // An offset that is too high is reported but still sent, as 255. The fraction is lost only
        // on the wire: 12.7 is sent as 12 and cached as 12.7.
        const float clamped = detail::clampFinite(offset, 0.f, 255.f);
        const uint8_t request[] = {0x02, 0xE4, 0x23, modeByte, syncByte,
                                   detail::lowByte(detail::truncateToInt32(clamped))};
        written = detail::sendCommand(*hid, request, sizeof request);
        if (written) {
            std::lock_guard lock(m_settingsMutex);
            // Members are set one by one here because the prediction was not sent; its cached
            // value has to survive.
            m_fusion.mode = mode;
            m_fusion.sync = sync;
            m_fusion.offset = clamped;
        }
    } else {
        // Tenths in 16 bits, low byte first: an offset of 100.0 gives 1000 = 0x03E8, sent as E8
        // 03. Nothing is clamped on this path; the single-value setters do that before they call.
        const int32_t offset10 = detail::truncateToInt32(double{offset} * 10.0);
        const int32_t prediction10 = detail::truncateToInt32(double{prediction} * 10.0);
        const uint8_t request[] = {0x02,
                                   0xE4,
                                   0x23,
                                   modeByte,
                                   syncByte,
                                   detail::lowByte(offset10),
                                   detail::highByte(offset10),
                                   detail::lowByte(prediction10),
                                   detail::highByte(prediction10)};
        written = detail::sendCommand(*hid, request, sizeof request);
        if (written) {
            std::lock_guard lock(m_settingsMutex);
            m_fusion = {mode, sync, offset, prediction};
        }
    }
    if (written) {
        // Its result does not change the fusion command's.
        hid->setRotationOutput(static_cast<HID::RotationOutput>(mode == 4 ? 3 : 0));
    }
    return written;
}

// Sends the cached group again as it is. The setters below do the same with one value replaced.
bool Edge::applyImuFusionConfiguration() {
    const FusionSettings s = fusion();
    return configureImuFusion(s.mode, s.sync, s.offset, s.prediction);
}

bool Edge::setImuFusionMode(ImuFusionMode mode) {
    detail::edgeLogger()->trace("Set Edge IMU fusion mode: {}", static_cast<int32_t>(mode));
    const FusionSettings s = fusion();
    return configureImuFusion(mode, s.sync, s.offset, s.prediction);
}

bool Edge::setImuSync(bool sync) {
    const FusionSettings s = fusion();
    return configureImuFusion(s.mode, sync, s.offset, s.prediction);
}

bool Edge::setFishEyeTimestampOffset(float offset) {
    const FusionSettings s = fusion();
    // Without the clamp, 7000 would become 70000 tenths, and its low 16 bits would read as 4464.
    return configureImuFusion(s.mode, s.sync, detail::clampFinite(offset, 0.f, kMaxFusionValue), s.prediction);
}

bool Edge::setImuFusionPrediction(float prediction) {
    const FusionSettings s = fusion();
    return configureImuFusion(s.mode, s.sync, s.offset, detail::clampFinite(prediction, 0.f, kMaxFusionValue));
}

bool Edge::configurePostFilter(bool enabled, float rotation, float translation) {
    const auto hid = m_hid.get();
    if (!hid) {
        return false;
    }
    // Clamped first: the upper bound 1.0 is sent as 0xFF, not wrapped to 0x00.
    rotation = detail::clampFinite(rotation, 0.f, 1.f);
    translation = detail::clampFinite(translation, 0.f, 1.f);
    const uint8_t request[] = {0x02, 0x1D, 0x9A, static_cast<uint8_t>(enabled ? 1 : 0), coefficientByte(rotation),
                               coefficientByte(translation)};
    if (!detail::sendCommand(*hid, request, sizeof request)) {
        return false;
    }
    std::lock_guard lock(m_settingsMutex);
    // The clamped values are cached, not the caller's, so a later setter sends again what the
    // device was given.
    m_postFilter = {enabled, rotation, translation};
    return true;
}

bool Edge::configurePostFilter() {
    const PostFilterSettings s = postFilter();
    return configurePostFilter(s.enabled, s.rotation, s.translation);
}

bool Edge::enablePostFilter() {
    const PostFilterSettings s = postFilter();
    return configurePostFilter(true, s.rotation, s.translation);
}

bool Edge::disablePostFilter() {
    const PostFilterSettings s = postFilter();
    return configurePostFilter(false, s.rotation, s.translation);
}

bool Edge::setPostFilterCoefRotation(float rotation) {
    const PostFilterSettings s = postFilter();
    return configurePostFilter(s.enabled, rotation, s.translation);
}

bool Edge::setPostFilterCoefTranslation(float translation) {
    const PostFilterSettings s = postFilter();
    return configurePostFilter(s.enabled, s.rotation, translation);
}

// ---- on-device SLAM and IMU calibration -----------------------------------------------------------

bool Edge::resetEdge() {
    const auto hid = m_hid.get();
    static constexpr uint8_t kRequest[] = {0x02, 0x1A, 0x96, 0x01};
    if (!hid || !detail::sendCommand(*hid, kRequest, sizeof kRequest)) {
        return false;
    }
    // The reset ending in 01 is followed by switching 6dof on over the same channel, and the
    // result is that of this second step. False can therefore also mean that the reset was sent
    // but the enabling failed. resetEdgeKeepPose() ends in 00 and has no such second step.
    return hid->setEdge6dofEnabled(true);
}

bool Edge::resetEdgeKeepPose() {
    const auto hid = m_hid.get();
    static constexpr uint8_t kRequest[] = {0x02, 0x1A, 0x96, 0x00};
    return hid && detail::sendCommand(*hid, kRequest, sizeof kRequest);
}

bool Edge::runImuCalib() {
    const auto hid = m_hid.get();
    static constexpr uint8_t kRequest[] = {0x02, 0xDE, 0x6C, 0x01};
    EdgeReply reply{};
    // True says only that the exchange was completed; the reply's content is not looked at here.
    // getImuCalibResult() asks for the outcome.
    return hid && detail::sendQuery(*hid, kRequest, sizeof kRequest, reply) == QueryResult::Done;
}

int Edge::getImuCalibResult() {
    const auto hid = m_hid.get();
    static constexpr uint8_t kRequest[] = {0x02, 0xDE, 0x6C, 0x02};
    EdgeReply reply{};
    if (!hid || detail::sendQuery(*hid, kRequest, sizeof kRequest, reply) != QueryResult::Done) {
        return -1;
    }
    // Byte 3 must repeat the request's 0x02 for byte 4 to be taken as the result, so a valid
    // result is 0..255 and -1 marks a failure.
    return reply[3] == 2 ? reply[4] : -1;
}

bool Edge::setImuCalibRectify(bool enabled) {
    const auto hid = m_hid.get();
    const uint8_t request[] = {0x02, 0xDE, 0x6C, 0x03, static_cast<uint8_t>(enabled ? 1 : 0)};
    bool replyRead = false;
    if (!hid || !detail::sendCommand(*hid, request, sizeof request, &replyRead)) {
        return false;
    }
    {
        // The flag is recorded as soon as the command has been sent, before the reply is
        // considered. If only the reply is missing, the method returns false although the flag
        // already has its new value.
        std::lock_guard lock(m_settingsMutex);
        m_imuCalibRectify = enabled;
    }
    if (!replyRead) {
        std::cerr << "Failed to read from HID" << std::endl;
        return false;
    }
    return true;
}

bool Edge::enableImuCalibRectify() { return setImuCalibRectify(true); }
bool Edge::disableImuCalibRectify() { return setImuCalibRectify(false); }

bool Edge::readImuCalib(int& version, calibration_imu& calibration) {
    const auto hid = m_hid.get();
    static constexpr uint8_t kRequest[] = {0x02, 0xDE, 0x6C, 0x04};
    EdgeReply reply{};
    // Both outputs are written only after this check, so they keep their values on any failure.
    if (!hid || detail::sendQuery(*hid, kRequest, sizeof kRequest, reply) != QueryResult::Done || reply[3] != 4) {
        return false;
    }
    version = reply[4];
    // Taken byte for byte from the reply, with no conversion of byte order.
    std::memcpy(calibration.data, reply.data() + 5, sizeof calibration.data);
    return true;
}

// ---- queries ----------------------------------------------------------------------------------------

temperature Edge::getTemperature() {
    const auto hid = m_hid.get();
    static constexpr uint8_t kRequest[] = {0x02, 0xDE, 0x78};
    EdgeReply reply{};
    temperature values;
    // On failure the values are returned as constructed, and the caller gets no other sign of it
    // than the notice.
    if (hid && detail::sendQuery(*hid, kRequest, sizeof kRequest, reply, "Failed to get temperature") ==
                   QueryResult::Done) {
        std::copy_n(reply.begin() + 3, 5, values.values);
    }
    return values;
}

std::string Edge::getBootloaderVersion() {
    const auto hid = m_hid.get();
    static constexpr uint8_t kRequest[] = {0x02, 0xDE, 0x56};
    EdgeReply reply{};
    if (!hid || detail::sendQuery(*hid, kRequest, sizeof kRequest, reply, "Failed to get boot loader version") !=
                    QueryResult::Done) {
        return {};
    }
    // Bytes 4..62, up to the first zero: a text filling them has no terminator.
    const auto begin = reply.begin() + 4;
    return std::string(begin, std::find(begin, reply.end(), uint8_t{0}));
}

namespace {

// Shared by the two time queries, which differ in two request bytes and the notice. A raw value of
// 1000 gives 32000; 0x04000000 gives 0x80000000, which reads as a negative time. A valid result is
// a multiple of 32, so it cannot be mistaken for the -1 of a failure.
int32_t deviceTime(HID* hid, uint8_t first, uint8_t second, const char* writeNotice) {
    const uint8_t request[] = {0x02, first, second};
    EdgeReply reply{};
    if (!hid || detail::sendQuery(*hid, request, sizeof request, reply, writeNotice) != QueryResult::Done) {
        return -1;
    }
    // × 32 in unsigned 32 bits, then the same bits read as signed.
    return static_cast<int32_t>(u32At(reply, 3) * 32u);
}

}  // namespace

// The temporary shared pointer lives until the end of the full expression, so the raw pointer
// stays valid throughout the call.
int32_t Edge::getTimeBase() { return deviceTime(m_hid.get().get(), 0xFE, 0x26, "Failed to get time base"); }

int32_t Edge::getLastRecordTimestamp() {
    return deviceTime(m_hid.get().get(), 0x71, 0x83, "Failed to get last record timestamp");
}

// ---- maintenance --------------------------------------------------------------------------------------

bool Edge::gotoProtectMode() {
    const auto hid = m_hid.get();
    static constexpr uint8_t kRequest[] = {0x02, 0xDE, 0x12};
    if (!hid || !detail::sendCommand(*hid, kRequest, sizeof kRequest)) {
        return false;
    }
    // Remembered so that maintenance() does not send this step again.
    m_protectMode = true;
    return true;
}

// Sends a two-byte maintenance command, entering protect mode first unless that was already done.
// If protect mode cannot be entered, the command itself is not sent.
bool Edge::maintenance(uint8_t first, uint8_t second) {
    if (!m_hid.get()) {
        return false;
    }
    if (!m_protectMode && !gotoProtectMode()) {
        std::cerr << "Failed to goto protect mode" << std::endl;
        return false;
    }
    // The channel is taken again: it may have been replaced during the protect-mode step.
    const auto hid = m_hid.get();
    const uint8_t request[] = {0x02, first, second};
    return hid && detail::sendCommand(*hid, request, sizeof request);
}

bool Edge::gotoFirmwareUpdateMode() { return maintenance(0x12, 0x34); }
bool Edge::softwareReset() { return maintenance(0xDE, 0xAD); }

// ---- raw I2C ----------------------------------------------------------------------------------------------

bool Edge::readI2C(int /*bus*/, unsigned int reg, int length, uint8_t* out) {
    const auto hid = m_hid.get();
    std::array<uint8_t, detail::kEdgeReplyLength> request{};
    EdgeReply reply{};
    // The length and buffer are checked before anything is sent. The request goes out at its full
    // fixed length, zeros included, not just the six bytes filled in.
    if (!hid || !i2cRequest(reg, length, kMaxI2cRead, out, request) ||
        detail::sendQuery(*hid, request.data(), detail::kEdgeReplyLength, reply) != QueryResult::Done) {
        return false;
    }
    // The length limit keeps this copy inside the reply: 3 + 60 = 63 bytes.
    std::copy_n(reply.begin() + 3, length, out);
    return true;
}

bool Edge::writeI2C(int /*bus*/, unsigned int reg, int length, const uint8_t* data) {
    const auto hid = m_hid.get();
    std::array<uint8_t, detail::kEdgeReplyLength> request{};
    if (!hid || !i2cRequest(reg, length, kMaxI2cWrite, data, request)) {
        return false;
    }
    // The data starts right after the six header bytes, and 6 + 57 = 63 is the highest end the
    // limit allows.
    std::copy_n(data, length, request.begin() + 6);
    return detail::sendCommand(*hid, request.data(), detail::kEdgeReplyLength);
}

}  // namespace FqSlam
