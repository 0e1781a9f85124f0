// Relocalisation and loop-closure glue of the host coordinator on builder maps, with a scripted
// localiser (inliers per starting keyframe), scripted vocabulary indexes, a loop-closure manager
// that hands over a prepared corrected map and a scripted merge.
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/frame/result.h"
#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/log_settings.h"
#include "tests/mapping/coordinator_fakes.h"
#include "tests/mapping/mapping_test_support.h"
#include "tests/mapping/vezuzovizaze_test_access.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

namespace {

using namespace wq::test;
using Access = VezuzovizazeTestAccess;

constexpr double kFrameTime = 100.0;  // a frame time no builder keyframe has
constexpr int kMethod1 = -1;          // script key of an attempt from the frame's own pose

// The localiser's answer is scripted by the keyframe whose pose the attempt starts from (the
// vocabulary attempts start at their candidate's pose), kMethod1 for the frame's own pose.
struct Scripted {
    // Keyed by keyframe number; a key left out counts as an attempt with 0 inliers, so a case
    // lists only the attempts that should find something.
    std::map<int, std::uint64_t> inliers;
    std::vector<int> attempts;
    std::vector<std::vector<std::uint32_t>> bases;  // keyframes of each attempt's local map
    mapping_test::FakeManagers managers;

    // The localiser lambda captures this, so the script has to stay at its address and outlive the
    // coordinator that holds the services. The tests declare the script before the coordinator,
    // which is therefore destroyed first.
    MappingServices make() {
        MappingServices s = mapping_test::CountingServices().make();
        managers.install(s);
        s.fast_result_localization = [this](ResultLoc& r, const LocalBase& base, Config, bool prior) {
            EXPECT_FALSE(prior);
            // The pose time tells where the attempt started, since builder keyframes are 0.1 apart
            // in time: a start at keyframe 6 has time 0.6 and gives 6 after rounding, which
            // absorbs the floating-point error of the division. The frame's own time of 100 would
            // give 1000, so it is compared first and mapped to kMethod1.
            const double k = r.pose.time / 0.1;
            const int key = std::abs(r.pose.time - kFrameTime) < 1e-9 ? kMethod1 : int(std::lround(k));
            attempts.push_back(key);
            bases.push_back(base.keyframes);
            const auto it = inliers.find(key);
            // Only the inlier count is written and the pose is left as it came in, which lets the
            // tests compare the kept pose exactly with the starting pose.
            r.nb_inliers = it == inliers.end() ? 0 : it->second;
        };
        return s;
    }
};

// The threshold of 20 is what the scripted counts of 19 and 20 in the candidate table straddle.
Config reloc_config() {
    Config c = mapping_test::coordinator_config();
    c.min_inlier_to_be_re_localized = 20;
    return c;
}

// Keyframes 1 m apart: each shares most of its points with its direct neighbours only.
Solution spread_map(int keyframes) {
    MapBuilderOptions o;
    o.keyframes = keyframes;
    o.points = 1500;
    o.step = 1.0;
    o.max_depth = 4.0;
    return build_map(o);
}

// The pose graph is updated after the map is replaced, because the neighbour queries of the tests
// read the graph and have to answer for the new keyframes.
void adopt(Vezuzovizaze& v, const Solution& built) {
    v.apply_on_solution([&](Solution& map) { map = built; });
    v.get_pose_graph().update(v.get_solution());
}

ResultLoc lost_frame(const Vezuzovizaze& v, std::size_t descriptors) {
    ResultLoc r;
    r.pose = w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.5, 0.2, 0)), kFrameTime);
    r.descriptors.resize(descriptors);
    r.map_id = v.get_solution().map_version.uuid;
    return r;
}

std::vector<unsigned> neighbours(Vezuzovizaze& v, unsigned k) {
    const auto best = v.get_pose_graph().best_neighbours(k, 3);
    return {best.begin(), best.end()};
}

