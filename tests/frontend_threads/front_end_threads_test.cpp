// The default front end's threads: with parallel mapping the SLAM thread never waits for a job, a
// job is taken over only once it has run to its end, and the session's switch requests meet the
// SLAM thread's second-map collection.
#include "tests/frontend/front_end_fakes.h"
#include "tests/support/hang_guard.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace frontend_test;
using Access = fq::FrontEndTestAccess;

// A latch the jobs wait on until the test opens it.
struct Latch {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
};

struct ThreadedBench {
    CoordinatorFarm farm;
    ScriptedLocalization localization;
    Config config = table_config();
    std::unique_ptr<fq::Algo3> algo;
    ResultLoc result;

    fq::Algo3& make() {
        config.parallel_mapping = true;
        fq::FrontEndOptions options;
        options.make_coordinator = farm.factory();
        options.localization = localization.function();
        algo = std::make_unique<fq::Algo3>(config, options);
        algo->mapping_allowed = true;
        return *algo;
    }
    bool step(double t) {
        result.pose.time = t;
        return algo->slam(frames_at(t), result, config);
    }
};

TEST(FrontEndThreads, TheSlamThreadDoesNotWaitForARunningJob) {
    ThreadedBench bench;
    Latch latch;
    std::atomic<bool> started{false};
    bench.farm.prepare = [&](RecordingCoordinator& c) {
        c.next_base = marked_base(7);
        c.on_map = [&, &c = c](ResultLoc& loc) {
            started = true;
            latch.future.wait();
            c.initialized = true;
            loc.keyframe_count = 1;
        };
    };
    bench.make();
    for (int i = 0; i < 4; ++i) {
        bench.step(0.05 * i);
        bench.algo->wait_for_mapping();
    }
    bench.step(0.20);  // the first keyframe: its job holds on the latch
    ASSERT_TRUE(wq::test::eventually([&] { return started.load(); }));
    {
        wq::test::SlamConsoleCapture capture(fq::log::DEV);
        bench.step(0.25);  // returns although the job is still running
        EXPECT_NE(capture.text().find("Mapping is busy, stop condition: "), std::string::npos);
    }
    EXPECT_EQ(bench.localization.map_markers.back(), 0u);  // still the empty map
    latch.open();
    bench.algo->wait_for_mapping();
    bench.step(0.30);
    EXPECT_EQ(bench.localization.map_markers.back(), 7u);
}

// A job handed over is either waiting to start or running until its latch opens: in both cases its
// local map is not taken over.
TEST(FrontEndThreads, AJobNotFinishedIsNeverCollected) {
    CoordinatorFarm farm;
    Config config = table_config();
    config.parallel_mapping = true;
    fq::MappingThread mapping(config, farm.factory());
    for (int round = 0; round < 50; ++round) {
        Latch latch;
        mapping.forward_to_mapping(
            [f = latch.future](auto&, LocalBase& lb) {
                f.wait();
                lb = marked_base(5);
            },
            "held");
        LocalBase out;
        EXPECT_FALSE(mapping.try_update_local_map(out)) << round;
        latch.open();
        ASSERT_TRUE(wq::test::eventually([&] { return mapping.try_update_local_map(out); })) << round;
        EXPECT_EQ(out.local_map.map_id[0], 5u);
    }
}

// Switch and stop requests from a session thread while the SLAM thread runs frames, collects the
// second map's relocalisations and switches to it. The session paces its requests by frames, not
// by time: a request withdrawn at once meets the start of the relocalisation, one withdrawn a
// frame later meets the job running or its collection, and the others wait for the collection,
// which switches (a jump in the first 5 s, a merge after).
TEST(FrontEndThreads, SwitchRequestsFromTheSessionWhileFramesRun) {
    ThreadedBench bench;
    bench.config.jump_on_map_time = 5.0;
    bench.farm.prepare = prepare_relocalising;
    std::mutex farm_mutex;  // the factory runs on the session thread, the fakes' ids are read on this one
    CoordinatorFactory factory = bench.farm.factory();
    bench.config.parallel_mapping = true;
    fq::FrontEndOptions options;
    options.make_coordinator = [&](const Config& c) {
        std::lock_guard<std::mutex> lock(farm_mutex);
        return factory(c);
    };
    options.localization = bench.localization.function();
    bench.algo = std::make_unique<fq::Algo3>(bench.config, options);
    bench.algo->mapping_allowed = true;

    std::atomic<int> switched{0};
    std::atomic<int> frames_run{0};
    std::atomic<bool> frames_done{false};
    const auto wait_frames = [&](int n) {
        const int until = frames_run + n;
        while (frames_run < until && !frames_done) std::this_thread::yield();
    };
    std::thread session([&] {
        Solution other;
        for (int i = 0; !frames_done; ++i) {
            bench.algo->try_switch_to_map(other, [&](fq::Transform_<double>) { ++switched; }, bench.config);
            if (i % 4 == 1) {
                bench.algo->stop_switch_to_map();
            } else if (i % 4 == 3) {
                wait_frames(1);
                bench.algo->stop_switch_to_map();
            } else {
                // The frame running now may have passed the start; the next one starts the job.
                wait_frames(2);
                while (Access::pending2(*bench.algo) && !frames_done) std::this_thread::yield();
            }
        }
        bench.algo->stop_switch_to_map();
    });
    // Frames go on until the session's requests have led to a few switches (the jumps of the
    // first 5 s and the merges after them); the hang guard bounds a front end that never switches.
    const auto deadline = std::chrono::steady_clock::now() + wq::test::kHangGuard;
    int frame = 0;
    while ((switched < 6 || frame < 300) && std::chrono::steady_clock::now() < deadline) {
        bench.step(0.05 * frame++);
        ++frames_run;
    }
    frames_done = true;
    session.join();
    bench.algo->wait_for_mapping();
    EXPECT_GE(switched, 6);
    EXPECT_FALSE(Access::has_map2(*bench.algo));
    EXPECT_TRUE(bench.result.localized(bench.config));
}

}  // namespace
