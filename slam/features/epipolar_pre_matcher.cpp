// EpipolarPreMatcher: cell rectangles from a depth sweep, and candidate lists per point.
#include "slam/features/epipolar_pre_matcher.h"

#include "slam/core/triangulation.h"
#include "slam/geometry/projection.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// For each cell of a grid over camera 1, walks the viewing ray of the cell's centre through a
// range of depths and records which camera-2 cells it projects into. The constructor runs this
// sweep coarsely and keeps one rectangle per cell. Matching needs no more than that: it buckets
// the second point set by row, then picks for each first point those inside its cell's rectangle.
// An optional build repeats the sweep with finer steps, replacing the rectangles and also filling
// the reverse lists and their flat table.
int cells_over(double length, int cell_size) {
    const double n = std::ceil(length / cell_size);
    return n > 0 && n < 1e6 ? static_cast<int>(n) : 0;
}

// A camera without a model counts as zero wide, which gives an empty grid and makes every point
// fail the inside test.
double width_of(const Camera& camera) { return camera.ucm.model_d() ? camera.ucm.model_d()->width() : 0.0; }
double height_of(const Camera& camera) { return camera.ucm.model_d() ? camera.ucm.model_d()->height() : 0.0; }

// Must pass before a coordinate is cast to int: the cast is undefined for NaN, and -0.5 would
// truncate into cell 0.
bool inside(const Eigen::Vector2f& p, double width, double height) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && p.x() >= 0 && p.y() >= 0 && p.x() < width &&
           p.y() < height;
}

}  // namespace

EpipolarPreMatcher::EpipolarPreMatcher(const Camera& camera1, const Camera& camera2, std::uint64_t cell_size_)
    : camera_1(camera1), camera_2(camera2), cell_size(static_cast<int>(cell_size_)) {
    // Checked before the sweep, which divides by the cell size.
    if (cell_size <= 0) throw std::invalid_argument("EpipolarPreMatcher: cell size must be positive");
    buildRectOnly();
}

template <typename Step, typename OnHit>
void EpipolarPreMatcher::sweep(Step step, OnHit on_hit) {
    columns_1 = cells_over(width_of(camera_1), cell_size);
    rows_1 = cells_over(height_of(camera_1), cell_size);
    columns_2 = cells_over(width_of(camera_2), cell_size);
    rows_2 = cells_over(height_of(camera_2), cell_size);
    cells_1 = columns_1 * rows_1;
    cells_2 = columns_2 * rows_2;
    // Starting again from unset rectangles keeps a second sweep from merging with the results of
    // the first.
    rects.assign(static_cast<std::size_t>(cells_1), BucketRect{});
    const fq::Transform_<double> identity;
    const CameraPose pose1 = camera_1.compose(identity);
    const CameraPose pose2 = camera_2.compose(identity);
    for (int row = 0; row < rows_1; ++row) {
        for (int column = 0; column < columns_1; ++column) {
            const int cell = column + row * columns_1;
            BucketRect& r = rects[static_cast<std::size_t>(cell)];
            const w::Ray ray =
                pose1.normalized_ray(Eigen::Vector2d((column + 0.5) * cell_size, (row + 0.5) * cell_size));
            // Distance along the ray, stepped by the caller: with 5% growth it runs 0.2, 0.21,
            // 0.2205 and so on, about 90 samples, dense where the projection moves fastest.
            for (double s = 0.2; s < 15.0; s = step(s)) {
                Eigen::Vector2d pixel;
                if (!project(pose2, ray.origin + s * ray.direction, pixel)) continue;
                const int cu = static_cast<int>(pixel.x()) / cell_size;
                const int cv = static_cast<int>(pixel.y()) / cell_size;
                // A minimum still at -1 takes the first hit; the maxima below accept only cells
                // within the grid. Hits in columns 7, 5 and 9 give 5 to 9.
                if ((cv >= 0 && cv < r.min_row) || r.min_row < 0) r.min_row = static_cast<std::int16_t>(cv);
                if ((cu >= 0 && cu < r.min_column) || r.min_column < 0) r.min_column = static_cast<std::int16_t>(cu);
                if (cu < columns_2 && cu > r.max_column) r.max_column = static_cast<std::int16_t>(cu);
                if (cv < rows_2 && cv > r.max_row) r.max_row = static_cast<std::int16_t>(cv);
                on_hit(cell, cu, cv);
            }
            // Only the cell's centre was traced, at sampled depths, so one cell of margin is added
            // within the grid: 5 to 9 becomes 4 to 10. With no hit the minimum stays -1 although
            // the maximum may rise to 0, so an unset rectangle is recognised by its minimum.
            if (r.min_column > 0) --r.min_column;
            if (r.max_column < columns_2 - 1) ++r.max_column;
            if (r.min_row > 0) --r.min_row;
            if (r.max_row < rows_2 - 1) ++r.max_row;
        }
    }
}

void EpipolarPreMatcher::buildRectOnly() {
    sweep([](double s) { return s + 0.05 * s; }, [](int, int, int) {});
}

