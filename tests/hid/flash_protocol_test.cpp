// The flash-parameter protocol against the emulated flash store: single-parameter reads and
// verified writes, the codecs' checks, PDM packets, readToNull, and the rotation test against Eigen.
#include "tests/hid/calibration_fixture.h"

#include <Eigen/Dense>

#include <cmath>
#include <limits>

namespace wq::test {
namespace {

using FqSlam::HID_Private;

// Three seconds, held in microseconds to match what the test clock records. The engine pauses this
// long after an accepted write, before reading back.
constexpr auto kPause = std::chrono::microseconds(3s);

// Plugs in one emulated device and builds an engine on it. The call record is cleared last, so a
// test sees only the traffic it causes itself.
class FlashProtocol : public HidFixture {
protected:
    void SetUp() override {
        HidFixture::SetUp();
        id = plug();
        engine_ = engine(id);
        hid.clearCalls(id);
    }
    void TearDown() override {
        // The engine goes first, before the base fixture takes down what it was built on.
        engine_.reset();
        HidFixture::TearDown();
    }

    DeviceId id = 0;
    std::unique_ptr<HID_Private> engine_;
};

// The cast wraps after 255. Starting at 1 keeps zeros out of short patterns, so data cannot be
// confused with zero padding.
Bytes counting(std::size_t n, uint8_t first = 1) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// ---- single-parameter read ---------------------------------------------------------------------

TEST_F(FlashProtocol, ReadCopiesTheRequestedBytesOfOneReply) {
    hid.setFlash(id, 5, counting(58));
    // The filler 0xEE does not occur in the stored pattern, so any byte that was not copied stands
    // out. The parameter holds 58 bytes and only the first 44 are asked for.
    Bytes dst(44, 0xEE);
    ASSERT_TRUE(engine_->hidReadFlash(HID_Private::RGB_INTRINSIC_1080, dst.data(), 44));
    EXPECT_EQ(dst, counting(44));
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>{flashRead(5)});
    EXPECT_EQ(expectWriteReadPairs(id), 1u);
    EXPECT_TRUE(logs.lines().empty());
}

// Each fault hits one read of parameter 11 (0x0B). The call must fail at once, keep the caller's
// buffer and log both the request's description and the reply as received.
TEST_F(FlashProtocol, ABadReplyFailsOnceWithBothLinesAndLeavesTheDestination) {
    struct Case {
        const char* name;
        HidFault fault;
        Bytes reply;  // as the device's answer arrives; empty: none
    };
    // A full reply is 63 bytes: a five-byte header, whose last byte is the parameter number, and
    // 58 bytes of data. The variants below change one header byte each.
    Bytes good = concat({{0x01, 0xFD, 0x66, 0x02, 0x0B}, counting(58)});
    Bytes wrongHeader = good;
    wrongHeader[1] = 0x02;
    Bytes wrongParameter = good;
    wrongParameter[4] = 0x0C;
    const Case cases[] = {
        {"wrong header", HidFault::WrongHeader, wrongHeader},
        {"wrong parameter", HidFault::WrongParameter, wrongParameter},
        {"no reply", HidFault::NoReply, concat({{0x01}, Bytes(62, 0)})},  // the read's report id
        {"short reply", HidFault::ShortReply, concat({slice(good, 0, 8), Bytes(55, 0)})},
    };
    hid.setFlash(id, 11, counting(58));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault applies to one request only. A second attempt would succeed, so a retry would
        // show in both the result and the list of writes.
        hid.fail(id, {0xFD, 0x66, 0x02, 0x0B}, c.fault, 1);
        hid.clearCalls(id);
        logs.clear();
        Bytes dst(48, 0xEE);
        EXPECT_FALSE(engine_->hidReadFlash(HID_Private::DISPLAY_EXTRINSIC, dst.data(), 48));
        // The reply has to be checked before anything is copied out.
        EXPECT_EQ(dst, Bytes(48, 0xEE));
        EXPECT_EQ(hid.writes(id), std::vector<Bytes>{flashRead(11)}) << "no retry";
        EXPECT_EQ(logs.count(kError, "HID read flash failed (mode: 11 (0x0b), flash_size: 48)"), 1);
        EXPECT_EQ(logs.count(kError, "HID read flash data : " + hexText(c.reply)), 1);
    }
}

