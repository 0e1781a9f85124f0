// The legacy mapping adapters side by side over a recording coordinator: what each job does to the
// coordinator and the parked local map, the collection, relocalisation, loop closure and reset;
// then what only the parallel adapter does (refusal of an uninitialised keyframe, the relocalisation
// hand-back, start and stop).
#include "slam/frontend/mapping_adapters.h"
#include "tests/frontend/legacy_fakes.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace legacy_test;
using frontend_test::marked_base;

// An adapter of either kind over one LegacyCoordinator; settle() lets the parallel worker finish.
template <typename Adapter>
struct Bench {
    LegacyFarm farm;
    std::unique_ptr<Adapter> adapter;
    ResultLoc result;

    explicit Bench(std::function<void(LegacyCoordinator&)> prepare = prepare_starting) {
        farm.prepare = std::move(prepare);
        adapter = std::make_unique<Adapter>(Config(), farm.factory());
    }
    LegacyCoordinator& coordinator() { return farm.at(0); }
    void settle() {
        if constexpr (std::is_same_v<Adapter, AsynchronousMapping>) adapter->wait_for_mapping();
    }
    // A keyframe that starts the coordinator's map; its local map is parked.
    void start_map() {
        result.map_initialized = 1;
        ASSERT_TRUE(adapter->call_mapping(result));
        settle();
        farm.log->take();
    }
};

template <typename Adapter>
class Adapters : public ::testing::Test {};
using AdapterKinds = ::testing::Types<CallMapping, AsynchronousMapping>;
TYPED_TEST_SUITE(Adapters, AdapterKinds);

TYPED_TEST(Adapters, CheckForUpdateTakesTheParkedLocalMapOnce) {
    Bench<TypeParam> bench;
    LocalBase out = marked_base(5);
    // Nothing parked: false and out untouched.
    EXPECT_FALSE(bench.adapter->check_for_update(out, bench.result));
    EXPECT_EQ(out.local_map.map_id[0], 5u);
    // The keyframe's local map.
    bench.start_map();
    EXPECT_TRUE(bench.adapter->check_for_update(out, bench.result));
    EXPECT_EQ(out.local_map.map_id[0], 7u);
    EXPECT_EQ(out.local_map.p3ds.size(), 1u);
    out = marked_base(5);
    EXPECT_FALSE(bench.adapter->check_for_update(out, bench.result));
    EXPECT_EQ(out.local_map.map_id[0], 5u);

    // Extra points alone count as an update.
    LocalBase more(std::array<std::uint64_t, 2>{8, 0});
    more.more_points.p3ds.push_back(Eigen::Vector3f(1, 0, 2));
    bench.coordinator().more_base = more;
    ASSERT_TRUE(bench.adapter->update_more(bench.result));
    bench.settle();
    EXPECT_TRUE(bench.adapter->check_for_update(out, bench.result));
    EXPECT_EQ(out.local_map.map_id[0], 8u);
}

TYPED_TEST(Adapters, EachJobReachesTheCoordinator) {
    Bench<TypeParam> bench;
    struct Case {
        const char* name;
        std::function<bool(CallMapping&, ResultLoc&)> offer;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"call_mapping", [](CallMapping& a, ResultLoc& r) { return a.call_mapping(r); }, {"c0:map", "c0:update_kfs"}},
        {"update_kfs", [](CallMapping& a, ResultLoc& r) { return a.update_kfs(r); }, {"c0:update_kfs"}},
        {"update_objects", [](CallMapping& a, ResultLoc& r) { return a.update_objects(r); }, {"c0:update_objects"}},
        {"update_more", [](CallMapping& a, ResultLoc& r) { return a.update_more(r); }, {"c0:update_more"}},
        {"update_map", [](CallMapping& a, ResultLoc&) { return a.update_map(); },
         std::is_same_v<TypeParam, AsynchronousMapping>
             ? std::vector<std::string>{"c0:enable_optimization:1", "c0:update_map"}
             : std::vector<std::string>{"c0:update_map"}},
    };
    bench.result.map_initialized = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.offer(*bench.adapter, bench.result));
        bench.settle();
        EXPECT_EQ(bench.farm.log->take(), c.calls);
    }
}

