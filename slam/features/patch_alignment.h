// Sub-pixel alignment of a small patch of one image onto another: an inverse-compositional
// Lucas-Kanade step on translation and a brightness offset, bilinear sampling, no pyramid.
#pragma once

#include "slam/core/image.h"

#include <Eigen/Core>

namespace w {

struct PatchAlignment {
    // Iterations stop when a step moves the estimate by less than min_step pixels.
    int max_iterations = 10;
    float min_step = 0.01f;
    // The estimate may move at most this far from its start (pixels): beyond it the match is
    // taken as another structure, and the alignment fails.
    float max_shift = 2.0f;
    // Smallest eigenvalue of the template's gradient matrix per patch pixel (grey levels²):
    // below it the patch has no texture in some direction, and the alignment fails.
    float min_gradient = 4.0f;
    // Smallest normalised correlation between the template and the aligned patch: below it the
    // patches differ in more than position and offset (another structure, an occlusion), and the
    // alignment fails.
    float min_correlation = 0.0f;
};

// The 8 x 8 patch of `reference` centred at `at` (pixel centres at whole coordinates; sample
// offsets -3.5 .. +3.5) is aligned onto `target`, starting at `position`, which is moved in place.
// Returns false, leaving `position` unchanged, when an image is not one byte per pixel, a patch
// leaves its image, the template is flat, the estimate moves beyond max_shift, or it does not
// settle within max_iterations.
bool align_patch(const fqMat& reference, const Eigen::Vector2f& at, const fqMat& target, Eigen::Vector2f& position,
                 const PatchAlignment& settings = {});

// As above, with the template resampled through reference_from_target: an offset d from the
// target position shows what lies at at + reference_from_target * d in the reference image (the
// local affine map between two views of a surface; the identity is the plain alignment).
bool align_patch(const fqMat& reference, const Eigen::Vector2f& at, const Eigen::Matrix2f& reference_from_target,
                 const fqMat& target, Eigen::Vector2f& position, const PatchAlignment& settings = {});

}  // namespace w
