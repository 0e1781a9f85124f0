// fq::Slam: the SLAM library's session facade (start, stop, pose getters, user callbacks, map
// operations, detector settings), its process-wide log settings and the image hooks.
#pragma once

#include "slam_configuration.h"
#include "slam_device.h"
#include "slam_outputs.h"
#include "slam_types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

namespace fq {

class SlamAlgo;

// One facade is one session, owned for the facade's whole life; the device must outlive it.
//
// Locking: most operations hold the facade's mutex for the whole session call, including the
// joins of the session's threads in stop() and in the destructor. Callbacks run on the session's
// threads (onDroppedFisheyes on the device's delivery thread), so a callback may call only the
// operations that take no lock: isRunning, cslamIsRunning, loaderIsEmpty, loopClosureCount,
// onLost, the three detector setters, setImuConstraint, switchHostDetector, switchEdgeDetector and
// localization. A callback that calls any other operation deadlocks against a concurrent stop() or
// destruction.
class Slam {
public:
    // A host-mode session: the whole SLAM runs on this computer.
    explicit Slam(SlamDevice& device);
    // A mixed-mode session: the device localises itself, the host keeps and grows the map and
    // answers each of the device's records with the local map around its pose.
    explicit Slam(SlamMixedModeDevice& device);
    // Stops the session and joins its threads before returning.
    virtual ~Slam();
    Slam(const Slam&) = delete;
    Slam& operator=(const Slam&) = delete;

    bool start(const SlamConfiguration& configuration);
    bool stop();
    bool pause();
    bool resume();
    bool restart();
    bool isRunning() const;
    bool cslamIsRunning() const;
    bool loaderIsEmpty();
    // Loop closures since the last start: corrected maps from online loop closure (loopClosure in
    // the configuration) that a host-mode session's map adopted, each once the frame being
    // processed was relocalised on it (a correction rolled back does not count). Counted as each
    // frame set's result is published; kept after stop until the next start. A mixed-mode
    // session answers 0.
    std::uint64_t loopClosureCount();
    // After stop: the IMU biases the last session's front end applied (gyroscope rad/s,
    // accelerometer m/s², the IMU's axes), the biases measured at rest plus, with imuBias, the
    // keyframe window's estimates at the newest keyframe. False while a session runs, before the
    // map was initialised, and in mixed mode.
    bool imuBiases(std::array<double, 3>& gyro, std::array<double, 3>& accel);

    // The fusion filter's pose predicted `prediction` seconds ahead, or at a host time; empty
    // without a filter state.
    std::shared_ptr<Pose> getPose(double prediction);
    std::shared_ptr<Pose> getPoseAt(double timestamp);

