// The discovery thread on a scripted device query: a map is handed over only when its keys or
// device objects differ from the one before, and the stop flag ends a query that waits.
#include "viewer/src/work_thread.h"
#include "tests/viewer/fake_device.h"
#include "tests/viewer/scripted_query.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace wq::test {
namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

TEST(WorkThreadTest, EmitsOnlyMapsThatDiffer) {
    ScriptedQuery devices;
    auto a = std::make_shared<FakeDevice>("SN-A");
    devices.set({a});
    WorkThread thread(devices.query(), 1ms);
    std::atomic<int> received{0};
    QObject::connect(&thread, &WorkThread::resultReady, [&](const viewer::DeviceMap&) { received.fetch_add(1); });
    thread.start();
    ASSERT_TRUE(waitFor([&] { return devices.calls() >= 20; }));
    EXPECT_EQ(thread.emittedMaps(), 1);
    // Same key, other device object: a new map.
    devices.set({std::make_shared<FakeDevice>("SN-A")});
    const int calls = devices.calls();
    ASSERT_TRUE(waitFor([&] { return devices.calls() >= calls + 5; }));
    EXPECT_EQ(thread.emittedMaps(), 2);
    thread.requestStop();
    thread.wait();
    EXPECT_EQ(received.load(), 2);
}

TEST(WorkThreadTest, StopFlagEndsAWaitingQuery) {
    std::atomic<bool> sawStop{false};
    WorkThread thread([&](bool* stop) {
        while (!std::atomic_ref<bool>(*stop).load()) {
            std::this_thread::sleep_for(1ms);
        }
        sawStop = true;
        return viewer::DeviceMap{};
    });
    thread.start();
    std::this_thread::sleep_for(20ms);
    thread.requestStop();
    ASSERT_TRUE(thread.wait(5000));
    EXPECT_TRUE(sawStop.load());
    EXPECT_EQ(thread.emittedMaps(), 0);
}

}  // namespace
}  // namespace wq::test
