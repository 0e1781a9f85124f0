// The FAST detection pass shared by the three corner selectors: segment test on 16-pixel blocks,
// FAST score, strict 3x3 non-maximum suppression and the optional score-weighted centroid.
#pragma once

#include "slam/core/image.h"
#include "slam/features/area_detect.h"
#include "slam/features/fast_score.h"

#include <Eigen/Core>

#include <cstdint>

namespace fast_detail {

// What a selector decides during one pass.
class PassClient {
public:
    virtual ~PassClient() = default;
    // Threshold of the 16-pixel blocks of row y whose first pixel x' is in x .. last, the block at
    // x' being at p + (x' - x); only its low 8 bits are used, and a negative value skips the
    // blocks. Sets last (>= x). The pass asks again for the first block past last, or ahead at
    // last + 1 for the next span; the answers must not change while a row's blocks are tested.
    virtual int span_threshold(int y, int x, const std::uint8_t* p, int& last) = 0;
    // For the pixel-by-pixel test of the columns the blocks leave at the right: the 512-entry
    // classification table of pixel (x, y) (see w::AreaThreshold) and its threshold. A null table
    // or a negative threshold skips the pixel. Only asked for when PassOptions::tail is set.
    virtual const std::uint8_t* tail_table(int y, int x, int& threshold) {
        (void)y;
        (void)x;
        threshold = -1;
        return nullptr;
    }
    // A corner that survived suppression: its integer position (x, y), its point (the position,
    // or the centroid when sub-pixel output is on) and its score.
    virtual void emit(int x, int y, const Eigen::Vector2f& point, int score) = 0;
};

struct PassOptions {
    bool subpixel = false;
    bool tail = false;
    Simd simd = default_simd;
};

// Runs the pass over the rows area.min_y + 3 .. area.max_y - 4. The area is first clipped to the
// image, so nothing outside the image is read whatever the area; an image without pixels gives
// nothing.
void detection_pass(const fqMat& image, const AreaDetect& area, PassClient& client,
                    const PassOptions& options);

}  // namespace fast_detail
