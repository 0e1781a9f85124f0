// The extra stereo point pools on a synthetic two-camera rig: creation from stereo matches, the life
// of a track, refinement, slot reuse, identifiers (per-pool blocks), the skipped updates, the
// conversion into map points at a keyframe, the export into the local map, and the hull test.
#include "slam/stereo/more3d_points.h"

#include "slam/geometry/convex_hull.h"
#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/cameras/camera_system.h"
#include "slam/config/config.h"
#include "slam/stereo/overlap.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/text_count.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <stdexcept>

namespace {

using w::More3dPoints;

// Both thresholds are in different units. epipolar_distance applies to normalised image
// coordinates, so 0.01 is 3 pixels at the 300-pixel focal length used by Scene::project.
// INCREMENTAL_THRESHOLD is a squared pixel distance, so 4.0 means 2 pixels. With stereo false no
// new tracks start, and a test can watch the existing ones alone.
Config pool_config(bool stereo = true) {
    Config c;
    c.enable_stereo_pre_matcher = stereo;
    c.epipolar_distance = 0.01;
    c.INCREMENTAL_THRESHOLD = 4.0;
    c.stereo_matcher.min_score = 0.8f;
    return c;
}

// Points 3-6 m to the left of the builder rig, each with its own random descriptor.
struct Scene {
    // points and descriptors run in parallel: descriptors[k] belongs to points[k] in every camera
    // and frame. A stereo match between two features of one point therefore compares equal
    // descriptors.
    MultiCameras rig;
    std::vector<Eigen::Vector3d> points;
    std::vector<w::DescriptorFACD> descriptors;

    // The fixed seed repeats the same scene on each run of a build, so the lower bounds on pool
    // sizes in the tests are not left to chance.
    explicit Scene(int n, int cameras = 2, std::uint32_t seed = 5) : rig(wq::test::make_builder_rig(cameras, false)) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> ux(-1.5, 1.5), uy(3, 6), uz(-1, 1);
        std::normal_distribution<float> g(0, 1);
        for (int i = 0; i < n; ++i) {
            points.emplace_back(ux(rng), uy(rng), uz(rng));
            std::array<float, 16> v;
            for (float& x : v) x = g(rng);
            descriptors.emplace_back(v);
        }
    }

    // Every point a camera sees becomes a feature of that camera; feature_point names its point.
    ResultLoc frame(double x, double t, std::vector<int>& feature_point) const {
        // The body moves only along x and never rotates, so x is the whole motion. The pixels
        // carry no noise beyond the rounding to float.
        ResultLoc f;
        f.pose = w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(x, 0, 0)), t);
        feature_point.clear();
        for (std::size_t c = 0; c < rig.size(); ++c) {
            const CameraPose pose = rig.compose(f.pose, c);
            // Features are stored camera after camera, and each range is half open, [first, end),
            // into p2ds, descriptors and feature_point alike. If camera 0 sees 40 points, its
            // range is 0 to 40 and camera 1 starts at 40.
            const std::size_t first = f.p2ds.size();
            for (std::size_t k = 0; k < points.size(); ++k) {
                Eigen::Vector2d px;
                if (!project(pose, points[k], px)) continue;
                f.p2ds.push_back(px.cast<float>());
                f.descriptors.push_back(descriptors[k]);
                // Pushed in step with p2ds, so feature_point[j] is the scene point behind feature
                // j. The tests use this as the ground truth of the matching.
                feature_point.push_back(int(k));
            }
            f.ranges.emplace_back(0, c, first, f.p2ds.size());
        }
        // One entry per feature over all cameras. An update skips a frame whose mask has another
        // length, which two tests provoke by removing the last entry.
        f.feature_available.assign(f.p2ds.size(), true);
        return f;
    }

    // Pinhole projection with focal length 300 and centre (320, 240) in a 640 x 480 image. The
    // pose is camera-to-world, hence the transposed rotation. A camera-frame point (0.5, -0.2, 5)
    // lands at 300 * 0.1 + 320 = 350 and 300 * -0.04 + 240 = 228. px is also written when the
    // point falls outside the image, so it counts only if the result is true.
    static bool project(const CameraPose& pose, const Eigen::Vector3d& X, Eigen::Vector2d& px) {
        const Eigen::Vector3d pc = pose.R.transpose() * (X - pose.t);
        if (pc.z() < 0.1) return false;
        px = Eigen::Vector2d(300 * pc.x() / pc.z() + 320, 300 * pc.y() / pc.z() + 240);
        return px.x() >= 0 && px.y() >= 0 && px.x() < 640 && px.y() < 480;
    }

    // Leads from a track's triangulated position back to its scene point, as tracks don't carry
    // the scene index. Needs at least one point; on a tie the lower index wins.
    int nearest_point(const Eigen::Vector3d& p) const {
        int best = 0;
        for (std::size_t k = 1; k < points.size(); ++k)
            if ((points[k] - p).norm() < (points[best] - p).norm()) best = int(k);
        return best;
    }
};

