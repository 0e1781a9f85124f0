// ResultLoc::detect_new_features: tracks from the initial detection, and new corners detected away
// from the frame's features and alive tracks.
#include "slam/frame/result.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Draws a mosaic of 7 x 7 pixel blocks in random greys, so corners arise where blocks meet. The
// same seed gives the same image.
fqMat blocks_image(int w, int h, unsigned seed) {
    // The array deleter is passed explicitly because a shared_ptr to a single element would
    // otherwise release the array with plain delete.
    auto pixels = std::shared_ptr<std::uint8_t>(new std::uint8_t[std::size_t(w * h)], std::default_delete<std::uint8_t[]>());
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grey(0, 255);
    // The extra column and row hold the cut-off blocks at the right and bottom edges: 320 x 240
    // needs 46 x 35 blocks. Pixel (15, 8) takes block 1 * 46 + 2 = 48.
    std::vector<int> blocks(std::size_t((w / 7 + 1) * (h / 7 + 1)));
    for (int& b : blocks) b = grey(rng);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels.get()[y * w + x] = std::uint8_t(blocks[std::size_t((y / 7) * (w / 7 + 1) + x / 7)]);
    return fqMat(h, w, 0, pixels);
}

// Builds a result in tracking mode with two cameras, each with its own image and five features.
// Their x runs from 40 to 240 in steps of 50, at y = 60 for camera 0 and y = 80 for camera 1.
ResultLoc tracking_result() {
    ResultLoc r;
    r.config.tracking_mode = true;
    r.config.loc_detection.width = 320;
    r.config.loc_detection.height = 240;
    r.config.loc_detection.threshold = 10;
    r.config.loc_detection.target = 400;
    r.pose.time = 3.0;
    for (std::uint64_t c = 0; c < 2; ++c) {
        w::Frame f;
        f.image = blocks_image(320, 240, unsigned(c + 1));
        f.index = c;
        r.frames.frames.push_back(f);
        const std::size_t first = r.p2ds.size();
        for (int k = 0; k < 5; ++k) {
            r.p2ds.emplace_back(40.0f + 50.0f * float(k), 60.0f + 20.0f * float(c));
            r.descriptors.emplace_back();
        }
        // The features of both cameras lie in one vector, so the ranges are 0 to 5 and 5 to 10.
        // Range c belongs to camera c, which later checks use for indexing.
        r.ranges.emplace_back(0, c, first, r.p2ds.size());
    }
    return r;
}

TEST(ResultLocNewFeatures, OnlyInTrackingModeAndOncePerReset) {
    ResultLoc off = tracking_result();
    off.config.tracking_mode = false;
    EXPECT_EQ(off.detect_new_features(), 0);
    EXPECT_TRUE(off.tracks.track_list.empty());

    ResultLoc r = tracking_result();
    testing::internal::CaptureStdout();
    // Two cameras with five features each give ten tracks, one per feature.
    EXPECT_EQ(r.detect_new_features(), 10);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" RE-USE DETECTION from initial detector, INITIAL CASE "),
              std::string::npos);
    ASSERT_EQ(r.tracks.ranges.size(), 2u);
    EXPECT_EQ(r.tracks.ranges[1].camera, 1u);
    EXPECT_EQ(r.tracks.ranges[1].end - r.tracks.ranges[1].first, 5u);
    for (const auto& t : r.tracks.track_list) {
        EXPECT_EQ(t.pose.time, 3.0);
        // A new track has not moved yet, so its first and last pixels coincide.
        EXPECT_EQ(t.first_pixel, t.last_pixel);
        EXPECT_TRUE(t.alive);
    }
    // Nothing has been reset since the first call, so the second adds no track.
    EXPECT_EQ(r.detect_new_features(), 0);
    r.reset_all_except_pose();
    // Tracking mode and frames are set again after the reset, so the zero below comes from the
    // missing features and not from the mode being off or from absent images.
    r.config.tracking_mode = true;
    r.frames = tracking_result().frames;
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.detect_new_features(), 0);  // no feature left: an empty initial case
    testing::internal::GetCapturedStdout();
}

