// The mapping worker of the front ends: a job's local map is taken over only once the job has run
// to its end, what a job throws is logged by name, the stop request, the forced-optimisation flag,
// the re-basing on the calling thread and the swap that carries the surface hooks.
#include "slam/frontend/mapping_thread.h"

#include "tests/frontend/front_end_fakes.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace frontend_test;

struct ThreadBench {
    CoordinatorFarm farm;
    Config config = table_config();
    fq::MappingThread mapping{config, farm.factory()};
};

TEST(MappingThread, AFinishedJobsLocalMapIsTakenOverOnce) {
    ThreadBench bench;
    LocalBase out;
    EXPECT_FALSE(bench.mapping.try_update_local_map(out));
    bench.mapping.forward_to_mapping([](auto&, LocalBase& lb) { lb = marked_base(5); }, "job");
    EXPECT_TRUE(bench.mapping.pending);
    bench.mapping.worker.wait();
    EXPECT_TRUE(bench.mapping.try_update_local_map(out));
    EXPECT_EQ(out.local_map.map_id[0], 5u);
    EXPECT_FALSE(bench.mapping.pending);
    EXPECT_FALSE(bench.mapping.try_update_local_map(out));
}

// What a job throws is logged with the job's name, by kind, with the worker's prefix; the task
// still marks its job finished.
TEST(MappingThread, AThrowingTaskIsLoggedByKindAndName) {
    struct Case {
        std::function<void()> job;
        std::string prefix, line;
    };
    const std::vector<Case> cases{
        {[] { throw std::runtime_error("a"); }, "", " Exception in 1.000000 X:a"},
        {[] { throw std::logic_error("b"); }, "", " std::exception in 1.000000 X:b"},
        {[] { throw 3; }, "2", "2 Exception in 1.000000 X: exception type is unknown"},
    };
    for (const Case& c : cases) {
        std::atomic<bool> finished{false};
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        fq::guarded_task(c.job, "1.000000 X", c.prefix, finished)();
        EXPECT_NE(capture.text().find(c.line), std::string::npos) << c.line;
        EXPECT_TRUE(finished);
    }
}

TEST(MappingThread, StopRequestOnlyWhileAJobIsPending) {
    ThreadBench bench;
    EXPECT_FALSE(bench.mapping.stop_map_optimization(true));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bench.mapping.forward_to_mapping([released](auto&, LocalBase&) { released.wait(); }, "held");
    EXPECT_TRUE(bench.mapping.stop_map_optimization(false));
    EXPECT_TRUE(bench.farm.log->take().empty());
    EXPECT_TRUE(bench.mapping.stop_map_optimization(true));
    EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>{"c0:enable_optimization:0"});
    // No re-basing while a job is pending.
    LocalBase out;
    EXPECT_FALSE(bench.mapping.try_reset_map_from_current_pose(out, ResultLoc()));
    release.set_value();
    bench.mapping.worker.wait();
    EXPECT_FALSE(bench.mapping.try_reset_map_from_current_pose(out, ResultLoc()));  // not collected yet
    EXPECT_TRUE(bench.mapping.try_update_local_map(out));
    EXPECT_TRUE(bench.mapping.try_reset_map_from_current_pose(out, ResultLoc()));
    EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>{"c0:set_new_map_from_current_pose"});
}

TEST(MappingThread, TheForcedOptimisationRequestIsReadOnce) {
    ThreadBench bench;
    EXPECT_FALSE(bench.mapping.forcedOptimizationNeeded());
    bench.mapping.vezuzovizaze->get_solution().force_optimization = true;
    EXPECT_TRUE(bench.mapping.forcedOptimizationNeeded());
    EXPECT_FALSE(bench.mapping.forcedOptimizationNeeded());
}

TEST(MappingThread, ResetWaitsDropsTheResultAndResetsTheMapOnRequest) {
    for (const bool reset_map : {false, true}) {
        ThreadBench bench;
        bench.mapping.forward_to_mapping([](auto&, LocalBase& lb) { lb = marked_base(5); }, "job");
        bench.mapping.reset(reset_map);
        EXPECT_FALSE(bench.mapping.pending);
        EXPECT_EQ(bench.mapping.local_base.local_map.p3ds.size(), 0u);
        EXPECT_EQ(bench.farm.log->take(), reset_map ? std::vector<std::string>{"c0:reset"} : std::vector<std::string>{});
    }
}

// A map copy does not carry the surface-reconstruction hooks: the swap hands them over.
TEST(MappingThread, SwapCarriesTheSurfaceHooks) {
    ThreadBench bench;
    int calls = 0;
    bench.mapping.vezuzovizaze->get_solution().tof_optimized_callback = [&](const std::map<int, int>&) { ++calls; };
    std::unique_ptr<FrontEndCoordinator> other = bench.farm.factory()(bench.config);
    bench.mapping.swap(other);
    EXPECT_EQ(static_cast<RecordingCoordinator*>(bench.mapping.vezuzovizaze.get())->id, "c1");
    EXPECT_EQ(static_cast<RecordingCoordinator*>(other.get())->id, "c0");
    ASSERT_TRUE(bench.mapping.vezuzovizaze->get_solution().tof_optimized_callback);
    bench.mapping.vezuzovizaze->get_solution().tof_optimized_callback({});
    EXPECT_EQ(calls, 1);
}

}  // namespace
