// The keyframe patch index: its distance, k-nearest and radius searches against brute force written
// here, growth by blocks, the empty index, and the keyframe retrieval, clustering and vote selection.
#include "slam/map/patches_index.h"

#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/map/ufacd_flann.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>

namespace {

using Row = std::array<float, 16>;

// Squared distance divided by the product of the two norms. It grows with the norm ratio r, being
// at least (r - 1)² / r, so a ratio of 100 gives at least 98 whatever the directions. A zero row
// makes it 0 / 0, which is NaN.
double ufacd(const Row& a, const Row& b) {
    double d = 0, na = 0, nb = 0;
    for (int i = 0; i < 16; ++i) {
        d += double(a[i] - b[i]) * double(a[i] - b[i]);
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    return d / std::sqrt(na * nb);
}

// Gaussian rows with norms spread over a factor 100, so that some pairs lie beyond any radius.
std::vector<w::DescriptorFACD> random_descriptors(std::size_t n, std::uint32_t seed) {
    // The fixed seed makes the rows repeatable, and different seeds give unrelated sets.
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0, 1);
    std::uniform_real_distribution<float> scale(0, 2);
    std::vector<w::DescriptorFACD> out;
    for (std::size_t i = 0; i < n; ++i) {
        Row r;
        // One factor between 1 and 100 is drawn for the whole row; a factor per value would not
        // spread the norms this way.
        const float s = std::pow(10.0f, scale(rng));
        for (float& v : r) v = s * g(rng);
        out.emplace_back(r);
    }
    return out;
}

// A noisy copy of the descriptor (5 % of its norm spread over the values).
w::DescriptorFACD near_copy(const w::DescriptorFACD& d, std::mt19937& rng) {
    // Noise of deviation s on 16 values has a norm of about 4s, hence the division by 4: for a
    // norm of 8, s is 0.1 and the noise norm about 0.4, which is 5 %.
    std::normal_distribution<float> g(0, 0.05f * d.norm / 4);
    Row r = d.values;
    for (float& v : r) v += g(rng);
    return w::DescriptorFACD(r);
}

// Returns the row numbers of the k nearest rows, nearest first. k must not exceed the number of
// rows, or the partial sort would run past the end.
std::vector<std::size_t> brute_knn(const std::vector<w::DescriptorFACD>& rows, const Row& q, std::size_t k) {
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(k), order.end(), [&](std::size_t a, std::size_t b) {
        return ufacd(rows[a].values, q) < ufacd(rows[b].values, q);
    });
    order.resize(k);
    return order;
}

TEST(UfacdFlann, DistanceTable) {
    Row a;
    for (int i = 0; i < 16; ++i) a[i] = float(i) - 7.5f;
    Row twice = a, zero{}, other = a;
    for (float& v : twice) v *= 2;
    other[3] += 4;
    const flann::UFACD_FLANN d;
    EXPECT_EQ(d(a.data(), a.data()), 0.0f);
    // For a row and its double, the squared distance is |a|² and the product of norms 2|a|², so
    // the result is 0.5 in either order.
    EXPECT_FLOAT_EQ(d(a.data(), twice.data()), 0.5f);
    EXPECT_FLOAT_EQ(d(twice.data(), a.data()), 0.5f);
    EXPECT_FLOAT_EQ(d(a.data(), other.data()), float(ufacd(a, other)));
    // Both the distance and the norms are zero here, and the resulting NaN is accepted behaviour
    // that callers have to expect.
    EXPECT_TRUE(std::isnan(d(zero.data(), zero.data())));
    // Float rows against the double centres of the k-means index.
    std::array<double, 16> centre;
    std::copy(twice.begin(), twice.end(), centre.begin());
    EXPECT_FLOAT_EQ(d(a.data(), centre.data()), 0.5f);
}

