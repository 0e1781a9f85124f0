// The static device configuration: block codec, field widths, text file, and the exchanges.
#include "tests/hid/hid_fixture.h"
#include "transport/hid/src/static_config_codec.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include <unistd.h>

namespace wq::test {
namespace {

using FqSlam::StaticDeviceConfig;
using FqSlam::detail::StaticConfigBlock;

// A block whose values all survive the text file (scaled fields at raw values that read back to
// the same raw value).
StaticConfigBlock sampleBlock() {
    StaticConfigBlock block{};
    const float threshold = 0.5f;
    std::memcpy(block.data(), &threshold, 4);
    const auto put16 = [&](int at, uint16_t v) { block[at] = static_cast<uint8_t>(v), block[at + 1] = static_cast<uint8_t>(v >> 8); };
    put16(4, 300);
    put16(6, 12);
    put16(8, 16384);   // EPIPOLAR_DISTANCE 1.0
    put16(10, 400);
    put16(12, 1000);
    put16(14, 0x8005);  // NON_MAX_SUPRESSION_RANGE 5, 8 g
    for (int i = 16; i <= 22; ++i) {
        block[i] = static_cast<uint8_t>(i);
    }
    block[23] = 0b10100101;
    put16(24, 250);
    block[26] = 10, block[27] = 60;
    block[28] = 205;  // INLIER_RATIO 0.8
    block[29] = 3, block[30] = 15, block[31] = 2;
    block[32] = 205;  // DETECTOR_TOLERANCE 0.2
    block[33] = 128;  // POSE_FILTER_RATIO_ROTATION 0.5
    block[34] = 64;   // POSE_FILTER_RATIO_TRANSLATION 0.25
    block[35] = 5;
    put16(36, 2000);
    put16(38, 64);
    block[40] = 7, block[41] = 8, block[42] = 9, block[43] = 10, block[44] = 30;
    block[45] = 0b01010011;
    return block;
}

TEST(StaticConfigCodec, DecodesTheSampleBlock) {
    const StaticDeviceConfig c = FqSlam::detail::decodeStaticDeviceConfig(sampleBlock());
    EXPECT_EQ(c.COMPARE_DESCRIPTOR_THRESHOLD, 0.5f);
    EXPECT_EQ(c.MAPPING_ADD_P3D_THRESHOLD, 300);
    EXPECT_EQ(c.EPIPOLAR_DISTANCE, 1.0f);
    EXPECT_EQ(c.NON_MAX_SUPRESSION_RANGE, 5);
    EXPECT_EQ(c.ACC_RANGE, 8);
    EXPECT_EQ(c.MINIMUM_INLIER_TO_BE_LOCALIZED, 22);
    EXPECT_EQ(c.MAP_CORRECTION_DISABLE, 0);
    EXPECT_TRUE(c.ENABLE_6_DOF_POST_FILTER);
    EXPECT_FALSE(c.ENABLE_POSEGRAPH);
    EXPECT_TRUE(c.ENABLE_EPIPOLAR_STEREO_MATCH);
    EXPECT_EQ(c.INLIER_RATIO, 0.8f);
    EXPECT_EQ(c.MOVE_DIST, 3.0f);
    EXPECT_EQ(c.DETECTOR_TOLERANCE, 0.2f);
    EXPECT_EQ(c.POSE_FILTER_RATIO_ROTATION, 0.5f);
    EXPECT_EQ(c.POSE_FILTER_RATIO_TRANSLATION, 0.25f);
    EXPECT_EQ(c.NUM_FEATURE_IN_LOCAL_BASE, 2000);
    EXPECT_EQ(c.CAMERA_TARGET_FPS, 30);
    EXPECT_TRUE(c.enable_power_saving);
    EXPECT_TRUE(c.enable_uart);
    EXPECT_FALSE(c.enable_vsc_feed);
    EXPECT_TRUE(c.enable_lyapunov_lost);

    StaticConfigBlock encoded{};
    std::string badKey;
    ASSERT_TRUE(FqSlam::detail::encodeStaticDeviceConfig(c, encoded, badKey));
    EXPECT_EQ(encoded, sampleBlock());
}

TEST(StaticConfigCodec, RangeWordAndRatio) {
    StaticDeviceConfig c;
    c.NON_MAX_SUPRESSION_RANGE = 5;
    c.ACC_RANGE = 8;
    c.INLIER_RATIO = 0.8f;
    StaticConfigBlock block{};
    std::string badKey;
    ASSERT_TRUE(FqSlam::detail::encodeStaticDeviceConfig(c, block, badKey));
    EXPECT_EQ(block[14] | block[15] << 8, 0x8005);
    EXPECT_EQ(block[28], 205);
    c.ACC_RANGE = 3;  // not a range: sent as the 2 g code
    ASSERT_TRUE(FqSlam::detail::encodeStaticDeviceConfig(c, block, badKey));
    EXPECT_EQ(block[14] | block[15] << 8, 0x0005);
}

struct Refusal {
    const char* key;
    std::function<void(StaticDeviceConfig&)> change;
};

TEST(StaticConfigCodec, ValuesThatDoNotFitTheirFieldRefuseTheBlock) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Refusal cases[] = {
        {"MATCH_RADIUS_LOC_1", [](StaticDeviceConfig& c) { c.MATCH_RADIUS_LOC_1 = 256; }},
        {"MAPPING_ADD_P3D_THRESHOLD", [](StaticDeviceConfig& c) { c.MAPPING_ADD_P3D_THRESHOLD = 65536; }},
        {"LOC_INLIER_THRESHOLD", [](StaticDeviceConfig& c) { c.LOC_INLIER_THRESHOLD = -1; }},
        {"NON_MAX_SUPRESSION_RANGE", [](StaticDeviceConfig& c) { c.NON_MAX_SUPRESSION_RANGE = 16384; }},
        {"INLIER_RATIO", [nan](StaticDeviceConfig& c) { c.INLIER_RATIO = nan; }},
        {"DETECTOR_TOLERANCE", [](StaticDeviceConfig& c) { c.DETECTOR_TOLERANCE = -0.1f; }},
        {"POSE_FILTER_RATIO_ROTATION", [](StaticDeviceConfig& c) { c.POSE_FILTER_RATIO_ROTATION = 1.01f; }},
        {"EPIPOLAR_DISTANCE", [](StaticDeviceConfig& c) { c.EPIPOLAR_DISTANCE = 4.001f; }},
        {"MOVE_DIST", [](StaticDeviceConfig& c) { c.MOVE_DIST = 256.0f; }},
        {"MOVE_ANGLE_DEGREE", [nan](StaticDeviceConfig& c) { c.MOVE_ANGLE_DEGREE = nan; }},
        {"_NB_OPT_POSE", [](StaticDeviceConfig& c) { c.NB_OPT_POSE = 1000; }},
    };
    for (const Refusal& r : cases) {
        StaticDeviceConfig c;
        r.change(c);
        StaticConfigBlock block{};
        block[0] = 0xAB;
        std::string badKey;
        EXPECT_FALSE(FqSlam::detail::encodeStaticDeviceConfig(c, block, badKey)) << r.key;
        EXPECT_EQ(badKey, r.key);
        EXPECT_EQ(block[0], 0xAB) << "the block is left alone";
    }
}

TEST(StaticConfigCodec, ExactlyOneOverIsStoredAsTheFieldMaximum) {
    StaticDeviceConfig c;
    c.INLIER_RATIO = 1.0f;
    c.EPIPOLAR_DISTANCE = 4.0f;
    c.MOVE_DIST = 255.9f;
    StaticConfigBlock block{};
    std::string badKey;
    ASSERT_TRUE(FqSlam::detail::encodeStaticDeviceConfig(c, block, badKey)) << badKey;
    EXPECT_EQ(block[28], 255);
    EXPECT_EQ(block[8] | block[9] << 8, 65535);
    EXPECT_EQ(block[29], 255);
}

TEST(StaticConfigCodec, TopRawValuesRoundTrip) {
    StaticConfigBlock block = sampleBlock();
    block[8] = block[9] = 0xFF;
    for (int at : {28, 32, 33, 34}) {
        block[at] = 255;
    }
    const StaticDeviceConfig c = FqSlam::detail::decodeStaticDeviceConfig(block);
    EXPECT_EQ(c.INLIER_RATIO, 1.0f);
    EXPECT_EQ(c.EPIPOLAR_DISTANCE, 4.0f);
    StaticConfigBlock encoded{};
    std::string badKey;
    ASSERT_TRUE(FqSlam::detail::encodeStaticDeviceConfig(c, encoded, badKey)) << badKey;
    EXPECT_EQ(encoded, block);
}

// Whatever a device holds, what was read (and written to a file) can be sent back.
TEST(StaticConfigCodec, AnyDeviceBlockCanBeSentBackThroughTheText) {
    std::mt19937 random(12);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 500; ++round) {
        StaticConfigBlock block{};
        for (auto& b : block) {
            b = static_cast<uint8_t>(byte(random));
        }
        block[46] = block[47] = 0;
        const StaticDeviceConfig read = FqSlam::detail::decodeStaticDeviceConfig(block);
        std::istringstream text(FqSlam::detail::staticDeviceConfigText(read));
        StaticDeviceConfig parsed;
        ASSERT_TRUE(FqSlam::detail::parseStaticDeviceConfigText(text, parsed));
        StaticConfigBlock encoded{};
        std::string badKey;
        ASSERT_TRUE(FqSlam::detail::encodeStaticDeviceConfig(parsed, encoded, badKey)) << badKey << " in round " << round;
        // Integers, switches and the range word come back unchanged.
        for (int at : {4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 20, 22, 23, 24, 25, 26, 27, 29, 30, 31, 35, 36, 37, 44, 45}) {
            const uint8_t expected = at == 45 ? block[at] & 0x7F : block[at];
            EXPECT_EQ(encoded[at], expected) << "byte " << at << " in round " << round;
        }
    }
}

