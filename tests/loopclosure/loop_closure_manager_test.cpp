// The loop-closure manager on the drifting two-lap loop map: synchronous and asynchronous passes
// and hand-backs, keyframes added during a pass, the loop search's thresholds with a scripted
// relocaliser, the index wait, failures inside a pass, and the relocalisation of new keyframes.
#include "slam/loopclosure/loop_closure_manager.h"

#include "slam/coordinator/default_services.h"
#include "slam/features/points_matcher.h"
#include "slam/loopclosure/descriptors_index.h"
#include "slam/loopclosure/position_yaw.h"
#include "slam/map/pose_graph.h"
#include "tests/features/rig_fixtures.h"
#include "tests/loopclosure/loop_fixtures.h"
#include "tests/support/loop_closure_driver.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

using namespace wq::test;
using fq::LoopClosureManager;

// The builder's maps are visual, their circle's axis z up: corrected in all six degrees of freedom.
Config manager_config() {
    Config c = loop_stage_config();
    c.min_inlier_to_be_localized = 12;
    c.min_inlier_to_be_re_localized = 12;
    c.enable_imu_fusion = false;
    return c;
}

// With the builder rig's calibration, so the manager has the camera overlaps that keyframe
// insertion needs.
Config insertion_config(const Solution& map) {
    Config c = manager_config();
    c.device_uuid = "loop-closure-manager-test";
    c.fisheyes_calibration = features_test::calibration(map.cameras);
    c.enable_stereo_pre_matcher = true;
    c.more_3d_points_size = 500;
    return c;
}

