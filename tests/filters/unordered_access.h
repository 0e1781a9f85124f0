// The test and benchmark door to fq::pfil::UnorderedPoseFilter's replay, which only the fusion
// service calls in the library.
#pragma once

#include "slam/filters/unordered_pose_filter.h"

namespace fq::pfil {

template <class F>
struct UnorderedPoseFilterAccess {
    static OutputState lastState(UnorderedPoseFilter<F>& filter) { return filter.getLastState_(); }
};

}  // namespace fq::pfil
