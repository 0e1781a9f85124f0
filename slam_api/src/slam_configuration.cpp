/*
 * Fills a session configuration from environment variables, prints it and the pose, transform,
 * size and calibration types as text, and lays the configuration out as a byte image of fixed size
 * for a file. Strict parsers decide whether a variable counts, and a refused one leaves its field
 * at the default the class gave it. The constructor is the place where the environment is read, so
 * whatever a caller assigns afterwards wins. The text and the image are built independently from
 * the same object and do not hold the same fields.
 */
#include "slam_api/include/fq/slam_configuration.h"

#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam_api/include/fq/slam.h"
#include "slam_api/src/configuration_image.h"
#include "slam_api/src/print_line.h"
#include "slam_api/src/try_load_env.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>

namespace fq {

// The whole text has to be one decimal number with at most one sign: "-12" and "+7" pass, while
// "", "+", "12 " and "0x10" give no value. Unlike atoi, it lets the caller tell a 0 from text that
// is no number.
std::optional<int> parse_env_int(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // The bound is one above the largest int, so that the digits of "-2147483648" get through;
        // the range test after the sign is applied then refuses "2147483648". Testing after each
        // digit also keeps value far below the limit of long long, however long the text is.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return std::nullopt;
    return static_cast<int>(value);
}

// Takes the numbers 0 and 1, with leading zeros or a sign that fits: "1", "+1", "001" and "-0"
// pass. "10" fails because its first digit is not 0, and "true" fails on its last character.
std::optional<bool> parse_env_bool(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char last = text.back();
    if (last != '0' && last != '1') return std::nullopt;
    std::size_t i = 0;
    // A minus is skipped only before a zero. For "-1" the index stays at 0 and the loop refuses
    // the '-' itself, so no separate test for negative numbers is needed.
    if (text.size() > 1 && (text[0] == '+' || (text[0] == '-' && last == '0'))) i = 1;
    // Stops before the last character, which has been checked already; a single digit therefore
    // skips the loop.
    for (; i + 1 < text.size(); ++i)
        if (text[i] != '0') return std::nullopt;
    return last == '1';
}

// False covers both an unset variable and one that does not parse; target is written in neither
// case, so it can hold the default beforehand.
bool try_load_env(const char* name, int& target) {
    const char* text = std::getenv(name);
    if (!text) return false;
    const std::optional<int> value = parse_env_int(text);
    if (!value) return false;
    target = *value;
    return true;
}

// A variable that is set but empty counts as loaded and empties target, unlike the int and bool
// overloads, which refuse empty text.
bool try_load_env(const char* name, std::string& target) {
    const char* text = std::getenv(name);
    if (!text) return false;
    target = text;
    return true;
}

bool try_load_env(const char* name, bool& target) {
    const char* text = std::getenv(name);
    if (!text) return false;
    const std::optional<bool> value = parse_env_bool(text);
    if (!value) return false;
    target = *value;
    return true;
}

namespace {

// Being no template, this overload is preferred for a bool and prints true or false instead of 1
// or 0.
void echo(const char* label, bool value) {
    std::cout << "Environment variable configuration::" << label << ": " << (value ? "true" : "false") << std::endl;
}
template <typename T>
void echo(const char* label, const T& value) {
    std::cout << "Environment variable configuration::" << label << ": " << value << std::endl;
}

// The type of field selects the try_load_env overload, and with it the accepted syntax. The
// variable and the printed label may differ: "display" sets windowDisplay and is reported under
// that name.
template <typename T>
void override_from_env(const char* variable, T& field, const char* debug_text, const char* label) {
    T value = field;
    if (!try_load_env(variable, value)) return;
    field = value;
    FQ_LOG(log::DEBUG) << debug_text;
    echo(label, field);
}

}  // namespace

// The variable names are plain words without a prefix and are case-sensitive on POSIX systems, so
// "display" is not the X11 variable DISPLAY. Each constructed configuration reads them again and
// echoes those it accepts to standard output.
SlamConfiguration::SlamConfiguration() {
    override_from_env("status", logStatus, " [SlamConfiguration] logStatus", "status");
    override_from_env("binary", logBinary, " [SlamConfiguration] logBinary", "binary");
    override_from_env("display", windowDisplay, " [SlamConfiguration] display", "windowDisplay");
    override_from_env("minimalDisplay", minimalDisplay, " [SlamConfiguration] minimalDisplay", "minimalDisplay");
    override_from_env("ip", ip, " [SlamConfiguration] ip", "ip");
    override_from_env("port", port, " [SlamConfiguration] port", "port");

    int verbosity = 0;
    std::string prefix;
    // Both variables are needed: a valid "debug" without "prefix" changes nothing. An empty
    // "prefix" is enough, since the string overload accepts it.
    if (try_load_env("debug", verbosity) && try_load_env("prefix", prefix)) {
        FQ_LOG(log::DEBUG) << " [SlamConfiguration] debug " << verbosity;
        Slam::setLogLevel(verbosity, prefix);
    }
}

namespace {

void section(std::ostream& os, const std::string& title) {
    os << couleur.white() << couleur.bold() << " [ " << title << " ] " << couleur.reset() << std::endl;
}

}  // namespace

// Prints a selection: mapJumpDelay and threadSettings, for example, are in the byte image but not
// here. HostSlam::start logs this text before it corrects its copy, so it shows the values asked
// for.
std::ostream& operator<<(std::ostream& os, const SlamConfiguration& c) {
    os << "\n     ----------------------" << "\n";
    os << "      | Slam Configuration " << c.configurationNumber << "|" << "\n";
    os << "      ----------------------" << "\n";

    // An unlisted filterType prints no filter section; the bad motion line below appears for each
    // type.
    switch (c.filterType) {
        case 0:
            section(os, "Lyapunov");
            line(os, "useFusionFilter", c.useFusionFilter);
            line(os, "disable prediction", c.disablePrediction);
            // The comparison is exact: 1.0 selects the acceleration text, and 0.999 already
            // selects the other one.
            line(os, "Accel trans ", std::string(c.accelTranslation == 1.0 ? "Cst accel" : "Vst veloc"));
            line(os, "Accel rot ", std::string(c.accelRotation == 1.0 ? "Cst accel" : "Cst veloc"));
            line(os, "Extra prediction", c.extraPrediction);
            break;
        case 1:
            section(os, "GyroOnly");
            break;
        case 2:
            section(os, "UniCycle");
            line(os, "TranslationSpeed m/s", c.translationSpeed);
            line(os, "RotationSpeed rad/s", c.rotationSpeed);
            break;
        default:
            break;
    }
    line(os, "Filter bad motion", c.filterBadMotion);

    section(os, "SLAM");
    line(os, "InertialSLAM", c.inertialSlam);
    line(os, "Use accel", c.useAccel);
    line(os, "InertialLoc", c.inertialLoc);
    line(os, "AddLostKF", c.addLostKF);
    line(os, "RobustToMovingObject", c.robustToMovingObject);
    line(os, "LocWithRansac", c.locWithRansac);
    line(os, "DetectStaticDevice", c.detectStaticDevice);
    line(os, "DisableRelocWhenStatic", c.disableRelocWhenStatic);
    line(os, "LowSpeedTest", c.lowSpeedTest);
    line(os, "DisableRelocalization", c.disableRelocalization);
    line(os, "IMU-Init#", c.imuInitCount);
    line(os, "IMU-InitThreshold", c.imuInitThreshold);
    line(os, "WinMatchSize", c.winMatchSize);
    // Exactly -1.0 hides a limit. HostSlam::start has its own tests for applying them: minima from
    // 0 upwards, maxima above 0.
    if (c.minAngleKF != -1.0) line(os, "MinAngleKF", c.minAngleKF);
    if (c.maxAngleKF != -1.0) line(os, "MaxAngleKF", c.maxAngleKF);
    if (c.minDistKF != -1.0) line(os, "MinDistK", c.minDistKF);
    if (c.maxDistKF != -1.0) line(os, "MaxDistK", c.maxDistKF);
    // Shown as configured; HostSlam::start raises a positive value below 15 to 15.
    line(os, "MaxKF", c.maxKF);
    line(os, "SearchFeaturesLoc", c.searchFeaturesLoc);
    line(os, "SearchFeaturesMap", c.searchFeaturesMap);
    line(os, "MultiThreading", c.multiThreading);
    line(os, "Replay", c.replay);
    line(os, "Loop closure", c.loopClosure);
    line(os, "DelaySlamInit", c.delaySlamInit);
    line(os, "Host detector", c.hostDetector);
    if (c.hostDetector != 0) {
        line(os, "Min threshold", c.minThreshold);
        line(os, "Target", c.target);
        line(os, "MinX", c.minX);
        line(os, "MaxX", c.maxX);
        line(os, "MinY", c.minY);
        line(os, "MaxY", c.maxY);
        line(os, "SubPxl", c.subPixel);
        line(os, "MT", c.multiThreadedDetection);
    }
    line(os, "Blur", c.blurLevel);

    section(os, "Surface reconstruction");
    line(os, "reconstruction", c.reconstruction);
    line(os, "Planes", c.planes);
    line(os, "InstantReconstruction", c.instantReconstruction);
    line(os, "InstantPlanes", c.instantPlanes);
    line(os, "Texturing", c.texturing);
    line(os, "MultiResTexturing", c.multiResTexturing);
    line(os, "MobileObject", c.mobileObject);
    line(os, "VoxelSize", c.voxelSize);
    line(os, "surfaceNearDepthLimit", c.surfaceNearDepthLimit);
    line(os, "surfaceFarDepthLimit", c.surfaceFarDepthLimit);
    line(os, "PointCloudDecimationFactor", c.pointCloudDecimationFactor);
    line(os, "Fisheyes", c.fisheyes);
    line(os, "FisheyesTexturing", c.fisheyesTexturing);

    // The address alone decides: a port without an ip is not printed.
    if (!c.ip.empty()) {
        section(os, "Server");
        line(os, "IP", c.ip);
        line(os, "Port", c.port);
    }

    section(os, "Logs");
    line(os, "Status", c.logStatus);
    line(os, "Binary", c.logBinary);
    line(os, "GUI", c.windowDisplay);
    line(os, "min-info", c.minimalDisplay);

    if (!c.tags.empty() || !c.relativeTags.empty()) {
        section(os, "tags");
        // The maps are keyed by tag family, so the sizes count families, not tags: one family with
        // five tags prints 1.
        line(os, "Tags", c.tags.size());
        line(os, "RelativeTags", c.relativeTags.size());
    }
    return os;
}

namespace {

// Switching on the integer gives a value outside the known sources the text "undef" as well.
const char* source_name(Pose::PoseFrom from) {
    switch (static_cast<std::int32_t>(from)) {
        case 0: return "Stereo";
        case 1: return "FusionFilter";
        default: return "undef";
    }
}

// The matrix is stored row by row: row 1, column 2 is element 3 * 1 + 2 = 5. std::fixed stays set
// on the stream after the call, and no line end follows the translation.
void print_rotation_translation(std::ostream& os, const Array<double, 9>& r, const Array<double, 3>& t) {
    os << std::fixed << "R=" << std::endl;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) os << r[static_cast<std::size_t>(3 * row + col)] << " ";
        os << std::endl;
    }
    os << "T= ";
    for (double v : t) os << v << " ";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Pose& pose) {
    os << "Pose from " << source_name(pose.source) << " at " << pose.timestamp << " s " << std::endl;
    print_rotation_translation(os, pose.rotation, pose.translation);
    return os;
}