TEST_F(FlashProtocol, LengthsOutsideOneParameterAreRefusedWithoutAnExchange) {
    // As large as the greatest length tried, so the pointer and length passed in are valid
    // together.
    std::array<uint8_t, 1000> buffer{};
    for (int length : {-1, 59, 1000}) {
        SCOPED_TRACE(length);
        logs.clear();
        EXPECT_FALSE(engine_->hidReadFlash(HID_Private::RGB_EXTRINSIC, buffer.data(), length));
        EXPECT_FALSE(engine_->hidWriteFlash(HID_Private::RGB_EXTRINSIC, buffer.data(), length));
        // One line from the read and one from the write.
        EXPECT_EQ(logs.count(kError, "HID flash transfer length " + std::to_string(length) + " outside 0..58"), 2);
    }
    // The length is checked before any traffic, and a refused write does not retry or pause.
    EXPECT_TRUE(hid.calls(id).empty());
    EXPECT_EQ(clock.sleepCount(kPause), 0);
    // The whole parameter is a valid transfer.
    EXPECT_TRUE(engine_->hidReadFlash(HID_Private::IMU_CALIBRATION_1, buffer.data(), 58));
}

TEST_F(FlashProtocol, ADetachedDeviceFailsWithoutSending) {
    engine_->closeHid();
    hid.clearCalls(id);
    std::array<uint8_t, 58> buffer{};
    EXPECT_FALSE(engine_->hidReadFlash(HID_Private::RGB_EXTRINSIC, buffer.data(), 48));
    // Whatever the write prints is captured and dropped, to keep the test output readable.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(engine_->hidWriteFlash(HID_Private::RGB_EXTRINSIC, buffer.data(), 48));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(logs.count(kError, "No HID available to write"), 1 + 10) << "the read, then ten write passes";
    // The pause follows an accepted write only, and here none was sent.
    EXPECT_EQ(clock.sleepCount(kPause), 0);
    EXPECT_TRUE(hid.calls(id).empty());
}

// ---- verified write ----------------------------------------------------------------------------

TEST_F(FlashProtocol, WriteStoresPausesAndReadsBack) {
    const Bytes data = counting(44, 7);
    ASSERT_TRUE(engine_->hidWriteFlash(HID_Private::TOF_INTRINSIC, data.data(), 44));
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{flashWrite(9, data), flashRead(9)}));
    // Two exchanges: the write with its acknowledgement, and the read-back with its data.
    EXPECT_EQ(expectWriteReadPairs(id), 2u);
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::microseconds>{kPause});
    // Only the 44 bytes written are compared; the parameter itself is longer.
    EXPECT_EQ(slice(hid.flash(id, 9), 0, 44), data);
}

