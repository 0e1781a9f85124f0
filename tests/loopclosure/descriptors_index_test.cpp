#include "slam/loopclosure/descriptors_index.h"

#include "place_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <set>

namespace {

using fq::descriptors::Descriptor;
using fq::descriptors::DescriptorList;
using fq::descriptors::DescriptorLists;
using fq::descriptors::DescriptorsIndex;
using fq::descriptors::KeyframeDescriptor;
using fq::descriptors::Neighbours;
using wq::test::votes_for;

DescriptorList concat(DescriptorList a, const DescriptorList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The word of one descriptor: the bin its single vote lands in.
int word_of(const DescriptorsIndex& index, const Descriptor& d) {
    const KeyframeDescriptor bins = index.compute_keyframe_descriptor(DescriptorList{d});
    Eigen::Index word = -1;
    EXPECT_EQ(bins.maxCoeff(&word), 1.0f);
    return int(word);
}

std::vector<std::uint64_t> rows_of(const Neighbours& neighbours) {
    std::vector<std::uint64_t> rows;
    for (const auto& n : neighbours) rows.push_back(n.first);
    return rows;
}

TEST(DescriptorsIndex, EmptyIndexAnswersEveryQueryWithNothing) {
    const DescriptorsIndex index(DescriptorLists{});
    EXPECT_EQ(index.nb_keyframes, 0);
    std::mt19937 rng(1);
    EXPECT_TRUE(index.find_nearest_keyframes(KeyframeDescriptor::Constant(1.0f / 256), 5).empty());
    EXPECT_TRUE(index.find_nearest_keyframes(wq::test::random_units(rng, 20), 5).empty());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(index.find_nearest_keyframes(std::vector<std::uint32_t>{0}, 5).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ask for descriptor 0 in index but only 0 descriptors in index.\n");
    try {
        (void)index.find_nearest_keyframes(std::uint64_t(0), 5);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Unknown keyframe [0] in index.");
    }
}

TEST(DescriptorsIndex, BinsAreTheFractionsOfVotes) {
    const DescriptorsIndex index(DescriptorLists{});
    // Three votes for centre 7, one for 200 (normalisation makes the scale irrelevant).
    const KeyframeDescriptor mixed = index.compute_keyframe_descriptor(concat(votes_for(7, 3), votes_for(200, 1)));
    EXPECT_EQ(mixed[7], 0.75f);
    EXPECT_EQ(mixed[200], 0.25f);
    EXPECT_FLOAT_EQ(mixed.sum(), 1.0f);
    // An all-zero descriptor votes for centre 0; no descriptor at all gives the zero row, not NaN.
    const KeyframeDescriptor zero = index.compute_keyframe_descriptor(DescriptorList{Descriptor::Zero()});
    EXPECT_EQ(zero[0], 1.0f);
    EXPECT_EQ(zero.sum(), 1.0f);
    const KeyframeDescriptor empty = index.compute_keyframe_descriptor(DescriptorList{});
    EXPECT_TRUE(empty.isZero(0.0f));
    // An iterator pair over part of a list is the histogram of that part.
    const DescriptorList list = concat(votes_for(3, 2), votes_for(4, 2));
    EXPECT_EQ(index.compute_keyframe_descriptor(list.begin(), list.begin() + 2),
              index.compute_keyframe_descriptor(votes_for(3, 1)));
}

// Rows: 0 centre 1 only, 1 centre 2 only (disjoint from 0), 2 the same list as 0, 3 half centre 1
// and half centre 2, 4 and 5 no descriptor.
DescriptorsIndex small_index() {
    return DescriptorsIndex({votes_for(1, 4), votes_for(2, 4), votes_for(1, 4), concat(votes_for(1, 2), votes_for(2, 2)),
                             DescriptorList{}, DescriptorList{}});
}

TEST(DescriptorsIndex, L1DistancesOfKnownRows) {
    const DescriptorsIndex index = small_index();
    struct Case {
        std::uint64_t row;
        std::map<std::uint64_t, float> distances;
    };
    const Case cases[] = {
        // Identical lists at 0, disjoint bins at the largest distance 2, an empty row at 1.
        {0, {{0, 0.0f}, {1, 2.0f}, {2, 0.0f}, {3, 1.0f}, {4, 1.0f}, {5, 1.0f}}},
        {3, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 0.0f}, {4, 1.0f}, {5, 1.0f}}},
        // Two empty rows are at 0 from each other.
        {4, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 0.0f}, {5, 0.0f}}},
    };
    for (const Case& c : cases) {
        const Neighbours all = index.find_nearest_keyframes(c.row, 6);
        ASSERT_EQ(all.size(), 6u) << "row " << c.row;
        EXPECT_EQ(all.front().second, 0.0f);
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].second, c.distances.at(all[i].first)) << "row " << c.row << " neighbour " << all[i].first;
            if (i > 0) {
                EXPECT_LE(all[i - 1].second, all[i].second);
            }
        }
        EXPECT_THAT(rows_of(all), testing::UnorderedElementsAre(0, 1, 2, 3, 4, 5));
    }
}

