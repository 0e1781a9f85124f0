/*
 * Tests the result records of localisation: their default values, their ring buffers, copying,
 * step timing and the judgements made from inlier counts. Most copy checks start from filled(),
 * which gives members recognisable values, and then alter the copy and look at the source again.
 * The timing tests cover a result with no table, one with a table, and two copies that share one
 * table across threads. Objects that a result only points to live in a Pointees or on the test's
 * stack and must outlive the result.
 */
#include "slam/algo/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

namespace w {
// Empty definitions are enough here: Pointees holds objects of these types, which needs complete
// types, while the tests compare only their addresses.
struct PlanarSurface {};
struct HPlan {};
}  // namespace w

namespace {

// Sixteen zeroed bytes, enough for one 4x4 image with a byte per pixel. Memory from new[] must be
// released with delete[], hence the array deleter.
std::shared_ptr<const std::uint8_t> make_pixels() {
    return std::shared_ptr<const std::uint8_t>(new std::uint8_t[16](), std::default_delete<std::uint8_t[]>());
}

// The id is repeated in capture_id, in the time and in the point's x, so a test can tell which set
// it is looking at after a ring has dropped some. Both frames share the one pixel buffer.
w::Frames frame_set(std::int64_t id, const std::shared_ptr<const std::uint8_t>& pixels) {
    w::Frames set;
    set.capture_id = id;
    for (int c = 0; c < 2; ++c) {
        w::Frame f;
        f.image = fqMat(4, 4, 0, pixels);
        f.index = std::uint64_t(c);
        f.points.emplace_back(float(id), float(c));
        f.time = double(id);
        set.frames.push_back(f);
    }
    return set;
}

// The time doubles as the sample's identity in the ring tests.
ImuData imu_at(double t) {
    ImuData s;
    s.time = t;
    s.gyro = Eigen::Vector3d(t, 0, 0);
    return s;
}

// Owns what a ResultLoc refers to through its non-owning pointers. Declare it before the results
// that use it, so that it is destroyed after them.
struct Pointees {
    std::vector<std::set<std::uint64_t>> point_ids;
    std::vector<w::PlanarSurface> planes;
    w::HPlan ground;
    TimingTable timings;
    int opaque = 0;
};

// A result with every kind of member off its default: vectors, frame sets, rings, config,
// function objects, pointers.
ResultLoc filled(Pointees& p, const std::shared_ptr<const std::uint8_t>& pixels) {
    ResultLoc r;
    r.frames = frame_set(1, pixels);
    r.p2ds.emplace_back(1.0f, 2.0f);
    r.descriptors.emplace_back(std::array<float, 16>{1, 2, 3});
    r.ranges.emplace_back(0, 0, 0, 1);
    r.matched_p3ds.emplace_back(1.0f, 2.0f, 3.0f);
    r.i3ds = {4, 5};
    r.i2ds = {0, 1};
    r.cameras.cameras.emplace_back(fq::Transform_<float>(), nullptr);
    r.pose.t = Eigen::Vector3d(1, 2, 3);
    r.pose.time = 10;
    r.pre_int.Dv = Eigen::Vector3d(1, 1, 1);
    r.map_id = {7, 8};
    r.point_pairs.emplace_back(Eigen::Vector2f(1, 1), Eigen::Vector2f(2, 2));
    r.config.min_inlier_to_be_localized = 33;
    r.config.device_uuid = "source";
    r.tracks.track_list.emplace_back();
    // Four sets go into a ring of 3, so set 1 is dropped and 2, 3 and 4 remain. The next line does
    // the same with 2600 samples in a ring of 2500: times 0 to 99 are lost.
    for (std::int64_t id = 1; id <= 4; ++id) r.frames_buffer.push_back(frame_set(id, pixels));
    for (int i = 0; i < 2600; ++i) r.imu_buffer.push_back(imu_at(i));
    // One observation pairing 3D index 10,000,002 with 2D index 3; CopyTable reads both back
    // through i3ds() and i2ds().
    r.more_result.add(10'000'002, 3, true);
    r.index_sets.push_back({1, 2});
    r.new_p3ds.emplace_back(1.0f, 1.0f, 1.0f);
    r.images.push_back(fqMat(4, 4, 0, pixels));
    r.feature_available = {true, false};
    r.nb_inliers = 40;
    r.gyro_bias = Bias3d(Eigen::Vector3d(0.1, 0.2, 0.3));
    r.pre_int_bias.dt = 0.5;
    r.opaque = &p.opaque;
    r.plane_point_ids = &p.point_ids;
    r.planes = &p.planes;
    r.ground_plane = &p.ground;
    r.timings = &p.timings;
    r.aux_p3ds_a.emplace_back(1, 2, 3);
    // Returns true so that a copy can be tested by calling it, beyond being merely non-empty.
    r.try_lock_map_update = [] { return true; };
    r.matches_1.resize(2);
    r.matches_1[0].emplace_back(Eigen::Vector2f(1, 1), Eigen::Vector2f(2, 2));
    r.local_keyframes = {1, 2, 3};
    r.local_keyframe_poses.resize(3);
    r.timing.try_emplace("own", "own");
    return r;
}

TEST(ResultLoc, DefaultConstruction) {
    const ResultLoc r;
    EXPECT_EQ(r.link_seq, 1u);
    EXPECT_EQ(r.loc_status, 1);
    for (const w::PoseT* pose : {&r.pose, &r.previous_pose, &r.prior_pose, &r.lost_reference_pose}) {
        EXPECT_EQ(pose->R, Eigen::Matrix3d::Identity());
        EXPECT_EQ(pose->t, Eigen::Vector3d::Zero());
        EXPECT_EQ(pose->time, -1.0);
    }
    // The capacities are there from construction, before anything is pushed; the ring tests rely
    // on 3 and 2500.
    EXPECT_EQ(r.frames_buffer.capacity(), 3u);
    EXPECT_EQ(r.imu_buffer.capacity(), 2500u);
    EXPECT_TRUE(r.frames_buffer.empty() && r.imu_buffer.empty());
    EXPECT_TRUE(r.p2ds.empty() && r.point_pairs.empty() && r.matches_1.empty() && r.images.empty() &&
                r.tracks.track_list.empty() && r.more_result.obs.empty() && r.timing.empty());
    EXPECT_EQ(r.opaque, nullptr);
    EXPECT_EQ(r.plane_point_ids, nullptr);
    EXPECT_EQ(r.planes, nullptr);
    EXPECT_EQ(r.ground_plane, nullptr);
    EXPECT_EQ(r.timings, nullptr);
    // Adding the counters up checks several defaults in one expectation; a failure here does not
    // tell which of them is off.
    EXPECT_EQ(r.nb_inliers + r.reference_size + r.link_id, 0u);
    EXPECT_EQ(r.lost_count + r.nb_matches + r.reloc_mode + r.map_index + r.jump_count, 0);
    EXPECT_EQ(r.pose_set + r.map_initialized + r.features_deferred + r.device_static, 0);
    EXPECT_EQ(r.pre_int_imu.R, Eigen::Matrix3d::Identity());
    EXPECT_EQ(r.pre_int_odo.dt, -1.0);
    EXPECT_EQ(r.gyro_bias, Eigen::Vector3d::Zero());
    // A function object converts to false while it holds no target, so this passes only if all
    // three hooks are empty.
    EXPECT_FALSE(r.lock_map_update || r.unlock_map_update || r.try_lock_map_update);
    EXPECT_EQ(r.config.min_inlier_to_be_localized, Config().min_inlier_to_be_localized);
}

TEST(ResultLoc, RingsOverwriteTheirOldestElement) {
    Pointees p;
    const auto pixels = make_pixels();
    const ResultLoc r = filled(p, pixels);
    ASSERT_EQ(r.frames_buffer.size(), 3u);
    // Index 0 is the oldest element kept and the last index the newest, so the order of insertion
    // survives the overwriting.
    EXPECT_EQ(r.frames_buffer[0].capture_id, 2);
    EXPECT_EQ(r.frames_buffer[2].capture_id, 4);
    ASSERT_EQ(r.imu_buffer.size(), 2500u);
    EXPECT_EQ(r.imu_buffer.front().time, 100.0);
    EXPECT_EQ(r.imu_buffer.back().time, 2599.0);
    EXPECT_EQ(r.imu_buffer.capacity(), 2500u);
}

// Copy construction and copy assignment give the same copy: deep everywhere except the five
// non-owning pointers, which keep pointing at the source's objects.
TEST(ResultLoc, CopyTable) {
    Pointees p;
    const auto pixels = make_pixels();
    const ResultLoc source = filled(p, pixels);
    // Constructed first and assigned on the next line, so that the assignment operator runs;
    // initialising it from source directly would call the copy constructor again.
    ResultLoc assigned;
    assigned = source;
    ResultLoc constructed(source);
    // Both copies go through the same checks and the same writes, and the trace names the one that
    // failed.
    for (ResultLoc* copy : {&constructed, &assigned}) {
        SCOPED_TRACE(copy == &constructed ? "copy construction" : "copy assignment");
        EXPECT_EQ(copy->opaque, &p.opaque);
        EXPECT_EQ(copy->plane_point_ids, &p.point_ids);
        EXPECT_EQ(copy->planes, &p.planes);
        EXPECT_EQ(copy->ground_plane, &p.ground);
        EXPECT_EQ(copy->timings, &p.timings);

        ASSERT_EQ(copy->frames_buffer.size(), 3u);
        // The copied ring starts at set 2, as the source does, so the logical order is kept and
        // not just the contents.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(copy->frames_buffer[i].capture_id, 2 + i);
        EXPECT_EQ(copy->frames_buffer.capacity(), 3u);
        EXPECT_EQ(copy->imu_buffer.capacity(), 2500u);
        EXPECT_EQ(copy->imu_buffer.front().time, 100.0);
        EXPECT_EQ(copy->config.min_inlier_to_be_localized, 33u);
        EXPECT_EQ(copy->config.device_uuid, "source");
        EXPECT_EQ(copy->pose, source.pose);
        EXPECT_EQ(copy->map_id, source.map_id);
        EXPECT_EQ(copy->gyro_bias, source.gyro_bias);
        EXPECT_EQ(copy->pre_int_bias.dt, 0.5);
        EXPECT_EQ(copy->nb_inliers, 40u);
        EXPECT_EQ(copy->more_result.i3ds(), std::vector<std::int32_t>{10'000'002});
        EXPECT_EQ(copy->more_result.i2ds(), std::vector<std::int32_t>{3});
        // Asserted before the call on the next line, because calling an empty std::function
        // throws.
        ASSERT_TRUE(bool(copy->try_lock_map_update));
        EXPECT_TRUE(copy->try_lock_map_update());
        // Images share their pixels; the frame records around them are the copy's own.
        EXPECT_EQ(copy->frames.frames[0].image.data, source.frames.frames[0].image.data);

        // Writing the copy leaves the source alone.
        copy->frames.frames[0].points[0].x() = -1;
        copy->frames_buffer[0].frames[0].time = -1;
        // The copy's ring is full, so this push also overwrites its oldest set. If the two rings
        // shared storage, the source's newest set would no longer be 4.
        copy->frames_buffer.push_back(frame_set(9, pixels));
        copy->imu_buffer.push_back(imu_at(9999));
        copy->p2ds[0].x() = -1;
        copy->descriptors[0].values[0] = -1;
        copy->matched_p3ds[0].x() = -1;
        copy->i3ds[0] = 0;
        copy->cameras.cameras[0].t.x() = -1;
        copy->pre_int.Dv.x() = -1;
        copy->point_pairs[0].first.x() = -1;
        copy->config.device_uuid = "copy";
        copy->tracks.track_list[0].alive = false;
        copy->more_result.add(1, 1, false);
        copy->index_sets[0].insert(3);
        copy->new_p3ds[0].x() = -1;
        copy->images.clear();
        copy->feature_available[0] = false;
        copy->aux_p3ds_a[0].x() = -1;
        copy->matches_1[0][0].first.x() = -1;
        copy->local_keyframes[0] = 0;
        copy->local_keyframe_poses[0].time = 5;
        copy->timing.clear();
    }
    // Checked after the loop, when both copies have been altered: each value must still be the one
    // filled() stored.
    EXPECT_EQ(source.frames.frames[0].points[0].x(), 1.0f);
    EXPECT_EQ(source.frames_buffer[0].frames[0].time, 2.0);
    EXPECT_EQ(source.frames_buffer.back().capture_id, 4);
    EXPECT_EQ(source.imu_buffer.back().time, 2599.0);
    EXPECT_EQ(source.p2ds[0].x(), 1.0f);
    EXPECT_EQ(source.descriptors[0].values[0], 1.0f);
    EXPECT_EQ(source.matched_p3ds[0].x(), 1.0f);
    EXPECT_EQ(source.i3ds[0], 4u);
    EXPECT_EQ(source.cameras.cameras[0].t.x(), 0.0f);
    EXPECT_EQ(source.pre_int.Dv.x(), 1.0);
    EXPECT_EQ(source.point_pairs[0].first.x(), 1.0f);
    EXPECT_EQ(source.config.device_uuid, "source");
    EXPECT_TRUE(source.tracks.track_list[0].alive);
    EXPECT_EQ(source.more_result.obs.size(), 1u);
    EXPECT_EQ(source.index_sets[0].size(), 2u);
    EXPECT_EQ(source.new_p3ds[0].x(), 1.0f);
    EXPECT_EQ(source.images.size(), 1u);
    EXPECT_TRUE(source.feature_available[0]);
    EXPECT_EQ(source.aux_p3ds_a[0].x(), 1.0);
    EXPECT_EQ(source.matches_1[0][0].first.x(), 1.0f);
    EXPECT_EQ(source.local_keyframes[0], 1u);
    // filled() only resized this vector, so the expected time is the -1 of a default pose, not the
    // 5 written to the copies.
    EXPECT_EQ(source.local_keyframe_poses[0].time, -1.0);
    EXPECT_EQ(source.timing.size(), 1u);
}

// The same deep-copy check for the base type by itself: changing a point and clearing the ranges
// of the copy must not reach the source.
TEST(Result, CopyIsDeep) {
    Result source;
    source.p2ds.emplace_back(1.0f, 1.0f);
    source.inlier_ranges.emplace_back(0, 1, 0, 1);
    source.last_velocity = Eigen::Vector3d(1, 2, 3);
    source.p3d_error_floor = 2.5f;
    Result copy(source);
    EXPECT_EQ(copy.last_velocity, source.last_velocity);
    EXPECT_EQ(copy.p3d_error_floor, 2.5f);
    copy.p2ds[0].x() = -1;
    copy.inlier_ranges.clear();
    EXPECT_EQ(source.p2ds[0].x(), 1.0f);
    EXPECT_EQ(source.inlier_ranges.size(), 1u);
    // The base times nothing and needs no table.
    source.tic("a");
    source.toc("a");
}

TEST(ResultLoc, TimingWithAndWithoutTable) {
    ResultLoc r;
    r.tic("step");
    r.toc("step");
    // Without a table tic and toc do nothing that can be read back, and dt answers -1. With a
    // table, a step it does not know gives 0 instead, as the last expectation of this test shows.
    EXPECT_EQ(r.dt("step"), -1.0);

    TimingTable table;
    r.timings = &table;
    // The calls through the base reference must reach ResultLoc's versions. If they ran the base's
    // own, which time nothing, the count below would be 1 and not 2.
    Result& base = r;
    base.tic("step");  // dispatches to the result's table
    base.toc("step");
    // This overload takes the start time from the caller, which lets the test check the recorded
    // last_tick exactly.
    r.tic("step", 12.0);
    r.toc("step");
    const auto steps = table.snapshot();
    ASSERT_EQ(steps.count("step"), 1u);
    EXPECT_EQ(steps.at("step").count, 2.0);
    EXPECT_EQ(steps.at("step").last_tick, 12.0);
    EXPECT_EQ(r.dt("step"), steps.at("step").last);
    EXPECT_GE(r.dt("step"), 0.0);
    EXPECT_EQ(r.dt("never"), 0.0);
}

// Two copies of one result time overlapping steps on two threads in the one shared table.
TEST(ResultLocTiming, CopiesOnTwoThreads) {
    TimingTable table;
    ResultLoc loop_result;
    loop_result.timings = &table;
    // The copy carries the same table pointer, so steps timed through either object land in one
    // table.
    const ResultLoc job_result = loop_result;
    constexpr int kPairs = 10'000;
    // The result is taken by value, so each thread works on its own copy and the table is the only
    // thing they share.
    auto run = [kPairs](ResultLoc r, const char* own) {
        for (int i = 0; i < kPairs; ++i) {
            // Odd rounds use the shared name and even rounds the thread's own: 5,000 each per
            // thread. The table must therefore end with 5,000 for "a", 5,000 for "b" and 10,000
            // for "shared"; a lost update would lower a count.
            const char* name = i % 2 ? "shared" : own;
            r.tic(name);
            r.toc(name);
        }
    };
    std::thread a(run, loop_result, "a");
    std::thread b(run, job_result, "b");
    // Both threads must be finished before the snapshot, otherwise the counts would not be final.
    a.join();
    b.join();
    const auto steps = table.snapshot();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps.at("a").count, kPairs / 2);
    EXPECT_EQ(steps.at("b").count, kPairs / 2);
    EXPECT_EQ(steps.at("shared").count, kPairs);
    // loop_result did no timing itself, yet it sees the last duration of the shared step, since dt
    // reads from the table.
    EXPECT_EQ(loop_result.dt("shared"), steps.at("shared").last);
}

}  // namespace

