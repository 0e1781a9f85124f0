// Tempo: the pacing of a periodic worker thread, a condition variable with the predicate that ends
// the wait early (typically "stop requested"), so a stop request wakes the worker at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The waiter calls wait_for / wait_until; whoever changes what the predicate reads changes it
// first (an atomic flag, or a value under its own lock) and then calls notify(). notify() takes
// the mutex, so a notification cannot fall between the waiter's test of the predicate and its
// sleep. The predicate is called with the mutex held; it must not call back into this Tempo.
class Tempo {
public:
    using Predicate = std::function<bool()>;
    using Clock = std::chrono::steady_clock;

    explicit Tempo(Predicate predicate);
    Tempo(const Tempo&) = delete;
    Tempo& operator=(const Tempo&) = delete;

    // Tests the predicate first; otherwise sleeps until notified with the predicate true or until
    // the deadline (spurious and false-predicate wake-ups sleep again). Returns the predicate's
    // value at the end: false means the deadline passed.
    bool wait_until(Clock::time_point deadline);
    bool wait_for(Clock::duration timeout);

    // Wakes every waiter, which then tests the predicate.
    void notify();

private:
    Predicate predicate;
    std::mutex mutex;
    std::condition_variable condition;
};
