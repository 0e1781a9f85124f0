/*
 * Adds one step to both focal lengths, preserving their difference, not their ratio.
 */
#include "slam/lma/intrinsic_focal.h"

namespace lma {

void apply_increment(IntrinsicFocal& b, const double* d, Adl) {
    b.fx() += d[0];
    b.fy() += d[0];
    b.u0() += d[1];
    b.v0() += d[2];
}

}  // namespace lma
