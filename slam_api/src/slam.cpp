/*
 * Passes the calls of the public Slam object to one session, chosen by the constructor from the
 * type of device. A typical call logs its name, takes the object's mutex and returns the session's
 * answer, so such calls run one at a time per Slam object. State queries such as isRunning and the
 * tuning setters skip the mutex. A few calls adapt their arguments first, turning a byte vector
 * into a stream or a one-argument callback into a two-argument one. Log settings, the version text
 * and the image hooks do not touch the session.
 */
#include "slam_api/include/fq/slam.h"

#include "slam/features/detection_hooks.h"
#include "slam/impl/log/log_settings.h"
#include "slam/impl/log/logger.h"
#include "slam/map/solution.h"
#include "slam_api/src/load_done_adapter.h"
#include "slam_api/src/mixed_mode_slam.h"
#include "slam_api/src/slam_algo.h"
#include "slam_api/src/slam_host_mode/host_slam.h"

#include <iostream>
#include <sstream>
#include <utility>

namespace fq::detail {
// extern is needed: a const pointer at namespace scope has internal linkage by default and would
// then need its value right here.
extern const char* const slam_revision;
}

namespace fq {

using Lock = std::lock_guard<std::mutex>;

Slam::Slam(SlamDevice& device) : session(std::make_shared<HostSlam>(device)) {
    FQ_LOG(log::DEBUG) << " [CREATE HOST SLAM] -> " << version();
}

Slam::Slam(SlamMixedModeDevice& device) : session(std::make_shared<MixedModeSlam>(device)) {
    FQ_LOG(log::DEBUG) << " [CREATE MIXED SLAM] -> " << version();
}

// Releasing the session inside the lock lets a call that already holds the mutex finish first.
// Derived sessions stop their threads in their destructors, so when this is the last owner the
// reset lasts as long as that shutdown, and DONE is logged after it.
Slam::~Slam() {
    Lock lock(mutex);
    session.reset();
    FQ_LOG(log::DEBUG) << " [DESTROY SLAM] ... DONE";
}

// The mutex stays held until the session's start returns, so other locking calls, getPose
// included, wait for it. std::mutex is not recursive: code the session runs on this thread during
// the call must not call a locking method of the same Slam.
bool Slam::start(const SlamConfiguration& configuration) {
    FQ_LOG(log::DEBUG) << " [Slam::START(Configuration)] ";
    Lock lock(mutex);
    return session->start(configuration);
}

bool Slam::stop() {
    Lock lock(mutex);
    FQ_LOG(log::DEBUG) << " [Slam::STOP] ";
    return session->stop();
}

bool Slam::pause() {
    FQ_LOG(log::DEBUG) << " [Slam::pause] ";
    Lock lock(mutex);
    return session->pause();
}

bool Slam::resume() {
    FQ_LOG(log::DEBUG) << " [Slam::resume] ";
    Lock lock(mutex);
    return session->resume();
}

bool Slam::restart() {
    FQ_LOG(log::DEBUG) << " [Slam::restart] ";
    Lock lock(mutex);
    return session->restart();
}

// Takes no mutex, so it can answer while another thread is inside start or stop; the answer may be
// outdated as soon as it arrives.
bool Slam::isRunning() const {
    FQ_LOG(log::DEBUG) << " [Slam::isRunning] ";
    return session->isRunning();
}

bool Slam::cslamIsRunning() const {
    FQ_LOG(log::DEBUG) << " [Slam::cslamIsRunning] ";
    return session->cslamIsRunning();
}

bool Slam::loaderIsEmpty() { return session->loaderIsEmpty(); }

std::uint64_t Slam::loopClosureCount() { return session->loopClosureCount(); }

// Read the arrays only after true: SlamAlgo's default returns false and leaves both as the caller
// passed them.
bool Slam::imuBiases(std::array<double, 3>& gyro, std::array<double, 3>& accel) {
    Lock lock(mutex);
    return session->imuBiases(gyro, accel);
}

std::shared_ptr<Pose> Slam::getPose(double prediction) {
    Lock lock(mutex);
    FQ_LOG(log::DEV) << " [Slam::getPose] " << prediction;
    // An empty session gives an empty pointer, the same answer SlamAlgo::getPose gives while it is
    // not running, so callers have one case to test.
    if (!session) return nullptr;
    return session->getPose(prediction);
}

std::shared_ptr<Pose> Slam::getPoseAt(double timestamp) {
    Lock lock(mutex);
    FQ_LOG(log::DEV) << " [Slam::getPoseAt] " << timestamp;
    if (!session) return nullptr;
    return session->getPoseAt(timestamp);
}

void Slam::onPose(std::function<void(std::shared_ptr<Pose>)> callback) {
    FQ_LOG(log::DEBUG) << " [Slam::onPose] ";
    Lock lock(mutex);
    session->onPose(std::move(callback));
}

// SlamAlgo keeps the callbacks registered for a source apart from the one registered without, so
// setting one does not replace the other.
void Slam::onPose(std::function<void(std::shared_ptr<Pose>)> callback, Pose::PoseFrom source) {
    FQ_LOG(log::DEBUG) << " [Slam::onPose from] " << static_cast<int>(source);
    Lock lock(mutex);
    session->onPose(std::move(callback), source);
}

void Slam::onLost(std::function<void(Timestamp)> callback) {
    FQ_LOG(log::DEBUG) << " [Slam::onLost] ";
    session->onLost(std::move(callback));
}

void Slam::onLogStatus(std::function<void(std::string)> callback, double period) {
    FQ_LOG(log::DEBUG) << " [Slam::onLogStatus] " << period;
    Lock lock(mutex);
    session->onLogStatus(std::move(callback), period);
}

// The registrations that only forward under the lock.
#define FQ_LOCKED_FORWARD(text, call) \
    FQ_LOG(log::DEBUG) << text;       \
    Lock lock(mutex);                 \
    return session->call

// The macro expands to three statements without braces, so the lock lives until the enclosing
// function returns. It must be the whole body of a braced function: after an unbraced if, only the
// log would be conditional. Its return also fits void methods, because returning a void expression
// is allowed there.
void Slam::onFisheyes(std::function<void(std::shared_ptr<GrayscaleImages>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onFisheyes] ", onFisheyes(std::move(callback)));
}
void Slam::onDroppedFisheyes(std::function<void(std::shared_ptr<GrayscaleImages>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onDroppedFisheyes] ", onDroppedFisheyes(std::move(callback)));
}
void Slam::onTof(std::function<void(std::shared_ptr<ToF>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onToF] ", onTof(std::move(callback)));
}
void Slam::onRGB(std::function<void(std::shared_ptr<RGB>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onRGB] ", onRGB(std::move(callback)));
}
void Slam::onImu(std::function<void(std::shared_ptr<Imu>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onImu] ", onImu(std::move(callback)));
}
void Slam::onMap(std::function<void(std::shared_ptr<Map>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onMap] ", onMap(std::move(callback)));
}
void Slam::onPointMatches(std::function<void(std::shared_ptr<PointMatches>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onPointMatches] ", onPointMatches(std::move(callback)));
}
void Slam::onFeatures(std::function<void(std::shared_ptr<Detections>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onFeatures] ", onFeatures(std::move(callback)));
}
void Slam::onLocInfo(std::function<void(std::shared_ptr<LocInfo>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onLocInfo] ", onLocInfo(std::move(callback)));
}
void Slam::onStereoPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onStereoPlanes] ", onStereoPlanes(std::move(callback)));
}
bool Slam::resetStereoPlanes() { FQ_LOCKED_FORWARD(" [Slam::resetStereoPlanes] ", resetStereoPlanes()); }
void Slam::onTofPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onToFPlanes] ", onTofPlanes(std::move(callback)));
}
bool Slam::resetTofPlanes() { FQ_LOCKED_FORWARD(" [Slam::resetTofPlanes] ", resetTofPlanes()); }
bool Slam::onAprilTag(std::function<void(const AprilTag&)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onAprilTag] ", onAprilTag(std::move(callback)));
}
void Slam::onPointCloud(std::function<void(std::shared_ptr<const PointClouds>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::ontPointCloud] ", onPointCloud(std::move(callback)));
}
std::shared_ptr<const PointClouds> Slam::getPointCloud() {
    FQ_LOCKED_FORWARD(" [Slam::getPointCloud] ", getPointCloud());
}
void Slam::onSurface(std::function<void(std::shared_ptr<const Surfaces>)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onSurface] ", onSurface(std::move(callback)));
}
std::shared_ptr<const Surfaces> Slam::getSurface() { FQ_LOCKED_FORWARD(" [Slam::getSurface] ", getSurface()); }
bool Slam::startSurfaceReconstruction() {
    FQ_LOCKED_FORWARD(" [Slam::startSurfaceReconstruction] ", startSurfaceReconstruction());
}
bool Slam::stopSurfaceReconstruction() {
    FQ_LOCKED_FORWARD(" [Slam::stopSurfaceReconstruction] ", stopSurfaceReconstruction());
}
bool Slam::startPlaneDetection() { FQ_LOCKED_FORWARD(" [Slam::startPlaneDetection] ", startPlaneDetection()); }
bool Slam::stopPlaneDetection() { FQ_LOCKED_FORWARD(" [Slam::stopPlaneDetection] ", stopPlaneDetection()); }

