/*
 * Builds, copies, resets, times and grades ResultLoc and its base Result, the records that carry
 * one frame's localisation outcome. The copy and ring tests start from one fully filled result
 * whose non-owning pointers lead into a Pointees that the test keeps alive beside it. The quality
 * tests use lean results instead, with inlier counts, feature counts and point ids chosen to fall
 * on either side of each threshold, and pass the Config as an argument separate from the copy
 * stored in the result. Timing goes through an external TimingTable that several results may
 * share, also across threads.
 */
#include "slam/frame/result.h"

#include "slam/frame/timing_table.h"
#include "slam/planes/hplan.h"
#include "slam/planes/planar_surface.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <set>
#include <thread>

namespace {

// The 16 zeroed bytes back the 4 x 4 images made below. The array deleter has to be given because
// a shared_ptr to a non-array type would otherwise call plain delete on memory that came from
// new[].
std::shared_ptr<const std::uint8_t> make_pixels() {
    return std::shared_ptr<const std::uint8_t>(new std::uint8_t[16](), std::default_delete<std::uint8_t[]>());
}

// The id is stamped into the capture id, the frame times and the x of each point, so any one of
// them tells which set a ring slot holds: id 2 gives time 2.0 and the points (2, 0) and (2, 1).
// The images of both frames refer to the caller's one pixel block.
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

// The time doubles as the sample's identity, so a position in the ring can be checked from the
// time alone.
ImuData imu_at(double t) {
    ImuData s;
    s.time = t;
    s.gyro = Eigen::Vector3d(t, 0, 0);
    return s;
}

// Owns the objects that a filled result merely points at, so it has to outlive the result and its
// copies; the tests declare it first for that reason. Separate members give each pointer an
// address of its own to compare.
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
    // Three values are given and the other 13 of the 16 are zero by aggregate initialisation.
    r.descriptors.emplace_back(std::array<float, 16>{1, 2, 3});
    r.ranges.emplace_back(0, 0, 0, 1);
    r.matched_p3ds.emplace_back(1.0f, 2.0f, 3.0f);
    r.i3ds = {4, 5};
    r.i2ds = {0, 1};
    // The default transform has a zero translation, which is the value the copy test expects to
    // find unchanged in the source.
    r.cameras.cameras.emplace_back(fq::Transform_<float>(), nullptr);
    r.pose.t = Eigen::Vector3d(1, 2, 3);
    r.pose.time = 10;
    r.pre_int.Dv = Eigen::Vector3d(1, 1, 1);
    r.map_id = {7, 8};
    r.point_pairs.emplace_back(Eigen::Vector2f(1, 1), Eigen::Vector2f(2, 2));
    r.config.min_inlier_to_be_localized = 33;
    r.config.device_uuid = "source";
    r.tracks.track_list.emplace_back();
    // Both loops push more than the rings hold, one set and a hundred samples too many, so the
    // rings have already wrapped when a test copies them. A copy that mishandled the wrapped order
    // would then show wrong ids or times.
    for (std::int64_t id = 1; id <= 4; ++id) r.frames_buffer.push_back(frame_set(id, pixels));
    for (int i = 0; i < 2600; ++i) r.imu_buffer.push_back(imu_at(i));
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
    // The callable returns a known value, so a copy can be checked by calling it and not only by
    // testing that it is set.
    r.try_lock_map_update = [] { return true; };
    r.matches_1.resize(2);
    r.matches_1[0].emplace_back(Eigen::Vector2f(1, 1), Eigen::Vector2f(2, 2));
    r.local_keyframes = {1, 2, 3};
    // Resizing leaves default poses, whose time is -1; the copy test reads that value back from
    // the source after writing 5 into its copies.
    r.local_keyframe_poses.resize(3);
    // This container belongs to the result, unlike the similarly named timings pointer set above,
    // which leads to a shared table. Clearing it in a copy must leave this entry in place.
    r.timing.try_emplace("own", "own");
    return r;
}

