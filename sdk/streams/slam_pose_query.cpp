#include "sdk/streams/slam_pose_query.h"

namespace wq::detail {

bool currentSlamPose(Slam& slam, Pose& pose, double prediction_s) {
    // The SLAM object passes even a failed answer through its pose offset: keep `pose` out of it.
    Pose answer = pose;
    if (!slam.getPose(answer, prediction_s)) {
        return false;
    }
    pose = answer;
    return true;
}

}  // namespace wq::detail
