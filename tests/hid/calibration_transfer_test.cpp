// The calibration transfers of the channel against the emulated flash store: exact requests,
// round trips of float-exact records, the pauses on the fake clock, and the edge cases of each
// transfer; the exchange lock while a transfer runs.
#include "tests/hid/calibration_fixture.h"

#include <atomic>
#include <thread>

namespace wq::test {
namespace {

using FqSlam::HID;

// The wait between storing data and reading it back for verification. It passes on the fake clock,
// so the tests count these pauses instead of sitting through them; their number shows how far a
// write came and whether it verifies per parameter or once at the end.
constexpr auto kPause = std::chrono::microseconds(3s);

// Gives each test an attached channel with the traces of its bring-up removed, so that the
// requests and log lines seen afterwards belong to the transfers under test.
class CalibrationTransfer : public HidFixture {
protected:
    void SetUp() override {
        HidFixture::SetUp();
        id = plug();
        device = channel(id);
        hid.clearCalls(id);
        logs.clear();
    }
    void TearDown() override {
        // Released here because members of this class would otherwise outlive the base TearDown,
        // and the channel works on the emulated bus and HID that the base class provides.
        device.reset();
        HidFixture::TearDown();
    }

    // Counts from the start of the test; clearing the recorded calls does not reset it, so later
    // checks add to earlier ones.
    int pauses() const { return clock.sleepCount(kPause); }

    DeviceId id = 0;
    std::unique_ptr<HID> device;
    // Values exact in single precision, so that a record stored as floats can come back bit for
    // bit equal.
    FloatExact random{2323};
};

// Two cameras of 48 + 44 bytes, 184 in all, each with its translation before its rotation, unlike
// the fisheye block below.
Bytes stereoPdmBytes(const FqSlam::stereo_pdm_calibration& c) {
    Bytes bytes;
    for (const auto& e : c.calibrations) {
        bytes = concat({bytes, transformBytes(e.extrinsic, true), pdmBytes(e.intrinsic)});
    }
    return bytes;
}

// Each camera takes 48 bytes of transform and seven floats, 76 in all; two cameras and the four
// version bytes make 156.
Bytes fisheyeBlockBytes(const FqSlam::stereo_fisheyes& c, int32_t version) {
    Bytes bytes;
    for (const auto& camera : c.calibrations) {
        const auto& u = camera.intrinsic;
        bytes = concat({bytes, transformBytes(camera.extrinsic),
                        floatBytes({u.fx, u.fy, u.u0, u.v0, u.xi, u.width, u.height})});
    }
    // Converted to unsigned so that the bytes of a negative version are well defined: -1234567 is
    // 0xFFED2979 and is stored as 79 29 ED FF.
    const auto v = static_cast<uint32_t>(version);
    return concat({bytes, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 24)}});
}

std::array<uint8_t, 156> asBlock(const Bytes& bytes) {
    std::array<uint8_t, 156> block{};
    // Copies exactly 156 bytes, so the argument must hold at least that many.
    std::copy_n(bytes.begin(), block.size(), block.begin());
    return block;
}

// Compares camera by camera, so that a failure names the one that differs.
void expectSame(const FqSlam::stereo_pdm_calibration& a, const FqSlam::stereo_pdm_calibration& b) {
    EXPECT_TRUE(a.calibrations[0] == b.calibrations[0]);
    EXPECT_TRUE(a.calibrations[1] == b.calibrations[1]);
}

// ---- round trips -------------------------------------------------------------------------------

