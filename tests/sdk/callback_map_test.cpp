// Callback registries: identifiers, delivery order, changes during a send, clearing, destruction
// and concurrent use.
#include "sdk/core/logger.h"
#include "tests/sdk/stdout_capture.h"
#include "tests/support/removal_race.h"

#include <wq/callback_map.h>
#include <wq/pose.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using wq::test::StdoutCapture;

// The counter only moves forward. With 0, 1 and 2 handed out and 1 removed, the next registration
// gets 3, so a stale identifier can never remove somebody else's callback.
TEST(CallbackMap, IdentifiersCountUpAndAreNeverReused) {
    wq::CallbackMap<int> map;
    const auto noop = [](int) {};
    EXPECT_FALSE(map.hasRegistered());
    EXPECT_EQ(map.registerCallback(noop), 0);
    EXPECT_TRUE(map.hasRegistered());
    EXPECT_EQ(map.registerCallback(noop), 1);
    EXPECT_EQ(map.registerCallback(noop), 2);
    EXPECT_TRUE(map.unregisterCallback(1));
    EXPECT_EQ(map.registerCallback(noop), 3);

    // An identifier that was never issued, a negative one and one already removed all give false.
    // The successful removals in between empty the registry, which the last check relies on.
    EXPECT_FALSE(map.unregisterCallback(7));
    EXPECT_FALSE(map.unregisterCallback(-1));
    EXPECT_TRUE(map.unregisterCallback(0));
    EXPECT_FALSE(map.unregisterCallback(0));
    EXPECT_TRUE(map.unregisterCallback(2));
    EXPECT_TRUE(map.unregisterCallback(3));
    EXPECT_FALSE(map.hasRegistered());

    // This registration takes 4. Clearing drops the callback but leaves the counter alone, hence 5
    // and not 0 below.
    map.registerCallback(noop);
    map.clear();
    EXPECT_FALSE(map.hasRegistered());
    EXPECT_EQ(map.registerCallback(noop), 5);

    // The counter belongs to the instance, so a second registry of the same type starts at 0
    // again.
    wq::CallbackMap<int> other;
    EXPECT_EQ(other.registerCallback(noop), 0);
}

TEST(CallbackMap, SendsReachCallbacksInRegistrationOrder) {
    wq::CallbackMap<int> map;
    map.sendSignal(1);  // nobody registered: nothing happens
    std::string calls;
    map.registerCallback([&](int v) { calls += "A" + std::to_string(v); });
    map.registerCallback([&](int v) { calls += "B" + std::to_string(v); });
    map.registerCallback([&](int v) { calls += "C" + std::to_string(v); });
    map.sendSignal(1);
    map.sendSignal(2);
    EXPECT_EQ(calls, "A1B1C1A2B2C2");
}

TEST(CallbackMap, ReferencePayloadsAreTheSendersObjectValuePayloadsAreCopies) {
    wq::CallbackMap<const wq::Pose&> byReference;
    const wq::Pose pose;
    // Addresses are compared, not values: a copy made anywhere on the way would carry equal
    // content but another address.
    std::vector<const wq::Pose*> seen;
    byReference.registerCallback([&](const wq::Pose& p) { seen.push_back(&p); });
    byReference.registerCallback([&](const wq::Pose& p) { seen.push_back(&p); });
    byReference.sendSignal(pose);
    EXPECT_EQ(seen, (std::vector<const wq::Pose*>{&pose, &pose}));

    wq::CallbackMap<std::vector<int>> byValue;
    std::vector<std::size_t> sizes;
    // The first callback grows its own vector from 3 to 4 elements. The second still sees 3, which
    // shows that each callback gets a fresh copy and not one copy shared by the whole send.
    byValue.registerCallback([&](std::vector<int> v) {
        v.push_back(0);
        sizes.push_back(v.size());
    });
    byValue.registerCallback([&](std::vector<int> v) { sizes.push_back(v.size()); });
    const std::vector<int> payload{1, 2, 3};
    byValue.sendSignal(payload);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 3}));
    EXPECT_EQ(payload.size(), 3u);
}