bool Slam::saveMap(std::streambuf* map, bool loopClosure) {
    // The text may carry its own << because the macro pastes it behind one. The parentheses around
    // the conditional are required: << binds tighter than ?:, so without them loopClosure itself
    // would be streamed and the stream tested.
    FQ_LOCKED_FORWARD(" [Slam::saveMap] " << (loopClosure ? "true" : "false"), saveMap(map, loopClosure));
}
bool Slam::stopSlamAndSaveMap(std::streambuf* map) {
    FQ_LOCKED_FORWARD(" [Slam::stopSlamAndSaveMap] ", stopSlamAndSaveMap(map));
}
bool Slam::loadMapAndSwitchToCslam(std::streambuf* map, std::function<void(int, int)> done,
                                   std::function<void(float)> localized) {
    FQ_LOCKED_FORWARD(" [Slam::loadMapAndSwitchToCslam] ",
                      loadMapAndSwitchToCslam(map, std::move(done), std::move(localized)));
}

// Lets a one-argument callback serve where the session reports two values. A first value of 2
// passes on the second, any other value passes on itself: (2, 7) calls done(7), (0, 7) calls
// done(0).
std::function<void(int, int)> adapt_load_done(std::function<void(int)> done) {
    return [done = std::move(done)](int first, int second) {
        // The wrapper is never empty, so its holder may call it even when the user gave no
        // callback; calling an empty std::function would throw std::bad_function_call.
        if (done) done(first == 2 ? second : first);
    };
}

