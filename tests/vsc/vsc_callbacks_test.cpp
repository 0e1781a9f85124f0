// Callback registration of the VSC facade: identifiers per kind, a throwing callback, registration
// from several threads while payloads flow, and a channel destroyed from its own callback.
#include "tests/vsc/vsc_device_fixture.h"

#include "tests/support/vsc_payloads.h"

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace wq::test {
namespace {

using FqSlam::VSC;

// Register and unregister of one kind, with a callback that does nothing.
struct Kind {
    // Shown through SCOPED_TRACE, so a failure inside the shared loop says which kind it belongs
    // to.
    const char* name;
    // Connects one more do-nothing callback at each call and returns the identifier the facade
    // gave it.
    std::function<int(VSC&)> add;
    std::function<bool(VSC&, int)> remove;
};

// Declared but not defined, so a callback type that is not a `std::function<void(Arg)>` stops the
// build instead of picking a wrong stub.
template <typename Callback>
struct Ignore;
// Matches the callback type to recover its argument type, which lets `make` build a lambda of the
// right signature without the table naming it.
template <typename Arg>
struct Ignore<std::function<void(Arg)>> {
    static std::function<void(Arg)> make() {
        return [](Arg) {};
    }
};

// Stringizes the name for the trace and pastes it into the two method names: `WQ_KIND(Tof,
// TofCallback)` calls `registerTofCallback` and `unregisterTofCallback`.
#define WQ_KIND(Name, Type) \
    Kind { #Name, [](VSC& v) { return v.register##Name##Callback(Ignore<VSC::Type>::make()); }, \
           [](VSC& v, int id) { return v.unregister##Name##Callback(id); } }

// Kinds may share a callback type, as Rgb and Rgb2 do, yet count their identifiers apart: the test
// expects 1 from both on the same channel.
const std::vector<Kind> kKinds = {
    WQ_KIND(Tof, TofCallback),
    WQ_KIND(Rgb, RgbCallback),
    WQ_KIND(Rgb2, RgbCallback),
    WQ_KIND(Stereo, StereoCallback),
    WQ_KIND(StereoB, StereoCallback),
    WQ_KIND(StereoAntiDistortion, StereoCallback),
    WQ_KIND(Eyetracking, EyetrackingCallback),
    WQ_KIND(Audio, AudioCallback),
    WQ_KIND(StereoDepth, StereoDepthCallback),
    WQ_KIND(Object, ObjectCallback),
    WQ_KIND(CNNRawWrapper, CnnRawCallback),
    WQ_KIND(Thermal, ThermalCallback),
    WQ_KIND(EdgeLoc, EdgeLocCallback),
};

#undef WQ_KIND

TEST(VscCallbackIds, EachKindCountsFromOneAndNeverReusesAnId) {
    TestVsc vsc(true);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(kind.add(vsc), 1);
        EXPECT_EQ(kind.add(vsc), 2);
        EXPECT_TRUE(kind.remove(vsc, 1));
        EXPECT_FALSE(kind.remove(vsc, 1));
        EXPECT_FALSE(kind.remove(vsc, 7));
        // Identifier 1 is free again by now, but the count goes on to 3; a stale identifier can
        // therefore not remove somebody else's callback.
        EXPECT_EQ(kind.add(vsc), 3);
    }
    // Thirteen kinds, two connected each; eight of them count as slots. Nothing was started.
    EXPECT_EQ(vsc.engine()->numSlots(), 16);
    EXPECT_FALSE(vsc.engine()->running());
    EXPECT_FALSE(vsc.engine()->anyStreamEnabled());
    // An empty callback is refused with -1, a value outside the identifiers, which start at 1.
    EXPECT_EQ(vsc.registerRgbCallback(nullptr), -1);
}

class VscCallbackThreads : public VscDeviceFixture {};

// A 4 × 2 frame at two bytes a pixel, hence the 8 pattern bytes; the seed makes successive frames
// differ.
Bytes thermalPayload(uint8_t seed) { return vsc::withHeader({.kind = 8, .wordA = 4, .wordB = 2}, vsc::pattern(8, seed)); }

TEST_F(VscCallbackThreads, AThrowingCallbackIsLoggedAndTheNextOneRuns) {
    VSC channel(hid);
    std::atomic<int> after{0};
    channel.registerThermalCallback([](std::shared_ptr<const FqSlam::thermal>) { throw std::runtime_error("boom"); });
    channel.registerThermalCallback([&](std::shared_ptr<const FqSlam::thermal> frame) {
        EXPECT_EQ(frame->width, 4u);
        ++after;
    });
    // The second payload waits until the first is delivered, so the two deliveries cannot merge or
    // overtake each other and the counts below are exact.
    bus.queuePayload(thermalPayload(1));
    ASSERT_TRUE(bus.waitFor([&] { return after.load() == 1; }));
    bus.queuePayload(thermalPayload(2));
    ASSERT_TRUE(bus.waitFor([&] { return after.load() == 2; }));
    channel.detachUsb();  // no logging thread left while the lines are read
    // Two lines for two payloads: the callback that threw stays connected and runs again for the
    // next frame.
    EXPECT_EQ(logs.count(spdlog::level::err, "VSC callback failed: boom"), 2);
}

TEST_F(VscCallbackThreads, FourThreadsRegisterAndUnregisterWhilePayloadsFlow) {
    VSC channel(hid);
    std::atomic<int> delivered{0};
    // Takes thermal identifier 1 and stays connected throughout, so thermal payloads have a
    // listener even while the registrars have none.
    channel.registerThermalCallback([&](std::shared_ptr<const FqSlam::thermal>) { ++delivered; });
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (uint8_t seed = 0; !done; ++seed) {
            bus.queuePayload(thermalPayload(seed));
            bus.queuePayload(vsc::withShortHeader(5, seed, vsc::pattern(100, seed)));  // stereo depth
            // Paces the feeder: without this wait it would queue payloads faster than they are
            // taken.
            bus.waitCompletionsDelivered();
        }
    });
    constexpr int kRounds = 200;
    // One list per thread, created before the threads start, so they append without a lock; the
    // lists are read after the joins.
    std::vector<std::vector<int>> thermalIds(4);
    std::vector<std::thread> registrars;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while earlier threads already run.
        registrars.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int thermal = channel.registerThermalCallback([&](std::shared_ptr<const FqSlam::thermal>) {});
                const int depth = channel.registerStereoDepthCallback([&](std::shared_ptr<const FqSlam::stereo_depth>) {});
                thermalIds[t].push_back(thermal);
                EXPECT_TRUE(channel.unregisterStereoDepthCallback(depth));
                EXPECT_TRUE(channel.unregisterThermalCallback(thermal));
                EXPECT_FALSE(channel.unregisterThermalCallback(thermal));
            }
        });
    }
    for (std::thread& registrar : registrars) {
        registrar.join();
    }
    ASSERT_TRUE(bus.waitFor([&] { return delivered.load() > 0; }, std::chrono::seconds(10)));
    done = true;
    feeder.join();
    std::set<int> unique;
    for (const auto& ids : thermalIds) {
        unique.insert(ids.begin(), ids.end());
    }
    // The first thermal id went to the permanent callback; every other one was handed out once.
    EXPECT_EQ(unique.size(), 4u * kRounds);
    // 800 different identifiers between 2 and 801 leave no gap, so none was skipped under
    // contention either.
    EXPECT_EQ(*unique.begin(), 2);
    EXPECT_EQ(*unique.rbegin(), 4 * kRounds + 1);
}