bool wait_until(const std::function<bool()>& done, double seconds = 20.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Largest position error of the keyframes that closed a loop.
double loop_end_error(const Solution& map, const LoopMap& loop, const fq::LoopList& loops) {
    double e = 0.0;
    for (const auto& [k, results] : loops) e = std::max(e, (map.poses[k].t - loop.truth[k].t).norm());
    return e;
}

// The drifting loop map in a gravity-aligned frame (world y along gravity, as a visual-inertial
// map has it): the circle's up axis z becomes −y, so the drift is a yaw about gravity.
LoopMap gravity_aligned(LoopMap loop) {
    const Eigen::Matrix3d W = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
    const auto turn = [&](w::PoseT& p) {
        p.R = W * p.R;
        p.t = W * p.t;
    };
    for (w::PoseT& p : loop.map.poses) turn(p);
    for (w::PoseT& p : loop.truth) turn(p);
    for (Eigen::Vector3d& p : loop.map.p3ds) p = W * p;
    return loop;
}

// A crafted vocabulary row of n descriptors: the first n0 equal to vocabulary centre 0, the rest
// to centre `other`.
fq::descriptors::KeyframeDescriptors centre_row(std::size_t n0, std::size_t n, int other = 1) {
    fq::descriptors::KeyframeDescriptors d;
    for (std::size_t i = 0; i < n; ++i) {
        std::array<float, 16> v{};
        for (int j = 0; j < 16; ++j) v[std::size_t(j)] = fq::descriptors::DEFAULT_KMEANS(i < n0 ? 0 : other, j);
        d.push_back(v);
    }
    return d;
}

// One process-wide flag, false until a loop moves a keyframe pose by more than 1.5 m.
TEST(LoopClosureManager, ViewerPausedFlag) {
    std::atomic<bool>& paused = is_viewer_paused();
    EXPECT_FALSE(paused.load());
    EXPECT_EQ(&paused, &is_viewer_paused());
}

TEST(LoopClosureManager, SynchronousPassHoldsAndHandsBackACorrectedMap) {
    const LoopMap loop = drifting_loop();
    LoopClosureDriver d(loop.map, 40, manager_config(), false);
    d.submit({35, 36, 37, 38, 39});
    ASSERT_TRUE(d.manager->holding());
    const auto r = d.manager->result();
    EXPECT_FALSE(r.loops.empty());
    for (const auto& [k, results] : r.loops) {
        EXPECT_GE(results.size(), 2u) << k;
        for (const auto& res : results) EXPECT_LT(res.keyframe, 20u) << k;
    }
    EXPECT_EQ(r.corrected.poses.size(), 40u);
    const double before = loop_end_error(d.live, loop, r.loops);

    const w::PoseT pose = d.current;
    ASSERT_TRUE(d.pop({38, 39}));
    EXPECT_FALSE(d.manager->holding());
    EXPECT_EQ(d.backup.poses.size(), 40u);
    // The drift of the second lap reaches 30 cm at the loop ends; the corrected ends sit on the
    // first lap's points.
    const double after = loop_end_error(d.live, loop, r.loops);
    EXPECT_GT(before, 0.1);
    EXPECT_LT(after, 0.005) << before << " -> " << after;
    // The current pose moved with the local keyframes.
    EXPECT_GT((d.current.t - pose.t).norm(), 1e-4);
    EXPECT_FALSE(d.pop());  // nothing held any more
}

// The worker waits for the index while the live map gains two keyframes; the pass relocalises
// them into the corrected map before holding it, and the hand-back adopts equal pose counts.
TEST(LoopClosureManager, AsynchronousPassRelocalisesKeyframesAddedMeanwhile) {
    const LoopMap loop = drifting_loop();
    LoopClosureDriver d(loop.map, 37, insertion_config(loop.map), true);
    d.grow_to(38, false);  // the index lags behind the snapshot
    d.submit({35, 36, 37});
    // The pass has taken its snapshot of 38 keyframes with the queue, and waits for the index.
    ASSERT_TRUE(wait_until([&] { return d.manager->queued() == 0; }));
    d.grow_to(40, false);
    d.manager->fetch_solution();
    d.index_live();
    ASSERT_TRUE(wait_until([&] { return d.manager->holding(); }));
    const auto r = d.manager->result();
    EXPECT_EQ(r.corrected.poses.size(), 40u);
    ASSERT_TRUE(d.pop({36, 37}));
    ASSERT_EQ(d.live.poses.size(), 40u);
    for (const std::size_t k : {38, 39}) {
        EXPECT_LT((d.live.poses[k].t - loop.truth[k].t).norm(), 0.05) << k;
        EXPECT_EQ(d.live.fixed_poses.count(std::int32_t(k)), 0u) << "keyframe " << k << " was not relocalised";
    }
}

TEST(LoopClosureManager, HandBackCases) {
    const LoopMap loop = drifting_loop();
    {
        // Nothing held: nothing touched.
        LoopClosureDriver d(loop.map, 40, manager_config(), false);
        const w::PoseT pose = d.current;
        EXPECT_FALSE(d.pop({39}));
        EXPECT_TRUE(d.backup.poses.empty());
        EXPECT_TRUE(same_bits(pose, d.current));
        EXPECT_EQ(d.live.poses.size(), 40u);
    }
    {
        // Held with no local keyframes: adopted, the pose left as it was.
        LoopClosureDriver d(loop.map, 40, manager_config(), false);
        d.submit({37, 38, 39});
        ASSERT_TRUE(d.manager->holding());
        const w::PoseT pose = d.current;
        ASSERT_TRUE(d.pop({}));
        EXPECT_TRUE(same_bits(pose, d.current));
        EXPECT_TRUE(same_bits(d.live.poses[39], d.manager->result().corrected.poses[39]));
    }
    {
        // A corrected map with more poses than the live map is dropped; the live map stays.
        LoopClosureDriver d(loop.map, 40, manager_config(), false);
        d.submit({37, 38, 39});
        ASSERT_TRUE(d.manager->holding());
        d.grow_to(38, false);
        EXPECT_FALSE(d.pop({}));
        EXPECT_FALSE(d.manager->holding());
        EXPECT_EQ(d.live.poses.size(), 38u);
        EXPECT_EQ(d.backup.poses.size(), 38u);
        EXPECT_FALSE(d.pop({}));
    }
    {
        // Synchronous: a second submission before the hand-back runs a new pass over the new result.
        LoopClosureDriver d(loop.map, 40, manager_config(), false);
        d.submit({37, 38, 39});
        ASSERT_TRUE(d.manager->holding());
        ASSERT_EQ(d.manager->result().loops.count(37), 1u);
        d.submit({38, 39});
        EXPECT_TRUE(d.manager->holding());
        const auto r = d.manager->result();
        EXPECT_EQ(r.loops.count(37), 0u);
        EXPECT_EQ(r.loops.count(39), 1u);
    }
}

// A visual-inertial map takes its roll and pitch from gravity, so a loop corrects positions and
// yaw only. The gravity-aligned drifting loop with keyframe 39's relocalisations tilted by 0.3°
// about a horizontal axis: through the essential graph and the anchored adjustment every
// keyframe keeps the direction of gravity in its own frame, and the loop end returns to the truth.
TEST(LoopClosureManager, GravityAlignedCorrectionKeepsRollAndPitch) {
    const LoopMap loop = gravity_aligned(drifting_loop());
    Config config = manager_config();
    config.enable_imu_fusion = true;  // a visual-inertial map
    const Eigen::Matrix3d tilt = Eigen::AngleAxisd(0.3 * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    // The real relocalisations (their matches join the loop's points), their poses tilted.
    const auto real = LoopClosureManager::default_seams();
    auto seams = real;
    seams.relocalise = [&](fq::Localization& query, const fq::Localization& target, Config c) {
        const std::uint64_t n = real.relocalise(query, target, std::move(c));
        query.pose().R = tilt * query.pose().R;
        return n;
    };
    seams.relocalise_with_pose = [&](fq::Localization& query, const fq::Localization& target, Config c) {
        const std::uint64_t n = real.relocalise_with_pose(query, target, std::move(c));
        query.pose().R = tilt * query.pose().R;
        return n;
    };
    LoopClosureDriver d(loop.map, 40, config, false, seams);
    d.submit({39});
    ASSERT_TRUE(d.manager->holding());
    const auto r = d.manager->result();
    ASSERT_EQ(r.loops.count(39), 1u);
    const Solution& before = r.before_essential_graph;
    double moved = 0.0;
    for (std::size_t k = 0; k < before.poses.size(); ++k) {
        const Eigen::Vector3d down = before.poses[k].R.transpose() * Eigen::Vector3d::UnitY();
        for (const Solution* m : {&r.after_essential_graph, &r.corrected})
            moved = std::max(moved, (m->poses[k].R.transpose() * Eigen::Vector3d::UnitY() - down).norm());
    }
    EXPECT_LT(moved, 1e-9) << "gravity moved in a keyframe's frame by " << moved << " rad";
    const double end_before = (before.poses[39].t - loop.truth[39].t).norm();
    const double end_after = (r.corrected.poses[39].t - loop.truth[39].t).norm();
    const double yaw_after = std::abs(fq::yaw_about_gravity(r.corrected.poses[39].R * loop.truth[39].R.transpose()));
    EXPECT_GT(end_before, 0.1);
    EXPECT_LT(end_after, 0.01) << end_before << " -> " << end_after;
    EXPECT_LT(yaw_after, 0.1 * M_PI / 180.0);
}

// The mapping thread submitting, handing back and resetting while the worker runs passes.
// The current pose follows the local keyframes' correction C_k = corrected_k · live_k⁻¹, a motion
// of the world frame: the mean of C_k · pose, the rotation on the left. Live keyframes set to the
// corrected ones turned back by a known rotation Q about a tilted axis and shifted make every C_k
// turn by Q about a different point; multiplying on the right, or adding the mean offset, misses.
TEST(LoopClosureManager, HandBackMovesTheCurrentPoseByTheLocalKeyframesCorrection) {
    const LoopMap loop = drifting_loop();
    LoopClosureDriver d(loop.map, 40, manager_config(), false);
    d.submit({37, 38, 39});
    ASSERT_TRUE(d.manager->holding());
    const Solution& corrected = d.manager->result().corrected;
    const Eigen::Matrix3d Q = Eigen::AngleAxisd(0.2, Eigen::Vector3d(1, 0.5, 2).normalized()).toRotationMatrix();
    const std::array<Eigen::Vector3d, 2> shifts{Eigen::Vector3d(0.1, -0.2, 0.05), Eigen::Vector3d(0.3, 0.0, -0.15)};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t k = 38 + i;
        d.live.poses[k].R = Q.transpose() * corrected.poses[k].R;
        d.live.poses[k].t = corrected.poses[k].t - shifts[i];
    }
    const Eigen::Matrix3d R0 = Eigen::AngleAxisd(1.1, Eigen::Vector3d(0.3, -1, 0.2).normalized()).toRotationMatrix();
    d.current = w::PoseT(fq::Transform_<double>(R0, Eigen::Vector3d(1, 2, 3)), 4.5);
    Eigen::Vector3d expected = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < 2; ++i)
        expected += (corrected.poses[38 + i].t + Q * (Eigen::Vector3d(1, 2, 3) - d.live.poses[38 + i].t)) / 2.0;
    ASSERT_TRUE(d.pop({38, 39}));
    EXPECT_LT((d.current.R - Q * R0).norm(), 1e-9);
    EXPECT_GT((R0 * Q - Q * R0).norm(), 0.1) << "the case must tell right from left";
    EXPECT_LT((d.current.t - expected).norm(), 1e-9);
    EXPECT_GT((expected - (Eigen::Vector3d(1, 2, 3) + (shifts[0] + shifts[1]) / 2)).norm(), 0.1)
        << "the case must tell the carried position from the mean offset";
    EXPECT_EQ(d.current.time, 4.5);
}

