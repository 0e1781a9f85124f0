// Grid-based motion statistics: per left cell the right cell receiving most of its matches, kept
// when the neighbouring cells' matches support it.
#include "slam/features/match_filter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr int kGrid = 20;
constexpr double kThresholdFactor = 6.0;

// Row r is used for rotation type r + 1; one-based positions in the 3 x 3 neighbourhood.
constexpr int kRotationPatterns[8][9] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9}, {4, 1, 2, 7, 5, 3, 8, 9, 6}, {7, 4, 1, 8, 5, 2, 9, 6, 3},
    {8, 7, 4, 9, 5, 1, 6, 3, 2}, {9, 8, 7, 6, 5, 4, 3, 2, 1}, {6, 9, 8, 3, 5, 7, 2, 1, 4},
    {3, 6, 9, 2, 5, 8, 1, 4, 7}, {2, 3, 6, 1, 5, 9, 4, 7, 8}};

double scale_ratio(int s) {
    // Function-local statics: computed once, on first use, with thread-safe initialisation.
    static const double inv_sqrt2 = 1.0 / std::sqrt(2.0);
    static const double sqrt2 = std::sqrt(2.0);
    switch (s) {
        case 1: return 0.5;
        case 2: return inv_sqrt2;
        case 3: return sqrt2;
        case 4: return 2.0;
        default: return 1.0;
    }
}

// The upper bound is exclusive: a point at x equal to the image width normalises to 1 and would
// fall in a column past the grid.
bool normalised(const Eigen::Vector2f& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && p.x() >= 0.0f && p.x() < 1.0f &&
           p.y() >= 0.0f && p.y() < 1.0f;
}

}  // namespace

MatchFilter::Mat MatchFilter::Mat::zeros_32sc1(int rows, int cols) {
    Mat m;
    m.rows = rows;
    m.cols = cols;
    // The trailing () zero-initialises the buffer; negative sizes allocate nothing instead of
    // wrapping to a huge std::size_t.
    m.data.reset(new std::int32_t[std::size_t(std::max(rows, 0)) * std::size_t(std::max(cols, 0))]());
    return m;
}

MatchFilter::MatchFilter(const Points& points1, Size size1, const Points& points2, Size size2,
                         const Matches& matches_)
    : matches(matches_), match_count(matches_.size()) {
    if (size1.width <= 0 || size1.height <= 0 || size2.width <= 0 || size2.height <= 0)
        throw std::invalid_argument("MatchFilter: image sizes must be positive");
    NormalizePoints(points1, size1, points_1);
    NormalizePoints(points2, size2, points_2);
    grid_left = {kGrid, kGrid};
    cells_left = kGrid * kGrid;
    // Only the left grid is ready after construction. The right one depends on the scale, so
    // SetScale must come before the first run.
    InitalizeNiehbors(neighbours_left, grid_left);
}

void MatchFilter::NormalizePoints(const Points& points, Size size, Points& out) {
    out.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        out[i] = Eigen::Vector2f(float(double(points[i].x()) / double(size.width)),
                                 float(double(points[i].y()) / double(size.height)));
}

// Neighbours are stored by position, row by row with the cell itself in slot 4, and -1 marks a
// place outside the grid. Cell 0 of a 20-wide grid gives -1, -1, -1, -1, 0, 1, -1, 20, 21. The
// fixed slots are what the rotation patterns index.
std::vector<int> MatchFilter::GetNB9(int cell, Size grid) {
    std::vector<int> nb(9, -1);
    const int column = cell % grid.width, row = cell / grid.width;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int r = row + dy, c = column + dx;
            if (r >= 0 && r < grid.height && c >= 0 && c < grid.width)
                nb[std::size_t((dy + 1) * 3 + dx + 1)] = r * grid.width + c;
        }
    return nb;
}

void MatchFilter::InitalizeNiehbors(Mat& neighbours, Size grid) {
    const int cells = grid.width * grid.height;
    neighbours = Mat::zeros_32sc1(cells, 9);
    for (int c = 0; c < cells; ++c) {
        const std::vector<int> nb = GetNB9(c, grid);
        std::copy(nb.begin(), nb.end(), neighbours.row(c));
    }
}

void MatchFilter::SetScale(int scale) {
    // current_scale starts at -1, so the first call builds the tables; later rotations at the same
    // scale reuse them.
    if (scale == current_scale) return;
    current_scale = scale;
    // The truncated side is 20, 10, 14, 28 or 40 for scales 0 to 4.
    const int n = int(kGrid * scale_ratio(scale));
    grid_right = {n, n};
    cells_right = n * n;
    InitalizeNiehbors(neighbours_right, grid_right);
}

// Types 2, 3 and 4 shift the grid by half a cell in x, in y or in both, so that matches split by a
// cell border in one grid can share a cell in another. With a shift in x, x = 0.02 gives 0.4 +
// 0.5, column 0, and is dropped; 0.06 gives 1.7, column 1; 0.99 gives 20.3 and is dropped past the
// end.
int MatchFilter::GetGridIndexLeft(const Eigen::Vector2f& p, int type) const {
    if (!normalised(p)) return -1;
    const float wx = float(grid_left.width) * p.x();
    const float hy = float(grid_left.height) * p.y();
    const bool shift_x = type == 2 || type == 4;
    const bool shift_y = type == 3 || type == 4;
    if (type < 1 || type > 4) return 0;
    const int column = int(std::floor(shift_x ? double(wx) + 0.5 : double(wx)));
    const int row = int(std::floor(shift_y ? double(hy) + 0.5 : double(hy)));
    if ((shift_x && column < 1) || (shift_y && row < 1)) return -1;
    if (column >= grid_left.width || row >= grid_left.height) return -1;
    return row * grid_left.width + column;
}