TEST_F(VscCallbackThreads, AChannelDestroyedFromItsOwnCallbackIsDeletedByThePublisher) {
    auto channel = std::make_unique<VSC>(hid);
    // Stands for the lifetime of the callback object: the lambda holds a copy, and `watch` expires
    // when the last copy is gone.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    std::atomic<bool> destroyed{false};
    channel->registerThermalCallback([&, sentinel](std::shared_ptr<const FqSlam::thermal>) {
        // The callback stays callable after it has destroyed its channel, so a further call must
        // find the pointer empty and do nothing.
        if (channel) {
            channel.reset();
            destroyed = true;
        }
    });
    // Gives up the test's own reference; from here the registered callback alone keeps the
    // sentinel alive.
    sentinel.reset();
    bus.queuePayload(thermalPayload(3));
    ASSERT_TRUE(bus.waitFor([&] { return destroyed.load(); }));
    // The callback (and its sentinel) goes with the engine once the publisher has left it.
    ASSERT_TRUE(bus.waitFor([&] { return watch.expired(); }));
    // Destroying the channel from inside must still release the claimed interfaces and leave no
    // transfer submitted, just as a normal destruction would.
    EXPECT_TRUE(bus.waitFor([&] { return bus.interfaces().claimed.empty() && bus.submittedTransfers() == 0; }));
}

}  // namespace
}  // namespace wq::test
