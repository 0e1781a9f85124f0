// The fisheye calibration on emulated devices: the flash record's layout against an independent
// builder, the lazy load with its checks and retries, offsets, and the write back to flash.
#include "tests/sdk/fisheye_fixture.h"

#include <Eigen/Dense>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace wq::test {
namespace {

using namespace std::chrono_literals;
// Runs FisheyeCamerasImpl against flash blocks placed in the emulated device and compares the
// returned list, the offset and the recorded HID writes. Blocks and expected lists are built from
// the same FlashCamera values, so a difference points at the SDK's reading, checking or writing.
// The flash has to be filled before the first calibrationEx call, because a loaded object reads
// nothing more until an empty list is set. Tables of rows drive the load and the refused writes,
// while the other tests follow a single object or device through several calls.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes the camera by value, so the change hits a copy and the shared cameras in readRows stay
// usable for the following rows.
FlashCamera with(FlashCamera c, const std::function<void(FlashCamera&)>& change) {
    change(c);
    return c;
}

// ---- the lazy load ---------------------------------------------------------------------------

struct ReadRow {
    const char* name;
    std::vector<uint8_t> block;
    std::optional<std::array<uint8_t, 156>> legacy;  // the stereo block of the legacy record
    // Runs after the flash is filled and before the first load; an empty function means that no
    // fault is injected.
    std::function<void(EmulatedHid&, EmulatedUsbBus::DeviceId)> faults;
    std::vector<CalibrationEx> expected;  // empty: the load fails
    // Checked even when the load fails: a block refused for its pose or size still leaves its
    // shift of 100 behind, while the failed legacy read leaves 0.
    int32_t offsetUs;
    int bufferReads;      // packets of the buffer read by the first call
    const char* logLine;  // an error that must be logged (prefix), or nullptr
};

// Builds the rows in groups: accepted blocks, blocks that fall back to the legacy record (version
// 0 or a count of 3), blocks refused on every attempt, shifts around the limit, and faults in the
// exchange.
std::vector<ReadRow> readRows() {
    const FlashCamera u = ucmFlash();
    const FlashCamera u2 = ucmFlash(0.06f);
    const FlashCamera legacyA = ucmFlash(-0.04f, 640, 400);
    const FlashCamera legacyB = ucmFlash(0.04f, 640, 400);
    auto block2 = [](std::vector<FlashCamera> cameras, int32_t shift = 100) {
        return fourFisheyeBlock(1, 2, shift, cameras);
    };
    // The log check compares prefixes, so these texts must match the logged ones exactly,
    // including the two spaces after "Read".
    const char* rotationError = "Read  fisheye calibration rotation error and will retry";
    const char* translationError = "Read  fisheye calibration translation error and will retry";
    const char* sizeError = "Read  fisheye calibration size error and will retry";
    // The read counts follow from the record size: 432 bytes at 48 per packet make 9 reads, and a
    // block that fails its checks is read 5 times, which makes 45. The legacy rows also show 9,
    // since the buffer is read once before the fallback. A shift of 49999 is kept, while 50000 and
    // -50000 become 0 without failing the load.
    std::vector<ReadRow> rows = {
        {"TwoUcm", block2({u, u2}), {}, {}, calibrationsOf({u, u2}), 100, 9, nullptr},
        {"FourMixedModels", fourFisheyeBlock(1, 4, -20, {u, pdcmFlash(), seucmFlash(0.1f), u2}), {}, {},
         calibrationsOf({u, pdcmFlash(), seucmFlash(0.1f), u2}), -20, 9, nullptr},
        {"IdentityWithSmallTranslation", block2({with(u, [](auto& c) { c.translation = {-0.05f, 0, 0}; }), u2}), {},
         {}, calibrationsOf({with(u, [](auto& c) { c.translation = {-0.05f, 0, 0}; }), u2}), 100, 9, nullptr},
        {"VersionZeroReadsTheLegacyRecord", fourFisheyeBlock(0, 2, 100, {u, u2}), legacyBlock({legacyA, legacyB}, 777),
         {}, calibrationsOf({legacyA, legacyB}), 777, 9, nullptr},
        {"ThreeCamerasReadTheLegacyRecord", fourFisheyeBlock(1, 3, 100, {u, u2, u}),
         legacyBlock({legacyA, legacyB}, -5), {}, calibrationsOf({legacyA, legacyB}), -5, 9, nullptr},
        {"ZeroTranslation", block2({with(u, [](auto& c) { c.translation = {0, 0, 0}; }), u2}), {}, {}, {}, 100, 45,
         translationError},
        {"TranslationOf06", block2({u, with(u2, [](auto& c) { c.translation = {0.6f, 0, 0}; })}), {}, {}, {}, 100, 45,
         translationError},
        {"NaNTranslation", block2({with(u, [](auto& c) { c.translation[1] = kNaN; }), u2}), {}, {}, {}, 100, 45,
         translationError},
        {"Determinant085", block2({with(u, [](auto& c) { c.rotation[0] = 0.85f; }), u2}), {}, {}, {}, 100, 45,
         rotationError},
        {"Reflection", block2({with(u, [](auto& c) { c.rotation[0] = -1; }), u2}), {}, {}, {}, 100, 45, rotationError},
        {"NaNRotation", block2({with(u, [](auto& c) { c.rotation[4] = kNaN; }), u2}), {}, {}, {}, 100, 45,
         rotationError},
        {"WidthNaN", block2({with(u, [](auto& c) { c.intrinsics[5] = kNaN; }), u2}), {}, {}, {}, 100, 45, sizeError},
        {"WidthZero", block2({with(u, [](auto& c) { c.intrinsics[5] = 0; }), u2}), {}, {}, {}, 100, 45, sizeError},
        {"Width70000", block2({u, with(u2, [](auto& c) { c.intrinsics[5] = 70000; })}), {}, {}, {}, 100, 45,
         sizeError},
        {"SecondCameraFailsEveryAttempt", block2({u, with(u2, [](auto& c) { c.translation = {0, 0, 0}; })}), {}, {},
         {}, 100, 45, "Read Fisheye calibration failed 5 times, return empty calibration!"},
        {"Shift49999", block2({u, u2}, 49999), {}, {}, calibrationsOf({u, u2}), 49999, 9, nullptr},
        {"Shift50000", block2({u, u2}, 50000), {}, {}, calibrationsOf({u, u2}), 0, 9, nullptr},
        {"ShiftMinus50000", block2({u, u2}, -50000), {}, {}, calibrationsOf({u, u2}), 0, 9, nullptr},
        {"WrongHeaderOnTheFirstAttemptOnly", block2({u, u2}), {},
         [](EmulatedHid& hid, EmulatedUsbBus::DeviceId id) {
             // The final 1 limits the fault to one exchange. The first packet ends attempt one,
             // and attempt two reads all nine, hence 1 + 9 = 10 reads.
             hid.fail(id, {0xFD, 0x66, 0x02, 0x13}, HidFault::WrongHeader, 1);
         },
         calibrationsOf({u, u2}), 100, 10, "readFisheyesBufferCalibration failed, will retry!"},
        {"FailedLegacyReadEndsAtOnce", fourFisheyeBlock(0, 2, 100, {u, u2}), std::array<uint8_t, 156>{}, {}, {}, 0, 9,
         "Read Fisheyes calibration failed"},
    };
    // A camera of an unsupported intrinsic type is kept without a model.
    CalibrationEx bare;
    // Only the pose is filled in. The comparison checks the sizes of the model lists, so the
    // loaded camera must have them empty as well.
    setPose(bare, u);
    // An unknown type is logged but not retried, hence 9 reads. The list still has two entries, so
    // the object counts as loaded.
    rows.push_back({"UnsupportedIntrinsicType", block2({with(u, [](auto& c) { c.type = 7; }), u2}), {}, {},
                    {bare, calibrationOf(u2)}, 100, 9,
                    "Reading intrinsic type of 2 cameras calibration with unsupported intrinsic type 7"});
    return rows;
}

class FisheyeRead : public FisheyeFixture, public ::testing::WithParamInterface<ReadRow> {};

// Checks the first load completely, then calls again to tell a loaded object from an unloaded one
// by whether it writes to the device.
TEST_P(FisheyeRead, LoadsOnceWithChecksAndRetries) {
    const ReadRow& row = GetParam();
    bringUpWith(row.block);
    // The legacy block has to be in place before calibrationEx, since the fallback happens within
    // that same call.
    if (row.legacy) {
        hid.setFisheyeBlock(id, *row.legacy);
    }
    if (row.faults) {
        row.faults(hid, id);
    }
    const auto fisheye = cameras();
    const std::vector<CalibrationEx> loaded = fisheye->calibrationEx();
    expectSameCalibrations(loaded, row.expected);
    // This list grows with each completed read, so after one load it has the size of the result,
    // and 0 after a failed one.
    EXPECT_EQ(fisheye->defaultcalibration().size(), row.expected.size());
    EXPECT_EQ(fisheye->imuFisheyeTimeShiftUs(), row.offsetUs);
    EXPECT_DOUBLE_EQ(fisheye->getImuFisheyeTimestampOffset(), row.offsetUs * 1e-6);
    EXPECT_EQ(bufferReads(), row.bufferReads);
    if (row.logLine) {
        EXPECT_GT(logs->countPrefix(row.logLine), 0) << row.logLine;
    }
    // Retries restart at packet 0, so the first request has index 0 and the last has index 8
    // whether the load took one attempt or five.
    const auto requests = writesStartingWith(id, {0x02, 0xFD, 0x66, 0x02, 0x13});
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), report({0x02, 0xFD, 0x66, 0x02, 0x13, 0x00}));
    EXPECT_EQ(requests.back(), report({0x02, 0xFD, 0x66, 0x02, 0x13, 0x08}));

    const int before = writeCount();
    fisheye->calibrationEx();
    // A failed load is not remembered: the next call goes back to the device instead of returning
    // the empty list from memory.
    if (row.expected.empty()) {
        EXPECT_GT(writeCount(), before) << "an unloaded object reads the device again";
    } else {
        EXPECT_EQ(writeCount(), before) << "a loaded object sends nothing";
        EXPECT_EQ(fisheye->defaultcalibration().size(), row.expected.size());
    }
}

