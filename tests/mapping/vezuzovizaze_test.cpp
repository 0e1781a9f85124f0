// The host coordinator driven directly, on builder maps adopted through apply_on_solution, with
// counting fakes of the services: the keyframe entry and its lock hooks, the keyframe reduction,
// the update road's answers, the companions' bookkeeping and the stop of a running optimisation.
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/mapping/r3d.h"
#include "slam/frame/result.h"
#include "tests/mapping/mapping_test_support.h"
#include "tests/mapping/vezuzovizaze_test_access.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace wq::test;
using mapping_test::coordinator_config;
using Access = VezuzovizazeTestAccess;

struct Counts {
    std::map<std::string, int> n;
};

struct FakeIndex : fq::descriptors::DescriptorsIndexManagerInterface {
    explicit FakeIndex(Counts& c) : counts(c) {}
    void init(const std::vector<fq::descriptors::KeyframeDescriptors>&) override { ++counts.n["index init"]; }
    void destroy() override { ++counts.n["index destroy"]; }
    void reset(const Solution&) override { ++counts.n["index reset"]; }
    void submit_keyframe_descriptors(const fq::descriptors::KeyframeDescriptors&, const ResultLoc&) override {
        ++counts.n["index submit"];
    }
    std::vector<std::pair<std::uint32_t, double>> find_nearest_keyframes(const fq::descriptors::KeyframeDescriptors&,
                                                                         std::size_t) override {
        return {};
    }
    Counts& counts;
};

struct FakeLoopClosure : fq::LoopClosureManagerInterface {
    explicit FakeLoopClosure(Counts& c) : counts(c) {}
    void init() override { ++counts.n["lc init"]; }
    void destroy() override { ++counts.n["lc destroy"]; }
    void submit_loop_closure(const std::vector<std::pair<std::uint32_t, ResultLoc>>&) override { ++counts.n["lc submit"]; }
    bool pop_result(Solution&, Solution&, const std::vector<std::uint32_t>&, w::PoseT&) override {
        ++counts.n["lc pop"];
        return false;
    }
    Counts& counts;
};

struct FakeDetector : fq::descriptors::LoopDetectorManagerInterface {
    explicit FakeDetector(Counts& c) : counts(c) {}
    void submit_loop_detection(fq::descriptors::DescriptorsIndexManagerInterface&,
                               const fq::descriptors::KeyframeDescriptors&, const ResultLoc&, const Solution&,
                               const Config&) override {
        ++counts.n["detect submit"];
    }
    bool pop_result(Result& r, bool) override {
        ++counts.n["detect pop"];
        if (!ready) return false;
        r = *ready;
        ready.reset();
        return true;
    }
    void reset() override { ++counts.n["detect reset"]; }
    Counts& counts;
    std::optional<Result> ready;
};

struct FakeSurface : sr::SurfaceReconstructionInterface {
    explicit FakeSurface(Counts& c) : counts(c) {}
    void pushFisheyes(const Solution::P3ds&, const ResultLoc&) override { ++counts.n["fisheyes"]; }
    void pushRgb(const std::shared_ptr<FqSlamRGB>&, const w::PoseT&) override { ++counts.n["rgb"]; }
    void pushTof(const std::shared_ptr<w::Frame>&, const w::PoseT&) override { ++counts.n["tof"]; }
    void startReconstruction() override {}
    void stopReconstruction() override {}
    void startPlaneDetection() override {}
    void stopPlaneDetection() override {}
    void startInstantReconstruction() override {}
    void stopInstantReconstruction() override {}
    void startInstantPlaneDetection() override {}
    void stopInstantPlaneDetection() override {}
    bool reconstructionRunning() const override { return false; }
    bool planeDetectionRunning() const override { return false; }
    bool instantReconstructionRunning() const override { return false; }
    bool instantPlaneDetectionRunning() const override { return false; }
    std::shared_ptr<const fq::PointClouds> getPointCloud() const override { return nullptr; }
    std::shared_ptr<const fq::Surfaces> getSurface() const override { return nullptr; }
    void onPointCloud(std::function<void(std::shared_ptr<const fq::PointClouds>)>) override {}
    void onSurface(std::function<void(std::shared_ptr<const fq::Surfaces>)>) override {}
    void onPlanes(std::function<void(std::shared_ptr<const std::vector<fq::Plane>>)>) override {}
    bool waitUntilIdle(std::chrono::milliseconds) override { return true; }
    sr::StageTiming meshingTiming() const override { return {}; }
    Counts& counts;
};