TEST_F(CalibrationTransfer, ColourAndToFRoundTripThroughTheirParameters) {
    const FqSlam::rgb_calibration rgb = random.rgb();
    ASSERT_TRUE(device->writeRGBCalibration(rgb));
    const Bytes e = transformBytes(rgb.extrinsic);
    const Bytes i1 = pdmBytes(rgb.intrinsic1080), i2 = pdmBytes(rgb.intrinsic720), i3 = pdmBytes(rgb.intrinsic480);
    // Each parameter is written and read back before the next one is sent; then the whole record
    // is read once more. Four pairs and four final reads give the twelve exchanges.
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{flashWrite(0, e), flashRead(0), flashWrite(5, i1), flashRead(5),
                                                  flashWrite(6, i2), flashRead(6), flashWrite(7, i3), flashRead(7),
                                                  flashRead(0), flashRead(5), flashRead(6), flashRead(7)}));
    EXPECT_EQ(expectWriteReadPairs(id), 12u);
    EXPECT_EQ(pauses(), 4);
    // Only the meaningful part of the parameter is compared: 48 bytes for a transform, 44 for the
    // eleven floats of an intrinsic.
    EXPECT_EQ(slice(hid.flash(id, 0), 0, 48), e);
    EXPECT_EQ(slice(hid.flash(id, 7), 0, 44), i3);
    FqSlam::rgb_calibration readBack;
    ASSERT_TRUE(device->readRGBCalibration(readBack));
    EXPECT_TRUE(readBack == rgb);

    hid.clearCalls(id);
    const FqSlam::pdm_calibration tof = random.pdmCalibration();
    ASSERT_TRUE(device->writeToFCalibration(tof));
    const Bytes te = transformBytes(tof.extrinsic), ti = pdmBytes(tof.intrinsic);
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{flashWrite(1, te), flashRead(1), flashWrite(9, ti), flashRead(9),
                                                  flashRead(1), flashRead(9)}));
    // Four pauses from the colour write above and one for each of the two parameters here.
    EXPECT_EQ(pauses(), 6);
    FqSlam::pdm_calibration tofBack;
    ASSERT_TRUE(device->readToFCalibration(tofBack));
    EXPECT_TRUE(tofBack == tof);
    FqSlam::transform extrinsic;
    ASSERT_TRUE(device->readToFExtrinsic(extrinsic));
    // The transform is wrapped together with the known intrinsic, so that the bitwise comparison
    // of whole records can be used.
    EXPECT_TRUE((FqSlam::pdm_calibration{extrinsic, tof.intrinsic}) == tof);
}

TEST_F(CalibrationTransfer, StereoPdmRoundTripsInPackets) {
    // Member pointers let one body run both transfers, which differ only in parameter type and
    // packet count.
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t packets;
        bool (HID::*write)(const FqSlam::stereo_pdm_calibration&);
        bool (HID::*read)(FqSlam::stereo_pdm_calibration&);
    };
    // Both images hold 184 bytes. Four packets of 48 leave 8 bytes of zero padding, five leave 56.
    const Case cases[] = {
        {"stereo display", 18, 4, &HID::writeStereoDisplayCalibration, &HID::readStereoDisplayCalibration},
        {"stereo fisheyes", 17, 5, &HID::writeStereoFisheyesPDMCalibration, &HID::readStereoFisheyesPDMCalibration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hid.clearCalls(id);
        const int before = pauses();
        const FqSlam::stereo_pdm_calibration value = random.stereoPdm();
        ASSERT_TRUE((device.get()->*c.write)(value));
        Bytes image = stereoPdmBytes(value);
        image.resize(48 * c.packets, 0);
        std::vector<Bytes> expected;
        // All packets go out before the first is read back, with a single pause between the two
        // runs, unlike the parameter-by-parameter check of the colour record.
        for (uint8_t i = 0; i < c.packets; ++i) expected.push_back(packetWrite(c.type, i, slice(image, 48 * i, 48)));
        for (uint8_t i = 0; i < c.packets; ++i) expected.push_back(packetRead(c.type, i));
        EXPECT_EQ(hid.writes(id), expected);
        EXPECT_EQ(pauses(), before + 1);
        EXPECT_EQ(hid.flash(id, c.type), image);

        FqSlam::stereo_pdm_calibration readBack;
        ASSERT_TRUE((device.get()->*c.read)(readBack));
        expectSame(readBack, value);
    }
}

