// `wq::OrientationStream`: the device's 3-DoF orientation, computed from its IMU: pushed to
// callbacks as it is computed, and answered for the present or a given host time.
#pragma once

#include <wq/pose.h>
#include <wq/stream.h>

namespace wq {

class OrientationStream : public virtual Stream<const Orientation&> {
public:
    // The orientation `prediction` seconds after now (host clock); false when none is known. The
    // record is left as it was on false.
    virtual bool get(Orientation& orientation, double prediction) = 0;
    // The orientation at host time `timestamp` (s): interpolated between two samples, predicted
    // past the newest, the oldest known before it; false when none is known.
    virtual bool getAt(Orientation& orientation, double timestamp) = 0;

    ~OrientationStream() override = default;
};

}  // namespace wq