TEST(LoopClosureManager, ConcurrentSubmissionsAndHandBacks) {
    const LoopMap loop = drifting_loop();
    LoopClosureDriver d(loop.map, 40, manager_config(), true);
    int adopted = 0;
    for (int round = 0; round < 6; ++round) {
        // An adopted map has its loops merged (the loop ends became covisible): start again from
        // the drifting map.
        d.grow_to(40, false);
        if (round == 3) d.manager->reset();
        d.submit({37, 38, 39});
        d.submit({39});
        if (wait_until([&] { return d.pop({38, 39}); })) ++adopted;
        (void)d.manager->result();
    }
    EXPECT_EQ(adopted, 6);
    EXPECT_EQ(d.live.poses.size(), 40u);
}

// A pass that cannot run to its end holds nothing and leaves the manager usable.
TEST(LoopClosureManager, FailedPassesHoldNothing) {
    const LoopMap loop = drifting_loop();
    {
        // A keyframe the map does not hold.
        LoopClosureDriver d(loop.map, 40, manager_config(), false);
        d.submit({99});
        EXPECT_FALSE(d.manager->holding());
        d.submit({37, 38, 39});
        EXPECT_TRUE(d.manager->holding());
    }
    {
        // An index that never reaches the snapshot: the wait gives up after its bound.
        LoopClosureDriver d(loop.map, 40, manager_config(), false);
        d.index.reset(Solution{});
        const auto start = std::chrono::steady_clock::now();
        d.submit({37, 38, 39});
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(d.manager->holding());
    }
    {
        // A relocaliser that throws on its first call: the worker logs, survives and closes the
        // loop on the next submission.
        std::atomic<int> calls{0};
        auto seams = LoopClosureManager::default_seams();
        const auto real = seams.relocalise;
        seams.relocalise = [&](fq::Localization& q, const fq::Localization& t, Config c) -> std::uint64_t {
            if (calls++ < 1) throw std::runtime_error("relocaliser failure");
            return real(q, t, std::move(c));
        };
        LoopClosureDriver d(loop.map, 40, manager_config(), true, seams);
        d.submit({39});
        ASSERT_TRUE(wait_until([&] { return calls >= 1; }));
        d.submit({37, 38, 39});
        EXPECT_TRUE(wait_until([&] { return d.manager->holding(); }));
        EXPECT_TRUE(d.pop({39}));
    }
}