TYPED_TEST(Adapters, CallRelocIsTrueWhetherOrNotItRelocalised) {
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "relocalised" : "not relocalised");
        Bench<TypeParam> bench([succeeds](LegacyCoordinator& c) {
            prepare_starting(c);
            c.reloc_answer = succeeds;
            c.reloc_base = marked_base(9);
            c.reloc_base.keyframes = {3, 4};
        });
        std::string text;
        {
            wq::test::SlamConsoleCapture capture(fq::log::DEV);
            EXPECT_TRUE(bench.adapter->call_reloc(bench.result));
            bench.settle();
            text = capture.text();
        }
        LocalBase out = marked_base(5);
        if (succeeds) {
            EXPECT_EQ(bench.farm.log->take(), (std::vector<std::string>{"c0:call_reloc", "c0:reset_more"}));
            EXPECT_NE(text.find(" ===RELOC === call_reloc 123 Call Reloc ok, setting local base with 1 P3D and 2 "
                                "keyframes"),
                      std::string::npos);
            EXPECT_TRUE(bench.adapter->check_for_update(out, bench.result));
            EXPECT_EQ(out.local_map.map_id[0], 9u);
        } else {
            EXPECT_EQ(bench.farm.log->take(), (std::vector<std::string>{"c0:call_reloc"}));
            EXPECT_NE(text.find(" ===RELOC === call_reloc 129 Call Reloc failed"), std::string::npos);
            EXPECT_FALSE(bench.adapter->check_for_update(out, bench.result));
        }
    }
}

TYPED_TEST(Adapters, LoopClosureAndReset) {
    constexpr bool parallel = std::is_same_v<TypeParam, AsynchronousMapping>;
    Bench<TypeParam> bench;
    bench.start_map();
    bench.adapter->call_loop_closure();
    LocalBase out = marked_base(5);
    // The synchronous adapter runs the loop closure and drops the parked local map; the parallel
    // one does nothing.
    EXPECT_EQ(bench.farm.log->take(), parallel ? std::vector<std::string>{} : std::vector<std::string>{"c0:call_loop"});
    EXPECT_EQ(bench.adapter->check_for_update(out, bench.result), parallel);

    bench.start_map();
    bench.adapter->reset();
    EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>{"c0:reset"});
    EXPECT_FALSE(bench.adapter->check_for_update(out, bench.result));
    // Jobs still run after a reset (the parallel worker was restarted).
    bench.start_map();
    EXPECT_TRUE(bench.adapter->check_for_update(out, bench.result));
}

TEST(MappingAdapters, AFactoryWithoutCoordinatorIsRefused) {
    const MappingFactory none = [](const Config&) { return std::unique_ptr<MappingInterface>(); };
    EXPECT_THROW(CallMapping(Config(), none), std::invalid_argument);
    EXPECT_THROW(AsynchronousMapping(Config(), none), std::invalid_argument);
}

// A keyframe from a result that did not see the map is dropped by the parallel adapter once the
// map holds keyframes; the synchronous adapter leaves that test to the coordinator.
TEST(MappingAdapters, TheParallelAdapterRefusesAnUninitialisedKeyframeOnAStartedMap) {
    struct Case {
        bool result_initialised;
        bool map_has_keyframes;
        bool accepted;
    };
    for (const Case& c : {Case{false, true, false}, Case{false, false, true}, Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.result_initialised << c.map_has_keyframes);
        Bench<AsynchronousMapping> bench;
        if (c.map_has_keyframes) bench.coordinator().solution.poses.push_back(w::PoseT());
        bench.result.map_initialized = c.result_initialised;
        std::string text;
        {
            wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
            EXPECT_EQ(bench.adapter->call_mapping(bench.result), c.accepted);
            bench.settle();
            text = capture.text();
        }
        EXPECT_EQ(text.find("!!!! result pas init et mapping pas vide, on n'ajoute pas d'image clé !!!!") !=
                      std::string::npos,
                  !c.accepted);
        EXPECT_EQ(bench.farm.log->take().empty(), !c.accepted);
    }
}