TEST_F(CalibrationTransfer, StereoFisheyesBlockRoundTripsWithItsVersion) {
    const FqSlam::stereo_fisheyes value = random.fisheyes();
    ASSERT_TRUE(device->writeStereoFisheyesCalibration(value, -1234567));
    const Bytes block = fisheyeBlockBytes(value, -1234567);
    // The read request carries no index; the same bytes are sent four times and the replies are
    // told apart by their order.
    const Bytes request12 = request({0x02, 0xCA, 0x12});
    // Three header bytes leave 60 data bytes in a 63-byte report, so the 156 bytes are sent as 60
    // + 60 + 36.
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{request({0x02, 0xCA, 0x11}, slice(block, 0, 60)),
                                                  request({0x02, 0xCA, 0x11}, slice(block, 60, 60)),
                                                  request({0x02, 0xCA, 0x11}, slice(block, 120, 36)), request12,
                                                  request12, request12, request12}));
    // Three writes and four reads; unlike the flash packets, the parts are not verified one by
    // one.
    EXPECT_EQ(expectWriteReadPairs(id), 7u);
    EXPECT_EQ(pauses(), 1);
    EXPECT_EQ(hid.fisheyeBlock(id), asBlock(block));

    FqSlam::stereo_fisheyes readBack;
    int version = 0;
    ASSERT_TRUE(device->readStereoFisheyesCalibration(readBack, version));
    EXPECT_TRUE(readBack == value);
    EXPECT_EQ(version, -1234567);

    // The block still holds version -1234567, so the check below also shows that the default
    // overwrites the version with 0.
    ASSERT_TRUE(device->writeStereoFisheyesCalibration(value));  // version 0
    EXPECT_EQ(hid.fisheyeBlock(id), asBlock(fisheyeBlockBytes(value, 0)));
    FqSlam::stereo_fisheyes again;
    ASSERT_TRUE(device->readStereoFisheyesCalibration(again));
    EXPECT_TRUE(again == value);
}

TEST_F(CalibrationTransfer, FisheyeBufferRoundTripsInNinePacketsAndAClosingPacket) {
    std::array<uint8_t, 432> buffer{};
    for (uint8_t& b : buffer) b = random.byte();
    ASSERT_TRUE(device->writeFisheyesBufferCalibration(buffer));
    const Bytes bytes(buffer.begin(), buffer.end());
    std::vector<Bytes> expected;
    // 432 bytes are nine packets of 48, with indices 0 to 8.
    for (uint8_t i = 0; i < 9; ++i) expected.push_back(packetWrite(19, i, slice(bytes, 48 * i, 48)));
    // The closing packet has the same type, 0x13 being 19, but index 15 and no data. It must
    // follow the ninth data packet and come before the read-back.
    expected.push_back(request({0x02, 0xFD, 0x66, 0x01, 0x13, 0x0F}));
    for (uint8_t i = 0; i < 9; ++i) expected.push_back(packetRead(19, i));
    EXPECT_EQ(hid.writes(id), expected);
    // Nine data packets, the closing one and nine reads.
    EXPECT_EQ(expectWriteReadPairs(id), 19u);
    EXPECT_EQ(hid.closingPackets(id), 1);
    EXPECT_EQ(hid.flash(id, 19), bytes);
    EXPECT_EQ(pauses(), 1);

    std::array<uint8_t, 432> readBack{};
    ASSERT_TRUE(device->readFisheyesBufferCalibration(readBack));
    EXPECT_EQ(readBack, buffer);
}

TEST_F(CalibrationTransfer, ImuBlockUsesTheThirdPartOnlyForVersionOne) {
    for (int32_t version : {1, 2}) {
        SCOPED_TRACE(version);
        hid.clearCalls(id);
        std::array<int8_t, 174> block{};
        for (int8_t& b : block) b = static_cast<int8_t>(random.byte());
        // The first four bytes are the version as a little-endian integer; the random bytes there
        // have to be replaced to choose the case.
        block[0] = static_cast<int8_t>(version), block[1] = block[2] = block[3] = 0;
        const Bytes bytes(reinterpret_cast<const uint8_t*>(block.data()),
                          reinterpret_cast<const uint8_t*>(block.data()) + 174);
        const int before = pauses();
        ASSERT_TRUE(device->writeImuCalib(block));
        // The third part is written whatever the version, and read back only for version 1.
        std::vector<Bytes> expected{flashWrite(13, slice(bytes, 0, 58)), flashRead(13),
                                    flashWrite(14, slice(bytes, 58, 58)), flashRead(14),
                                    flashWrite(15, slice(bytes, 116, 58)), flashRead(15), flashRead(13), flashRead(14)};
        if (version == 1) expected.push_back(flashRead(15));
        EXPECT_EQ(hid.writes(id), expected);
        EXPECT_EQ(pauses(), before + 3);
        EXPECT_EQ(hid.flash(id, 15), slice(bytes, 116, 58));

        hid.clearCalls(id);
        std::array<int8_t, 174> readBack;
        // The fill value marks bytes that the read does not write.
        readBack.fill(0x77);
        ASSERT_TRUE(device->readImuCalib(readBack));
        if (version == 1) {
            EXPECT_EQ(readBack, block);
            EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{flashRead(13), flashRead(14), flashRead(15)}));
        } else {
            EXPECT_TRUE(std::equal(block.begin(), block.begin() + 116, readBack.begin()));
            // For version 2 the first two parts, 116 bytes, are delivered and the last 58 bytes of
            // the caller's array stay as they were.
            EXPECT_TRUE(std::all_of(readBack.begin() + 116, readBack.end(), [](int8_t b) { return b == 0x77; }));
            EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{flashRead(13), flashRead(14)}));
        }
    }
}

