// Allocation failures on demand for the tests of this area: the global operator new of the test
// program throws std::bad_alloc at a chosen allocation of the calling thread.
#pragma once

namespace surface_planes_test {

// While 0 or more: the number of allocations of this thread that still succeed; the one after
// them throws and disarms. −1: never fails.
void failAllocationAfter(long count);

}  // namespace surface_planes_test