// Services with every manager faked and the optimisations counted.
struct Fakes {
    Counts counts;
    mapping_test::CountingServices optimisations;
    FakeDetector* detector = nullptr;

    MappingServices make(bool managers = true, bool surface = true) {
        MappingServices s = optimisations.make();
        if (managers) {
            s.make_index_manager = [this](bool) { return std::make_unique<FakeIndex>(counts); };
            s.make_loop_closure_manager = [this](fq::descriptors::DescriptorsIndexManagerInterface&, const Solution&,
                                                 const Config&, bool, const MappingServices&) {
                return std::make_unique<FakeLoopClosure>(counts);
            };
            s.make_loop_detector = [this]() {
                auto d = std::make_unique<FakeDetector>(counts);
                detector = d.get();
                return d;
            };
        }
        if (surface)
            s.make_surface_reconstruction = [this](const Config&, Solution*, PoseGraph*) {
                return std::make_unique<FakeSurface>(counts);
            };
        return s;
    }
};

std::vector<int> identity_ids(std::size_t n) {
    std::vector<int> v(n);
    for (std::size_t j = 0; j < n; ++j) v[j] = int(j);
    return v;
}

// The coordinator with a builder map of `keyframes` keyframes as its live map.
void adopt(Vezuzovizaze& v, int keyframes, int points = 400) {
    MapBuilderOptions o;
    o.keyframes = keyframes;
    o.points = points;
    o.step = 0.1;
    Solution built = build_map(o);
    v.apply_on_solution([&](Solution& map) { map = built; });
    v.get_pose_graph().update(v.get_solution());
}

// A localised frame of the builder map at keyframe position k (step 0.1).
ResultLoc frame_at(const Vezuzovizaze& v, double k) {
    const Solution& map = v.get_solution();
    BuilderFrame f = builder_frame(map.cameras, {map.p3ds.begin(), map.p3ds.end()}, identity_ids(map.p3ds.size()),
                                   w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(),
                                                                   Eigen::Vector3d(k * 0.1, 0, 0)),
                                            k * 0.1));
    f.result.nb_inliers = 100;
    f.result.map_initialized = 1;
    f.result.map_id = map.map_version.uuid;
    return f.result;
}

TEST(Vezuzovizaze, AddsAKeyframeUnderTheLockHooksCalledOnce) {
    Fakes fakes;
    Vezuzovizaze v(coordinator_config(), fakes.make());
    adopt(v, 4);
    ResultLoc r = frame_at(v, 4.0);
    int locks = 0, unlocks = 0;
    r.lock_map_update = [&] { ++locks; };
    r.unlock_map_update = [&] { ++unlocks; };
    v.map(r);
    EXPECT_EQ(v.get_solution().poses.size(), 5u);
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 1);
    EXPECT_EQ(fakes.counts.n["index submit"], 1);
    EXPECT_EQ(fakes.counts.n["fisheyes"], 0) << "surface reconstruction not asked for";
    EXPECT_FALSE(v.get_local_keyframes().empty());
    EXPECT_EQ(fakes.optimisations.calls["vision"], 1);

    // An optimisation that throws leaves map by the exception, still unlocking once.
    Fakes throwing;
    MappingServices s = throwing.make();
    s.optimise_incremental = [](Solution&, const Config&, const PoseGraph&, std::atomic<bool>&) {
        throw std::runtime_error("solver failure");
    };
    Vezuzovizaze w(coordinator_config(), s);
    adopt(w, 4);
    ResultLoc t = frame_at(w, 4.0);
    locks = unlocks = 0;
    t.lock_map_update = [&] { ++locks; };
    t.unlock_map_update = [&] { ++unlocks; };
    EXPECT_THROW(w.map(t), std::runtime_error);
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 1);
}

