// The exchange mutex: threads sharing one channel each get the reply to their own request; the
// reader's callback lists under removal from other threads.
#include "tests/hid/hid_fixture.h"
#include "tests/support/removal_race.h"
#include "transport/hid/src/callback_registry.h"

#include <atomic>
#include <thread>

namespace wq::test {
namespace {

// Adds nothing to the fixture; it gives the two tests below a suite name of their own.
class ExchangeConcurrency : public HidFixture {};

TEST_F(ExchangeConcurrency, EachThreadSeesItsOwnReply) {
    const DeviceId id = plug();
    hid.setFeatures(id, 0x5A, 0x00000005);
    auto channel = this->channel(id);

    constexpr int kLoops = 200;
    // Atomic because the threads add to it concurrently; it is judged once, after the joins.
    std::atomic<int> wrong{0};
    auto& hidChannel = *channel;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kLoops; ++i) {
            const FqSlam::Features f = hidChannel.getFeatures();
            wrong += f.code == 0x5A && f.edgeMode && f.stereo ? 0 : 1;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kLoops; ++i) {
            const FqSlam::Features f = hidChannel.getFeatures();
            wrong += f.code == 0x5A ? 0 : 1;
        }
    });
    // Own request and reply spanned by lockExchange, as the other channels do.
    for (const uint8_t command : {0x1C, 0xFD}) {
        // The command is captured by value, since the loop variable is gone by the time the thread
        // may run.
        threads.emplace_back([&, command] {
            for (int i = 0; i < kLoops; ++i) {
                // The lock spans write and read, so no other exchange can slip in and take this
                // reply. It is released at the end of each pass, which lets the getter threads
                // interleave. The second reply byte echoes the command and tells whose reply it
                // is.
                auto lock = hidChannel.lockExchange();
                uint8_t reply[63] = {};
                if (command == 0x1C) {
                    hidChannel.write({0x02, 0x1C, 0x99});
                } else {
                    hidChannel.write({0x02, 0xFD, 0x66, 0x00, 0x02});
                }
                wrong += hidChannel.read(reply, 63) && reply[1] == command ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ExchangeConcurrency, UuidExchangesAndGettersFromManyThreads) {
    const DeviceId id = plug();
    hid.setFeatures(id, 0x5A, 0);
    auto engine = this->engine(id);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                if (t % 2 == 0) {
                    wrong += engine->readUuid() && engine->uuid() == "EMULATED-UUID-0001" ? 0 : 1;
                } else {
                    wrong += engine->getFeatures().code == 0x5A && engine->readVersion() &&
                                     engine->deviceVersion() == "V2.3P5|GRAYFINCH|x|V1.3"
                                 ? 0
                                 : 1;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // Every uuid request was answered at the first attempt: no reply was taken by another thread.
    int uuidRequests = 0;
    for (const Bytes& written : hid.writes(id)) {
        uuidRequests += written[1] == 0xFD ? 1 : 0;
    }
    // Two of the four threads (t = 0 and 2) ask 100 times each, so 200 requests is the count
    // without a single retry. A retry would still give the right uuid and leave wrong at 0, but it
    // would raise this number.
    EXPECT_EQ(uuidRequests, 200);
}

}  // namespace
}  // namespace wq::test

namespace wq::test {
namespace {

TEST(HidCallbackRegistry, RemovalWaitsForARunningCallAndACallbackMayRemoveItself) {
    FqSlam::detail::CallbackRegistry<int> registry;
    // Adapts the registry to the shared race checks: add wraps a plain function in a callback that
    // ignores its int, so the delivered 7 has no meaning. The lambdas refer to the registry, which
    // therefore has to outlive ops.
    const RegistryOps ops{[&](std::function<void()> f) { return registry.add([f](int) { f(); }); },
                          [&](int id) { return registry.remove(id); }, [&] { registry.deliver(7); }};
    expectRemovalWaitsForRunningCall(ops, 1000);
    expectSelfRemovalReturnsAtOnce(ops);
}

}  // namespace
}  // namespace wq::test
