// The public LED controller's wrappers of the application's functions and of the tracker's
// answers: the headset pose gate, the result callback and the integer confidence.
#pragma once

#include "fq/led_controller.h"
#include "slam/controller/controller.h"

namespace fq::led {

// The pose with its confidence truncated toward zero.
Pose toPublic(const w::PoseT& pose, double confidence);
// Throws std::invalid_argument for an empty function. The wrapper answers the identity with
// time −1 for an empty pointer or a confidence below 15, else the pose at its host timestamp.
ctrl::Controller::HeadsetPoseAt wrapHeadset(LedController::HeadsetPoseAt headsetPoseAt);
// Empty for an empty function.
ctrl::Controller::OnControllerPose wrapOnPose(LedController::OnPose onPose);

}  // namespace fq::led
