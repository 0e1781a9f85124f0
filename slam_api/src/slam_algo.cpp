/*
 * Supplies what the concrete sessions share: default answers for operations they do not implement,
 * storage for user callbacks, and timed pose queries on the fusion filter. Registering only stores
 * a callback; nothing here calls one. A pose request passes the running check, is timed, asks the
 * filter through internalGetPose or internalGetPoseAt, and one helper turns the filter state into
 * a public Pose. The map statistics are built on the virtual getSolution, so a session that
 * overrides it gets them too.
 */
#include "slam_api/src/slam_algo.h"

#include "slam/impl/time/clock.h"
#include "slam/map/solution.h"
#include "slam_api/src/api_conversions.h"

#include <iostream>
#include <numeric>

namespace fq {

namespace {

// The first session gets 1, the next 2, and an id is not given back when its session ends. The
// mutex keeps two sessions built at the same moment from getting the same number.
std::int32_t next_session_id() {
    static std::mutex counter_mutex;
    static std::int32_t counter = 0;
    std::lock_guard<std::mutex> lock(counter_mutex);
    return ++counter;
}

}  // namespace

// The default answer of an operation a session does not implement: signature, line, notice.
#define FQ_NOT_IMPLEMENTED() \
    (std::cout << __PRETTY_FUNCTION__ << ":" << __LINE__ << " not implemented " << std::endl)

SlamAlgo::SlamAlgo() : session_id(next_session_id()) {}

// The derived destructor has already run and must have stopped its threads, because the filter and
// the callback holders they use are destroyed here.
SlamAlgo::~SlamAlgo() = default;

// Prints no notice, unlike the defaults below; code that waits for true would wait forever on a
// session that keeps this default.
bool SlamAlgo::loaderIsEmpty() { return false; }

// The macro expands in place, so the printed signature and line are those of the operation called.
// To the caller, false looks the same as a failed attempt; only the notice tells them apart.
bool SlamAlgo::pause() { FQ_NOT_IMPLEMENTED(); return false; }
bool SlamAlgo::resume() { FQ_NOT_IMPLEMENTED(); return false; }
bool SlamAlgo::restart() { FQ_NOT_IMPLEMENTED(); return false; }
bool SlamAlgo::stopSlamAndSaveMap(std::streambuf*) { FQ_NOT_IMPLEMENTED(); return false; }
bool SlamAlgo::shareMap(const std::vector<std::uint8_t>&, SlamConfiguration, std::function<void(float)>) {
    FQ_NOT_IMPLEMENTED();
    return false;
}
// The callback is dropped, and with no return value the notice is the only sign of it.
void SlamAlgo::onSharedMap(std::function<void(const std::vector<std::uint8_t>&)>) { FQ_NOT_IMPLEMENTED(); }
bool SlamAlgo::trySwitchToMap(std::streambuf*, std::function<void(Transform)>) { FQ_NOT_IMPLEMENTED(); return false; }
bool SlamAlgo::stopSwitchToMap() { FQ_NOT_IMPLEMENTED(); return false; }
bool SlamAlgo::startCslam(const SlamConfiguration&, std::streambuf*, std::function<void(float)>) {
    FQ_NOT_IMPLEMENTED();
    return false;
}
bool SlamAlgo::switchToCSlam(std::function<void(int)>, std::function<void(float)>) {
    FQ_NOT_IMPLEMENTED();
    return false;
}
bool SlamAlgo::loadMapAndSwitchToCslam(std::streambuf*, std::function<void(int, int)>, std::function<void(float)>) {
    FQ_NOT_IMPLEMENTED();
    return false;
}
bool SlamAlgo::saveMapAndSwitchToCslam(std::streambuf*, std::function<void(int, int)>, std::function<void(float)>,
                                       std::function<void(int, int)>) {
    FQ_NOT_IMPLEMENTED();
    return false;
}
bool SlamAlgo::saveMap(std::streambuf*, bool) { FQ_NOT_IMPLEMENTED(); return false; }
// getMapStat relies on this null answer: it then returns a MapStat with its initial values.
std::shared_ptr<Solution> SlamAlgo::getSolution(bool) { FQ_NOT_IMPLEMENTED(); return nullptr; }
std::shared_ptr<const PointClouds> SlamAlgo::getPointCloud() { FQ_NOT_IMPLEMENTED(); return nullptr; }
std::shared_ptr<const Surfaces> SlamAlgo::getSurface() { FQ_NOT_IMPLEMENTED(); return nullptr; }
void SlamAlgo::onPointCloud(std::function<void(std::shared_ptr<const PointClouds>)>) { FQ_NOT_IMPLEMENTED(); }
void SlamAlgo::onSurface(std::function<void(std::shared_ptr<const Surfaces>)>) { FQ_NOT_IMPLEMENTED(); }

std::shared_ptr<Pose> SlamAlgo::getPose(double prediction) {
    // While running is false the call is neither counted nor logged, so it leaves no trace in
    // getter_statuses.
    if (!running) return nullptr;
    { std::lock_guard<std::mutex> lock(getter_timing_mutex); get_pose_timing.call(); }
    // The timing mutex is held around the two timing calls but not during the query, so a slow
    // query does not block other getters on it. Logging comes before release, so the measured time
    // includes writing the row.
    std::shared_ptr<Pose> pose = internalGetPose(prediction);
    log_filter_get_pose(pose);
    { std::lock_guard<std::mutex> lock(getter_timing_mutex); get_pose_timing.release(); }
    return pose;
}

std::shared_ptr<Pose> SlamAlgo::getPoseAt(double timestamp) {
    if (!running) return nullptr;
    { std::lock_guard<std::mutex> lock(getter_timing_mutex); get_pose_at_timing.call(); }
    std::shared_ptr<Pose> pose = internalGetPoseAt(timestamp);
    log_filter_get_pose_at(pose);
    { std::lock_guard<std::mutex> lock(getter_timing_mutex); get_pose_at_timing.release(); }
    return pose;
}

std::vector<FqslamCallbackStatus> SlamAlgo::getter_statuses() {
    std::vector<FqslamCallbackStatus> list;
    std::lock_guard<std::mutex> lock(getter_timing_mutex);
    if (get_pose_timing.count() > 0) list.push_back(get_pose_timing.status());
    if (get_pose_at_timing.count() > 0) list.push_back(get_pose_at_timing.status());
    return list;
}

namespace {

std::shared_ptr<Pose> pose_from_state(const w::Filter::OutputState& state, double prediction) {
    // Time 0 still counts as a state; only a negative time gives the empty pointer.
    if (state.pose.time < 0) return nullptr;
    auto pose = std::make_shared<Pose>(core_to_api(state.pose, w::FromLyapunovFilter));
    pose->confidence = static_cast<std::int32_t>(state.confidence);
    // Derived from the already converted integer, with 0 on the upper side: confidence 0 gives 1,
    // -1 gives 0.
    pose->tracking_state = pose->confidence >= 0 ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
        pose->linear_velocity[i] = state.speed[i];
        pose->angular_velocity[i] = state.gyro[i];
        pose->linear_acceleration[i] = state.linAcc[i];
        pose->angular_acceleration[i] = state.angAcc[i];
    }
    pose->prediction = prediction;
    return pose;
}

}  // namespace