// The row names become test names, so they must be unique and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Flash, FisheyeRead, ::testing::ValuesIn(readRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Setting an empty list makes the object unloaded, so the next call reads again. The second read
// appends to the default list instead of replacing it: 2 + 2 = 4 entries from 9 + 9 = 18 packets.
TEST_F(FisheyeFixture, CompletedReadsAccumulateInTheDefaultCalibrations) {
    bringUpWith(fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}));
    const auto fisheye = cameras();
    ASSERT_EQ(fisheye->calibrationEx().size(), 2u);
    fisheye->setCalibration({}, 0.0);
    ASSERT_EQ(fisheye->calibrationEx().size(), 2u);
    EXPECT_EQ(fisheye->defaultcalibration().size(), 4u);
    EXPECT_EQ(bufferReads(), 18);
}

// The second call is the actual lock check: if the first exception had left the lock held, this
// thread could not get through to the same exception again.
TEST_F(FisheyeFixture, WithoutHidTheLoadThrowsAndReleasesTheLock) {
    bringUpWith(fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}));
    const auto fisheye = cameras();
    driver->setHid(nullptr);
    for (int call = 0; call < 2; ++call) {
        try {
            fisheye->calibrationEx();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Cannot read calibration, HID not initialized");
        }
    }
}

// The first camera has only a special unified model, so its converted entry has no ucm, yet it
// keeps one generic model with the image size. The second camera keeps its ucm.
TEST_F(FisheyeFixture, CalibrationDropsTheSpecialUnifiedModels) {
    bringUpWith(fourFisheyeBlock(1, 2, 0, {seucmFlash(), ucmFlash(0.06f)}));
    // The reference outlives the temporary pointer, so it relies on the driver's device object
    // keeping this camera object alive.
    const std::vector<Calibration>& list = cameras()->calibration();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].ucm.empty());
    ASSERT_EQ(list[0].camerasModel.size(), 1u);
    EXPECT_EQ(list[0].camerasModel[0]->width(), 640);
    EXPECT_EQ(list[1].ucm.size(), 1u);
    // The logged text is the full signature of the method, so a change to its name, return type or
    // constness also changes this expectation.
    EXPECT_TRUE(logs->contains(spdlog::level::info,
                               "virtual const std::vector<wq::Calibration>& wq::FisheyeCamerasImpl::calibration() const"));
}