TEST(DescriptorsIndex, KLimitsTheAnswer) {
    const DescriptorsIndex index = small_index();
    // Row 1 is alone at distance 0 from itself; then row 3 (1); rows 0 and 2 are at 2.
    struct Case {
        std::uint64_t k;
        std::size_t size;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{6, 6}, Case{100, 6}}) {
        const Neighbours n = index.find_nearest_keyframes(std::uint64_t(1), c.k);
        ASSERT_EQ(n.size(), c.size) << "k " << c.k;
        if (c.size >= 1) {
            EXPECT_EQ(n[0], (std::pair<std::uint64_t, float>{1, 0.0f}));
        }
        if (c.size >= 2) {
            EXPECT_EQ(n[1].second, 1.0f);
        }
        for (std::size_t i = 1; i < n.size(); ++i) EXPECT_LE(n[i - 1].second, n[i].second);
    }
    // The descriptor query is the core query of the list's histogram.
    const Neighbours by_descriptors = index.find_nearest_keyframes(votes_for(2, 9), 2);
    EXPECT_EQ(by_descriptors, index.find_nearest_keyframes(std::uint64_t(1), 2));
    EXPECT_THROW((void)index.find_nearest_keyframes(std::uint64_t(6), 1), std::out_of_range);
}

TEST(DescriptorsIndex, AppendingPastCapacityKeepsEarlierRowsBitForBit) {
    std::mt19937 rng(3);
    DescriptorLists first;
    for (int i = 0; i < 3; ++i) first.push_back(wq::test::random_units(rng, 30 + i));
    DescriptorsIndex index(first);
    ASSERT_EQ(index.keyframe_descriptors.rows(), 3);  // full: the next append reallocates
    const fq::descriptors::KeyframeDescriptorRows before = index.keyframe_descriptors;

    DescriptorLists more;
    for (int i = 0; i < 2; ++i) more.push_back(wq::test::random_units(rng, 40));
    index.add_keyframe_descriptors(more);
    EXPECT_EQ(index.nb_keyframes, 5);
    EXPECT_EQ(index.keyframe_descriptors.rows(), 55);
    EXPECT_EQ(std::memcmp(index.keyframe_descriptors.data(), before.data(), sizeof(float) * 3 * 256), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(KeyframeDescriptor(index.keyframe_descriptors.row(3 + i)), index.compute_keyframe_descriptor(more[std::size_t(i)]));

    // Up to the capacity again, one keyframe at a time: rows stay where they are.
    const fq::descriptors::KeyframeDescriptorRows five = index.keyframe_descriptors.topRows(5);
    for (int i = 0; i < 60; ++i) index.add_keyframe_descriptors({wq::test::random_units(rng, 10)});
    EXPECT_EQ(index.nb_keyframes, 65);
    EXPECT_GE(index.keyframe_descriptors.rows(), 66);
    EXPECT_EQ(std::memcmp(index.keyframe_descriptors.data(), five.data(), sizeof(float) * 5 * 256), 0);
    // A copy is complete.
    const DescriptorsIndex copy = index;
    EXPECT_EQ(copy.nb_keyframes, 65);
    EXPECT_EQ(copy.find_nearest_keyframes(std::uint64_t(64), 3), index.find_nearest_keyframes(std::uint64_t(64), 3));
}

TEST(DescriptorsIndex, GroupQueryLeavesTheGroupOut) {
    // 0: centre 1; 1: centre 2; 2: half 1, half 2; 3: centre 3; 4, 5: half 1, half 3.
    const DescriptorsIndex index({votes_for(1, 4), votes_for(2, 4), concat(votes_for(1, 2), votes_for(2, 2)),
                                  votes_for(3, 4), concat(votes_for(1, 2), votes_for(3, 2)),
                                  concat(votes_for(3, 2), votes_for(1, 2))});
    // Group {0, 1}: mean = half 1, half 2 = row 2 at distance 0.
    const Neighbours near_mix = index.find_nearest_keyframes(std::vector<std::uint32_t>{0, 1}, 1);
    ASSERT_FALSE(near_mix.empty());
    EXPECT_EQ(near_mix[0], (std::pair<std::uint64_t, float>{2, 0.0f}));
    for (const auto& n : near_mix) EXPECT_TRUE(n.first != 0 && n.first != 1);
    // Listed twice, row 0 is summed twice but counted once: the query is (1, 0.5), at 0.5 from row 2.
    const Neighbours twice = index.find_nearest_keyframes(std::vector<std::uint32_t>{0, 1, 0}, 1);
    ASSERT_FALSE(twice.empty());
    EXPECT_EQ(twice[0], (std::pair<std::uint64_t, float>{2, 0.5f}));

    // Group {0, 3}: rows 4 and 5 equal its mean; the k + 2 = 3 nearest hold at most one of rows 0
    // and 3 (ties at 1 with row 2), so the answer is longer than k.
    const Neighbours around = index.find_nearest_keyframes(std::vector<std::uint32_t>{0, 3}, 1);
    ASSERT_GE(around.size(), 2u);
    const std::vector<std::uint64_t> around_rows = rows_of(around);
    EXPECT_THAT(std::vector<std::uint64_t>(around_rows.begin(), around_rows.begin() + 2),
                testing::UnorderedElementsAre(4, 5));
    EXPECT_EQ(around[0].second, 0.0f);
    for (const auto& n : around) EXPECT_TRUE(n.first != 0 && n.first != 3);

    // Any k: the largest leaves only the group out.
    EXPECT_EQ(index.find_nearest_keyframes(std::vector<std::uint32_t>{0, 3}, ~std::uint64_t(0)).size(), 4u);

    // Rows beyond the index: one line each, skipped; only such rows give nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(index.find_nearest_keyframes(std::vector<std::uint32_t>{6, 4000000000u}, 3).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ask for descriptor 6 in index but only 6 descriptors in index.\n"
              "Ask for descriptor 4000000000 in index but only 6 descriptors in index.\n");
    testing::internal::CaptureStderr();
    const Neighbours partial = index.find_nearest_keyframes(std::vector<std::uint32_t>{3, 9}, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ask for descriptor 9 in index but only 6 descriptors in index.\n");
    ASSERT_FALSE(partial.empty());
    for (const auto& n : partial) EXPECT_NE(n.first, 3u);
}

// ---- Against OpenCV's brute-force matcher ------------------------------------------------------

TEST(DescriptorsIndexVsBruteForce, WordsAreTheNearestCentres) {
    std::mt19937 rng(11);
    const DescriptorList descriptors = wq::test::random_units(rng, 3000);
    const DescriptorsIndex index(DescriptorLists{});
    std::vector<cv::DMatch> matches;
    cv::BFMatcher(cv::NORM_L2).match(wq::test::to_mat(descriptors), wq::test::to_mat(index.centres), matches);
    ASSERT_EQ(matches.size(), descriptors.size());

    KeyframeDescriptor reference = KeyframeDescriptor::Zero();
    int near_ties = 0;
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const int ours = word_of(index, descriptors[i]);
        const int theirs = matches[i].trainIdx;
        reference[theirs] += 1.0f;
        if (ours == theirs) continue;
        // Rounding may split two centres at the same distance, nothing more.
        ++near_ties;
        const float d_ours = (index.centres.row(ours).transpose() - descriptors[i]).norm();
        EXPECT_NEAR(d_ours, matches[i].distance, 1e-5f) << "descriptor " << i;
    }
    EXPECT_LE(near_ties, 2);
    reference /= float(descriptors.size());
    const KeyframeDescriptor histogram = index.compute_keyframe_descriptor(descriptors);
    EXPECT_LE((histogram - reference).cwiseAbs().sum(), 2.0f * float(near_ties) / float(descriptors.size()) + 1e-6f);
    EXPECT_FLOAT_EQ(histogram.sum(), 1.0f);
}