// Fixes the state a fresh result starts from: identity poses with time -1, null pointers, empty
// callables, and rings that have their capacities of 3 and 2500 before anything is pushed.
TEST(ResultLoc, DefaultConstruction) {
    const ResultLoc r;
    EXPECT_EQ(r.link_seq, 1u);
    EXPECT_EQ(r.loc_status, 1);
    for (const w::PoseT* pose : {&r.pose, &r.previous_pose, &r.prior_pose, &r.lost_reference_pose}) {
        EXPECT_EQ(pose->R, Eigen::Matrix3d::Identity());
        EXPECT_EQ(pose->t, Eigen::Vector3d::Zero());
        EXPECT_EQ(pose->time, -1.0);
    }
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
    // Adding the counters checks several in one line. A failure shows only the sum, so the field
    // that changed has to be looked up separately.
    EXPECT_EQ(r.nb_inliers + r.reference_size + r.link_id, 0u);
    EXPECT_EQ(r.lost_count + r.nb_matches + r.reloc_mode + r.map_index + r.jump_count, 0);
    EXPECT_EQ(r.pose_set + r.map_initialized + r.features_deferred + r.device_static, 0);
    EXPECT_EQ(r.pre_int_imu.R, Eigen::Matrix3d::Identity());
    EXPECT_EQ(r.pre_int_odo.dt, -1.0);
    EXPECT_EQ(r.gyro_bias, Eigen::Vector3d::Zero());
    EXPECT_FALSE(r.lock_map_update || r.unlock_map_update || r.try_lock_map_update);
    // Comparing with a fresh Config and not with a number keeps this check valid when the default
    // minimum is changed.
    EXPECT_EQ(r.config.min_inlier_to_be_localized, Config().min_inlier_to_be_localized);
}