// The loop search with a scripted relocaliser: the inlier bound (more than 3 × 10), the second
// confirmation a loop needs, and the candidates tried (never the keyframe's own neighbourhood).
TEST(LoopClosureManager, LoopSearchThresholds) {
    const LoopMap loop = drifting_loop();
    Config config = manager_config();
    config.min_inlier_to_be_localized = 10;
    // Keyframes observing each point of the live map the search runs on (the driver's prefix of the
    // loop map numbers its points anew).
    const Solution live = LoopClosureDriver(loop.map, 40, config, false).live;
    std::vector<std::set<std::uint64_t>> observers(live.p3ds.size());
    for (std::size_t p = 0; p < live.i3d_to_i2d.size(); ++p)
        for (const int i2d : live.i3d_to_i2d[p]) observers[p].insert(live.i2d_to_range(i2d).pose);
    struct Case {
        const char* name;
        std::vector<std::uint64_t> answers;  // per call, the last one repeated
        bool held;
    };
    for (const Case& c : {Case{"30 inliers", {30}, false}, Case{"31 inliers", {31}, true},
                          Case{"one confirmation", {31, 0}, false}}) {
        std::size_t call = 0;
        bool own_points = false;
        auto seams = LoopClosureManager::default_seams();
        seams.relocalise = [&](fq::Localization&, const fq::Localization& target, Config) {
            for (const auto& p : target.p3ds()) own_points = own_points || observers[p.id].count(39);
            const std::uint64_t n = c.answers[std::min(call, c.answers.size() - 1)];
            ++call;
            return n;
        };
        LoopClosureDriver d(loop.map, 40, config, false, seams);
        d.submit({39});
        EXPECT_EQ(d.manager->holding(), c.held) << c.name;
        EXPECT_GE(call, 2u) << c.name;
        EXPECT_FALSE(own_points) << c.name << ": a neighbour of the keyframe was tried";
        if (c.held) {
            const auto r = d.manager->result();
            ASSERT_EQ(r.loops.count(39), 1u);
            for (const auto& res : r.loops.at(39)) EXPECT_LT(res.keyframe, 39u);
        }
    }
}

