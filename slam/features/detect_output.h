// DetectOutput: the lists a detector appends to (points with their parallel descriptors) and the
// per-camera ranges that detection over a frame set records.
#pragma once

#include "slam/core/frame.h"
#include "slam/core/range.h"

#include <vector>

struct DetectOutput {
    w::Points2f* points = nullptr;
    w::Descriptors* descriptors = nullptr;
    std::vector<w::Range>* ranges = nullptr;
};
