// The mixed-mode coordinator driven directly on builder maps with a scripted localiser and fakes
// of the managers: the keyframe entry, the keyframe road's answers and counters, relocalisation,
// loop-closure adoption and the shared (reference) map.
#include "slam/coordinator/mixed_mapping.h"

#include "slam/mapping/incremental_optimization.h"
#include "slam/frame/result.h"
#include "slam/frame/timing_table.h"
#include "tests/mapping/coordinator_fakes.h"
#include "tests/mapping/mapping_test_access.h"
#include "tests/mapping/mapping_test_support.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace wq::test;
using mapping_test::coordinator_config;
using Access = MappingTestAccess;

struct DetectorCount : fq::descriptors::LoopDetectorManagerInterface {
    int* submits;
    explicit DetectorCount(int* s) : submits(s) {}
    void submit_loop_detection(fq::descriptors::DescriptorsIndexManagerInterface&,
                               const fq::descriptors::KeyframeDescriptors&, const ResultLoc&, const Solution&,
                               const Config&) override {
        ++*submits;
    }
    bool pop_result(Result&, bool) override { return false; }
    void reset() override {}
};

// A coordinator on the builder rig whose localiser answers `inliers` and counts its calls.
struct Coordinator {
    mapping_test::FakeManagers managers;
    mapping_test::CountingServices optimisations;
    int localisations = 0;
    int detector_submits = 0;
    std::uint64_t inliers = 0;
    std::unique_ptr<Mapping> mapping;

    explicit Coordinator(Config config = coordinator_config()) {
        MappingServices s = optimisations.make();
        managers.install(s);
        s.make_loop_detector = [this] { return std::make_unique<DetectorCount>(&detector_submits); };
        s.fast_result_localization = [this](ResultLoc& r, const LocalBase&, Config, bool) {
            ++localisations;
            r.nb_inliers = inliers;
        };
        mapping = std::make_unique<Mapping>(config, s);
    }
    void adopt(int keyframes, double step = 0.1) {
        MapBuilderOptions o;
        o.keyframes = keyframes;
        o.points = 400;
        o.step = step;
        const Solution built = build_map(o);
        mapping->apply_on_solution([&](Solution& m) { m = built; });
        mapping->get_pose_graph().update(mapping->get_solution());
    }
    Mapping* operator->() { return mapping.get(); }
};

using mapping_test::matched_frame;

TEST(Mapping, SkipPathCallsNoHookAndChangesNothing) {
    Coordinator c;
    c.adopt(4);
    ResultLoc r = matched_frame(c->get_solution(), 4.0);
    r.map_initialized = 0;
    int locks = 0, unlocks = 0;
    r.lock_map_update = [&] { ++locks; };
    r.unlock_map_update = [&] { ++unlocks; };
    const mapping_test::MapSnapshot before(c->get_solution(), c->get_pose_graph());
    Access::reloc_attempts(*c.mapping) = 7;
    c->map(r);
    EXPECT_EQ(locks + unlocks, 0);
    mapping_test::expect_same(before, mapping_test::MapSnapshot(c->get_solution(), c->get_pose_graph()));
    EXPECT_EQ(c->get_reloc_attempts(), 0) << "a localised result resets the attempts";

    // The keyframe path takes the hooks once each, also when the optimisation throws.
    r.map_initialized = 1;
    c->map(r);
    EXPECT_EQ(c->get_solution().poses.size(), 5u);
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 1);
    EXPECT_EQ(c->get_last_reloc_pose().time, -1.0);
}

TEST(Mapping, KeyframeStillAddedAfterAnAdoptedLoopClosure) {
    Config config = coordinator_config();
    config.enable_online_loop_closure = true;
    for (const bool relocated : {true, false}) {
        Coordinator c(config);
        c.adopt(4);
        ASSERT_NE(c.managers.loop_closure, nullptr);
        c.managers.loop_closure->corrected = c->get_solution();
        const auto id = c->get_solution().map_version.uuid;
        c.inliers = relocated ? 300 : 0;
        ResultLoc r = matched_frame(c->get_solution(), 4.0);
        if (!relocated) r.descriptors.clear();  // nothing to relocalise with
        c->map(r);
        EXPECT_EQ(c->get_jump_count(), relocated ? 1 : 0) << relocated;
        EXPECT_EQ(c->get_solution().map_version.uuid, id) << "the identifier is kept";
        if (relocated) {
            EXPECT_EQ(c->get_solution().poses.size(), 5u) << "the keyframe is still added";
        } else {
            EXPECT_EQ(r.nb_inliers, 0u);
        }
    }
}

