/*
 * Replaces the global operator new and delete with malloc and free, and counts a thread's
 * allocations while that thread's flag is set.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool g_counting = false;
thread_local int g_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (g_counting) ++g_allocations;
    // malloc(0) may return null, which would look like exhaustion.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace camtest {

void start_counting_allocations() {
    g_allocations = 0;
    g_counting = true;
}

int stop_counting_allocations() {
    g_counting = false;
    return g_allocations;
}

}  // namespace camtest