bool Slam::loadMapAndSwitchToCslam(std::streambuf* map, std::function<void(int)> done,
                                   std::function<void(float)> localized) {
    FQ_LOCKED_FORWARD(" [Slam::loadMapAndSwitchToCslam] ",
                      loadMapAndSwitchToCslam(map, adapt_load_done(std::move(done)), std::move(localized)));
}
bool Slam::saveMapAndSwitchToCslam(std::streambuf* map, std::function<void(int, int)> done,
                                   std::function<void(float)> localized, std::function<void(int, int)> progress) {
    FQ_LOCKED_FORWARD(" [Slam::saveMapAndSwitchToCslam] ",
                      saveMapAndSwitchToCslam(map, std::move(done), std::move(localized), std::move(progress)));
}
bool Slam::switchToCSlam(std::function<void(int)> done, std::function<void(float)> localized) {
    FQ_LOCKED_FORWARD(" [Slam::switchToCSlam] ", switchToCSlam(std::move(done), std::move(localized)));
}
bool Slam::startCslam(const SlamConfiguration& configuration, std::streambuf* map,
                      std::function<void(float)> localized) {
    FQ_LOCKED_FORWARD(" [Slam::startCslam] ", startCslam(configuration, map, std::move(localized)));
}
bool Slam::trySwitchToMap(std::streambuf* map, std::function<void(Transform)> switched) {
    FQ_LOCKED_FORWARD(" [Slam::trySwitchToMap(std::streambuf)] ", trySwitchToMap(map, std::move(switched)));
}