// Pushing into a full ring drops the oldest element and keeps the capacity, with index 0 as the
// oldest left. Ids 1 to 4 in three slots leave 2, 3, 4; samples 0 to 2599 in 2500 slots leave 2600
// - 2500 = 100 as the front time.
TEST(ResultLoc, RingsOverwriteTheirOldestElement) {
    Pointees p;
    const auto pixels = make_pixels();
    const ResultLoc r = filled(p, pixels);
    ASSERT_EQ(r.frames_buffer.size(), 3u);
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
    // Declaration and assignment are two statements so that the assignment operator runs; an
    // initialiser on the declaration would call the copy constructor instead.
    ResultLoc assigned;
    assigned = source;
    ResultLoc constructed(source);
    // Each copy is checked and then written to. The constructed copy is modified before the
    // assigned one is checked, so storage shared between the two would show up as well as storage
    // shared with the source.
    for (ResultLoc* copy : {&constructed, &assigned}) {
        SCOPED_TRACE(copy == &constructed ? "copy construction" : "copy assignment");
        EXPECT_EQ(copy->opaque, &p.opaque);
        EXPECT_EQ(copy->plane_point_ids, &p.point_ids);
        EXPECT_EQ(copy->planes, &p.planes);
        EXPECT_EQ(copy->ground_plane, &p.ground);
        EXPECT_EQ(copy->timings, &p.timings);

        ASSERT_EQ(copy->frames_buffer.size(), 3u);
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
        // The one entry added as (10'000'002, 3, true) comes back split over two lists, the first
        // argument in one and the second in the other.
        EXPECT_EQ(copy->more_result.i3ds(), std::vector<std::int32_t>{10'000'002});
        EXPECT_EQ(copy->more_result.i2ds(), std::vector<std::int32_t>{3});
        // The ASSERT ends the test when the callable was not copied, so the next line never
        // invokes an empty one.
        ASSERT_TRUE(bool(copy->try_lock_map_update));
        EXPECT_TRUE(copy->try_lock_map_update());
        // Images share their pixels; the frame records around them are the copy's own.
        EXPECT_EQ(copy->frames.frames[0].image.data, source.frames.frames[0].image.data);

        // Writing the copy leaves the source alone.
        copy->frames.frames[0].points[0].x() = -1;
        copy->frames_buffer[0].frames[0].time = -1;
        // Pushing into the full rings evicts the copy's oldest elements and gives it a new last
        // one, 9 and 9999. The source must still end at 4 and 2599.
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
    // The source is read only after both copies have been written, and each expectation here
    // answers a write in the loop. To cover a further member, give it a value in filled(), write
    // it in the loop and check it here.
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
    EXPECT_EQ(source.local_keyframe_poses[0].time, -1.0);
    EXPECT_EQ(source.timing.size(), 1u);
}

// Covers the base class on its own: the velocity and the scalar carry over, while the vectors get
// storage of their own, so overwriting a point and clearing the ranges in the copy leave the
// source with 1.0 and one range.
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

// Without a table tic and toc are accepted and dt answers -1. With a table dt gives the last
// duration of a step and 0 for a name that was never timed, so callers can tell a missing table
// from an unknown step.
TEST(ResultLoc, TimingWithAndWithoutTable) {
    ResultLoc r;
    r.tic("step");
    r.toc("step");
    EXPECT_EQ(r.dt("step"), -1.0);

    TimingTable table;
    r.timings = &table;
    Result& base = r;
    base.tic("step");  // dispatches to the result's table
    base.toc("step");
    // The explicit time is stored as the step's last tick. The pair still counts like any other:
    // one through the base reference and one here make the count 2.
    r.tic("step", 12.0);
    r.toc("step");
    const auto steps = table.snapshot();
    // The entry is asserted first because at() throws for a missing key, which would end the test
    // without a readable message.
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
    // Copying carries the timings pointer along, so the second result writes into the same table
    // without being set up itself.
    const ResultLoc job_result = loop_result;
    constexpr int kPairs = 10'000;
    // Taking the result by value gives each thread a ResultLoc of its own and leaves the table as
    // the one modifiable object they share.
    auto run = [kPairs](ResultLoc r, const char* own) {
        for (int i = 0; i < kPairs; ++i) {
            // Even passes use the thread's own name and odd passes the common one. Of 10,000
            // passes per thread, 5,000 go to a or b, and the two threads together put 10,000 on
            // shared; an update lost between the threads would leave a count short.
            const char* name = i % 2 ? "shared" : own;
            r.tic(name);
            r.toc(name);
        }
    };
    std::thread a(run, loop_result, "a");
    std::thread b(run, job_result, "b");
    a.join();
    b.join();
    const auto steps = table.snapshot();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps.at("a").count, kPairs / 2);
    EXPECT_EQ(steps.at("b").count, kPairs / 2);
    EXPECT_EQ(steps.at("shared").count, kPairs);
    EXPECT_EQ(loop_result.dt("shared"), steps.at("shared").last);
}

}  // namespace

namespace {

TEST(ResultLocQuality, InlierTestsAndConfidence) {
    Config config;
    config.min_inlier_to_be_localized = 30;
    struct Case {
        std::uint64_t inliers;
        std::uint32_t extra;
        bool localized, on_map, well_on_map;
        double confidence;
    };
    // The confidence is the result's own plus its extra inliers, less 20, kept within 0 to 100: 31
    // + 5 gives 16, 60 gives 40, and 200 + 10 would give 190. The two on-map tests look at the
    // result's own inliers alone, so 29 + 1 is localised without being on the map.
    const Case cases[] = {
        {0, 0, false, false, false, 0.0},    {29, 0, false, false, false, 0.0},
        {29, 1, true, false, false, 0.0},    // extra points count for localised only
        {30, 0, true, true, false, 0.0},     // confidence needs strictly more than min
        {31, 5, true, true, false, 16.0},    {60, 0, true, true, true, 40.0},
        {200, 10, true, true, true, 100.0},  // clamped at 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inliers << " + " << c.extra);
        ResultLoc r;
        r.nb_inliers = c.inliers;
        r.more_result.nb_inliers = c.extra;
        EXPECT_EQ(r.localized(config), c.localized);
        EXPECT_EQ(r.is_localized_on_map(config), c.on_map);
        EXPECT_EQ(r.is_well_localized_on_map(config), c.well_on_map);
        EXPECT_EQ(r.confidence(config), c.confidence);
    }
    // With no minimum every result is localised.
    EXPECT_TRUE(ResultLoc().localized(Config()));
}

}  // namespace