TEST(Mapping, StaleJumpReturnsTheStoredLocalMap) {
    Coordinator c;
    c.adopt(4);
    Access::jump_count(*c.mapping) = 2;
    Access::local_base(*c.mapping).nb_poses = 77;
    ResultLoc r = matched_frame(c->get_solution(), 3.0);
    r.jump_count = 1;
    EXPECT_EQ(c->update_kfs(r).nb_poses, 77u);
    r.jump_count = 2;
    EXPECT_NE(c->update_kfs(r).nb_poses, 77u);
}

// Refinement on the first eligible update and then on every 25th counted from the last keyframe.
TEST(Mapping, PointRefinementCadence) {
    Config config = coordinator_config();
    config.use_refine_p3d = true;
    ASSERT_EQ(config.get_refine_p3d_sample_rate(), 25);
    Coordinator c(config);
    c.adopt(4);
    TimingTable table;
    auto refinements = [&] {
        const auto steps = table.snapshot();
        const auto it = steps.find("RefinedP3D");
        return it == steps.end() ? 0 : int(it->second.count);
    };
    ResultLoc r = matched_frame(c->get_solution(), 2.0);
    r.timings = &table;
    c->update_kfs(r);
    EXPECT_EQ(refinements(), 1) << "the first call after construction";
    for (int i = 0; i < 24; ++i) c->update_kfs(r);
    EXPECT_EQ(refinements(), 1);
    c->update_kfs(r);
    EXPECT_EQ(refinements(), 2) << "the 26th call: the 25th after the first";
    // A keyframe restarts the count at 1: the 24 following calls do not refine, the 25th does.
    ResultLoc k = matched_frame(c->get_solution(), 4.0);
    c->map(k);
    for (int i = 0; i < 24; ++i) c->update_kfs(r);
    EXPECT_EQ(refinements(), 2);
    c->update_kfs(r);
    EXPECT_EQ(refinements(), 3);
}

TEST(Mapping, CslamDetectionOnTheFirstLostUpdateAndEveryTenth) {
    Config config = coordinator_config();
    config.cslam = true;
    Coordinator c(config);
    c.adopt(4);
    ResultLoc r = matched_frame(c->get_solution(), 2.0);  // no inlier from the (empty) reference map
    c->update_kfs(r);
    EXPECT_EQ(c.detector_submits, 1);
    for (int i = 0; i < 9; ++i) c->update_kfs(r);
    EXPECT_EQ(c.detector_submits, 1);
    c->update_kfs(r);
    EXPECT_EQ(c.detector_submits, 2);
}