// A return to a keyframe far back in time that still shares points with the keyframe (laps of 30
// keyframes: 59 ends next to 30, where its own lap began) is a loop candidate, relocalised from
// the keyframe's pose against the points it does not observe yet; the last 20 keyframes are its
// tracking neighbourhood and never tried.
TEST(LoopClosureManager, LoopSearchTriesOldCovisibleKeyframesFromThePose) {
    LoopMapOptions o;
    o.keyframes_per_lap = 30;
    const LoopMap loop = build_loop_map(o);
    const Config config = manager_config();
    const Solution live = LoopClosureDriver(loop.map, 60, config, false).live;
    const PoseGraph graph(live);
    const std::vector<std::uint32_t> own = graph.neighbours(59);
    ASSERT_NE(std::find(own.begin(), own.end(), 30u), own.end()) << "the fixture must make 30 covisible with 59";
    std::set<std::uint64_t> seen_by_59;
    for (std::size_t p = 0; p < live.i3d_to_i2d.size(); ++p)
        for (const int i2d : live.i3d_to_i2d[p])
            if (live.i2d_to_range(i2d).pose == 59) seen_by_59.insert(p);
    const auto targets = [&](const fq::Localization& target) {
        std::set<std::uint64_t> kfs;
        for (const auto& p : target.p3ds())
            for (const int i2d : live.i3d_to_i2d[p.id]) kfs.insert(live.i2d_to_range(i2d).pose);
        return kfs;
    };
    bool with_pose_from_map = false, own_points = false, recent = false;
    std::set<std::uint64_t> tried;
    auto seams = LoopClosureManager::default_seams();
    seams.relocalise_with_pose = [&](fq::Localization& query, const fq::Localization& target, Config) {
        with_pose_from_map = with_pose_from_map || (query.pose().t - live.poses[59].t).norm() < 1e-12;
        for (const auto& p : target.p3ds()) own_points = own_points || seen_by_59.count(p.id);
        for (const std::uint64_t k : targets(target)) {
            tried.insert(k);
            recent = recent || k >= 40;
        }
        return std::uint64_t(0);
    };
    LoopClosureDriver d(loop.map, 60, config, false, seams);
    d.submit({59});
    EXPECT_TRUE(with_pose_from_map) << "no old covisible keyframe was tried from the keyframe's pose";
    EXPECT_FALSE(own_points) << "the target held points the keyframe already observes";
    EXPECT_FALSE(recent) << "a keyframe of the last 20 was in a target";
    EXPECT_FALSE(tried.empty());
}

// A revisit seen from another viewpoint puts its points beyond the search window without a
// prior; on a visual-inertial map it still lies within the tracking's drift of the keyframe's own
// pose: a candidate the search without a prior fails on is searched again from that pose, with the
// keyframe's observations alone, and its loop is kept on that search's inliers. A visual map's
// drift over a loop is no such prior.
TEST(LoopClosureManager, LoopSearchRetriesAFailedCandidateFromThePose) {
    const LoopMap loop = gravity_aligned(drifting_loop());
    const std::uint64_t needed = 3 * manager_config().min_inlier_to_be_localized;
    struct Case {
        const char* name;
        bool inertial;
        std::uint64_t without, with_pose;
        bool retried, closed;
    };
    for (const Case c : {Case{"found without a prior", true, needed + 1, 0, false, true},
                         Case{"found from the pose", true, needed, needed + 1, true, true},
                         Case{"found by neither", true, 0, needed, true, false},
                         Case{"visual map", false, needed, needed + 1, false, false}}) {
        Config config = manager_config();
        config.enable_imu_fusion = c.inertial;
        std::size_t searches = 0, retries = 0, fresh_retries = 0;
        auto seams = LoopClosureManager::default_seams();
        seams.relocalise = [&](fq::Localization& q, const fq::Localization&, Config) {
            ++searches;
            q.pose().t.x() += 1.0;  // a search leaves its own pose and points in the query
            q.add_p3d(Eigen::Vector3d(1, 2, 3), 999999);
            return c.without;
        };
        seams.relocalise_with_pose = [&](fq::Localization& q, const fq::Localization&, Config) {
            ++retries;
            fresh_retries += (q.pose().t - loop.map.poses[39].t).norm() < 1e-12 && q.p3ds().empty();
            return c.with_pose;
        };
        LoopClosureDriver d(loop.map, 40, config, false, seams);
        d.submit({39});
        ASSERT_GE(searches, 2u) << c.name << ": the case needs two candidates searched without a prior";
        EXPECT_EQ(retries, c.retried ? searches : 0u) << c.name;
        EXPECT_EQ(fresh_retries, retries) << c.name << ": a retry started from a searched query";
        EXPECT_EQ(d.manager->holding(), c.closed) << c.name;
    }
}