// ---- offsets and reload ----------------------------------------------------------------------

TEST_F(FisheyeFixture, SetCalibrationKeepsOffsetsBelow50msAndReloadsAfterAnEmptyList) {
    // The flash shift of 1234 differs from each offset set below, so seeing it at the end proves
    // that it came from a reload.
    bringUpWith(fourFisheyeBlock(1, 2, 1234, {ucmFlash(), ucmFlash(0.06f)}));
    const auto fisheye = cameras();
    const auto list = calibrationsOf({ucmFlash(0.01f), ucmFlash(0.02f)});
    // The limit itself is excluded: 0.04999 s gives 49990, but 0.05 s gives 0, and so does NaN.
    // Fractions are cut, not rounded: 0.0000015 s is 1.5 microseconds and gives 1.
    const struct {
        double seconds;
        int32_t us;
    } offsets[] = {{0.04999, 49990}, {-0.04999, -49990}, {0.05, 0}, {-0.05, 0},
                   {std::numeric_limits<double>::quiet_NaN(), 0}, {0.0000015, 1}};
    for (const auto& offset : offsets) {
        // The call succeeds even when the offset is out of range; the list is installed and just
        // the offset falls back to 0.
        EXPECT_TRUE(fisheye->setCalibration(list, offset.seconds));
        EXPECT_EQ(fisheye->imuFisheyeTimeShiftUs(), offset.us) << offset.seconds;
    }
    expectSameCalibrations(fisheye->calibrationEx(), list);
    EXPECT_EQ(bufferReads(), 0) << "a set calibration counts as loaded";
    // The default list is filled by device reads, not by setCalibration.
    EXPECT_TRUE(fisheye->defaultcalibration().empty());

    // The empty list also discards the offset set before, so the reload brings back both the list
    // and the shift from flash.
    fisheye->setCalibration({}, 0.0);
    expectSameCalibrations(fisheye->calibrationEx(), calibrationsOf({ucmFlash(), ucmFlash(0.06f)}));
    EXPECT_EQ(bufferReads(), 9);
    EXPECT_EQ(fisheye->imuFisheyeTimeShiftUs(), 1234);
}