// The cases of call_reloc: what is tried in which order, what is kept and the mode written.
TEST(VezuzovizazeRelocalization, CandidateTable) {
    struct Case {
        const char* name;
        std::size_t descriptors;
        // Set on the coordinator before the call. An empty list rules out the attempt from the
        // frame's own pose, which leaves the vocabulary candidates.
        std::vector<unsigned> local_keyframes;
        bool cslam;
        // Keyframes below this number count as received from the shared map. With 13, candidates 0
        // and 12 of the current index are skipped and 18 is tried; with 25, equal to the keyframe
        // count of the map, no keyframe of its own is left and the current index is not queried.
        std::uint64_t fixed;  // nb_fixed_poses
        // Candidates are given in the order the index returns them, which is also the order of the
        // attempts. With cslam on, the reference index is asked first.
        std::vector<std::uint32_t> reference_candidates, current_candidates;
        std::map<int, std::uint64_t> inliers;
        std::vector<int> attempts;  // expected order of attempts
        bool success;
        // 1 is the frame's own pose, 3 a candidate of the reference index, 4 a candidate of the
        // current index and 0 a failure.
        int mode;
        int kept;  // winning keyframe (its pose becomes the result's), -1 for the frame's own pose
    };
    // Rows come in pairs around a bound: 49 and 50 descriptors, 19 and 20 inliers, 80 and 81
    // inliers. A later attempt must have strictly more inliers to win: in the row with candidates
    // 12, 6, 0, keyframe 12 gets 0, keyframe 6 gets 30 and is kept, and the 30 of keyframe 0 does
    // not replace it. In the row with 6, 7, 12, keyframe 7 is dropped as a neighbour of the tried
    // 6, so 12 comes next.
    const Case cases[] = {
        {"49 descriptors", 49, {3}, false, 0, {}, {0, 6}, {{kMethod1, 90}}, {}, false, 0, -1},
        {"50 descriptors, method 1", 50, {3}, false, 0, {}, {0, 6}, {{kMethod1, 90}}, {kMethod1}, true, 1, -1},
        {"no local keyframes: method 1 skipped", 50, {}, false, 0, {}, {0, 6, 12}, {{kMethod1, 90}, {6, 40}},
         {0, 6, 12}, true, 4, 6},
        {"equal inliers keep the earlier", 50, {3}, false, 0, {}, {12, 6, 0}, {{6, 30}, {0, 30}},
         {kMethod1, 12, 6, 0}, true, 4, 6},
        {"min - 1 is never kept", 50, {}, false, 0, {}, {0, 6}, {{0, 19}, {6, 19}}, {0, 6}, false, 0, -1},
        {"min is kept", 50, {}, false, 0, {}, {0, 6}, {{0, 19}, {6, 20}}, {0, 6}, true, 4, 6},
        {"81 stops the search", 50, {}, false, 0, {}, {0, 6, 12}, {{0, 81}, {6, 95}}, {0}, true, 4, 0},
        {"80 goes on", 50, {}, false, 0, {}, {0, 6, 12}, {{0, 80}, {6, 95}}, {0, 6}, true, 4, 6},
        {"neighbours of a tried candidate are not tried", 50, {}, false, 0, {}, {6, 7, 12}, {{12, 30}},
         {6, 12}, true, 4, 12},
        {"cslam: reference found", 50, {}, true, 13, {6, 0}, {18}, {{0, 50}}, {6, 0}, true, 3, 0},
        {"cslam: no new keyframe, reference only", 50, {}, true, 25, {6}, {18}, {{18, 50}}, {6}, false, 0, -1},
        {"cslam: received keyframes skipped on the current map", 50, {}, true, 13, {6}, {0, 12, 18},
         {{0, 60}, {18, 40}}, {6, 18}, true, 4, 18},
    };
    // Built once for all rows; each coordinator receives its own copy through adopt, so one row
    // cannot change the map of the next.
    const Solution built = spread_map(25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted script;
        script.inliers = c.inliers;
        Config config = reloc_config();
        config.cslam = c.cslam;
        Vezuzovizaze v(config, script.make());
        adopt(v, built);
        // Has to follow adopt, which replaces the whole map and with it this count.
        v.apply_on_solution([&](Solution& map) { map.nb_fixed_poses = c.fixed; });
        // The fake managers are reached through pointers that are filled once the coordinator has
        // asked the services for them, so the candidates can be set only after its construction.
        ASSERT_NE(script.managers.reference, nullptr);
        script.managers.current->candidates = c.current_candidates;
        script.managers.reference->candidates = c.reference_candidates;
        Access::local_keyframes(v) = c.local_keyframes;
        ResultLoc r = lost_frame(v, c.descriptors);
        const w::PoseT before = r.pose;
        LocalBase local;
        // A value no row expects, so the check on local.reloc_mode shows that the mode is written
        // on failure as well, where it becomes 0.
        local.reloc_mode = 9;
        const bool ok = v.call_reloc(r, local);
        EXPECT_EQ(ok, c.success);
        EXPECT_EQ(script.attempts, c.attempts);
        EXPECT_EQ(r.reloc_mode, c.mode);
        EXPECT_EQ(local.reloc_mode, c.mode);
        if (c.cslam && c.fixed == 25) {
            EXPECT_EQ(script.managers.current->queries, 0) << "the current map is not searched";
        }
        // A failed call must leave no trace but the mode and the cleared inlier count, since the
        // caller goes on with the same result and the same local keyframes.
        if (!c.success) {
            EXPECT_EQ(r.nb_inliers, 0u) << "the counters are cleared";
            EXPECT_TRUE(r.pose.t == before.t) << "attempts work on copies";
            EXPECT_EQ(v.get_local_keyframes(), c.local_keyframes) << "restored";
            continue;
        }
        // The scripted localiser does not move the pose, so the winner's pose equals the stored
        // keyframe pose to the last bit and needs no tolerance.
        const w::PoseT expected = c.kept < 0 ? before : v.get_solution().poses[std::size_t(c.kept)];
        EXPECT_TRUE(r.pose.t == expected.t);
        EXPECT_EQ(local.reloc_inliers, r.nb_inliers);
        EXPECT_TRUE(local.reloc_pose.t == expected.t);
        // A winner has a scripted count in each successful row, so at() finds its key; in the row
        // where 20 is just enough, this is the 20 of keyframe 6.
        EXPECT_EQ(r.nb_inliers, c.inliers.at(c.kept < 0 ? kMethod1 : c.kept));
        // The local map handed back is the one the winning attempt ran on.
        const std::vector<unsigned> winner_base =
            c.kept < 0 ? c.local_keyframes : neighbours(v, unsigned(c.kept));
        EXPECT_EQ(std::vector<unsigned>(local.keyframes.begin(), local.keyframes.end()), winner_base);
        // A vocabulary winner is widened to its best 3 neighbours.
        if (c.kept >= 0) {
            EXPECT_EQ(v.get_local_keyframes(), neighbours(v, unsigned(c.kept)));
        }
        // The coordinator's own stored local map has to carry the mode too, not only the copy
        // handed to the caller.
        EXPECT_EQ(Access::local_base(v).reloc_mode, c.mode);
    }
}

