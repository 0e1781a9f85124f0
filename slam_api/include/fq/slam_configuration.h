// fq::SlamConfiguration: the start-up configuration an application hands to a SLAM session (fusion
// filter, SLAM, host detector, surface and log settings, tag sets), with its printers.
#pragma once

#include "slam_types.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace fq {

// A value record: copies are deep. The default constructor sets the defaults below and then
// applies the environment overrides ("status", "binary", "display", "minimalDisplay", "ip",
// "port"; "debug" with "prefix" sets the library's log level), echoing each one it takes on
// standard output. Nothing is validated here: a session checks what it uses when it starts.
struct SlamConfiguration {
    struct TagInfo {
        std::int32_t id = 0;
        double size = 0.0;  // side length, metres
    };
    struct PoseTagInfo {
        std::int32_t id = 0;
        double size = 0.0;  // side length, metres
        Transform pose;     // tag to world
    };
    // Carried along; nothing in the library fills or reads it.
    struct Landmark {
        std::int32_t id = 0;
        float position[3] = {0, 0, 0};
    };

    SlamConfiguration();
    SlamConfiguration(const SlamConfiguration&) = default;
    SlamConfiguration& operator=(const SlamConfiguration&) = default;
    ~SlamConfiguration() = default;

    std::int32_t configurationNumber = 1;  // shown in the printout's header only
    std::int32_t filterType = 0;  // 0 Lyapunov filter, 1 gyro-only filter, 2 unicycle robot filter
    bool useFusionFilter = true;
    bool disablePrediction = false;  // the pose getters ask the filter with a prediction of 0
    double accelTranslation = 1.0;   // linear gain of the filter's predicted-state query
    double accelRotation = 0.0;      // angular gain of the same query
    double extraPrediction = 0.0;    // seconds, extra prediction of the same query
    double fetchingFrequency = 500.0;  // Hz, poses published by the Lyapunov filter
    bool positionUpdatedWhenLost = false;
    double integrationParametersWhenLost[5] = {0.1, 1.5, 0.1, 0.01, 5.0};
    bool filterBadMotion = false;
    double translationSpeed = 5.0;  // m/s, limit of the bad-motion check
    double rotationSpeed = 20.0;    // rad/s, limit of the bad-motion check
    bool loopClosure = false;
    bool reconstruction = false;
    bool planes = false;
    bool instantReconstruction = false;
    bool instantPlanes = false;
    bool texturing = false;
    bool multiResTexturing = false;
    bool mobileObject = false;
    double voxelSize = 0.1;               // metres
    double surfaceNearDepthLimit = -1.0;  // metres; negative: no limit
    double surfaceFarDepthLimit = -1.0;   // metres; negative: no limit
    std::int32_t pointCloudDecimationFactor = 1;
    bool fisheyes = false;  // surfaces from the fisheye cameras instead of ToF
    bool fisheyesTexturing = true;
    double delaySlamInit = 1.0;  // seconds
    double mapJumpDelay = 2.0;   // seconds after start during which a loaded map is jumped to
    std::int32_t hostDetector = 0;  // 0: features from the device; else the host detector's kind
    std::int32_t minThreshold = 7;
    std::int32_t target = 200;
    std::int32_t hostDetectorParam1 = 6;
    std::int32_t hostDetectorParam2 = 8;
    double minX = -1.0;  // detection area: fractions of the image size, negative for the full extent
    double maxX = -1.0;
    double minY = -1.0;
    double maxY = -1.0;
    bool subPixel = true;
    bool multiThreadedDetection = true;
    bool hostDetectorFlag = false;
    std::int32_t descriptorMode = 0;  // 1 also gives binary landmark descriptors
    bool cameraRigFromCalibration = false;
    bool old13x13 = true;
    std::int32_t cameraSensor = 0;
    std::int32_t blurLevel = 2;
    bool multiThreading = true;  // false: mapping and online loop closure run synchronously
    std::int32_t threadSettings[5] = {-1, -1, -1, -1, -1};
    // The input is a recording: lock-step input. A host-mode session keeps the fusion filter
    // (useFusionFilter) on the device's clock; a mixed-mode session runs without it.
    bool replay = false;
    bool mappingVariant = false;
    bool inertialSlam = true;
    bool useAccel = true;  // false: accelerometer off and the gyro-only filter forced
    // With inertialSlam: the keyframe window also estimates the IMU biases and gravity's direction
    // (host mode).
    bool imuBias = false;
    double inertialLoc = 0.75;  // confidence of the IMU constraint in localisation, at most 0.95
    double inertialLocSecond = 3.75;
    bool imuSetting = false;
    std::int32_t imuInitCount = 100;
    double imuInitParameterA = 0.5;
    double imuInitThreshold = 0.0;
    double imuInitParameterB = 0.99;
    double imuInitParameterC = 0.02;
    double imuInitParameterD = 0.01;
    std::int32_t winMatchSize = -1;  // -1 keeps the algorithm's default
    std::string pathPrefix = "./";   // prefix of the session's own files
    bool logStatus = false;
    bool logBinary = false;
    bool windowDisplay = false;
    bool minimalDisplay = false;  // one line of localisation information per frame on stdout
    double minAngleKF = -1.0;
    double maxAngleKF = -1.0;
    double minDistKF = -1.0;
    double maxDistKF = -1.0;
    std::int32_t maxKF = -1;
    bool addLostKF = false;
    bool disableRelocalization = false;
    bool robustToMovingObject = true;
    bool locWithRansac = false;
    bool detectStaticDevice = false;
    bool disableRelocWhenStatic = false;
    bool cslamSetting = false;
    bool lowSpeedTest = false;
    bool searchFeaturesLoc = true;
    bool searchFeaturesMap = true;
    double sharedMapPeriod = 5.0;  // seconds between two shared-map deliveries
    std::int32_t sharedMapKeyframeCount = 2;
    double frontEndParameter = 1.0;
    std::string ip;
    std::int32_t port = 0;
    bool localizationVariant = false;
    std::map<std::string, std::vector<TagInfo>> tags;  // "36h11" and "41h12" only
    std::map<std::string, std::vector<PoseTagInfo>> relativeTags;
    std::map<std::int32_t, Landmark> landmarks;
    // The seed of the session's random draws (the reference bias random walk, the trees of the
    // loop-detection indexes): sessions started with the same seed on the same input draw the same
    // values.
    std::uint64_t randomSeed = 1;
};

// A width and a height, for its printer.
struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The framed, sectioned printout of the record.
std::ostream& operator<<(std::ostream& os, const SlamConfiguration& configuration);
// "Pose from <source> at <t> s", then R and T in fixed notation (which stays set on the stream).
std::ostream& operator<<(std::ostream& os, const Pose& pose);
// "Stereo", "FusionFilter" or "undef".
std::ostream& operator<<(std::ostream& os, Pose::PoseFrom from);
std::ostream& operator<<(std::ostream& os, const Transform& transform);
std::ostream& operator<<(std::ostream& os, const Size& size);
// The readable form of the calibration set.
std::ostream& operator<<(std::ostream& os, const CalibrationModels& calibration);

}  // namespace fq
