// Input scheduler under concurrency: IMU, frame-set, ToF, odometry and lidar producers against
// one SLAM-thread consumer; every input is handed out, counted as dropped or flushed, and each
// kind comes out in its own time order. Run under ThreadSanitizer in the sanitizer pass.
#include "scheduler_support.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace input_test;

struct Counts {
    std::atomic<long> added{0}, dropped{0}, handed{0};
};

struct ProducerRun {
    explicit ProducerRun(bool flusher) : with_flusher(flusher) {}

    void go() {
        const int kImu = 4000, kFrames = 150, kTof = 150, kOdo = 600, kLidar = 600;
        std::atomic<int> producers_left{5};
        std::atomic<bool> stop_flusher{false};

        std::thread consumer([&] {
            std::map<DataType, double> last;
            auto check_order = [&](DataType kind, double t) {
                auto it = last.find(kind);
                if (it != last.end()) {
                    EXPECT_LT(it->second, t) << id_2_str(kind);
                }
                last[kind] = t;
            };
            for (;;) {
                const DataType kind = rig.scheduler.get_next_datatype();
                if (kind == DataType::NOP) {
                    if (producers_left.load() == 0) break;
                    continue;
                }
                ++counts[std::size_t(kind)].handed;
                switch (kind) {
                    case DataType::IMU: {
                        ImuData d;
                        rig.scheduler.imu(d);
                        check_order(kind, d.time);
                        break;
                    }
                    case DataType::IMAGE: {
                        std::shared_ptr<w::Frames> set;
                        rig.scheduler.stereo_fisheye(set);
                        EXPECT_TRUE(set);
                        if (set) check_order(kind, set->sec());
                        break;
                    }
                    case DataType::TOFIMAGE: {
                        std::shared_ptr<w::Frame> f;
                        rig.scheduler.tof(f);
                        check_order(kind, f->time);
                        break;
                    }
                    case DataType::ODO: {
                        OdoData o;
                        rig.scheduler.odometer(o);
                        check_order(kind, o.time);
                        break;
                    }
                    case DataType::LIDAR: {
                        LidarData l;
                        rig.scheduler.lidar(l);
                        check_order(kind, l.floats[0]);
                        EXPECT_EQ(l.values[0].size(), 1u);
                        break;
                    }
                    default: ADD_FAILURE() << id_2_str(kind);
                }
            }
        });

        std::thread flusher;
        if (with_flusher)
            flusher = std::thread([&] {
                for (int i = 0; !stop_flusher.load(); ++i) {
                    if (i % 2) rig.scheduler.resume(); else rig.scheduler.flush();
                    std::this_thread::yield();
                }
            });

        auto producer = [&](DataType kind, int n, auto add) {
            return std::thread([&, kind, n, add] {
                for (int i = 0; i < n; ++i) {
                    ++counts[std::size_t(kind)].added;
                    counts[std::size_t(kind)].dropped += add(i);
                }
                --producers_left;
            });
        };
        std::thread imu = producer(DataType::IMU, kImu, [&](int i) { return rig.scheduler.add(nullptr, imu_at(0.001 * i)); });
        std::thread frames = producer(DataType::IMAGE, kFrames, [&](int i) { return rig.scheduler.add(frames_at(0.033 * i)); });
        std::thread tof = producer(DataType::TOFIMAGE, kTof, [&](int i) { return rig.scheduler.add_tof(frame_at(0.033 * i + 0.001)); });
        std::thread odo = producer(DataType::ODO, kOdo, [&](int i) {
            rig.scheduler.add_odometer(odo_at(0.005 * i));
            return 0;
        });
        std::thread lidar = producer(DataType::LIDAR, kLidar, [&](int i) {
            rig.scheduler.add_lidar(lidar_at(0.005 * i));
            return 0;
        });
        for (std::thread* t : {&imu, &frames, &tof, &odo, &lidar}) t->join();
        stop_flusher = true;
        if (flusher.joinable()) flusher.join();
        consumer.join();

        // What waits for a frame set that will not come is released now.
        rig.scheduler.update(false, false);
        for (DataType kind; (kind = rig.scheduler.get_next_datatype()) != DataType::NOP;)
            ++counts[std::size_t(kind)].handed;
    }

