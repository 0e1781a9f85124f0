// `wq::ColorCamera`: the colour camera stream of devices with one or two colour cameras.
#pragma once

#include <wq/camera.h>
#include <wq/color_image.h>
#include <wq/stream.h>

namespace wq {

class ColorCamera : public virtual Stream<const ColorImage&>, public virtual Camera {
public:
    ~ColorCamera() override = default;
};

}  // namespace wq
