// MatchFilter: sorts the matches between two images into inliers and outliers by grid-based
// motion statistics (a 20 x 20 grid at four offsets, optional grid scales and rotations).
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class MatchFilter {
public:
    // An image size in pixels, or a grid size in cells.
    struct Size {
        std::int32_t width = 0;
        std::int32_t height = 0;
    };

    // A dense row-major table of 32-bit integers; copies share the buffer.
    struct Mat {
        std::shared_ptr<std::int32_t[]> data;
        std::int32_t rows = 0;
        std::int32_t cols = 0;

        static Mat zeros_32sc1(int rows, int cols);
        std::int32_t* row(int r) const { return data.get() + std::ptrdiff_t(r) * cols; }
        std::int32_t& at(int r, int c) const { return data[std::ptrdiff_t(r) * cols + c]; }
    };

    using Points = std::vector<Eigen::Vector2f>;
    // (index into points 1, index into points 2).
    using Matches = std::vector<std::pair<std::int32_t, std::int32_t>>;

    // Image sizes of zero or less throw std::invalid_argument. A point that is not finite or
    // lies outside its image falls in no cell; a match whose index lies outside its point list
    // counts nowhere and is never an inlier.
    MatchFilter(const Points& points1, Size size1, const Points& points2, Size size2, const Matches& matches);

    // Fills mask with one bit per match and returns the number of inliers. With neither option
    // one pass (scale 1, rotation type 1); with_scale tries 5 scales of the second grid,
    // with_rotation 8 neighbourhood rotations (40 passes with both): the first pass reaching the
    // largest count gives the mask. When no searching pass finds an inlier, mask is left as it
    // was and 0 is returned.
    int GetInlierMask(std::vector<bool>& mask, bool with_scale, bool with_rotation);

private:
    static void NormalizePoints(const Points& points, Size size, Points& out);
    void SetScale(int scale);
    static void InitalizeNiehbors(Mat& neighbours, Size grid);
    static std::vector<int> GetNB9(int cell, Size grid);
    int GetGridIndexLeft(const Eigen::Vector2f& p, int type) const;
    int GetGridIndexRight(const Eigen::Vector2f& p) const;
    void AssignMatchPairs(int type);
    void VerifyCellPairs(int rotation_type);
    int run(int rotation_type);

    Points points_1;
    Points points_2;
    Matches matches;
    std::uint64_t match_count = 0;
    Size grid_left{20, 20};
    Size grid_right{0, 0};
    std::int32_t cells_left = 400;
    std::int32_t cells_right = 0;
    Mat motion_statistics;
    std::vector<std::int32_t> points_per_left_cell;
    std::vector<std::int32_t> cell_pairs;
    std::vector<std::pair<std::int32_t, std::int32_t>> match_cells;
    std::vector<bool> inlier_mask;
    Mat neighbours_left;
    Mat neighbours_right;
    int current_scale = -1;
    // Per left cell, the right cells with a non-zero count in motion_statistics.
    std::vector<std::vector<std::int32_t>> right_cells;
};