TEST_F(CalibrationTransfer, ImuFloatsRoundTripInTheFirst56BytesOfTwoParameters) {
    std::array<float, 14> first{};
    std::array<float, 14> second{};
    for (float& v : first) v = static_cast<float>(random.value());
    for (float& v : second) v = static_cast<float>(random.value());
    ASSERT_TRUE(device->writeImuCalib(first, second));
    // Fourteen floats take 56 of the 58 data bytes; flashWrite pads the rest with zeros. The
    // detour through double changes no float value.
    const Bytes firstBytes = floatBytes({first[0], first[1], first[2], first[3], first[4], first[5], first[6],
                                         first[7], first[8], first[9], first[10], first[11], first[12], first[13]});
    EXPECT_EQ(hid.writes(id).front(), flashWrite(13, firstBytes));
    // A write and a verifying read for each of the two parameters, then both read again.
    EXPECT_EQ(hid.writes(id).size(), 6u);
    EXPECT_EQ(pauses(), 2);
    std::array<float, 14> a{};
    std::array<float, 14> b{};
    ASSERT_TRUE(device->readImuCalib(a, b));
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);

    // A NaN never compares equal: stored, but not confirmed.
    first[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(device->writeImuCalib(first, second));
}

// ---- the transfers' edge cases -----------------------------------------------------------------

TEST_F(CalibrationTransfer, AColourValueNotExactInFloatIsStoredRoundedAndReportsFalse) {
    FqSlam::rgb_calibration rgb = random.rgb();
    // The double 0.1 differs from the double value of 0.1f, so the final comparison of the record
    // fails although each float image was stored and confirmed. False therefore does not mean that
    // the flash is unchanged.
    rgb.intrinsic720.k[0] = 0.1;
    EXPECT_FALSE(device->writeRGBCalibration(rgb));
    EXPECT_EQ(pauses(), 4) << "every parameter verified as floats";
    // Offset 16 lies behind the four floats fx, fy, u0 and v0, where k[0] begins.
    EXPECT_EQ(slice(hid.flash(id, 6), 16, 4), floatBytes({0.1}));
    EXPECT_EQ(logs.countPrefix("Check ["), 0);
}

TEST_F(CalibrationTransfer, ColourReadStopsAtTheFirstFailureKeepingWhatItRead) {
    const FqSlam::rgb_calibration stored = random.rgb();
    ASSERT_TRUE(device->writeRGBCalibration(stored));
    FqSlam::pdm implausible = stored.intrinsic720;
    // Only the focal length is out of the accepted range; the transfer of the bytes itself
    // succeeds.
    implausible.fy = 10000;
    hid.setFlash(id, 6, pdmBytes(implausible));
    hid.clearCalls(id);
    FqSlam::rgb_calibration out;
    // Marks the last intrinsic: parameter 7 must not be requested once parameter 6 is rejected.
    out.intrinsic480.fx = 42;
    EXPECT_FALSE(device->readRGBCalibration(out));
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{flashRead(0), flashRead(5), flashRead(6)}));
    EXPECT_TRUE(std::memcmp(&out.extrinsic, &stored.extrinsic, sizeof out.extrinsic) == 0);
    EXPECT_EQ(out.intrinsic1080.fx, stored.intrinsic1080.fx);
    // The rejected image had a valid fx of at least 100; the default 0 shows that nothing of it
    // was copied, while the two parts read before it remain.
    EXPECT_EQ(out.intrinsic720.fx, 0);
    EXPECT_EQ(out.intrinsic480.fx, 42);
}