TEST(PatchesIndex, KnnMatchesBruteForceAndApproximateSearchRecalls) {
    const auto rows = random_descriptors(2000, 1);
    PatchesIndex index(rows);
    ASSERT_EQ(index.size(), 2000u);

    std::mt19937 rng(2);
    std::vector<w::DescriptorFACD> queries;
    // 37 has no common factor with 2000, so the 200 queries come from 200 different rows scattered
    // over the index.
    for (std::size_t i = 0; i < 200; ++i) queries.push_back(near_copy(rows[(i * 37) % rows.size()], rng));
    for (const auto& q : random_descriptors(50, 3)) queries.push_back(q);  // and unrelated ones
    // A flann matrix does not own its values, so the buffer must outlive the searches and keep its
    // size while the matrix is in use.
    std::vector<float> buffer;
    const auto matrix = descriptor_rows(queries, buffer);

    std::vector<std::vector<std::size_t>> found;
    std::vector<std::vector<float>> dist;
    // With unlimited checks the tree search is exact, which is why the row numbers can be compared
    // one by one, order included.
    index.knnSearch(matrix, found, dist, 2, flann::SearchParams(flann::FLANN_CHECKS_UNLIMITED));
    ASSERT_EQ(found.size(), queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const auto expected = brute_knn(rows, queries[i].values, 2);
        EXPECT_EQ(found[i], expected) << "query " << i;
        EXPECT_FLOAT_EQ(dist[i][0], float(ufacd(rows[expected[0]].values, queries[i].values)));
    }

    index.knnSearch(matrix, found, dist, 2, flann::SearchParams(128));
    int hits = 0;
    // Only the noisy copies are counted, not the 50 unrelated queries: 200 queries with 2
    // neighbours each make 400 possible hits, of which 360 are required.
    for (std::size_t i = 0; i < 200; ++i) {
        const auto expected = brute_knn(rows, queries[i].values, 2);
        // A hit counts wherever it stands in the result, so a swapped pair of neighbours costs
        // nothing.
        for (std::size_t e : expected) hits += std::count(found[i].begin(), found[i].end(), e) > 0;
    }
    EXPECT_GE(hits, int(0.9 * 400)) << "recall of the two nearest with 128 checks";
}

// The trees' random choices follow the index's tree seed: the same trees and so the same
// approximate results for the same seed, trees of their own for another seed; the exact search
// stays exact whatever the seed, and over rows added to built trees.
TEST(PatchesIndex, SeededTreesGiveTheSameApproximateSearches) {
    const auto rows = random_descriptors(3000, 4);
    std::mt19937 rng(5);
    std::vector<w::DescriptorFACD> queries;
    // As 53 and 3000 share no factor, the 300 copies come from different rows.
    for (std::size_t i = 0; i < 300; ++i) queries.push_back(near_copy(rows[(i * 53) % rows.size()], rng));
    for (const auto& q : random_descriptors(100, 6)) queries.push_back(q);
    std::vector<float> buffer;
    const auto matrix = descriptor_rows(queries, buffer);
    // Few checks: which rows a search reaches depends on the trees.
    const auto search = [&](const PatchesIndex& index, int checks) {
        std::vector<std::vector<std::size_t>> found;
        std::vector<std::vector<float>> dist;
        index.knnSearch(matrix, found, dist, 3, flann::SearchParams(checks));
        return found;
    };
    const PatchesIndex a(rows, 7);
    const PatchesIndex b(rows, 7);
    const PatchesIndex c(rows, 8);
    // At 8 checks the result depends on the tree layout, so equality shows that the seed alone
    // fixes the trees, and the next line that another seed changes them.
    EXPECT_EQ(search(a, 8), search(b, 8));
    EXPECT_NE(search(a, 8), search(c, 8));
    EXPECT_EQ(search(a, flann::FLANN_CHECKS_UNLIMITED), search(c, flann::FLANN_CHECKS_UNLIMITED));
    // The index is built on 1000 rows and then given the other 2000. Row numbers continue across
    // the two steps, so the results can be compared directly with those of the index built in one
    // go.
    PatchesIndex grown(std::span<const w::DescriptorFACD>(rows).first(1000), 7);
    grown.add_descriptors(std::span<const w::DescriptorFACD>(rows).subspan(1000));
    EXPECT_EQ(search(grown, flann::FLANN_CHECKS_UNLIMITED), search(a, flann::FLANN_CHECKS_UNLIMITED));
}