// Wraps the bytes in a stream so that both overloads end in the same session method. The vector is
// copied into a string that knows its length, so zero bytes in the map do not cut it short.
bool Slam::trySwitchToMap(const std::vector<std::uint8_t>& map, std::function<void(Transform)> switched) {
    FQ_LOG(log::DEBUG) << " [Slam::trySwitchToMap(std::vector<uint8_t>)] ";
    Lock lock(mutex);
    std::string bytes;
    bytes.reserve(map.size());
    bytes.assign(map.begin(), map.end());
    std::stringstream stream(std::move(bytes), std::ios::in | std::ios::out | std::ios::binary);
    // The session reads the stream before it returns, so the stream lives exactly as long as the call.
    return session->trySwitchToMap(stream.rdbuf(), std::move(switched));
}

bool Slam::stopSwitchToMap() { FQ_LOCKED_FORWARD(" [Slam::stopSwitchToMap] ", stopSwitchToMap()); }
bool Slam::shareMap(const std::vector<std::uint8_t>& map, SlamConfiguration configuration,
                    std::function<void(float)> localized) {
    FQ_LOCKED_FORWARD(" [Slam::shareMap] ", shareMap(map, std::move(configuration), std::move(localized)));
}
void Slam::onSharedMap(std::function<void(const std::vector<std::uint8_t>&)> callback) {
    FQ_LOCKED_FORWARD(" [Slam::onSharedMap] ", onSharedMap(std::move(callback)));
}
// The session's shared_ptr<Solution> converts to shared_ptr<void>, which shares ownership and
// still deletes the object as a Solution. Callers need std::static_pointer_cast to reach its
// members.
std::shared_ptr<void> Slam::getSolution(bool copy) { FQ_LOCKED_FORWARD(" [Slam::getSolution] ", getSolution(copy)); }
MapStat Slam::getMapStat(bool copy) { FQ_LOCKED_FORWARD(" [Slam::getMapStat] ", getMapStat(copy)); }

#undef FQ_LOCKED_FORWARD

// This setter and those down to localization go to the session without the mutex, so they do not
// wait for a long start or map save, and the session can receive them in the middle of one.
void Slam::setDetectorThreshold(int threshold) { session->setDetectorThreshold(threshold); }
void Slam::setDetectorTarget(int target) { session->setDetectorTarget(target); }
void Slam::setImageBlur(int blur) { session->setImageBlur(blur); }
void Slam::setImuConstraint(double confidence, double second) {
    // Goes to standard output rather than the logger, so the verbosity set by setLogLevel does not
    // silence it.
    std::cout << " set value " << confidence << " " << second << std::endl;
    session->setImuConstraint(confidence, second);
}
void Slam::switchHostDetector() { session->switchHostDetector(); }
void Slam::switchEdgeDetector() { session->switchEdgeDetector(); }
void Slam::localization(bool on) { session->localization(on); }

// The four log setters go to functions of the log namespace and involve neither the session nor
// the mutex.
void Slam::setLogLevel(int verbosity, std::string prefix) { log::set_log_level(verbosity, std::move(prefix)); }
void Slam::setCsvLevel(int verbosity) { log::set_csv_level(verbosity); }
void Slam::setCsvPrefixPath(std::string prefix) { log::set_csv_prefix_path(std::move(prefix)); }
void Slam::setSendCsvToLogs(bool send) { log::set_send_csv_to_logs(send); }
std::string Slam::version() { return detail::slam_revision; }

// An empty function counts as success and changes nothing: a blur function set earlier stays in
// place. For a real one the answer is that of the hook registration.
bool setApplyBlurFunction(std::function<void(unsigned char*, int, int)> function) {
    if (!function) return true;
    return set_apply_blur_function(std::move(function));
}

bool setOpticalFlowFunction(std::function<void(unsigned char*, int, int)>) { return false; }

}  // namespace fq
