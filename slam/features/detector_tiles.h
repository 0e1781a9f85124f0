// DetectorTiles: the tiled FAST corner selector (each tile of a fixed grid keeps its best corners
// and raises its threshold once full), and distributed_fast, the detection run that fills it.
#pragma once

#include "slam/core/frame.h"
#include "slam/core/image.h"
#include "slam/features/area_detect.h"
#include "slam/features/fast_pass.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

// A grid of about 20 x 20 tiles (22 along a side of 512 pixels) over a width x height image.
// Used by one thread at a time; the owner calls reset() before each image and may adjust
// current_threshold, min_threshold and target between images.
template <typename Point>
class DetectorTiles {
public:
    using Points = std::vector<Point, Eigen::aligned_allocator<Point>>;
    using Less = std::function<bool(const Point&, const Point&)>;

    struct Pair {
        std::int32_t score = 0;
        Point point;
    };

    int rows = 0;
    int cols = 0;
    int tile_h = 0;
    int tile_w = 0;
    // rows * cols lists, index tile row * cols + tile column, each in tile order: higher score
    // first, equal scores ordered by `less`.
    std::vector<std::vector<Pair>> tiles;
    int min_threshold = 0;
    int current_threshold = 0;  // threshold of the tiles that are not full
    int target = 0;
    int total = 0;  // corners held by all tiles at the last extraction
    Less less;
    std::uint64_t per_tile = 0;

    // A size that would give no tile (a side smaller than its tile count, a size of 0) or a
    // capacity below 1 is raised to 1, with one ERROR line naming the sizes.
    DetectorTiles(int min_threshold, int width, int height, int target, Less less, int per_tile);
    virtual ~DetectorTiles() = default;
    DetectorTiles(const DetectorTiles&) = delete;
    DetectorTiles& operator=(const DetectorTiles&) = delete;

    // The score of the weakest kept corner when the tile is full (a new corner must at least
    // match it), else current_threshold. Tile indices are clamped into the grid.
    virtual int threshold(int tile) const;
    // Threshold of the 16-pixel block whose first pixel is (col, row), a function of the block's
    // tile (pass_tile) and of the tiles' contents; p is not read here. Selectors that mask tiles
    // override it and return -1 for them. The detection pass asks it again for a tile only after
    // a corner was handed to that tile.
    virtual int threshold(int row, int col, const std::uint8_t* p) const;

    // A full tile ignores a corner no stronger than its weakest one and otherwise replaces it.
    void add(int tile, const Point& point, int score);
    // Appends the selection to out (best corner of every tile first, then the second ones, then
    // the rest), counting the whole of out toward the target, sets the next current_threshold
    // and returns the number of first and second corners.
    int extract(Points& out);
    // Empties every tile; the thresholds stay.
    void reset();
    // Tile of pixel (x, y).
    int id(int y, int x) const;
    // Tile of the corner or block at (col, row) of the detection pass (whose rows and columns
    // start at 3), clamped into the grid.
    int pass_tile(int row, int col) const {
        return std::clamp(by_tile_h.quotient(row - 3, tile_h), 0, rows - 1) * cols +
               std::clamp(by_tile_w.quotient(col - 3, tile_w), 0, cols - 1);
    }
    // The last column of the pass whose tile column is that of col (INT_MAX in the last tile
    // column).
    int pass_tile_last_column(int col) const;

private:
    // n / d by a multiplication for the tile lookups of every block and corner: with
    // m = ceil(2^32 / d) the product is exact for 0 <= n < 2^16 and 1 <= d <= 2^16 (n d <= 2^32);
    // other n or d, or a d that no longer matches the tile side, divide.
    struct Divisor {
        int d = 0;
        std::uint64_t m = 0;
        Divisor() = default;
        explicit Divisor(int d_)
            : d(d_ >= 1 && d_ <= 65536 ? d_ : 0),
              m(d == 0 ? 0 : ((std::uint64_t(1) << 32) + std::uint64_t(d) - 1) / std::uint64_t(d)) {}
        int quotient(int n, int by) const {
            if (by == d && unsigned(n) < 65536u) return int((std::uint64_t(unsigned(n)) * m) >> 32);
            return n / by;
        }
    };
    Divisor by_tile_h, by_tile_w;
};

extern template class DetectorTiles<Eigen::Vector2f>;

namespace fast_detail {

// distributed_fast with a chosen code path (tests run both).
template <typename Selector>
int distributed_fast_with(const fqMat& image, w::Points2f& out, Selector& selector,
                          const AreaDetect& area, bool subpixel, Simd simd) {
    constexpr int kUnknown = std::numeric_limits<int>::min();
    struct Client final : PassClient {
        Selector& s;
        explicit Client(Selector& s_) : s(s_) {}
        // A block's threshold is its tile's, and a tile changes only when a corner is handed to
        // it (after a row's blocks): the threshold is kept per tile until then, and the last
        // column of each tile for the whole pass. The span runs on through the following tiles
        // of the row whose kept threshold is the same.
        std::vector<int> thresholds, last_columns;
        int span_threshold(int y, int x, const std::uint8_t* p, int& last) override {
            std::size_t tile = std::size_t(s.pass_tile(y, x));
            if (last_columns[tile] == kUnknown) last_columns[tile] = s.pass_tile_last_column(x);
            if (thresholds[tile] == kUnknown) thresholds[tile] = s.threshold(y, x, p);
            const int t = thresholds[tile];
            last = last_columns[tile];
            while (t != kUnknown && last != std::numeric_limits<int>::max() && thresholds[tile + 1] == t) {
                ++tile;
                last = last_columns[tile];
            }
            return t;
        }
        void emit(int x, int y, const Eigen::Vector2f& point, int score) override {
            const int tile = s.pass_tile(y, x);
            s.add(tile, point, score);
            thresholds[std::size_t(tile)] = kUnknown;
        }
    } client(selector);
    client.thresholds.assign(selector.tiles.size(), kUnknown);
    client.last_columns.assign(selector.tiles.size(), kUnknown);
    PassOptions options;
    options.subpixel = subpixel;
    options.simd = simd;
    detection_pass(image, area, client, options);
    selector.extract(out);
    return selector.total;
}

}  // namespace fast_detail

// Finds the corners of the area (rows min_y + 3 .. max_y - 4; columns from min_x + 3 in 16-pixel
// blocks, the last block starting below max_x - 19), hands them to the selector and appends its
// extraction to out. The selector's tiles are not emptied here. Returns the selector's total.
template <typename Selector>
int distributed_fast(const fqMat& image, w::Points2f& out, Selector& selector,
                     const AreaDetect& area, bool subpixel) {
    return fast_detail::distributed_fast_with(image, out, selector, area, subpixel,
                                              fast_detail::best_simd());
}

void DFAST(const fqMat& image, w::Points2f& out, DetectorTiles<Eigen::Vector2f>& selector,
           const AreaDetect& area, bool subpixel);
