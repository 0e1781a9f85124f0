/*
 * Checks the construction of fq::SlamConfiguration from its defaults and the process environment,
 * its copying, its text printout and its 552-byte image. Constructing the object is what reads the
 * environment, so a test sets its variables and starts any stdout capture before it declares the
 * configuration. Environment, colour flag and logger levels belong to the whole process; the
 * fixture therefore clears the variables and switches colours off before each test, and the test
 * that raises the log levels runs in a process of its own. Several printout tests compare against
 * one full default text or pieces cut from it.
 */
#include "slam_api/include/fq/slam_configuration.h"

#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam_api/src/configuration_image.h"
#include "slam_api/src/try_load_env.h"
#include "tests/support/fresh_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Sets one variable for the scope, unset when it ends.
class ScopedEnv {
public:
    // setenv copies the value, so a temporary string may be passed, but name is kept as a bare
    // pointer and must outlive the object. The final 1 overwrites an existing value.
    ScopedEnv(const char* name_, const char* value) : name(name_) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name); }

private:
    const char* name;
};

// The variables SetUp clears. One that the constructor reads but is absent here would let the
// shell running the tests alter the defaults.
const char* kVariables[] = {"status", "binary", "display", "minimalDisplay", "ip", "port", "debug", "prefix"};

class SlamConfigurationTest : public testing::Test {
protected:
    // Colours are off because the expected printouts hold plain text; the flag is global, so the
    // earlier value is kept for TearDown.
    void SetUp() override {
        for (const char* v : kVariables) unsetenv(v);
        saved_colour = Couleur::color_is_enabled;
        Couleur::color_is_enabled = false;
    }
    void TearDown() override { Couleur::color_is_enabled = saved_colour; }
    bool saved_colour = true;
};

