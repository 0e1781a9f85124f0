/*
 * Finds stored descriptors close to query descriptors with a FLANN kd-tree forest, and turns such
 * matches into a choice of keyframes. Descriptors are packed into float rows, the first non-empty
 * batch builds the trees and later batches extend them; searches before that return empty lists.
 * The keyframe search reads each matched row number as an index into the map's descriptors, so the
 * index must hold those descriptors in the map's order. Matches become votes per pose, and the
 * votes are reduced to a few keyframes.
 */
#include "slam/map/patches_index.h"

#include "slam/impl/profiling/stopwatch.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/map/ufacd_flann.h"

#include <flann/flann.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

// The random choices of the trees (the order in which each tree samples its rows, and which of the
// highest-variance coordinates a node splits on) come from one engine per build of the index,
// seeded with the index's tree seed. The library draws them from a fresh std::random_device per
// tree and from std::rand(), which neither a caller nor a test can reproduce; the trees are built
// the library's way otherwise.
namespace {

// The seed of the build about to run on this thread, and the engine of the build running on it,
// for the split choices made inside it.
thread_local std::uint32_t tree_seed = PatchesIndex::kDefaultTreeSeed;
// Points at an engine on the stack of buildIndexImpl, so it must be put back before that function
// ends, by return or by exception. Null means no build is running on this thread.
thread_local std::mt19937* tree_engine = nullptr;

// Sets this thread's tree seed for the builds inside one call of the index.
class TreeSeedScope {
public:
    explicit TreeSeedScope(std::uint32_t seed) : outer(tree_seed) { tree_seed = seed; }
    ~TreeSeedScope() { tree_seed = outer; }
    TreeSeedScope(const TreeSeedScope&) = delete;
    TreeSeedScope& operator=(const TreeSeedScope&) = delete;

private:
    const std::uint32_t outer;
};

}  // namespace

namespace flann {

// Each tree is grown from its own shuffle of the same row numbers, so the trees differ while each
// covers all rows. The engine starts afresh from the seed on each build: equal rows and an equal
// seed give equal trees, as long as the standard library, whose shuffle and distribution
// algorithms are its own, stays the same.
template <>
void KDTreeIndex<UFACD_FLANN>::buildIndexImpl() {
    std::vector<int> ind(size_);
    std::iota(ind.begin(), ind.end(), 0);
    std::mt19937 engine(tree_seed);
    std::mt19937* const outer = tree_engine;
    tree_engine = &engine;
    // The library's mean_ and var_ are raw pointers, here aimed at local scratch vectors. Both
    // exits reset them to null, or they would dangle once the vectors are gone.
    std::vector<DistanceType> mean(veclen_), var(veclen_);
    mean_ = mean.data();
    var_ = var.data();
    try {
        tree_roots_.resize(std::size_t(trees_));
        for (int i = 0; i < trees_; ++i) {
            std::shuffle(ind.begin(), ind.end(), engine);
            tree_roots_[std::size_t(i)] = divideTree(ind.data(), int(size_));
        }
    } catch (...) {
        mean_ = var_ = nullptr;
        tree_engine = outer;
        throw;
    }
    mean_ = var_ = nullptr;
    tree_engine = outer;
}

// One of the (at most RAND_DIM) coordinates of highest variance, drawn uniformly.
template <>
int KDTreeIndex<UFACD_FLANN>::selectDivision(DistanceType* v) {
    int num = 0;
    std::size_t top[RAND_DIM];
    for (std::size_t i = 0; i < veclen_; ++i) {
        // Testing num first keeps top[num - 1] from being read while the list is empty. Once the
        // list is full, a coordinate must strictly beat the last entry to replace it. Variances
        // {1, 4, 4, 2} give the order 1, 2, 3, 0.
        if (num < RAND_DIM || v[i] > v[top[num - 1]]) {
            if (num < RAND_DIM)
                top[num++] = i;
            else
                top[num - 1] = i;
            // The new entry moves up to its place: the list stays sorted by decreasing variance,
            // and of equal variances the first coordinate stays ahead.
            for (int j = num - 1; j > 0 && v[top[j]] > v[top[j - 1]]; --j) std::swap(top[j], top[j - 1]);
        }
    }
    if (num == 0) return 0;  // rows without coordinates: nothing to choose
    std::uniform_int_distribution<int> pick(0, num - 1);
    const int chosen = tree_engine ? pick(*tree_engine) : rand_int(num);
    return int(top[chosen]);
}

}  // namespace flann

