// The asynchronous fusion filter on the real clock: IMU at 1 kHz and poses at 30 Hz from two
// threads, two query threads and a counting callback on "wq_slam_fusion_filter"; restarts while
// fed; destruction while running; a throwing callback that the thread survives.
#include "slam/filters/async_fusion_filter.h"

#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using w::AsyncFusionFilter;

// Inputs at rest on the real clock, from two threads, until stopped.
class Producers {
public:
    explicit Producers(AsyncFusionFilter& f) {
        threads.emplace_back([this, &f] {
            while (!stop) {
                ImuData s;
                s.time = w::now();
                s.accel = Eigen::Vector3d(0, -1, 0);
                s.flags[0] = s.flags[1] = 1;
                s.temperature = 298.15f;
                f.update_imu(s);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        threads.emplace_back([this, &f] {
            while (!stop) {
                f.update_extero(w::PoseT(fq::Transform_<double>(), w::now() - 0.01), 50, false);
                std::this_thread::sleep_for(std::chrono::microseconds(33333));
            }
        });
    }
    ~Producers() {
        stop = true;
        for (auto& t : threads) t.join();
    }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

TEST(AsyncFusionFilterThreads, PublishesWhileFedAndQueried) {
    AsyncFusionFilter f;
    f.nowFunction = [] { return w::now(); };
    std::atomic<int> published{0};
    std::atomic<bool> badSource{false};
    f.setResultCallback([&](const AsyncFusionFilter::OutputState& s) {
        ++published;
        if (s.poseFrom != w::FromLyapunovFilter) badSource = true;
    });
    f.reset(true);
    std::atomic<bool> stopQueries{false};
    std::atomic<int> answered{0};
    {
        Producers producers(f);
        std::vector<std::thread> queries;
        for (int k = 0; k < 2; ++k) {
            queries.emplace_back([&, k] {
                while (!stopQueries) {
                    const auto s = k == 0 ? f.getStateWithPred(0.01, 1, 1, 0) : f.getStateAt(w::now() - 0.05);
                    if (s.pose.time >= 0) ++answered;
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int before = published;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_GE(published - before, 200) << "publications in one second";
        for (int cycle = 0; cycle < 3; ++cycle) {
            f.reset(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        stopQueries = true;
        for (auto& q : queries) q.join();
    }
    EXPECT_FALSE(badSource);
    EXPECT_GT(answered, 0);
    f.reset(false);
}

TEST(AsyncFusionFilterThreads, DestroyedWhileRunningAndSurvivesAThrowingCallback) {
    std::atomic<int> calls{0};
    {
        AsyncFusionFilter f;
        f.nowFunction = [] { return w::now(); };
        f.setResultCallback([&](const AsyncFusionFilter::OutputState&) {
            ++calls;
            throw std::runtime_error("callback failure");
        });
        const int saved = fq::log::priv::loggerStaticsSingleton().console_level.exchange(fq::log::NONE);
        f.reset(true);
        Producers producers(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fq::log::priv::loggerStaticsSingleton().console_level = saved;
        // destroyed with its thread running and producers still feeding until their own stop
    }
    EXPECT_GT(calls, 10) << "the thread goes on after a throwing callback";
}

}  // namespace

namespace {

// Until its first pose the filter has nothing to publish: its thread waits for that pose instead
// of waking every millisecond, and the pose (or a stop) ends the wait at once. The wait here is
// bounded only by the hang guard, so a missing signal fails instead of hiding behind the
// filter's own bound.
TEST(AsyncFusionFilterThreads, WaitsForTheFirstPoseInsteadOfPolling) {
    std::mutex m;
    std::condition_variable entered;
    int waits = 0;
    bool timedOut = false;
    AsyncFusionFilter::SteadyClock clock = AsyncFusionFilter::systemSteadyClock();
    clock.waitForNs = [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t,
                          const std::function<bool()>& done) {
        {
            std::lock_guard<std::mutex> count(m);
            ++waits;
        }
        entered.notify_all();
        while (!done()) {
            if (cv.wait_for(lock, std::chrono::seconds(30)) == std::cv_status::timeout) {
                std::lock_guard<std::mutex> count(m);
                timedOut = true;
                return;
            }
        }
    };
    std::atomic<int> published{0};
    {
        AsyncFusionFilter f(clock);
        f.nowFunction = [] { return w::now(); };
        f.setResultCallback([&](const AsyncFusionFilter::OutputState&) { ++published; });
        f.reset(true);
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(entered.wait_for(lock, std::chrono::seconds(30), [&] { return waits > 0; }));
            EXPECT_EQ(waits, 1);
        }
        {
            Producers producers(f);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (published == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_GT(published.load(), 0);
            std::lock_guard<std::mutex> lock(m);
            EXPECT_EQ(waits, 1) << "the thread turned over while it had nothing to publish";
        }
        // A restart waits again, and the stop that ends the filter ends that wait.
        f.reset(true);
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(entered.wait_for(lock, std::chrono::seconds(30), [&] { return waits > 1; }));
    }
    std::lock_guard<std::mutex> lock(m);
    EXPECT_FALSE(timedOut);
}

}  // namespace
