/*
 * Selects corners evenly over a grid whose tile side is a divisor of the image width. The class
 * keeps a list per tile through add() and extract(), while distributed_fast2 takes a separate
 * path: it reads only the selector's grid, target and current_threshold, collects the candidates
 * of one pass, and sorts them into cells of its own. It then takes one corner per cell and round
 * until the target is met, and leaves the selector unchanged.
 */
#include "slam/features/detector_tiles2.h"

#include "slam/features/fast_pass.h"
#include "slam/features/tile_selection.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

int findClosest(int n, int a) {
    // This comes before the range test, so n = 0 with a = 0 returns 0 rather than -1.
    if (n == a) return a;
    if (n < 1) return -1;
    int best = 1;
    long long best_distance = std::llabs((long long)a - 1);
    auto visit = [&](int divisor) {
        const long long distance = std::llabs((long long)a - divisor);
        if (distance < best_distance) {
            best = divisor;
            best_distance = distance;
        }
    };
    // Each i up to the square root also yields its partner n / i, so all divisors are seen. For n
    // = 752 and a = 37 the nearest are 16 and 47, at distances 21 and 10, and 47 wins. The counter
    // is long long so that i * i cannot overflow.
    for (long long i = 1; i * i <= n; ++i) {
        if (n % i != 0) continue;
        visit(int(i));
        if (n / i != i) visit(int(n / i));
    }
    return best;
}

template <typename Point>
DetectorTiles2<Point>::DetectorTiles2(int min_threshold_, int width, int height, int target_,
                                      Less less_, int, int nb_horizontal_tiles)
    : min_threshold(min_threshold_),
      current_threshold(min_threshold_),
      target(target_),
      less(std::move(less_)) {
    bool raised = false;
    auto at_least_one = [&raised](int v) {
        if (v >= 1) return v;
        raised = true;
        return 1;
    };
    const int n = at_least_one(nb_horizontal_tiles);
    // A width of 752 with 20 tiles asks for 752 / 20 = 37 and gets side 47, hence 16 columns. A
    // height of 480 then gives 480 / 47 = 10 rows, and tile_h becomes 480 / 10 = 48, so tiles need
    // not be square.
    const int side = at_least_one(findClosest(width, width / n));
    rows = std::max(1, height / side);
    cols = at_least_one(width / side);
    tile_h = at_least_one(height / rows);
    tile_w = at_least_one(width / cols);
    const double per = double(target) / (double(rows) * double(rows));
    // The fraction is dropped: a target of 500 over 12 rows gives 500 / 144 = 3. The test keeps a
    // negative value from being converted to an unsigned type, which is undefined.
    per_tile = per > 0 ? std::uint64_t(per) : 0;
    tiles.resize(std::size_t(cols) * std::size_t(rows));
    worst_score.assign(tiles.size(), 256);
    worst_fscore.assign(tiles.size(), 0.0f);
    if (raised)
        FQ_LOG(fq::log::ERROR) << "DetectorTiles2: image " << width << "x" << height << " with "
                               << nb_horizontal_tiles << " horizontal tiles gives an empty tile; "
                               << "using " << cols << "x" << rows << " tiles of " << tile_w << "x"
                               << tile_h;
    FQ_LOG(fq::log::DEBUG) << "[DetectorTiles] horiz. tiles: " << nb_horizontal_tiles
                           << "  image: " << width << "x" << height << "  tiles: " << cols << "x"
                           << rows << "  tile size: " << tile_h << "x" << tile_w
                           << "  detect. per tile: " << per_tile;
}

template <typename Point>
int DetectorTiles2<Point>::clamp_tile(int tile) const {
    return std::clamp(tile, 0, int(tiles.size()) - 1);
}

template <typename Point>
int DetectorTiles2<Point>::threshold(int tile) const {
    tile = clamp_tile(tile);
    // With per_tile 0 an empty list counts as full, and the answer is the starting value 256.
    return tiles[std::size_t(tile)].size() == per_tile ? worst_score[std::size_t(tile)]
                                                       : current_threshold;
}

template <typename Point>
int DetectorTiles2<Point>::threshold(int row, int col, const std::uint8_t*) const {
    // Rows and columns of the detection pass start at 3, hence the offset; the clamp puts leftover
    // pixels in the last tile.
    return threshold(std::clamp((row - 3) / tile_h, 0, rows - 1) * cols +
                     std::clamp((col - 3) / tile_w, 0, cols - 1));
}

template <typename Point>
void DetectorTiles2<Point>::add(int tile, const Point& point, int score, float fscore) {
    tile = clamp_tile(tile);
    const std::size_t t = std::size_t(tile);
    // This only reports; the corner is still offered to the tile below.
    if (score < current_threshold) {
        std::cout << "worst th: " << tile << " :";
        for (int w : worst_score) std::cout << w << ' ';
        std::cout << '\n' << "err ==== " << score << ' ' << current_threshold << ' ' << fscore
                  << std::endl;
    }
    auto& list = tiles[t];
    if (list.size() < per_tile) {
        list.push_back({score, fscore, point});
        worst_score[t] = std::min(worst_score[t], score);
        worst_fscore[t] = std::min(worst_fscore[t], fscore);
        return;
    }
    if (list.empty() || fscore <= worst_fscore[t]) return;
    auto weakest = std::min_element(list.begin(), list.end(), [](const Pair& a, const Pair& b) {
        return a.fscore < b.fscore;
    });
    *weakest = {score, fscore, point};
    for (const Pair& p : list) {
        worst_score[t] = std::min(worst_score[t], p.score);
        worst_fscore[t] = std::min(worst_fscore[t], p.fscore);
    }
}