// The candidate distance bound with crafted vocabulary histograms: keyframe 39's row and one older
// keyframe's row hold descriptors equal to two vocabulary centres in chosen proportions, every
// other row sits at distance 2. A candidate at 0.85 is relocalised; one just above is not.
TEST(LoopClosureManager, LoopSearchDistanceBound) {
    using fq::descriptors::KeyframeDescriptors;
    const LoopMap loop = drifting_loop();
    Config config = manager_config();
    const PoseGraph graph(loop.map);
    const std::vector<std::uint32_t> own = graph.neighbours(39);
    std::uint32_t candidate = 0;
    while (std::find(own.begin(), own.end(), candidate) != own.end() || graph.best_neighbours(candidate, 2, 10).empty())
        ++candidate;
    ASSERT_LT(candidate, 39u);
    // n0 descriptors on centre 0 and n − n0 on centre 1.
    const auto row = [](std::size_t n0, std::size_t n) { return centre_row(n0, n); };
    struct Case {
        const char* name;
        std::size_t query_n0, query_n, candidate_n0, candidate_n;
        float distance;
        std::size_t tried;
    };
    for (const Case& c : {Case{"0.85", 1, 1, 23, 40, 0.85f, 1}, Case{"0.8500007", 590, 602, 504, 908, 0.8500007f, 0}}) {
        std::size_t calls = 0;
        auto seams = LoopClosureManager::default_seams();
        seams.relocalise = [&](fq::Localization&, const fq::Localization&, Config) -> std::uint64_t {
            ++calls;
            return 100;
        };
        LoopClosureDriver d(loop.map, 40, config, false, seams);
        // Every other row on centre 7: distance 2 from both crafted rows.
        std::vector<KeyframeDescriptors> rows(40, centre_row(0, 1, 7));
        rows[39] = row(c.query_n0, c.query_n);
        rows[candidate] = row(c.candidate_n0, c.candidate_n);
        d.index.init(rows);
        const auto nearest = d.index.find_nearest_keyframes(39, 2);
        ASSERT_EQ(nearest.size(), 2u);
        ASSERT_EQ(nearest[1].first, candidate) << c.name;
        ASSERT_NEAR(nearest[1].second, c.distance, 1e-7f) << c.name;
        if (c.tried) ASSERT_EQ(nearest[1].second, 0.85f);
        else ASSERT_GT(nearest[1].second, 0.85f);
        d.submit({39});
        EXPECT_EQ(calls, c.tried) << c.name;
        EXPECT_FALSE(d.manager->holding()) << c.name << ": a single confirmation closes no loop";
    }
}

// Keyframes of the tracking's own neighbourhood that the vocabulary finds nearest (none of their
// best covisible keyframes older than the last 20) have no old map to be relocalised against:
// they take none of the five turns, which go to the older candidates behind them. Crafted rows
// put four such keyframes first, then two older ones; both older ones are searched and confirm.
TEST(LoopClosureManager, LoopSearchTurnsGoToCandidatesWithAnOldNeighbourhood) {
    using fq::descriptors::KeyframeDescriptors;
    const LoopMap loop = drifting_loop();
    Config config = manager_config();
    config.min_inlier_to_be_localized = 10;
    const Solution live = LoopClosureDriver(loop.map, 40, config, false).live;
    const PoseGraph graph(live);
    const std::vector<std::uint32_t> own = graph.neighbours(39);
    const auto neighbour = [&](std::uint32_t c) { return std::find(own.begin(), own.end(), c) != own.end(); };
    const auto old_neighbourhood = [&](std::uint32_t c) {
        const std::vector<std::uint32_t> best = graph.best_neighbours(c, 2, 10);
        return std::any_of(best.begin(), best.end(), [](std::uint32_t b) { return b + 20 <= 39; });
    };
    std::vector<std::uint32_t> recent, old;
    for (std::uint32_t c = 0; c < 39; ++c) {
        if (neighbour(c)) continue;
        if (c >= 20 && !old_neighbourhood(c) && recent.size() < 4) recent.push_back(c);
        if (c < 20 && old_neighbourhood(c) && old.size() < 2) old.push_back(c);
    }
    ASSERT_EQ(recent.size(), 4u) << "the fixture must hold four recent keyframes without an old neighbourhood";
    ASSERT_EQ(old.size(), 2u);
    ASSERT_GE(own.size(), 2u) << "the index query must return the six crafted rows";
    // n0 of 40 descriptors on vocabulary centre 0, the rest on centre 1: the fewer on centre 0,
    // the farther from keyframe 39's row (all on centre 0).
    const auto row = [](std::size_t n0) { return centre_row(n0, 40); };
    std::set<std::uint64_t> searched;
    auto seams = LoopClosureManager::default_seams();
    seams.relocalise = [&](fq::Localization&, const fq::Localization& target, Config) -> std::uint64_t {
        for (const auto& p : target.p3ds())
            for (const int i2d : live.i3d_to_i2d[p.id]) searched.insert(live.i2d_to_range(i2d).pose);
        return 31;
    };
    LoopClosureDriver d(loop.map, 40, config, false, seams);
    // Every other row on centre 7: distance 2 from the crafted rows.
    std::vector<KeyframeDescriptors> rows(40, centre_row(0, 1, 7));
    rows[39] = row(40);
    const std::vector<std::uint32_t> order = {recent[0], recent[1], recent[2], recent[3], old[0], old[1]};
    for (std::size_t i = 0; i < order.size(); ++i) rows[order[i]] = row(39 - i);
    d.index.init(rows);
    const auto nearest = d.index.find_nearest_keyframes(39, own.size() + 5);
    ASSERT_GE(nearest.size(), order.size() + 1);
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(nearest[i + 1].first, order[i]) << "crafted row " << i;
        ASSERT_LE(nearest[i + 1].second, 0.85f) << "crafted row " << i;
    }
    d.submit({39});
    EXPECT_TRUE(d.manager->holding()) << "an older candidate lost its turn to a recent one";
    for (const std::uint64_t k : searched) EXPECT_LT(k + 20, 40u) << "a recent keyframe was in a target";
    for (const std::uint32_t c : old) {
        const std::vector<std::uint32_t> best = graph.best_neighbours(c, 2, 10);
        EXPECT_TRUE(std::any_of(best.begin(), best.end(), [&](std::uint32_t b) { return searched.count(b) > 0; }))
            << "older candidate " << c << " was not searched";
    }
}