TEST(Mapping, OnlyTheNewestSharedResultIsProcessed) {
    Coordinator c;
    c.adopt(4);
    ResultLoc a = matched_frame(c->get_solution(), 2.0);
    for (std::uint32_t i3d : a.i3ds) a.matched_p3ds.push_back(c->get_solution().p3ds[i3d].cast<float>());
    ResultLoc b = a;
    a.nb_inliers = 1111;
    b.nb_inliers = 2222;
    c->push_shared_result(a);
    c->push_shared_result(b);
    c.inliers = 300;
    misc_test::StreamCapture out(std::cout);
    ResultLoc r = matched_frame(c->get_solution(), 2.0);
    c->update_kfs(r);
    c->update_kfs(r);
    const std::string text = out.text();
    std::size_t count = 0;
    for (std::size_t p = text.find(" PROCESSING SHARE MAP "); p != std::string::npos;
         p = text.find(" PROCESSING SHARE MAP ", p + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_NE(text.find(" PROCESSING SHARE MAP 2222"), std::string::npos);
    EXPECT_EQ(text.find("1111"), std::string::npos);
    EXPECT_NE(text.find(" LOCALIZATION OF SHARED MAP : "), std::string::npos);
    EXPECT_NE(text.find("; diff 0"), std::string::npos) << "the same points on both sides";
}

TEST(Mapping, RelocalisationNeedsFiftyDescriptors) {
    for (const std::size_t descriptors : {49u, 50u}) {
        Coordinator c;
        c.adopt(4);
        c.managers.current->candidates = {1};
        c.inliers = 300;
        ResultLoc r = matched_frame(c->get_solution(), 1.0);
        r.descriptors.resize(descriptors);
        LocalBase local;
        EXPECT_EQ(c->call_reloc(r, local), descriptors == 50u) << descriptors;
        EXPECT_EQ(c.localisations > 0, descriptors == 50u) << descriptors;
    }
}

// Stops at the first candidate relocalised with more than 80 inliers; with 80 all 20 are tried.
TEST(Mapping, VocabularySearchStopsAboveEightyInliers) {
    for (const std::uint64_t inliers : {80u, 81u}) {
        Coordinator c;
        c.adopt(24);
        for (std::uint32_t k = 0; k < 24; ++k) c.managers.current->candidates.push_back(k);
        c.inliers = inliers;
        ResultLoc r = matched_frame(c->get_solution(), 5.0);
        LocalBase local;
        ASSERT_TRUE(c->relocalization3(r, local, false));
        EXPECT_EQ(c.localisations, inliers == 80u ? 20 : 1) << inliers;
        EXPECT_EQ(c->get_local_keyframes(), std::vector<unsigned>{0u}) << "the first best candidate";
        EXPECT_FALSE(local.local_map.p3ds.empty());
    }
}

TEST(Mapping, RelocalisationWidensASingleKeyframeToThreeNeighbours) {
    Coordinator c;
    c.adopt(6);
    c.managers.current->candidates = {3};
    c.inliers = 300;
    ResultLoc r = matched_frame(c->get_solution(), 3.0);
    LocalBase local;
    ASSERT_TRUE(c->relocalization(r, local));
    EXPECT_EQ(r.reloc_mode, 4);
    EXPECT_EQ(local.reloc_mode, 4);
    EXPECT_EQ(c->get_local_keyframes().size(), 3u);
    const std::vector<std::uint32_t> best = c->get_pose_graph().best_neighbours(3, 3);
    EXPECT_EQ(c->get_local_keyframes(), std::vector<unsigned>(best.begin(), best.end()));

    // The attempts count up to 31 and return to 0 on the failure that finds them above 30.
    Access::reloc_attempts(*c.mapping) = 0;
    c.inliers = 0;
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(c->relocalization(r, local));
    EXPECT_EQ(c->get_reloc_attempts(), 30);
    EXPECT_FALSE(c->relocalization(r, local));
    EXPECT_EQ(c->get_reloc_attempts(), 0);
}

TEST(Mapping, AppRobotAddsAKeyframeWhileLostInsteadOfRelocalising) {
    misc_test::LogLevels levels(10, 0);
    Config config = coordinator_config();
    config.app_robot = true;
    const struct {
        const char* name;
        double position;  // keyframe positions (step 0.1)
        double yaw;
        bool adds;
    } cases[] = {
        {"still", 4.0, 0.0, false},
        {"turned 0.3 rad", 4.0, 0.3, true},
        {"moved past max_distance", 4.0 + 10.0 * (config.max_distance_between_keyframe + 0.05), 0.0, true},
    };
    for (const auto& k : cases) {
        Coordinator c(config);
        c.adopt(5);
        c.managers.current->candidates = {1};
        c.inliers = 300;
        // The frame is seen at keyframe 4's place but posed as the case says, as a lost device
        // reports it; its features are new to the map.
        ResultLoc r = matched_frame(c->get_solution(), 4.0);
        r.i3ds.clear();
        r.i2ds.clear();
        r.inlier_ranges.clear();
        r.nb_inliers = 0;
        r.pose.t.x() = k.position * 0.1;
        r.pose.R = Eigen::AngleAxisd(k.yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        LocalBase local;
        const std::size_t before = c->get_solution().poses.size();
        misc_test::StderrCapture err;
        const bool added = c->call_reloc(r, local);
        EXPECT_EQ(c.localisations, 0) << k.name << ": no relocalisation with app_robot";
        EXPECT_EQ(c->get_solution().poses.size() > before, k.adds && added) << k.name;
        if (k.adds && added) {
            EXPECT_EQ(r.reloc_mode, 5) << k.name;
            EXPECT_EQ(c->get_local_keyframes(), std::vector<unsigned>{unsigned(before)}) << k.name;
            EXPECT_TRUE(c->get_solution().fixed_poses.count(std::int32_t(before))) << k.name;
        }
        if (!k.adds) {
            EXPECT_FALSE(added) << k.name;
        }
        // The insertion itself may be refused (these frames bring no new stereo point); the
        // attempt is what the motion allows.
        EXPECT_EQ(err.text().find("RELOC FAILED, ADDING KEYFRAME WHILE LOST") != std::string::npos, k.adds) << k.name;
    }
}

TEST(Mapping, LoopClosureMapWithoutTwoNeighboursLeavesNoLocalKeyframes) {
    Config config = coordinator_config();
    config.enable_online_loop_closure = true;
    Coordinator c(config);
    c.adopt(4);
    // The newest keyframe and the one before share no point with any other: neither has two best
    // neighbours.
    const Solution corrected = map_from_links(1, {{{0, 1}}, {{-1, -1}}, {{-1}}}, 2);
    PoseGraph graph(corrected);
    graph.update(corrected);
    ASSERT_LT(graph.best_neighbours(2, 10).size(), 2u);
    ASSERT_LT(graph.best_neighbours(1, 10).size(), 2u);
    c.managers.loop_closure->corrected = corrected;
    ResultLoc r = matched_frame(c->get_solution(), 2.0);
    EXPECT_TRUE(c->fetch_loop_closure(r));
    EXPECT_TRUE(c->get_local_keyframes().empty()) << ::testing::PrintToString(c->get_local_keyframes());
    EXPECT_FALSE(c->fetch_loop_closure(r)) << "one corrected map only";
    EXPECT_EQ(c->loop_closures_adopted(), 1u);
    // Two linked keyframes: the newest one's neighbours.
    c.managers.loop_closure->corrected = map_from_links(1, {{{0, 1, 2}}, {{0, 1, 2}}}, 3);
    EXPECT_TRUE(c->fetch_loop_closure(r));
    EXPECT_EQ(c->get_local_keyframes().size(), 2u);
    EXPECT_EQ(c->loop_closures_adopted(), 2u);
}

TEST(Mapping, LoopClosureExceptionIsLoggedAndIgnored) {
    misc_test::LogLevels levels(10, 0);
    Config config = coordinator_config();
    config.enable_online_loop_closure = true;
    mapping_test::CountingServices optimisations;
    MappingServices s = optimisations.make();
    mapping_test::FakeManagers managers;
    managers.install(s);
    struct Throwing : mapping_test::PreparedLoopClosure {
        bool pop_result(Solution&, Solution&, const std::vector<std::uint32_t>&, w::PoseT&) override {
            throw std::runtime_error("corrupt");
        }
    };
    s.make_loop_closure_manager = [](fq::descriptors::DescriptorsIndexManagerInterface&, const Solution&,
                                     const Config&, bool, const MappingServices&) {
        return std::make_unique<Throwing>();
    };
    Mapping m(config, s);
    ResultLoc r;
    misc_test::StderrCapture err;
    EXPECT_FALSE(m.fetch_loop_closure(r));
    EXPECT_NE(err.text().find("Exception when poping loop closure result"), std::string::npos);
    EXPECT_EQ(m.loop_closures_adopted(), 0u);
}

TEST(Mapping, CslamSolutionBecomesTheFixedReferenceMap) {
    Coordinator c;
    MapBuilderOptions o;
    o.keyframes = 3;
    const Solution received = build_map(o);
    c->set_cslam_solution(received);
    const Solution& map = c->get_solution();
    ASSERT_EQ(map.poses.size(), 3u);
    EXPECT_EQ(map.nb_fixed_poses, 3u);
    EXPECT_EQ(map.nb_fixed_p3ds, map.p3ds.size());
    EXPECT_EQ(map.fixed_poses, (std::set<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(c->get_reloc_attempts(), 20);
    EXPECT_GE(c.managers.index_resets, 2) << "both vocabulary indexes rebuilt";
}

TEST(Mapping, FreeFunctions) {
    EXPECT_EQ(keep_kfs({3, 7, 9, 11, 12, 13}, {14, 7}), (std::vector<unsigned>{14, 7, 3, 9, 11, 12}));
}

TEST(Mapping, ConstructionDisablesOnlineLoopClosureWithCslam) {
    Config config = coordinator_config();
    config.cslam = true;
    config.enable_online_loop_closure = true;
    Coordinator c(config);
    EXPECT_FALSE(c->get_config().enable_online_loop_closure);
    EXPECT_TRUE(c->get_config().cslam);
}

}  // namespace