template <typename Point>
int DetectorTiles2<Point>::extract(Points& out) {
    const auto in_tile_order = [this](const Pair& a, const Pair& b) {
        return a.fscore > b.fscore || (a.fscore == b.fscore && less(a.point, b.point));
    };
    // add() appends in order of arrival, so the lists must be put in tile order before the
    // selection is drawn from them.
    for (auto& list : tiles) std::stable_sort(list.begin(), list.end(), in_tile_order);
    int lowest = 255;
    const int found = fast_detail::extract_best_of_tiles(tiles, target, out, total, lowest,
                                                         in_tile_order, less);
    // The next image starts just below the weakest corner taken, for example at 30 after a lowest
    // score of 31, but only if out holds exactly target corners.
    current_threshold = target >= 0 && out.size() == std::size_t(target)
                            ? std::max(min_threshold, lowest - 1)
                            : min_threshold;
    return found;
}

template class DetectorTiles2<Eigen::Vector2f>;

namespace fast_detail {

namespace {
// A corner held until the whole pass is done; fscore is the pass's integer score as a float.
struct Candidate {
    Eigen::Vector2f point;
    float fscore;
};
}  // namespace

int distributed_fast2_with(const fqMat& image, w::Points2f& out,
                           DetectorTiles2<Eigen::Vector2f>& selector, const AreaDetect& area,
                           bool subpixel, Simd simd) {
    struct Client final : PassClient {
        int threshold = 0;
        std::vector<Candidate> candidates;
        int span_threshold(int, int, const std::uint8_t*, int& last) override {
            // One threshold serves the whole image, so the span is declared endless and need not
            // be asked for again along the row.
            last = std::numeric_limits<int>::max();
            return threshold;
        }
        void emit(int, int, const Eigen::Vector2f& point, int score) override {
            candidates.push_back({point, float(score)});
        }
    } client;
    client.threshold = selector.current_threshold;
    // A negative threshold skips the pass, so there are no candidates and the result is 0.
    if (client.threshold >= 0) {
        PassOptions options;
        options.subpixel = subpixel;
        options.simd = simd;
        detection_pass(image, area, client, options);
    }
    std::vector<Candidate>& candidates = client.candidates;
    // A negative target is raised to 0 first, since the cast would turn it into a huge count.
    const std::size_t m =
        std::min(candidates.size(), std::size_t(std::max(selector.target, 0)));
    // Kept as an index because push_back may move the buffer and invalidate iterators. Corners
    // already in out stay in place and are left out of the final sort.
    const std::size_t base = out.size();
    const auto by_fscore = [](const Candidate& a, const Candidate& b) { return a.fscore > b.fscore; };

    // With a single column the grid is not used: the m strongest corners of the whole area are
    // taken.
    if (selector.cols < 2) {
        std::stable_sort(candidates.begin(), candidates.end(), by_fscore);
        for (std::size_t i = 0; i < m; ++i) out.push_back(candidates[i].point);
    } else {
        const int grid_cols = selector.cols + 1;
        // The extra row and column take pixels beyond the last full tile. At height 485 with 10
        // rows, tile_h is 48, and a corner at y = 481 falls in row 481 / 48 = 10, one past the
        // last tile row.
        const long long cell_count = (long long)grid_cols * (selector.rows + 1);
        std::vector<std::vector<Candidate>> cells(static_cast<std::size_t>(cell_count));
        for (const Candidate& c : candidates) {
            const long long cx = std::lround(c.point.x()) / selector.tile_w;
            const long long cy = std::lround(c.point.y()) / selector.tile_h;
            long long index = cy * grid_cols + cx;
            if (cx > selector.cols || cy > selector.rows) {
                std::cout << "strange !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!" << std::endl;
                std::cout << index << " " << cell_count << " " << c.point.x() << " "
                          << c.point.y() << std::endl;
            }
            // A candidate whose index is outside the grid goes to cell 0, so it is not lost and
            // the access below stays in bounds.
            if (index < 0 || index >= cell_count) {
                std::cout << "ERROR: bad tile Id: " << index << " " << cell_count << " " << cx
                          << " " << cy << " " << grid_cols << "x" << selector.rows + 1 << " "
                          << selector.tile_w << "x" << selector.tile_h << std::endl;
                index = 0;
            }
            cells[std::size_t(index)].push_back(c);
        }
        // Equal scores keep the order in which the pass reported them, so the selection is
        // repeatable.
        for (auto& cell : cells) std::stable_sort(cell.begin(), cell.end(), by_fscore);
        std::size_t appended = 0;
        // Round r takes the corner of rank r from each cell that has one. Cells of 5, 1 and 3
        // candidates with m = 6 give 3 corners in round 0, 2 in round 1 and 1 in round 2, so the
        // cells supply 3, 1 and 2. As m never exceeds the number of candidates, exactly m are
        // appended.
        for (std::size_t r = 0; r < m && appended < m; ++r) {
            bool gave = false;
            for (const auto& cell : cells) {
                if (cell.size() <= r) continue;
                out.push_back(cell[r].point);
                gave = true;
                if (++appended == m) break;
            }
            if (!gave) break;
        }
    }
    // Sorting by position discards the order of strength, so callers cannot take the first entries
    // as the best.
    std::stable_sort(out.begin() + std::ptrdiff_t(base), out.end(),
                     [](const Eigen::Vector2f& a, const Eigen::Vector2f& b) {
                         return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x());
                     });
    return int(out.size() - base);
}

}  // namespace fast_detail

int distributed_fast2(const fqMat& image, w::Points2f& out,
                      DetectorTiles2<Eigen::Vector2f>& selector, const AreaDetect& area,
                      bool subpixel) {
    return fast_detail::distributed_fast2_with(image, out, selector, area, subpixel,
                                               fast_detail::best_simd());
}