TEST(DescriptorsIndexVsBruteForce, QueriesRankByL1DistanceOverAllRows) {
    std::mt19937 rng(12);
    DescriptorLists lists;
    for (int i = 0; i < 40; ++i) lists.push_back(wq::test::random_units(rng, 20 + 7 * i));
    const DescriptorsIndex index(lists);
    const DescriptorList query = wq::test::random_units(rng, 150);
    const KeyframeDescriptor q = index.compute_keyframe_descriptor(query);

    // Brute force in double precision over the stored rows.
    std::vector<double> distance(lists.size());
    for (std::size_t r = 0; r < lists.size(); ++r) {
        double sum = 0.0;
        for (int b = 0; b < 256; ++b) sum += std::abs(double(index.keyframe_descriptors(Eigen::Index(r), b)) - double(q[b]));
        distance[r] = sum;
    }
    std::vector<double> sorted = distance;
    std::sort(sorted.begin(), sorted.end());

    for (const std::uint64_t k : {std::uint64_t(7), std::uint64_t(40)}) {
        const Neighbours n = index.find_nearest_keyframes(query, k);
        ASSERT_EQ(n.size(), std::size_t(k));
        std::set<std::uint64_t> seen;
        for (std::size_t i = 0; i < n.size(); ++i) {
            EXPECT_NEAR(n[i].second, distance[n[i].first], 1e-5) << "row " << n[i].first;
            EXPECT_NEAR(n[i].second, sorted[i], 1e-5) << "rank " << i;
            EXPECT_TRUE(seen.insert(n[i].first).second);
        }
    }
}

