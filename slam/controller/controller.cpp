/*
 * Forwards each public call to the private state it owns. IMU samples go to the pose filter picked
 * by the identifier and also refresh a mutex-guarded arrival status, images go on to the private
 * frame handling, and pose queries read the filters back at the requested time.
 */
#include "slam/controller/controller.h"

#include "slam/controller/controller_private.h"
#include "slam/impl/time/clock.h"

#include <stdexcept>

namespace ctrl {

Controller::Controller(Type type, const std::shared_ptr<CalibrationXModel>& calibration, HeadsetPoseAt headsetPoseAt,
                       OnControllerPose onControllerPose, bool synthetic, ImuCalibrationMode mode,
                       std::uint64_t randomSeed)
    : d_(std::make_unique<Private>(type, calibration, std::move(headsetPoseAt), std::move(onControllerPose), synthetic,
                                   mode, randomSeed)) {}

Controller::~Controller() = default;

void Controller::pushControllerImu(const ImuData& sample, ControllerId id) {
    const std::size_t i = indexOf(id);
    d_->poseFilters[i].addImu(sample);
    {
        // The status lock ends with this block, so the calibration store below is fed without it.
        // Host arrival time and sample time are written together, so a reader holding the mutex
        // sees values of one sample.
        Private::ImuStatus& status = d_->imuStatus[i];
        std::lock_guard<std::mutex> lock(status.mutex);
        status.arrivalTime = d_->hostClock();
        status.lastImuTime = sample.time;
    }
    if (d_->imuCalibMode > 0) d_->imuCalibData[i].addSample(sample);
}

void Controller::pushLedFrames(const std::vector<fqMat>& images, double time) { d_->pushLedFrames(images, time); }

void Controller::pushControllerSlamPose(const fq::Transform_<double>&, double) {
    throw std::runtime_error("Slam localization from controller's fisheyes not yet supported");
}

std::map<Controller::ControllerId, Controller::PoseAnswer> Controller::getControllersPoseInWorldAt(double time) const {
    std::map<ControllerId, PoseAnswer> poses;
    // Mirrors indexOf: a pair answers as 1 and 2 from filters 0 and 1.
    if (d_->nbControllers == 1) {
        poses[0] = d_->poseFilters[0].getPoseAt(time);
    } else {
        poses[1] = d_->poseFilters[0].getPoseAt(time);
        poses[2] = d_->poseFilters[1].getPoseAt(time);
    }
    return poses;
}

Controller::ImuCalibrationMode Controller::imuCalibrationMode() const { return d_->imuCalibMode; }

bool Controller::syntheticLEDs() const { return d_->syntheticMode; }

}  // namespace ctrl