TEST(PatchesIndex, BlocksNumberRowsOnAndRadiusIsWidenedBy15) {
    const auto all = random_descriptors(600, 4);
    PatchesIndex index;
    index.add_descriptors(std::span(all).first(250));
    // An empty block must neither fail nor shift the numbers of the rows added after it.
    index.add_descriptors({});
    index.add_descriptors(std::span(all).subspan(250));
    ASSERT_EQ(index.size(), all.size());

    std::vector<float> buffer;
    const auto probes = std::vector<w::DescriptorFACD>{all[10], all[400], all[599]};
    const auto matrix = descriptor_rows(probes, buffer);
    std::vector<std::vector<std::size_t>> found;
    std::vector<std::vector<float>> dist;
    index.knnSearch(matrix, found, dist, 1, flann::SearchParams(flann::FLANN_CHECKS_UNLIMITED));
    // Each probe is itself a row, so its nearest neighbour is its own number at distance 0. Row
    // 400 is the 150th after the first block of 250, which proves that numbering runs on.
    EXPECT_EQ(found, (std::vector<std::vector<std::size_t>>{{10}, {400}, {599}}));

    // Radius 0 is searched as 15: exactly the rows closer than 15 (checks unlimited).
    index.radiusSearch(matrix, found, dist, 0.0f, flann::SearchParams(flann::FLANN_CHECKS_UNLIMITED));
    for (std::size_t q = 0; q < probes.size(); ++q) {
        // Sets are compared because the order of the radius results is not part of this check.
        std::set<std::size_t> expected;
        for (std::size_t r = 0; r < all.size(); ++r)
            if (ufacd(all[r].values, probes[q].values) < 15.0) expected.insert(r);
        // Without a row outside the radius, a search that simply returned everything would pass
        // too.
        ASSERT_LT(expected.size(), all.size()) << "the fixture must hold rows beyond the radius";
        EXPECT_EQ(std::set<std::size_t>(found[q].begin(), found[q].end()), expected) << q;
    }
}

TEST(PatchesIndex, EmptyIndexAndBadShapes) {
    PatchesIndex index;
    std::vector<float> buffer;
    const auto queries = random_descriptors(3, 5);
    const auto matrix = descriptor_rows(queries, buffer);
    // The outputs start with stale entries of the wrong length, so the search has to replace them
    // with one empty list per query, even when there is nothing to find.
    std::vector<std::vector<std::size_t>> found{{7}};
    std::vector<std::vector<float>> dist{{1.0f}};
    index.knnSearch(matrix, found, dist, 2, flann::SearchParams(32));
    EXPECT_EQ(found, std::vector<std::vector<std::size_t>>(3));
    EXPECT_EQ(dist, std::vector<std::vector<float>>(3));
    index.radiusSearch(matrix, found, dist, 0.2f, flann::SearchParams(32));
    EXPECT_EQ(found, std::vector<std::vector<std::size_t>>(3));

    // The same buffer is viewed as 15 columns instead of 16. The width is tested after rows have
    // been added, so that the refusal comes from a filled index.
    const flann::Matrix<float> narrow(buffer.data(), 3, 15);
    index.add_descriptors(queries);
    EXPECT_THROW(index.knnSearch(narrow, found, dist, 1, flann::SearchParams(32)), std::invalid_argument);
    EXPECT_THROW(index.radiusSearch(narrow, found, dist, 1, flann::SearchParams(32)), std::invalid_argument);
    EXPECT_THROW(index.add_descriptors(queries, 8), std::invalid_argument);
}

