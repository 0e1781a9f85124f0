// fq::AsyncRunQueue::push latency, with the worker idle (each push wakes it) and with the worker
// busy (no wake-up; the ring overwrites its oldest job), against the usual mutex + std::deque +
// condition-variable queue in the same two states.
#include "slam/impl/threads/worker.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

// The reference: producers lock, append (dropping the oldest job beyond the capacity) and
// signal; one consumer takes everything queued.
class DequeQueue {
public:
    explicit DequeQueue(std::size_t capacity) : capacity_(capacity), worker_([this] { loop(); }) {}
    ~DequeQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        condition_.notify_one();
        worker_.join();
    }
    void push(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
            if (jobs_.size() > capacity_) jobs_.pop_front();
        }
        condition_.notify_one();
    }
    bool work_done() const { return idle_.load(); }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            idle_ = true;
            condition_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            idle_ = false;
            std::deque<std::function<void()>> batch;
            batch.swap(jobs_);
            lock.unlock();
            for (auto& job : batch) job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::atomic<bool> idle_{false};
    const std::size_t capacity_;
    std::thread worker_;
};

// Each push is timed alone, after the worker has gone back to waiting.
template <typename Queue>
void push_to_idle(benchmark::State& state, Queue& queue) {
    for (auto _ : state) {
        while (!queue.work_done()) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        queue.push([] {});
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

// The worker is held inside a job for the whole measurement.
template <typename Queue>
void push_to_busy(benchmark::State& state, Queue& queue) {
    std::promise<void> started, release;
    queue.push([&] {
        started.set_value();
        release.get_future().wait();
    });
    started.get_future().wait();
    for (auto _ : state) queue.push([] {});
    release.set_value();
}

void BM_async_run_queue_push_idle(benchmark::State& state) {
    fq::AsyncRunQueue queue(1024);
    push_to_idle(state, queue);
}
BENCHMARK(BM_async_run_queue_push_idle)->UseManualTime();

void BM_deque_queue_push_idle(benchmark::State& state) {
    DequeQueue queue(1024);
    push_to_idle(state, queue);
}
BENCHMARK(BM_deque_queue_push_idle)->UseManualTime();

void BM_async_run_queue_push_busy(benchmark::State& state) {
    // Full after 1024 pushes: from then on each push replaces the oldest job, in both queues.
    fq::AsyncRunQueue queue(1024);
    push_to_busy(state, queue);
}
BENCHMARK(BM_async_run_queue_push_busy);

void BM_deque_queue_push_busy(benchmark::State& state) {
    DequeQueue queue(1024);
    push_to_busy(state, queue);
}
BENCHMARK(BM_deque_queue_push_busy);

}  // namespace
