#include "sdk/core/worker_thread.h"

#include "sdk/core/logger.h"

#include <pthread.h>

#include <cstdint>
#include <future>
#include <utility>

namespace wq {

bool setCurrentThreadName(std::string name) {
    if (name.size() > 15) {
        name.resize(15);
    }
    return pthread_setname_np(pthread_self(), name.c_str()) == 0;
}

WorkerThread::WorkerThread(std::string name) : m_name(std::move(name)) {
    log::getLogger()->trace("Create worker thread: {}", m_name);
}

WorkerThread::~WorkerThread() {
    log::getLogger()->trace("destruct Worker Thread {}", reinterpret_cast<std::uintptr_t>(this));
    stop();
}

void WorkerThread::start() {
    m_stop = false;
    std::promise<void> running;
    std::future<void> started = running.get_future();
    m_thread = std::thread([this, &running] {
        // Named before start() returns, so the name is visible to whoever started it.
        setCurrentThreadName(m_name);
        log::getLogger()->trace("Start worker thread: {}", m_name);
        running.set_value();
        run();
    });
    started.wait();
}

void WorkerThread::stop() {
    m_stop = true;
    notifyWakeUp();
    if (m_thread.joinable()) {
        m_thread.join();
        m_thread = std::thread();
    }
}

void WorkerThread::notifyWakeUp() {
    std::lock_guard lock(m_mutex);
    m_wakeUp.notify_one();
}

bool WorkerThread::wakeUpCondition() { return true; }

void WorkerThread::run() {
    while (!m_stop) {
        std::unique_lock lock(m_mutex);
        while (!wakeUpCondition() && !m_stop) {
            m_wakeUp.wait(lock);
        }
        if (m_stop) {
            return;
        }
        process();
    }
}

}  // namespace wq
