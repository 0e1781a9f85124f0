// The parallel mapping adapter's worker against the SLAM thread: offers refused while a job runs,
// collections while jobs run, a failing job followed by one that runs, the destructor during a job,
// and the legacy front end retrying its offers while the worker is busy.
#include "slam/frontend/algo1.h"
#include "slam/frontend/mapping_adapters.h"
#include "tests/frontend/legacy_fakes.h"
#include "tests/support/hang_guard.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using namespace legacy_test;
using frontend_test::marked_base;

struct ThreadedBench {
    LegacyFarm farm;
    std::unique_ptr<AsynchronousMapping> adapter;
    ResultLoc result;

    explicit ThreadedBench(std::function<void(LegacyCoordinator&)> prepare) {
        farm.prepare = std::move(prepare);
        adapter = std::make_unique<AsynchronousMapping>(Config(), farm.factory());
        result.map_initialized = 1;
    }
};

// A coordinator whose local maps are marked 7 from the start.
void prepare_initialised(LegacyCoordinator& c) {
    c.next_base = marked_base(7);
    c.initialized = true;
}

TEST(MappingAdaptersThreads, EveryOfferIsRefusedWhileAJobRuns) {
    struct Case {
        const char* name;
        bool optimisation;  // the blocked job is the map optimisation, otherwise a local-map update
    };
    for (const Case& c : {Case{"optimisation", true}, Case{"local map", false}}) {
        SCOPED_TRACE(c.name);
        Latch latch;
        std::atomic<bool> inside{false};
        ThreadedBench bench([&](LegacyCoordinator& coordinator) {
            prepare_initialised(coordinator);
            const auto block = [&] {
                inside = true;
                latch.future.wait();
            };
            if (c.optimisation)
                coordinator.on_update_map = block;
            else
                coordinator.on_update_kfs = [block](ResultLoc&) { block(); };
        });
        AsynchronousMapping& adapter = *bench.adapter;
        ASSERT_TRUE(c.optimisation ? adapter.update_map() : adapter.update_kfs(bench.result));
        ASSERT_TRUE(wq::test::eventually([&] { return inside.load(); }));
        const std::vector<std::string> submitted = bench.farm.log->take();

        std::string text;
        {
            wq::test::SlamConsoleCapture capture(fq::log::DEV);
            EXPECT_FALSE(adapter.update_kfs(bench.result));
            EXPECT_FALSE(adapter.update_objects(bench.result));
            EXPECT_FALSE(adapter.update_more(bench.result));
            EXPECT_FALSE(adapter.update_map());
            EXPECT_FALSE(adapter.call_reloc(bench.result));
            EXPECT_FALSE(adapter.call_mapping(bench.result));
            LocalBase out = marked_base(5);
            EXPECT_FALSE(adapter.check_for_update(out, bench.result));
            EXPECT_EQ(out.local_map.map_id[0], 5u);
            text = capture.text();
        }
        EXPECT_NE(text.find(" ===CheckForUpdate=== IS LOCKED"), std::string::npos);
        // Only a keyframe offered during the optimisation asks it to end early.
        EXPECT_EQ(bench.farm.log->take(), c.optimisation ? std::vector<std::string>{"c0:enable_optimization:0"}
                                                         : std::vector<std::string>{});
        latch.open();
        adapter.wait_for_mapping();
        EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>{c.optimisation ? "c0:update_map" : "c0:update_kfs"});
        EXPECT_EQ(submitted, c.optimisation ? std::vector<std::string>{"c0:enable_optimization:1"}
                                            : std::vector<std::string>{});

        // Free again: the next offer runs.
        {
            wq::test::SlamConsoleCapture capture(fq::log::DEV);
            EXPECT_TRUE(adapter.update_kfs(bench.result));
            adapter.wait_for_mapping();
            text = capture.text();
        }
        EXPECT_NE(text.find(" ASYNC  ----------------  Start Parallel update kfs "), std::string::npos);
        EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>{"c0:update_kfs"});
    }
}

TEST(MappingAdaptersThreads, OffersAndCollectionsWhileJobsRun) {
    ThreadedBench bench(prepare_initialised);
    AsynchronousMapping& adapter = *bench.adapter;
    int accepted = 0;
    std::uint32_t last_collected = 0;
    LocalBase out;
    const auto collect = [&] {
        if (!adapter.check_for_update(out, bench.result)) return;
        // update_kfs numbers its local maps: each collected map is newer than the last.
        EXPECT_GT(out.nb_poses, last_collected);
        last_collected = out.nb_poses;
    };
    for (int i = 0; i < 300; ++i) {
        if (adapter.update_kfs(bench.result)) ++accepted;
        collect();
    }
    adapter.wait_for_mapping();
    collect();
    // Every accepted offer ran exactly once, and the newest local map was collected.
    EXPECT_EQ(bench.farm.at(0).update_count, accepted);
    EXPECT_EQ(int(last_collected), accepted);
}