TEST(CallbackMap, CallbacksMayChangeTheRegistryDuringASend) {
    wq::CallbackMap<int> map;
    int selfRemoving = 0, added = 0, victim = 0;
    // Both identifiers are known only after registerCallback returns, so the lambdas capture these
    // variables by reference and read them when the send runs.
    int selfId = -1, victimId = -1;
    bool addedOnce = false;
    selfId = map.registerCallback([&](int) {
        ++selfRemoving;
        EXPECT_TRUE(map.unregisterCallback(selfId));
    });
    map.registerCallback([&](int) {
        if (!addedOnce) {
            addedOnce = true;
            map.registerCallback([&](int) { ++added; });
        }
        // This also runs in the second send, where the victim is already gone and the call returns
        // false, so the result is not checked.
        map.unregisterCallback(victimId);
    });
    victimId = map.registerCallback([&](int) { ++victim; });

    map.sendSignal(0);
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_EQ(added, 0);  // registered during the send: first called by the next one
    EXPECT_EQ(victim, 0);  // removed before its turn
    // The self-removing callback is gone, so its count stays at 1, while the callback added during
    // the first send gets its first call.
    map.sendSignal(0);
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_EQ(added, 1);
}

TEST(CallbackMap, ExceptionsLeaveTheSendAndSkipLaterCallbacks) {
    wq::CallbackMap<int> map;
    int later = 0;
    map.registerCallback([](int) { throw std::runtime_error("callback failed"); });
    map.registerCallback([&](int) { ++later; });
    // The exception reaches the sender, and because registration order is call order, the counting
    // callback behind the throwing one is never reached.
    EXPECT_THROW(map.sendSignal(1), std::runtime_error);
    EXPECT_EQ(later, 0);
}

TEST(CallbackVoidMap, WorksLikeTheOneArgumentRegistry) {
    wq::CallbackVoidMap map;
    std::string calls;
    EXPECT_EQ(map.registerCallback([&] { calls += "A"; }), 0);
    EXPECT_EQ(map.registerCallback([&] { calls += "B"; }), 1);
    map.sendSignal();
    EXPECT_TRUE(map.unregisterCallback(0));
    EXPECT_FALSE(map.unregisterCallback(0));
    map.sendSignal();
    // The first send gives "AB". With identifier 0 removed, the second adds only "B".
    EXPECT_EQ(calls, "ABB");
    map.clear();
    EXPECT_FALSE(map.hasRegistered());
    EXPECT_EQ(map.registerCallback([] {}), 2);
}

class TraceLevel : public testing::Test {
protected:
    void SetUp() override { wq::log::setLogLevel(spdlog::level::trace); }
    // The level is set to info, not to whatever it was before SetUp, so tests that follow start at
    // info.
    void TearDown() override { wq::log::setLogLevel(spdlog::level::info); }
};

TEST_F(TraceLevel, DestructionLogsThePayloadTypeAndDisconnectsEverything) {
    // The use count serves as a census of live callbacks: one for this variable plus one for each
    // registered lambda that still holds its copy.
    auto token = std::make_shared<int>(0);
    // The capture must begin before the inner scope and be taken after it, because the expected
    // line is written while the registries are destroyed.
    StdoutCapture capture;
    {
        wq::CallbackMap<const wq::Pose&> map;
        map.registerCallback([token](const wq::Pose&) {});
        EXPECT_EQ(token.use_count(), 2);
        wq::CallbackVoidMap silent;
        silent.registerCallback([token] {});
    }
    const std::string out = capture.take();
    EXPECT_EQ(token.use_count(), 1);  // both callbacks are gone
    EXPECT_NE(out.find("] delete CallbackMap wq::Pose\r\n"), std::string::npos) << out;
    // The search for a second occurrence starts one past the first, so the void registry destroyed
    // in the same scope must have written no such line. If the first were missing, npos + 1 would
    // wrap to 0 and this check would still pass; the check above covers that case.
    EXPECT_EQ(out.find("delete CallbackMap", out.find("delete CallbackMap") + 1), std::string::npos) << out;
}

