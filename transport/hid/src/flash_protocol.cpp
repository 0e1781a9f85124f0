// The flash-parameter protocol of the engine: single parameters, the extrinsic and intrinsic
// codecs, the PDM packet transfers and the rotation test.
#include "transport/hid/src/calibration_images.h"
#include "transport/hid/src/flash_exchange.h"
#include "transport/hid/src/hex_text.h"
#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"

#include <cmath>
#include <iostream>
#include <optional>
#include <vector>

namespace FqSlam {

namespace log = wq::hid::log;
using detail::FlashReport;
using detail::kFlashReportBytes;

namespace {

// An accepted pass also waits kFlashSettle, so ten passes that all read back wrong spend 30
// seconds in pauses alone.
constexpr int kWritePasses = 10;
constexpr int kPdmReadPasses = 5;
constexpr int kPdmWriteAttempts = 5;
constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x01;

// The bytes after the five given here are zero. Single parameters put their data at byte 5, which
// leaves 58 of the 63 bytes; PDM packets use byte 5 for the packet index and start their data at
// byte 6.
FlashReport flashRequest(uint8_t direction, uint8_t type) { return FlashReport{0x02, 0xFD, 0x66, direction, type}; }

// Replies start with 0x01 where requests have 0x02. Because direction and type must be echoed, a
// late reply to another request is not taken for this one.
bool isFlashReply(const uint8_t* reply, uint8_t direction, uint8_t type) {
    return reply[0] == 0x01 && reply[1] == 0xFD && reply[2] == 0x66 && reply[3] == direction && reply[4] == type;
}

// Runs before any copy into or out of the fixed 63-byte report, so a bad length cannot overrun it.
// A length of 0 is accepted, even with a null buffer.
bool validTransfer(const uint8_t* bytes, int length) {
    if (length < 0 || length > HID_Private::kFlashParamBytes) {
        log::error("HID flash transfer length {} outside 0..58", length);
        return false;
    }
    if (!bytes && length > 0) {
        log::error("HID flash transfer of {} bytes without a buffer", length);
        return false;
    }
    return true;
}

bool validPacketCount(int packets) {
    if (packets != 4 && packets != 5) {
        log::error("PDM transfer of {} packets, expected 4 or 5", packets);
        return false;
    }
    return true;
}

// Eigen's identity test with precision p on a float matrix: diagonal elements approximately 1
// (|a - 1| <= p * min(|a|, 1)), off-diagonal elements at most p in magnitude. NaN fails.
bool isIdentity(const float (&m)[9], float p) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const float a = m[3 * r + c];
            // The negated test below turns a NaN into a failure, since each comparison with NaN is
            // false. With p = 1e-4 a diagonal element of 1.00005 passes and 1.001 fails.
            const bool ok = r == c ? std::fabs(a - 1.0f) <= p * std::fmin(std::fabs(a), 1.0f) : std::fabs(a) <= p;
            if (!ok) {
                return false;
            }
        }
    }
    return true;
}

// One parameter holding a float image (pdm_f or transform_f); empty when the read fails.
template <typename Image>
std::optional<Image> readFloatImage(HID_Private& hid, HID_Private::FlashParamType type) {
    // The whole image has to fit one report: if sizeof(Image) exceeds 58, hidReadFlash refuses it
    // and the result is empty.
    std::array<uint8_t, sizeof(Image)> bytes{};
    if (!hid.hidReadFlash(type, bytes.data(), static_cast<int>(bytes.size()))) {
        return std::nullopt;
    }
    return detail::decodeImage<Image>(bytes.data());
}