std::shared_ptr<Pose> SlamAlgo::internalGetPose(double prediction) {
    if (!filter) return nullptr;
    // Overwriting the parameter keeps the filter query and the prediction stored in the pose in
    // agreement: with disablePrediction set, a request for 0.02 is answered for 0 and reports 0.
    if (configuration.disablePrediction) prediction = 0.0;
    return pose_from_state(filter->getStateWithPred(prediction, configuration.accelTranslation,
                                                    configuration.accelRotation, configuration.extraPrediction),
                           prediction);
}

std::shared_ptr<Pose> SlamAlgo::internalGetPoseAt(double timestamp) {
    if (!filter) return nullptr;
    // The reported prediction is the distance from the present, negative for the past: asking for
    // 99.5 when w::now() is 100.0 gives about -0.5. The timestamp therefore has to be on the
    // w::now clock.
    return pose_from_state(filter->getStateAt(timestamp), timestamp - w::now());
}

// A registration assigns to its holder, so a new callback takes the place of the one before it.
// The holder does its own locking, which is why no mutex is taken here.
void SlamAlgo::onLost(std::function<void(Timestamp)> callback) {
    (lost_callback = std::move(callback)), "fq::SlamAlgo::onLost";
}
void SlamAlgo::onLogStatus(std::function<void(std::string)> callback, double period) {
    // The period goes first, so that a status thread that finds the new callback also finds its
    // period.
    status_period = period;
    (status_callback = std::move(callback)), "fq::SlamAlgo::onLogStatus";
}
void SlamAlgo::onFisheyes(std::function<void(std::shared_ptr<GrayscaleImages>)> callback) {
    (fisheyes_callback = std::move(callback)), "fq::SlamAlgo::onFisheyes";
}
void SlamAlgo::onDroppedFisheyes(std::function<void(std::shared_ptr<GrayscaleImages>)> callback) {
    (dropped_fisheyes_callback = std::move(callback)), "fq::SlamAlgo::onDroppedFisheyes";
}
std::uint64_t SlamAlgo::loopClosureCount() { return 0; }

