// `wq::WorkerThread`: a named background thread that sleeps until its subclass has work, then runs
// one processing step at a time until it is stopped; and `wq::setCurrentThreadName`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace wq {

// Names the calling thread; Linux keeps the first 15 bytes. True when the system accepted it.
bool setCurrentThreadName(std::string name);

// process() and wakeUpCondition() run on the worker thread with the worker mutex held. Producers
// keep their data under a mutex of their own: lock it, enqueue, unlock, then notifyWakeUp(). The
// lock order is therefore the worker mutex, then the subclass's queue mutex; nobody waits for the
// worker mutex while holding a queue mutex. Since the condition is evaluated before every wait, a
// wake-up that arrives during a step is never lost.
//
// A subclass's destructor calls stop() before it releases its own members, since the thread may
// be inside process() until it is joined. stop() must not be called from process(): a thread
// cannot join itself (std::system_error).
class WorkerThread {
public:
    explicit WorkerThread(std::string name);
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Launches the thread and returns once it runs. The worker must hold no thread (stop first).
    void start();
    // Ends the thread and joins it; the worker may be started again. Harmless when not started.
    void stop();
    void notifyWakeUp();
    // Whether the caller is this worker's own thread (inside process(), or a callback it runs).
    bool onWorkerThread() const { return m_thread.get_id() == std::this_thread::get_id(); }

    const std::string& name() const { return m_name; }

protected:
    virtual void process() = 0;
    // Whether there is work; the default (always) makes the thread run process() continuously.
    virtual bool wakeUpCondition();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::string m_name;
};

}  // namespace wq
