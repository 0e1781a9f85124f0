// The side choice of the public hand fusion and its column-order copies of public transforms.
#pragma once

#include "fq/slam_types.h"
#include "slam/core/transform.h"

#include <vector>

namespace hg {

// 1 (right) when the left fit's RMS, the last confidence, is greater than the right's; 2 (left)
// otherwise, also on equal values and a NaN. A fit without result counts as an infinite RMS;
// 0 (undecided) when neither has one.
int decide_side(const std::vector<double>& rightConfidences, const std::vector<double>& leftConfidences);

// The nine public rotation values straight into (and out of) the column-major storage of the
// matrix, translation copied.
fq::Transform_<double> from_public_columns(const fq::Transform& t);
fq::Transform to_public_columns(const fq::Transform_<double>& t);

}  // namespace hg
