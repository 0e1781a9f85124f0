// fq::Worker: one thread, started by the first item, that hands queued work items to one
// function, every item in order or only the newest; stopped on request or at destruction.
#pragma once

#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace fq {

// Items are copied in (the pipeline's items share their large buffers, so a copy is cheap) and
// handed to the function as the thread's own copy; the function runs with no lock held, so
// producers queue while it runs. An item that throws is logged at ERROR and the thread goes on.
// The owner sets the function, the policy and the name before the first item and leaves them
// alone while a thread runs. Lock order: threadMutex_, then mutex_.
template <typename T>
class Worker {
public:
    using Function = std::function<void(T&)>;

    Worker() = default;
    // Stops and joins the thread; queued items are dropped. Not to be destroyed from its own thread.
    ~Worker() { stop(); }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void setFunction(Function function) { function_ = std::move(function); }
    // true: when the thread takes an item it takes the newest and drops the older ones waiting.
    void setKeepNewestOnly(bool keepNewestOnly) { keepNewestOnly_ = keepNewestOnly; }
    // The name the thread gives itself (Linux keeps 15 bytes); without one it keeps its creator's.
    void setName(std::string name) {
        std::lock_guard<std::mutex> lock(threadMutex_);
        name_ = std::move(name);
    }

    // Queues a copy of the item, starting the thread first when none runs. Never waits for
    // processing.
    void process(const T& item) { process(item, 0); }

    // As process, keeping at most maxPending items waiting (0: no bound): the oldest waiting
    // items are dropped to make room, in the same critical section as the append, so that
    // concurrent producers never push the queue past the bound. Returns how many were dropped.
    // The thread lock is held until the item is queued: a stop between the check for a thread and
    // the append would leave the item waiting with no thread to take it until the next item came.
    std::size_t process(const T& item, std::size_t maxPending) {
        std::lock_guard<std::mutex> threadLock(threadMutex_);
        if (!thread_) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stopRequested_ = false;
            }
            thread_ = std::make_shared<std::thread>([this, name = name_] { loop(name); });
        }
        std::size_t dropped = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (; maxPending > 0 && queue_.size() >= maxPending; ++dropped) queue_.pop_front();
            queue_.push_back(item);
        }
        condition_.notify_one();
        return dropped;
    }

    // Makes the thread leave at its next check (at once when it waits, else after the running
    // call returns) and joins it. Queued items stay. Called on the worker's own thread it throws
    // std::logic_error, as the join could never return.
    void stop() {
        std::lock_guard<std::mutex> threadLock(threadMutex_);
        if (!thread_) return;
        if (thread_->get_id() == std::this_thread::get_id())
            throw std::logic_error("fq::Worker: stop called on the worker's own thread");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopRequested_ = true;
        }
        condition_.notify_all();
        thread_->join();
        thread_.reset();
    }

    // No item waiting (the one being processed is not counted).
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.empty();
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }
    // From a stop's request until the next start.
    bool stopRequested() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopRequested_;
    }
    // Items waiting are dropped; the running call goes on.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<T>().swap(queue_);
        if (!running_) idle_.notify_all();
    }
    // Waits until no item waits and none runs; false when the deadline came first.
    bool waitIdle(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return idle_.wait_until(lock, deadline, [this] { return queue_.empty() && !running_; });
    }

private:
    void loop(const std::string& name) {
        if (!name.empty()) set_current_thread_name(name);
        const std::string threadName = get_current_thread_name();
        bool warned = false;
        T item{};
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                condition_.wait(lock, [this] { return stopRequested_ || !queue_.empty(); });
                if (stopRequested_) return;
                if (keepNewestOnly_) {
                    item = queue_.back();
                    std::deque<T>().swap(queue_);
                } else {
                    item = queue_.front();
                    queue_.pop_front();
                }
                running_ = true;
            }
            run(item, threadName, warned);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                running_ = false;
                if (queue_.empty()) idle_.notify_all();
            }
        }
    }

    void run(T& item, const std::string& threadName, bool& warned) {
        if (!function_) {
            if (!warned) FQ_LOG(fq::log::WARNING) << "Surface: " << threadName << " has no function: items dropped";
            warned = true;
            return;
        }
        try {
            function_(item);
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::ERROR) << "Surface: " << threadName << " item failed: " << e.what();
        } catch (...) {
            FQ_LOG(fq::log::ERROR) << "Surface: " << threadName << " item failed: unknown exception";
        }
    }

    std::mutex threadMutex_;  // guards thread_ and name_; serialises process' start against stop
    std::shared_ptr<std::thread> thread_;
    std::string name_;
    Function function_;
    bool keepNewestOnly_ = false;
    mutable std::mutex mutex_;  // guards queue_, stopRequested_ and running_
    std::condition_variable condition_;
    mutable std::condition_variable idle_;
    std::deque<T> queue_;
    bool running_ = false;  // an item is in the function
    bool stopRequested_ = false;
};

}  // namespace fq
