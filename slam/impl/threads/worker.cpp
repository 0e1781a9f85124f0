#include "slam/impl/threads/worker.h"

#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"

#include <exception>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace fq {

namespace {

// The source position that the ERROR line of a failed task names: a runtime error, any other
// exception. Log readers search for these texts, so they stay fixed.
constexpr const char* kWorkerSource = "slam/impl/threads/worker";
constexpr int kAsyncRunRuntimeErrorLine = 48;
constexpr int kAsyncRunOtherErrorLine = 52;
constexpr int kAsyncRunQueueErrorLine = 148;

// Runs a task; an exception is logged at ERROR as "slam/impl/threads/worker:<line>:<what>" and goes
// no further, so the worker thread keeps serving.
void run_logged(const std::function<void()>& task, int runtime_error_line, int other_error_line) {
    try {
        task();
    } catch (const std::runtime_error& e) {
        FQ_LOG(fq::log::ERROR) << kWorkerSource << ":" << runtime_error_line << ":" << e.what();
    } catch (const std::exception& e) {
        FQ_LOG(fq::log::ERROR) << kWorkerSource << ":" << other_error_line << ":" << e.what();
    } catch (...) {
        FQ_LOG(fq::log::ERROR) << kWorkerSource << ":" << other_error_line << ":"
                               << "unknown exception";
    }
}

}  // namespace

AsyncRun::AsyncRun(const std::string& name_, int option) : name(name_) {
    thread = std::make_shared<std::thread>([this, option] { loop(option); });
    FQ_LOG(fq::log::DEBUG) << "Start thread [" << name << "]: " << thread->get_id();
}

AsyncRun::~AsyncRun() { stop_work(); }

void AsyncRun::loop(int option) {
    set_current_thread_name(name);
    if (option > 0) set_current_thread_affinity(option);
    // stop is tested under the mutex together with pending, so a task assigned before stop_work
    // always runs, however the worker and the stopping thread interleave.
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        condition.wait(lock, [this] { return pending || stop.load(); });
        if (!pending) break;
        if (task) run_logged(task, kAsyncRunRuntimeErrorLine, kAsyncRunOtherErrorLine);
        task = nullptr;
        pending = false;
        lock.unlock();
        condition.notify_one();
        lock.lock();
    }
    alive = false;
    lock.unlock();
    condition.notify_all();
}

void AsyncRun::assign_work(std::function<void()> task_) {
    std::lock_guard<std::mutex> lock(mutex);
    task = std::move(task_);
    pending = true;
    condition.notify_one();
}

bool AsyncRun::try_to_assign_work(std::function<void()> task_) {
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    task = std::move(task_);
    pending = true;
    condition.notify_one();
    return true;
}

void AsyncRun::wait() {
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return !pending || !alive; });
}

bool AsyncRun::work_done() {
    if (!mutex.try_lock()) return false;
    mutex.unlock();
    return true;
}

void AsyncRun::stop_work() {
    stop.exchange(true);
    if (thread && thread->joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending = true;
            condition.notify_one();
        }
        thread->join();
    }
    thread.reset();
}

namespace {

std::size_t checked_capacity(std::int64_t capacity) {
    if (capacity < 0)
        throw std::length_error("AsyncRunQueue: negative capacity " + std::to_string(capacity));
    return std::size_t(capacity);
}

}  // namespace

AsyncRunQueue::AsyncRunQueue(std::int64_t capacity, const std::string& name)
    : ring(checked_capacity(capacity)) {
    thread = std::make_shared<std::thread>([this, name] { loop(name); });
}

AsyncRunQueue::~AsyncRunQueue() { stop_work(); }

void AsyncRunQueue::loop(const std::string& name) {
    set_current_thread_name(name);
    std::vector<std::function<void()>> batch;
    std::unique_lock<std::mutex> lock(queue_mutex);
    for (;;) {
        condition.wait(lock, [this] { return wake || stop.load(); });
        if (stop.load()) break;
        wake = false;
        batch.assign(std::make_move_iterator(ring.begin()), std::make_move_iterator(ring.end()));
        ring.clear();
        busy = true;
        lock.unlock();
        for (const auto& job : batch) run_logged(job, kAsyncRunQueueErrorLine, kAsyncRunQueueErrorLine);
        batch.clear();
        lock.lock();
        busy = false;
    }
}

std::pair<std::uint64_t, bool> AsyncRunQueue::push(std::function<void()> job) {
    bool room = false;
    bool wake_worker = false;
    std::uint64_t size = 0;
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        room = !ring.full();
        // A full ring overwrites its oldest job; a ring of capacity 0 keeps nothing.
        ring.push_back(std::move(job));
        size = ring.size();
        // A busy worker finds the flag when its batch ends.
        wake = true;
        wake_worker = !busy;
    }
    if (!room) FQ_LOG(fq::log::DEV) << "AsyncRunQueue is full";
    if (wake_worker) condition.notify_one();
    return {size, room};
}

bool AsyncRunQueue::work_done() {
    std::lock_guard<std::mutex> lock(queue_mutex);
    return !busy;
}

void AsyncRunQueue::stop_work() {
    stop.exchange(true);
    if (thread && thread->joinable()) {
        // Taking the lock once orders the stop flag before the worker's next look at it.
        { std::lock_guard<std::mutex> lock(queue_mutex); }
        condition.notify_one();
        thread->join();
    }
    thread.reset();
}

}  // namespace fq