    void onPose(std::function<void(std::shared_ptr<Pose>)> callback);
    void onPose(std::function<void(std::shared_ptr<Pose>)> callback, Pose::PoseFrom source);
    void onLost(std::function<void(Timestamp)> callback);
    void onLogStatus(std::function<void(std::string)> callback, double period);
    // Each frame set the session processed, in input order.
    void onFisheyes(std::function<void(std::shared_ptr<GrayscaleImages>)> callback);
    // Each frame set a host-mode session refused on arrival and so never processes: a set whose
    // pixels equal the previous set's, a time that is negative, not finite or not after the last
    // accepted set's, or a paused session. Called with the set on the thread that delivered it,
    // before the device's fisheyesInput returns (its input lock held: the callback must not feed
    // the device), so a producer that waits for onFisheyes knows which sets never come.
    void onDroppedFisheyes(std::function<void(std::shared_ptr<GrayscaleImages>)> callback);
    void onTof(std::function<void(std::shared_ptr<ToF>)> callback);
    void onRGB(std::function<void(std::shared_ptr<RGB>)> callback);
    void onImu(std::function<void(std::shared_ptr<Imu>)> callback);
    void onMap(std::function<void(std::shared_ptr<Map>)> callback);
    void onPointMatches(std::function<void(std::shared_ptr<PointMatches>)> callback);
    void onFeatures(std::function<void(std::shared_ptr<Detections>)> callback);
    void onLocInfo(std::function<void(std::shared_ptr<LocInfo>)> callback);
    void onStereoPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)> callback);
    bool resetStereoPlanes();
    void onTofPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)> callback);
    bool resetTofPlanes();
    bool onAprilTag(std::function<void(const AprilTag&)> callback);
    void onPointCloud(std::function<void(std::shared_ptr<const PointClouds>)> callback);
    std::shared_ptr<const PointClouds> getPointCloud();
    void onSurface(std::function<void(std::shared_ptr<const Surfaces>)> callback);
    std::shared_ptr<const Surfaces> getSurface();
    bool startSurfaceReconstruction();
    bool stopSurfaceReconstruction();
    bool startPlaneDetection();
    bool stopPlaneDetection();

    // Map operations. The buffers of loadMapAndSwitchToCslam and saveMapAndSwitchToCslam are used
    // after the call returns, until the done callback has run; the others only during the call.
    bool saveMap(std::streambuf* map, bool loopClosure);
    bool stopSlamAndSaveMap(std::streambuf* map);
    // done(status, loop quality): status 2 loaded, -1 no stream, -2 unreadable map.
    bool loadMapAndSwitchToCslam(std::streambuf* map, std::function<void(int, int)> done,
                                 std::function<void(float)> localized);
    // done(loop quality) on success, the negative status otherwise.
    bool loadMapAndSwitchToCslam(std::streambuf* map, std::function<void(int)> done,
                                 std::function<void(float)> localized);
    // done(status, loop quality): status 2 saved (or no buffer), -1 writing failed; progress
    // gets (step, 10) from the loop closure of the map.
    bool saveMapAndSwitchToCslam(std::streambuf* map, std::function<void(int, int)> done,
                                 std::function<void(float)> localized, std::function<void(int, int)> progress);
    bool switchToCSlam(std::function<void(int)> done, std::function<void(float)> localized);
    bool startCslam(const SlamConfiguration& configuration, std::streambuf* map,
                    std::function<void(float)> localized);
    bool trySwitchToMap(std::streambuf* map, std::function<void(Transform)> switched);
    bool trySwitchToMap(const std::vector<std::uint8_t>& map, std::function<void(Transform)> switched);
    bool stopSwitchToMap();
    bool shareMap(const std::vector<std::uint8_t>& map, SlamConfiguration configuration,
                  std::function<void(float)> localized);
    void onSharedMap(std::function<void(const std::vector<std::uint8_t>&)> callback);
    // The session's map object, opaque to applications.
    std::shared_ptr<void> getSolution(bool copy);
    MapStat getMapStat(bool copy);

    // Applied by the session before its next frame.
    void setDetectorThreshold(int threshold);
    void setDetectorTarget(int target);
    void setImageBlur(int blur);
    void setImuConstraint(double confidence, double second);
    void switchHostDetector();
    void switchEdgeDetector();
    void localization(bool on);

    // 1 ERROR, 2 WARNING, 3 INFO, 4 to 8 DEBUG, 9 VERBOSE, 10 DEV, anything else off; the first
    // call of the process with 9 or more opens prefix + "fqslam_log_verbose.txt".
    static void setLogLevel(int verbosity, std::string prefix);
    // The same mapping for the CSV logs; 0 turns them off.
    static void setCsvLevel(int verbosity);
    static void setCsvPrefixPath(std::string prefix);
    static void setSendCsvToLogs(bool send);
    // The library's revision: 40 lowercase hexadecimal digits.
    static std::string version();

private:
    std::mutex mutex;
    std::shared_ptr<SlamAlgo> session;
};

// Installs the image blur hook of the feature detection once per process: called with the pixels
// (a copy the hook may change in place), the width and the height. A second hook is refused
// (false); an empty function installs nothing and answers true.
bool setApplyBlurFunction(std::function<void(unsigned char*, int, int)> function);
// No optical-flow hook exists: the function is discarded and the answer is false.
bool setOpticalFlowFunction(std::function<void(unsigned char*, int, int)> function);

}  // namespace fq
