// PatchesIndex: a FLANN index of randomised k-d trees over patch descriptor rows, grown block by
// block, with the keyframe retrieval, covisibility clustering and vote selection of loop closure.
#pragma once

#include "slam/config/config.h"
#include "slam/core/descriptor_facd.h"
#include "slam/core/range.h"

#include <flann/util/matrix.h>
#include <flann/util/params.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

class Solution;
class PoseGraph;

// The FLANN index over flann::UFACD_FLANN ("algorithm" 1, randomised k-d trees, "trees" 4).
class FlannIndex;

class PatchesIndex;
std::vector<std::uint32_t> flann_nearest_key_frame_radius(const PatchesIndex& index, w::Range first, w::Range last,
                                                          const Solution& map, const PoseGraph& graph, Config config);

// Row numbers and distances per query row, as the library's searches return them.
struct FlannResult {
    std::vector<std::vector<std::size_t>> indices;
    std::vector<std::vector<float>> distances;
};

class PatchesIndex {
public:
    static constexpr std::size_t kColumns = 16;

    // The seed of an index built outside a session.
    static constexpr std::uint32_t kDefaultTreeSeed = 1;

    // tree_seed: the seed of the random choices of the trees (a session takes one per index from
    // its patch-tree stream of seeds); the same rows and seed build the same trees.
    explicit PatchesIndex(std::uint32_t tree_seed = kDefaultTreeSeed);
    // Empty index; the descriptors, when there are any, are added as the first block.
    explicit PatchesIndex(std::span<const w::DescriptorFACD> descriptors, std::uint32_t tree_seed = kDefaultTreeSeed);
    ~PatchesIndex();
    PatchesIndex(const PatchesIndex&) = delete;
    PatchesIndex& operator=(const PatchesIndex&) = delete;

    // Appends one block with one row per descriptor (its 16 values), numbered after the rows
    // already indexed. The first block builds the trees; later ones extend them (never rebuilt).
    // An empty list adds nothing. columns must be 16 (std::invalid_argument).
    void add_descriptors(std::span<const w::DescriptorFACD> descriptors, std::size_t columns = kColumns);

    // The library's k-nearest search. An index without rows gives one empty list per query row;
    // a query matrix without 16 columns throws std::invalid_argument.
    void knnSearch(const flann::Matrix<float>& queries, std::vector<std::vector<std::size_t>>& indices,
                   std::vector<std::vector<float>>& distances, std::size_t knn, const flann::SearchParams& params) const;
    // The library's radius search with radius + 15 (a caller's 0.2 searches within 15.2). Same
    // rules for an empty index and the column count.
    void radiusSearch(const flann::Matrix<float>& queries, std::vector<std::vector<std::size_t>>& indices,
                      std::vector<std::vector<float>>& distances, float radius,
                      const flann::SearchParams& params) const;
    std::size_t size() const { return rows; }
    bool empty() const { return rows == 0; }

private:
    friend std::vector<std::uint32_t> flann_nearest_key_frame_radius(const PatchesIndex&, w::Range, w::Range,
                                                                     const Solution&, const PoseGraph&, Config);
    // The library's radius search with the radius as given.
    void library_radius_search(const flann::Matrix<float>& queries, std::vector<std::vector<std::size_t>>& indices,
                               std::vector<std::vector<float>>& distances, float radius,
                               const flann::SearchParams& params) const;

    struct Block {
        std::vector<float> buffer;  // rows × 16, 64 bytes per row
        flann::Matrix<float> view;
    };
    void check_queries(const flann::Matrix<float>& queries) const;

    std::uint32_t seed;
    std::unique_ptr<FlannIndex> index;
    // A queue keeps every block at its address while the trees point into it.
    std::deque<Block> patches;
    std::size_t rows = 0;
};

// The rows of descriptors as a matrix view (16 columns) over a buffer the caller keeps.
flann::Matrix<float> descriptor_rows(std::span<const w::DescriptorFACD> descriptors, std::vector<float>& buffer);

// Keyframes whose descriptors resemble those of the query keyframe (the 2-D points from first.first
// to last.end, first.pose the keyframe) without being covisible with it (fewer than 10 shared
// points): a radius search of 15.6 with 128 checks, one vote per found row for the keyframe whose
// range holds it (own ranges excluded), then select_best_key_frame. The index must hold the map's
// descriptor list as one block. A map without descriptors gives an empty list; ranges outside the
// descriptor list throw std::out_of_range.
std::vector<std::uint32_t> flann_nearest_key_frame_radius(const PatchesIndex& index, w::Range first, w::Range last,
                                                          const Solution& map, const PoseGraph& graph, Config config);

// Greedy covisibility clusters: each keyframe joins the first cluster holding a member it shares a
// point with, or opens a new one; each cluster is then ordered by distance of keyframe index to its
// middle member (position size / 2 as built), stable on ties.
std::vector<std::vector<std::uint32_t>> cluster_key_frame(std::vector<std::uint32_t> keyframes,
                                                          const PoseGraph& graph);

// Keys with a vote above mean + 3 × mean absolute deviation, ascending; otherwise keys above
// 0.75 × the largest vote, ascending, or the three largest by vote (truncated to int, saturated;
// stable on ties) when there are four or more.
std::vector<std::uint32_t> select_best_key_frame(const std::map<std::uint64_t, std::uint64_t>& votes);
std::vector<std::uint32_t> select_best_key_frame(const std::map<std::uint64_t, float>& votes);