// The "RL" profiling row is written at CSV level 5 only, whatever the outcome, under the header
// "t,timestamp,key,dt"; the file lies in the CSV folder (a folder of this test's own here).
TEST(VezuzovizazeRelocalization, ProfilingRowAtCsvLevelFive) {
    misc_test::CsvSettings restore;
    misc_test::TempDir dir;
    // The CSV state is shared by the whole process, so the level, folder and writers set here
    // would leak into other tests without the restoring object above.
    auto& csv = fq::log::priv::csvSaveSingleton();
    // A writer made by an earlier test would keep its own file and its header written.
    auto forget_writer = [&] {
        // The table of writers is shared, so it is changed under its own mutex.
        std::lock_guard lock(csv.mutex);
        csv.writers.erase("profiling.csv");
    };
    forget_writer();
    fq::log::set_csv_prefix_path(dir.path() + "/");
    csv.send_to_log = false;
    Scripted script;
    Vezuzovizaze v(reloc_config(), script.make());
    adopt(v, spread_map(5));
    const std::string file = dir / "profiling.csv";
    // Level 4 has to come first: the file made at level 5 stays on disk and would make the check
    // for its absence fail.
    for (int level : {4, 5}) {
        SCOPED_TRACE(level);
        csv.csv_level = level;
        ResultLoc r = lost_frame(v, 10);  // refused: the row is still written
        LocalBase local;
        EXPECT_FALSE(v.call_reloc(r, local));
        EXPECT_EQ(std::filesystem::exists(file), level == 5);
    }
    const std::string text = misc_test::read_file(file);
    const std::vector<std::string> lines = misc_test::split_lines(text);
    // The header and the one row of the level 5 pass; the call at level 4 adds nothing.
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0], "t,timestamp,key,dt");
    std::vector<std::string> fields;
    std::stringstream row(lines[1]);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4u) << lines[1];
    // The timestamp column holds the time of the frame's pose, not the time of writing.
    EXPECT_DOUBLE_EQ(std::stod(fields[1]), kFrameTime);
    EXPECT_EQ(fields[2], "RL");
    // The duration is measured, so only its sign can be checked.
    EXPECT_GE(std::stod(fields[3]), 0.0);
    forget_writer();  // later writers open in the CSV folder restored at the end
}

