#include "slam_api/src/pose.h"

namespace fq {

w::PoseT api_to_core(const Pose& pose) {
    Eigen::Matrix3d R;
    R << pose.rotation[0], pose.rotation[1], pose.rotation[2], pose.rotation[3], pose.rotation[4], pose.rotation[5],
        pose.rotation[6], pose.rotation[7], pose.rotation[8];
    const Eigen::Vector3d t(pose.translation[0], pose.translation[1], pose.translation[2]);
    return w::PoseT(fq::Transform_<double>(R, t), pose.timestamp);
}

}  // namespace fq