// Goes through the outcomes of a write in turn on one device. The clock's record of pauses is
// never cleared, so pause counts add up from section to section, while calls and log lines start
// afresh.
TEST_F(FlashProtocol, WriteRetriesAsTheDeviceAnswers) {
    const Bytes data = counting(44, 250);  // wraps: 250..255, 0..37
    std::string dump;
    // A refused write prints its data as decimal numbers, each followed by a comma, and ends the
    // line: "250,251," and so on up to "37,".
    for (uint8_t b : data) dump += std::to_string(b) + ",";
    dump += "\n";

    // First write refused, second accepted: one pause, follows only the accepted write.
    hid.fail(id, {0xFD, 0x66, 0x01, 0x05}, HidFault::RefuseWrite, 1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(engine_->hidWriteFlash(HID_Private::RGB_INTRINSIC_1080, data.data(), 44));
    EXPECT_EQ(withoutLogLines(testing::internal::GetCapturedStdout()), dump);
    // The refused pass sends no read-back, so two passes make three requests instead of four.
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{flashWrite(5, data), flashWrite(5, data), flashRead(5)}));
    EXPECT_EQ(clock.sleepCount(kPause), 1);
    EXPECT_EQ(logs.count(kError, "write failed, flash_size: 44"), 1);
    EXPECT_EQ(logs.count(kError, "Hid Write + Check failed !"), 1);

    // Every read-back differs in byte 5 (reply byte 10): ten passes, one bad byte each.
    hid.clearCalls(id);
    logs.clear();
    // Without a count the fault stays on until the call with count 0 below switches it off.
    hid.fail(id, {0xFD, 0x66, 0x02, 0x05}, HidFault::CorruptData);
    EXPECT_FALSE(engine_->hidWriteFlash(HID_Private::RGB_INTRINSIC_1080, data.data(), 44));
    // Ten passes of one write and one read-back each.
    EXPECT_EQ(hid.writes(id).size(), 20u);
    // One pause from the section above and ten from these passes, since each write was accepted.
    EXPECT_EQ(clock.sleepCount(kPause), 11);
    // data[5] is 250 + 5 = 255 and the device flips its lowest bit, so the line reads "Check [5]
    // is bad: 254 255": the value read first, the value written second.
    const std::string bad = "Check [5] is bad: " + std::to_string(data[5] ^ 1) + " " + std::to_string(data[5]);
    EXPECT_EQ(logs.count(kError, bad), 10);
    EXPECT_EQ(logs.countPrefix("Check ["), 10);
    EXPECT_EQ(logs.count(kError, "Hid Write + Check failed !"), 10);
    hid.fail(id, {0xFD, 0x66, 0x02, 0x05}, HidFault::CorruptData, 0);

    // A read-back that cannot be fetched ends the write at once.
    hid.clearCalls(id);
    logs.clear();
    // A missing read-back is treated differently from a wrong one: the call gives up after a
    // single pass, with its own message and without the usual failure line.
    hid.fail(id, {0xFD, 0x66, 0x02, 0x05}, HidFault::NoReply, 1);
    EXPECT_FALSE(engine_->hidWriteFlash(HID_Private::RGB_INTRINSIC_1080, data.data(), 44));
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{flashWrite(5, data), flashRead(5)}));
    EXPECT_EQ(logs.count(kError, "Check HID READ FAILED"), 1);
    EXPECT_EQ(logs.count(kError, "Hid Write + Check failed !"), 0);

    // A device that never accepts: ten refused passes and no pause.
    hid.clearCalls(id);
    // Taken before the call, because earlier sections have already paused.
    const int pauses = clock.sleepCount(kPause);
    hid.fail(id, {0xFD, 0x66, 0x01, 0x05}, HidFault::RefuseWrite);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(engine_->hidWriteFlash(HID_Private::RGB_INTRINSIC_1080, data.data(), 44));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(hid.writes(id).size(), 10u);
    EXPECT_EQ(clock.sleepCount(kPause), pauses);
}

TEST_F(FlashProtocol, AnUnplugMidExchangeFailsTheTransfer) {
    // The device disappears after the request for parameter 0 has gone out and before its reply is
    // read.
    hid.fail(id, {0xFD, 0x66, 0x02, 0x00}, HidFault::UnplugAfterWrite, 1);
    FqSlam::transform out;
    out.translation[0] = 42;
    EXPECT_FALSE(engine_->hidReadFlashExtrinsic(HID_Private::RGB_EXTRINSIC, out));
    // The marker value 42 shows that the output stays as the caller left it.
    EXPECT_EQ(out.translation[0], 42);
    // The device is still gone, so the packet read fails too. Dereferencing the pointer gives a
    // modifiable object that lives until the end of the statement, which a plain temporary would
    // not.
    EXPECT_FALSE(engine_->readPdmPackets(*std::make_unique<FqSlam::stereo_pdm_calibration_f>(),
                                         HID_Private::STEREO_DISPLAY, 4));
}

// ---- codecs ------------------------------------------------------------------------------------

