/*
 * Keeps a FAST threshold and a matching lookup table per image cell and feeds both to the shared
 * detection pass. The pass takes the cells as const and only appends points, so the corner counts
 * have to be stored through cpt before update_thresholds reads them. Tables do not follow a
 * changed threshold until update_tabs runs.
 */
#include "slam/features/area_threshold.h"

#include "slam/features/fast_pass.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace w {

void AreaThreshold::Triplet::update_tab() {
    // Both comparisons are strict: with threshold 20, d = -21 sets byte 234 to 1, while d = 20
    // leaves byte 275 at 0. The 511 differences leave the last of the 512 bytes at 0.
    for (int d = -255; d <= 255; ++d)
        tab[std::size_t(d + 255)] = d < -threshold ? 1 : d > threshold ? 2 : 0;
}

AreaThreshold::AreaThreshold(int threshold, int width, int height, int rows_, int cols_,
                             int target) {
    bool raised = false;
    auto at_least_one = [&raised](int v) {
        if (v >= 1) return v;
        raised = true;
        return 1;
    };
    // The counts are raised before the divisions below, which would otherwise divide by zero.
    rows = at_least_one(rows_);
    cols = at_least_one(cols_);
    cell_h = at_least_one(height / rows);
    cell_w = at_least_one(width / cols);
    if (raised)
        FQ_LOG(fq::log::ERROR) << "AreaThreshold: image " << width << "x" << height << " over "
                               << cols_ << "x" << rows_ << " cells gives an empty cell; using "
                               << cols << "x" << rows << " cells of " << cell_w << "x" << cell_h;
    Triplet cell;
    cell.threshold = threshold;
    cell.target = std::max(target / (rows * cols), 1);
    cell.update_tab();
    cells.assign(std::max<std::size_t>(std::size_t(rows) * std::size_t(cols), 4), cell);
}

int& AreaThreshold::cpt(int y, int x) { return cells[std::size_t(cell_of(y, x))].count; }

const std::uint8_t* AreaThreshold::tab(int y, int x) const {
    return cells[std::size_t(cell_of(y, x))].tab.data();
}

int AreaThreshold::threshold(int y, int x) const {
    return cells[std::size_t(cell_of(y, x))].threshold;
}

void AreaThreshold::update_thresholds(int min_threshold) {
    for (Triplet& c : cells) {
        // Handled first because r divides by the count.
        if (c.count == 0) {
            c.threshold = std::max(c.threshold - 3, min_threshold);
            continue;
        }
        const float r = float(c.count - c.target) / float(c.count);
        // Since r stays below 1, a rise is at most 3, but a shortage has no such limit. For 100
        // wanted, 200 found gives r = 0.5 and step 2; 10 found gives r = -9 and step -27, which is
        // cut to -3.
        const int step = int(std::ceil(3.0f * r));
        if (r < -0.05f)
            c.threshold = std::max(c.threshold + std::max(step, -3), min_threshold);
        else if (r > 0.05f)
            c.threshold = std::min(c.threshold + std::min(step, 3), 250);
    }
}

void AreaThreshold::update_tabs() {
    for (Triplet& c : cells) c.update_tab();
}

std::ostream& operator<<(std::ostream& os, const AreaThreshold& thresholds) {
    for (int r = 0; r < thresholds.rows; ++r) {
        // Cells print in storage order, so for 2 x 2 cells the first number is the bottom-right
        // quarter and the last the top-left.
        for (int c = 0; c < thresholds.cols; ++c)
            os << thresholds.cells.at(std::size_t(r * thresholds.cols + c)).threshold << ' ';
        os << '\n';
    }
    return os;
}

}  // namespace w

namespace fast_detail {

void UFAST_with(const fqMat& image, w::Points2f& out, const w::AreaThreshold& thresholds,
                const AreaDetect& area, Simd simd) {
    struct Client final : PassClient {
        const w::AreaThreshold& cells;
        w::Points2f& out;
        Client(const w::AreaThreshold& c, w::Points2f& o) : cells(c), out(o) {}
        // Along a row the cell changes once, where x reaches the cell width.
        int span_threshold(int y, int x, const std::uint8_t*, int& last) override {
            // With cell_w = 320, a query at x = 100 reports 319; from 320 on no change follows,
            // hence the int maximum.
            last = x < cells.cell_w ? cells.cell_w - 1 : std::numeric_limits<int>::max();
            return cells.threshold(y, x);
        }
        // The table dates from the last update_tab, so it agrees with the returned threshold only
        // if update_tabs ran after the last change.
        const std::uint8_t* tail_table(int y, int x, int& threshold) override {
            threshold = cells.threshold(y, x);
            return cells.tab(y, x);
        }
        void emit(int, int, const Eigen::Vector2f& point, int) override { out.push_back(point); }
    } client(thresholds, out);
    PassOptions options;
    options.tail = true;
    options.simd = simd;
    detection_pass(image, area, client, options);
}

}  // namespace fast_detail

void UFAST_t(const fqMat& image, w::Points2f& out, const w::AreaThreshold& thresholds,
             const AreaDetect& area) {
    fast_detail::UFAST_with(image, out, thresholds, area, fast_detail::best_simd());
}

void UFAST(const fqMat& image, w::Points2f& out, const w::AreaThreshold& thresholds,
           const AreaDetect& area) {
    UFAST_t(image, out, thresholds, area);
}