TEST_F(CalibrationTransfer, DisplayTransfersTheExtrinsicAndReportsFalse) {
    const FqSlam::pdm_calibration display = random.pdmCalibration();
    // Only the extrinsic is sent, to parameter 11, and it is verified; the intrinsic is left out
    // and the result is false even though the extrinsic was stored.
    EXPECT_FALSE(device->writeDisplayCalibration(display));
    EXPECT_EQ(hid.writes(id),
              (std::vector<Bytes>{flashWrite(11, transformBytes(display.extrinsic)), flashRead(11)}));
    EXPECT_EQ(pauses(), 1);

    hid.clearCalls(id);
    FqSlam::pdm_calibration out;
    out.intrinsic.fx = 42;
    EXPECT_FALSE(device->readDisplayCalibration(out));
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>{flashRead(11)});
    EXPECT_TRUE(std::memcmp(&out.extrinsic, &display.extrinsic, sizeof out.extrinsic) == 0);
    // The intrinsic is not read either, so the caller's value survives.
    EXPECT_EQ(out.intrinsic.fx, 42);

    FqSlam::transform extrinsic;
    // Asking for the extrinsic alone reports true, in contrast to the read of the whole record.
    EXPECT_TRUE(device->readDisplayExtrinsic(extrinsic));
}

TEST_F(CalibrationTransfer, StereoFisheyesReadAttempts) {
    const FqSlam::stereo_fisheyes stored = random.fisheyes();
    hid.setFisheyeBlock(id, asBlock(fisheyeBlockBytes(stored, 7)));
    const Bytes request12 = request({0x02, 0xCA, 0x12});

    // Garbage in the first reply, which carries nothing used: read on the first attempt.
    hid.setGarbageFirstBlockReply(id, true);
    FqSlam::stereo_fisheyes out;
    int version = 0;
    ASSERT_TRUE(device->readStereoFisheyesCalibration(out, version));
    EXPECT_TRUE(out == stored);
    EXPECT_EQ(version, 7);
    // Four requests are one attempt, so the garbage caused no retry.
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>(4, request12));
    hid.setGarbageFirstBlockReply(id, false);

    // Camera 2 mirrored (determinant -1): three attempts, record and version untouched.
    hid.clearCalls(id);
    hid.setMirrorCamera2(id, true);
    FqSlam::stereo_fisheyes untouched;
    // Recognisable values in the record and the version show that a rejected block changes
    // neither.
    untouched.calibrations[1].intrinsic.xi = 42;
    out = untouched;
    version = 99;
    EXPECT_FALSE(device->readStereoFisheyesCalibration(out, version));
    // A block that arrives but fails the rotation check is fetched anew in full: three attempts of
    // four requests.
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>(12, request12));
    EXPECT_TRUE(out == untouched);
    EXPECT_EQ(version, 99);
    hid.setMirrorCamera2(id, false);

    // A failed exchange is logged and the others still count: the first reply is not used.
    hid.clearCalls(id);
    hid.fail(id, {0xCA, 0x12}, HidFault::NoReply, 1);
    // Success after a failed exchange holds only for the first reply; a lost later one would leave
    // part of the block missing.
    EXPECT_TRUE(device->readStereoFisheyesCalibration(out));
    EXPECT_EQ(logs.count(kWarn, "Failed to read calibration 1/4"), 1);

    // No replies at all: each attempt logs its four exchanges; the all-zero block is no rotation.
    logs.clear();
    hid.fail(id, {0xCA, 0x12}, HidFault::NoReply);
    EXPECT_FALSE(device->readStereoFisheyesCalibration(out));
    for (const char* line : {"Failed to read calibration 1/4", "Failed to read calibration 2/4",
                             "Failed to read calibration 3/4"}) {
        EXPECT_EQ(logs.count(kWarn, line), 3);
    }
    // The last exchange of an attempt is logged as an error, the other three as warnings.
    EXPECT_EQ(logs.count(kError, "Failed to read calibration 4/4"), 3);
}

TEST_F(CalibrationTransfer, AStereoFisheyesWriteThatFailsStopsBeforeThePause) {
    hid.fail(id, {0xCA, 0x11}, HidFault::NoReply, 1);
    EXPECT_FALSE(device->writeStereoFisheyesCalibration(random.fisheyes(), 3));
    EXPECT_EQ(logs.count(kError, "Failed to write fisheyes calibration"), 1);
    // The first of the three block packets fails; neither the other two nor the read-back follow.
    EXPECT_EQ(hid.writes(id).size(), 1u);
    EXPECT_EQ(pauses(), 0);
}