TEST(MappingAdapters, AFinishedRelocalisationIsHandedBackOnce) {
    Bench<AsynchronousMapping> bench([](LegacyCoordinator& c) {
        prepare_starting(c);
        c.reloc_answer = true;
        c.reloc_base = marked_base(9);
        c.on_reloc = [](ResultLoc& loc) {
            loc.reloc_mode = 3;
            loc.nb_inliers = 77;
        };
    });
    AsynchronousMapping& adapter = *bench.adapter;
    bench.result.pose.time = 4.0;
    ASSERT_TRUE(adapter.call_reloc(bench.result));
    adapter.wait_for_mapping();
    EXPECT_EQ(adapter.get_state(), AsynchronousMapping::kReloc);
    EXPECT_EQ(bench.farm.log->take(), (std::vector<std::string>{"c0:call_reloc", "c0:reset_more"}));

    // Offered again before the hand-back: true, nothing queued.
    std::string text;
    {
        wq::test::SlamConsoleCapture capture(fq::log::DEV);
        EXPECT_TRUE(adapter.call_reloc(bench.result));
        adapter.wait_for_mapping();
        text = capture.text();
    }
    EXPECT_NE(text.find(" ===RELOC=== 512 reloc mode 3"), std::string::npos);
    EXPECT_TRUE(bench.farm.log->take().empty());

    // The caller's result becomes the relocalised copy, with the relocalised local map.
    ResultLoc later;
    later.pose.time = 5.0;
    LocalBase out;
    EXPECT_TRUE(adapter.check_for_update(out, later));
    EXPECT_EQ(later.reloc_mode, 3);
    EXPECT_EQ(later.nb_inliers, 77u);
    EXPECT_EQ(later.pose.time, 4.0);
    EXPECT_EQ(out.local_map.map_id[0], 9u);
    EXPECT_EQ(adapter.get_state(), AsynchronousMapping::kMap);
    EXPECT_EQ(adapter.get_async_result().reloc_mode, 0);
    // Once only.
    ResultLoc after;
    after.pose.time = 6.0;
    EXPECT_FALSE(adapter.check_for_update(out, after));
    EXPECT_EQ(after.pose.time, 6.0);
    // A new relocalisation is queued again.
    EXPECT_TRUE(adapter.call_reloc(after));
    adapter.wait_for_mapping();
    EXPECT_EQ(bench.farm.log->take(), (std::vector<std::string>{"c0:call_reloc", "c0:reset_more"}));
}

TEST(MappingAdapters, StartAndStopAreIdempotent) {
    Bench<AsynchronousMapping> bench;
    AsynchronousMapping& adapter = *bench.adapter;
    adapter.start();  // already running
    std::string text;
    {
        wq::test::SlamConsoleCapture capture(fq::log::DEV);
        adapter.stop();
        adapter.stop();
        text = capture.text();
    }
    EXPECT_EQ(occurrences(text, "Stopping Mapping thread"), 2);
    EXPECT_EQ(occurrences(text, "Mapping thread is stopped"), 2);
    EXPECT_EQ(occurrences(text, "th->join();"), 1);
    // Stopped: an offer is taken but nothing runs it until the worker is started again.
    bench.result.map_initialized = 1;
    EXPECT_TRUE(adapter.update_kfs(bench.result));
    adapter.wait_for_mapping();
    EXPECT_TRUE(bench.farm.log->take().empty());
    adapter.start();
    adapter.start();
    EXPECT_TRUE(adapter.update_kfs(bench.result));
    adapter.wait_for_mapping();
    EXPECT_EQ(bench.farm.log->take(), std::vector<std::string>{"c0:update_kfs"});
}

}  // namespace