TEST_F(FisheyeFixture, TheDeviceObjectCopiesListAndOffsetTogether) {
    bringUpWith(fourFisheyeBlock(1, 2, -300, {ucmFlash(), ucmFlash(0.06f)}));
    auto device = driver->deviceImpl();
    std::vector<CalibrationEx> list;
    // Starts at a value the device does not hold, so a call that left the output untouched would
    // be noticed.
    double offset = 1.0;
    ASSERT_TRUE(device->getFisheyeCalibration(list, offset));
    expectSameCalibrations(list, calibrationsOf({ucmFlash(), ucmFlash(0.06f)}));
    EXPECT_DOUBLE_EQ(offset, -300e-6);
    EXPECT_DOUBLE_EQ(device->getImuFisheyeTimestampOffset(), -300e-6);

    // The replacement uses another model type, and `list` is reused below, so the getter must
    // overwrite the old entries; appending would give four and fail the size check.
    const auto replacement = calibrationsOf({pdcmFlash(0.01f), pdcmFlash(0.02f)});
    ASSERT_TRUE(device->setFisheyeCalibration(replacement, 0.002));
    ASSERT_TRUE(device->getFisheyeCalibration(list, offset));
    expectSameCalibrations(list, replacement);
    EXPECT_DOUBLE_EQ(offset, 0.002);
}