TEST(SelectBestKeyFrame, VoteTable) {
    using Votes = std::map<std::uint64_t, std::uint64_t>;
    using Keys = std::vector<std::uint32_t>;
    // The mean of these votes is 109 / 10 = 10.9 and their mean absolute deviation 17.82, giving a
    // limit of 64.36 that only the vote of 100 passes.
    Votes outstanding{{1, 100}};
    for (std::uint64_t k = 2; k <= 10; ++k) outstanding[k] = 1;
    // With no outstanding vote, those above 0.75 of the maximum stay. In the four strong case the
    // limit is 7.5, so the vote of 1 drops out. Up to three survivors keep key order; with more,
    // the three largest are taken, and of the two votes of 8 the lower key wins.
    const struct {
        const char* what;
        Votes votes;
        Keys expected;
    } cases[] = {
        {"empty", {}, {}},
        {"three equal: none outstanding, all above 0.75 max", {{3, 10}, {5, 10}, {8, 10}}, {3, 5, 8}},
        {"one outstanding (100 > 10.9 + 3 x 17.82)", outstanding, {1}},
        {"five equal: the first three of a stable sort", {{1, 4}, {2, 4}, {3, 4}, {4, 4}, {9, 4}}, {1, 2, 3}},
        {"four strong: three largest, largest first", {{1, 8}, {2, 9}, {3, 10}, {4, 8}, {5, 1}}, {3, 2, 1}},
        {"weak ones left out, key order", {{4, 10}, {6, 2}, {7, 9}}, {4, 7}},
    };
    for (const auto& c : cases) EXPECT_EQ(select_best_key_frame(c.votes), c.expected) << c.what;

    // Float votes: the ordering by truncated votes saturates instead of overflowing, so all four
    // tie and keep key order.
    const std::map<std::uint64_t, float> huge{{1, 4e9f}, {2, 4.5e9f}, {3, 5e9f}, {4, 4.2e9f}};
    // All four exceed 0.75 x 5e9 = 3.75e9, so the sort is needed; key 3 has the largest vote but
    // does not move to the front.
    EXPECT_EQ(select_best_key_frame(huge), (Keys{1, 2, 3}));
    // Two survivors need no sort, so key 2 stays first although key 7 has the larger vote.
    EXPECT_EQ(select_best_key_frame(std::map<std::uint64_t, float>{{2, 5.5f}, {7, 5.9f}}), (Keys{2, 7}));
}

TEST(ClusterKeyFrame, GreedyClustersOrderedAroundTheirPivot) {
    // Keyframe k observes points of group k / 2 and keyframe 5 only its own: 0-1 share, as do 2-3.
    const std::vector<std::vector<std::vector<int>>> links = {
        {{0, 1}, {}}, {{0, 1}, {}}, {{2, 3}, {}}, {{2, 3}, {}}, {{6}, {}}, {{7}, {}},
    };
    const Solution map = wq::test::map_from_links(2, links, 8);
    const PoseGraph graph(map);
    using Clusters = std::vector<std::vector<std::uint32_t>>;
    // Keyframe 0 opens a cluster, 5 shares nothing with it and opens another, and 1 joins 0. The
    // members 0, 1 have their middle at position 1, so keyframe 1 is the pivot and comes first.
    EXPECT_EQ(cluster_key_frame({0, 5, 1}, graph), (Clusters{{1, 0}, {5}}));
    // Clusters are never merged; the pivot is the middle member as built.
    EXPECT_EQ(cluster_key_frame({0, 2, 1, 3, 4}, graph), (Clusters{{1, 0}, {3, 2}, {4}}));
    // No keyframes give no clusters, rather than one empty cluster.
    EXPECT_EQ(cluster_key_frame({}, graph), Clusters{});
}

// A builder map whose keyframes see disjoint stretches every 2 m: keyframe 2 shares points with
// 1 and 3 only. Descriptors are random per observation, keyframe 2's at norm 1 and every other
// keyframe's a thousand times larger, beyond the search radius of keyframe 2's rows.
struct RetrievalMap {
    Solution map;
    // Updated once from the built map. Copying descriptors later does not touch it, so a keyframe
    // can look alike without becoming covisible.
    PoseGraph graph;

