// `wq::SlamHostOnly`: the whole SLAM on the host from the device's fisheye images and IMU, with
// the library's own feature detector and fusion filter.
#pragma once

#include "sdk/slam/slam_mixed_mode.h"

namespace wq {

class SlamHostOnly : public SlamMixedMode {
public:
    // The options of SlamMixedMode without the accelerometer switch (the library default holds).
    SlamHostOnly(std::shared_ptr<DeviceDriver> driver, bool loopClosure, bool surfaceReconstruction, bool planes,
                 bool instantReconstruction, bool instantPlanes, bool texturing, bool multiResTexturing,
                 bool mobileObject, bool fisheyes, bool fisheyesTexturing, double voxelSize,
                 double surfaceNearDepthLimit, double surfaceFarDepthLimit, int pointCloudDecimationFactor);

    // Images mode: the library detects the features. Pose, plane and map outputs only.
    bool start() override;
};

}  // namespace wq