TEST_F(FlashProtocol, ExtrinsicAndIntrinsicReadsCheckTheirValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With s on the diagonal the determinant is s cubed = 1.0002, which is 2e-4 away from 1 and so
    // outside the tolerance of 1e-4.
    const float s = std::cbrt(1.0002f);
    struct Case {
        const char* name;
        Bytes rotation;  // nine floats
        bool valid;
    };
    // The rejected rows need different checks. The mirror with determinant -1 is orthogonal, so
    // only the determinant gives it away. The last row has determinant 1 and fails only on
    // orthogonality, through its 0.01. A NaN must not slip through a comparison.
    const Case rotations[] = {
        {"identity", floatBytes({1, 0, 0, 0, 1, 0, 0, 0, 1}), true},
        {"a quarter turn about z", floatBytes({0, -1, 0, 1, 0, 0, 0, 0, 1}), true},
        {"determinant 1.0002", floatBytes({s, 0, 0, 0, s, 0, 0, 0, s}), false},
        {"determinant -1", floatBytes({-1, 0, 0, 0, 1, 0, 0, 0, 1}), false},
        {"a NaN", floatBytes({1, 0, 0, 0, 1, 0, 0, 0, nan}), false},
        {"not orthogonal", floatBytes({1, 0.01, 0, 0, 1, 0, 0, 0, 1}), false},
    };
    for (const Case& c : rotations) {
        SCOPED_TRACE(c.name);
        // The stored image is the nine rotation floats followed by three of translation, 48 bytes
        // in all.
        hid.setFlash(id, 1, concat({c.rotation, floatBytes({0.5, -2, 3})}));
        FqSlam::transform out;
        out.translation[0] = 42;
        EXPECT_EQ(engine_->hidReadFlashExtrinsic(HID_Private::TOF_EXTRINSIC, out), c.valid);
        EXPECT_EQ(out.translation[0], c.valid ? 0.5 : 42);
        if (c.valid) {
            EXPECT_EQ(out.translation[2], 3);
            // Element 1 is where the quarter turn holds -1; its transpose has +1 there, so this
            // also catches swapped rows and columns.
            EXPECT_EQ(out.rotation[1], c.rotation == rotations[0].rotation ? 0 : -1);
        }
    }

    struct Focal {
        float fx, fy;
        bool valid;
    };
    // Both limits are exclusive and apply to fx and fy alike: 1 and 10000 fail, while 1.0001 and
    // 9999 pass. A NaN in either one fails as well.
    const Focal focals[] = {{1.0f, 500, false},   {10000.0f, 500, false}, {500, 1.0f, false},
                            {500, 10000.0f, false}, {nan, 500, false},     {500, nan, false},
                            {1.0001f, 9999.0f, true}, {0.5f, 500, false},  {-500, 500, false}};
    for (const Focal& f : focals) {
        SCOPED_TRACE(::testing::Message() << "fx " << f.fx << " fy " << f.fy);
        // Eleven floats, 44 bytes. The checks below sample the layout: fx is the first, u0 the
        // third, k[0] the fifth and height the last.
        hid.setFlash(id, 9, floatBytes({f.fx, f.fy, 320, 240, 0.1, 0.2, 0.3, 0.4, 0.5, 640, 480}));
        FqSlam::pdm out;
        out.u0 = 42;
        EXPECT_EQ(engine_->hidReadFlashIntrinsic(HID_Private::TOF_INTRINSIC, out), f.valid);
        EXPECT_EQ(out.u0, f.valid ? 320 : 42);
        if (f.valid) {
            EXPECT_EQ(out.fx, f.fx);
            // The value went through a float, so it is compared with 0.1f; the double 0.1 is a
            // slightly different number.
            EXPECT_EQ(out.k[0], 0.1f);
            EXPECT_EQ(out.height, 480);
        }
    }
}

TEST_F(FlashProtocol, CodecWritesSendTheFloatImageWithoutChecks) {
    FqSlam::transform mirrored;
    // The determinant is now -1, which hidReadFlashExtrinsic would reject. The write still
    // succeeds, as its read-back compares the stored bytes and not the meaning of the values.
    mirrored.rotation[0] = -1;  // no rotation test before writing
    mirrored.translation[1] = 0.1;
    ASSERT_TRUE(engine_->hidWriteFlashExtrinsic(HID_Private::DISPLAY_EXTRINSIC, mirrored));
    const Bytes image = floatBytes({-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.1, 0});
    // The first request is the write; the read-back follows it.
    EXPECT_EQ(hid.writes(id).front(), flashWrite(11, image));

    FqSlam::pdm p;
    p.fx = 1e39;  // beyond the float range: an infinity in the image
    // Negative zero equals zero as a number, so only a comparison of bytes can show that the sign
    // was kept.
    p.k[4] = -0.0;
    hid.clearCalls(id);
    ASSERT_TRUE(engine_->hidWriteFlashIntrinsic(HID_Private::RGB_INTRINSIC_480, p));
    Bytes expected = floatBytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const Bytes inf = floatBytes({std::numeric_limits<double>::infinity()});
    std::copy(inf.begin(), inf.end(), expected.begin());
    // k[4] is the ninth float, bytes 32 to 35. In little-endian order the sign bit is the top bit
    // of byte 35.
    expected[35] = 0x80;  // -0.0
    EXPECT_EQ(hid.writes(id).front(), flashWrite(7, expected));
}