TEST_F(CalibrationTransfer, AStereoPdmReadWithAnInvalidRotationLeavesTheRecord) {
    FqSlam::stereo_pdm_calibration stored = random.stereoPdm();
    stored.calibrations[1].extrinsic.rotation[4] *= -1;  // not a rotation any more
    Bytes image = stereoPdmBytes(stored);
    // 184 bytes padded to four packets of 48.
    image.resize(192, 0);
    hid.setFlash(id, 18, image);
    FqSlam::stereo_pdm_calibration out;
    out.calibrations[0].intrinsic.fx = 42;
    EXPECT_FALSE(device->readStereoDisplayCalibration(out));
    // The first camera was valid, yet it is not handed out: the record is filled only if both
    // cameras pass.
    EXPECT_EQ(out.calibrations[0].intrinsic.fx, 42);
    EXPECT_EQ(hid.writes(id).size(), 4u) << "one pass: the packets were fine";
}

TEST_F(CalibrationTransfer, FisheyeBufferReadStopsAtTheFirstBadHeader) {
    // The header dump checked below is logged at debug level; the destructor restores the old
    // level when the test ends.
    DebugLevel debug;
    Bytes stored(432);
    for (uint8_t& b : stored) b = random.byte();
    hid.setFlash(id, 19, stored);
    // The prefix includes the packet index, so packets 0 to 2 are answered normally and only the
    // one with index 3 gets a wrong header.
    hid.fail(id, {0xFD, 0x66, 0x02, 0x13, 0x03}, HidFault::WrongHeader, 1);
    std::array<uint8_t, 432> buffer;
    buffer.fill(0x5C);
    EXPECT_FALSE(device->readFisheyesBufferCalibration(buffer));
    // Three packets had arrived intact, but the caller's buffer is not touched unless all nine are
    // good.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x5C; }));
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{packetRead(19, 0), packetRead(19, 1), packetRead(19, 2),
                                                  packetRead(19, 3)}));
    const auto debugLines = [&] {
        std::vector<std::string> texts;
        for (const auto& line : logs.lines()) {
            if (line.level == spdlog::level::debug) texts.push_back(line.text);
        }
        return texts;
    }();
    // Six reply bytes in decimal. Byte 1 is 2 where the request carries 253, which is the
    // mismatch; bytes 2 to 5 match the request: 102, 2, type 19, index 3.
    EXPECT_EQ(debugLines, (std::vector<std::string>{"readFisheyesBufferCalibration head: ", "0 = 1", "1 = 2",
                                                    "2 = 102", "3 = 2", "4 = 19", "5 = 3"}));
}

TEST_F(CalibrationTransfer, WithoutADeviceEveryTransferFailsAndSendsNothing) {
    device->detachUsb();
    // Calls recorded up to the detach are dropped, so an empty list at the end means that none of
    // the transfers reached the device.
    hid.clearCalls(id);
    FqSlam::rgb_calibration rgb;
    FqSlam::pdm_calibration camera;
    FqSlam::stereo_pdm_calibration stereo;
    FqSlam::stereo_fisheyes fisheyes;
    FqSlam::transform extrinsic;
    std::array<uint8_t, 432> buffer{};
    std::array<int8_t, 174> block{};
    std::array<float, 14> a{};
    std::array<float, 14> b{};
    int version = 0;
    testing::internal::CaptureStdout();  // the refused writes' data dumps
    EXPECT_FALSE(device->readRGBCalibration(rgb));
    EXPECT_FALSE(device->writeRGBCalibration(rgb));
    EXPECT_FALSE(device->readToFCalibration(camera));
    EXPECT_FALSE(device->writeToFCalibration(camera));
    EXPECT_FALSE(device->readToFExtrinsic(extrinsic));
    EXPECT_FALSE(device->readDisplayCalibration(camera));
    EXPECT_FALSE(device->writeDisplayCalibration(camera));
    EXPECT_FALSE(device->readDisplayExtrinsic(extrinsic));
    EXPECT_FALSE(device->readStereoDisplayCalibration(stereo));
    EXPECT_FALSE(device->writeStereoDisplayCalibration(stereo));
    EXPECT_FALSE(device->readStereoFisheyesPDMCalibration(stereo));
    EXPECT_FALSE(device->writeStereoFisheyesPDMCalibration(stereo));
    EXPECT_FALSE(device->readStereoFisheyesCalibration(fisheyes, version));
    EXPECT_FALSE(device->writeStereoFisheyesCalibration(fisheyes, 1));
    EXPECT_FALSE(device->readFisheyesBufferCalibration(buffer));
    EXPECT_FALSE(device->writeFisheyesBufferCalibration(buffer));
    EXPECT_FALSE(device->readImuCalib(block));
    EXPECT_FALSE(device->writeImuCalib(block));
    EXPECT_FALSE(device->readImuCalib(a, b));
    EXPECT_FALSE(device->writeImuCalib(a, b));
    // Ends the capture and drops the text; without it, standard output would stay redirected.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(hid.calls(id).empty());
    // Only the fisheye buffer write, whose exchanges are not examined, still waits for its read-back.
    EXPECT_EQ(pauses(), 1);
    EXPECT_GT(logs.count(kError, "No HID available to write"), 0);
}

