// AsyncCallback: a target function run on its own named thread with a one-slot hand-over in
// which the newest pending value wins (the host session's map output, "wq_map_output").
#pragma once

#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/impl/time/clock.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

// Lock order: the processing lock, then the hand-over lock. The worker holds the processing lock
// while it delivers, so idle() (a try-lock) is false exactly during a delivery. The hand-over
// takes only the hand-over lock; the worker waits on it, so a hand-over cannot slip between the
// worker's test and its sleep. A value is delivered once: a wake-up without a new hand-over
// delivers nothing.
template <typename T>
class AsyncCallback {
public:
    AsyncCallback(std::string name_, std::function<void(T)> target_)
        : name(std::move(name_)), target(std::move(target_)) {}
    AsyncCallback(const AsyncCallback&) = delete;
    AsyncCallback& operator=(const AsyncCallback&) = delete;

    // Waits for a running delivery to end, then ends and joins the worker.
    ~AsyncCallback() {
        {
            std::lock_guard<std::mutex> processing_lock(processing);
            std::lock_guard<std::mutex> handover_lock(handover);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }

    // Replaces the pending value by a copy of value; the first hand-over starts the worker and
    // waits (1 ms polls) until it runs.
    void operator()(T value) {
        {
            std::lock_guard<std::mutex> lock(handover);
            if (!thread_started) {
                thread_started = true;
                thread = std::thread([this] { run(); });
            }
        }
        while (!started.load()) w::tempo(1);
        {
            std::lock_guard<std::mutex> lock(handover);
            pending = std::move(value);
            new_pending = true;
        }
        wake.notify_one();
    }

    // False while the worker delivers a value.
    bool idle() {
        std::unique_lock<std::mutex> lock(processing, std::try_to_lock);
        return lock.owns_lock();
    }

private:
    template <typename>
    friend struct AsyncCallbackTestAccess;

    void run() {
        set_current_thread_name(name);
        std::unique_lock<std::mutex> processing_lock(processing);
        while (true) {
            {
                std::unique_lock<std::mutex> handover_lock(handover);
                if (stop) return;
                started = true;
                processing_lock.unlock();
                wake.wait(handover_lock, [this] { return stop || new_pending; });
                if (stop) return;
                working = pending;
                new_pending = false;
            }
            processing_lock.lock();
            if (stop) return;
            try {
                target(working);
            } catch (const std::exception& e) {
                FQ_LOG(fq::log::ERROR) << name << ": delivery failed: " << e.what();
            } catch (...) {
                FQ_LOG(fq::log::ERROR) << name << ": delivery failed";
            }
        }
    }

    const std::string name;
    const std::function<void(T)> target;
    bool stop = false;  // under both locks to set, either to read
    std::atomic<bool> started{false};
    bool thread_started = false;  // under handover
    std::thread thread;
    std::mutex processing;
    std::mutex handover;
    std::condition_variable wake;  // with handover
    T working{};
    T pending{};
    bool new_pending = false;  // under handover
};
