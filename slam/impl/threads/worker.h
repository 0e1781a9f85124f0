// Worker threads of the SLAM library: fq::AsyncRun, a named thread running one assigned task at
// a time, and fq::AsyncRunQueue, a thread draining a bounded ring of jobs in batches.
#pragma once

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace fq {

// A named worker thread that runs one task at a time. The thread starts in the constructor and
// names itself (cut to 15 bytes on Linux). A task runs with the worker's mutex held, so
// assign_work and wait block while it runs; a task must not call assign_work or wait on its own
// worker. One thread at a time may call wait. A task that throws is logged at ERROR and the
// worker goes on serving. Lock order: whatever a task locks (the logger's locks included) is
// taken under the worker's mutex.
class AsyncRun {
public:
    // option > 0 is handed to set_current_thread_affinity when the worker starts; -1 and 0 skip it.
    AsyncRun(const std::string& name, int option);
    ~AsyncRun();

    AsyncRun(const AsyncRun&) = delete;
    AsyncRun& operator=(const AsyncRun&) = delete;

    // Stores the task, replacing one assigned and not yet started; blocks while a task runs.
    void assign_work(std::function<void()> task);
    // As assign_work when no task is running; otherwise drops the task and returns false.
    bool try_to_assign_work(std::function<void()> task);
    // Returns once the assigned task has run (at once when none is pending, or once the worker
    // has ended).
    void wait();
    // True when no task is running at this instant; an assigned, unstarted task counts as done.
    bool work_done();
    // Runs a task assigned and not yet started, then ends and joins the thread. Later tasks are
    // stored but never run. A second call does nothing. Not to be called from a task.
    void stop_work();

    const std::string& thread_name() const { return name; }

private:
    void loop(int option);

    std::shared_ptr<std::thread> thread;
    std::mutex mutex;
    std::condition_variable condition;  // both ways: work assigned, work finished
    std::function<void()> task;          // guarded by mutex
    std::atomic<bool> stop{false};
    bool pending = false;  // guarded by mutex: from assignment until the worker has finished it
    bool alive = true;     // guarded by mutex: false once the worker has left its loop
    std::string name;
};

// A worker over a bounded ring of jobs. push never waits for a running batch: it stores the job
// (overwriting the oldest when the ring is full) and wakes an idle worker; a job pushed while a
// batch runs starts the next batch as soon as that one ends. Each batch takes every job of the
// ring and runs them oldest first, with no lock held. A job that throws is logged at ERROR and
// the batch goes on. Jobs still in the ring when a batch ends after stop_work are not run.
class AsyncRunQueue {
public:
    // A negative capacity throws std::length_error; capacity 0 stores nothing. The worker thread
    // starts at once under the given name.
    explicit AsyncRunQueue(std::int64_t capacity, const std::string& name = "wq_run_queue");
    ~AsyncRunQueue();

    AsyncRunQueue(const AsyncRunQueue&) = delete;
    AsyncRunQueue& operator=(const AsyncRunQueue&) = delete;

    // (number of jobs in the ring after the push, false when the ring was full).
    std::pair<std::uint64_t, bool> push(std::function<void()> job);
    // True when the worker is not running a batch at this instant.
    bool work_done();
    // True from the start of the first stop_work on.
    bool stopping() const { return stop.load(); }
    // Wakes and joins the worker once its batch has ended; jobs still in the ring stay there
    // unrun. A second call does nothing. Not to be called from a job.
    void stop_work();

private:
    void loop(const std::string& name);

    std::shared_ptr<std::thread> thread;
    std::condition_variable condition;  // work pushed to an idle worker, stop
    // Guards the ring and the two flags. The idle test and the wake flag share this one lock, so
    // a push that finds the worker idle always wakes it.
    std::mutex queue_mutex;
    boost::circular_buffer<std::function<void()>> ring;  // oldest first
    std::atomic<bool> stop{false};
    bool wake = false;  // a job was pushed since the worker took its last batch
    bool busy = false;  // the worker is running a batch
};

}  // namespace fq
