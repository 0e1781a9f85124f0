// fq::FusionFilter::FusionFilterImpl: the gravity alignment of device poses in front of the
// asynchronous fusion filter, with an injectable clock for tests.
#pragma once

#include "fq/fusion_filter.h"
#include "slam/core/imu_data.h"
#include "slam/filters/async_fusion_filter.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace fq {

// The mutex guards the alignment, the flag and the rings; getPose and getPoseAt do not take it.
// init and checkInit restart the filter with the mutex held; the filter's thread never takes it.
// Until the filter has had a pose in the aligned world, both answer status 2: before that its
// state is the identity of a world nobody aligned.
class FusionFilter::FusionFilterImpl {
public:
    using Clock = std::function<double()>;
    using SteadyClock = w::AsyncFusionFilter::SteadyClock;

    // clock: the inputs' clock (w::now when empty); steady: the service's pacing clock.
    explicit FusionFilterImpl(const Config& config, Clock clock = {},
                              SteadyClock steady = w::AsyncFusionFilter::systemSteadyClock());
    FusionFilterImpl(const std::string& uuid, const Config& config, Clock clock = {},
                     SteadyClock steady = w::AsyncFusionFilter::systemSteadyClock());
    virtual ~FusionFilterImpl();

    void addImu(const Imu& imu);
    void addPose(const Pose& pose);
    std::shared_ptr<Pose> getPose(double predictionTime);
    std::shared_ptr<Pose> getPoseAt(double t);
    void init();

    // Status 2 without a state, else 1 for a confidence of 0 or more (or NaN), 0 below; the
    // confidence saturated to the int range, NaN giving 0.
    static std::shared_ptr<Pose> poseConvert(const w::Filter::OutputState& s);

    w::AsyncFusionFilter filter;

private:
    friend struct FusionFilterImplAccess;
    void checkInit();
    void installClock(Clock clock);

    Config config;
    Eigen::Matrix3d alignmentRotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d alignmentTranslation = Eigen::Vector3d::Zero();
    bool initialised = false;
    std::atomic<bool> aligned{false};  // an aligned pose reached the filter since the last (re)start
    boost::circular_buffer<Pose> poses{100};
    boost::circular_buffer<ImuData> imus{100};
    std::mutex mutex;
};

}  // namespace fq
