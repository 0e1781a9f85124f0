// How long a test waits in real time for another thread before it calls the wait failed.
// It only bounds a hang: a passing wait ends as soon as its condition holds, so the bound is
// generous enough for a sanitizer build on a machine loaded many times over.
#pragma once

#include <chrono>

namespace wq::test {

inline constexpr std::chrono::seconds kHangGuard{30};

}  // namespace wq::test