// The keyframe entry's early outs: a result that did not see an initialised map while the map has
// keyframes only gets the map's identifier; a result from another map is re-stamped; the
// protection warning only with parallel mapping and no hooks.
TEST(Vezuzovizaze, KeyframeEntryCases) {
    misc_test::LogLevels levels(10, 0);
    struct Case {
        const char* name;
        bool initialized;
        bool parallel;
        bool hooks;
        std::size_t keyframes;
        const char* logged;
        const char* not_logged;
    };
    const Case cases[] = {
        {"not initialised", false, false, false, 4, "SKIP MAPPING BECAUSE THE MAP IS ALREADY INITIALIZED",
         "Parallel mapping"},
        {"unprotected parallel", true, true, false, 5, "Parallel mapping enabled whereas the map is not protected",
         nullptr},
        {"protected parallel", true, true, true, 5, nullptr, "Parallel mapping"},
        {"other map", true, false, false, 5, "map::ResultLoc from a different map !", "Parallel mapping"},
    };
    for (const Case& c : cases) {
        Config config = coordinator_config();
        config.parallel_mapping = c.parallel;
        Fakes fakes;
        Vezuzovizaze v(config, fakes.make());
        adopt(v, 4);
        ResultLoc r = frame_at(v, 4.0);
        r.map_initialized = c.initialized;
        if (std::string(c.name) == "other map") r.map_id = {1, 2};
        if (c.hooks) r.lock_map_update = r.unlock_map_update = [] {};
        misc_test::StderrCapture err;
        v.map(r);
        const std::string text = err.text();
        EXPECT_EQ(v.get_solution().poses.size(), c.keyframes) << c.name;
        EXPECT_EQ(r.map_id, v.get_solution().map_version.uuid) << c.name;
        if (c.logged) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << c.name;
        }
        if (c.not_logged) {
            EXPECT_EQ(text.find(c.not_logged), std::string::npos) << c.name;
        }
    }
}

// Reduction with M = 20: the keyframe that makes the count 21 keeps keyframes 0-14, the local
// keyframes and the newest, renumbered and fixed, under a new identifier with the graph rebuilt
// and both indexes reset. 20 keyframes are kept as they are.
TEST(Vezuzovizaze, KeyframeReductionAtTheBound) {
    Config config = coordinator_config();
    config.max_number_of_keyframe_before_auto_clear = 20;
    Fakes fakes;
    Vezuzovizaze v(config, fakes.make());
    adopt(v, 19, 600);
    ResultLoc r = frame_at(v, 19.0);
    v.map(r);
    ASSERT_EQ(v.get_solution().poses.size(), 20u) << "at the bound: no reduction";
    const auto uuid = v.get_solution().map_version.uuid;
    const int resets = fakes.counts.n["index reset"];

    r = frame_at(v, 20.0);
    v.map(r);
    // What the insertion returned as local keyframes before the reduction appended the newest.
    const Solution& map = v.get_solution();
    EXPECT_NE(map.map_version.uuid, uuid);
    EXPECT_GE(map.poses.size(), 16u);
    EXPECT_LE(map.poses.size(), 21u);
    EXPECT_EQ(map.fixed_poses.size(), map.poses.size()) << "every kept keyframe is fixed";
    for (std::size_t k = 0; k < 15; ++k) EXPECT_DOUBLE_EQ(map.poses[k].t.x(), 0.1 * double(k)) << "keyframes 0-14";
    EXPECT_DOUBLE_EQ(map.poses.back().t.x(), 2.0) << "the newest";
    EXPECT_EQ(v.get_local_keyframes(), std::vector<unsigned>{unsigned(map.poses.size() - 1)});
    EXPECT_EQ(v.get_pose_graph().graph.size(), map.poses.size());
    EXPECT_EQ(fakes.counts.n["index reset"], resets + 2);
    EXPECT_TRUE(map.check_link());
    EXPECT_TRUE(map.check_size());
    // The next results carry the old identifier: they get a local map of the newest keyframes.
    ResultLoc stale = frame_at(v, 20.0);
    stale.map_id = uuid;
    const LocalBase base = v.update_kfs(stale);
    EXPECT_FALSE(base.local_map.p3ds.empty());
}