// A forest of four trees. FLANN refers to the rows it is given without copying them, so the memory
// behind the matrix must outlive the index.
class FlannIndex : public flann::Index<flann::UFACD_FLANN> {
public:
    explicit FlannIndex(const flann::Matrix<float>& rows)
        : flann::Index<flann::UFACD_FLANN>(rows, flann::KDTreeIndexParams(4)) {
        if (rows.rows > 0) buildIndex();
    }
};

// The returned matrix is only a view into buffer: resizing or destroying buffer invalidates it.
// Row i starts at float 16 * i, and the stride is given in bytes, 64 for 16 floats.
flann::Matrix<float> descriptor_rows(std::span<const w::DescriptorFACD> descriptors, std::vector<float>& buffer) {
    constexpr std::size_t n = PatchesIndex::kColumns;
    buffer.resize(descriptors.size() * n);
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        std::copy_n(descriptors[i].values.begin(), n, buffer.begin() + std::ptrdiff_t(i * n));
    return flann::Matrix<float>(buffer.data(), descriptors.size(), n, n * sizeof(float));
}

PatchesIndex::PatchesIndex(std::uint32_t tree_seed_) : seed(tree_seed_) {}
// FlannIndex is complete only in this file, so the destructor that deletes it has to be defined
// here.
PatchesIndex::~PatchesIndex() = default;

PatchesIndex::PatchesIndex(std::span<const w::DescriptorFACD> descriptors, std::uint32_t tree_seed_)
    : seed(tree_seed_) {
    if (!descriptors.empty()) add_descriptors(descriptors);
}

// Rows are numbered on across calls: after a batch of 100, the next batch starts at row 100. The
// column check comes before the empty check, so a wrong width throws even without descriptors.
void PatchesIndex::add_descriptors(std::span<const w::DescriptorFACD> descriptors, std::size_t columns) {
    if (columns != kColumns)
        throw std::invalid_argument("PatchesIndex: descriptor rows have 16 columns, not " + std::to_string(columns));
    if (descriptors.empty()) return;
    Block& block = patches.emplace_back();
    block.view = descriptor_rows(descriptors, block.buffer);
    // Must stay alive across the FLANN call below, because buildIndexImpl reads the seed from the
    // thread, not from this object.
    const TreeSeedScope scope(seed);
    if (!index)
        index = std::make_unique<FlannIndex>(block.view);
    else
        index->addPoints(block.view, 1.0f);  // threshold 1: extend the trees, never rebuild
    rows += descriptors.size();
}

void PatchesIndex::check_queries(const flann::Matrix<float>& queries) const {
    if (queries.cols != kColumns)
        throw std::invalid_argument("PatchesIndex: query rows have 16 columns, not " + std::to_string(queries.cols));
}

namespace {

// One empty list per query row: what a search of an index without rows finds.
void no_results(const flann::Matrix<float>& queries, std::vector<std::vector<std::size_t>>& indices,
                std::vector<std::vector<float>>& distances) {
    indices.assign(queries.rows, {});
    distances.assign(queries.rows, {});
}

}  // namespace

void PatchesIndex::knnSearch(const flann::Matrix<float>& queries, std::vector<std::vector<std::size_t>>& indices,
                             std::vector<std::vector<float>>& distances, std::size_t knn,
                             const flann::SearchParams& params) const {
    check_queries(queries);
    if (!index) return no_results(queries, indices, distances);
    index->knnSearch(queries, indices, distances, knn, params);
}

