/*
 * Times the descriptor index used to find loop candidates, with OpenCV brute-force matching beside
 * the first two steps. A keyframe's descriptors become a histogram, the histogram is compared with
 * those of 5,000 keyframes, and a manager takes in one keyframe after another. The data are random
 * unit vectors of 16 floats from fixed seeds, which to_mat hands to OpenCV as matrix rows. Indexes
 * and matrices are built before the timed loops, so the figures cover the queries and updates
 * alone.
 */
#include "slam/loopclosure/descriptors_index.h"
#include "slam/loopclosure/descriptors_index_manager.h"

#include <benchmark/benchmark.h>
#include <opencv2/features2d.hpp>

#include <random>
#include <vector>

namespace {

using fq::descriptors::Descriptor;
using fq::descriptors::DescriptorList;
using fq::descriptors::DescriptorLists;
using fq::descriptors::DescriptorsIndex;

constexpr int kPerKeyframe = 100;  // descriptors per keyframe of the query benchmarks

// Normalising independent normal draws spreads the directions evenly over the sphere, so no part
// of the space is favoured. The generator is taken by reference, so successive calls give
// different lists.
DescriptorList random_units(std::mt19937& rng, int n) {
    std::normal_distribution<float> normal;
    DescriptorList list;
    for (int i = 0; i < n; ++i) {
        Descriptor d;
        for (int j = 0; j < 16; ++j) d[j] = normal(rng);
        list.push_back(d.normalized());
    }
    return list;
}

cv::Mat to_mat(const DescriptorList& list) {
    cv::Mat m(int(list.size()), 16, CV_32F);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < 16; ++c) m.at<float>(r, c) = list[std::size_t(r)][c];
    return m;
}

// ---- One keyframe histogram: 1,000 descriptors onto the 256 centres ----------------------------

void BM_ComputeKeyframeDescriptor(benchmark::State& state) {
    std::mt19937 rng(1);
    const DescriptorList descriptors = random_units(rng, 1000);
    // An index without keyframes is enough here, as only the histogram of the given descriptors is
    // computed.
    const DescriptorsIndex index(DescriptorLists{});
    for (auto _ : state) benchmark::DoNotOptimize(index.compute_keyframe_descriptor(descriptors));
}

// The nearest centre of each descriptor by OpenCV (L2 on unit vectors: the largest dot product).
void BM_CvBFMatcherWords(benchmark::State& state) {
    // The same seed and count as the histogram benchmark, hence the same 1,000 descriptors.
    std::mt19937 rng(1);
    const cv::Mat query = to_mat(random_units(rng, 1000));
    cv::Mat centres(256, 16, CV_32F);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 16; ++c) centres.at<float>(r, c) = fq::descriptors::DEFAULT_KMEANS(r, c);
    // No cross-check here: every descriptor must get a centre, and many may share one. Only this
    // assignment is timed, not the counting into a histogram.
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<cv::DMatch> matches;
    for (auto _ : state) {
        matcher.match(query, centres, matches);
        benchmark::DoNotOptimize(matches.data());
    }
}

// ---- The nearest keyframes of a frame among N keyframes ------------------------------------------

struct Keyframes {
    // The query is drawn after the n lists from the same generator, so it is unrelated to every
    // keyframe and differs between sizes.
    explicit Keyframes(int n) {
        std::mt19937 rng(2);
        for (int k = 0; k < n; ++k) lists.push_back(random_units(rng, kPerKeyframe));
        query = random_units(rng, kPerKeyframe);
    }
    DescriptorLists lists;
    DescriptorList query;
};

// Both sets are built on the first call, whichever size is asked for. Any n other than 5000 yields
// the set of 1,000.
const Keyframes& keyframes(int n) {
    static const Keyframes k5000(5000);
    static const Keyframes k1000(1000);
    return n == 5000 ? k5000 : k1000;
}

void BM_CoreQuery(benchmark::State& state) {
    const Keyframes& k = keyframes(int(state.range(0)));
    const DescriptorsIndex index(k.lists);
    // The query's histogram is made before the loop, so the time is that of the search alone.
    const fq::descriptors::KeyframeDescriptor q = index.compute_keyframe_descriptor(k.query);
    for (auto _ : state) benchmark::DoNotOptimize(index.find_nearest_keyframes(q, 5));
}

// One vote per query descriptor for the keyframe of its nearest descriptor (OpenCV, one train
// image per keyframe), then the keyframe of most votes.
void BM_CvBFMatcherVoting(benchmark::State& state) {
    const Keyframes& k = keyframes(int(state.range(0)));
    std::vector<cv::Mat> train;
    // One matrix per keyframe, added in the order of the lists, so the imgIdx of a match is the
    // keyframe's index.
    for (const DescriptorList& list : k.lists) train.push_back(to_mat(list));
    const cv::Mat query = to_mat(k.query);
    cv::BFMatcher matcher(cv::NORM_L2);
    matcher.add(train);
    matcher.train();
    std::vector<cv::DMatch> matches;
    std::vector<int> votes(k.lists.size());
    for (auto _ : state) {
        matcher.match(query, matches);
        // The vector is reused between rounds, so old votes must be cleared before counting.
        std::fill(votes.begin(), votes.end(), 0);
        // Each of the 100 query descriptors gives one match, so the votes of a round add up to
        // 100. On a tie max_element takes the first keyframe.
        for (const cv::DMatch& m : matches) ++votes[std::size_t(m.imgIdx)];
        benchmark::DoNotOptimize(std::max_element(votes.begin(), votes.end()));
    }
}

// ---- One update step of a synchronous manager holding about 1,000 keyframes ----------------------

void BM_ManagerUpdateStep(benchmark::State& state) {
    const Keyframes& k = keyframes(1000);
    std::vector<fq::descriptors::KeyframeDescriptors> lists;
    for (const DescriptorList& list : k.lists) {
        fq::descriptors::KeyframeDescriptors a;
        for (const Descriptor& d : list) a.push_back({d[0], d[1], d[2],  d[3],  d[4],  d[5],  d[6],  d[7],
                                                      d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]});
        lists.push_back(a);
    }
    fq::descriptors::DescriptorsIndexManager manager(false);
    const ResultLoc loc;
    int added = 0;
    manager.init(lists);
    for (auto _ : state) {
        // After 20 submissions the manager is filled again with the timer paused. The size thus
        // stays between 1,000 and 1,020, and the step time does not drift with the iteration
        // count.
        if (added == 20) {  // back to 1,000 rows
            state.PauseTiming();
            manager.init(lists);
            added = 0;
            state.ResumeTiming();
        }
        manager.submit_keyframe_descriptors(k.query, loc);
        ++added;
    }
}

}  // namespace

BENCHMARK(BM_ComputeKeyframeDescriptor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvBFMatcherWords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreQuery)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvBFMatcherVoting)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManagerUpdateStep)->Unit(benchmark::kMicrosecond);