TEST(ResultLocNewFeatures, NewCornersKeepAwayFromFeaturesAndTracks) {
    ResultLoc r = tracking_result();
    // With this set, the call searches the images for corners instead of turning the existing
    // features into tracks.
    r.features_deferred = 1;
    // One alive and one dead track of camera 0.
    Tracks::Track alive, dead;
    alive.first_pixel = alive.last_pixel = Eigen::Vector2f(200, 200);
    dead.first_pixel = dead.last_pixel = Eigen::Vector2f(100, 200);
    dead.alive = false;
    r.tracks.track_list = {alive, dead};
    // Only camera 0 has a track range beforehand. Camera 1 must gain its own during the call,
    // hence the two ranges expected below.
    r.tracks.ranges = {w::Range(0, 0, 0, 2)};
    testing::internal::CaptureStdout();
    const std::int32_t n = r.detect_new_features();
    testing::internal::GetCapturedStdout();
    EXPECT_GT(n, 10);
    ASSERT_EQ(r.tracks.ranges.size(), 2u);
    const w::Range& r0 = r.tracks.ranges[0];
    // The alive track comes first, the dead one is gone.
    EXPECT_EQ(r.tracks.track_list[r0.first].last_pixel, Eigen::Vector2f(200, 200));
    for (std::size_t k = r0.first; k < r0.end; ++k) EXPECT_NE(r.tracks.track_list[k].last_pixel, Eigen::Vector2f(100, 200));
    std::size_t made = 0;
    for (const w::Range& tr : r.tracks.ranges)
        for (std::size_t k = tr.first; k < tr.end; ++k) {
            const auto& t = r.tracks.track_list[k];
            // The surviving track is recognised by its pixel and skipped, since it is not a new
            // detection.
            if (t.last_pixel == Eigen::Vector2f(200, 200)) continue;
            ++made;
            EXPECT_EQ(t.pose.time, 3.0);
            // Distances are measured only to features of the same camera, because pixels of
            // different images are not comparable.
            for (std::size_t j = r.ranges[tr.camera].first; j < r.ranges[tr.camera].end; ++j)
                EXPECT_GE((t.first_pixel - r.p2ds[j]).norm(), 9.0f);  // the feature's tiles are masked
            // Each new track is compared with those before it in its range, including the
            // surviving one, so every pair is checked once.
            for (std::size_t j = tr.first; j < k; ++j)
                EXPECT_GE((t.first_pixel - r.tracks.track_list[j].last_pixel).norm(), 2.0f);
        }
    EXPECT_GT(made, 8u);
    // The returned number may exceed the tracks counted here but never fall below them.
    EXPECT_LE(made, std::size_t(n));
}

// A camera without an image this time detects nothing but keeps its alive tracks.
TEST(ResultLocNewFeatures, ACameraWithoutImageKeepsItsAliveTracks) {
    ResultLoc r = tracking_result();
    r.features_deferred = 1;
    r.frames.frames[1].image = fqMat();
    Tracks::Track alive;
    alive.first_pixel = alive.last_pixel = Eigen::Vector2f(150, 120);
    r.tracks.track_list = {alive};
    // The single range names camera 1, the one whose image was just emptied, while camera 0 still
    // has an image and no track.
    r.tracks.ranges = {w::Range(0, 1, 0, 1)};
    testing::internal::CaptureStdout();
    r.detect_new_features();
    testing::internal::GetCapturedStdout();
    // Stays false if no range for camera 1 comes back, a case in which the loop alone would check
    // nothing.
    bool kept = false;
    for (const w::Range& tr : r.tracks.ranges) {
        if (tr.camera != 1) continue;
        // Exactly one track: the old one is neither dropped nor joined by a new detection.
        ASSERT_EQ(tr.end - tr.first, 1u);
        kept = r.tracks.track_list[tr.first].last_pixel == Eigen::Vector2f(150, 120);
    }
    EXPECT_TRUE(kept);
}

}  // namespace