// ---- PDM packets -------------------------------------------------------------------------------

TEST_F(FlashProtocol, PdmPacketsReadTheFirst184BytesOfTheParameter) {
    Bytes stored(240);
    // 7 is odd, so the products modulo 256 do not repeat within 240 bytes. Each stored byte is
    // unique, and one taken from the wrong offset is noticed.
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i * 7);
    hid.setFlash(id, 17, stored);
    FqSlam::stereo_pdm_calibration_f image;
    ASSERT_TRUE(engine_->readPdmPackets(image, HID_Private::STEREO_FISHEYES_PDM, 5));
    std::vector<Bytes> expected;
    // Every request names the parameter and the packet's index, and the packets are asked for in
    // rising order.
    for (uint8_t i = 0; i < 5; ++i) expected.push_back(packetRead(17, i));
    EXPECT_EQ(hid.writes(id), expected);
    // The image's first value is bytes 0..3, its last bytes 180..183.
    EXPECT_EQ(std::bit_cast<uint32_t>(image.calibrations[0].extrinsic.translation[0]),
              uint32_t{stored[0]} | uint32_t{stored[1]} << 8 | uint32_t{stored[2]} << 16 | uint32_t{stored[3]} << 24);
    // The bits are compared as integers, since arbitrary bytes may form a NaN, which is not equal
    // even to itself. Bytes 180 to 183 hold 0xEC, 0xF3, 0xFA and 0x01, so the expected value is
    // 0x01FAF3EC.
    EXPECT_EQ(std::bit_cast<uint32_t>(image.calibrations[1].intrinsic.height),
              uint32_t{stored[180]} | uint32_t{stored[181]} << 8 | uint32_t{stored[182]} << 16 |
                  uint32_t{stored[183]} << 24);
}

TEST_F(FlashProtocol, APacketRefusedInEveryPassLeavesTheImage) {
    // Applies to packet 2 of parameter 18 (0x12) for the whole test, so that each pass stops at
    // the same place.
    hid.fail(id, {0xFD, 0x66, 0x02, 0x12, 0x02}, HidFault::WrongIndex);
    FqSlam::stereo_pdm_calibration_f image;
    // A marker in the second calibration. It must survive, although packets 0 and 1 arrive intact
    // in every pass.
    image.calibrations[1].intrinsic.fx = 123.5f;
    EXPECT_FALSE(engine_->readPdmPackets(image, HID_Private::STEREO_DISPLAY, 4));
    EXPECT_EQ(image.calibrations[1].intrinsic.fx, 123.5f);
    EXPECT_EQ(image.calibrations[0].extrinsic.rotation[0], 0.0f);
    // Five passes of packets 0, 1 and the refused 2.
    std::vector<Bytes> expected;
    for (int pass = 0; pass < 5; ++pass) {
        for (uint8_t i = 0; i < 3; ++i) expected.push_back(packetRead(18, i));
    }
    // Packet 3 is never requested, because a pass ends at the first refused packet and the next
    // one starts again from packet 0.
    EXPECT_EQ(hid.writes(id), expected);
    // The reply carries index 3 where 2 was asked for, and the log shows both buffers.
    const std::string refused = "Read 18 pdm packet 2\nwrite buffer: " + hexText(packetRead(18, 2)) +
                                "\nread buffer: " + hexText(request({0x01, 0xFD, 0x66, 0x02, 0x12, 0x03}));
    EXPECT_EQ(logs.count(kError, refused), 5);
    EXPECT_EQ(logs.count(kError, "Failed to load 18 pdm 18 intrinsic on packet 2"), 5);
    EXPECT_EQ(logs.count(kError, "Read stereo pdm failed 5 times, return empty calibration!"), 1);
    // Two lines for each of the five passes and one final line.
    EXPECT_EQ(logs.lines().size(), 11u);
    EXPECT_FALSE(engine_->readPdmPackets(image, HID_Private::STEREO_DISPLAY, 3)) << "only 4 or 5 packets";
}