// Loop-closure glue with a prepared corrected map.
struct LoopClosureGlue : ::testing::Test {
    // Declared before the coordinator because members are initialised in this order: the
    // initialiser of v calls script.make(), and the services keep pointing into the script.
    Scripted script;
    Vezuzovizaze v{[] {
                       Config c = reloc_config();
                       c.enable_online_loop_closure = true;
                       return c;
                   }(),
                   script.make()};
    Solution built = spread_map(6);

    void SetUp() override {
        adopt(v, built);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use this
        // pointer without checking it again.
        ASSERT_NE(script.managers.loop_closure, nullptr);
    }
    // 200 descriptors are well above the 50 that relocalisation asks for, and one match of point 0
    // with descriptor 0 gives the result a non-empty match list.
    ResultLoc frame() {
        ResultLoc r = lost_frame(v, 200);
        r.i3ds.push_back(0);
        r.i2ds.push_back(0);
        return r;
    }
};

TEST_F(LoopClosureGlue, OneKeyframeCorrectedMapRollsBack) {
    // Both messages searched for below must pass the log level, hence INFO here where the merge
    // tests use ERROR.
    misc_test::LogLevels levels(fq::log::INFO, 0);
    const mapping_test::MapSnapshot saved(v.get_solution(), v.get_pose_graph());
    const auto uuid = v.get_solution().map_version.uuid;
    bool hook_called = false;
    // The hook is put on the live map only. The corrected map does not have it, so the rollback
    // has to bring it back together with the former map.
    v.apply_on_solution([&](Solution& map) { map.tof_optimized_callback = [&](const std::map<int, int>&) { hook_called = true; }; });
    MapBuilderOptions o;
    // A corrected map of a single keyframe is too small for a relocalisation to be tried, which
    // leads straight to the rollback.
    o.keyframes = 1;
    script.managers.loop_closure->corrected = build_map(o);
    ResultLoc r = frame();
    misc_test::StderrCapture err;
    v.update_kfs(r);
    const std::string text = err.text();
    EXPECT_NE(text.find("update_kfs::LC relocalization not tried"), std::string::npos) << text;
    EXPECT_NE(text.find("update_kfs::LC Failed to relocate after loop closure"), std::string::npos);
    mapping_test::expect_same(mapping_test::MapSnapshot(v.get_solution(), v.get_pose_graph()), saved);
    EXPECT_EQ(v.get_solution().map_version.uuid, uuid) << "the former identifier is back";
    EXPECT_EQ(v.get_jump_count(), 0);
    EXPECT_EQ(v.loop_closures_adopted(), 0u) << "a rolled-back correction is not counted";
    // Calling an empty std::function throws, so its presence is asserted before the call that
    // proves it is still the same hook.
    ASSERT_TRUE(v.get_solution().tof_optimized_callback) << "the live map keeps its hooks";
    v.get_solution().tof_optimized_callback({});
    EXPECT_TRUE(hook_called);
    EXPECT_TRUE(script.attempts.empty()) << "no relocalisation tried";
}

