// Kept out of the unity units: the compiler must not see that the replaced delete frees what the
// replaced new took from malloc, or it warns at every inlined container operation. Every plain,
// array and nothrow form is replaced, so that whatever one of them allocates the others free.
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long remaining = -1;

void* take(std::size_t size) {
    if (remaining >= 0 && remaining-- == 0) return nullptr;
    return std::malloc(size ? size : 1);
}
void* takeOrThrow(std::size_t size) {
    if (void* p = take(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace surface_planes_test {
void failAllocationAfter(long count) { remaining = count; }
}  // namespace surface_planes_test

void* operator new(std::size_t size) { return takeOrThrow(size); }
void* operator new[](std::size_t size) { return takeOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
