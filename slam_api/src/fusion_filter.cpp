/*
 * Buffers IMU samples and poses until gravity gives a first orientation, then feeds both to a
 * Lyapunov filter whose state is returned as API poses. addPose triggers the initialisation test,
 * which fixes a rotation and a translation that carry every later pose into the gravity-aligned
 * frame. Estimates are available once one pose has gone through that alignment; until then the
 * getters answer with tracking state 2. The mutex guards the buffers and the switch from buffering
 * to feeding, and init() returns everything to the buffering stage.
 */
#include "slam_api/src/fusion_filter_impl.h"

#include "slam/impl/time/clock.h"
#include "slam/inertial/gravity_init.h"
#include "slam_api/src/api_conversions.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace fq {

namespace {

// Converting a double outside the int32 range is undefined behaviour in C++, so the limits are
// tested before the cast, and NaN, which fails both comparisons, before them. 3e9 gives 2147483647
// and -0.5 truncates to 0.
std::int32_t saturatedConfidence(double c) {
    if (std::isnan(c)) return 0;
    if (c >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (c <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(c);
}

}  // namespace

FusionFilter::FusionFilterImpl::FusionFilterImpl(const Config& config_, Clock clock, SteadyClock steady)
    : filter(std::move(steady)), config(config_) {
    installClock(std::move(clock));
    init();
}

FusionFilter::FusionFilterImpl::FusionFilterImpl(const std::string& uuid, const Config& config_, Clock clock,
                                                 SteadyClock steady)
    : filter(std::move(steady)), config(config_) {
    installClock(std::move(clock));
    filter.setDeviceUuid(uuid, "./");
    init();
}

// An empty clock falls back on w::now(). Both constructors call this before init(), so the filter
// has its time source when it is restarted.
void FusionFilter::FusionFilterImpl::installClock(Clock clock) {
    if (clock) {
        filter.nowFunction = std::move(clock);
    } else {
        filter.nowFunction = [] { return w::now(); };
    }
}

FusionFilter::FusionFilterImpl::~FusionFilterImpl() = default;

// Takes the mutex itself, so it must not be called with the lock held. The configuration is
// applied again on each reset, while the clock and the device identifier are left alone.
void FusionFilter::FusionFilterImpl::init() {
    std::lock_guard<std::mutex> lock(mutex);
    initialised = false;
    aligned = false;
    alignmentRotation.setIdentity();
    alignmentTranslation.setZero();
    poses.clear();
    imus.clear();
    filter.reset(false);  // the setters take no lock: the filter's thread is stopped first
    filter.setPositionUpdatedWhenlost(config.positionUpdatedWhenLost);
    filter.setFetchingFrequency(config.fetchingFrequency);
    filter.setSmoothAfterJumpTime(config.smoothAfterJumpTime);
    filter.setSmoothFilterCutAngularSpeed(config.smoothFilterCutAngularSpeed);
    filter.reset(true);
}

void FusionFilter::FusionFilterImpl::addImu(const Imu& imu) {
    ImuData s;
    s.gyro = Eigen::Vector3d(imu.gyro[0], imu.gyro[1], imu.gyro[2]);
    s.accel = Eigen::Vector3d(imu.accel[0], imu.accel[1], imu.accel[2]);
    s.flags[0] = 1;
    s.flags[1] = 1;
    for (int i = 0; i < 3; ++i) s.flags[5 + i] = imu.flags[i] ? 1 : 0;  // the saturation flags
    s.time = imu.timestamp;
    std::lock_guard<std::mutex> lock(mutex);
    if (initialised) {
        filter.update_imu(s);
    } else {
        imus.push_back(s);
    }
}

void FusionFilter::FusionFilterImpl::addPose(const Pose& pose) {
    std::lock_guard<std::mutex> lock(mutex);
    if (initialised) {
        const w::PoseT P = api_to_core(pose);
        w::PoseT aligned;
        aligned.R = alignmentRotation * P.R;
        aligned.t = alignmentRotation * P.t + alignmentTranslation;
        aligned.time = P.time;
        filter.update_extero(aligned, static_cast<double>(pose.confidence), false);
        // The local pose hides the member of the same name, hence this->. Setting it opens
        // getPose() and getPoseAt().
        this->aligned = true;
        return;
    }
    poses.push_back(pose);
    checkInit();
}

// Runs with the mutex already held by addPose(). Since only a new pose leads here, IMU samples
// arriving later start nothing by themselves.
void FusionFilter::FusionFilterImpl::checkInit() {
    if (initialised || imus.size() < 10 || poses.empty()) return;
    const double tp = poses.back().timestamp;
    // The newest pose must lie strictly inside the buffered IMU span: with samples from 10.0 to
    // 10.5 s, a pose at 10.5 waits. The negated form also turns away a NaN time.
    if (!(imus.front().time < tp && tp < imus.back().time)) return;
    Eigen::Matrix3d Rg;
    if (initialize_orientation(imus, Rg)) {
        initialised = true;
        const w::PoseT P = api_to_core(poses.back());
        // Chosen so that this pose maps to rotation Rg at the origin: (Rg * R^T) * R = Rg. If the
        // alignment rotation is the identity and t is (1, 2, 3), the translation is (-1, -2, -3),
        // and a later pose at (1, 2, 4) enters the filter at (0, 0, 1).
        alignmentRotation = Rg * P.R.transpose();
        alignmentTranslation = -alignmentRotation * P.t;
        poses.clear();
        imus.clear();
    }
    filter.reset(true);
}

std::shared_ptr<Pose> FusionFilter::FusionFilterImpl::poseConvert(const w::Filter::OutputState& s) {
    auto out = std::make_shared<Pose>(core_to_api(s.pose, w::FromLyapunovFilter));
    for (int i = 0; i < 3; ++i) {
        out->linear_velocity[i] = s.speed[i];
        out->angular_velocity[i] = s.gyro[i];
        out->linear_acceleration[i] = s.linAcc[i];
        out->angular_acceleration[i] = s.angAcc[i];
    }
    out->confidence = saturatedConfidence(s.confidence);
    if (s.pose.time < 0) {
        out->tracking_state = 2;
    } else {
        // Judged on the unconverted confidence: -0.5 is reported as confidence 0 but state 0,
        // whereas NaN is reported as confidence 0 with state 1.
        out->tracking_state = (s.confidence >= 0 || std::isnan(s.confidence)) ? 1 : 0;
    }
    return out;
}

namespace {

std::shared_ptr<Pose> noEstimate() {
    auto out = std::make_shared<Pose>();
    out->tracking_state = 2;
    return out;
}

}  // namespace

std::shared_ptr<Pose> FusionFilter::FusionFilterImpl::getPose(double predictionTime) {
    if (!aligned) return noEstimate();
    return poseConvert(filter.getStateWithPred(predictionTime, 1, 0, 0));
}

std::shared_ptr<Pose> FusionFilter::FusionFilterImpl::getPoseAt(double t) {
    if (!aligned) return noEstimate();
    return poseConvert(filter.getStateAt(t));
}

FusionFilter::FusionFilter(const std::string& uuid) : FusionFilter(uuid, Config{}) {}
FusionFilter::FusionFilter(const std::string& uuid, const Config& config)
    : impl(std::make_shared<FusionFilterImpl>(uuid, config)) {}
FusionFilter::FusionFilter() : impl(std::make_shared<FusionFilterImpl>(Config{})) {}
FusionFilter::FusionFilter(std::shared_ptr<FusionFilterImpl> impl_) : impl(std::move(impl_)) {
    // The methods below dereference impl untested, so a null one is refused here.
    if (!impl) throw std::invalid_argument("FusionFilter: no implementation");
}
FusionFilter::~FusionFilter() = default;

void FusionFilter::addImu(std::shared_ptr<const Imu> imu) {
    if (imu) impl->addImu(*imu);
}
void FusionFilter::addPose(std::shared_ptr<const Pose> pose) {
    if (pose) impl->addPose(*pose);
}
std::shared_ptr<Pose> FusionFilter::getPose(double predictionTime) { return impl->getPose(predictionTime); }
std::shared_ptr<Pose> FusionFilter::getPoseAt(double t) { return impl->getPoseAt(t); }
void FusionFilter::reset() { impl->init(); }

}  // namespace fq
