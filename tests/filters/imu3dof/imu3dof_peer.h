// Test access to the IMU-only orientation filter's ring of states (header only).
#pragma once

#include "slam/filters/imu3dof/filter.h"
#include "slam/filters/imu3dof/filter_step.h"

namespace fq::imu3dof {

struct FilterTestPeer {
    static const boost::circular_buffer<State>& states(const Filter& f) { return f.m->states; }
};

}  // namespace fq::imu3dof
