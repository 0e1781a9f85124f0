// The coordinator's session calls made from another thread while a relocalisation job runs on the
// mapping worker wait for the job; two coordinators relocalise at once on two workers.
#include "slam/coordinator/vezuzovizaze.h"

#include "slam/frame/result.h"
#include "tests/mapping/coordinator_fakes.h"
#include "tests/mapping/mapping_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace wq::test;

// The threshold of 20 lies between the two inlier counts the fake localiser reports, 0 and 50, so
// the outcome of an attempt follows from that count.
Config threads_config() {
    Config c = mapping_test::coordinator_config();
    c.min_inlier_to_be_re_localized = 20;
    return c;
}

Solution small_map(int keyframes) {
    MapBuilderOptions o;
    o.keyframes = keyframes;
    o.points = 300;
    o.step = 0.5;
    return build_map(o);
}

// A coordinator whose localiser marks the running job and succeeds on every third attempt.
struct Worker {
    mapping_test::FakeManagers managers;
    // Atomic because the localiser sets it during a relocalisation while the test thread's session
    // callbacks read it.
    std::atomic<bool> in_job{false};
    std::atomic<int> attempts{0};
    std::unique_ptr<Vezuzovizaze> v;

    Worker() {
        MappingServices s;
        managers.install(s);
        // The closure keeps a pointer to this Worker, so the object must stay where it was built;
        // its atomic members already rule out copying and moving.
        s.fast_result_localization = [this](ResultLoc& r, const LocalBase&, Config, bool) {
            in_job = true;
            const int n = ++attempts;
            // The pause holds in_job true for at least 200 microseconds, long enough for a session
            // call that did not wait to be seen overlapping.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Attempts 1 and 2 report 0 inliers, attempt 3 reports 50, and so on through the
            // shared counter, whichever call makes them.
            r.nb_inliers = n % 3 == 0 ? 50 : 0;
            in_job = false;
        };
        v = std::make_unique<Vezuzovizaze>(threads_config(), s);
        const Solution built = small_map(6);
        v->apply_on_solution([&](Solution& map) { map = built; });
        // The pose graph is filled from the solution just stored, so this must follow the
        // replacement of the map.
        v->get_pose_graph().update(v->get_solution());
        managers.current->candidates = {1, 4};
    }
    // Relocalisations of a lost frame with 60 descriptors; the number that succeeded.
    int relocalise(int n) {
        int found = 0;
        for (int i = 0; i < n; ++i) {
            ResultLoc r;
            r.descriptors.resize(60);
            r.pose.time = 100.0;
            LocalBase local;
            if (v->call_reloc(r, local)) ++found;
        }
        return found;
    }
};

TEST(VezuzovizazeThreads, SessionCallsWaitForTheRunningJob) {
    Worker w;
    const Solution received = small_map(3);
    std::atomic<bool> done{false};
    int found = 0;
    std::thread mapping([&] {
        // found is a plain int: this thread writes it, and the test reads it only after join,
        // which orders the two accesses.
        found = w.relocalise(30);
        done = true;
    });
    int overlaps = 0, calls = 0;
    // Running on until five rounds are done covers a job that ends early: rounds 0 and 4 then
    // still both replace the solution, and optimisation is switched on and off.
    while (!done || calls < 5) {
        w.v->apply_on_solution([&](Solution& map) {
            if (w.in_job) ++overlaps;
            EXPECT_FALSE(map.poses.empty());
        });
        w.v->apply_on_mapping([&](MappingInterface* m) {
            if (w.in_job) ++overlaps;
            EXPECT_FALSE(m->get_solution().poses.empty());
        });
        w.v->pushRgb(nullptr, w::PoseT());
        w.v->enable_optimization(calls % 2 == 0);
        (void)w.v->map_is_initialized();
        if (calls % 4 == 0) w.v->set_cslam_solution(received);
        ++calls;
    }
    mapping.join();
    EXPECT_EQ(overlaps, 0) << "a session call ran inside a relocalisation";
    EXPECT_GT(found, 0);
    // A lower bound, not an equality: 30 calls must yield at least 30 attempts, but one call may
    // make several.
    EXPECT_GE(w.attempts.load(), 30);
}

TEST(VezuzovizazeThreads, TwoCoordinatorsRelocaliseAtOnce) {
    // Each worker has its own fakes, counters and coordinator, so the two threads share nothing
    // through the fixture, and each result is written by one thread and read after its join.
    Worker a, b;
    int found_a = 0, found_b = 0;
    std::thread first([&] { found_a = a.relocalise(30); });
    std::thread second([&] { found_b = b.relocalise(30); });
    first.join();
    second.join();
    EXPECT_GT(found_a, 0);
    EXPECT_GT(found_b, 0);
}

}  // namespace
