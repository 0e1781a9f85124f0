// The calibration transfers of the engine and the facade: which record goes through which flash
// parameters, the stereo fisheye block transfer and the fisheye calibration buffer.
#include "transport/hid/src/calibration_images.h"
#include "transport/hid/src/flash_exchange.h"
#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"

#include <cstring>
#include <sstream>

namespace FqSlam {

namespace log = wq::hid::log;
using detail::FlashReport;
using detail::kFlashReportBytes;

namespace {

// Counts whole four-reply sequences, the first one included.
constexpr int kFisheyeReadAttempts = 3;
constexpr int kFisheyeBufferBytes = 432;
// The packet size must divide 432 without remainder, or the division would drop the tail of the
// buffer from both the read and the write loop.
constexpr int kFisheyeBufferPackets = kFisheyeBufferBytes / HID_Private::kFlashPacketBytes;
// Three parts lie back to back in the 174-byte ImuBlock, so a part may be at most 58 bytes long.
constexpr int kImuPartBytes = HID_Private::kFlashParamBytes;
// Fourteen floats of four bytes each.
constexpr int kImuFloatBytes = 56;
// The block transfer's replies are read into buffers of the engine's largest read.
constexpr int kBlockReplyBytes = 256;

using ImuBlock = std::array<int8_t, 174>;

// The block holds signed bytes while the flash calls take unsigned ones; viewing the same storage
// as uint8_t is allowed by the aliasing rules. The offset is not checked, so the caller keeps
// offset plus length within the block.
uint8_t* bytesOf(ImuBlock& block, int offset) { return reinterpret_cast<uint8_t*>(block.data()) + offset; }
const uint8_t* bytesOf(const ImuBlock& block, int offset) {
    return reinterpret_cast<const uint8_t*>(block.data()) + offset;
}

// Packs the floats through the same putF32At as the calibration images, so value i lies at byte 4
// * i whatever the host's byte order. floatsOf is the inverse.
std::array<uint8_t, kImuFloatBytes> floatBytes(const std::array<float, 14>& values) {
    std::array<uint8_t, kImuFloatBytes> bytes{};
    for (int i = 0; i < 14; ++i) {
        detail::putF32At(bytes.data(), 4 * i, values[i]);
    }
    return bytes;
}

std::array<float, 14> floatsOf(const std::array<uint8_t, kImuFloatBytes>& bytes) {
    std::array<float, 14> values{};
    for (int i = 0; i < 14; ++i) {
        values[i] = detail::f32At(bytes.data(), 4 * i);
    }
    return values;
}

// Overload resolution picks the translation-first conversion for the extrinsic, so the element's
// member order needs no care here.
void fromElement(pdm_calibration& out, const stereo_pdm_calibration_f::element& element) {
    float_to_double(out.extrinsic, element.extrinsic);
    float_to_double(out.intrinsic, element.intrinsic);
}

// Builds one line of text for the trace log: translation, rotation, then the eleven intrinsic
// values. It allocates and formats, which is why readStereoPdm calls it behind a level check.
std::string describe(const pdm_calibration& c) {
    std::ostringstream text;
    text << "T = ";
    for (double t : c.extrinsic.translation) {
        text << t << " ";
    }
    text << "R = ";
    for (double r : c.extrinsic.rotation) {
        text << r << " ";
    }
    text << "intrinsics: ";
    const pdm& p = c.intrinsic;
    for (double v : {p.fx, p.fy, p.u0, p.v0, p.k[0], p.k[1], p.k[2], p.k[3], p.k[4], p.width, p.height}) {
        text << v << " ";
    }
    text << "\n";
    return text.str();
}

}  // namespace

// ---- images ----------------------------------------------------------------------------------

namespace detail {

// Narrowing cannot fail: a double outside the float range ends up as the largest float or an
// infinity in the image, and no error is reported.
stereo_pdm_calibration_f toStereoPdmImage(const stereo_pdm_calibration& calibration) {
    stereo_pdm_calibration_f image;
    for (int e = 0; e < 2; ++e) {
        double_to_float(image.calibrations[e].extrinsic, calibration.calibrations[e].extrinsic);
        double_to_float(image.calibrations[e].intrinsic, calibration.calibrations[e].intrinsic);
    }
    return image;
}

namespace {
// The 19 values of one fisheye camera in block order.
template <typename Calibration, typename F>
void forEachFisheyeValue(Calibration& c, F&& visit) {
    // This walk fixes the block layout for both directions: toFisheyeBlock passes a const camera
    // and fromFisheyeBlock a mutable one, so writing and reading cannot drift apart. The rotation
    // must stay first, since fisheyeRotation reads it from the start of a camera's values.
    for (auto& r : c.extrinsic.rotation) {
        visit(r);
    }
    for (auto& t : c.extrinsic.translation) {
        visit(t);
    }
    auto& u = c.intrinsic;
    // These seven follow nine rotation and three translation values, making 19. For example xi is
    // value 16, at byte 64 for the first camera and at 76 + 64 = 140 for the second.
    visit(u.fx), visit(u.fy), visit(u.u0), visit(u.v0), visit(u.xi), visit(u.width), visit(u.height);
}
}  // namespace

FisheyeBlock toFisheyeBlock(const stereo_fisheyes& calibration, int32_t version) {
    FisheyeBlock block{};
    // Runs on across both cameras: 2 * 19 * 4 = 152 bytes of floats, which is where the version
    // begins.
    int offset = 0;
    for (const auto& camera : calibration.calibrations) {
        forEachFisheyeValue(camera, [&](const double& v) {
            putF32At(block.data(), offset, nearestFloat(v));
            offset += 4;
        });
    }
    // The version is stored as an integer, not as a float, and fills bytes 152 to 155, the end of
    // the block.
    putI32At(block.data(), kFisheyeVersionOffset, version);
    return block;
}

std::array<float, 9> fisheyeRotation(const FisheyeBlock& block, int camera) {
    std::array<float, 9> rotation{};
    for (int i = 0; i < 9; ++i) {
        // For camera 1 the first element lies at 4 * 19 = 76 and the last begins at 4 * (19 + 8) =
        // 108. Any camera other than 0 or 1 would index beyond the two records.
        rotation[i] = f32At(block.data(), 4 * (camera * kFisheyeCameraFloats + i));
    }
    return rotation;
}

stereo_fisheyes fromFisheyeBlock(const FisheyeBlock& block) {
    stereo_fisheyes calibration;
    int offset = 0;
    for (auto& camera : calibration.calibrations) {
        forEachFisheyeValue(camera, [&](double& v) {
            // Widening is exact, so the record holds precisely the stored floats. The version is
            // not part of the record; the caller takes it from the block itself.
            v = f32At(block.data(), offset);
            offset += 4;
        });
    }
    return calibration;
}

}  // namespace detail

// ---- single parameters -----------------------------------------------------------------------

bool HID_Private::readRGBExtrinsic(transform& out) { return hidReadFlashExtrinsic(RGB_EXTRINSIC, out); }
// This and the following accessors just bind a record to its flash parameter type; the packing and
// the exchange happen in the hidReadFlash and hidWriteFlash helpers they call.
bool HID_Private::writeRGBExtrinsic(const transform& value) { return hidWriteFlashExtrinsic(RGB_EXTRINSIC, value); }
bool HID_Private::readRGBIntrinsic1080(pdm& out) { return hidReadFlashIntrinsic(RGB_INTRINSIC_1080, out); }
bool HID_Private::writeRGBIntrinsic1080(const pdm& value) { return hidWriteFlashIntrinsic(RGB_INTRINSIC_1080, value); }
bool HID_Private::readRGBIntrinsic720(pdm& out) { return hidReadFlashIntrinsic(RGB_INTRINSIC_720, out); }
bool HID_Private::writeRGBIntrinsic720(const pdm& value) { return hidWriteFlashIntrinsic(RGB_INTRINSIC_720, value); }
bool HID_Private::readRGBIntrinsic480(pdm& out) { return hidReadFlashIntrinsic(RGB_INTRINSIC_480, out); }
bool HID_Private::writeRGBIntrinsic480(const pdm& value) { return hidWriteFlashIntrinsic(RGB_INTRINSIC_480, value); }
bool HID_Private::readToFExtrinsic(transform& out) { return hidReadFlashExtrinsic(TOF_EXTRINSIC, out); }
bool HID_Private::writeToFExtrinsic(const transform& value) { return hidWriteFlashExtrinsic(TOF_EXTRINSIC, value); }
bool HID_Private::readToFIntrinsic(pdm& out) { return hidReadFlashIntrinsic(TOF_INTRINSIC, out); }
bool HID_Private::writeToFIntrinsic(const pdm& value) { return hidWriteFlashIntrinsic(TOF_INTRINSIC, value); }
bool HID_Private::readDisplayExtrinsic(transform& out) { return hidReadFlashExtrinsic(DISPLAY_EXTRINSIC, out); }
bool HID_Private::writeDisplayExtrinsic(const transform& value) {
    return hidWriteFlashExtrinsic(DISPLAY_EXTRINSIC, value);
}
// Fails without any exchange with the device and leaves the argument untouched.
// readDisplayCalibration takes its result from here.
bool HID_Private::readDisplayIntrinsic(pdm&) {
    log::debug("The display intrinsic is not stored on the device");
    return false;
}
bool HID_Private::writeDisplayIntrinsic(const pdm&) {
    log::debug("The display intrinsic is not stored on the device");
    return false;
}

// ---- camera records --------------------------------------------------------------------------

// Stops at the first failure; the parts read before it stay in the record.
bool HID_Private::readRGBCalibration(rgb_calibration& out) {
    return readRGBExtrinsic(out.extrinsic) && readRGBIntrinsic1080(out.intrinsic1080) &&
           readRGBIntrinsic720(out.intrinsic720) && readRGBIntrinsic480(out.intrinsic480);
}

bool HID_Private::writeRGBCalibration(const rgb_calibration& value) {
    // The chain stops at the first part that fails, so the parts before it have already been sent
    // and are not rolled back.
    if (!writeRGBExtrinsic(value.extrinsic) || !writeRGBIntrinsic1080(value.intrinsic1080) ||
        !writeRGBIntrinsic720(value.intrinsic720) || !writeRGBIntrinsic480(value.intrinsic480)) {
        return false;
    }
    // Values that are not exact floats were stored rounded and do not compare equal.
    rgb_calibration readBack;
    // Equality is bytewise over the doubles. A value such as 0.5 comes back unchanged, but 0.1
    // comes back as about 0.10000000149, so a record containing it yields false even though all
    // four parts were sent.
    return readRGBCalibration(readBack) && readBack == value;
}

bool HID_Private::readToFCalibration(pdm_calibration& out) {
    return readToFExtrinsic(out.extrinsic) && readToFIntrinsic(out.intrinsic);
}

bool HID_Private::writeToFCalibration(const pdm_calibration& value) {
    // Same scheme as the RGB record: write both parts, read them back, compare bytes. An extrinsic
    // already sent stays on the device when the intrinsic fails.
    if (!writeToFExtrinsic(value.extrinsic) || !writeToFIntrinsic(value.intrinsic)) {
        return false;
    }
    pdm_calibration readBack;
    return readToFCalibration(readBack) && readBack == value;
}

bool HID_Private::readDisplayCalibration(pdm_calibration& out) {
    // The result of this read is dropped, and the method then returns what the intrinsic read
    // gives, which is false. The extrinsic may have been filled in all the same;
    // readDisplayExtrinsic reports its own success.
    readDisplayExtrinsic(out.extrinsic);
    return readDisplayIntrinsic(out.intrinsic);
}

bool HID_Private::writeDisplayCalibration(const pdm_calibration& value) {
    // The extrinsic is sent even though the method goes on to return false, so false does not mean
    // that the device is unchanged.
    writeDisplayExtrinsic(value.extrinsic);
    return writeDisplayIntrinsic(value.intrinsic);
}

// ---- stereo PDM (parameters 17 and 18) -------------------------------------------------------

bool HID_Private::readStereoPdm(stereo_pdm_calibration& out, FlashParamType type, int packets) {
    // Everything is read into a local image first, and both rotations are checked before the first
    // conversion, so the caller's record stays as it was on failure.
    stereo_pdm_calibration_f image{};
    if (!readPdmPackets(image, type, packets)) {
        return false;
    }
    for (const auto& element : image.calibrations) {
        if (!isValidRotation(element.extrinsic.rotation)) {
            return false;
        }
    }
    for (int e = 0; e < 2; ++e) {
        fromElement(out.calibrations[e], image.calibrations[e]);
        // The check avoids building the description, with its string stream, when trace messages
        // are off.
        if (log::logger().should_log(spdlog::level::trace)) {
            log::trace("HID read display[{}] calibration: {}\n", e, describe(out.calibrations[e]));
        }
    }
    return true;
}

// The display and the fisheye PDM records share one 184-byte image format and differ here in the
// parameter type and in the packet count, four against five. The read and write of a record must
// use the same pair.
bool HID_Private::readStereoDisplay(stereo_pdm_calibration& out) { return readStereoPdm(out, STEREO_DISPLAY, 4); }
bool HID_Private::writeStereoDisplay(const stereo_pdm_calibration& value) {
    // Returns what the packet writer reports; unlike the RGB and ToF writes, this method does no
    // read-back comparison of its own.
    return writePdmPackets(detail::toStereoPdmImage(value), STEREO_DISPLAY, 4);
}
bool HID_Private::readStereoFisheyesPDMCalibration(stereo_pdm_calibration& out) {
    return readStereoPdm(out, STEREO_FISHEYES_PDM, 5);
}
bool HID_Private::writeStereoFisheyesPDMCalibration(const stereo_pdm_calibration& value) {
    return writePdmPackets(detail::toStereoPdmImage(value), STEREO_FISHEYES_PDM, 5);
}

// ---- stereo fisheyes (block transfer 0xCA) ---------------------------------------------------

bool HID_Private::readStereoFisheyesCalibration(stereo_fisheyes& out, int& version) {
    // The same request goes out four times with no index in it, so a reply is known solely by its
    // place in the sequence.
    static constexpr FlashReport kRequest{0x02, 0xCA, 0x12};
    for (int attempt = 0; attempt < kFisheyeReadAttempts; ++attempt) {
        // Fresh, zeroed buffers for each attempt, so bytes from an earlier attempt cannot end up
        // in a later block.
        std::array<std::array<uint8_t, kBlockReplyBytes>, 4> replies{};
        {
            auto lock = lockExchange();  // the four replies are one sequence on the device
            for (int k = 0; k < 4; ++k) {
                // Headers are not examined; a failed exchange leaves its buffer zero.
                if (!detail::flashExchange(*this, kRequest, replies[k].data(), kBlockReplyBytes)) {
                    if (k < 3) {
                        log::warn("Failed to read calibration {}/4", k + 1);
                    } else {
                        log::error("Failed to read calibration 4/4");
                    }
                }
            }
        }
        // The first reply carries nothing used.
        detail::FisheyeBlock block{};
        // Each reply has three header bytes before its data, and 60 + 60 + 36 makes up the 156
        // bytes. The version at block offset 152 therefore comes from byte 3 + (152 - 120) = 35 of
        // the last reply.
        std::copy_n(replies[1].begin() + 3, 60, block.begin());
        std::copy_n(replies[2].begin() + 3, 60, block.begin() + 60);
        std::copy_n(replies[3].begin() + 3, 36, block.begin() + 120);
        if (isValidRotation(detail::fisheyeRotation(block, 0).data()) &&
            isValidRotation(detail::fisheyeRotation(block, 1).data())) {
            // Both outputs are set here and nowhere else, so when all attempts fail the caller
            // keeps its old record and version.
            out = detail::fromFisheyeBlock(block);
            version = detail::i32At(block.data(), detail::kFisheyeVersionOffset);
            return true;
        }
        log::warn("Invalid stereo fisheyes calibration rotation, attempt {}/{}", attempt + 1, kFisheyeReadAttempts);
    }
    return false;
}

bool HID_Private::writeStereoFisheyesCalibration(const stereo_fisheyes& value, int version) {
    const detail::FisheyeBlock block = detail::toFisheyeBlock(value, version);
    {
        // The three data packets carry no index either; holding the lock keeps other exchanges
        // that take it from slipping in between and upsetting the order.
        auto lock = lockExchange();
        for (int packet = 0; packet < 3; ++packet) {
            FlashReport request{0x02, 0xCA, 0x11};
            const int offset = 60 * packet;
            // Gives 60, 60 and 156 - 120 = 36 bytes; the rest of the last report stays zero.
            const int count = std::min(60, detail::kFisheyeBlockBytes - offset);
            std::copy_n(block.begin() + offset, count, request.begin() + 3);
            std::array<uint8_t, kBlockReplyBytes> reply{};
            if (!detail::flashExchange(*this, request, reply.data(), kBlockReplyBytes)) {
                log::error("Failed to write fisheyes calibration");
                // Returning from inside the block releases the lock. Packets sent before the
                // failure are not undone.
                return false;
            }
        }
    }
    // Waits after the lock is released, so other users of the device are not held up, and before
    // the read-back, which takes the lock itself.
    m_clock.sleep_for(detail::kFlashSettle);
    stereo_fisheyes readBack;
    int versionBack = 0;
    // The record is compared bytewise, so values that are not exact floats do not match after the
    // round trip. The version has to agree as well.
    return readStereoFisheyesCalibration(readBack, versionBack) && readBack == value && versionBack == version;
}

// ---- fisheye calibration buffer (parameter 19) -----------------------------------------------

// The caller's buffer changes only when all nine packets came with the right header.
bool HID_Private::readFisheyesBufferCalibration(std::array<uint8_t, 432>& buffer) {
    std::array<uint8_t, kFisheyeBufferBytes> scratch{};
    // Held across all packets, so that the buffer is put together from one uninterrupted sequence.
    auto lock = lockExchange();
    for (int i = 0; i < kFisheyeBufferPackets; ++i) {
        // The last byte of the header is the packet index, counting from 0 to 8.
        FlashReport request{0x02, 0xFD, 0x66, 0x02, FISHEYES_BUFFER, static_cast<uint8_t>(i)};
        FlashReport reply{};
        detail::flashExchange(*this, request, reply.data(), kFlashReportBytes);  // judged by the header
        // Copying ahead of the header check does no harm: the data goes into the scratch buffer,
        // which is dropped when the check fails.
        std::copy_n(reply.begin() + 6, kFlashPacketBytes, scratch.begin() + kFlashPacketBytes * i);
        if (reply[0] != 0x01 || reply[1] != 0xFD || reply[2] != 0x66 || reply[3] != 0x02) {
            log::debug("readFisheyesBufferCalibration head: ");
            for (int j = 0; j < 6; ++j) {
                log::debug("{} = {}", j, int{reply[j]});
            }
            return false;
        }
    }
    buffer = scratch;
    return true;
}

bool HID_Private::writeFisheyesBufferCalibration(const std::array<uint8_t, 432>& buffer) {
    {
        auto lock = lockExchange();  // the nine packets and the closing packet are one sequence
        for (int i = 0; i < kFisheyeBufferPackets; ++i) {
            FlashReport request{0x02, 0xFD, 0x66, 0x01, FISHEYES_BUFFER, static_cast<uint8_t>(i)};
            // Packet i carries the slice starting at kFlashPacketBytes * i, behind the six header
            // bytes; the read loop puts it back at the same place.
            std::copy_n(buffer.begin() + kFlashPacketBytes * i, kFlashPacketBytes, request.begin() + 6);
            FlashReport reply{};
            detail::flashExchange(*this, request, reply.data(), kFlashReportBytes);  // not examined
        }
        // The closing packet has 0x0F where data packets carry their index, outside the range 0 to
        // 8, and its remaining bytes are zero.
        static constexpr FlashReport kClose{0x02, 0xFD, 0x66, 0x01, FISHEYES_BUFFER, 0x0F};
        FlashReport reply{};
        detail::flashExchange(*this, kClose, reply.data(), kFlashReportBytes);  // not examined
    }
    m_clock.sleep_for(detail::kFlashSettle);
    // The write replies were not looked at, so this comparison of all 432 bytes is the method's
    // sole evidence of success.
    std::array<uint8_t, kFisheyeBufferBytes> readBack{};
    return readFisheyesBufferCalibration(readBack) && readBack == buffer;
}

// ---- IMU calibration (parameters 13, 14 and, for version 1, 15) ------------------------------

bool HID_Private::readImuCalib(ImuBlock& block) {
    // Both parts are requested even if the first fails, so the block may be partly filled when the
    // method returns false.
    const bool first = hidReadFlash(IMU_CALIBRATION_1, bytesOf(block, 0), kImuPartBytes);
    const bool second = hidReadFlash(IMU_CALIBRATION_2, bytesOf(block, kImuPartBytes), kImuPartBytes);
    // The first four bytes of the first part hold the version. If that part could not be read, the
    // value tested may be the caller's old one, but both paths then return false and no third read
    // is made.
    if (detail::i32At(bytesOf(block, 0), 0) != 1) {
        // For other versions the bytes after the second part keep whatever the caller had there.
        return first && second;
    }
    return first && second && hidReadFlash(IMU_CALIBRATION_3, bytesOf(block, 2 * kImuPartBytes), kImuPartBytes);
}

bool HID_Private::writeImuCalib(const ImuBlock& block) {
    // The second part is skipped when the first fails, yet the third write below still goes out.
    const bool written = hidWriteFlash(IMU_CALIBRATION_1, bytesOf(block, 0), kImuPartBytes) &&
                         hidWriteFlash(IMU_CALIBRATION_2, bytesOf(block, kImuPartBytes), kImuPartBytes);
    // The third part goes out whatever the version; whether it took is judged by the read-back.
    hidWriteFlash(IMU_CALIBRATION_3, bytesOf(block, 2 * kImuPartBytes), kImuPartBytes);
    if (!written) {
        return false;
    }
    ImuBlock readBack{};
    const bool first = hidReadFlash(IMU_CALIBRATION_1, bytesOf(readBack, 0), kImuPartBytes);
    const bool second = hidReadFlash(IMU_CALIBRATION_2, bytesOf(readBack, kImuPartBytes), kImuPartBytes);
    if (!first || !second) {
        return false;
    }
    // Only what was read back can be compared: two parts by default, and the whole 174-byte block
    // when the third part was read too.
    std::size_t compared = 2 * kImuPartBytes;
    // The version tested is the one the device returned, not the one in the caller's block. A
    // wrong version read back is still caught, because it lies within the compared bytes.
    if (detail::i32At(bytesOf(readBack, 0), 0) == 1) {
        if (!hidReadFlash(IMU_CALIBRATION_3, bytesOf(readBack, 2 * kImuPartBytes), kImuPartBytes)) {
            return false;
        }
        compared = readBack.size();
    }
    return std::equal(readBack.begin(), readBack.begin() + static_cast<std::ptrdiff_t>(compared), block.begin());
}

bool HID_Private::readImuCalib(std::array<float, 14>& first, std::array<float, 14>& second) {
    // This overload reads the leading 56 bytes of the same two parameters as floats and does not
    // look at the version or the third part. One buffer serves both reads, so it must be decoded
    // before it is reused.
    std::array<uint8_t, kImuFloatBytes> bytes{};
    if (!hidReadFlash(IMU_CALIBRATION_1, bytes.data(), kImuFloatBytes)) {
        return false;
    }
    // Assigned before the second read, so a failure there leaves the caller with a new first array
    // and an old second one.
    first = floatsOf(bytes);
    if (!hidReadFlash(IMU_CALIBRATION_2, bytes.data(), kImuFloatBytes)) {
        return false;
    }
    second = floatsOf(bytes);
    return true;
}

bool HID_Private::writeImuCalib(const std::array<float, 14>& first, const std::array<float, 14>& second) {
    const auto firstBytes = floatBytes(first);
    const auto secondBytes = floatBytes(second);
    // Writes parameters 13 and 14 and leaves 15 alone, unlike the block overload.
    if (!hidWriteFlash(IMU_CALIBRATION_1, firstBytes.data(), kImuFloatBytes) ||
        !hidWriteFlash(IMU_CALIBRATION_2, secondBytes.data(), kImuFloatBytes)) {
        return false;
    }
    std::array<float, 14> firstBack{};
    std::array<float, 14> secondBack{};
    // Goes through the two-array overload, so the same floats that were packed are unpacked for
    // the comparison. Here 0.0 and -0.0 count as equal, unlike in the bytewise record comparisons.
    if (!readImuCalib(firstBack, secondBack)) {
        return false;
    }
    // Compared as floats: a NaN never matches.
    return std::equal(first.begin(), first.end(), firstBack.begin()) &&
           std::equal(second.begin(), second.end(), secondBack.begin());
}

// ---- facade ----------------------------------------------------------------------------------

bool HID::readRGBCalibration(rgb_calibration& calibration) { return m_p && m_p->readRGBCalibration(calibration); }
// The facade methods forward to the engine. Without one, m_p tests false, the call returns false
// at once and the outputs stay untouched.
bool HID::writeRGBCalibration(const rgb_calibration& calibration) {
    return m_p && m_p->writeRGBCalibration(calibration);
}
bool HID::readToFCalibration(pdm_calibration& calibration) { return m_p && m_p->readToFCalibration(calibration); }
bool HID::writeToFCalibration(const pdm_calibration& calibration) {
    return m_p && m_p->writeToFCalibration(calibration);
}
bool HID::readToFExtrinsic(transform& extrinsic) { return m_p && m_p->readToFExtrinsic(extrinsic); }
// Returns false even with an engine, since the intrinsic is not stored; callers who need the
// extrinsic's result use readDisplayExtrinsic.
bool HID::readDisplayCalibration(pdm_calibration& calibration) {
    return m_p && m_p->readDisplayCalibration(calibration);
}
bool HID::writeDisplayCalibration(const pdm_calibration& calibration) {
    return m_p && m_p->writeDisplayCalibration(calibration);
}
bool HID::readDisplayExtrinsic(transform& extrinsic) { return m_p && m_p->readDisplayExtrinsic(extrinsic); }
bool HID::readStereoDisplayCalibration(stereo_pdm_calibration& calibration) {
    return m_p && m_p->readStereoDisplay(calibration);
}
bool HID::writeStereoDisplayCalibration(const stereo_pdm_calibration& calibration) {
    return m_p && m_p->writeStereoDisplay(calibration);
}
bool HID::readStereoFisheyesPDMCalibration(stereo_pdm_calibration& calibration) {
    return m_p && m_p->readStereoFisheyesPDMCalibration(calibration);
}
bool HID::writeStereoFisheyesPDMCalibration(const stereo_pdm_calibration& calibration) {
    return m_p && m_p->writeStereoFisheyesPDMCalibration(calibration);
}
// For callers who do not need the version: it is read into a local and discarded.
bool HID::readStereoFisheyesCalibration(stereo_fisheyes& calibration) {
    int version = 0;
    return readStereoFisheyesCalibration(calibration, version);
}
bool HID::readStereoFisheyesCalibration(stereo_fisheyes& calibration, int& version) {
    return m_p && m_p->readStereoFisheyesCalibration(calibration, version);
}
// The version goes into the block next to the two cameras and is checked in the read-back along
// with them.
bool HID::writeStereoFisheyesCalibration(const stereo_fisheyes& calibration, int version) {
    return m_p && m_p->writeStereoFisheyesCalibration(calibration, version);
}
bool HID::readFisheyesBufferCalibration(std::array<uint8_t, 432>& buffer) {
    return m_p && m_p->readFisheyesBufferCalibration(buffer);
}
bool HID::writeFisheyesBufferCalibration(std::array<uint8_t, 432> buffer) {
    return m_p && m_p->writeFisheyesBufferCalibration(buffer);
}
// The argument types select the transfer: one 174-byte block goes through the version-dependent
// third part, while two float arrays use parameters 13 and 14 alone.
bool HID::readImuCalib(std::array<int8_t, 174>& block) { return m_p && m_p->readImuCalib(block); }
bool HID::writeImuCalib(const std::array<int8_t, 174>& block) { return m_p && m_p->writeImuCalib(block); }
bool HID::readImuCalib(std::array<float, 14>& first, std::array<float, 14>& second) {
    return m_p && m_p->readImuCalib(first, second);
}
bool HID::writeImuCalib(const std::array<float, 14>& first, const std::array<float, 14>& second) {
    return m_p && m_p->writeImuCalib(first, second);
}

}  // namespace FqSlam
