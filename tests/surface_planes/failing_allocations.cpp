// Kept out of the unity units: the compiler must not see that the replaced delete frees what the
// replaced new took from malloc, or it warns at every inlined container operation.
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long remaining = -1;
}  // namespace

namespace surface_planes_test {
void failAllocationAfter(long count) { remaining = count; }
}  // namespace surface_planes_test

void* operator new(std::size_t size) {
    if (remaining >= 0 && remaining-- == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