std::ostream& operator<<(std::ostream& os, Pose::PoseFrom from) { return os << source_name(from); }

std::ostream& operator<<(std::ostream& os, const Transform& transform) {
    print_rotation_translation(os, transform.rotation, transform.translation);
    return os;
}

std::ostream& operator<<(std::ostream& os, const Size& size) { return os << size.width << "," << size.height; }

std::ostream& operator<<(std::ostream& os, const CalibrationModels& calibration) {
    return display_calibration_nice(os, calibration);
}

namespace {

// Bytes that no put reaches keep the zero they start with, so the gaps between fields are the same
// in each image and two images can be compared byte by byte.
class Image {
public:
    template <typename T>
    void put(std::size_t offset, const T& value) {
        // Refuses at compile time a type such as std::string, whose bytes would be pointers
        // without meaning in a file.
        static_assert(std::is_trivially_copyable_v<T>);
        // memcpy works at unaligned offsets too and keeps the machine's byte order. There is no
        // range test: offset plus the size of T must stay within kConfigurationImageSize.
        std::memcpy(bytes.data() + offset, &value, sizeof(T));
    }
    // Chosen over the general put for C arrays, as the more specialised template; the elements
    // follow each other without gaps.
    template <typename T, std::size_t N>
    void put(std::size_t offset, const T (&values)[N]) {
        for (std::size_t i = 0; i < N; ++i) put(offset + i * sizeof(T), values[i]);
    }
    std::array<std::uint8_t, kConfigurationImageSize> bytes{};
};

}  // namespace