int MatchFilter::GetGridIndexRight(const Eigen::Vector2f& p) const {
    if (!normalised(p)) return -1;
    const int column = int(std::floor(float(grid_right.width) * p.x()));
    const int row = int(std::floor(float(grid_right.height) * p.y()));
    if (column >= grid_right.width || row >= grid_right.height) return -1;
    return column + row * grid_right.width;
}

void MatchFilter::AssignMatchPairs(int type) {
    for (std::size_t m = 0; m < match_count; ++m) {
        const auto [i, j] = matches[m];
        const bool in1 = i >= 0 && std::size_t(i) < points_1.size();
        const bool in2 = j >= 0 && std::size_t(j) < points_2.size();
        if (!in1 || !in2) {
            match_cells[m] = {-1, -1};
            continue;
        }
        const int left = GetGridIndexLeft(points_1[std::size_t(i)], type);
        // The right grid is not shifted, so its cell is computed for type 1 and reused for types 2
        // to 4. Type 1 must therefore run first, and the right cell is kept even when the left one
        // is -1.
        const int right = type == 1 ? GetGridIndexRight(points_2[std::size_t(j)]) : match_cells[m].second;
        match_cells[m] = {left, right};
        if (left >= 0 && right >= 0) {
            // Only the first match of a cell pair sees a count of 0, so each right cell is listed
            // once. The list must stay complete, since run clears the table from it.
            if (motion_statistics.at(left, right)++ == 0) right_cells[std::size_t(left)].push_back(right);
            ++points_per_left_cell[std::size_t(left)];
        }
    }
}

void MatchFilter::VerifyCellPairs(int rotation_type) {
    const int* pattern = kRotationPatterns[std::clamp(rotation_type, 1, 8) - 1];
    for (int i = 0; i < cells_left; ++i) {
        // Only the right cells this left cell reaches: its row is zero elsewhere. The lowest
        // index wins among equal counts.
        const std::vector<std::int32_t>& reached = right_cells[std::size_t(i)];
        if (reached.empty()) {
            cell_pairs[std::size_t(i)] = -1;
            continue;
        }
        int best = 0, k = 0;
        for (const std::int32_t c : reached) {
            const int n = motion_statistics.at(i, c);
            if (n > best || (n == best && c < k)) {
                best = n;
                k = c;
            }
        }
        cell_pairs[std::size_t(i)] = k;
        const std::int32_t* left_nb = neighbours_left.row(i);
        const std::int32_t* right_nb = neighbours_right.row(k);
        double score = 0.0, total = 0.0, d = 0.0;
        for (int n = 0; n < 9; ++n) {
            const int l = left_nb[n];
            // The pattern turns the right neighbourhood against the left: for rotation type 2,
            // left slot 0 is compared with right slot 3. Each pattern has 5 in the middle, so cell
            // i is always paired with k itself; d is at least 1 and the division below is defined.
            const int r = right_nb[pattern[n] - 1];
            if (l == -1 || r == -1) continue;
            score += motion_statistics.at(l, r);
            total += points_per_left_cell[std::size_t(l)];
            d += 1.0;
        }
        // The support must reach six times the square root of the mean match count per left cell.
        // With nine pairs and a total of 36 the mean is 4 and the limit 12: a score of 12 stays,
        // 11 is rejected. Like -1, -2 equals no right cell, so no match of this cell passes in
        // run.
        if (kThresholdFactor * std::sqrt(total / d) > score) cell_pairs[std::size_t(i)] = -2;
    }
}

int MatchFilter::run(int rotation_type) {
    inlier_mask.assign(match_count, false);
    match_cells.assign(match_count, {0, 0});
    for (int type = 1; type <= 4; ++type) {
        // The table is cleared where the previous grid wrote, not as a whole.
        if (motion_statistics.rows == cells_left && motion_statistics.cols == cells_right) {
            for (int l = 0; l < cells_left; ++l)
                for (const std::int32_t r : right_cells[std::size_t(l)]) motion_statistics.at(l, r) = 0;
        } else {
            motion_statistics = Mat::zeros_32sc1(cells_left, cells_right);
        }
        right_cells.resize(std::size_t(cells_left));
        for (auto& reached : right_cells) reached.clear();
        cell_pairs.assign(std::size_t(cells_left), -1);
        points_per_left_cell.assign(std::size_t(cells_left), 0);
        AssignMatchPairs(type);
        VerifyCellPairs(rotation_type);
        for (std::size_t m = 0; m < match_count; ++m) {
            const auto [left, right] = match_cells[m];
            // Bits are set but not cleared between types, so a match accepted in one of the four
            // grids is an inlier.
            if (left >= 0 && right >= 0 && cell_pairs[std::size_t(left)] == right) inlier_mask[m] = true;
        }
    }
    return int(std::count(inlier_mask.begin(), inlier_mask.end(), true));
}

int MatchFilter::GetInlierMask(std::vector<bool>& mask, bool with_scale, bool with_rotation) {
    if (!with_scale && !with_rotation) {
        SetScale(0);
        const int n = run(1);
        // Here the mask is replaced even when no inlier was found, unlike in the search below.
        mask = inlier_mask;
        return n;
    }
    int best = 0;
    const int scales = with_scale ? 5 : 1;
    const int rotations = with_rotation ? 8 : 1;
    for (int s = 0; s < scales; ++s) {
        SetScale(s);
        for (int t = 1; t <= rotations; ++t) {
            const int n = run(t);
            if (n > best) {
                best = n;
                // The next run resets inlier_mask, so the best result has to be copied out at
                // once.
                mask = inlier_mask;
            }
        }
    }
    return best;
}