// ---- the flash record ------------------------------------------------------------------------

// The SDK's record reads what the builder wrote and writes the builder's bytes back, for every
// intrinsic type with two and four cameras.
TEST_F(FisheyeFixture, RecordLayoutMatchesTheBuilderForEveryModel) {
    const std::vector<std::vector<FlashCamera>> lists = {
        {ucmFlash(), ucmFlash(0.06f)},
        {pdcmFlash(), pdcmFlash(0.06f)},
        {seucmFlash(), seucmFlash(0.06f)},
        {ucmFlash(), pdcmFlash(0.06f), seucmFlash(0.07f), ucmFlash(-0.1f)},
        {pdcmFlash(), pdcmFlash(0.06f), pdcmFlash(0.07f), pdcmFlash(-0.1f)},
    };
    // One device serves all lists; its flash is rewritten in each round, so it can start empty.
    bringUpWith({});
    for (const auto& flashCameras : lists) {
        SCOPED_TRACE(flashCameras.size());
        const int32_t shift = -1250;
        const auto block = fourFisheyeBlock(1, static_cast<int32_t>(flashCameras.size()), shift, flashCameras);
        hid.setFlash(id, kBufferParameter, block);
        // A new object is needed for each list, because one that is already loaded would not look
        // at the new flash contents.
        auto reader = std::make_shared<FisheyeCamerasImpl>(driver);
        expectSameCalibrations(reader->calibrationEx(), calibrationsOf(flashCameras));
        EXPECT_EQ(reader->imuFisheyeTimeShiftUs(), shift);

        // Clears the block just read. Otherwise the comparison below would also pass if
        // writeCalibration had sent nothing.
        hid.setFlash(id, kBufferParameter, std::vector<uint8_t>(432, 0));
        // -0.00125 s is the shift of -1250 microseconds again, so the written block must match the
        // builder's in every byte.
        ASSERT_TRUE(reader->writeCalibration(calibrationsOf(flashCameras), -0.00125));
        EXPECT_EQ(hid.flash(id, kBufferParameter), block);
    }
}

struct WriteRow {
    const char* name;
    std::vector<CalibrationEx> list;
    double offset;
    bool result;
    const char* logLine;
};

// A write needs 2 or 4 cameras with one model each and an offset that fits in 32 bits: 3000 s is
// 3,000,000,000 microseconds, above 2,147,483,647. Unlike setCalibration, which turns a NaN offset
// into 0, the write refuses it.
std::vector<WriteRow> refusedWrites() {
    auto two = calibrationsOf({ucmFlash(), ucmFlash(0.06f)});
    auto twoUcmModels = two;
    // Two models on one camera are as unusable as none and give the same message, since the record
    // has room for one.
    twoUcmModels[1].ucm.push_back(twoUcmModels[1].ucm.front());
    auto noModel = two;
    noModel[0] = CalibrationEx{};
    return {
        {"ThreeCameras", calibrationsOf({ucmFlash(), ucmFlash(0.06f), ucmFlash(0.07f)}), 0.0, false,
         "Expect 2 or 4 fisheye cameras for calibration write, but 3 provided."},
        {"OneCamera", calibrationsOf({ucmFlash()}), 0.0, false,
         "Expect 2 or 4 fisheye cameras for calibration write, but 1 provided."},
        {"TwoUcmModels", twoUcmModels, 0.0, false, "No camera model found."},
        {"NoModel", noModel, 0.0, false, "No camera model found."},
        {"NaNOffset", two, std::numeric_limits<double>::quiet_NaN(), false, "Fisheye time offset nan s cannot be written"},
        {"OffsetBeyondInt32", two, 3000.0, false, "Fisheye time offset 3000 s cannot be written"},
    };
}

