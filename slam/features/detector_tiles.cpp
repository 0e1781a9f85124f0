/*
 * Keeps the strongest corners of each tile in a sorted list, so that a full tile can raise its
 * threshold to the score of its last entry. During a detection pass threshold() tells how strong a
 * corner must be and add() files the corners found; extract() then draws the selection and derives
 * the threshold for the next image.
 */
#include "slam/features/detector_tiles.h"

#include "slam/features/tile_selection.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <limits>

namespace {

int at_least_one(int value, bool& raised) {
    if (value >= 1) return value;
    raised = true;
    return 1;
}

}  // namespace

template <typename Point>
DetectorTiles<Point>::DetectorTiles(int min_threshold_, int width, int height, int target_,
                                    Less less_, int per_tile_)
    : rows(get_nb_vertical_tile(height, 0)),
      cols(get_nb_vertical_tile(width, 0)),
      tiles(std::size_t(rows) * std::size_t(cols)),
      min_threshold(min_threshold_),
      current_threshold(min_threshold_),
      target(target_),
      less(std::move(less_)) {
    bool raised = false;
    // A height of 10 over 20 rows would give 10 / 20 = 0, and later divisions by the tile side
    // need at least 1.
    tile_h = at_least_one(height / rows, raised);
    tile_w = at_least_one(width / cols, raised);
    per_tile = std::uint64_t(at_least_one(per_tile_, raised));
    by_tile_h = Divisor(tile_h);
    by_tile_w = Divisor(tile_w);
    if (raised)
        FQ_LOG(fq::log::ERROR) << "DetectorTiles: image " << width << "x" << height << " over "
                               << cols << "x" << rows << " tiles with " << per_tile_
                               << " per tile gives an empty tile; using tiles of " << tile_w
                               << "x" << tile_h << " and " << per_tile << " per tile";
}

template <typename Point>
int DetectorTiles<Point>::threshold(int tile) const {
    const auto& list = tiles[std::size_t(std::clamp(tile, 0, int(tiles.size()) - 1))];
    return list.size() == per_tile ? list.back().score : current_threshold;
}

template <typename Point>
int DetectorTiles<Point>::threshold(int row, int col, const std::uint8_t*) const {
    return threshold(pass_tile(row, col));
}

template <typename Point>
int DetectorTiles<Point>::pass_tile_last_column(int col) const {
    // With tile_w 32, column 40 is in tile column (40 - 3) / 32 = 1, whose last column is 3 + 2 *
    // 32 - 1 = 66. The last tile column also takes the pixels left over by the division, so it has
    // no end.
    const int c = std::clamp(by_tile_w.quotient(col - 3, tile_w), 0, cols - 1);
    return c == cols - 1 ? std::numeric_limits<int>::max() : 3 + (c + 1) * tile_w - 1;
}

template <typename Point>
int DetectorTiles<Point>::id(int y, int x) const {
    return std::clamp(by_tile_h.quotient(y, tile_h), 0, rows - 1) * cols +
           std::clamp(by_tile_w.quotient(x, tile_w), 0, cols - 1);
}

template <typename Point>
void DetectorTiles<Point>::add(int tile, const Point& point, int score) {
    auto& list = tiles[std::size_t(std::clamp(tile, 0, int(tiles.size()) - 1))];
    const auto in_tile_order = [this](const Pair& a, const Pair& b) {
        return a.score > b.score || (a.score == b.score && less(a.point, b.point));
    };
    const Pair entry{score, point};
    if (!list.empty() && list.size() >= per_tile) {
        // An equal score does not displace a kept corner. With three per tile and scores 90, 70,
        // 50, adding 80 drops 50 and leaves 90, 80, 70.
        if (list.back().score >= score) return;
        list.pop_back();
    }
    list.insert(std::upper_bound(list.begin(), list.end(), entry, in_tile_order), entry);
}

template <typename Point>
int DetectorTiles<Point>::extract(Points& out) {
    int lowest = 255;
    const int found = fast_detail::extract_best_of_tiles(
        tiles, target, out, total, lowest,
        [this](const Pair& a, const Pair& b) {
            return a.score > b.score || (a.score == b.score && less(a.point, b.point));
        },
        less);
    // Only a selection of exactly target corners raises the threshold: a lowest score of 40 gives
    // 39, but not less than min_threshold. Otherwise the next image starts from min_threshold
    // again.
    current_threshold = target >= 0 && out.size() == std::size_t(target)
                            ? std::max(min_threshold, lowest - 1)
                            : min_threshold;
    return found;
}

template <typename Point>
void DetectorTiles<Point>::reset() {
    // clear() keeps each list's memory for the next image.
    for (auto& list : tiles) list.clear();
}

// The members are defined in this source file, so another Point type needs its own instantiation
// here.
template class DetectorTiles<Eigen::Vector2f>;

void DFAST(const fqMat& image, w::Points2f& out, DetectorTiles<Eigen::Vector2f>& selector,
           const AreaDetect& area, bool subpixel) {
    distributed_fast(image, out, selector, area, subpixel);
}