namespace {

// Checks the three judgements and the confidence around a minimum of 30. The map tests look at
// nb_inliers alone, while localized also counts the extra inliers of more_result.
TEST(ResultLocQuality, InlierTestsAndConfidence) {
    Config config;
    config.min_inlier_to_be_localized = 30;
    struct Case {
        std::uint64_t inliers;
        std::uint32_t extra;
        bool localized, on_map, well_on_map;
        double confidence;
    };
    // The rows sit on both sides of the limit. 29 inliers fail every test, but 29 with 1 extra
    // reaches 30 and is localised without being on the map. At 30 the map test passes too; 31 is
    // not yet well localised, while 60 is.
    const Case cases[] = {
        {0, 0, false, false, false, 0.0},    {29, 0, false, false, false, 0.0},
        {29, 1, true, false, false, 0.0},    // extra points count for localised only
        {30, 0, true, true, false, 0.0},     // confidence needs strictly more than min
        {31, 5, true, true, false, 16.0},    {60, 0, true, true, true, 40.0},
        {200, 10, true, true, true, 100.0},  // clamped at 100
    };
    for (const Case& c : cases) {
        // Shows the failing row as, for example, "29 + 1", since the expectations below are the
        // same lines for every case.
        SCOPED_TRACE(testing::Message() << c.inliers << " + " << c.extra);
        ResultLoc r;
        r.nb_inliers = c.inliers;
        r.more_result.nb_inliers = c.extra;
        EXPECT_EQ(r.localized(config), c.localized);
        EXPECT_EQ(r.is_localized_on_map(config), c.on_map);
        EXPECT_EQ(r.is_well_localized_on_map(config), c.well_on_map);
        // The doubles are compared exactly, so a rounding difference in the confidence would fail
        // the test.
        EXPECT_EQ(r.confidence(config), c.confidence);
    }
    // With no minimum every result is localised.
    EXPECT_TRUE(ResultLoc().localized(Config()));
}

}  // namespace