// Covers two ways an attempt can fail: a packet the device refuses, reported on standard output,
// and a read-back that differs, reported on standard error.
TEST_F(FlashProtocol, PdmWriteReportsARefusedPacketAndAMismatchedReadBack) {
    FqSlam::stereo_pdm_calibration_f image;
    image.calibrations[0].extrinsic.rotation[0] = 1;
    image.calibrations[1].intrinsic.fx = 2;

    // Packet 1 of the first attempt refused: the rest of the attempt still goes out.
    hid.fail(id, {0xFD, 0x66, 0x01, 0x12, 0x01}, HidFault::RefuseWrite, 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine_->writePdmPackets(image, HID_Private::STEREO_DISPLAY, 4));
    const std::string out = withoutLogLines(testing::internal::GetCapturedStdout());
    // The engine prints the image with the same stream operator, so the expected text is built
    // with it too.
    std::ostringstream printed;
    printed << image;
    // The refusal shows in byte 3 of the reply, 0xff where the request has 0x1.
    const std::string expectedOut = " Save\n" + printed.str() + "\n Save fisheye pdm packet 18 : 1\n" +
                                    " write_buf[0] = 0x2\n write_buf[1] = 0xfd\n write_buf[2] = 0x66\n"
                                    " write_buf[3] = 0x1\n write_buf[4] = 0x12\n write_buf[5] = 0x1\n"
                                    " read_buf[0] = 0x1\n read_buf[1] = 0xfd\n read_buf[2] = 0x66\n"
                                    " read_buf[3] = 0xff\n read_buf[4] = 0x12\n"
                                    " failed to save pdm 18 intrinsic on packet 1\n";
    EXPECT_EQ(out, expectedOut);
    // An attempt with a refused packet is not read back, so only the second attempt adds the four
    // reads.
    EXPECT_EQ(hid.writes(id).size(), 4u + 4u + 4u) << "4 packets, 4 again, 4 read back";
    // The pause comes once per accepted attempt, not per packet, and the refused attempt has none.
    EXPECT_EQ(clock.sleepCount(kPause), 1);

    // A read-back that differs: five attempts, each with its report on standard error.
    hid.clearCalls(id);
    // All writes are accepted, but packet 3 comes back altered each time, so every attempt fails
    // at the comparison.
    hid.fail(id, {0xFD, 0x66, 0x02, 0x12, 0x03}, HidFault::CorruptData);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine_->writePdmPackets(image, HID_Private::STEREO_DISPLAY, 4));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hid.writes(id).size(), 5u * 8u);
    // One pause from the first part and one for each of these five attempts.
    EXPECT_EQ(clock.sleepCount(kPause), 6);
    EXPECT_NE(err.find("Write:\n" + printed.str() + "\nRead:\n"), std::string::npos);
    // The attempts are numbered from 0, so the last one reads "4 /5".
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_NE(err.find(" Write/Read save_stereo_pdm 18 failed : " + std::to_string(attempt) + " /5\n"),
                  std::string::npos);
    }
}

// A failed read-back leaves an empty image, which equals an all-zero one. Comparing the two alone
// would report success, so the result of the read has to count as well.
TEST_F(FlashProtocol, AnAllZeroPdmImageIsNotConfirmedByAFailedReadBack) {
    hid.fail(id, {0xFD, 0x66, 0x02, 0x11}, HidFault::NoReply);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine_->writePdmPackets(FqSlam::stereo_pdm_calibration_f{}, HID_Private::STEREO_FISHEYES_PDM, 5));
    testing::internal::GetCapturedStderr();
}

// ---- readToNull --------------------------------------------------------------------------------