class StaticConfigFile : public HidFixture {
protected:
    // One folder per process: CTest runs the tests of this fixture side by side.
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                ("wq_hid_static_config_" + std::to_string(::getpid()));
    void SetUp() override {
        HidFixture::SetUp();
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        HidFixture::TearDown();
    }
    static std::string slurp(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void spit(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(StaticConfigFile, BackupThenChangeSendsTheBlockBack) {
    const DeviceId id = plug();
    hid.setConfigBlock(id, sampleBlock());
    auto channel = this->channel(id);
    const auto path = dir / "config.txt";

    ASSERT_TRUE(channel->backupStaticDeviceConfig(path.string()));
    EXPECT_TRUE(logs.contains(kInfo, "Static configuration saved to: " + path.string()));
    const std::string text = slurp(path);
    const std::string head = "COMPARE_DESCRIPTOR_THRESHOLD 0.5\nMAPPING_ADD_P3D_THRESHOLD 300\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("\nINLIER_RATIO 0.8\n"), std::string::npos);
    EXPECT_NE(text.find("\n_NB_KF_IN_LOCALMAP 5\n"), std::string::npos);
    EXPECT_NE(text.find("\nENABLE_POSEGRAPH 0\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 35), "ACC_RANGE 8\nTEMPORARY_CONFIG_DATA 0");

    hid.setConfigBlock(id, {});
    hid.clearCalls(id);
    ASSERT_TRUE(channel->changeStaticDeviceConfig(path.string()));
    EXPECT_EQ(hid.configBlock(id), sampleBlock());
    Bytes expected = report({0x02, 0x1B, 0x97});
    const StaticConfigBlock block = sampleBlock();
    std::copy(block.begin(), block.end(), expected.begin() + 3);
    EXPECT_EQ(hid.writes(id), std::vector<Bytes>{expected});
    EXPECT_EQ(expectWriteReadPairs(id), 1u);
    EXPECT_TRUE(logs.contains(kInfo, "Static configuration read from: " + path.string()));
    EXPECT_TRUE(logs.contains(kWarn, "Static configuration sent. You must replug the device for the changes to take effect."));
}

TEST_F(StaticConfigFile, KeysAreNotComparedButEveryValueMustParse) {
    const DeviceId id = plug();
    hid.setConfigBlock(id, sampleBlock());
    auto channel = this->channel(id);
    const auto good = dir / "good.txt";
    ASSERT_TRUE(channel->backupStaticDeviceConfig(good.string()));
    const std::string text = slurp(good);

    std::string misspelt = text;
    misspelt.replace(0, 12, "COMPAR_DESCR");
    spit(dir / "misspelt.txt", misspelt);
    hid.setConfigBlock(id, {});
    EXPECT_TRUE(channel->changeStaticDeviceConfig((dir / "misspelt.txt").string()));
    EXPECT_EQ(hid.configBlock(id), sampleBlock());

    const auto withValue = [&](const std::string& key, const std::string& value) {
        std::string changed = text;
        const std::size_t at = changed.find("\n" + key + " ") + key.size() + 2;
        changed.replace(at, changed.find('\n', at) - at, value);
        return changed;
    };
    const std::pair<const char*, std::string> broken[] = {
        {"short", text.substr(0, text.find("\nACC_RANGE"))},
        {"empty", ""},
        {"not a number", withValue("MATCH_RADIUS_LOC_2", "abc")},
        {"trailing text", withValue("INLIER_RATIO", "0.8x")},
        {"switch 2", withValue("ENABLE_POSEGRAPH", "2")},
    };
    for (const auto& [name, content] : broken) {
        const auto path = dir / (std::string(name) + ".txt");
        spit(path, content);
        hid.clearCalls(id);
        EXPECT_FALSE(channel->changeStaticDeviceConfig(path.string())) << name;
        EXPECT_TRUE(hid.writes(id).empty()) << name << ": nothing is sent";
        EXPECT_TRUE(logs.contains(kError, "Invalid static configuration file: " + path.string())) << name;
    }

    spit(dir / "acc3.txt", withValue("ACC_RANGE", "3"));
    EXPECT_TRUE(channel->changeStaticDeviceConfig((dir / "acc3.txt").string()));
    EXPECT_EQ(hid.configBlock(id)[15] >> 6, 0) << "ACC_RANGE 3 goes out as the 2 g code";

    spit(dir / "wide.txt", withValue("MATCH_RADIUS_LOC_1", "256"));
    hid.clearCalls(id);
    EXPECT_FALSE(channel->changeStaticDeviceConfig((dir / "wide.txt").string()));
    EXPECT_TRUE(hid.writes(id).empty());
    EXPECT_TRUE(logs.contains(kError, "Invalid static configuration value for MATCH_RADIUS_LOC_1, nothing sent"));
}

TEST_F(StaticConfigFile, FilesThatCannotBeOpenedAndUnreadableDevices) {
    const DeviceId id = plug();
    auto channel = this->channel(id);
    const std::string missing = (dir / "missing" / "config.txt").string();
    EXPECT_FALSE(channel->changeStaticDeviceConfig(missing));
    EXPECT_FALSE(channel->backupStaticDeviceConfig(missing));
    EXPECT_EQ(logs.count(kError, "Unable to open file: " + missing), 2);

    hid.fail(id, {0x1B, 0x98}, HidFault::NoReply, 1);
    logs.clear();
    EXPECT_FALSE(channel->backupStaticDeviceConfig((dir / "never.txt").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "never.txt"));
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(StaticConfigFile, ReportsTooShortForTheBlockAreRefused) {
    const DeviceId id = plug();
    auto channel = this->channel(id, 50);
    ASSERT_TRUE(channel->isAttached());
    hid.clearCalls(id);
    EXPECT_FALSE(channel->backupStaticDeviceConfig((dir / "short.txt").string()));
    EXPECT_TRUE(logs.contains(kError, "HID report length 50 cannot carry the static configuration"));
    EXPECT_TRUE(hid.writes(id).empty());
}

}  // namespace
}  // namespace wq::test
