// The fisheye stream's registrations from several threads while frames flow: first and last
// callbacks of a kind come and go, and each frame reaches each callback at most once, in order;
// callbacks register while another thread's registration change waits for their frame thread.
#include "tests/sdk/fisheye_fixture.h"
#include "tests/support/hang_guard.h"
#include "tests/support/stereo_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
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

// Runs `call` on another thread. One that does not return within the hang guard is deadlocked
// with the frame thread; neither can be joined, so the test process ends.
template <typename Call>
auto returnsInTime(Call call) {
    auto result = std::async(std::launch::async, std::move(call));
    if (result.wait_for(kHangGuard) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: a registration change never returned\n");
        std::abort();
    }
    return result.get();
}

// A callback that, on its first frame, waits until the test thread starts a registration change
// and then registers a callback of another kind from the frame thread, while that change is
// (mostly) waiting for this very thread.
struct RegisterFromDelivery {
    std::atomic<bool> entered{false};
    std::atomic<bool> changing{false};
    std::atomic<int> registered{-2};

    template <typename Register>
    void onFirstFrame(Register registerLater) {
        if (entered.exchange(true)) return;
        while (!changing.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        registered = registerLater();
    }

    // Once the callback is in its first frame, runs `change` on a thread of its own; then the
    // callback's registration must have succeeded.
    template <typename Change>
    auto whileRegistering(Change change) {
        EXPECT_TRUE(eventually([&] { return entered.load(); }));
        changing = true;
        auto result = returnsInTime(std::move(change));
        EXPECT_TRUE(eventually([&] { return registered.load() != -2; }));
        EXPECT_GE(registered.load(), 0);
        return result;
    }
};

// The last image callback leaves: the channel's last registration goes and its frame thread is
// joined, while a callback on that thread registers a new first image callback.
TEST_F(FisheyeStreamThreads, RegisteringOnTheFrameThreadWhileTheLastRegistrationEnds) {
    const int device = capture.addDevice("Nembra vSLAM");
    bringUpWith(fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}));
    const auto c = cameras();
    RegisterFromDelivery from;
    Order later;
    const int first = c->registerCallback([&](const FisheyeImages&) {
        from.onFirstFrame([&] { return c->registerCallback([&](const FisheyeImages& i) { later.add(i.id); }); });
    });
    capture.pushFrame(device, twoCameraFrame(1), 640, 800);
    // True or false by who came first; only its return matters here.
    from.whileRegistering([&] { return c->unregisterCallback(first); });
    EXPECT_EQ(c->stereoMode(), STEREO_IMAGES) << "the new callback's content";
    capture.pushFrame(device, twoCameraFrame(2), 640, 800);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(later.mutex);
        return later.count == 1;
    }));  // images alone carry no frame number: the count says frame 2 came
}

// A first keypoint callback changes the content, which restarts the frame thread, while a callback
// on that thread registers a first frame callback.
TEST_F(FisheyeStreamThreads, RegisteringOnTheFrameThreadWhileTheContentChanges) {
    const int device = capture.addDevice("Nembra vSLAM");
    bringUpWith(fourFisheyeBlock(1, 2, 0, {ucmFlash(), ucmFlash(0.06f)}));
    const auto c = cameras();
    RegisterFromDelivery from;
    Order frames;
    Order keypoints;
    c->registerCallback([&](const FisheyeImages&) {
        from.onFirstFrame([&] { return c->registerFramesCallback([&](const Frames& f) { frames.add(f.images.id); }); });
    });
    ASSERT_EQ(driver->uvc()->stereoMode(), FqSlam::UVC::IMAGES);
    capture.pushFrame(device, twoCameraFrame(1), 640, 800);
    EXPECT_GE(from.whileRegistering([&] {
        return c->registerKeyPointsCallback([&](const FisheyeKeyPoints<2, 32>& k) { keypoints.add(k.id); });
    }),
              0);
    EXPECT_EQ(driver->uvc()->stereoMode(), FqSlam::UVC::IMAGES_AND_DATA);
    capture.pushFrame(device, twoCameraFrame(2), 640, 800);
    ASSERT_TRUE(eventually([&] {
        std::scoped_lock lock(frames.mutex, keypoints.mutex);
        return frames.count == 1 && keypoints.count == 1;
    }));
    EXPECT_EQ(frames.last, 2);
    EXPECT_EQ(keypoints.last, 2);
}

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
