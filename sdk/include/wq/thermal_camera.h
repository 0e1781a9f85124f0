// `wq::ThermalCamera`: the thermal camera interface (no device of the family streams it yet).
#pragma once

#include <wq/camera.h>
#include <wq/stream.h>

namespace wq {

struct ThermalImage;

class ThermalCamera : public virtual Stream<const ThermalImage&>, public virtual Camera {
public:
    ~ThermalCamera() override = default;
};

}  // namespace wq