TEST_F(LoopClosureGlue, RelocationOnTheCorrectedMap) {
    Solution corrected = built;
    // A pure shift of 5 cm along z: keyframe 0 moves from z = 0 to 0.05, which later tells the
    // corrected map from the old one.
    const fq::Transform_<double> shift(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 0, 0.05));
    corrected.transform(shift);
    script.managers.loop_closure->corrected = corrected;
    script.managers.loop_closure->pose_motion = shift;
    // Only the attempt from the frame's own pose can succeed, with 60 inliers against the 20
    // needed.
    script.inliers[kMethod1] = 60;
    // Local keyframes are needed for the correction to be handed on; the next test clears them and
    // gets none.
    Access::local_keyframes(v) = {4, 5};
    const auto uuid = v.get_solution().map_version.uuid;
    ResultLoc r = frame();
    const LocalBase base = v.update_kfs(r);
    EXPECT_EQ(v.get_jump_count(), 1);
    EXPECT_EQ(v.loop_closures_adopted(), 1u);
    EXPECT_EQ(base.jump_count, 1u);
    // Mode 6 marks a relocalisation on a loop-corrected map, although the winning attempt starts
    // from the frame's own pose, which call_reloc alone reports as 1.
    EXPECT_EQ(base.reloc_mode, 6);
    EXPECT_EQ(r.reloc_mode, 6);
    EXPECT_EQ(base.reloc_inliers, 60u);
    // The local map hands on the motion the hand-back gave the pose, whatever the relocalisation
    // then made of it.
    ASSERT_TRUE(base.world_correction.has_value());
    EXPECT_LT((base.world_correction->t - shift.t).norm(), 1e-12);
    EXPECT_LT((base.world_correction->R - shift.R).norm(), 1e-12);
    EXPECT_NE(v.get_solution().map_version.uuid, uuid) << "a corrected map gets a new identifier";
    EXPECT_NEAR(v.get_solution().poses[0].t.z(), 0.05, 1e-12) << "the corrected map is kept";
    EXPECT_FALSE(base.local_map.p3ds.empty());
    // The first attempt is good enough, so no vocabulary candidate is tried after it.
    EXPECT_EQ(script.attempts, std::vector<int>{kMethod1});
}

// Without local keyframes the hand-back cannot say how the map moved around the frame: the local
// map re-anchors it at the relocalised pose alone.
TEST_F(LoopClosureGlue, WithoutLocalKeyframesTheCorrectionIsNotHandedOn) {
    // The corrected map equals the live one, yet adopting it still counts as a jump: the count
    // follows the adoption, not the size of the motion.
    script.managers.loop_closure->corrected = built;
    script.inliers[kMethod1] = 60;
    Access::local_keyframes(v).clear();
    ResultLoc r = frame();
    const LocalBase base = v.update_kfs(r);
    EXPECT_EQ(base.jump_count, 1u);
    EXPECT_FALSE(base.world_correction.has_value());
}

TEST_F(LoopClosureGlue, FailedRelocationAfterTheLocalKeyframesRollsBack) {
    script.managers.loop_closure->corrected = built;
    // No inliers are scripted, so both the attempt from the own pose and the one from candidate 2
    // end with 0 and the correction is given up.
    script.managers.current->candidates = {2};
    const auto uuid = v.get_solution().map_version.uuid;
    ResultLoc r = frame();
    // A mode other than 0 shows that the former value is put back rather than cleared, as a failed
    // call_reloc would do.
    r.reloc_mode = 2;
    const ResultLoc before = r;
    v.update_kfs(r);
    EXPECT_EQ(v.get_solution().map_version.uuid, uuid);
    EXPECT_EQ(v.get_jump_count(), 0);
    EXPECT_EQ(v.loop_closures_adopted(), 0u);
    EXPECT_EQ(script.attempts, (std::vector<int>{kMethod1, 2})) << "local keyframes, then the current map";
    EXPECT_EQ(r.reloc_mode, before.reloc_mode) << "the result comes back as it was";
    EXPECT_TRUE(r.pose.t == before.pose.t);
}