// Stand-in for localisation: the feature of each camera that shows the chosen tracks' points.
void match_tracks(ResultLoc& f, const std::vector<int>& feature_point, const More3dPoints& pool, const Scene& scene,
                  const std::function<bool(const w::Track&)>& chosen, std::set<std::uint64_t> cameras = {0, 1}) {
    // Starts from an empty result, so calling this again on the same frame replaces the earlier
    // matches.
    f.more_result = {};
    for (std::size_t c = 0; c < f.ranges.size(); ++c) {
        const std::size_t first = f.more_result.obs.size();
        // A camera left out of the set still gets a range below, an empty one, so that
        // more_result.ranges keeps the same index as f.ranges.
        if (cameras.count(c)) {
            for (std::size_t i = 0; i < pool.size(); ++i) {
                if (!chosen(pool[i])) continue;
                // A track whose point this camera doesn't see finds no feature with that number
                // and adds nothing, which to the pool is a track unseen by the camera.
                const int k = scene.nearest_point(pool[i].point);
                for (std::uint64_t j = f.ranges[c].first; j < f.ranges[c].end; ++j)
                    if (feature_point[j] == k) f.more_result.add(pool[i].identifier, int(j), true);
            }
        }
        f.more_result.ranges.emplace_back(0, c, first, f.more_result.obs.size());
    }
}

// The order of the members matters: overlap is built from scene.rig, so scene must be declared
// before it. The pool's identifiers start one above the base, at 10000001.
struct PoolFixture {
    Scene scene{60};
    w::Overlap overlap{0, 1, scene.rig.cameras[0], scene.rig.cameras[1]};
    More3dPoints pool{500, 10000000};
    std::vector<int> feature_point;

    // Runs a full pool update for the camera pair 0 and 1. Frames passed in succession need
    // different times, because an update at the time of the last one is skipped.
    w::MoreInfo update(ResultLoc& f, const Config& c) {
        return pool.update_more_3d_points(scene.rig, f, c, *overlap.pre_matcher, {0, 1});
    }
};