class FisheyeRefusedWrite : public FisheyeFixture, public ::testing::WithParamInterface<WriteRow> {};

// A refusal has to come before both records and before the 3 s pause. No writes at all also means
// that the refused call does not load the calibration first.
TEST_P(FisheyeRefusedWrite, SendsNothing) {
    const WriteRow& row = GetParam();
    bringUpWith(fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}));
    EXPECT_EQ(cameras()->writeCalibration(row.list, row.offset), row.result);
    EXPECT_EQ(writeCount(), 0);
    EXPECT_TRUE(logs->contains(spdlog::level::err, row.logLine)) << row.logLine;
    EXPECT_EQ(clock.sleepCount(3s), 0);
}

INSTANTIATE_TEST_SUITE_P(Flash, FisheyeRefusedWrite, ::testing::ValuesIn(refusedWrites()),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds the whole exchange by hand and compares it as one list, so an additional, missing or
// reordered report fails the test.
TEST_F(FisheyeFixture, TwoUcmCamerasWriteTheLegacyRecordThenTheBuffer) {
    bringUpWith({});
    const std::vector<FlashCamera> flashCameras = {ucmFlash(-0.04f), ucmFlash(0.04f)};
    // 0.000321 s is 321 microseconds, the value both the legacy block and the buffer must carry.
    ASSERT_TRUE(cameras()->writeCalibration(calibrationsOf(flashCameras), 0.000321));

    // Legacy record: three CA 11 packets of the stereo block, read back over CA 12; then nine
    // buffer packets and the closing packet, read back.
    const std::array<uint8_t, 156> legacy = legacyBlock({flashCameras[0], flashCameras[1]}, 321);
    const std::vector<uint8_t> buffer = fourFisheyeBlock(1, 2, 321, flashCameras);
    std::vector<Bytes> expected;
    // The 156 bytes go out as 60, 60 and 36; the second loop condition stops the last packet at
    // the end of the block.
    for (int packet = 0; packet < 3; ++packet) {
        Bytes request{0x02, 0xCA, 0x11};
        for (int k = 0; k < 60 && 60 * packet + k < 156; ++k) {
            request.push_back(legacy[60 * packet + k]);
        }
        expected.push_back(report(request));
    }
    // The read-back repeats the same request four times; unlike the buffer requests it carries no
    // packet index.
    for (int reply = 0; reply < 4; ++reply) {
        expected.push_back(report({0x02, 0xCA, 0x12}));
    }
    // Nine packets of 48 bytes cover the 432-byte buffer, each with its index after the parameter
    // 0x13. The byte before the parameter is 01 for a write and 02 for a read.
    for (uint8_t packet = 0; packet < 9; ++packet) {
        Bytes request{0x02, 0xFD, 0x66, 0x01, 0x13, packet};
        request.insert(request.end(), buffer.begin() + 48 * packet, buffer.begin() + 48 * (packet + 1));
        expected.push_back(report(request));
    }
    expected.push_back(report({0x02, 0xFD, 0x66, 0x01, 0x13, 0x0F}));
    for (uint8_t packet = 0; packet < 9; ++packet) {
        expected.push_back(report({0x02, 0xFD, 0x66, 0x02, 0x13, packet}));
    }
    EXPECT_EQ(hid.writes(id), expected);
    EXPECT_EQ(hid.fisheyeBlock(id), legacy);
    EXPECT_EQ(hid.closingPackets(id), 1);
    // One pause for each record written; the four-camera write below has just one.
    EXPECT_EQ(clock.sleepCount(3s), 2);
}

TEST_F(FisheyeFixture, AFourCameraPdcmWriteReadsBackEqualInAFreshObject) {
    bringUpWith({});
    const auto list = calibrationsOf({pdcmFlash(), pdcmFlash(0.06f), pdcmFlash(0.07f), pdcmFlash(-0.1f)});
    auto device = driver->deviceImpl();
    ASSERT_TRUE(device->writeFisheyeCalibration(list, 0.0125));
    EXPECT_EQ(clock.sleepCount(3s), 1) << "four cameras write no legacy record";
    // The device object installed what it wrote.
    expectSameCalibrations(cameras()->calibrationEx(), list);
    EXPECT_EQ(bufferReads(), 9) << "only the write's read-back";

    // Shares the driver but not the loaded list, so its values can come only from the flash.
    auto fresh = std::make_shared<FisheyeCamerasImpl>(driver);
    expectSameCalibrations(fresh->calibrationEx(), list);
    EXPECT_EQ(fresh->imuFisheyeTimeShiftUs(), 12500);
    const auto& distor = fresh->calibrationEx()[1].pdcm.front().distor;
    // Exact comparison works because these values are powers of two with a sign, such as 1/512 for
    // 0.001953125, and survive storage as float.
    EXPECT_EQ(distor, (std::array<double, 5>{-0.25, 0.0625, 0.001953125, -0.0009765625, 0.015625}));
}

// ---- the rotation check's determinant --------------------------------------------------------

TEST(FisheyeDeterminant, MatchesEigenAndTheTwoByTwoFormula) {
    // The fixed seed gives the same matrices on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (int trial = 0; trial < 100; ++trial) {
        std::array<float, 9> m{};
        for (float& v : m) {
            v = value(random);
        }
        const Eigen::Matrix3d e = Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(m.data()).cast<double>();
        // The tolerance grows with the determinant but never falls below 1e-5, so results near
        // zero do not demand more than float arithmetic can give.
        EXPECT_NEAR(detail::determinant(m, 3), e.determinant(), 1e-5 * (1 + std::abs(e.determinant())));
        // Size 2 means the upper left block of the 3 x 3 array, elements 0, 1, 3 and 4, not its
        // first four elements.
        EXPECT_FLOAT_EQ(detail::determinant(m, 2), m[0] * m[4] - m[3] * m[1]);
    }
    EXPECT_FLOAT_EQ(detail::determinant({1, 0, 0, 0, 1, 0, 0, 0, 1}, 3), 1.0f);
    // A reflection has magnitude 1, so only the sign reveals it; the Reflection row above depends
    // on this.
    EXPECT_FLOAT_EQ(detail::determinant({-1, 0, 0, 0, 1, 0, 0, 0, 1}, 3), -1.0f);
}

// ---- the virtual device ----------------------------------------------------------------------

TEST_F(FisheyeFixture, TheVirtualDeviceRetriesAMissingFileOnEveryCall) {
    // The folder setting outlives this test, so it is put back to /sdcard/ as soon as the virtual
    // driver exists.
    detail::setDefaultCalibrationFolder("/nonexistent-fisheye-folder/");
    auto virtualDevice = virtualDriver();
    detail::setDefaultCalibrationFolder("/sdcard/");
    const auto fisheye = std::static_pointer_cast<FisheyeCamerasImpl>(virtualDevice->deviceImpl()->fisheyeCameras());
    EXPECT_TRUE(fisheye->calibrationEx().empty());
    EXPECT_TRUE(fisheye->calibrationEx().empty());
    EXPECT_EQ(fisheye->imuFisheyeTimeShiftUs(), 0);
    // Two calls give two errors: a failed open is not remembered, so the file is tried again each
    // time.
    EXPECT_EQ(logs->count(spdlog::level::err, "fisheye calibration file open failed"), 2);
    EXPECT_TRUE(fisheye->setExposure(1, 8, 10.0f));
}

}  // namespace
}  // namespace wq::test
