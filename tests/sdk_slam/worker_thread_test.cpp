// The SDK's worker thread: its lifecycle (stop before start, twice, at once after start), the
// wake-up that arrives during a step, and the thread's name as the system shows it.
#include "sdk/core/worker_thread.h"

#include "sdk/core/logger.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wq::test {
namespace {

// Drains a queue of ints, one per step; `onStep` runs inside the step (worker mutex held).
class QueueWorker : public WorkerThread {
public:
    explicit QueueWorker(std::string name = "test_worker") : WorkerThread(std::move(name)) {}
    ~QueueWorker() override { stop(); }

    void push(int item) {
        {
            std::lock_guard lock(m_queueMutex);
            m_queue.push_back(item);
        }
        notifyWakeUp();
    }
    std::vector<int> processed() {
        std::lock_guard lock(m_queueMutex);
        return m_processed;
    }
    std::size_t queued() {
        std::lock_guard lock(m_queueMutex);
        return m_queue.size();
    }
    // Calls of wakeUpCondition that found no work (each is followed by a wait).
    int idleChecks() const { return m_idleChecks; }

    std::function<void(int)> onStep;

protected:
    bool wakeUpCondition() override {
        std::lock_guard lock(m_queueMutex);
        if (m_queue.empty()) ++m_idleChecks;
        return !m_queue.empty();
    }
    void process() override {
        int item = 0;
        {
            std::lock_guard lock(m_queueMutex);
            if (m_queue.empty()) return;
            item = m_queue.front();
            m_queue.pop_front();
        }
        if (onStep) onStep(item);
        std::lock_guard lock(m_queueMutex);
        m_processed.push_back(item);
    }

private:
    std::mutex m_queueMutex;
    std::deque<int> m_queue;
    std::vector<int> m_processed;
    std::atomic<int> m_idleChecks{0};
};

// Waits (without a fixed sleep) until `predicate` holds, or fails after 10 s.
template <typename Predicate>
bool eventually(Predicate predicate) {
    for (int i = 0; i < 100000; ++i) {
        if (predicate()) return true;
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

TEST(WorkerThread, Lifecycle) {
    {
        QueueWorker worker;
        worker.stop();  // never started: only the flag
        worker.start();
        worker.push(1);
        EXPECT_TRUE(eventually([&] { return worker.processed() == std::vector<int>{1}; }));
        worker.stop();
        worker.stop();  // no thread any more
        worker.push(2);  // kept for the next run
        worker.start();
        EXPECT_TRUE(eventually([&] { return worker.processed() == std::vector<int>{1, 2}; }));
    }
    // A stop right after start is never lost.
    QueueWorker worker;
    for (int i = 0; i < 1000; ++i) {
        worker.start();
        worker.stop();
    }
    EXPECT_TRUE(worker.processed().empty());
}

TEST(WorkerThread, LogsCreationAndDestructionOfAnUnstartedWorker) {
    log::getLogger()->set_level(spdlog::level::trace);
    LogCapture logs{log::getLogger()};
    std::uintptr_t address = 0;
    {
        QueueWorker worker("never_started");
        address = reinterpret_cast<std::uintptr_t>(static_cast<WorkerThread*>(&worker));
    }
    EXPECT_TRUE(logs.contains(spdlog::level::trace, "Create worker thread: never_started"));
    EXPECT_TRUE(logs.contains(spdlog::level::trace, "destruct Worker Thread " + std::to_string(address)));
    log::getLogger()->set_level(spdlog::level::info);
}

TEST(WorkerThread, AWakeUpDuringAStepRunsTheNextStepWithoutWaiting) {
    QueueWorker worker;
    std::promise<void> inFirstStep;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstStepEnded{false};
    std::atomic<int> idleAtSecondStep{-1};
    worker.onStep = [&](int item) {
        if (item == 1) {
            inFirstStep.set_value();
            released.wait();
            firstStepEnded = true;
        } else {
            idleAtSecondStep = worker.idleChecks();
        }
    };
    // Item 1 is queued before the thread starts: pushed after it, the worker could take it before
    // the push's own wake-up, and that wake-up would then wait for the step the test holds.
    worker.push(1);
    worker.start();
    inFirstStep.get_future().wait();
    const int idleBefore = worker.idleChecks();

    std::atomic<bool> endedWhenNotifyReturned{false};
    std::thread producer([&] {
        worker.push(2);
        endedWhenNotifyReturned = firstStepEnded.load();
    });
    // The first step ends only once item 2 is queued (its wake-up may still be on its way).
    EXPECT_TRUE(eventually([&] { return worker.queued() == 1; }));
    release.set_value();
    producer.join();
    EXPECT_TRUE(eventually([&] { return worker.processed() == std::vector<int>{1, 2}; }));
    // The producer's wake-up waited for the step; the worker took item 2 without sleeping.
    EXPECT_TRUE(endedWhenNotifyReturned);
    EXPECT_EQ(idleAtSecondStep, idleBefore);
    worker.stop();
}

TEST(WorkerThread, NamesItsThread) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {{"wq_edge_plane_stereo", "wq_edge_plane_s"}, {"short", "short"}, {"exactly_15_byte", "exactly_15_byte"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueWorker worker(c.name);
        std::promise<std::string> shown;
        worker.onStep = [&](int) {
            char buffer[64] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            shown.set_value(buffer);
        };
        worker.start();
        worker.push(0);
        EXPECT_EQ(shown.get_future().get(), c.shown);
        worker.stop();
    }
    EXPECT_TRUE(setCurrentThreadName("test_main_thread_named"));
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "test_main_threa");
}

}  // namespace
}  // namespace wq::test
