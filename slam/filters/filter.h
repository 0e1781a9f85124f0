// w::Filter, the interface through which the SLAM sessions drive a pose fusion filter, and the
// filters' output record fq::pfil::UnorderedPoseFilterBase::OutputState (also fq::pfil::OutputState).
#pragma once

#include "slam/config/on_pose_from.h"
#include "slam/core/imu_data.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <functional>

namespace fq::pfil {

// The base of the unordered pose filter template; it carries the output record that every pose
// filter returns or publishes.
class UnorderedPoseFilterBase {
public:
    // The state a filter returns or publishes; world frame with y down, times in seconds.
    struct OutputState {
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW

        w::PoseT pose;                                             // a time below 0: invalid state
        Eigen::Vector3d speed = Eigen::Vector3d::Zero();           // world frame, m/s
        Eigen::Vector3d linAcc = Eigen::Vector3d::Zero();          // world frame, m/s²
        Eigen::Vector3d gyro = Eigen::Vector3d::Zero();            // body frame, offset-corrected, rad/s
        Eigen::Vector3d angAcc = Eigen::Vector3d::Zero();          // body frame, rad/s²
        Eigen::Vector3d accOffset = Eigen::Vector3d::Zero();
        Eigen::Vector3d gyroOffset = Eigen::Vector3d::Zero();
        double confidence = -1.0;  // of the extero pose behind the state; -1 when there is none
        w::OnPoseFrom poseFrom = w::FromUndef;

        // Identity rotation, zero translation, time -1, zero vectors, confidence -1, FromUndef. A
        // default-constructed state is the same (no field is left undefined).
        static OutputState Zero();
    };
};

using OutputState = UnorderedPoseFilterBase::OutputState;

}  // namespace fq::pfil

namespace w {

// Implementations: the asynchronous fusion filter, the gyro filter, the unicycle-robot filter.
// The virtual operations are declared in the order of the interface's slots; keep it. No lock:
// setResultCallback is called while the filter's own thread is stopped.
class Filter {
public:
    using OutputState = fq::pfil::OutputState;
    using ResultCallback = std::function<void(const OutputState&)>;

    Filter() = default;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    virtual ~Filter();
    // One exteroceptive pose (body in the world) with its confidence; jump: the pose may be
    // discontinuous with the previous ones (loop closure, relocalisation).
    virtual void update_extero(const w::PoseT& pose, double confidence, bool jump) = 0;
    virtual void update_imu(const ImuData& sample) = 0;
    // The estimate at time t (seconds).
    virtual OutputState getStateAt(double t) = 0;
    // Default: getStateAt(w::now() + predictionTime); the other three arguments are ignored.
    virtual OutputState getStateWithPred(double predictionTime, double linearGain, double angularGain,
                                         double extraTranslationTime);
    // Default: one DEV line "Calling unimplemented void Filter::reset(bool)", nothing else.
    virtual void reset(bool restart);
    // Replaces the callback that the filter's thread calls with every state it publishes.
    virtual void setResultCallback(ResultCallback callback);

protected:
    ResultCallback result_callback;  // empty after construction
};

}  // namespace w
