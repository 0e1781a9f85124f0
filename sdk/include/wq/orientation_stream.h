// `wq::OrientationStream`: the device's 3-DoF orientation, computed from its IMU.
#pragma once

#include <wq/pose.h>
#include <wq/stream.h>

namespace wq {

class OrientationStream : public virtual Stream<const Orientation&> {
public:
    ~OrientationStream() override = default;
};

}  // namespace wq