// The update road's answers.
TEST(Vezuzovizaze, UpdateKfsAnswers) {
    Fakes fakes;
    Vezuzovizaze v(coordinator_config(), fakes.make());
    // An empty map answers a result from another map with an empty local map.
    ResultLoc lost;
    lost.map_id = {7, 7};
    EXPECT_TRUE(v.update_kfs(lost).local_map.p3ds.empty());

    adopt(v, 6);
    ResultLoc r = frame_at(v, 5.0);
    // Inliers on the map: a local map of the keyframes near the frame.
    for (std::uint32_t j = 0; j < 60; ++j) {
        r.i3ds.push_back(j);
        r.i2ds.push_back(0);
    }
    const LocalBase near = v.update_kfs(r);
    EXPECT_FALSE(near.local_map.p3ds.empty());
    EXPECT_FALSE(v.get_local_keyframes().empty());

    // A result of an older jump gets the current local map back unchanged.
    Access::jump_count(v) = 2;
    Access::local_base(v).reloc_mode = 77;
    r.jump_count = 1;
    EXPECT_EQ(v.update_kfs(r).reloc_mode, 77);

    // No inlier: the local map of the local keyframes alone.
    r.jump_count = 2;
    r.i3ds.clear();
    r.i2ds.clear();
    Access::local_keyframes(v) = {1};
    const LocalBase alone = v.update_kfs(r);
    EXPECT_EQ(alone.keyframes, std::vector<std::uint32_t>{1});
}

// get_near_keyframes: the best-voted keyframe even with one vote, the others only above 10 votes,
// then the keyframes of most points.
TEST(Vezuzovizaze, NearKeyframesVotes) {
    // Point 0 seen by keyframes 0 and 1; points 1-11 by keyframe 2 only.
    std::vector<std::vector<std::vector<int>>> links{{{0}}, {{0}}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}};
    Solution map = map_from_links(1, links, 12);
    const PoseGraph graph(map);
    ResultLoc r;
    auto vote = [&](std::uint32_t i3d, int camera_descriptor_of) {
        r.i3ds.push_back(i3d);
        r.i2ds.push_back(std::uint32_t(r.descriptors.size()));
        r.descriptors.push_back(builder_descriptor(camera_descriptor_of, 0));
    };
    for (std::uint32_t j = 1; j <= 10; ++j) vote(j, int(j));  // 10 votes for keyframe 2
    vote(0, 0);                                                // 1 vote for keyframe 0 (first on ties)
    std::vector<unsigned> near = get_near_keyframes(r, map, graph, 0);
    EXPECT_EQ(near, std::vector<unsigned>{2}) << "10 votes: the best only";
    vote(11, 11);  // 11 votes for keyframe 2
    r.i3ds.push_back(99);  // a stale id is skipped
    r.i2ds.push_back(0);
    near = get_near_keyframes(r, map, graph, 0);
    EXPECT_EQ(near, std::vector<unsigned>{2});
    // With the point window, keyframes of most points follow.
    near = get_near_keyframes(r, map, graph, 3);
    ASSERT_EQ(near.size(), 3u);
    EXPECT_EQ(near[0], 2u);
}