// 60 places, each a cluster of noisy descriptors around 12 directions of its own, revisited with
// fresh noise: the index ranks the revisited place first, and brute-force nearest-descriptor
// voting with OpenCV agrees.
TEST(DescriptorsIndexVsBruteForce, RecognisesRevisitedPlaces) {
    constexpr int kPlaces = 60, kPerView = 150;
    constexpr float kNoise = 0.22f;
    std::mt19937 rng(21);
    const std::vector<wq::test::Place> places = wq::test::make_places(rng, kPlaces, 12);
    DescriptorLists first_visit;
    std::vector<int> keyframe_of_row;
    for (int p = 0; p < kPlaces; ++p) first_visit.push_back(wq::test::view_of(places[std::size_t(p)], rng, kPerView, kNoise));
    const DescriptorsIndex index(first_visit);

    DescriptorList all;
    for (int p = 0; p < kPlaces; ++p) {
        all.insert(all.end(), first_visit[std::size_t(p)].begin(), first_visit[std::size_t(p)].end());
        keyframe_of_row.insert(keyframe_of_row.end(), std::size_t(kPerView), p);
    }
    cv::BFMatcher matcher(cv::NORM_L2);
    const cv::Mat train = wq::test::to_mat(all);

    int index_right = 0, voting_right = 0, same_top = 0;
    for (int p = 0; p < kPlaces; ++p) {
        const DescriptorList revisit = wq::test::view_of(places[std::size_t(p)], rng, kPerView, kNoise);
        const Neighbours n = index.find_nearest_keyframes(revisit, 1);
        ASSERT_EQ(n.size(), 1u);
        index_right += n[0].first == std::uint64_t(p);

        std::vector<cv::DMatch> matches;
        matcher.match(wq::test::to_mat(revisit), train, matches);
        std::vector<int> votes(kPlaces, 0);
        for (const cv::DMatch& m : matches) ++votes[std::size_t(keyframe_of_row[std::size_t(m.trainIdx)])];
        const int voted = int(std::max_element(votes.begin(), votes.end()) - votes.begin());
        voting_right += voted == p;
        same_top += voted == int(n[0].first);
    }
    const double index_rate = double(index_right) / kPlaces, voting_rate = double(voting_right) / kPlaces;
    std::printf("recognition top-1: index %.3f, brute-force voting %.3f, same top-1 %.3f\n", index_rate, voting_rate,
                double(same_top) / kPlaces);
    EXPECT_GE(index_rate, 0.95);
    EXPECT_GE(voting_rate, 0.90);
    EXPECT_GE(double(same_top) / kPlaces, 0.90);
}

}  // namespace