// Copies the bytes out instead of casting a pointer, which would break the aliasing rules and
// might be misaligned. There is no bounds check: offset + sizeof(T) must not exceed the image
// size.
template <typename T>
T read_at(const std::array<std::uint8_t, fq::kConfigurationImageSize>& image, std::size_t offset) {
    T value;
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

TEST_F(SlamConfigurationTest, DefaultsWithoutEnvironmentPrintNothing) {
    testing::internal::CaptureStdout();
    const fq::SlamConfiguration c;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(c.configurationNumber, 1);
    EXPECT_EQ(c.filterType, 0);
    EXPECT_TRUE(c.useFusionFilter);
    EXPECT_EQ(c.fetchingFrequency, 500.0);
    EXPECT_EQ(c.integrationParametersWhenLost[4], 5.0);
    EXPECT_EQ(c.target, 200);
    EXPECT_TRUE(c.old13x13);
    EXPECT_EQ(c.blurLevel, 2);
    EXPECT_EQ(c.threadSettings[4], -1);
    EXPECT_EQ(c.inertialLoc, 0.75);
    EXPECT_EQ(c.inertialLocSecond, 3.75);
    EXPECT_EQ(c.imuInitCount, 100);
    EXPECT_EQ(c.pathPrefix, "./");
    EXPECT_FALSE(c.logStatus);
    EXPECT_TRUE(c.robustToMovingObject);
    EXPECT_EQ(c.sharedMapPeriod, 5.0);
    EXPECT_EQ(c.sharedMapKeyframeCount, 2);
    EXPECT_TRUE(c.ip.empty());
    EXPECT_TRUE(c.tags.empty() && c.relativeTags.empty() && c.landmarks.empty());
}

// The text conversions of the environment values.
TEST_F(SlamConfigurationTest, EnvironmentTextConversions) {
    struct IntCase {
        const char* text;
        std::optional<int> value;
    };
    // A sign and digits are accepted, but blanks and trailing characters are not. The two int
    // limits parse, while one step beyond them, 2147483648 and -2147483649, must give no value
    // instead of wrapping round.
    for (const IntCase& c : {IntCase{"12", 12}, {"+7", 7}, {"-2147483648", -2147483648}, {"2147483647", 2147483647},
                             {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"12a", std::nullopt},
                             {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
                             {"99999999999999999999", std::nullopt}})
        EXPECT_EQ(fq::parse_env_int(c.text), c.value) << '"' << c.text << '"';
    struct BoolCase {
        const char* text;
        std::optional<bool> value;
    };
    // The text is judged by its integer value: 01 and +1 count as 1, -0 and +00 as 0. Other
    // numbers such as 2, 11 and -1 are rejected, as are words like true.
    for (const BoolCase& c : {BoolCase{"1", true}, {"01", true}, {"+1", true}, {"0", false}, {"-0", false},
                              {"+00", false}, {"true", std::nullopt}, {"yes", std::nullopt}, {"2", std::nullopt},
                              {"-1", std::nullopt}, {" 1", std::nullopt}, {"11", std::nullopt}, {"", std::nullopt}})
        EXPECT_EQ(fq::parse_env_bool(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(SlamConfigurationTest, EnvironmentOverridesAndTheirEcho) {
    struct Case {
        const char* variable;
        const char* value;
        std::string echo;  // empty: the value is ignored
        std::function<bool(const fq::SlamConfiguration&)> check;
    };
    // A rejected value must show neither an echo nor a change: port keeps 0 for 2147483648 and
    // 12a. The debug row checks the logger's global level instead of the record: without prefix,
    // debug leaves the console level at 2.
    const Case cases[] = {
        {"status", "1", "Environment variable configuration::status: true\n", [](auto& c) { return c.logStatus; }},
        {"status", "yes", "", [](auto& c) { return !c.logStatus; }},
        {"status", " 1", "", [](auto& c) { return !c.logStatus; }},
        {"status", "2", "", [](auto& c) { return !c.logStatus; }},
        {"binary", "0", "Environment variable configuration::binary: false\n", [](auto& c) { return !c.logBinary; }},
        {"binary", "+1", "Environment variable configuration::binary: true\n", [](auto& c) { return c.logBinary; }},
        {"display", "1", "Environment variable configuration::windowDisplay: true\n",
         [](auto& c) { return c.windowDisplay; }},
        {"minimalDisplay", "01", "Environment variable configuration::minimalDisplay: true\n",
         [](auto& c) { return c.minimalDisplay; }},
        {"ip", "10.0.0.2", "Environment variable configuration::ip: 10.0.0.2\n",
         [](auto& c) { return c.ip == "10.0.0.2"; }},
        {"port", "-2147483648", "Environment variable configuration::port: -2147483648\n",
         [](auto& c) { return c.port == -2147483648; }},
        {"port", "2147483648", "", [](auto& c) { return c.port == 0; }},
        {"port", "12a", "", [](auto& c) { return c.port == 0; }},
        {"debug", "9", "", [](auto&) { return fq::log::priv::loggerStaticsSingleton().console_level.load() == 2; }},
    };
    for (const Case& c : cases) {
        ScopedEnv env(c.variable, c.value);
        testing::internal::CaptureStdout();
        const fq::SlamConfiguration configuration;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.echo) << c.variable << "=" << c.value;
        EXPECT_TRUE(c.check(configuration)) << c.variable << "=" << c.value;
    }
}

// "debug" with "prefix" sets the library's levels and opens the verbose file there (once per
// process: a fresh one), echoing nothing; the record keeps neither value.
TEST_F(SlamConfigurationTest, DebugWithPrefixSetsTheLogLevel) {
    wq::test::in_fresh_process([] {
        const auto folder =
            std::filesystem::temp_directory_path() / ("wq_session_debug_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ScopedEnv debug("debug", "9");
        // The temporary string lasts until the end of this statement, which is enough because
        // setenv copies it.
        ScopedEnv prefix("prefix", (folder.string() + "/").c_str());
        testing::internal::CaptureStdout();
        const fq::SlamConfiguration configuration;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(fq::log::priv::loggerStaticsSingleton().console_level.load(), fq::log::VERBOSE);
        EXPECT_EQ(fq::log::priv::loggerStaticsSingleton().file_level.load(), fq::log::VERBOSE);
        EXPECT_TRUE(std::filesystem::exists(folder / "fqslam_log_verbose.txt"));
        EXPECT_EQ(configuration.pathPrefix, "./");
        // The folder is named after the fresh process's id, so the cleanup happens here and not in
        // the fixture.
        std::filesystem::remove_all(folder);
    });
}

TEST_F(SlamConfigurationTest, CopiesAreDeep) {
    fq::SlamConfiguration a;
    a.tags["36h11"].push_back({3, 0.1});
    a.pathPrefix = "/tmp/a/";
    // Both a map holding nested lists and a string are then changed in the copy; shared storage
    // would show through in a.
    fq::SlamConfiguration b = a;
    b.tags["36h11"][0].id = 9;
    b.pathPrefix = "/tmp/b/";
    EXPECT_EQ(a.tags["36h11"][0].id, 3);
    EXPECT_EQ(a.pathPrefix, "/tmp/a/");
    // Self-assignment must keep the contents; an assignment that clears its target before copying
    // would lose the tag.
    b = b;
    EXPECT_EQ(b.tags["36h11"][0].id, 9);
}

std::string printout(const fq::SlamConfiguration& c) {
    std::ostringstream os;
    os << c;
    return os.str();
}

// The full text for a default configuration, compared character by character, so a changed
// default, label or space needs a change here too. Labels are padded to 22 characters:
// DisableRelocWhenStatic fills them exactly, and PointCloudDecimationFactor, with 26, runs
// straight into its value 1. FilterSections also cuts its expected text from this one.
const char* const kDefaultPrintout =
    "\n     ----------------------\n"
    "      | Slam Configuration 1|\n"
    "      ----------------------\n"
    " [ Lyapunov ] \n"
    "  - useFusionFilter       [Enable]\n"
    "  - disable prediction    [Disable]\n"
    "  - Accel trans           Cst accel\n"
    "  - Accel rot             Cst veloc\n"
    "  - Extra prediction      0\n"
    "  - Filter bad motion     [Disable]\n"
    " [ SLAM ] \n"
    "  - InertialSLAM          [Enable]\n"
    "  - Use accel             [Enable]\n"
    "  - InertialLoc           0.75\n"
    "  - AddLostKF             [Disable]\n"
    "  - RobustToMovingObject  [Enable]\n"
    "  - LocWithRansac         [Disable]\n"
    "  - DetectStaticDevice    [Disable]\n"
    "  - DisableRelocWhenStatic[Disable]\n"
    "  - LowSpeedTest          [Disable]\n"
    "  - DisableRelocalization [Disable]\n"
    "  - IMU-Init#             100\n"
    "  - IMU-InitThreshold     0\n"
    "  - WinMatchSize          -1\n"
    "  - MaxKF                 -1\n"
    "  - SearchFeaturesLoc     [Enable]\n"
    "  - SearchFeaturesMap     [Enable]\n"
    "  - MultiThreading        [Enable]\n"
    "  - Replay                [Disable]\n"
    "  - Loop closure          [Disable]\n"
    "  - DelaySlamInit         1\n"
    "  - Host detector         0\n"
    "  - Blur                  2\n"
    " [ Surface reconstruction ] \n"
    "  - reconstruction        [Disable]\n"
    "  - Planes                [Disable]\n"
    "  - InstantReconstruction [Disable]\n"
    "  - InstantPlanes         [Disable]\n"
    "  - Texturing             [Disable]\n"
    "  - MultiResTexturing     [Disable]\n"
    "  - MobileObject          [Disable]\n"
    "  - VoxelSize             0.1\n"
    "  - surfaceNearDepthLimit -1\n"
    "  - surfaceFarDepthLimit  -1\n"
    "  - PointCloudDecimationFactor1\n"
    "  - Fisheyes              [Disable]\n"
    "  - FisheyesTexturing     [Enable]\n"
    " [ Logs ] \n"
    "  - Status                [Disable]\n"
    "  - Binary                [Disable]\n"
    "  - GUI                   [Disable]\n"
    "  - min-info              [Disable]\n";

TEST_F(SlamConfigurationTest, DefaultPrintout) { EXPECT_EQ(printout(fq::SlamConfiguration()), kDefaultPrintout); }

// The filter section by filterType, the rest unchanged.
TEST_F(SlamConfigurationTest, FilterSections) {
    const std::string tail = std::string(kDefaultPrintout).substr(std::string(kDefaultPrintout).find("  - Filter bad"));
    const std::string head = "\n     ----------------------\n      | Slam Configuration 1|\n      ----------------------\n";
    fq::SlamConfiguration c;
    c.filterType = 1;
    EXPECT_EQ(printout(c), head + " [ GyroOnly ] \n" + tail);
    c.filterType = 2;
    EXPECT_EQ(printout(c), head + " [ UniCycle ] \n  - TranslationSpeed m/s  5\n  - RotationSpeed rad/s   20\n" + tail);
    // A type without a section of its own prints no title, so the common part follows the heading
    // directly.
    c.filterType = 5;
    EXPECT_EQ(printout(c), head + tail);
    // The two acceleration lines belong to the section for type 0, so it is selected again first.
    // A value of 2.0 prints as Vst veloc and 1.0 as Cst accel.
    c.filterType = 0;
    c.accelTranslation = 2.0;
    c.accelRotation = 1.0;
    const std::string text = printout(c);
    EXPECT_NE(text.find("  - Accel trans           Vst veloc\n"), std::string::npos);
    EXPECT_NE(text.find("  - Accel rot             Cst accel\n"), std::string::npos);
}

TEST_F(SlamConfigurationTest, KeyframeLimitsHostDetectorServerAndTags) {
    fq::SlamConfiguration c;
    // A keyframe limit of -1 counts as unset and gets no line. With just this one set, its line
    // appears between WinMatchSize and MaxKF, and the other three stay out.
    c.minAngleKF = 10;
    std::string text = printout(c);
    EXPECT_NE(text.find("  - WinMatchSize          -1\n  - MinAngleKF            10\n  - MaxKF"), std::string::npos);
    EXPECT_EQ(text.find("MaxAngleKF"), std::string::npos);
    EXPECT_EQ(text.find("MinDistK"), std::string::npos);
    EXPECT_EQ(text.find("MaxDistK"), std::string::npos);
    c.minAngleKF = -1;
    c.maxDistKF = 0.5;
    text = printout(c);
    EXPECT_NE(text.find("  - MaxDistK              0.5\n"), std::string::npos);
    EXPECT_EQ(text.find("MinAngleKF"), std::string::npos);

    // A detector value of 1 adds its parameters ahead of Blur. Unlike the keyframe limits, the
    // bounds at -1 are printed here.
    c.hostDetector = 1;
    EXPECT_NE(printout(c).find("  - Host detector         1\n  - Min threshold         7\n  - Target                200\n"
                               "  - MinX                  -1\n  - MaxX                  -1\n  - MinY                  -1\n"
                               "  - MaxY                  -1\n  - SubPxl                [Enable]\n"
                               "  - MT                    [Enable]\n  - Blur"),
              std::string::npos);

    c.ip = "10.1.2.3";
    c.port = 5000;
    EXPECT_NE(printout(c).find(" [ Server ] \n  - IP                    10.1.2.3\n  - Port                  5000\n [ Logs ]"),
              std::string::npos);

    EXPECT_EQ(printout(c).find("[ tags ]"), std::string::npos);
    c.tags["36h11"].push_back({1, 0.2});
    const std::string with_tags = printout(c);
    // The text is compared from the title to the end, so this section must be the last one. If the
    // title were missing, find would give npos and substr would throw, which also fails the test.
    EXPECT_EQ(with_tags.substr(with_tags.find(" [ tags ]")),
              " [ tags ] \n  - Tags                  1\n  - RelativeTags          0\n");
}

TEST_F(SlamConfigurationTest, SectionTitlesCarryTheTerminalAttributesWhenColoursAreOn) {
    Couleur::color_is_enabled = true;
    // The sequences set white, then bold, and the reset comes before the line break, so the
    // attributes do not run on into the next line.
    EXPECT_NE(printout(fq::SlamConfiguration()).find("\x1b[37m\x1b[1m [ SLAM ] \x1b[0m\n"), std::string::npos);
}

TEST_F(SlamConfigurationTest, ValuePrinters) {
    fq::Pose pose;
    // This source has no name of its own in the printer and comes out as undef, the same as
    // FromUndefined.
    pose.source = fq::Pose::FromGyroFilter;
    pose.timestamp = 1.5;
    pose.translation = {{1, 2, 3}};
    std::ostringstream os;
    os << pose;
    EXPECT_EQ(os.str(),
              "Pose from undef at 1.5 s \nR=\n1.000000 0.000000 0.000000 \n0.000000 1.000000 0.000000 \n"
              "0.000000 0.000000 1.000000 \nT= 1.000000 2.000000 3.000000 ");
    std::ostringstream sources;
    sources << fq::Pose::FromStereo << "," << fq::Pose::FromLyapunov << "," << fq::Pose::FromUndefined;
    EXPECT_EQ(sources.str(), "Stereo,FusionFilter,undef");
    std::ostringstream size;
    size << fq::Size{640, 480};
    EXPECT_EQ(size.str(), "640,480");
    fq::Transform t;
    t.rotation = {{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    std::ostringstream tr;
    tr << t;
    // The 24 characters are R= with its line break (3), the first number and a blank (9), the
    // second number and a blank (10) and the leading "0." of the third, enough to show that the
    // matrix is printed row by row.
    EXPECT_EQ(tr.str().substr(0, 24), "R=\n0.000000 -1.000000 0.");
}

// Every value at its offset of the 552-byte layout, zeros in padding and in the text and map slots.
TEST_F(SlamConfigurationTest, ImageFieldsAtTheirOffsets) {
    // Distinctive values make a match at a wrong offset unlikely. The path, ip and tag are set as
    // well, so the zero checks at the end prove that their contents are left out of the image.
    fq::SlamConfiguration c;
    c.configurationNumber = 7;
    c.filterType = 2;
    c.useFusionFilter = false;
    c.disablePrediction = true;
    c.accelTranslation = 1.25;
    c.integrationParametersWhenLost[2] = 0.3;
    c.rotationSpeed = 21.5;
    c.mobileObject = true;
    c.pointCloudDecimationFactor = 3;
    c.fisheyesTexturing = false;
    c.mapJumpDelay = 2.5;
    c.hostDetectorParam2 = 11;
    c.maxY = 0.9;
    c.hostDetectorFlag = true;
    c.descriptorMode = 1;
    c.cameraSensor = 4;
    c.threadSettings[4] = 3;
    c.useAccel = false;
    c.inertialLocSecond = 4.5;
    c.imuInitCount = 250;
    c.imuInitParameterD = 0.05;
    c.winMatchSize = 16;
    c.pathPrefix = "/tmp/xyz/";
    c.minimalDisplay = true;
    c.maxDistKF = 1.5;
    c.maxKF = 40;
    c.searchFeaturesMap = false;
    c.sharedMapKeyframeCount = 5;
    c.frontEndParameter = 0.5;
    c.ip = "1.2.3.4";
    c.port = 4242;
    c.localizationVariant = true;
    c.tags["36h11"].push_back({1, 0.1});
    // Offsets follow natural alignment: an 8-byte double starts at a multiple of 8, a 4-byte
    // integer at a multiple of 4. The flags at 8 and 9 are thus followed by padding from 10 to 15
    // before the double at 16. The ranges at the end exclude their upper bound, so {10, 16} names
    // those six bytes.
    const auto image = fq::configuration_image(c);
    EXPECT_EQ(read_at<std::int32_t>(image, 0), 7);
    EXPECT_EQ(read_at<std::int32_t>(image, 4), 2);
    EXPECT_EQ(image[8], 0);
    EXPECT_EQ(image[9], 1);
    EXPECT_EQ(read_at<double>(image, 16), 1.25);
    EXPECT_EQ(read_at<double>(image, 24), 0.0);
    EXPECT_EQ(read_at<double>(image, 40), 500.0);
    // The array of doubles begins at 56, so element 2 is at 56 + 2 * 8 = 72 and the untouched
    // element 4 at 88.
    EXPECT_EQ(read_at<double>(image, 56 + 2 * 8), 0.3);
    EXPECT_EQ(read_at<double>(image, 88), 5.0);
    EXPECT_EQ(read_at<double>(image, 112), 21.5);
    EXPECT_EQ(image[127], 1);
    EXPECT_EQ(read_at<double>(image, 128), 0.1);
    EXPECT_EQ(read_at<std::int32_t>(image, 152), 3);
    EXPECT_EQ(image[157], 0);
    EXPECT_EQ(read_at<double>(image, 168), 2.5);
    EXPECT_EQ(read_at<std::int32_t>(image, 184), 200);
    EXPECT_EQ(read_at<std::int32_t>(image, 192), 11);
    EXPECT_EQ(read_at<double>(image, 224), 0.9);
    EXPECT_EQ(image[232], 1);
    EXPECT_EQ(image[234], 1);
    EXPECT_EQ(read_at<std::int32_t>(image, 236), 1);
    EXPECT_EQ(image[241], 1);
    EXPECT_EQ(read_at<std::int32_t>(image, 244), 4);
    EXPECT_EQ(read_at<std::int32_t>(image, 248), 2);
    // threadSettings holds 4-byte integers from 256: element 0 keeps -1, and element 4, set to 3,
    // is at 256 + 4 * 4 = 272.
    EXPECT_EQ(read_at<std::int32_t>(image, 256), -1);
    EXPECT_EQ(read_at<std::int32_t>(image, 272), 3);
    EXPECT_EQ(image[278], 1);
    EXPECT_EQ(image[279], 0);
    EXPECT_EQ(read_at<double>(image, 280), 0.75);
    EXPECT_EQ(read_at<double>(image, 288), 4.5);
    EXPECT_EQ(read_at<std::int32_t>(image, 300), 250);
    EXPECT_EQ(read_at<double>(image, 304), 0.5);
    EXPECT_EQ(read_at<double>(image, 320), 0.99);
    EXPECT_EQ(read_at<double>(image, 336), 0.05);
    EXPECT_EQ(read_at<std::int32_t>(image, 344), 16);
    EXPECT_EQ(image[387], 1);
    EXPECT_EQ(read_at<double>(image, 392), -1.0);
    EXPECT_EQ(read_at<double>(image, 416), 1.5);
    EXPECT_EQ(read_at<std::int32_t>(image, 424), 40);
    EXPECT_EQ(image[430], 1);
    EXPECT_EQ(image[436], 1);
    EXPECT_EQ(image[437], 0);
    EXPECT_EQ(read_at<double>(image, 440), 5.0);
    EXPECT_EQ(read_at<std::int32_t>(image, 448), 5);
    EXPECT_EQ(read_at<double>(image, 456), 0.5);
    EXPECT_EQ(read_at<std::int32_t>(image, 496), 4242);
    EXPECT_EQ(image[500], 1);
    // Padding, the two texts and the three maps hold zeros.
    for (auto [begin, end] : {std::pair{10, 16}, {49, 56}, {97, 104}, {158, 160}, {196, 200}, {235, 236}, {242, 244},
                              {253, 256}, {297, 300}, {348, 384}, {388, 392}, {438, 440}, {452, 456}, {464, 496},
                              {501, 552}})
        for (int i = begin; i < end; ++i) EXPECT_EQ(image[static_cast<std::size_t>(i)], 0) << "byte " << i;
}

}  // namespace
