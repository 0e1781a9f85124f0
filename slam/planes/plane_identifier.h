// w::PlaneIdentifier: the process-wide identifiers of stereo planar surfaces (1, 2, 3, …), taken
// by every detector of the process on whatever thread it runs.
#pragma once

#include <atomic>

namespace w {

struct PlaneIdentifier {
    // The next identifier to hand out; atomic because detectors owned by different plane
    // managers run on different threads.
    static std::atomic<int> _id_counter;

    // Returns the counter's value, then increments it.
    static int new_id() { return _id_counter.fetch_add(1); }
};

}  // namespace w