// Adds 15 to the caller's radius, while library_radius_search passes its radius on unchanged. A
// radius of 0.6 here therefore reaches as far as 15.6 there.
void PatchesIndex::radiusSearch(const flann::Matrix<float>& queries, std::vector<std::vector<std::size_t>>& indices,
                                std::vector<std::vector<float>>& distances, float radius,
                                const flann::SearchParams& params) const {
    library_radius_search(queries, indices, distances, radius + 15.0f, params);
}

void PatchesIndex::library_radius_search(const flann::Matrix<float>& queries,
                                         std::vector<std::vector<std::size_t>>& indices,
                                         std::vector<std::vector<float>>& distances, float radius,
                                         const flann::SearchParams& params) const {
    check_queries(queries);
    if (!index) return no_results(queries, indices, distances);
    index->radiusSearch(queries, indices, distances, radius, params);
}

std::vector<std::uint32_t> flann_nearest_key_frame_radius(const PatchesIndex& index, w::Range first, w::Range last,
                                                          const Solution& map, const PoseGraph& graph, Config) {
    if (map.descriptors.empty()) return {};
    const std::size_t n = map.descriptors.size();
    // These checks keep last.end - first.first from wrapping and the span inside the descriptors.
    // The queries cover everything between the two ranges as well: [100, 200) and [300, 400) give
    // the 300 rows 100 to 399.
    if (first.first > first.end || first.end > n || last.first > last.end || last.end > n || first.first > last.end)
        throw std::out_of_range("flann_nearest_key_frame_radius: keyframe ranges outside the map's descriptors");

    std::vector<float> buffer;
    const auto queries = descriptor_rows(
        std::span<const w::DescriptorFACD>(map.descriptors.data() + first.first, last.end - first.first), buffer);
    // At most 128 leaf checks make the search approximate; max_neighbors -1 keeps every match
    // found within the radius.
    flann::SearchParams params(128, 0.0f, true);
    params.max_neighbors = -1;
    params.cores = 1;

    thread_local TicToc search_timer("KNN SEARCH");
    search_timer.tic();
    FlannResult found;
    index.library_radius_search(queries, found.indices, found.distances, 15.6f, params);
    search_timer.toc_and_disp();

    thread_local TicToc vote_timer("INDICE TO POSE");
    vote_timer.tic();
    const std::uint64_t query_kf = first.pose;
    std::map<std::uint64_t, std::uint64_t> tally_a, tally_b;
    for (const auto& rows : found.indices) {
        for (std::size_t g : rows) {
            // Ranges are half-open, and votes for several cameras of one pose add up under that
            // pose. A match inside the first keyframe's own pose finds no owner and casts no vote.
            const auto owner = std::find_if(map.ranges.begin(), map.ranges.end(), [&](const w::Range& r) {
                return r.pose != query_kf && r.first <= g && g < r.end;
            });
            if (owner == map.ranges.end()) continue;
            // Only tally_a reaches the selection, so a keyframe sharing 9 points with the query
            // can be chosen and one sharing 10 cannot.
            const bool covisible = graph.nb_shared(std::int32_t(query_kf), std::int32_t(owner->pose)) >= 10;
            ++(covisible ? tally_b : tally_a)[owner->pose];
        }
    }
    vote_timer.toc_and_disp();
    return select_best_key_frame(tally_a);
}

