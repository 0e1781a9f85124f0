// libapriltag's own detector as the tag tests and benchmarks compare against it: the settings of
// the library's tag detector (one thread, no decimation, no blur, refined edges).
#pragma once

#include <apriltag/apriltag.h>

namespace wq::test {

// The caller destroys it with apriltag_detector_destroy, before the family.
inline apriltag_detector_t* reference_apriltag_detector(apriltag_family_t* family) {
    apriltag_detector_t* d = apriltag_detector_create();
    apriltag_detector_add_family_bits(d, family, 1);
    d->nthreads = 1;
    d->quad_decimate = 1.0f;
    d->quad_sigma = 0.0f;
    d->refine_edges = true;
    d->debug = false;
    return d;
}

}  // namespace wq::test
