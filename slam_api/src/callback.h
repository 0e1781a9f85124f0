// Callback: the timed holder of one user callback of a SLAM session (the function and a TimingStat
// named after the registering operation), safe to replace while its producer thread calls it.
#pragma once

#include "slam/input/timing_stat.h"

#include <functional>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>

template <typename F>
class Callback;

// The function and its statistic sit behind a small mutex: registration swaps them, a call copies
// the function under the mutex and runs the copy outside it, so a registration never waits for a
// running callback and a callback may register again. The statistic is updated under the mutex.
template <typename R, typename... Args>
class Callback<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    Callback() = default;
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

    // Replaces the function, and the statistic by a fresh one named after the function type.
    Callback& operator=(Function f) {
        std::lock_guard<std::mutex> lock(mutex);
        function = std::move(f);
        stat = TimingStat(typeid(Function).name());
        return *this;
    }
    // Replaces the statistic by a fresh one with that name.
    Callback& operator,(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        stat = TimingStat(name);
        return *this;
    }

    // Counts the call start, calls, records the time spent; an empty holder throws
    // std::bad_function_call after the start was counted.
    R operator()(Args... args) {
        Function f = start();
        const Release release_on_exit{*this};
        return f(std::forward<Args>(args)...);
    }

    // The call the sessions make: an empty holder is skipped (false), nothing counted. What the
    // function throws goes to the caller, with the call's time recorded.
    bool call_if_set(Args... args) {
        Function f;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!function) return false;
            f = function;
            stat.call();
        }
        const Release release_on_exit{*this};
        f(std::forward<Args>(args)...);
        return true;
    }

    explicit operator bool() const {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<bool>(function);
    }
    FqslamCallbackStatus status() const {
        std::lock_guard<std::mutex> lock(mutex);
        return stat.status();
    }
    std::string name() const {
        std::lock_guard<std::mutex> lock(mutex);
        return stat.name;
    }

private:
    // Ends the timing of a started call on every way out of it.
    struct Release {
        Callback& self;
        ~Release() { self.release(); }
    };

    Function start() {
        std::lock_guard<std::mutex> lock(mutex);
        stat.call();
        return function;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        stat.release();
    }

    mutable std::mutex mutex;
    Function function;
    TimingStat stat{""};
};
