/*
 * Fills the option record for its two modes and answers an optical flow request with an exception,
 * whatever the images or points hold.
 */
#include "slam/features/optical_flow.h"

#include <stdexcept>

LK_Option::LK_Option(Mode mode) {
    if (mode == Fast) {
        window = 3;
        max_error = 3.0;
    } else if (mode == Accurate) {
        window = 9;
        levels = 3;
        max_error = 3.0;
        refine = true;
    }
}

void optical_flow(const fqMat&, const fqMat&, const w::Points2f&, w::Points2f&, std::vector<bool>&,
                  const LK_Option&) {
    throw std::runtime_error("OpticalFlow not supported");
}