    RetrievalMap() {
        wq::test::MapBuilderOptions o;
        o.keyframes = 12;
        o.points = 1200;
        o.step = 2.0;
        map = wq::test::build_map(o);
        graph.update(map);
        std::mt19937 rng(8);
        // 16 values of deviation 0.25 give a row norm of about 4 x 0.25 = 1, before the scale
        // below is applied.
        std::normal_distribution<float> g(0, 0.25f);
        for (std::size_t i = 0; i < map.descriptors.size(); ++i) {
            Row r;
            // A norm ratio near 1000 puts the distance near 1000 as well, so these rows cannot
            // match keyframe 2's by chance.
            const float s = map.i2d_to_pose(int(i)) == 2 ? 1.0f : 1000.0f;
            for (float& v : r) v = s * g(rng);
            map.descriptors[i] = w::DescriptorFACD(r);
        }
    }
    const w::Range& range(int kf, int cam) const { return map.keyframe_2_range(kf, cam); }
    // Keyframe 2's descriptors copied over the start of keyframe kf's.
    void copy_keyframe_2_into(int kf) {
        const w::Range& from = range(2, 0);
        const w::Range& to = range(kf, 0);
        // The shorter of the two ranges sets the count, so the copy neither reads past keyframe
        // 2's rows nor spills into the keyframe after kf.
        const std::size_t n = std::min(from.end - from.first, to.end - to.first);
        std::copy_n(map.descriptors.begin() + std::ptrdiff_t(from.first), n,
                    map.descriptors.begin() + std::ptrdiff_t(to.first));
    }
    std::vector<std::uint32_t> candidates() const {
        // The index is built afresh on each call, so it reflects descriptors copied since the
        // previous one.
        const PatchesIndex index(map.descriptors);
        return flann_nearest_key_frame_radius(index, range(2, 0), range(2, 1), map, graph, Config());
    }
};

TEST(FlannNearestKeyFrameRadius, FindsOnlyTheNonCovisibleCopy) {
    RetrievalMap m;
    // These two preconditions give the test its meaning: keyframe 3 must be covisible with 2, and
    // keyframe 9 must not.
    ASSERT_GE(m.graph.nb_shared(2, 3), 10u);
    ASSERT_EQ(m.graph.nb_shared(2, 9), 0u);
    EXPECT_TRUE(m.candidates().empty()) << "rows that only match their own keyframe";

    // A separate map keeps the copy in keyframe 3 out of the later check on keyframe 9.
    RetrievalMap covisible;
    covisible.copy_keyframe_2_into(3);
    EXPECT_TRUE(covisible.candidates().empty()) << "a covisible keyframe is discarded";

    m.copy_keyframe_2_into(9);
    EXPECT_EQ(m.candidates(), std::vector<std::uint32_t>{9});
}

TEST(FlannNearestKeyFrameRadius, EmptyMapAndRangesOutsideTheDescriptors) {
    const Solution empty;
    const PatchesIndex none;
    // Empty ranges over an empty map are valid input and yield no candidates, unlike the ranges
    // below, which throw.
    EXPECT_TRUE(flann_nearest_key_frame_radius(none, w::Range(0, 0, 0, 0), w::Range(0, 1, 0, 0), empty, PoseGraph(),
                                               Config())
                    .empty());
    RetrievalMap m;
    const PatchesIndex index(m.map.descriptors);
    const std::uint64_t n = m.map.descriptors.size();
    const w::Range good = m.range(2, 0);
    // The three bad pairs are a first range ending one past the descriptors, a second range ending
    // beyond them, and a reversed range from 9 to 4. Each is paired with a good range, so either
    // argument alone must cause the throw.
    for (const auto& [first, last] : {std::pair{w::Range(2, 0, 0, n + 1), good}, std::pair{good, w::Range(2, 1, 5, n + 3)},
                                      std::pair{w::Range(2, 0, 9, 4), good}}) {
        EXPECT_THROW(flann_nearest_key_frame_radius(index, first, last, m.map, m.graph, Config()), std::out_of_range);
    }
}

}  // namespace
