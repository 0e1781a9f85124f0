// The vocabulary index on real and rendered images, with the library's corner detector and patch
// descriptors on both cameras: the EuRoC excerpt and the synthetic moving room sequence.
#include "slam/loopclosure/descriptors_index.h"

#include "tests/support/euroc_rig.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using fq::descriptors::DescriptorList;
using fq::descriptors::DescriptorLists;

// The descriptors of frames [0, count) of a sequence, both cameras.
std::vector<DescriptorList> sequence_descriptors(const std::filesystem::path& mav0, std::size_t count) {
    const auto pairs = wq::test::euroc_pairs(mav0);
    EXPECT_GE(pairs.size(), count) << mav0;
    std::vector<DescriptorList> frames;
    for (std::size_t f = 0; f < std::min(count, pairs.size()); ++f) {
        DescriptorList list;
        for (const auto& image : {pairs[f].first, pairs[f].second})
            for (const w::DescriptorFACD& d : wq::test::detect_euroc_features(image).descriptors)
                list.emplace_back(Eigen::Map<const fq::descriptors::Descriptor>(d.values.data()));
        frames.push_back(std::move(list));
    }
    return frames;
}

std::filesystem::path moving_room() { return std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-10s" / "mav0"; }

// The 200 frames of the moving room, detected once per process.
const std::vector<DescriptorList>& moving_room_descriptors() {
    static const std::vector<DescriptorList> frames = sequence_descriptors(moving_room(), 200);
    return frames;
}

// Keyframes every 5th frame (0, 5, ..., last); the frames between two keyframes that rank one of
// the two first, and how many were asked.
std::pair<int, int> bracket_hits(const std::vector<DescriptorList>& frames) {
    DescriptorLists keyframes;
    for (std::size_t f = 0; f < frames.size(); f += 5) keyframes.push_back(frames[f]);
    const fq::descriptors::DescriptorsIndex index(keyframes);
    int queries = 0, hits = 0;
    for (std::size_t f = 1; f + 1 < frames.size(); ++f) {
        if (f % 5 == 0) continue;
        const auto nearest = index.find_nearest_keyframes(frames[f], 1);
        ++queries;
        hits += nearest.at(0).first == f / 5 || nearest.at(0).first == f / 5 + 1;
    }
    return {hits, queries};
}

// The camera moves through the room: the keyframes around a frame in time are the place it
// shows. Two of 40 keyframes would be hit by chance one time in twenty.
TEST(DescriptorsIndexEuroc, MovingFramesRankTheKeyframesAroundThemFirst) {
    ASSERT_TRUE(std::filesystem::exists(moving_room())) << moving_room();
    const auto [hits, queries] = bracket_hits(moving_room_descriptors());
    const double rate = double(hits) / queries;
    std::printf("moving room: %d of %d frames rank a keyframe around them first (%.3f)\n", hits, queries, rate);
    EXPECT_GE(rate, 0.7);
}

// The excerpt is recorded at rest (its ground truth moves by less than 3 mm), so all its frames
// show one place and the order among its keyframes is image noise: it is reported, not checked.
// Checked: an index holding the keyframes of the excerpt and of the rendered room tells the two
// places apart for every frame between keyframes.
TEST(DescriptorsIndexEuroc, TellsTheRecordedPlaceFromTheRenderedRoom) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    ASSERT_TRUE(std::filesystem::exists(moving_room())) << moving_room();
    const std::vector<DescriptorList> recorded = sequence_descriptors(mav0, 91);
    const std::vector<DescriptorList>& rendered = moving_room_descriptors();
    ASSERT_EQ(recorded.size(), 91u);
    const auto [hits, queries] = bracket_hits(recorded);
    std::printf("EuRoC excerpt at rest: %d of %d frames rank a keyframe around them first (%.3f)\n", hits, queries,
                double(hits) / queries);

    DescriptorLists keyframes;
    for (std::size_t f = 0; f <= 90; f += 5) keyframes.push_back(recorded[f]);  // rows 0-18
    for (std::size_t f = 0; f <= 90; f += 5) keyframes.push_back(rendered[f]);  // rows 19-37
    const fq::descriptors::DescriptorsIndex index(keyframes);
    int right = 0, asked = 0;
    for (std::size_t f = 1; f < 90; ++f) {
        if (f % 5 == 0) continue;
        asked += 2;
        right += index.find_nearest_keyframes(recorded[f], 1).at(0).first < 19;
        right += index.find_nearest_keyframes(rendered[f], 1).at(0).first >= 19;
    }
    std::printf("recorded against rendered: %d of %d frames rank a keyframe of their own place first\n", right, asked);
    EXPECT_EQ(right, asked);
}

}  // namespace
