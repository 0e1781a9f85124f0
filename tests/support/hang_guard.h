// How long a test waits in real time for another thread before it calls the wait failed.
// It only bounds a hang: a passing wait ends as soon as its condition holds, so the bound is
// generous enough for a sanitizer build on a machine loaded many times over.
#pragma once

#include <chrono>
#include <thread>

namespace wq::test {

inline constexpr std::chrono::seconds kHangGuard{30};

// Polls `predicate` every millisecond of real time until it holds; false after the hang guard.
template <typename Predicate>
bool eventually(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace wq::test