TEST(More3dPoints, StereoTracksLiveWhileSeenAndLeaveTwoUpdatesAfter) {
    PoolFixture p;
    ResultLoc f0 = p.scene.frame(0, 0.0, p.feature_point);
    const w::MoreInfo info = p.update(f0, pool_config());
    ASSERT_GE(p.pool.size(), 25u);
    EXPECT_EQ(info.triangulated, p.pool.size());
    // Identifiers are handed out consecutively from base + 1, so with nothing removed yet the last
    // one equals the base plus the number of tracks.
    EXPECT_EQ(p.pool.last_identifier(), 10000000 + int(p.pool.size()));
    for (std::size_t i = 0; i < p.pool.size(); ++i) {
        EXPECT_EQ(p.pool[i].life, 2);
        // The triangulated point must lie within 1 mm of a scene point; only float rounding of the
        // pixels separates them.
        EXPECT_LT((p.pool[i].point - p.scene.points[p.scene.nearest_point(p.pool[i].point)]).norm(), 1e-3);
    }

    // From now on no new tracks: even identifiers are seen by both cameras, odd ones never.
    const auto even = [](const w::Track& t) { return t.identifier % 2 == 0; };
    const std::size_t created = p.pool.size();
    // Consecutive identifiers make one of the first two slots even. The size_t cast selects access
    // by slot, while More3dPointsId selects access by identifier; the watched track is followed by
    // identifier because its slot may change when others are removed.
    const int watched = p.pool[std::size_t(0)].identifier % 2 == 0 ? p.pool[std::size_t(0)].identifier
                                                                   : p.pool[std::size_t(1)].identifier;
    std::vector<int> lives;
    for (int frame = 1; frame <= 60; ++frame) {
        // The 1 cm step gives each frame a slightly new view, and the 0.1 s step keeps its time
        // different from the last update.
        ResultLoc f = p.scene.frame(0.01 * frame, 0.1 * frame, p.feature_point);
        match_tracks(f, p.feature_point, p.pool, p.scene, even);
        wq::test::SlamConsoleCapture capture(2);
        p.update(f, pool_config(false));
        EXPECT_EQ(count_of(capture.text(), " no prematcher, cannot use more 3d points"), 1);
        if (frame == 1) {
            EXPECT_EQ(p.pool.size(), created) << "unseen tracks have life 1";
            // A track starts with life 2. One update gives a net gain of 1 to a seen track and a
            // loss of 1 to an unseen one, hence 3 and 1.
            for (std::size_t i = 0; i < p.pool.size(); ++i) EXPECT_EQ(p.pool[i].life, even(p.pool[i]) ? 3 : 1);
        }
        // The second miss takes an odd track from 1 to 0, and a track without life leaves the pool
        // in that same update.
        if (frame == 2) {
            for (std::size_t i = 0; i < p.pool.size(); ++i) EXPECT_TRUE(even(p.pool[i])) << "removed at k + 2";
        }
        lives.push_back(p.pool[More3dPointsId(watched)].life);
    }
    // Life grows by one per seen frame up to a ceiling: 3 after frame 1, 49 after frame 47, and 49
    // from then on.
    for (int k = 0; k < 60; ++k) EXPECT_EQ(lives[std::size_t(k)], std::min(3 + k, 49)) << "frame " << k + 1;
    // About half the tracks have even identifiers, so a third leaves room for a few lost in
    // refinement.
    EXPECT_GT(p.pool.size(), created / 3);
}

// The frame's candidate mask has one bit per feature; features already matched to the map have
// their bit cleared, which leaves them out of new tracks but does not skip the frame.
TEST(More3dPoints, FeaturesTakenByTheMapStartNoTrackAndTheFrameIsUsed) {
    PoolFixture p;
    ResultLoc f = p.scene.frame(0, 1.0, p.feature_point);
    const w::Range camera0 = f.ranges[0];
    std::size_t free0 = 0;
    for (std::uint64_t j = camera0.first; j < camera0.end; ++j) {
        // Only camera 0 loses features, the odd-numbered ones. Camera 1 keeps all of its own, so a
        // track can be missing only because of its camera-0 feature.
        f.feature_available[j] = j % 2 == 0;
        free0 += f.feature_available[j];
    }
    const w::MoreInfo info = p.update(f, pool_config());
    EXPECT_EQ(p.pool.last_update_time(), 1.0);
    // The count of candidates in the first camera is taken after the mask is applied.
    EXPECT_EQ(info.candidates_first, free0);
    ASSERT_GE(p.pool.size(), 10u);
    for (std::size_t i = 0; i < p.pool.size(); ++i) {
        const int k = p.scene.nearest_point(p.pool[i].point);
        // Goes from the track to its scene point and on to the camera-0 feature showing that
        // point, which must be one of those left available.
        for (std::uint64_t j = camera0.first; j < camera0.end; ++j)
            if (p.feature_point[j] == k) {
                EXPECT_TRUE(f.feature_available[j]) << "a track from taken feature " << j;
            }
    }
}

