// The Version record and the parsing of the device's version text during bring-up.
#include "tests/hid/hid_fixture.h"

#include <sstream>

namespace wq::test {
namespace {

struct TextCase {
    const char* text;
    Version parsed;
};

TEST(VersionRecord, ParsesTextPiecesAsMajorPatchOrMajorMinorPatch) {
    const TextCase cases[] = {
        {"1.2", {1, 0, 2}},      {"1.2.3", {1, 2, 3}},      {"1.2.3.4", {1, 2, 3}},     {"7", {7, 0, 0}},
        {"", {0, 0, 0}},         {"1..2", {1, 0, 2}},       {"x.2.3", {0, 2, 3}},       {" 4.5b.6", {4, 5, 6}},
        {"-1.2.3", {-1, 2, 3}},  {"99999999999.1.1", {0, 1, 1}},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Version(c.text), c.parsed) << '"' << c.text << '"';
    }
}

TEST(VersionRecord, KeyOrderAndText) {
    EXPECT_EQ(Version(1, 2, 3).key(), (1 << 20) + 2 * (1 << 10) + 3);
    EXPECT_EQ(Version::max(), 1023);
    // Components beyond the key's room wrap in unsigned arithmetic instead of overflowing.
    EXPECT_EQ(Version(5000, 0, 0).key(), static_cast<int32_t>(5000u << 20));
    EXPECT_LT(Version(1, 2, 3), Version(1, 3, 0));
    EXPECT_GE(Version(2, 0, 0), Version(1, 9, 9));
    EXPECT_NE(Version(1, 2, 3), Version(1, 2, 4));
    EXPECT_EQ(Version(1, 3, 0).toString(), "1.3.0");
    std::ostringstream out;
    out << Version("1.2");
    EXPECT_EQ(out.str(), "{1.0.2}");
    EXPECT_EQ(FqSlam::HID::version(), "1.7.0-1");
}

TEST(VersionRecord, HardwareNames) {
    EXPECT_EQ(FqSlam::toString(FqSlam::HID::GRAYFINCH), "GRAYFINCH");
    EXPECT_EQ(FqSlam::toString(FqSlam::HID::KelPlus), "KelPlus");
    EXPECT_EQ(FqSlam::toString(static_cast<FqSlam::HID::Hardware>(12)), "");
    std::ostringstream out;
    out << FqSlam::HID::TORMA80A12;
    EXPECT_EQ(out.str(), "TORMA80A12");
}

struct DeviceTextCase {
    const char* text;
    Version firmware;
    const char* codeName;
    Version hardware;
    FqSlam::HID::Hardware model;
};

class DeviceVersionText : public HidFixture {};

// Identity before each text: 9.9.9 / "OLD" / 1.5.0 / model 5, left there by a first bring-up, so
// that "unchanged" can be told from "reset".
TEST_F(DeviceVersionText, ParsesFirmwareCodeNameHardwareAndModel) {
    const Version old(9, 9, 9);
    const DeviceTextCase cases[] = {
        {"V2.3P5|GRAYFINCH|x|V1.3", {2, 3, 5}, "GRAYFINCH", {1, 3, 0}, FqSlam::HID::GRAYFINCH},
        {"2.3", {2, 3, 1023}, "", {1, 5, 0}, FqSlam::HID::TORMA80A42},
        {"1.2P10|A", {1, 2, 10}, "A", {1, 5, 0}, FqSlam::HID::TORMA80A42},
        {"V1|B|c|v1.11", {0, 1, 1023}, "B", {1, 11, 0}, FqSlam::HID::KelPlus},
        {"Vx.y|C|d|V1.0", {0, 0, 1023}, "C", {1, 0, 0}, FqSlam::HID::FQSLAM80},
        {"1.2.3|D|e|1.4.7", {1, 2, 1023}, "D", {1, 4, 7}, FqSlam::HID::TORMA45A32},
        {"  V3.1P2|E|f|V1.10  ", {3, 1, 2}, "E", {1, 10, 0}, FqSlam::HID::V1_0_10},
        {"V2.3P|F|g|", {2, 3, 0}, "F", {1, 5, 0}, FqSlam::HID::TORMA80A42},
        {"|G|h|V1.2", old, "G", {1, 2, 0}, FqSlam::HID::FQSLAM45},
    };
    const DeviceId id = plug();
    auto engine = this->engine(id);
    for (const DeviceTextCase& c : cases) {
        SCOPED_TRACE(c.text);
        hid.setVersionText(id, "9.9P9|OLD|x|V1.5");
        engine->init();
        ASSERT_EQ(engine->hardware(), FqSlam::HID::TORMA80A42);
        hid.setVersionText(id, c.text);
        engine->init();
        EXPECT_EQ(engine->softwareVersion(), c.firmware);
        EXPECT_EQ(engine->codeName(), c.codeName);
        EXPECT_EQ(engine->hardwareVersion(), c.hardware);
        EXPECT_EQ(engine->hardware(), c.model);
    }
}

TEST_F(DeviceVersionText, UnknownHardwareVersionWarnsAndFallsBackToModelZero) {
    const DeviceId id = plug();
    hid.setVersionText(id, "V2.3P5|GRAYFINCH|x|V1.12");
    auto engine = this->engine(id);
    engine->init();
    EXPECT_EQ(engine->hardwareVersion(), Version(1, 12, 0));
    EXPECT_EQ(engine->hardware(), FqSlam::HID::FQSLAM80);
    EXPECT_TRUE(logs.contains(kWarn, "Unknown hardware version: {1.12.0}"));
    EXPECT_TRUE(logs.contains(kWarn, "Using FQSLAM80 by default"));
}

TEST_F(DeviceVersionText, LengthByteCannotRunPastTheReport) {
    const DeviceId id = plug();
    Bytes reply{0x01, 0x1C, 0x99, 0xFF};
    reply.resize(63, 'A');
    hid.setReply(id, {0x1C, 0x99}, reply);
    auto engine = this->engine(id);
    engine->init();
    EXPECT_EQ(engine->deviceVersion(), std::string(59, 'A'));
}

}  // namespace
}  // namespace wq::test
