#include "slam/filters/tempo.h"

#include <utility>

Tempo::Tempo(Predicate p) : predicate(std::move(p)) {}

bool Tempo::wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    // An empty predicate never holds: the wait then lasts until the deadline.
    return condition.wait_until(lock, deadline, [this] { return predicate && predicate(); });
}

bool Tempo::wait_for(Clock::duration timeout) { return wait_until(Clock::now() + timeout); }

void Tempo::notify() {
    { std::lock_guard lock(mutex); }
    condition.notify_all();
}
