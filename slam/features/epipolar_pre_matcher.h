// EpipolarPreMatcher: for one ordered camera pair, the cells of the second image that a pixel of
// the first can match at depths from 0.2 m to 15 m, and the candidate lists drawn from them.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/frame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class EpipolarPreMatcher {
public:
    // The inclusive rectangle of camera-2 cells that the epipolar curve of one camera-1 cell can
    // reach; -1 while unset.
    struct BucketRect {
        std::int16_t min_column = -1;
        std::int16_t max_column = -1;
        std::int16_t min_row = -1;
        std::int16_t max_row = -1;
        bool operator==(const BucketRect&) const = default;
    };

    // Marks an empty row in the per-row index tables; point indexes are signed 16-bit, so the
    // points from this index on take no part.
    static constexpr std::int16_t pointIdxMax = 0x7fff;

    // Copies the cameras and builds the rectangles (cell side cell_size pixels).
    EpipolarPreMatcher(const Camera& camera1, const Camera& camera2, std::uint64_t cell_size);

    EpipolarPreMatcher(const EpipolarPreMatcher&) = delete;
    EpipolarPreMatcher& operator=(const EpipolarPreMatcher&) = delete;

    // One candidate list per point of camera 1: indexes into points2 (which must be sorted by
    // ascending y), ascending. Non-finite or out-of-image points get no candidates and are never
    // candidates; points from index 32767 on take no part (one WARNING line per call).
    std::vector<std::vector<std::int16_t>> preMatchRect(const w::Points2f& points1, const w::Points2f& points2) const;

    // This object plus the bytes in use of its tables.
    std::uint64_t get_memory_size() const;

    // The full build: besides the rectangles (finer depth step), the camera-1 cells listed per
    // camera-2 cell and their padded table. The constructor builds the rectangles only.
    void build();

    const std::vector<BucketRect>& get_rects() const { return rects; }
    const std::vector<std::vector<std::int32_t>>& get_cell_lists() const { return cell_lists; }
    const std::vector<std::int32_t>& get_cell_table() const { return cell_table; }
    std::uint64_t get_max_list_length() const { return max_list_length; }
    int get_cell_size() const { return cell_size; }
    int get_columns_1() const { return columns_1; }
    int get_rows_1() const { return rows_1; }
    int get_columns_2() const { return columns_2; }
    int get_rows_2() const { return rows_2; }
    const Camera& first_camera() const { return camera_1; }
    const Camera& second_camera() const { return camera_2; }

private:
    void buildRectOnly();
    // The depth sweep of every camera-1 cell; on_hit(cell 1, cu, cv) for every projection.
    template <typename Step, typename OnHit>
    void sweep(Step step, OnHit on_hit);

    Camera camera_1;
    Camera camera_2;
    int cell_size;
    int cells_1 = 0, columns_1 = 0, rows_1 = 0;
    int cells_2 = 0, columns_2 = 0, rows_2 = 0;
    std::vector<BucketRect> rects;
    std::vector<std::vector<std::int32_t>> cell_lists;
    std::uint64_t max_list_length = 1;
    std::vector<std::int32_t> cell_table;
};