TEST(More3dPoints, SkippedUpdatesLeaveThePoolUntouched) {
    PoolFixture p;
    ResultLoc f0 = p.scene.frame(0, 1.0, p.feature_point);
    p.update(f0, pool_config());
    const std::size_t size = p.pool.size();
    const int last_id = p.pool.last_identifier();
    // Each case breaks one condition of an update and names the log line it must cause. The frames
    // are built at time 1.0, the time of the first update, so the second case needs no change at
    // all.
    const struct {
        const char* line;
        std::function<void(ResultLoc&)> change;
    } cases[] = {
        {" SKIP UPDATE MORE 3D POINTS 1: 1", [](ResultLoc& f) { f.ranges.resize(1); }},
        {" SKIP UPDATE MORE 3D POINTS 2: 1 == 1", [](ResultLoc&) {}},
        {" SKIP UPDATE MORE 3D POINTS 3: ", [](ResultLoc& f) { f.feature_available.pop_back(); }},
        {" SKIP UPDATE MORE 3D POINTS: cameras 0 and 1",
         [](ResultLoc& f) {
             // Moves the frame off the last update's time, so that the equal-time rule does not
             // apply and the wrong camera is the only reason left to skip.
             f.pose.time = 2.0;
             f.ranges[1].camera = 3;
         }},
    };
    for (const auto& c : cases) {
        ResultLoc f = p.scene.frame(0.05, 1.0, p.feature_point);
        c.change(f);
        wq::test::SlamConsoleCapture capture(1);
        p.update(f, pool_config());
        EXPECT_EQ(count_of(capture.text(), c.line), 1) << c.line;
        EXPECT_EQ(p.pool.size(), size);
        EXPECT_EQ(p.pool.last_identifier(), last_id);
        EXPECT_EQ(p.pool.last_update_time(), 1.0);
        // A skipped update must not age the tracks either: each keeps its initial life of 2.
        for (std::size_t i = 0; i < p.pool.size(); ++i) EXPECT_EQ(p.pool[i].life, 2);
    }
}

TEST(More3dPoints, ACountMismatchIsLoggedOncePerEpisodeThenEveryTenSeconds) {
    PoolFixture p;
    ResultLoc first = p.scene.frame(0, 1.0, p.feature_point);
    p.update(first, pool_config());
    // Sends a fresh frame whose mask is one entry short and returns how many mismatch lines that
    // single update logged.
    const auto mismatched = [&](double t) {
        ResultLoc f = p.scene.frame(0.05, t, p.feature_point);
        f.feature_available.pop_back();
        wq::test::SlamConsoleCapture capture(1);
        p.update(f, pool_config());
        return count_of(capture.text(), " SKIP UPDATE MORE 3D POINTS 3: ");
    };
    int lines = 0;
    // The frames run from 1.05 to 6.0 s. The first logs its line and the other 99 fall within 10 s
    // of it, so they stay silent.
    for (int k = 1; k <= 100; ++k) lines += mismatched(1.0 + 0.05 * k);  // 5 s of frames
    EXPECT_EQ(lines, 1);
    // The first line came at 1.05 s, so 10.45 s have passed and a second is due. The frame at
    // 11.55 s follows that one by only 0.05 s.
    EXPECT_EQ(mismatched(11.5), 1) << "10 s after the first line";
    EXPECT_EQ(mismatched(11.55), 0);
    {
        // A valid frame ends the episode. The mismatch at 12.05 s is then logged at once, though
        // only 0.55 s have passed since the line at 11.5 s.
        ResultLoc good = p.scene.frame(0, 12.0, p.feature_point);
        wq::test::SlamConsoleCapture capture(1);
        p.update(good, pool_config());
        EXPECT_EQ(p.pool.last_update_time(), 12.0);
    }
    EXPECT_EQ(mismatched(12.05), 1) << "a new episode";
}

// Four views of a point on the optical axis of one camera, the pixels ±offset around its image.
struct FourViews {
    // Initialised in this order because camera needs rig and X needs camera. X lies 5 m along the
    // camera's viewing axis, so its image is the principal point (320, 240).
    MultiCameras rig = wq::test::make_builder_rig(2, false);
    CameraPose camera = rig.compose(fq::Transform_<double>(), 0);
    Eigen::Vector3d X = camera.t + 5 * camera.R.col(2);
    w::DescriptorFACD d;

    // The two creation views and the two tracked ones have residuals of +offset, -offset, +offset
    // and -offset in x. They balance, so refinement has no reason to move the point, and the root
    // mean square error equals offset itself.
    int add_and_track(More3dPoints& pool, float offset) {
        const Eigen::Vector2f plus(320 + offset, 240), minus(320 - offset, 240);
        const int id = pool.add(X, camera, camera, plus, minus, d, d, 0.0);
        w::Track& t = pool[More3dPointsId(id)];
        t.track(w::TrackObs{std::make_shared<const UCM>(rig.cameras[0].ucm), camera, plus, d, 0.1});
        t.track(w::TrackObs{std::make_shared<const UCM>(rig.cameras[0].ucm), camera, minus, d, 0.1});
        return id;
    }
};