TEST_F(FlashProtocol, ReadToNullReadsOneReplyAndWarnsAboveOneReport) {
    engine_->write(request({0x02, 0x19, 0x95}).data(), 63);
    // Drops the preparing write from the record, leaving only the reads made by readToNull.
    hid.clearCalls(id);
    EXPECT_TRUE(engine_->readToNull(-1));
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_TRUE(engine_->readToNull(200));
    EXPECT_EQ(logs.count(kError, "HID_Private::readToNull: 200"), 1);
    const auto calls = hid.calls(id);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, HidCall::GetInputReport);
    // A length of -1 turns into a read of 128 bytes, without a log line. The 200 of the second
    // call is passed on as it is, but logged.
    EXPECT_EQ(calls[0].requested, 128u);
    EXPECT_EQ(calls[1].kind, HidCall::GetInputReport);
    EXPECT_EQ(calls[1].requested, 200u);
    // Above the engine's largest read: fails before any read.
    EXPECT_FALSE(engine_->readToNull(257));
    EXPECT_EQ(hid.calls(id).size(), 2u);
}

// ---- rotation test against Eigen ---------------------------------------------------------------

using Matrix3fRow = Eigen::Matrix<float, 3, 3, Eigen::RowMajor>;

// The rule written out with Eigen: |det - 1| < 1e-4 in float, then isIdentity(1e-4) on m^T m and
// on m m^T.
bool referenceRotationTest(const Matrix3fRow& m) {
    const float d = m.determinant();
    // Written as a negated "less than" so that a NaN determinant is rejected; "greater or equal"
    // would be false for it and let it pass.
    if (!(std::fabs(d - 1.0f) < 1e-4f)) {
        return false;
    }
    return (m.transpose() * m).isIdentity(1e-4f) && (m * m.transpose()).isIdentity(1e-4f);
}

TEST(IsValidRotation, AgreesWithEigen) {
    // The fixed seed repeats the angles and the random picks on every run. The axes do not come
    // from this generator: Eigen's Random draws them from std::rand.
    std::mt19937 random(23);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    for (int i = 0; i < 500; ++i) {
        Eigen::Vector3f axis = Eigen::Vector3f::Random();
        // An axis this close to zero has no reliable direction to normalize.
        if (axis.norm() < 1e-3f) continue;
        const Matrix3fRow r = Eigen::AngleAxisf(angle(random), axis.normalized()).toRotationMatrix();
        SCOPED_TRACE(::testing::Message() << r);
        EXPECT_TRUE(HID_Private::isValidRotation(r.data()));
        EXPECT_TRUE(referenceRotationTest(r));

        // Scaling by the cube root multiplies the determinant by 1.0002, an error of 2e-4 that is
        // far larger than float rounding.
        const Matrix3fRow scaled = r * std::cbrt(1.0002f);
        EXPECT_FALSE(HID_Private::isValidRotation(scaled.data()));

        // Negating one column turns the determinant to -1 but leaves the matrix orthogonal, so
        // only the determinant check can reject it.
        Matrix3fRow flipped = r;
        flipped.col(static_cast<int>(random() % 3)) *= -1;
        EXPECT_FALSE(HID_Private::isValidRotation(flipped.data()));

        const int row = static_cast<int>(random() % 3);
        // Adds 1 or 2 to the row modulo 3, so the column never equals the row. For row 2 the
        // result is 0 or 1.
        const int col = (row + 1 + static_cast<int>(random() % 2)) % 3;
        Matrix3fRow perturbed = r;
        // The change shifts the products by about 2e-4 times the other entries of that row, and by
        // twice that for the changed entry itself. A row of length 1 has an entry of at least
        // 0.577, so some element is off by about 1.15e-4 or more, just beyond the tolerance.
        perturbed(row, col) += 2e-4f;
        EXPECT_FALSE(referenceRotationTest(perturbed));
        EXPECT_EQ(HID_Private::isValidRotation(perturbed.data()), referenceRotationTest(perturbed));

        Matrix3fRow slightly = r;
        // Here the products move by at most about 2e-6, well within 1e-4, so the matrix must still
        // be accepted.
        slightly(row, col) += 1e-6f;
        EXPECT_TRUE(referenceRotationTest(slightly));
        EXPECT_EQ(HID_Private::isValidRotation(slightly.data()), referenceRotationTest(slightly));

        Matrix3fRow withNan = r;
        // The NaN spreads into the determinant and the products, where each comparison with the
        // tolerance is false.
        withNan(row, col) = std::numeric_limits<float>::quiet_NaN();
        EXPECT_FALSE(HID_Private::isValidRotation(withNan.data()));
    }
}

}  // namespace
}  // namespace wq::test
