// w::AreaThreshold: one FAST threshold per image quarter, nudged after every image towards a
// quarter of the target count; and UFAST_t, the detection run that uses it over the whole row.
#pragma once

#include "slam/core/frame.h"
#include "slam/core/image.h"
#include "slam/features/area_detect.h"
#include "slam/features/fast_score.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace w {

class AreaThreshold {
public:
    struct Triplet {
        // Class of a difference d = neighbour - centre at byte d + 255: 1 when d < -threshold,
        // 2 when d > threshold, else 0.
        std::array<std::uint8_t, 512> tab{};
        int threshold = 0;
        int count = 0;   // corners found in the cell in the last run
        int target = 0;  // corners wanted in the cell

        void update_tab();
    };

    int rows = 0;
    int cols = 0;
    int cell_h = 0;
    int cell_w = 0;
    // rows * cols cells, and never fewer than the four that pixel addressing reaches.
    std::vector<Triplet> cells;

    // Every cell starts at threshold with a target of target / (rows * cols) (at least 1). Rows or
    // columns below 1, or a cell side of 0, are raised to 1 with one ERROR line.
    AreaThreshold(int threshold, int width, int height, int rows, int cols, int target);

    // The cell of pixel (x, y) is 2 * [y < cell_h] + [x < cell_w]: cell 3 is the top-left quarter,
    // 0 the bottom-right.
    int& cpt(int y, int x);
    const std::uint8_t* tab(int y, int x) const;
    int threshold(int y, int x) const;

    // Moves every cell's threshold by at most 3 towards its target count: a cell without corners
    // loses 3 (not below min_threshold), one more than 5% short or over moves by ceil(3 r) with
    // r = (count - target) / count, within min_threshold .. 250.
    void update_thresholds(int min_threshold);
    void update_tabs();

private:
    int cell_of(int y, int x) const { return 2 * (y < cell_h) + (x < cell_w); }
};

// Per row, the thresholds of its cells each followed by a blank, then an end of line.
std::ostream& operator<<(std::ostream& os, const AreaThreshold& thresholds);

}  // namespace w

namespace fast_detail {
void UFAST_with(const fqMat& image, w::Points2f& out, const w::AreaThreshold& thresholds,
                const AreaDetect& area, Simd simd);
}  // namespace fast_detail

// Appends every corner of the area that survives suppression, each block and pixel tested with
// the threshold of its own cell; unlike the tiled selectors it also tests, pixel by pixel, the
// columns the 16-pixel blocks leave at the right, up to max_x - 4.
void UFAST_t(const fqMat& image, w::Points2f& out, const w::AreaThreshold& thresholds,
             const AreaDetect& area);
void UFAST(const fqMat& image, w::Points2f& out, const w::AreaThreshold& thresholds,
           const AreaDetect& area);