namespace {

// The worked rows in the tables below assume these defaults, a minimum of 30 inliers and a ratio
// key of 0.2.
Config quality_config(std::uint64_t min = 30, double ratio = 0.2) {
    Config c;
    c.min_inlier_to_be_localized = min;
    c.ratio = ratio;
    return c;
}

// A result with features [0, 100) and [100, 200) and the given inliers.
ResultLoc with_features(std::uint64_t inliers, std::uint32_t extra = 0, std::uint64_t features = 200) {
    ResultLoc r;
    // Zero features leave the points empty and both ranges at [0, 0), which is how the tables
    // reach a division by zero in the ratio.
    r.p2ds.resize(features, Eigen::Vector2f::Zero());
    r.ranges = {w::Range(0, 0, 0, features / 2), w::Range(0, 1, features / 2, features)};
    r.nb_inliers = inliers;
    r.more_result.nb_inliers = extra;
    return r;
}

// The helper alone subtracts 20 and clamps, with NaN and negative values giving 0. The method adds
// a gate in front of it: 30 inliers against a minimum of 30 give 0, although the subtraction would
// give 10.
TEST(ResultLocQuality, ConfidenceClampAndCounts) {
    EXPECT_EQ(inliers_to_confidence_(std::nan("")), 0.0);
    EXPECT_EQ(inliers_to_confidence_(-5.0), 0.0);
    EXPECT_EQ(inliers_to_confidence_(31.0), 11.0);
    EXPECT_EQ(inliers_to_confidence_(500.0), 100.0);
    EXPECT_EQ(with_features(31).confidence(quality_config(30)), 11.0);
    EXPECT_EQ(with_features(200).confidence(quality_config(5)), 100.0);
    EXPECT_EQ(with_features(30).confidence(quality_config(30)), 0.0);
    const ResultLoc r = with_features(40);
    EXPECT_EQ(r.total_detection(), 200u);
    EXPECT_EQ(r.nb_observation(), 200u);
    EXPECT_DOUBLE_EQ(r.ratio(quality_config()), 0.2);
    Config c = quality_config();
    // Relocalisation has a minimum of its own, which is met at equality: 40 inliers pass 40 and
    // fail 41. Raising it leaves the ordinary localisation tests, still judged against 30,
    // unaffected.
    c.min_inlier_to_be_re_localized = 40;
    EXPECT_TRUE(r.is_relocalized(c));
    c.min_inlier_to_be_re_localized = 41;
    EXPECT_FALSE(r.is_relocalized(c));
    EXPECT_TRUE(r.is_localized(c));
    EXPECT_TRUE(r.is_well_localized(c));
}

// enough_inliers and update_keyframes_is_required against the ratio key (0.2) and the confidence
// of tracking mode; zero features make the ratio +inf with inliers and NaN without.
TEST(ResultLocQuality, EnoughInliersAndKeyframeUpdate) {
    struct Case {
        const char* name;
        std::uint64_t inliers, features;
        std::uint32_t extra;
        bool tracking;
        bool enough, update;
    };
    // Outside tracking mode enough means localised with a ratio above 0.2. In tracking mode the
    // confidence has to exceed 65: 86 - 20 = 66 passes and 85 - 20 = 65 does not, though both
    // ratios are far below the key. An update is wanted while the frame is not localised or the
    // ratio has not passed 1.75 x 0.2 = 0.35, so 50 / 200 asks for one and 80 / 200 does not.
    const Case cases[] = {
        {"ratio above the key", 50, 200, 0, false, true, true},         // 0.25 > 0.2, not > 0.35
        {"ratio at the key", 40, 200, 0, false, false, true},
        {"ratio above 1.75 key", 80, 200, 0, false, true, false},        // 0.4 > 0.35
        {"too few inliers", 29, 50, 0, false, false, true},
        {"extra points complete", 29, 50, 1, false, true, false},
        {"tracking, confidence 66", 86, 1000, 0, true, true, true},
        {"tracking, confidence 65", 85, 1000, 0, true, false, true},
        {"no feature, inliers", 40, 0, 0, false, true, false},           // +inf passes every bound
        {"no feature, no inlier", 0, 0, 0, false, false, true},           // NaN fails every bound
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Config c = quality_config();
        c.tracking_mode = k.tracking;
        // The helper takes the extra points before the feature count, the reverse of the order in
        // the table rows. Swapping them would still compile, since both are integers.
        const ResultLoc r = with_features(k.inliers, k.extra, k.features);
        EXPECT_EQ(r.enough_inliers(c), k.enough);
        EXPECT_EQ(r.update_keyframes_is_required(c), k.update);
    }
}

// The first group of ids counts up from 0 and the second from the reference, so the first lies
// inside the reference map as long as its size does not exceed the reference. The inlier count is
// set to match the number of ids.
ResultLoc with_inlier_ids(int below, int above, std::uint64_t reference) {
    ResultLoc r = with_features(std::uint64_t(below + above));
    for (int k = 0; k < below; ++k) r.i3ds.push_back(std::uint32_t(k));
    for (int k = 0; k < above; ++k) r.i3ds.push_back(std::uint32_t(reference + std::uint64_t(k)));
    return r;
}

TEST(ResultLocQuality, ReferenceMapTests) {
    const std::uint64_t ref = 1000;
    EXPECT_EQ(with_inlier_ids(10, 50, ref).count_i3d_from_reference(ref), std::make_pair(10, 60));
    struct Lost {
        int below, above;
        bool lost;
    };
    // Lost means that less than a fifth of the inliers lie inside the reference: 19 of 100 is lost
    // and 20 of 100 is not. A low share does not suffice by itself, as 40 of 300 is about 0.13 and
    // still not lost, and neither does having no inliers at all.
    for (const Lost k : {Lost{10, 50, true}, Lost{40, 260, false}, Lost{0, 0, false}, Lost{20, 80, false},
                         Lost{19, 81, true}}) {
        SCOPED_TRACE(testing::Message() << k.below << " / " << k.below + k.above);
        EXPECT_EQ(with_inlier_ids(k.below, k.above, ref).is_lost_from_reference(ref), k.lost);
    }
    {
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        with_inlier_ids(10, 50, ref).is_lost_from_reference(ref);
        EXPECT_NE(capture.text().find("Inliers from reference : 10 / 60 -> Lost from reference"), std::string::npos);
    }
    // No inlier from the reference: the flag, and no update whatever the counts.
    bool no_reference = false;
    EXPECT_FALSE(with_inlier_ids(0, 100, ref).update_keyframes_is_required(quality_config(30), ref, no_reference));
    EXPECT_TRUE(no_reference);
    // Unlike the overload that takes only a config, this one asks for no update when the frame is
    // not localised: 40 inliers against a minimum of 50 give false.
    struct Update {
        int below, above;
        std::uint64_t min;
        bool update;
    };
    // 200 features, key 0.2: 1.25 key = 0.25 against the inlier ratio.
    for (const Update k : {Update{50, 0, 30, false},    // ratio 0.25 is not below 0.25
                           Update{60, 0, 30, false},    // ratio 0.3, nothing beyond the reference
                           Update{20, 40, 30, true},    // ratio 0.3, beyond = 2 x inside
                           Update{30, 10, 50, false},   // not localised
                           Update{35, 0, 30, true}}) {  // ratio 0.175 below 0.25
        SCOPED_TRACE(testing::Message() << k.below << " + " << k.above);
        const ResultLoc r = with_inlier_ids(k.below, k.above, ref);
        // Starting from true shows that the call writes the flag also when reference inliers
        // exist, and does not merely set it when there are none.
        bool flag = true;
        EXPECT_EQ(r.update_keyframes_is_required(quality_config(k.min), ref, flag), k.update);
        EXPECT_FALSE(flag);
    }
}

TEST(ResultLocState, GoldenStatusLine) {
    // The values are picked so that the derived fields are easy to verify: 40 / 200 = 0.200, 40 +
    // 2 = 42 inliers, a distance of 5 from (3, 4, 0), and a confidence of 42 - 20 = 22. The whole
    // line is compared, so a change of field order, wording or precision fails here.
    ResultLoc r = with_features(40, 2);
    r.pose.time = 12.5;
    r.pose.t = Eigen::Vector3d(3, 4, 0);
    r.nb_matches = 55;
    r.local_map_size = 321;
    r.keyframe_count = 7;
    r.lost_count = 2;
    r.velocity = Eigen::Vector3d(0, 0, 0.5);
    const Config c = quality_config();
    EXPECT_EQ(r.str_state(c),
              "\33[33m[12.500000] #Inl[40] #Match[55] #Feat[200] = 0.200 > 0.200 #Inl[42]>30; Map[321]; KF[7]; "
              "Orgn[5.0000]; Conf[22]; Lost[2]; Vel[0.5000]\033[0m");
    // The colour prefix follows the inliers: 40 gave yellow, 10 gives red and 60 gives green.
    // Calling rfind with position 0 makes it a test for a prefix.
    r.nb_inliers = 10;
    EXPECT_EQ(r.str_state(c).rfind("\033[31m[", 0), 0u);
    r.nb_inliers = 60;
    EXPECT_EQ(r.str_state(c).rfind("\33[32m[", 0), 0u);
    std::ostringstream os;
    EXPECT_EQ(&r.disp(c, os), &os);
    EXPECT_EQ(os.str(), r.str_state(c));
}

// Every member checked below is first given a value of its own, because one left at its default
// would look the same whether it was kept or cleared.
TEST(ResultLocState, ResetAllExceptPoseKeepsTheFrameToFrameState) {
    ResultLoc r = with_features(40, 3);
    TimingTable table;
    r.timings = &table;
    r.pose.t = Eigen::Vector3d(1, 2, 3);
    r.pose.time = 4.0;
    r.velocity = Eigen::Vector3d(0.1, 0.2, 0.3);
    r.reloc_mode = 10;
    r.lost_count = 4;
    r.device_static = 1;
    r.last_motion_time = 3.5;
    r.map_initialized = 1;
    r.previous_pose.time = 3.9;
    r.last_velocity = Eigen::Vector3d(1, 1, 1);
    r.lost_reference_pose.time = 2.0;
    r.imu_buffer.push_back(ImuData());
    r.index_sets.resize(2);
    r.lock_map_update = [] {};
    r.jump_count = 5;
    r.map_jumped = 1;
    r.matched_p3ds.resize(40);
    r.i3ds.resize(40);
    r.nb_matches = 70;
    r.config.ratio = 0.5;
    r.tracks.track_list.resize(3);
    r.pose_set = 1;
    r.reset_all_except_pose();
    // Kept.
    EXPECT_EQ(r.pose.t, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(r.pose.time, 4.0);
    EXPECT_EQ(r.velocity, Eigen::Vector3d(0.1, 0.2, 0.3));
    EXPECT_EQ(r.timings, &table);
    EXPECT_EQ(r.reloc_mode, 10);
    EXPECT_EQ(r.lost_count, 4);
    EXPECT_EQ(r.device_static, 1);
    EXPECT_EQ(r.last_motion_time, 3.5);
    EXPECT_EQ(r.map_initialized, 1);
    EXPECT_EQ(r.previous_pose.time, 3.9);
    EXPECT_EQ(r.last_velocity, Eigen::Vector3d(1, 1, 1));
    EXPECT_EQ(r.lost_reference_pose.time, 2.0);
    EXPECT_EQ(r.imu_buffer.size(), 1u);
    EXPECT_EQ(r.index_sets.size(), 2u);
    EXPECT_TRUE(r.lock_map_update);
    // The running count of jumps survives the reset, while the flag for a jump on the current
    // frame, checked next, does not.
    EXPECT_EQ(r.jump_count, 5);
    // Lost.
    EXPECT_EQ(r.map_jumped, 0);
    EXPECT_TRUE(r.p2ds.empty() && r.ranges.empty());
    EXPECT_TRUE(r.matched_p3ds.empty() && r.i3ds.empty());
    EXPECT_EQ(r.nb_inliers, 0u);
    EXPECT_EQ(r.more_result.nb_inliers, 0u);
    EXPECT_EQ(r.nb_matches, 0);
    // The stored config falls back to its defaults too, so a caller that needs its settings in the
    // result has to put them back after the reset.
    EXPECT_EQ(r.config.ratio, Config().ratio);
    EXPECT_TRUE(r.tracks.track_list.empty());
    // The pose values are kept but no longer marked as set.
    EXPECT_EQ(r.pose_set, 0);
}

TEST(ResultLocState, PredictionResetsAndFeatureIterators) {
    w::PoseT p;
    p.t = Eigen::Vector3d(1, 0, 0);
    p.time = 3.0;
    ResultLoc r = with_features(40);
    r.nb_matches = 3;
    // The call returns the result itself, so the chained write lands in r. The explicit 7.0
    // replaces the pose's own time of 3.0, and the match count is left alone.
    r.set_prediction(p, 7.0).nb_inliers = 41;
    EXPECT_EQ(r.pose.t, p.t);
    EXPECT_EQ(r.pose.time, 7.0);
    EXPECT_EQ(r.pose_set, 1);
    EXPECT_EQ(r.nb_matches, 3);
    EXPECT_EQ(r.nb_inliers, 41u);
    // Unlike a prediction, a reset clears the match count. It keeps the time stored in the pose
    // unless a second argument replaces it, and without a pose it leaves the result unset with
    // time -1.
    r.reset(p);
    EXPECT_EQ(r.pose, p);
    EXPECT_EQ(r.pose_set, 1);
    EXPECT_EQ(r.nb_matches, 0);
    r.reset(p, 9.0);
    EXPECT_EQ(r.pose.time, 9.0);
    r.reset();
    EXPECT_EQ(r.pose_set, 0);
    EXPECT_EQ(r.pose.time, -1.0);

    r = with_features(40);
    r.pose.time = 10.0;
    r.lost_reference_pose.time = 8.5;
    // 10.0 - 8.5 is exactly 1.5, and both comparisons are strict, so a bound of 1.5 is neither
    // more nor less.
    EXPECT_EQ(r.lost_since(), 1.5);
    EXPECT_TRUE(r.lost_since_less_than(2.0));
    EXPECT_FALSE(r.lost_since_less_than(1.5));
    EXPECT_TRUE(r.lost_since_more_than(1.0));
    EXPECT_FALSE(r.lost_since_more_than(1.5));
    // The argument selects one of the two ranges: the first spans 100 features and the second
    // starts 100 further on. An index without a range throws instead of returning an empty span.
    EXPECT_EQ(r.end(0) - r.begin(0), 100);
    EXPECT_EQ(r.begin(1) - r.begin(0), 100);
    EXPECT_THROW(r.begin(2), std::out_of_range);
    EXPECT_THROW(r.end(2), std::out_of_range);
    EXPECT_EQ(ResultLoc().dt("Features"), -1.0);
}

}  // namespace