// Companions: a refused keyframe still pushes the fisheye images when reconstruction wants them,
// nothing else; colour and ToF frames reach the reconstruction; reset restarts the managers.
TEST(Vezuzovizaze, CompanionsBookkeeping) {
    Config config = coordinator_config();
    config.surface_use_fisheyes = true;
    config.surface_enable_instant_reconstruction = true;
    Fakes fakes;
    Vezuzovizaze v(config, fakes.make());
    adopt(v, 4);
    ResultLoc r = frame_at(v, 4.0);
    v.update_other_stuff(r, 4);  // the count did not grow: a refused keyframe
    EXPECT_EQ(fakes.counts.n["fisheyes"], 1);
    EXPECT_EQ(fakes.counts.n["index submit"], 0);
    v.pushRgb(std::make_shared<FqSlamRGB>(), w::PoseT());
    v.pushTof(std::make_shared<w::Frame>(), w::PoseT());
    EXPECT_EQ(fakes.counts.n["rgb"], 1);
    EXPECT_EQ(fakes.counts.n["tof"], 1);
    v.reset();
    EXPECT_TRUE(v.get_solution().poses.empty());
    EXPECT_EQ(fakes.counts.n["lc destroy"], 1);
    EXPECT_EQ(fakes.counts.n["lc init"], 1);
    EXPECT_EQ(fakes.counts.n["index init"], 1);
    EXPECT_EQ(fakes.counts.n["detect reset"], 1);

    // Without services the same calls are skipped.
    Vezuzovizaze bare(config, MappingServices{});
    adopt(bare, 4);
    ResultLoc b = frame_at(bare, 4.0);
    bare.update_other_stuff(b, 3);
    bare.pushRgb(nullptr, w::PoseT());
    bare.reset();
}

// Switches that need the managers are cleared with one warning when they are missing; cslam and
// online loop closure together keep cslam only.
TEST(Vezuzovizaze, SwitchesWithoutTheirManagers) {
    misc_test::LogLevels levels(2, 0);
    {
        Config config = coordinator_config();
        config.enable_online_loop_closure = config.enable_loop_detection = true;
        misc_test::StderrCapture err;
        Vezuzovizaze v(config, MappingServices{});
        const std::string text = err.text();
        EXPECT_FALSE(v.get_config().enable_online_loop_closure);
        EXPECT_FALSE(v.get_config().enable_loop_detection);
        EXPECT_NE(text.find("not available"), std::string::npos) << text;
        EXPECT_EQ(v.get_loop_closure_manager(), nullptr);
    }
    {
        Config config = coordinator_config();
        config.cslam = config.enable_online_loop_closure = true;
        Fakes fakes;
        misc_test::StderrCapture err;
        Vezuzovizaze v(config, fakes.make());
        const std::string text = err.text();
        EXPECT_TRUE(v.get_config().cslam);
        EXPECT_FALSE(v.get_config().enable_online_loop_closure);
        const std::string warning = "Cannot enable cslam and loop closure at the same time";
        EXPECT_NE(text.find(warning), std::string::npos) << text;
        EXPECT_EQ(text.find(warning), text.rfind(warning)) << "once";
        EXPECT_NE(v.get_loop_closure_manager(), nullptr);
    }
}

// A loop detection with more inliers than needed replaces the local map, counts a jump and marks
// both records with mode 5; one with too few is dropped.
TEST(Vezuzovizaze, LoopDetectionAdoption) {
    Config config = coordinator_config();
    config.enable_loop_detection = true;
    Fakes fakes;
    Vezuzovizaze v(config, fakes.make());
    adopt(v, 5);
    ASSERT_NE(fakes.detector, nullptr);
    fq::descriptors::LoopDetectionResult found;
    found.inliers = 3;
    fakes.detector->ready = found;
    ResultLoc r = frame_at(v, 5.0);
    v.update_kfs(r);
    EXPECT_EQ(v.get_jump_count(), 0);
    found.inliers = 40;
    found.local_base.keyframes = {2, 3};
    fakes.detector->ready = found;
    const LocalBase base = v.update_kfs(r);
    EXPECT_EQ(v.get_jump_count(), 1);
    EXPECT_EQ(base.jump_count, 1u);
    EXPECT_EQ(base.reloc_mode, 5);
    EXPECT_EQ(r.reloc_mode, 5);
    EXPECT_EQ(v.get_local_keyframes(), (std::vector<unsigned>{2, 3}));
}