TEST(More3dPoints, RefinementDropsTracksAbove1_5Pixels) {
    FourViews v;
    More3dPoints pool(10, 0);
    // The offsets sit on either side of the limit: an error of exactly 1.5 pixels is kept and 1.6
    // is dropped. With base 0 the tracks are number 1 in slot 0 and number 2 in slot 1.
    const int kept = v.add_and_track(pool, 1.5f), dropped = v.add_and_track(pool, 1.6f);
    pool.decrease_life();
    pool.optimize();
    pool.compress();
    EXPECT_TRUE(pool.is_valid_id(kept));
    EXPECT_FALSE(pool.is_valid_id(dropped));
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool[std::size_t(0)].identifier, kept);
    EXPECT_EQ(pool.id_to_indice(kept), 0);
    EXPECT_EQ(pool.compaction_count(), 1);
}

TEST(More3dPoints, SlotReuseIdentifiersAndErrors) {
    FourViews v;
    // Adds one track per entry and then overwrites its life, so slot i holds lives[i] as long as
    // the list is no longer than the capacity.
    const auto fill = [&](More3dPoints& pool, const std::vector<int>& lives) {
        for (int life : lives) {
            const int id = pool.add(v.X, v.camera, v.camera, {320, 240}, {320, 240}, v.d, v.d, 0);
            pool[More3dPointsId(id)].life = life;
        }
    };
    {
        More3dPoints pool(6, 0);
        // The pool is now full with identifiers 1 to 6. Slot 4, holding identifier 5, has the
        // lowest life, so the next track goes there instead of being refused.
        fill(pool, {3, 3, 3, 3, 1, 3});
        EXPECT_EQ(pool.older_id(), 4);
        const int id = pool.add(v.X, v.camera, v.camera, {320, 240}, {320, 240}, v.d, v.d, 0);
        EXPECT_EQ(pool.id_to_indice(id), 4);
        EXPECT_FALSE(pool.is_valid_id(5)) << "the replaced identifier left the table";
        EXPECT_EQ(pool[std::size_t(4)].life, 2);
    }
    {
        More3dPoints pool(4, 0);
        // Slots 0 and 2 are both dead, yet 2 is returned, because the search for a dead slot
        // begins at index 1.
        fill(pool, {0, 3, 0, 3});
        EXPECT_EQ(pool.older_id(), 2) << "a dead slot from index 1 on comes first";
        More3dPoints weakest(3, 0);
        fill(weakest, {1, 2, 1});
        EXPECT_EQ(weakest.older_id(), 0) << "then the weakest, earliest on ties";
        // An empty pool has no slot to offer, which is reported as -1.
        EXPECT_EQ(More3dPoints(3, 0).older_id(), -1);
    }
    {
        // The first track of the third pool of a rig with capacity 500.
        More3dPoints third(500, 10000000 + 2 * 2 * 500);
        EXPECT_EQ(third.add(v.X, v.camera, v.camera, {320, 240}, {320, 240}, v.d, v.d, 0), 10002001);
    }
    {
        // With no capacity there is neither a free slot nor one to replace. The add must fail with
        // -1 and a log line, without using up an identifier.
        More3dPoints none(0, 0);
        wq::test::SlamConsoleCapture capture(1);
        EXPECT_EQ(none.add(v.X, v.camera, v.camera, {320, 240}, {320, 240}, v.d, v.d, 0), -1);
        EXPECT_EQ(count_of(capture.text(), "Cannot add a 3D points"), 1);
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(none.last_identifier(), 0);
    }
    {
        More3dPoints pool(2, 0);
        fill(pool, {2});
        wq::test::SlamConsoleCapture capture(1);
        try {
            // Looking up an unknown identifier throws after logging it; is_valid_id is the form
            // that answers without an exception.
            pool.id_to_indice(77);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "More3dPointsId: Indice not in the table");
        }
        EXPECT_EQ(count_of(capture.text(), "More3dPointsId(77) -> 77 is not found"), 1);
        pool.reset_more_3d_points();
        EXPECT_TRUE(pool.empty());
        EXPECT_FALSE(pool.is_valid_id(1));
        // Since the counter survives a reset, the next track does not take over the identifier of
        // one just discarded.
        EXPECT_EQ(pool.last_identifier(), 1) << "the counter keeps its value";
    }
}

