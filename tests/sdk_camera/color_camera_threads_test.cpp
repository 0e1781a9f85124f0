// The colour stream's registrations from two threads while frames flow: first and last callbacks
// come and go (each time the VSC subscription is made or ended), and every frame reaches every
// registration at most once and in order (for the thread pass).
#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/support/hang_guard.h"

#include <wq/color_camera.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace wq::test {
namespace {

// The device times one registration saw; `ordered` turns false on a repeat or a step back.
struct Order {
    std::mutex mutex;
    std::int64_t last = -1;
    bool ordered = true;
    std::size_t count = 0;
    void add(std::int64_t time) {
        std::lock_guard lock(mutex);
        ordered = ordered && time > last;
        last = time;
        ++count;
    }
};

using ColorCameraThreads = CameraStreamFixture;

TEST_F(ColorCameraThreads, FirstAndLastCallbacksRaceWithTheFrameFlow) {
    const auto device = bringUp("SN-RACE", feature::kRgb | feature::kMixed);
    ASSERT_TRUE(device);
    const auto camera = device->colorCamera();
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->start());
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());

    std::atomic<bool> feeding{true};
    std::atomic<int> delivered{0};
    std::thread feeder([&] {
        for (uint32_t t = 1; feeding; ++t) {
            vsc::Header header;
            header.kind = 1;
            header.time32 = t;
            header.wordA = 2;
            header.wordC = 32;
            header.wordD = 16;
            bus.queuePayload(vsc::withHeader(header, Bytes(32 * 16 * 3 / 2, 5)));
            if (!bus.waitCompletionsDelivered() || !clock.step(1ms)) break;
            ++delivered;
        }
    });

    // Each thread registers a callback, lets a few frames pass, removes it: with two threads the
    // registry goes empty and back again many times.
    std::mutex ordersMutex;
    std::vector<std::shared_ptr<Order>> orders;
    const auto churn = [&] {
        for (int round = 0; round < 40; ++round) {
            auto order = std::make_shared<Order>();
            {
                std::lock_guard lock(ordersMutex);
                orders.push_back(order);
            }
            const int id =
                camera->registerCallback([order](const ColorImage& image) { order->add(image.edgeTimestampUs); });
            ASSERT_GE(id, 0);
            const int until = delivered.load() + 1 + round % 3;
            ASSERT_TRUE(eventually([&] { return delivered.load() >= until; }));
            camera->unregisterCallback(id);
        }
    };
    std::thread a(churn);
    std::thread b(churn);
    a.join();
    b.join();

    // A registration kept to the end sees every later frame.
    Order steady;
    ASSERT_GE(camera->registerCallback([&](const ColorImage& image) { steady.add(image.edgeTimestampUs); }), 0);
    const int from = delivered.load();
    ASSERT_TRUE(eventually([&] { return delivered.load() >= from + 5; }));
    feeding = false;
    feeder.join();

    std::size_t seen = 0;
    for (const auto& order : orders) {
        std::lock_guard lock(order->mutex);
        EXPECT_TRUE(order->ordered) << "a frame reached a registration twice or out of order";
        seen += order->count;
    }
    EXPECT_GT(seen, 0u);
    std::lock_guard lock(steady.mutex);
    EXPECT_TRUE(steady.ordered);
    EXPECT_GE(steady.count, 4u);
}

}  // namespace
}  // namespace wq::test