// The stand-alone relocalisation: from the set's pose first, without it only when that fails.
TEST(LoopClosureManager, RelocateTriesThePoseFirst) {
    const LoopMap loop = drifting_loop();
    const Config config = manager_config();
    struct Case {
        std::uint64_t with_pose, without;
        bool relocated;
        int searches;  // calls of the search without prior
    };
    for (const Case c : {Case{13, 0, true, 0}, Case{12, 13, true, 1}, Case{12, 12, false, 1}}) {
        int searches = 0;
        auto seams = LoopClosureManager::default_seams();
        seams.relocalise_with_pose = [&](fq::Localization& q, const fq::Localization&, Config) {
            q.pose().t.x() += 1.0;  // marks the trial
            return c.with_pose;
        };
        seams.relocalise = [&](fq::Localization& q, const fq::Localization&, Config) {
            ++searches;
            q.pose().t.y() += 1.0;
            return c.without;
        };
        LoopClosureDriver d(loop.map, 40, config, false, seams);
        fq::Localization set = fq::solution_to_local_base(loop.map, std::uint64_t(25));
        const Eigen::Vector3d start = set.pose().t;
        EXPECT_EQ(d.manager->relocate(set, loop.map, {3, 4, 5}), c.relocated);
        EXPECT_EQ(searches, c.searches);
        const Eigen::Vector3d moved = set.pose().t - start;
        const Eigen::Vector3d expected = !c.relocated ? Eigen::Vector3d::Zero()
                                         : c.searches ? Eigen::Vector3d(0, 1, 0)
                                                      : Eigen::Vector3d(1, 0, 0);
        EXPECT_LT((moved - expected).norm(), 1e-9) << moved.transpose();
    }
    // The observation set of a keyframe holds its points and their matches, with its pose.
    const fq::Localization set = fq::solution_to_local_base(loop.map, std::uint64_t(25));
    EXPECT_TRUE(same_bits(w::PoseT(set.pose(), loop.map.poses[25].time), loop.map.poses[25]));
    std::size_t linked = 0;
    for (std::size_t c = 0; c < loop.map.ncam(); ++c) {
        const w::Range& r = loop.map.keyframe_2_range(25, int(c));
        EXPECT_EQ(set.cam_obs(std::uint16_t(c)).size(), r.end - r.first);
        for (std::uint64_t j = r.first; j < r.end; ++j) linked += loop.map.i2d_to_i3d[j] >= 0;
    }
    EXPECT_EQ(set.matches_nb(), linked);
    // Back to a frame record: the keyframe's points camera by camera.
    const ResultLoc record = fq::localization_to_resultloc_obs(set, 25);
    ASSERT_EQ(record.ranges.size(), loop.map.ncam());
    EXPECT_EQ(record.ranges[1].first, record.ranges[0].end);
    EXPECT_EQ(record.p2ds.size(), set.p2ds_nb());
    // Keyframe insertion matches a record's features by row: a keyframe whose observations are in
    // link order, not by row, still gives its points by row, every one of them once.
    Solution shuffled = loop.map;
    for (int c = 0; c < int(shuffled.ncam()); ++c) reverse_observations(shuffled, 25, c);
    const ResultLoc rows = fq::localization_to_resultloc_obs(fq::solution_to_local_base(shuffled, std::uint64_t(25)), 25);
    ASSERT_EQ(rows.ranges.size(), shuffled.ncam());
    for (std::size_t c = 0; c < rows.ranges.size(); ++c) {
        const w::Range& r = rows.ranges[c];
        EXPECT_TRUE(w::sorted_by_row(rows.p2ds, r.first, r.end)) << "camera " << c;
        const w::Range& kf = shuffled.keyframe_2_range(25, int(c));
        std::multiset<std::pair<float, float>> ours, map;
        for (std::uint64_t j = r.first; j < r.end; ++j) ours.emplace(rows.p2ds[j].x(), rows.p2ds[j].y());
        for (std::uint64_t j = kf.first; j < kf.end; ++j) map.emplace(shuffled.p2ds[j].x(), shuffled.p2ds[j].y());
        EXPECT_EQ(ours, map) << "camera " << c;
    }
}