// Each value as its nearest float; no check of the values.
template <typename Image, typename Value>
bool writeFloatImage(HID_Private& hid, HID_Private::FlashParamType type, const Value& value) {
    Image image;
    // Narrowing to float comes before the write, so the read-back check in hidWriteFlash compares
    // the float bytes and rounding cannot cause a mismatch.
    double_to_float(image, value);
    std::array<uint8_t, sizeof(Image)> bytes{};
    detail::encodeImage(image, bytes.data());
    return hid.hidWriteFlash(type, bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

// ---- single parameters -----------------------------------------------------------------------

bool HID_Private::hidReadFlash(FlashParamType type, uint8_t* dst, int length) {
    if (!validTransfer(dst, length)) {
        return false;
    }
    FlashReport reply{};
    bool ok = false;
    {
        // The lock covers the write and its reply, so no other exchange that takes it can come
        // between them. Checking and logging happen after it is released.
        auto lock = lockExchange();
        ok = detail::flashExchange(*this, flashRequest(kRead, type), reply.data(), kFlashReportBytes);
    }
    if (ok && isFlashReply(reply.data(), kRead, type)) {
        // dst is written only here, so a failed read leaves the caller's buffer as it was.
        std::copy_n(reply.begin() + 5, length, dst);
        return true;
    }
    log::error("HID read flash failed (mode: {} (0x0{:x}), flash_size: {})", int{type}, int{type}, length);
    log::error("HID read flash data : {}", printable(reply.data(), reply.size(), true));
    return false;
}

// Writes, waits and reads back, and reports success only when each byte matches. A rejected write
// or a mismatch uses up one pass and tries again. The call blocks for at least the settle time
// once a write is accepted.
bool HID_Private::hidWriteFlash(FlashParamType type, const uint8_t* data, int length) {
    if (!validTransfer(data, length)) {
        return false;
    }
    FlashReport request = flashRequest(kWrite, type);
    // Request bytes past the given length stay zero and are sent too, as the report has a fixed
    // size.
    std::copy_n(data, length, request.begin() + 5);
    for (int pass = 0; pass < kWritePasses; ++pass) {
        FlashReport reply{};
        bool accepted = false;
        {
            // Released before the settle pause, so other exchanges are not held up for three
            // seconds. hidReadFlash takes the lock again for the read-back.
            auto lock = lockExchange();
            accepted = detail::flashExchange(*this, request, reply.data(), kFlashReportBytes) &&
                       isFlashReply(reply.data(), kWrite, type);
        }
        if (accepted) {
            m_clock.sleep_for(detail::kFlashSettle);  // the device commits the parameter meanwhile
            std::array<uint8_t, kFlashParamBytes> readBack{};
            // Unlike a mismatch, a read-back that fails ends the write at once, without using the
            // remaining passes.
            if (!hidReadFlash(type, readBack.data(), length)) {
                log::error("Check HID READ FAILED");
                return false;
            }
            // The loop goes on after the first difference so that the log shows each differing
            // byte.
            bool same = true;
            for (int i = 0; i < length; ++i) {
                if (readBack[i] != data[i]) {
                    log::error("Check [{}] is bad: {} {}", i, int{readBack[i]}, int{data[i]});
                    same = false;
                }
            }
            if (same) {
                return true;
            }
        } else {
            log::error("write failed, flash_size: {}", length);
            for (int i = 0; i < length; ++i) {
                std::cout << int{data[i]} << ",";
            }
            std::cout << std::endl;
        }
        log::error("Hid Write + Check failed !");
    }
    return false;
}

bool HID_Private::hidReadFlashExtrinsic(FlashParamType type, transform& out) {
    const auto image = readFloatImage<transform_f>(*this, type);
    // The image is tested before the conversion, so out changes only when the stored matrix is a
    // rotation.
    if (!image || !isValidRotation(image->rotation)) {
        return false;
    }
    float_to_double(out, *image);
    return true;
}

bool HID_Private::hidReadFlashIntrinsic(FlashParamType type, pdm& out) {
    const auto image = readFloatImage<pdm_f>(*this, type);
    // Both bounds are exclusive and NaN fails them. A focal length of 450 passes; 0, 1 and 10000
    // do not. Only fx and fy are tested.
    const auto plausible = [](float f) { return f > 1.0f && f < 10000.0f; };
    if (!image || !plausible(image->fx) || !plausible(image->fy)) {
        return false;
    }
    float_to_double(out, *image);
    return true;
}

// The matrix is not tested on the way out; hidReadFlashExtrinsic applies the rotation test when it
// is read later.
bool HID_Private::hidWriteFlashExtrinsic(FlashParamType type, const transform& value) {
    return writeFloatImage<transform_f>(*this, type, value);
}

bool HID_Private::hidWriteFlashIntrinsic(FlashParamType type, const pdm& value) {
    return writeFloatImage<pdm_f>(*this, type, value);
}

// ---- PDM packets -----------------------------------------------------------------------------

bool HID_Private::readPdmPackets(stereo_pdm_calibration_f& image, FlashParamType type, int packets) {
    if (!validPacketCount(packets)) {
        return false;
    }
    // Packets beyond the image (the fifth one's last 56 bytes) are received but not used.
    std::vector<uint8_t> working(static_cast<std::size_t>(kFlashPacketBytes * packets), 0);
    detail::encodeImage(image, working.data());
    for (int pass = 0; pass < kPdmReadPasses; ++pass) {
        auto lock = lockExchange();  // one pass is one sequence on the device
        bool complete = true;
        for (int i = 0; i < packets; ++i) {
            FlashReport request = flashRequest(kRead, type);
            request[5] = static_cast<uint8_t>(i);
            FlashReport reply{};
            // The index check matters because each packet of a transfer has the same direction and
            // type: without it, a late reply for packet 1 could be stored as packet 2.
            const bool ok = detail::flashExchange(*this, request, reply.data(), kFlashReportBytes) &&
                            isFlashReply(reply.data(), kRead, type) && reply[5] == i;
            if (!ok) {
                log::error("Read {} pdm packet {}\nwrite buffer: {}\nread buffer: {}", int{type}, i,
                           printable(request.data(), request.size(), true), printable(reply.data(), reply.size(), true));
                log::error("Failed to load {} pdm {} intrinsic on packet {}", int{type}, int{type}, i);
                complete = false;
                break;
            }
            std::copy_n(reply.begin() + 6, kFlashPacketBytes, working.begin() + kFlashPacketBytes * i);
        }
        // Packets of an earlier broken pass may still be in the buffer, but a complete pass has
        // overwritten all of them, so the image never mixes two passes.
        if (complete) {
            image = detail::decodeImage<stereo_pdm_calibration_f>(working.data());
            return true;
        }
    }
    log::error("Read stereo pdm failed 5 times, return empty calibration!");
    return false;
}

// Sends all packets, waits, then reads the whole image back and compares it with what was sent.
// Five attempts are made, and each starts from packet 0.
bool HID_Private::writePdmPackets(const stereo_pdm_calibration_f& image, FlashParamType type, int packets) {
    if (!validPacketCount(packets)) {
        return false;
    }
    std::vector<uint8_t> buffer(static_cast<std::size_t>(kFlashPacketBytes * packets), 0);
    detail::encodeImage(image, buffer.data());
    // Computed once before the loop, as the image does not change between attempts.
    const detail::StereoPdmImage written = detail::stereoPdmBytes(image);
    for (int attempt = 0; attempt < kPdmWriteAttempts; ++attempt) {
        bool accepted = true;
        {
            // Held over all packets of the attempt so that other exchanges cannot split the
            // sequence, then released before the pause.
            auto lock = lockExchange();
            for (int i = 0; i < packets; ++i) {
                FlashReport request = flashRequest(kWrite, type);
                request[5] = static_cast<uint8_t>(i);
                std::copy_n(buffer.begin() + kFlashPacketBytes * i, kFlashPacketBytes, request.begin() + 6);
                FlashReport reply{};
                // The reply's packet index is not examined.
                if (detail::flashExchange(*this, request, reply.data(), kFlashReportBytes) &&
                    isFlashReply(reply.data(), kWrite, type)) {
                    continue;
                }
                // The remaining packets are still sent after a failure, unlike in readPdmPackets,
                // but the attempt already counts as failed.
                accepted = false;
                std::cout << " Save\n" << image << std::endl;
                std::cout << " Save fisheye pdm packet " << int{type} << " : " << i << std::endl;
                for (int j = 0; j < 6; ++j) {
                    std::cout << " write_buf[" << j << "] = 0x" << std::hex << int{request[j]} << std::dec << std::endl;
                }
                for (int k = 0; k < 5; ++k) {
                    std::cout << " read_buf[" << k << "] = 0x" << std::hex << int{reply[k]} << std::dec << std::endl;
                }
                std::cout << " failed to save pdm " << int{type} << " intrinsic on packet " << i << std::endl;
            }
        }
        // The pause and the read-back are skipped, so the next attempt starts at once.
        if (!accepted) {
            continue;
        }
        m_clock.sleep_for(detail::kFlashSettle);
        stereo_pdm_calibration_f readBack{};
        // A read-back that fails counts as a mismatch, even for an all-zero image.
        if (readPdmPackets(readBack, type, packets) && detail::stereoPdmBytes(readBack) == written) {
            return true;
        }
        std::cerr << "Write:\n" << image << std::endl;
        std::cerr << "Read:\n" << readBack << std::endl;
        std::cerr << " Write/Read save_stereo_pdm " << int{type} << " failed : " << attempt << " /5" << std::endl;
    }
    return false;
}

// ---- rotation test ---------------------------------------------------------------------------

bool HID_Private::isValidRotation(const float* m) {
    // Expands the determinant along the first column. It must be near +1, which rejects mirrored
    // matrices: diag(1, 1, -1) passes both identity tests below but has determinant -1.
    const float det = m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
                      m[6] * (m[1] * m[5] - m[4] * m[2]);
    // Written as a negated "less than" so that a NaN determinant is rejected.
    if (!(static_cast<float>(std::fabs(static_cast<double>(det - 1.0f))) < 1e-4f)) {
        return false;
    }
    float mtm[9];
    float mmt[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            float a = 0;
            float b = 0;
            for (int k = 0; k < 3; ++k) {
                // a collects the dot products of columns and b those of rows. The determinant
                // alone is not enough: diag(2, 0.5, 1) has determinant 1, but its first column
                // gives 4 here.
                a += m[3 * k + r] * m[3 * k + c];
                b += m[3 * r + k] * m[3 * c + k];
            }
            mtm[3 * r + c] = a;
            mmt[3 * r + c] = b;
        }
    }
    return isIdentity(mtm, 1e-4f) && isIdentity(mmt, 1e-4f);
}

}  // namespace FqSlam
