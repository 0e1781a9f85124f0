/*
 * Restarts a plane from two values, dropping earlier points and flags.
 */
#include "slam/planes/hplan.h"

namespace w {

void HPlan::reset(double height_, double variance_) {
    height = height_;
    variance = variance_;
    point_ids.clear();
    changed = 0;
    updated = 0;
}

}  // namespace w