TEST(VezuzovizazeMerge, MergedMapAdoption) {
    misc_test::LogLevels levels(fq::log::ERROR, 0);
    struct Case {
        const char* name;
        int merged_keyframes;
        bool with_transform;
        bool adopted;
    };
    // A merge that yields keyframes is adopted even when it gives no transform; only the empty
    // merge is refused.
    const Case cases[] = {{"empty merge", 0, true, false}, {"no transform", 4, false, true}, {"merged", 4, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted script;
        MappingServices s = script.make();
        const fq::Transform_<double> found(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 2, 3));
        std::size_t handed = 0;
        // The fake refers to locals of this loop pass, all declared before the coordinator that
        // keeps a copy of the services.
        s.merge_maps = [&](std::vector<Solution>& maps, ResultLoc&, ResultLoc&, bool flag,
                           std::vector<fq::Transform_<double>>& transforms) {
            handed = maps.size();
            EXPECT_FALSE(flag);
            if (c.with_transform) transforms.push_back(found);
            if (c.merged_keyframes == 0) return Solution();
            MapBuilderOptions o;
            o.keyframes = c.merged_keyframes;
            return build_map(o);
        };
        Vezuzovizaze v(reloc_config(), s);
        // The live map has 3 keyframes, the one passed in has 2 and the merged one 4, so the final
        // count alone tells which map is live.
        adopt(v, spread_map(3));
        const auto uuid = v.get_solution().map_version.uuid;
        // Read before the merge, so that the check counts only what the merge adds: one reset for
        // each of the two indexes on adoption, none otherwise.
        const int resets = script.managers.current->resets + script.managers.reference->resets;
        // A recognisable start value: it has to stay at 9 when the merge is refused or gives no
        // transform, and x becomes 1 when the found transform is taken over.
        fq::Transform_<double> transform(Eigen::Matrix3d::Identity(), Eigen::Vector3d(9, 9, 9));
        ResultLoc a, b;
        misc_test::StderrCapture err;
        EXPECT_EQ(v.merge_map(spread_map(2), a, b, transform), c.adopted);
        const std::string text = err.text();
        EXPECT_EQ(handed, 2u);
        EXPECT_EQ(v.get_solution().poses.size(), c.adopted ? 4u : 3u);
        EXPECT_EQ(v.get_solution().map_version.uuid == uuid, !c.adopted);
        EXPECT_EQ(script.managers.current->resets + script.managers.reference->resets, resets + (c.adopted ? 2 : 0));
        EXPECT_EQ(v.get_pose_graph().graph.size(), v.get_solution().poses.size());
        EXPECT_EQ(text.find("RTS empty") != std::string::npos, c.adopted && !c.with_transform) << text;
        EXPECT_DOUBLE_EQ(transform.t.x(), c.adopted && c.with_transform ? 1.0 : 9.0);
    }
    // Without merge_maps the coordinator stays as it is.
    Vezuzovizaze bare(reloc_config(), MappingServices{});
    adopt(bare, spread_map(3));
    fq::Transform_<double> transform;
    ResultLoc a, b;
    EXPECT_FALSE(bare.merge_map(spread_map(2), a, b, transform));
    EXPECT_EQ(bare.get_solution().poses.size(), 3u);
}

TEST(VezuzovizazeMerge, ReceivedMapIsFixedAndIndexed) {
    Scripted script;
    Vezuzovizaze v(reloc_config(), script.make());
    adopt(v, spread_map(2));
    // The received map replaces the 2 keyframes already there instead of being added to them,
    // hence 5 and not 7.
    v.set_cslam_solution(spread_map(5));
    const Solution& map = v.get_solution();
    ASSERT_EQ(map.poses.size(), 5u);
    EXPECT_EQ(map.fixed_poses, (std::set<std::int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(map.nb_fixed_poses, 5u);
    EXPECT_EQ(Access::anchor_keyframes(v), map.fixed_poses);
    // An absolute count: adopting a map through apply_on_solution resets no index, so the single
    // reset comes from the received map.
    EXPECT_EQ(script.managers.current->resets, 1);
    EXPECT_EQ(script.managers.reference->resets, 1);
    EXPECT_EQ(v.get_pose_graph().graph.size(), 5u);
}

TEST(VezuzovizazeMerge, SynchronousLoopClosure) {
    misc_test::LogLevels levels(fq::log::ERROR, 0);
    {
        Vezuzovizaze v(reloc_config(), MappingServices{});
        adopt(v, spread_map(3));
        Access::local_keyframes(v) = {1};
        misc_test::StderrCapture err;
        v.call_loop();
        EXPECT_NE(err.text().find("loop not available"), std::string::npos);
        // When the loop service is missing the call logs and returns before it touches the local
        // keyframes.
        EXPECT_EQ(v.get_local_keyframes(), std::vector<unsigned>{1});
    }
    MappingServices s;
    std::size_t seen = 0;
    s.loop = [&](Solution& map, Config, std::function<void(int, int)> progress) {
        seen = map.poses.size();
        // An empty std::function is false: the synchronous call passes no progress callback, so a
        // loop service has to test it before use.
        EXPECT_FALSE(progress);
    };
    Vezuzovizaze v(reloc_config(), s);
    adopt(v, spread_map(3));
    Access::local_keyframes(v) = {1};
    v.call_loop();
    EXPECT_EQ(seen, 3u);
    // After the loop has run, the former choice of local keyframes is dropped.
    EXPECT_TRUE(v.get_local_keyframes().empty());
}

}  // namespace
