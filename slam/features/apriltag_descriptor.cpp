/*
 * Builds a descriptor either from an image patch or from a key pair; image-built ones keep keys of
 * 0, so compare scores two of them 1.
 */
#include "slam/features/apriltag_descriptor.h"

#include "slam/features/ufacd.h"

namespace fq {

AprilTagDescriptor::AprilTagDescriptor(const fqMat& image, int x, int y)
    : w::DescriptorFACD(image, x, y, w::UFACD::base(0.0f)) {}

AprilTagDescriptor::AprilTagDescriptor(int first, int second) : first_key(first), second_key(second) {
    is_binary = false;
}

float AprilTagDescriptor::compare(const AprilTagDescriptor& other) const {
    return first_key == other.first_key && second_key == other.second_key ? 1.0f : 0.0f;
}

}  // namespace fq