// ---- the exchange lock -------------------------------------------------------------------------

// A second thread keeps exchanging uuid requests while the fisheye buffer is written and read:
// every reply it gets answers its own request, and it makes progress while the writer sleeps
// through its pause, so the lock is not held across it.
TEST_F(CalibrationTransfer, TransfersHoldTheExchangeLockButNotAcrossThePause) {
    std::array<uint8_t, 432> buffer{};
    for (uint8_t& b : buffer) b = random.byte();
    // A thread that sleeps for this duration is parked until it is released, which freezes the
    // writer in the middle of its transfer.
    clock.hold(kPause);

    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::atomic<int> foreignReplies{0};
    std::thread uuidLoop([&] {
        const Bytes uuidRequest = request({0x02, 0xFD, 0x66, 0x00, 0x02});
        while (!stop) {
            std::array<uint8_t, 63> reply{};
            {
                // The lock covers one write and its read, so no other thread can put a request
                // between them and take the reply. The inner scope frees it before the reply is
                // examined, and also on the continue path.
                auto lock = device->lockExchange();
                if (!device->write(uuidRequest.data(), 63) || !device->read(reply.data(), 63)) {
                    continue;
                }
            }
            // Bytes 3 and 4 repeat the request's: 0x00 0x02 for the uuid, whereas a reply to a
            // buffer packet would carry type 0x13 in byte 4.
            if (reply[3] != 0x00 || reply[4] != 0x02) {
                ++foreignReplies;
            }
            ++exchanges;
        }
    });

    std::atomic<bool> written{false};
    std::thread writer([&] { written = device->writeFisheyesBufferCalibration(buffer); });
    const bool parked = clock.waitParked(kPause, 60s);
    // An EXPECT rather than an ASSERT: leaving the test here would destroy threads that are still
    // joinable, which ends the program.
    EXPECT_TRUE(parked);
    if (parked) {
        // The writer sleeps; the uuid loop must still get through.
        const int atPause = exchanges.load();
        // Real time is used because the fake clock is being held; the limit ends the wait if the
        // uuid loop is blocked.
        const auto deadline = std::chrono::steady_clock::now() + 60s;  // only bounds a failure
        // Twenty further exchanges, not just one, so that an exchange already under way when the
        // count was taken cannot pass as progress.
        while (exchanges.load() < atPause + 20 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_GE(exchanges.load(), atPause + 20) << "the exchange lock was held during the pause";
    }
    // Must come before the join, as a parked writer would never finish; it also runs if the writer
    // was not seen to park in time.
    clock.unholdAll();
    writer.join();
    EXPECT_TRUE(written);

    // Reads race the loop for longer than the write's sequences did.
    for (int i = 0; i < 50; ++i) {
        std::array<uint8_t, 432> readBack{};
        EXPECT_TRUE(device->readFisheyesBufferCalibration(readBack));
        // Each complete buffer must match, so a reply to the other thread's request would be
        // noticed on this side as well.
        EXPECT_EQ(readBack, buffer);
    }
    // The flag is set before joining, since the loop has no other way out.
    stop = true;
    uuidLoop.join();
    EXPECT_EQ(foreignReplies.load(), 0);
    // Without any exchange, the count of foreign replies would be zero for no reason.
    EXPECT_GT(exchanges.load(), 0);
}

}  // namespace
}  // namespace wq::test
