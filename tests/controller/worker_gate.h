// A gate that holds a worker thread inside the item it is processing until the test releases it,
// so that a test can queue behind a busy worker without sleeping.
#pragma once

#include <condition_variable>
#include <mutex>

namespace wq::test {

struct WorkerGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, open = false;
    // On the worker: marks the gate entered and waits until it is opened.
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

}  // namespace wq::test
