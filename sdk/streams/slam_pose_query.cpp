#include "sdk/streams/slam_pose_query.h"

#include "sdk/core/logger.h"

namespace wq::detail {

// The SLAM object has no pose query yet: every request fails, and nothing is aligned on a pose
// that does not exist.
bool currentSlamPose(Slam&, Pose&, double) {
    log::getLogger()->error("The SLAM object gives no current pose: external sample skipped");
    return false;
}

}  // namespace wq::detail