// A job that throws is logged; the worker runs the next job.
TEST(MappingAdaptersThreads, AFailingJobDoesNotStopTheWorker) {
    int calls = 0;
    ThreadedBench bench([&](LegacyCoordinator& c) {
        prepare_initialised(c);
        c.on_update_kfs = [&](ResultLoc&) {
            if (++calls == 1) throw std::runtime_error("no keyframes");
        };
    });
    AsynchronousMapping& adapter = *bench.adapter;
    std::string text;
    {
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        EXPECT_TRUE(adapter.update_kfs(bench.result));
        adapter.wait_for_mapping();
        text = capture.text();
    }
    EXPECT_NE(text.find(" Parallel : void ProcessMap::operator()() -> uncaught exception no keyframes"),
              std::string::npos);
    EXPECT_EQ(adapter.get_state(), AsynchronousMapping::kUpdateKfs);
    EXPECT_TRUE(adapter.update_kfs(bench.result));
    adapter.wait_for_mapping();
    EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>{"c0:update_kfs"});
    LocalBase out;
    EXPECT_TRUE(adapter.check_for_update(out, bench.result));
    EXPECT_EQ(out.local_map.map_id[0], 7u);
}

TEST(MappingAdaptersThreads, TheDestructorWaitsForTheRunningJob) {
    Latch latch;
    std::atomic<bool> inside{false};
    ThreadedBench bench([&](LegacyCoordinator& c) {
        prepare_initialised(c);
        c.on_update_map = [&] {
            inside = true;
            latch.future.wait();
        };
    });
    ASSERT_TRUE(bench.adapter->update_map());
    ASSERT_TRUE(wq::test::eventually([&] { return inside.load(); }));
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        bench.adapter.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(destroyed);  // held by the job
    latch.open();
    destroyer.join();
    EXPECT_EQ(bench.farm.log->take(),
              (std::vector<std::string>{"c0:enable_optimization:1", "c0:update_map", "c0:destroyed"}));
}

TEST(MappingAdaptersThreads, JobsRunOnTheNamedWorker) {
    ThreadedBench bench(prepare_starting);
    ASSERT_TRUE(bench.adapter->call_mapping(bench.result));
    bench.adapter->wait_for_mapping();
    bench.adapter->reset();  // a new worker with the same name
    ASSERT_TRUE(bench.adapter->call_mapping(bench.result));
    bench.adapter->wait_for_mapping();
    EXPECT_EQ(bench.farm.at(0).names(), (std::vector<std::string>{"wq_slam_mapping", "wq_slam_mapping"}));
}

// With parallel mapping the front end's offers are refused while the keyframe job runs, and the
// local-map update after the keyframe is offered again once the worker is free.
TEST(MappingAdaptersThreads, TheLegacyFrontEndRetriesWhileTheWorkerIsBusy) {
    Latch latch;
    std::atomic<bool> inside{false};
    LegacyFarm farm;
    farm.prepare = [&](LegacyCoordinator& c) {
        prepare_starting(c);
        c.on_map = [&, &c = c](ResultLoc& loc) {
            inside = true;
            latch.future.wait();
            c.initialized = true;
            loc.keyframe_count = 1;
        };
    };
    Config config = frontend_test::table_config();
    config.parallel_mapping = true;
    config.min_localization_before_adding_keyframe = 100;
    Algo1Options options;
    options.make_localization = [](const Config& c) { return std::make_shared<ScriptedEngine>(c); };
    options.make_coordinator = farm.factory();
    Algo1 algo(config, options);
    auto& adapter = dynamic_cast<AsynchronousMapping&>(algo.get_adapter());
    ResultLoc result;
    const auto step = [&](double t) { return algo.slam(frontend_test::frames_at(t), result, config); };
    for (int i = 0; i < 4; ++i) {
        step(0.05 * i);
        adapter.wait_for_mapping();
    }
    farm.log->take();
    EXPECT_TRUE(step(0.20));  // the keyframe job is accepted
    ASSERT_TRUE(wq::test::eventually([&] { return inside.load(); }));
    EXPECT_FALSE(step(0.25));
    EXPECT_FALSE(step(0.30));
    EXPECT_FALSE(result.map_initialized);  // its local map is not there yet
    latch.open();
    adapter.wait_for_mapping();
    EXPECT_EQ(farm.log->take(), (std::vector<std::string>{"c0:map", "c0:update_kfs"}));
    step(0.35);  // takes the keyframe's local map and offers the local-map update
    adapter.wait_for_mapping();
    EXPECT_TRUE(result.map_initialized);
    EXPECT_EQ(algo.get_local_base().local_map.map_id[0], 7u);
    EXPECT_EQ(farm.log->take(), std::vector<std::string>{"c0:update_kfs"});
}

}  // namespace
