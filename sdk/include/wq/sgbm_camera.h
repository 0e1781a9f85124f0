// `wq::SgbmCamera`: the stereo depth (semi-global block matching) stream computed on the device.
#pragma once

#include <wq/camera.h>
#include <wq/stream.h>

#include <cstdint>

namespace wq {

// One stereo depth frame.
struct SgbmImage;

class SgbmCamera : public virtual Stream<const SgbmImage&>, public virtual Camera {
public:
    // The device's depth output kinds; passed through as numbers.
    enum Mode : std::int32_t {};

    ~SgbmCamera() override = default;
};

}  // namespace wq
