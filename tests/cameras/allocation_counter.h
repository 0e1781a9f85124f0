// Counts the operator new calls made on the calling thread between start and stop; the test
// executable replaces the global operator new to do so.
#pragma once

namespace camtest {

void start_counting_allocations();
// Returns the number of allocations since the matching start.
int stop_counting_allocations();

}  // namespace camtest