// Greedy, in input order: a keyframe joins the first cluster where it shares something with any
// member, and clusters are never merged. If 3 shares with both 1 and 2, but these share nothing,
// the input 1, 2, 3 gives {1, 3} and {2}.
std::vector<std::vector<std::uint32_t>> cluster_key_frame(std::vector<std::uint32_t> keyframes,
                                                          const PoseGraph& graph) {
    std::vector<std::vector<std::uint32_t>> clusters;
    for (std::uint32_t a : keyframes) {
        const auto shares = [&](std::uint32_t m) { return graph.nb_shared(std::int32_t(a), std::int32_t(m)) != 0; };
        const auto home = std::find_if(clusters.begin(), clusters.end(),
                                       [&](const auto& c) { return std::any_of(c.begin(), c.end(), shares); });
        if (home != clusters.end())
            home->push_back(a);
        else
            clusters.push_back({a});
    }
    for (auto& c : clusters) {
        // The pivot is copied because the sort moves the elements, and is signed 64-bit so that
        // differences cannot wrap. {10, 14, 11, 30} has pivot 11 and becomes {11, 10, 14, 30};
        // ties keep their arrival order.
        const std::int64_t pivot = c[c.size() / 2];
        std::stable_sort(c.begin(), c.end(), [&](std::uint32_t x, std::uint32_t y) {
            return std::abs(std::int64_t(x) - pivot) < std::abs(std::int64_t(y) - pivot);
        });
    }
    return clusters;
}

namespace {

// Truncation towards zero, saturated at the int range (a plain conversion would be undefined).
std::int32_t vote_as_int(float v) {
    // NaN must go first, since it fails both comparisons below and would reach the cast. The upper
    // bound is 2^31 because a float cannot hold 2^31 - 1.
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}
std::int32_t vote_as_int(std::uint64_t v) {
    return v > std::uint64_t(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                        : std::int32_t(v);
}

// First choice is the outliers, votes above the mean plus three mean absolute deviations, returned
// in key order. Nine votes of 1 and one of 21 give mean 3, deviation 3.6 and threshold 13.8, so
// only the 21 passes. A value lies at most n/2 deviations above the mean, so fewer than six
// candidates always fall through to the second choice.
template <typename Vote>
std::vector<std::uint32_t> select_best(const std::map<std::uint64_t, Vote>& votes) {
    if (votes.empty()) return {};
    const double n = double(votes.size());
    double mean = 0, vmax = -std::numeric_limits<double>::infinity();
    for (const auto& [k, v] : votes) {
        mean += double(v);
        vmax = std::max(vmax, double(v));
    }
    mean /= n;
    double deviation = 0;
    for (const auto& [k, v] : votes) deviation += std::abs(mean - double(v));
    deviation /= n;

    std::vector<std::uint32_t> out;
    for (const auto& [k, v] : votes)
        if (double(v) > mean + 3 * deviation) out.push_back(std::uint32_t(k));
    if (!out.empty()) return out;

    std::vector<std::pair<std::uint64_t, Vote>> strong;
    // Second choice is everything above three quarters of the best vote. With a best vote of zero
    // or less nothing qualifies and the result is empty.
    for (const auto& [k, v] : votes)
        if (double(v) > 0.75 * vmax) strong.emplace_back(k, v);
    // Up to three candidates stay in key order; from four on, the strongest three are kept, ties
    // going to the lower key. Votes {1:8, 2:10, 3:9, 4:9} all exceed 7.5 and yield 2, 3, 4.
    if (strong.size() >= 4) {
        std::stable_sort(strong.begin(), strong.end(),
                         [](const auto& a, const auto& b) { return vote_as_int(a.second) > vote_as_int(b.second); });
        strong.resize(3);
    }
    for (const auto& [k, v] : strong) out.push_back(std::uint32_t(k));
    return out;
}

}  // namespace

std::vector<std::uint32_t> select_best_key_frame(const std::map<std::uint64_t, std::uint64_t>& votes) {
    return select_best(votes);
}
// Fractions count against the thresholds but not in the ordering of four or more candidates, where
// 2.9 and 2.1 tie as 2.
std::vector<std::uint32_t> select_best_key_frame(const std::map<std::uint64_t, float>& votes) {
    return select_best(votes);
}