void EpipolarPreMatcher::build() {
    // Sized from the grid the constructor's sweep left behind, because the callback writes into
    // these lists while the new sweep is running.
    cell_lists.assign(static_cast<std::size_t>(std::max(cells_2, 0)), {});
    sweep([](double s) { return s + std::max(0.005 * s, 0.005); },
          [this](int cell1, int cu, int cv) {
              // Each hit also enters the eight neighbouring cells, clipped to the grid, so
              // successive depths add the same camera-1 cell repeatedly; the duplicates are
              // removed after the sweep.
              for (int v = cv - 1; v <= cv + 1; ++v)
                  for (int u = cu - 1; u <= cu + 1; ++u)
                      if (u >= 0 && v >= 0 && u < columns_2 && v < rows_2)
                          cell_lists[static_cast<std::size_t>(u + v * columns_2)].push_back(cell1);
          });
    cell_lists.resize(static_cast<std::size_t>(cells_2));
    max_list_length = 1;
    for (auto& list : cell_lists) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        max_list_length = std::max<std::uint64_t>(max_list_length, list.size());
    }
    // Row c starts at c * max_list_length and is padded with -1. Lists {3, 7} and {} give 3, 7,
    // -1, -1.
    cell_table.assign(static_cast<std::size_t>(cells_2) * max_list_length, -1);
    for (std::size_t c = 0; c < cell_lists.size(); ++c)
        std::copy(cell_lists[c].begin(), cell_lists[c].end(), cell_table.begin() + std::ptrdiff_t(c * max_list_length));
}

std::vector<std::vector<std::int16_t>> EpipolarPreMatcher::preMatchRect(const w::Points2f& points1,
                                                                       const w::Points2f& points2) const {
    std::vector<std::vector<std::int16_t>> candidates(points1.size());
    const double width1 = width_of(camera_1), height1 = height_of(camera_1);
    const double width2 = width_of(camera_2), height2 = height_of(camera_2);
    if (points1.size() > std::size_t(pointIdxMax) || points2.size() > std::size_t(pointIdxMax))
        FQ_LOG(fq::log::WARNING) << "preMatchRect: " << points1.size() << " and " << points2.size()
                                 << " points, only the first " << pointIdxMax << " of each take part";
    // The highest index taking part is 32766, so pointIdxMax never collides with a real index.
    const std::size_t n1 = std::min(points1.size(), std::size_t(pointIdxMax));
    const std::size_t n2 = std::min(points2.size(), std::size_t(pointIdxMax));

    // First and last usable point index per camera-2 row; an empty row keeps pointIdxMax and -1.
    std::vector<std::int16_t> row_first(static_cast<std::size_t>(rows_2), pointIdxMax);
    std::vector<std::int16_t> row_last(static_cast<std::size_t>(rows_2), -1);
    std::vector<bool> usable(n2, false);
    for (std::size_t i = 0; i < n2; ++i) {
        if (!inside(points2[i], width2, height2)) continue;
        const int row = static_cast<int>(points2[i].y()) / cell_size;
        if (row >= rows_2) continue;
        usable[i] = true;
        auto& first = row_first[std::size_t(row)];
        auto& last = row_last[std::size_t(row)];
        first = std::min<std::int16_t>(first, std::int16_t(i));
        last = std::max<std::int16_t>(last, std::int16_t(i));
    }
    for (std::size_t p = 0; p < n1; ++p) {
        if (!inside(points1[p], width1, height1)) continue;
        const int column = static_cast<int>(points1[p].x()) / cell_size;
        const int row = static_cast<int>(points1[p].y()) / cell_size;
        if (column >= columns_1 || row >= rows_1) continue;
        const BucketRect& r = rects[std::size_t(column + row * columns_1)];
        if (r.min_column == -1 || r.max_column == -1 || r.min_row == -1 || r.max_row == -1) continue;
        // Empty rows are trimmed from both ends, as they have no index to start or stop at: rows 2
        // to 5 with 2 and 5 empty become 3 to 4.
        int j = r.min_row, k = r.max_row;
        if (j < 0 || k >= rows_2) continue;
        while (row_first[std::size_t(j)] == pointIdxMax && j < k) ++j;
        while (row_last[std::size_t(k)] == -1 && k > j) --k;
        // Still empty after trimming means no usable point lies in the whole row range.
        if (row_first[std::size_t(j)] == pointIdxMax) continue;
        auto& list = candidates[p];
        // Because points2 is sorted by y, the rows j to k form one contiguous index run, so only
        // the column is tested. Unsorted input would let points of other rows through.
        for (int i = row_first[std::size_t(j)]; i <= row_last[std::size_t(k)]; ++i) {
            if (!usable[std::size_t(i)]) continue;
            const int c = static_cast<int>(points2[std::size_t(i)].x()) / cell_size;
            if (c >= r.min_column && c <= r.max_column) list.push_back(std::int16_t(i));
        }
    }
    return candidates;
}

std::uint64_t EpipolarPreMatcher::get_memory_size() const {
    std::uint64_t bytes = sizeof(*this) + rects.size() * sizeof(BucketRect) + cell_table.size() * sizeof(std::int32_t);
    // Counts elements rather than reserved capacity; before build these lists are empty and add
    // nothing.
    for (const auto& list : cell_lists) bytes += list.size() * sizeof(std::int32_t);
    return bytes;
}