// Keyframes missing from the corrected map at hand-back: relocalised when the pose computation
// gives more than min_inlier_to_be_localized, at once or after the search without prior; otherwise
// inserted at their prediction with their pose fixed. (An unlocalised keyframe is only inserted
// when keyframe insertion accepts it: here with a bound of 0, as the builder keyframes give it too
// few stereo points.)
TEST(LoopClosureManager, NewKeyframesRelocalisedOrFixedAtTheirPrediction) {
    const LoopMap loop = drifting_loop();
    struct Case {
        const char* name;
        std::uint64_t min_inliers;
        std::vector<std::uint64_t> poses;  // pose computations of one keyframe, in order
        std::uint64_t search;             // the search without prior
        bool relocalised;
    };
    for (const Case& c : {Case{"exactly the bound, search fails", 12, {12}, 12, false},
                          Case{"one more", 12, {13}, 0, true},
                          Case{"exactly the bound, then the search", 12, {12, 13}, 13, true},
                          Case{"both fail", 0, {0}, 0, false}}) {
        Config config = insertion_config(loop.map);
        config.min_inlier_to_be_localized = c.min_inliers;
        std::size_t call = 0;
        auto seams = LoopClosureManager::default_seams();
        seams.compute_pose = [&](LocalBase& local, ResultLoc& record, const Config& cfg) {
            LoopClosureManager::localize(local, record, cfg);
            return c.poses[call++ % c.poses.size()];
        };
        // The loop search relocalises for real; the hand-back's search without prior is scripted.
        bool hand_back = false;
        const auto real = seams.relocalise;
        seams.relocalise = [&](fq::Localization& q, const fq::Localization& t, Config cfg) {
            return hand_back ? c.search : real(q, t, std::move(cfg));
        };
        LoopClosureDriver d(loop.map, 38, config, false, seams);
        d.submit({36, 37});
        ASSERT_TRUE(d.manager->holding()) << c.name;
        const Solution corrected = d.manager->result().corrected;
        d.grow_to(40);
        hand_back = true;
        const bool adopted = d.pop({37});
        if (c.name == std::string("exactly the bound, search fails")) {
            // Refused by keyframe insertion: the pose counts differ, the result is dropped with
            // one line and the next pass is handed back.
            EXPECT_FALSE(adopted);
            EXPECT_FALSE(d.manager->holding());
            EXPECT_EQ(d.live.poses.size(), 40u);
            hand_back = false;
            d.submit({38, 39});
            ASSERT_TRUE(d.manager->holding()) << c.name;
            EXPECT_TRUE(d.pop({39})) << c.name;
            continue;
        }
        ASSERT_TRUE(adopted) << c.name;
        ASSERT_EQ(d.live.poses.size(), 40u);
        for (const std::size_t k : {38, 39})
            EXPECT_EQ(d.live.fixed_poses.count(std::int32_t(k)), c.relocalised ? 0u : 1u) << c.name << " " << k;
        if (!c.relocalised) {
            // Keyframe 38 sits at the corrected newest pose moved by the uncorrected step 37 → 38.
            const fq::Transform_<double> predicted =
                corrected.poses[37] * w::relative(loop.map.poses[37], loop.map.poses[38]);
            EXPECT_LT((d.live.poses[38].t - predicted.t).norm(), 1e-9) << c.name;
        }
    }
}

// The keyframes inserted again at hand-back are optimised by the services the manager was handed
// (its coordinator's), the loop pass itself by none of them.
TEST(LoopClosureManager, KeyframesInsertedAgainAreOptimisedByTheHandedServices) {
    const LoopMap loop = drifting_loop();
    MappingServices services = default_mapping_services();
    std::vector<std::size_t> optimised;  // pose count of the map at each optimisation, of any kind
    const auto incremental = services.optimise_incremental;
    const auto inertial = services.optimise_incremental_with_inertial;
    const auto bias = services.optimise_incremental_with_inertial_bias_pre_int;
    services.optimise_incremental = [&](Solution& map, const Config& c, const PoseGraph& g, std::atomic<bool>& run) {
        optimised.push_back(map.poses.size());
        incremental(map, c, g, run);
    };
    services.optimise_incremental_with_inertial = [&](Solution& map, const Config& c, const PoseGraph& g,
                                                      std::atomic<bool>& run) {
        optimised.push_back(map.poses.size());
        inertial(map, c, g, run);
    };
    services.optimise_incremental_with_inertial_bias_pre_int = [&](Solution& map, const Config& c, const PoseGraph& g) {
        optimised.push_back(map.poses.size());
        bias(map, c, g);
    };
    LoopClosureDriver d(loop.map, 38, insertion_config(loop.map), false, LoopClosureManager::default_seams(),
                        services);
    d.submit({36, 37});
    ASSERT_TRUE(d.manager->holding());
    EXPECT_TRUE(optimised.empty());
    d.grow_to(40);
    ASSERT_TRUE(d.pop({37}));
    EXPECT_EQ(optimised, (std::vector<std::size_t>{39, 40}));
}

}  // namespace
