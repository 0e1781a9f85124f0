// Which registry each input report reaches, and the byte records (GPS, GPS distance, magnetism).
#include "tests/hid/reader_fixture.h"

namespace wq::test {
namespace {

struct DispatchRow {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    Bytes report;
    std::vector<std::string> kinds;  // the registries that must fire, and no other
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in failure messages.
void PrintTo(const DispatchRow& row, std::ostream* out) { *out << row.name; }

// The rotation is a multiple of the identity matrix. Tests change only the type byte of this
// report, so a different outcome comes from the type alone.
rep::PoseDefault someDefaultPose() {
    rep::PoseDefault f;
    f.time = 5;
    f.rotation = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
    return f;
}

rep::PoseAb someAbPose() {
    rep::PoseAb f;
    f.time = 5;
    return f;
}

rep::ImuDefault someImu() {
    rep::ImuDefault f;
    f.t0 = 5;
    return f;
}

const std::vector<DispatchRow>& rows() {
    using V = std::vector<std::string>;
    // A first byte other than 1 goes to unhandled even with 0xBD 0xDF after it. Two rows expect no
    // registry at all, not even unhandled: a pose of type 0x55, and GPS half 1, which waits for
    // its second half. GPS half 2 fires even when no half 1 came before it.
    static const std::vector<DispatchRow> table = {
        {"ReportIdNotOne", rep::withHeader({0x02, 0x00}), V{"unhandled"}},
        {"ReportIdNotOneWithImuHeader", rep::withHeader({0x02, 0xBD, 0xDF}), V{"unhandled"}},
        {"RawImu", rep::rawImu({1, 2, 3}), V{"imu128"}},
        {"DefaultPose", rep::poseDefault(someDefaultPose()), V{"imu", "pose"}},
        {"PoseAA", [] { auto f = someDefaultPose(); f.type = 0xAA; return rep::poseDefault(f); }(), V{"imu", "pose"}},
        {"PoseAB", rep::poseAb(someAbPose()), V{"imu", "pose"}},
        {"PoseType55", [] { auto f = someDefaultPose(); f.type = 0x55; return rep::poseDefault(f); }(), V{}},
        {"A2Not33", rep::withHeader({0x01, 0xA2, 0x34}), V{"unhandled"}},
        {"GpsHalf2", rep::gpsHalf(2, {7}), V{"gps"}},
        {"GpsHalf1", rep::gpsHalf(1, {7}), V{}},
        {"GpsDistance", rep::gpsDistance({1, 2, 3, 4, 5, 6, 7}), V{"gpsDistance"}},
        {"ABNotF0", rep::withHeader({0x01, 0xAB, 0xF1}), V{"unhandled"}},
        {"AF71", rep::withHeader({0x01, 0xAF, 0x71}), V{"unhandled"}},
        {"Status", rep::status(0), V{"status"}},
        {"StatusAnySecondByte", rep::status(0, 0, 0x00), V{"status"}},
        {"ImuDefault", rep::imuDefault(someImu()), V{"imu"}},
        {"ImuAB", rep::imuAb({}), V{"imu"}},
        {"Magnetism", rep::magnetometer({}), V{"magnetism"}},
        {"BDE002", rep::withHeader({0x01, 0xBD, 0xE0, 0x02}), V{"unhandled"}},
        {"BDOther", rep::withHeader({0x01, 0xBD, 0x00}), V{"unhandled"}},
        {"OtherKind", rep::withHeader({0x01, 0x42}), V{"unhandled"}},
    };
    return table;
}

class DispatchTable : public ReaderFixture, public ::testing::WithParamInterface<DispatchRow> {};

TEST_P(DispatchTable, ReachesExactlyItsRegistry) {
    openChannel("V2.3P5|M|x|V1.0");
    recordAll();
    feed({GetParam().report});
    // The lists are compared whole, so a registry that fires in addition fails the row just as a
    // missing one does.
    EXPECT_EQ(received().kinds(), GetParam().kinds);
}

INSTANTIATE_TEST_SUITE_P(Headers, DispatchTable, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

class Dispatch : public ReaderFixture {};

TEST_F(Dispatch, RawRecordsCarryTheWholeReport) {
    openChannel();
    recordAll();
    const Bytes unhandled = rep::withHeader({0x02, 0x11, 0x22, 0x33});
    const Bytes raw = rep::rawImu({9, 8, 7});
    feed({unhandled, raw});
    const Received r = received();
    ASSERT_EQ(r.unhandled.size(), 1u);
    ASSERT_EQ(r.imu128.size(), 1u);
    // Both records have the same layout: the 63 report bytes first, then 65 zero bytes up to 128.
    // The timestamp check relies on the test clock standing still between dispatch and comparison.
    for (const auto& [record, sent] : {std::pair{r.unhandled[0], unhandled}, std::pair{r.imu128[0], raw}}) {
        EXPECT_TRUE(record.complete);
        EXPECT_EQ(record.hostTimestamp, clock.now_us());
        EXPECT_EQ(Bytes(record.data, record.data + 63), sent);
        EXPECT_EQ(Bytes(record.data + 63, record.data + 128), Bytes(65, 0));
    }
}

TEST_F(Dispatch, BadPoseTypeIsLogged) {
    openChannel();
    recordAll();
    auto f = someDefaultPose();
    f.type = 0x55;
    feed({rep::poseDefault(f)});
    // The type is logged in hexadecimal without a prefix: 0x55 appears as 55, not as 85.
    EXPECT_EQ(logs.count(kError, "Bad HID Edge package type 55"), 1);
}

// 39 distinct bytes, 0x10 to 0x36, so a shifted or shortened copy shows in the comparison.
Bytes half1Payload() {
    Bytes bytes(39);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(0x10 + i);
    }
    return bytes;
}

// 41 bytes counting up from the base. Bases 0x80 and 0xA0 differ by 0x20 at every position, so two
// second halves cannot be mistaken for each other.
Bytes half2Payload(uint8_t base) {
    Bytes bytes(41);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(base + i);
    }
    return bytes;
}

// The expected record is half 1 followed by half 2: 39 + 41 = 80 bytes.
Bytes joined(const Bytes& first, const Bytes& second) {
    Bytes record = first;
    record.insert(record.end(), second.begin(), second.end());
    return record;
}

TEST_F(Dispatch, GpsHalvesAreAssembled) {
    openChannel();
    recordAll();
    feed({rep::gpsHalf(1, half1Payload())});
    EXPECT_TRUE(received().gps.empty()) << "half 1 alone";

    const Bytes a = half2Payload(0x80);
    const Bytes b = half2Payload(0xA0);
    // Drops only what the callbacks recorded. The half 1 fed above stays in the reader's assembly
    // and is completed by the next half 2.
    clearReceived();
    // The first report completes the earlier half 1 with a; the other two form a record of their
    // own with b. A record is delivered on half 2 only, so three reports give two records.
    feed({rep::gpsHalf(2, a), rep::gpsHalf(1, half1Payload()), rep::gpsHalf(2, b)});
    const Received r = received();
    ASSERT_EQ(r.gps.size(), 2u);
    EXPECT_EQ(r.gps[0], joined(half1Payload(), a));
    EXPECT_EQ(r.gps[1], joined(half1Payload(), b));
}

TEST_F(Dispatch, GpsDistanceLeavesTheAssemblyAlone) {
    openChannel();
    recordAll();
    const Bytes second = half2Payload(0x40);
    // The distance report arrives between the two halves. If it shared their buffer, the first 39
    // bytes of the GPS record would be damaged.
    feed({rep::gpsHalf(1, half1Payload()), rep::gpsDistance({1, 2, 3, 4, 5, 6, 7}), rep::gpsHalf(2, second)});
    const Received r = received();
    ASSERT_EQ(r.gpsDistance.size(), 1u);
    // The record is nine bytes: two 'Y' characters and then the seven payload bytes.
    EXPECT_EQ(r.gpsDistance[0], (Bytes{'Y', 'Y', 1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(r.gps.size(), 1u);
    EXPECT_EQ(r.gps[0], joined(half1Payload(), second));
}

TEST_F(Dispatch, MagnetismRecordIsFortyBytes) {
    openChannel();
    recordAll();
    std::array<uint8_t, 40> record{};
    for (std::size_t i = 0; i < record.size(); ++i) {
        // The values run from 200 to 239 without wrapping, so each byte identifies its own
        // position.
        record[i] = static_cast<uint8_t>(200 + i);
    }
    feed({rep::magnetometer(record)});
    const Received r = received();
    ASSERT_EQ(r.magnetism.size(), 1u);
    EXPECT_EQ(r.magnetism[0], Bytes(record.begin(), record.end()));
}

}  // namespace
}  // namespace wq::test
