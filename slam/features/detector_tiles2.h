// DetectorTiles2, the round-robin FAST corner selector on square-ish tiles sized by findClosest,
// and distributed_fast2, which deals the corners of one threshold out over its grid.
#pragma once

#include "slam/core/frame.h"
#include "slam/core/image.h"
#include "slam/features/area_detect.h"
#include "slam/features/fast_score.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstdint>
#include <functional>
#include <vector>

// The divisor of n nearest to a, the first found when two are as near (divisors are visited as
// 1, n, 2, n / 2, 3, ...); a itself when n == a; -1 when n < 1.
int findClosest(int n, int a);

template <typename Point>
class DetectorTiles2 {
public:
    using Points = std::vector<Point, Eigen::aligned_allocator<Point>>;
    using Less = std::function<bool(const Point&, const Point&)>;

    struct Pair {
        std::int32_t score = 0;
        float fscore = 0.0f;
        Point point;
    };

    int rows = 0;
    int cols = 0;
    int tile_h = 0;
    int tile_w = 0;
    std::vector<std::vector<Pair>> tiles;  // cols * rows lists
    std::vector<int> worst_score;          // per tile, lowest score seen (never rises)
    std::vector<float> worst_fscore;       // per tile, lowest fscore seen (never rises)
    int min_threshold = 0;
    int current_threshold = 0;  // the one threshold distributed_fast2 uses
    int target = 0;
    Less less;
    std::uint64_t per_tile = 0;
    int total = 0;

    // Tiles of side findClosest(width, width / nb_horizontal_tiles); per_tile is
    // target / rows^2. A tile count, tile side or divisor that would be 0 is raised to 1, with
    // one ERROR line naming the sizes. Logs the grid at DEBUG level.
    DetectorTiles2(int min_threshold, int width, int height, int target, Less less, int unused,
                   int nb_horizontal_tiles);
    virtual ~DetectorTiles2() = default;
    DetectorTiles2(const DetectorTiles2&) = delete;
    DetectorTiles2& operator=(const DetectorTiles2&) = delete;

    // worst_score of the tile when its list is full, else current_threshold.
    virtual int threshold(int tile) const;
    virtual int threshold(int row, int col, const std::uint8_t* p) const;

    // Keeps the per_tile corners of highest fscore; writes a diagnostic to standard output when
    // score is below current_threshold.
    void add(int tile, const Point& point, int score, float fscore);
    // As DetectorTiles::extract, in fscore order.
    int extract(Points& out);

private:
    int clamp_tile(int tile) const;
};

extern template class DetectorTiles2<Eigen::Vector2f>;

namespace fast_detail {
int distributed_fast2_with(const fqMat& image, w::Points2f& out,
                           DetectorTiles2<Eigen::Vector2f>& selector, const AreaDetect& area,
                           bool subpixel, Simd simd);
}  // namespace fast_detail

// Finds the corners of the area with the selector's current_threshold (the blocks as
// distributed_fast), deals up to target of them out round-robin over the cells of the grid (best
// first), appends them to out sorted by row, then column, and returns how many it appended.
int distributed_fast2(const fqMat& image, w::Points2f& out,
                      DetectorTiles2<Eigen::Vector2f>& selector, const AreaDetect& area,
                      bool subpixel);