// update_map with the optimisation disabled logs that it runs one iteration and still runs it; a
// session call from another thread waits for a slow optimisation, which enable_optimization(false)
// ends at once.
TEST(Vezuzovizaze, DisablingStopsARunningOptimisation) {
    Fakes fakes;
    MappingServices s = fakes.make();
    std::atomic<bool> started{false};
    std::atomic<int> iterations{0};
    s.optimise_incremental = [&](Solution&, const Config&, const PoseGraph&, std::atomic<bool>& run) {
        started = true;
        // At most about 60 s: ends as soon as the flag is cleared.
        for (int i = 0; i < 60000 && run.load(); ++i) {
            ++iterations;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    Vezuzovizaze v(coordinator_config(), s);
    adopt(v, 3);
    std::thread mapping([&] { v.update_map(); });
    while (!started) std::this_thread::yield();
    std::atomic<bool> applied{false};
    std::thread session([&] {
        v.apply_on_solution([&](Solution& map) { applied = !map.poses.empty(); });
    });
    v.enable_optimization(false);
    mapping.join();
    session.join();
    EXPECT_TRUE(applied);
    EXPECT_LT(iterations.load(), 60000);

    misc_test::LogLevels levels(5, 0);
    iterations = 0;
    started = false;
    misc_test::StderrCapture err;
    v.update_map();
    EXPECT_NE(err.text().find("Mapping must be stopped, just do one iteration"), std::string::npos);
    EXPECT_TRUE(started) << "the optimisation still runs";
    EXPECT_EQ(iterations.load(), 0) << "and stops at once";
}

// The start-up refinement runs once per map, at the first update_map that finds the configured
// keyframe count, and again only on a map started after a reset; a count of 0, a visual map or
// a shared (cslam) map never get it.
TEST(Vezuzovizaze, StartupRefinementOncePerMap) {
    struct Case {
        const char* name;
        std::uint64_t due;
        bool inertial;
        bool cslam;
        std::vector<int> expected;  // calls after each of: 3 keyframes, 6, 6 again, reset then 6
    };
    const Case cases[] = {
        {"due at 5", 5, true, false, {0, 1, 1, 2}},
        {"due at 6", 6, true, false, {0, 1, 1, 2}},
        {"off", 0, true, false, {0, 0, 0, 0}},
        {"visual map", 5, false, false, {0, 0, 0, 0}},
        {"cslam", 5, true, true, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fakes fakes;
        MappingServices s = fakes.make();
        int calls = 0;
        std::size_t seen = 0;
        s.refine_startup_map = [&](Solution& map, const Config&) {
            ++calls;
            seen = map.poses.size();
            return true;
        };
        Config config = coordinator_config();
        config.enable_imu_fusion = c.inertial;
        config.startup_refinement_keyframes = c.due;
        config.cslam = c.cslam;
        Vezuzovizaze v(config, s);
        std::vector<int> after;
        adopt(v, 3);
        v.update_map();
        after.push_back(calls);
        adopt(v, 6);
        v.update_map();
        after.push_back(calls);
        v.update_map();
        after.push_back(calls);
        v.reset();
        adopt(v, 6);
        v.update_map();
        after.push_back(calls);
        EXPECT_EQ(after, c.expected);
        if (calls > 0) EXPECT_EQ(seen, 6u);
    }
}

}  // namespace
