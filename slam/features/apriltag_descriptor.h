// fq::AprilTagDescriptor: a patch descriptor carrying the two integer keys of a tag corner,
// compared by its keys only.
#pragma once

#include "slam/core/descriptor_facd.h"
#include "slam/core/image.h"

#include <cstdint>

namespace fq {

struct AprilTagDescriptor : w::DescriptorFACD {
    std::int32_t first_key = 0;
    std::int32_t second_key = 0;

    AprilTagDescriptor() = default;
    // The patch descriptor at (x, y) with the base of an upright camera; keys 0.
    AprilTagDescriptor(const fqMat& image, int x, int y);
    // Keys only; the patch part stays zero.
    AprilTagDescriptor(int first, int second);

    // 1 when both keys are equal, else 0; the patches are not looked at.
    float compare(const AprilTagDescriptor& other) const;
};

}  // namespace fq