    bool with_flusher;
    SchedulerRig rig{true, false, false};
    std::array<Counts, 12> counts;  // by DataType
};

const DataType kProduced[] = {DataType::IMU, DataType::IMAGE, DataType::TOFIMAGE, DataType::ODO, DataType::LIDAR};

TEST(SchedulerThreads, EveryInputIsHandedOutOrCountedAsDropped) {
    ProducerRun run(false);
    run.go();
    for (DataType kind : kProduced) {
        const Counts& c = run.counts[std::size_t(kind)];
        EXPECT_GT(c.added.load(), 0);
        EXPECT_EQ(c.handed.load() + c.dropped.load(), c.added.load()) << id_2_str(kind);
    }
}

TEST(SchedulerThreads, FlushAndResumeFromAThirdThread) {
    ProducerRun run(true);
    run.go();
    // Flushed inputs are neither handed out nor counted; nothing is handed out twice.
    for (DataType kind : kProduced) {
        const Counts& c = run.counts[std::size_t(kind)];
        EXPECT_LE(c.handed.load() + c.dropped.load(), c.added.load()) << id_2_str(kind);
    }
}

}  // namespace

namespace {

// The session's producers stamp and count the stream guards under the status mutex while the SLAM
// thread's next-input query copies them into the stream table: the copy takes that mutex too, and
// the table ends with every stamp and loss counted.
TEST(SchedulerThreads, StreamGuardsWrittenWhileTheSlamThreadReadsThem) {
    input_test::SchedulerRig rig;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done.load()) (void)rig.scheduler.get_next_datatype();
    });
    constexpr int kStamps = 2000;
    for (int i = 0; i < kStamps; ++i) {
        std::lock_guard<std::mutex> lock(rig.status_mutex);
        rig.frame(1.0 + 0.033 * i);
        rig.imu(1.0 + 0.001 * i);
        rig.frame.lost += 1;
    }
    done = true;
    consumer.join();
    (void)rig.scheduler.get_next_datatype();
    std::lock_guard<std::mutex> lock(rig.status_mutex);
    EXPECT_EQ(rig.status[fq::StreamStatus::FISHEYE].total, kStamps);
    EXPECT_EQ(rig.status[fq::StreamStatus::FISHEYE].lost, kStamps);
    EXPECT_EQ(rig.status[fq::StreamStatus::IMU].total, kStamps);
}

}  // namespace

namespace {

// The idle wait on a real condition variable: a SLAM thread blocked in get_next_datatype is woken
// by a producer's add on another thread and gets that input from the call it was waiting in.
TEST(SchedulerThreads, ProducerWakesTheWaitingSlamThread) {
    SchedulerRig rig(false);
    std::mutex entered_mutex;
    std::condition_variable entered_cv;
    bool entered = false;
    // The wait is bounded only by the hang guard: a missing wake-up fails the test instead of
    // being hidden by the short idle bound.
    rig.on_wait = [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::microseconds,
                      const std::function<bool()>& done) {
        {
            std::lock_guard<std::mutex> note(entered_mutex);
            entered = true;
        }
        entered_cv.notify_all();
        // Only a notification ends the wait in time: a count moved on without one times out.
        while (!done())
            if (cv.wait_for(lock, wq::test::kHangGuard) == std::cv_status::timeout) return false;
        return true;
    };
    DataType got = DataType::NOP;
    std::thread slam([&] { got = rig.scheduler.get_next_datatype(); });
    {
        std::unique_lock<std::mutex> lock(entered_mutex);
        ASSERT_TRUE(entered_cv.wait_for(lock, wq::test::kHangGuard, [&] { return entered; }));
    }
    rig.scheduler.add(nullptr, imu_at(0.25));
    slam.join();
    EXPECT_EQ(got, DataType::IMU);
    EXPECT_EQ(rig.pause_count(), 1u);
}

}  // namespace
