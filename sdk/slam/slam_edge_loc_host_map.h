// `wq::SlamEdgeLocHostMap`: host mapping while the device localises itself: the device runs in
// localisation-on-edge mode and exchanges localisation buffers and map data with the library's
// mixed-mode session over the VSC channel.
#pragma once

#include "sdk/slam/slam_mixed_mode.h"

namespace wq {

class SlamEdgeLocHostMap : public SlamMixedMode {
public:
    SlamEdgeLocHostMap(std::shared_ptr<DeviceDriver> driver, bool loopClosure, bool surfaceReconstruction, bool planes,
                       bool instantReconstruction, bool instantPlanes, bool texturing, bool multiResTexturing,
                       bool mobileObject, bool fisheyes, bool fisheyesTexturing, double voxelSize,
                       double surfaceNearDepthLimit, double surfaceFarDepthLimit, int pointCloudDecimationFactor,
                       bool useAccel);

    // Needs a USB device with HID and VSC channels; nothing is sent to the device otherwise.
    bool start() override;
    // Runs all of its steps (session, edge streaming, edge mode, VSC handler) whatever each one
    // answers; true when all succeeded.
    bool stop() override;
};

}  // namespace wq