// Two pools of a 4-camera rig share camera 0. Far past 2 x capacity creations, the first pool's
// identifiers stay in its own block, so camera-0 matches of the second pool's tracks never update
// a track of the first.
TEST(More3dPoints, PoolsSharingACameraNeverShareIdentifiers) {
    Scene scene(40, 4);
    const int capacity = 5;
    // The blocks are adjacent: 10000001 to 10000010 for the first pool and 10000011 to 10000020
    // for the second.
    More3dPoints first(capacity, 10000000), second(capacity, 10000000 + 2 * capacity);
    const auto create = [&](More3dPoints& pool, std::size_t c, int n) {
        for (int k = 0; k < n; ++k) {
            const CameraPose pose = scene.rig.compose(fq::Transform_<double>(), c);
            // The points are given directly, so the pixels and the repeated pose are mere fillers
            // here; only identifiers and slots matter to this test.
            pool.add(scene.points[std::size_t(k)], pose, pose, {1, 1}, {1, 1}, scene.descriptors[0],
                     scene.descriptors[0], 0);
        }
    };
    create(first, 1, 2 * capacity + 2);  // the last two would be 10000011 and 10000012 without the wrap
    create(second, 2, 3);
    std::set<int> ids_first, ids_second;
    for (std::size_t i = 0; i < first.size(); ++i) ids_first.insert(first[i].identifier);
    for (std::size_t i = 0; i < second.size(); ++i) ids_second.insert(second[i].identifier);
    // The identifiers must stay distinct after the wrap. With equal lives it is slot 0 that gets
    // replaced, so 10000002 to 10000005 are still held in the other slots when the counter returns
    // to the start of the block, and it may not hand out one of those again.
    EXPECT_EQ(ids_first.size(), std::size_t(capacity));
    EXPECT_GE(*ids_first.begin(), 10000001);
    EXPECT_LE(*ids_first.rbegin(), 10000000 + 2 * capacity);
    EXPECT_EQ(ids_second, (std::set<int>{10000011, 10000012, 10000013}));

    // Camera 0 of the frame sees the second pool's three tracks.
    std::vector<int> feature_point;
    ResultLoc f = scene.frame(0, 1.0, feature_point);
    f.more_result = {};
    for (std::size_t c = 0; c < 4; ++c) {
        const std::size_t begin = f.more_result.obs.size();
        // All three tracks are matched to the same camera-0 feature. This is enough, as the test
        // looks only at which pool accepts the identifiers. The other cameras get empty ranges.
        if (c == 0)
            for (int id : ids_second) f.more_result.add(id, int(f.ranges[0].first), true);
        f.more_result.ranges.emplace_back(0, c, begin, f.more_result.obs.size());
    }
    // Both pools read the same camera-0 matches. The first must recognise none of them, and the
    // second records one observation per track, because camera 2 has no match to add.
    first.update_tracking(scene.rig, f, {0, 1});
    second.update_tracking(scene.rig, f, {0, 2});
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(first[i].latest.empty()) << first[i].identifier;
    for (std::size_t i = 0; i < second.size(); ++i) EXPECT_EQ(second[i].latest.size(), 1u);
}

