/*
 * Filters tracks by time and feeds moved and unmoved ones to update, checking that the per-camera
 * ranges stay in step with the list and that the flags are set even when update throws.
 */
#include "slam/frame/tracks.h"

#include "slam/cameras/multi_cameras.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The shift is along x only, so moved_px is the pixel distance itself.
Tracks::Track track(double time, float x, float moved_px, bool alive) {
    Tracks::Track t;
    t.pose.time = time;
    t.first_pixel = Eigen::Vector2f(x, 10.0f);
    t.last_pixel = t.first_pixel + Eigen::Vector2f(moved_px, 0.0f);
    t.alive = alive;
    return t;
}

TEST(Tracks, KeepLastTracksKeepsExactTimesPerCamera) {
    Tracks t;
    t.track_list = {track(1.0, 0, 0, true), track(2.0, 1, 0, true), track(2.0, 2, 0, true), track(1.0, 3, 0, true),
                    track(2.0, 4, 0, true)};
    t.ranges = {w::Range(0, 0, 0, 3), w::Range(0, 1, 3, 5)};
    // Times 1, 2, 2 and 1, 2 leave three tracks, and the ranges close up to [0, 2) and [2, 3).
    t.keep_last_tracks(2.0);
    ASSERT_EQ(t.track_list.size(), 3u);
    ASSERT_EQ(t.ranges.size(), 2u);
    EXPECT_EQ(t.ranges[0].camera, 0u);
    EXPECT_EQ(t.ranges[0].end - t.ranges[0].first, 2u);
    EXPECT_EQ(t.ranges[1].first, 2u);
    EXPECT_EQ(t.ranges[1].end, 3u);
    EXPECT_EQ(t.track_list[2].first_pixel.x(), 4.0f);
    t.keep_last_tracks(2.0000001);
    EXPECT_TRUE(t.track_list.empty());
}

TEST(Tracks, UpdateMarksMovedTracksThenRefusesAliveOnes) {
    const fq::MultiCameras_<float> rig;
    Tracks none;
    none.track_list = {track(1.0, 0, 20, false)};
    EXPECT_NO_THROW(none.update(w::PoseT(), rig));
    EXPECT_FALSE(none.track_list[0].moved);
    Tracks t;
    // A shift of 10.0 pixels does not count as moved; 10.5 does.
    t.track_list = {track(1.0, 0, 10.0f, true), track(1.0, 0, 10.5f, true)};
    try {
        t.update(w::PoseT(), rig);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), " REFAIRE TRIANGULE AND OPTIMISE AVEC fq::MultiCameras_<>");
    }
    EXPECT_FALSE(t.track_list[0].moved);
    EXPECT_TRUE(t.track_list[1].moved);
}

}  // namespace