TEST_F(TraceLevel, UnregisteringAnUnknownIdentifierWritesNothing) {
    wq::CallbackMap<int> map;
    map.registerCallback([](int) {});
    // Output is taken before the map goes out of scope, so its destruction line at trace level
    // cannot get into the comparison.
    StdoutCapture capture;
    EXPECT_FALSE(map.unregisterCallback(42));
    EXPECT_TRUE(map.unregisterCallback(0));
    EXPECT_FALSE(map.unregisterCallback(0));
    EXPECT_EQ(capture.take(), "");
}

// Reaches the identifier counter to put the registry at its last identifier.
class ExhaustedMap : public wq::CallbackMap<int> {
public:
    // One more increment from INT_MAX would overflow an int, so the next registration has to be
    // refused with -1.
    void exhaust() { m_lastId = INT_MAX; }
};

TEST(CallbackMap, AfterTheLastIdentifierNothingIsConnected) {
    ExhaustedMap map;
    map.exhaust();
    StdoutCapture capture;
    // The callback fails the test if it ever runs, which makes the later sendSignal a second proof
    // that nothing was connected.
    EXPECT_EQ(map.registerCallback([](int) { FAIL() << "connected past the last identifier"; }), -1);
    const std::string out = capture.take();
    EXPECT_FALSE(map.hasRegistered());
    map.sendSignal(1);
    EXPECT_NE(out.find("[erro] CallbackMap void (int): no callback identifier left"), std::string::npos) << out;
}

TEST(CallbackMap, ConcurrentSendsAndChangesFromFourThreads) {
    wq::CallbackMap<const int&> map;
    // Atomic because both sending threads can be inside the stable callback at the same time.
    std::atomic<long> delivered{0};
    const int stableId = map.registerCallback([&](const int& v) { delivered += v; });

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) map.sendSignal(1);
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            // Each thread removes only identifiers it registered itself, so every removal must
            // succeed. From the fifth registration on, the oldest is dropped, which keeps four
            // connected and the registry changing while the sends run.
            std::vector<int> ids;
            for (int i = 0; i < 2000; ++i) {
                ids.push_back(map.registerCallback([](const int&) {}));
                if (ids.size() > 4) {
                    EXPECT_TRUE(map.unregisterCallback(ids.front()));
                    ids.erase(ids.begin());
                }
            }
            for (int id : ids) EXPECT_TRUE(map.unregisterCallback(id));
        });
    }
    for (auto& t : threads) t.join();
    // Two threads send 20000 times with the value 1, so the sum equals the number of sends.
    EXPECT_EQ(delivered.load(), 40000);  // the stable callback saw every send
    EXPECT_TRUE(map.unregisterCallback(stableId));
    EXPECT_FALSE(map.hasRegistered());
    // One stable registration and 2 × 2000 from the threads used 0 to 4000. A next identifier of
    // 4001 shows that none was lost or issued twice under contention.
    EXPECT_EQ(map.registerCallback([](const int&) {}), 4001);
}

}  // namespace

namespace {

TEST(CallbackMap, RemovalWaitsForARunningCallAndACallbackMayRemoveItself) {
    for (const bool byClear : {false, true}) {
        SCOPED_TRACE(byClear ? "clear" : "unregisterCallback");
        wq::CallbackMap<int> map;
        // The operations capture the map and byClear by reference, so they are valid only within
        // this iteration.
        const wq::test::RegistryOps ops{
            [&](std::function<void()> f) { return map.registerCallback([f](int) { f(); }); },
            [&](int id) {
                // Clearing ignores the identifier and has no result of its own to pass on, so true
                // stands for a successful removal.
                if (!byClear) return map.unregisterCallback(id);
                map.clear();
                return true;
            },
            [&] { map.sendSignal(1); }};
        wq::test::expectRemovalWaitsForRunningCall(ops, 1000);
        wq::test::expectSelfRemovalReturnsAtOnce(ops);
    }
    wq::CallbackVoidMap voidMap;
    const wq::test::RegistryOps voidOps{[&](std::function<void()> f) { return voidMap.registerCallback(f); },
                                        [&](int id) { return voidMap.unregisterCallback(id); },
                                        [&] { voidMap.sendSignal(); }};
    wq::test::expectRemovalWaitsForRunningCall(voidOps, 200);
    wq::test::expectSelfRemovalReturnsAtOnce(voidOps);
}

}  // namespace