bool SlamAlgo::imuBiases(std::array<double, 3>&, std::array<double, 3>&) { return false; }
void SlamAlgo::onTof(std::function<void(std::shared_ptr<ToF>)> callback) {
    (tof_callback = std::move(callback)), "fq::SlamAlgo::onTof";
}
void SlamAlgo::onRGB(std::function<void(std::shared_ptr<RGB>)> callback) {
    (rgb_callback = std::move(callback)), "fq::SlamAlgo::onRGB";
}
void SlamAlgo::onPose(std::function<void(std::shared_ptr<Pose>)> callback, Pose::PoseFrom source) {
    const std::string name = "fq::SlamAlgo::onPose:" + poseFromToString(source);
    // The map needs its own mutex because operator[] inserts an entry when a source is seen for
    // the first time. Registering again for that source reuses the entry and replaces only its
    // callback.
    std::lock_guard<std::mutex> lock(pose_source_mutex);
    (pose_source_callbacks[source] = std::move(callback)), name;
}
void SlamAlgo::onPose(std::function<void(std::shared_ptr<Pose>)> callback) {
    (pose_callback = std::move(callback)), "fq::SlamAlgo::onPose";
}
void SlamAlgo::onImu(std::function<void(std::shared_ptr<Imu>)> callback) {
    (imu_callback = std::move(callback)), "fq::SlamAlgo::onImu";
}
void SlamAlgo::onMap(std::function<void(std::shared_ptr<Map>)> callback) {
    (map_callback = std::move(callback)), "fq::SlamAlgo::onMap";
}
void SlamAlgo::onPointMatches(std::function<void(std::shared_ptr<PointMatches>)> callback) {
    (point_matches_callback = std::move(callback)), "fq::SlamAlgo::onPointMatches";
}
void SlamAlgo::onFeatures(std::function<void(std::shared_ptr<Detections>)> callback) {
    (features_callback = std::move(callback)), "fq::SlamAlgo::onFeatures";
}
void SlamAlgo::onLocInfo(std::function<void(std::shared_ptr<LocInfo>)> callback) {
    (loc_info_callback = std::move(callback)), "fq::SlamAlgo::onLocInfo";
}

void SlamAlgo::onLocalizedOnReference(std::function<void(double, float)>) { FQ_NOT_IMPLEMENTED(); }
void SlamAlgo::onStereoPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)>) { FQ_NOT_IMPLEMENTED(); }
bool SlamAlgo::resetStereoPlanes() { FQ_NOT_IMPLEMENTED(); return false; }
void SlamAlgo::onTofPlanes(std::function<void(std::shared_ptr<const std::vector<Plane>>)>) { FQ_NOT_IMPLEMENTED(); }
bool SlamAlgo::resetTofPlanes() { FQ_NOT_IMPLEMENTED(); return false; }
bool SlamAlgo::addPlanarGridConstraint(const std::string&, const Pose&, const std::vector<double>&,
                                       const std::vector<double>&, std::function<void(std::string)>) {
    FQ_NOT_IMPLEMENTED();
    return false;
}
bool SlamAlgo::onAprilTag(std::function<void(const AprilTag&)>) { FQ_NOT_IMPLEMENTED(); return false; }

MapStat SlamAlgo::getMapStat(bool copy) {
    MapStat stat;
    const std::shared_ptr<Solution> map = getSolution(copy);
    if (!map) return stat;
    stat.keyframes = static_cast<std::int32_t>(map->poses.size());
    const auto& counts = map->keyframe_link_counts;
    // An empty list would give 0 / 0, and converting the resulting NaN to an integer is undefined;
    // mean keeps its initial value instead.
    if (!counts.empty()) {
        // Starting from 0.0 makes the sum a double. Counts of 3, 4 and 4 add up to 11, and 11 / 3
        // = 3.67 is cut to 3. The divisor is the number of counts, not of poses.
        const double sum = std::accumulate(counts.begin(), counts.end(), 0.0);
        stat.mean = static_cast<std::int32_t>(sum / static_cast<double>(counts.size()));
    }
    stat.ratio_2d_3d = static_cast<float>(map->ratio_2d_3d());
    return stat;
}

bool SlamAlgo::startSurfaceReconstruction() { FQ_NOT_IMPLEMENTED(); return false; }
bool SlamAlgo::stopSurfaceReconstruction() { FQ_NOT_IMPLEMENTED(); return false; }
bool SlamAlgo::startPlaneDetection() { FQ_NOT_IMPLEMENTED(); return false; }
bool SlamAlgo::stopPlaneDetection() { FQ_NOT_IMPLEMENTED(); return false; }
// The value is discarded, so a later session start or query is not affected by it.
void SlamAlgo::setDetectorThreshold(int) { FQ_NOT_IMPLEMENTED(); }
void SlamAlgo::setDetectorTarget(int) { FQ_NOT_IMPLEMENTED(); }
void SlamAlgo::setImageBlur(int) { FQ_NOT_IMPLEMENTED(); }
void SlamAlgo::setImuConstraint(double, double) { FQ_NOT_IMPLEMENTED(); }
void SlamAlgo::switchHostDetector() { FQ_NOT_IMPLEMENTED(); }
void SlamAlgo::switchEdgeDetector() { FQ_NOT_IMPLEMENTED(); }
void SlamAlgo::localization(bool) { FQ_NOT_IMPLEMENTED(); }

}  // namespace fq
