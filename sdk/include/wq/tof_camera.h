// `wq::TofCamera`: the time-of-flight depth camera stream, with the sensor families, resolutions
// and frame rates it names.
#pragma once

#include <wq/camera.h>
#include <wq/stream.h>

#include <cstdint>

namespace wq {

// One ToF frame: depth, IR intensity or point cloud.
struct DepthImage;

class TofCamera : public virtual Stream<const DepthImage&>, public virtual Camera {
public:
    // 0 the default family (pmd point-cloud layout), 1 Sony.
    enum Manufacturer : std::int32_t { Pmd = 0, Sony = 1 };
    // 0 VGA (640 × 480), 1 QVGA (320 × 240); 2 is what the default family reports.
    enum Resolution : std::int32_t { VGA = 0, QVGA = 1, DefaultFamily = 2 };
    // Frames per second, sent to the device as one byte.
    enum Framerate : std::int32_t {};
    // Work mode of the Sony ToF processing, sent to the device as one byte.
    enum SonyTofLibMode : std::int32_t {};

    ~TofCamera() override = default;
};

}  // namespace wq