// The keyframe's frame sees the tracks; keypoints maps its features to map 2-D points.
TEST(More3dPoints, ConversionIntoMapPointsAtAKeyframe) {
    PoolFixture p;
    ResultLoc f0 = p.scene.frame(0, 0.0, p.feature_point);
    p.update(f0, pool_config());
    ASSERT_GE(p.pool.size(), 6u);
    // Keep six tracks: A neither linked, B one linked, C both linked, D seen only by camera a,
    // E without keypoint entry, F after E.
    while (p.pool.size() > 6) {
        // Killing the last track and compressing shrinks the pool by one and leaves the earlier
        // slots in place, so the loop ends with the first six tracks in slots 0 to 5.
        p.pool[p.pool.size() - 1].life = 0;
        p.pool.compress();
    }
    std::vector<int> ids;
    for (std::size_t i = 0; i < 6; ++i) ids.push_back(p.pool[i].identifier);

    const double T = 0.5;
    ResultLoc f = p.scene.frame(0.02, T, p.feature_point);
    match_tracks(f, p.feature_point, p.pool, p.scene, [](const w::Track&) { return true; });
    // D: drop its camera-b match.
    auto& obs = f.more_result.obs;
    // An identifier of -5 belongs to no track, so the match is lost while its entry stays. Erasing
    // the entry would shift the ranges.
    const w::Range rb = f.more_result.ranges[1];
    for (std::uint64_t k = rb.first; k < rb.end; ++k)
        if (obs[k].i3d == ids[3]) obs[k].i3d = -5;

    Solution map;
    map.cameras = p.scene.rig;
    map.poses.push_back(f.pose);
    std::map<int, int> keypoints;
    // Every feature becomes a 2-D point of the map, and keypoints translates the frame's feature
    // index into the map's index.
    for (std::size_t j = 0; j < f.p2ds.size(); ++j) keypoints[int(j)] = map.add(f.p2ds[j], f.descriptors[j]);
    // Gives the frame's feature matched to a track on one side of the pair, or -1 if that side has
    // no match, as for D on side 1.
    const auto feature_of = [&](int id, std::size_t side) {
        const w::Range r = f.more_result.ranges[side];
        for (std::uint64_t k = r.first; k < r.end; ++k)
            if (obs[k].i3d == id) return obs[k].i2d;
        return -1;
    };
    // B: its camera-a feature already sees map point 0; C: both features see points 0 and 1.
    map.add(Eigen::Vector3d(0, 5, 0));
    map.add(Eigen::Vector3d(1, 5, 0));
    // Gives each of the two map points its own list of 2-D observations before links are added.
    map.i3d_to_i2d.resize(2);
    map.add_2d_to_3d(keypoints.at(feature_of(ids[1], 0)), 0);
    map.add_2d_to_3d(keypoints.at(feature_of(ids[2], 0)), 0);
    map.add_2d_to_3d(keypoints.at(feature_of(ids[2], 1)), 1);
    // E still has matches in both cameras, but the lookup of its second feature in keypoints now
    // fails. The exception is caught and logged inside the call and ends the conversion there: A
    // to D are already handled, F is never reached.
    keypoints.erase(feature_of(ids[4], 1));

    wq::test::SlamConsoleCapture capture(1);
    p.pool.update_tracking_and_add_stereo(map, keypoints, f, pool_config(), {0, 1});
    EXPECT_EQ(count_of(capture.text(), "exception while searching more features in map"), 1);

    const int ia = keypoints.at(feature_of(ids[0], 0)), ja = keypoints.at(feature_of(ids[0], 1));
    // The map held points 0 and 1, so the new one has index 2. Its observations are listed with
    // camera a first.
    ASSERT_EQ(map.p3ds.size(), 3u) << "only A became a new point";
    EXPECT_EQ(map.i2d_to_i3d[std::size_t(ia)], 2);
    EXPECT_EQ(map.i2d_to_i3d[std::size_t(ja)], 2);
    EXPECT_EQ(map.i3d_to_i2d[2], (std::vector<std::int32_t>{ia, ja}));
    EXPECT_EQ(map.p3ds[2], p.pool[p.pool.id_to_indice(ids[0])].point);
    const int jb = keypoints.at(feature_of(ids[1], 1));
    EXPECT_EQ(map.i2d_to_i3d[std::size_t(jb)], 0) << "B joins the point of its other feature";
    // Point 0 is seen by B's camera-a feature, C's camera-a feature and now B's camera-b feature.
    // C's features see two different points, and the conversion does not merge them.
    EXPECT_EQ(map.i3d_to_i2d[0].size(), 3u);
    EXPECT_EQ(map.i3d_to_i2d[1].size(), 1u) << "C unchanged";
    EXPECT_LT(map.i2d_to_i3d[std::size_t(keypoints.at(feature_of(ids[3], 0)))], 0) << "D seen by camera a only";
    EXPECT_LT(map.i2d_to_i3d[std::size_t(keypoints.at(feature_of(ids[5], 0)))], 0) << "F after the failed lookup";
}

