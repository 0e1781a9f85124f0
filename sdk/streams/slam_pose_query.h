// The current pose of a device's SLAM object, as the external pose stream asks for it.
#pragma once

#include <wq/pose.h>
#include <wq/slam.h>

namespace wq::detail {

// The SLAM pose now, predicted ahead by `prediction_s` seconds; false when the SLAM object has
// none to give, `pose` then being untouched.
bool currentSlamPose(Slam& slam, Pose& pose, double prediction_s);

}  // namespace wq::detail
