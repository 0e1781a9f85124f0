// The fisheye stream's registrations from several threads while frames flow: first and last
// callbacks of a kind come and go, and each frame reaches each callback at most once, in order.
#include "tests/sdk/fisheye_fixture.h"
#include "tests/support/hang_guard.h"
#include "tests/support/stereo_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wq::test {
namespace {

// Frame numbers one callback saw; `ordered` turns false on a repeat or a step back.
struct Order {
    std::mutex mutex;
    std::int64_t last = 0;
    bool ordered = true;
    std::size_t count = 0;
    void add(std::int64_t id) {
        std::lock_guard lock(mutex);
        ordered = ordered && id > last;
        last = id;
        ++count;
    }
};

using FisheyeStreamThreads = FisheyeFixture;

TEST_F(FisheyeStreamThreads, FirstAndLastCallbacksRaceWithTheFrameFlow) {
    const int device = capture.addDevice("Nembra vSLAM");
    bringUpWith(fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}));
    const auto c = cameras();
    // Steady images and keypoints keep the content the device sends unchanged.
    Order steady;
    c->registerKeyPointsCallback([&](const FisheyeKeyPoints<2, 32>& set) { steady.add(set.id); });
    c->registerCallback([](const FisheyeImages&) {});

    std::atomic<bool> running{true};
    std::atomic<bool> disordered{false};
    // Both threads add and remove frame callbacks: either may be the kind's first or last.
    const auto toggle = [&] {
        while (running.load()) {
            auto order = std::make_shared<Order>();
            const int id = c->registerFramesCallback([order](const Frames& f) { order->add(f.images.id); });
            std::this_thread::yield();
            c->unregisterFramesCallback(id);
            std::lock_guard lock(order->mutex);
            if (!order->ordered) disordered = true;
        }
    };
    std::thread a(toggle);
    std::thread b(toggle);
    constexpr uint32_t kFrames = 200;
    for (uint32_t n = 1; n <= kFrames; ++n) capture.pushFrame(device, twoCameraFrame(n), 640, 800);
    const bool consumed = capture.waitFramesConsumed(device);
    running = false;
    a.join();
    b.join();
    ASSERT_TRUE(consumed);
    EXPECT_FALSE(disordered.load()) << "a frame reached a callback twice or out of order";
    std::lock_guard lock(steady.mutex);
    EXPECT_TRUE(steady.ordered);
    EXPECT_EQ(steady.count, kFrames) << "the steady callback saw every frame once";
}

}  // namespace
}  // namespace wq::test