// The offsets are written by hand and are the file's layout, so a field that moves or changes its
// size changes what a reader finds. Doubles sit at multiples of 8: disablePrediction takes byte 9,
// accelTranslation starts at 16, and bytes 10 to 15 stay zero. Configurations that differ only in
// strings, tags, imuBias or randomSeed give equal images.
std::array<std::uint8_t, kConfigurationImageSize> configuration_image(const SlamConfiguration& c) {
    Image m;
    m.put(0, c.configurationNumber);
    m.put(4, c.filterType);
    m.put(8, c.useFusionFilter);
    m.put(9, c.disablePrediction);
    m.put(16, c.accelTranslation);
    m.put(24, c.accelRotation);
    m.put(32, c.extraPrediction);
    m.put(40, c.fetchingFrequency);
    m.put(48, c.positionUpdatedWhenLost);
    // Five doubles fill bytes 56 to 95, which is why the next field starts at 96.
    m.put(56, c.integrationParametersWhenLost);
    m.put(96, c.filterBadMotion);
    m.put(104, c.translationSpeed);
    m.put(112, c.rotationSpeed);
    // Eight one-byte switches fill 120 to 127, so the double after them is aligned without a gap.
    m.put(120, c.loopClosure);
    m.put(121, c.reconstruction);
    m.put(122, c.planes);
    m.put(123, c.instantReconstruction);
    m.put(124, c.instantPlanes);
    m.put(125, c.texturing);
    m.put(126, c.multiResTexturing);
    m.put(127, c.mobileObject);
    m.put(128, c.voxelSize);
    m.put(136, c.surfaceNearDepthLimit);
    m.put(144, c.surfaceFarDepthLimit);
    m.put(152, c.pointCloudDecimationFactor);
    m.put(156, c.fisheyes);
    m.put(157, c.fisheyesTexturing);
    m.put(160, c.delaySlamInit);
    m.put(168, c.mapJumpDelay);
    m.put(176, c.hostDetector);
    m.put(180, c.minThreshold);
    m.put(184, c.target);
    m.put(188, c.hostDetectorParam1);
    m.put(192, c.hostDetectorParam2);
    m.put(200, c.minX);
    m.put(208, c.maxX);
    m.put(216, c.minY);
    m.put(224, c.maxY);
    m.put(232, c.subPixel);
    m.put(233, c.multiThreadedDetection);
    m.put(234, c.hostDetectorFlag);
    m.put(236, c.descriptorMode);
    m.put(240, c.cameraRigFromCalibration);
    m.put(241, c.old13x13);
    m.put(244, c.cameraSensor);
    m.put(248, c.blurLevel);
    m.put(252, c.multiThreading);
    // Five four-byte settings take 256 to 275, and replay follows at once at 276.
    m.put(256, c.threadSettings);
    m.put(276, c.replay);
    m.put(277, c.mappingVariant);
    m.put(278, c.inertialSlam);
    m.put(279, c.useAccel);
    m.put(280, c.inertialLoc);
    m.put(288, c.inertialLocSecond);
    m.put(296, c.imuSetting);
    m.put(300, c.imuInitCount);
    m.put(304, c.imuInitParameterA);
    m.put(312, c.imuInitThreshold);
    m.put(320, c.imuInitParameterB);
    m.put(328, c.imuInitParameterC);
    m.put(336, c.imuInitParameterD);
    m.put(344, c.winMatchSize);
    // 352..383: pathPrefix, left zero
    m.put(384, c.logStatus);
    m.put(385, c.logBinary);
    m.put(386, c.windowDisplay);
    m.put(387, c.minimalDisplay);
    m.put(392, c.minAngleKF);
    m.put(400, c.maxAngleKF);
    m.put(408, c.minDistKF);
    m.put(416, c.maxDistKF);
    m.put(424, c.maxKF);
    m.put(428, c.addLostKF);
    m.put(429, c.disableRelocalization);
    m.put(430, c.robustToMovingObject);
    m.put(431, c.locWithRansac);
    m.put(432, c.detectStaticDevice);
    m.put(433, c.disableRelocWhenStatic);
    m.put(434, c.cslamSetting);
    m.put(435, c.lowSpeedTest);
    m.put(436, c.searchFeaturesLoc);
    m.put(437, c.searchFeaturesMap);
    m.put(440, c.sharedMapPeriod);
    m.put(448, c.sharedMapKeyframeCount);
    m.put(456, c.frontEndParameter);
    // 464..495: ip, left zero
    m.put(496, c.port);
    m.put(500, c.localizationVariant);
    // 504..551: the tags, relativeTags and landmarks maps, left zero
    return m.bytes;
}

// Replaces an existing file. A path that cannot be opened leaves the stream failed; the write then
// does nothing and the result is false. Binary mode keeps bytes equal to a line feed from being
// translated on platforms that do so.
bool write_configuration_image(const std::string& path, const SlamConfiguration& configuration) {
    const auto bytes = configuration_image(configuration);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace fq