TEST(More3dPoints, ExportPerCameraDropsPointsBehindTheCamera) {
    FourViews v;
    More3dPoints pool(10, 0);
    // Different descriptors for the two creation views show which one is exported for which
    // camera.
    w::DescriptorFACD d0(std::array<float, 16>{1}), d1(std::array<float, 16>{0, 1});
    const CameraPose c0 = v.rig.compose(fq::Transform_<double>(), 0), c1 = v.rig.compose(fq::Transform_<double>(), 1);
    // The builder cameras look along +y, so y = 4 is in front of both and y = -4 behind both.
    const int front = pool.add(Eigen::Vector3d(0, 4, 0), c0, c1, {1, 1}, {2, 2}, d0, d1, 0);
    const int behind = pool.add(Eigen::Vector3d(0, -4, 0), c0, c1, {1, 1}, {2, 2}, d0, d1, 0);
    const int strong = pool.add(Eigen::Vector3d(0.5, 5, 0.2), c0, c1, {1, 1}, {2, 2}, d0, d1, 0);
    // Life 3 makes this track's exported flag true, while a new track with life 2 exports false.
    // The dead track below is not exported at all.
    pool[More3dPointsId(strong)].life = 3;
    const int dead = pool.add(Eigen::Vector3d(0, 4, 0.1), c0, c1, {1, 1}, {2, 2}, d0, d1, 0);
    pool[More3dPointsId(dead)].life = 0;
    ASSERT_NE(behind, -1);

    LocalBase local;
    local.local_map.cameras = create_camera_system<float>(v.rig);
    ResultLoc frame;
    pool.add_more_3d_points(local, frame, {0, 1});
    const auto& m = local.more_points;
    // Two of the four tracks survive per camera, giving entries 0 to 2 for camera 0 and 2 to 4 for
    // camera 1. Each track therefore appears twice, and entry 2 is the first to carry the second
    // descriptor.
    EXPECT_EQ(m.ranges, (std::vector<w::Range>{{0, 0, 0, 2}, {0, 1, 2, 4}}));
    EXPECT_EQ(m.ids, (std::vector<More3dPointsId>{More3dPointsId(front), More3dPointsId(strong),
                                                  More3dPointsId(front), More3dPointsId(strong)}));
    EXPECT_EQ(m.flags, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(m.descriptors[0].values, d0.values);
    EXPECT_EQ(m.descriptors[2].values, d1.values);
    EXPECT_EQ(m.p3ds[1], Eigen::Vector3f(0.5f, 5, 0.2f));

    // The hull-restricted form drops the points projecting inside a polygon.
    LocalBase hull;
    hull.local_map.cameras = local.local_map.cameras;
    // A closed polygon, its first vertex repeated at the end, that reaches beyond the 640 x 480
    // image on all sides, so no projected point can lie outside it.
    const w::Points2f everything{{-1, -1}, {700, -1}, {700, 500}, {-1, 500}, {-1, -1}};
    pool.add_more_3d_points_with_hull_restriction(hull, frame, {0, 1}, {everything});
    EXPECT_TRUE(hull.more_points.p3ds.empty());
    // Each camera keeps its range even when every point is dropped, so ranges can still be indexed
    // by camera.
    EXPECT_EQ(hull.more_points.ranges.size(), 2u);
    // Without polygons nothing is restricted, and the two live tracks in front appear once for
    // each of the two cameras.
    pool.add_more_3d_points_with_hull_restriction(hull, frame, {0, 1}, {});
    EXPECT_EQ(hull.more_points.p3ds.size(), 4u);
}

TEST(ConvexHull, OutsideTest) {
    const w::Points2f square{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    // Two vertices enclose no area, so even a point on the segment counts as outside.
    const w::Points2f segment{{0, 0}, {1, 0}};
    EXPECT_TRUE(convex_hull::outside(segment, {0.5f, 0}));
    EXPECT_FALSE(convex_hull::outside(square, {0.5f, 0.5f}));
    EXPECT_FALSE(convex_hull::outside(square, {0.9f, 0.1f}));
    // One point beyond each of the four sides, so a test that left out any edge would fail.
    for (const Eigen::Vector2f& q : {Eigen::Vector2f(2, 0.5f), Eigen::Vector2f(-0.5f, 0.5f),
                                    Eigen::Vector2f(0.5f, 1.5f), Eigen::Vector2f(0.5f, -0.2f)})
        EXPECT_TRUE(convex_hull::outside(square, q)) << q.transpose();
    // The angle is in degrees and is measured at the second argument; measured at either of the
    // others it would be 45.
    EXPECT_NEAR(convex_hull::angle({1, 0}, {0, 0}, {0, 1}), 90.0, 1e-9);
}

}  // namespace
