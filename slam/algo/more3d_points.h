// w::More3dPoints: the pool of extra stereo 3-D points of one overlapping camera pair (capacity,
// identifier counter, lock and last update time; the tracks come with the pool's operations).
#pragma once

#include <mutex>

namespace w {

class More3dPoints {
public:
    // The pool gives its tracks the identifiers id_base + 1, id_base + 2, ...
    More3dPoints(int capacity_, int id_base) : capacity_value(capacity_), identifier_counter(id_base) {}

    More3dPoints(const More3dPoints&) = delete;
    More3dPoints& operator=(const More3dPoints&) = delete;

    int capacity() const { return capacity_value; }
    // The last identifier given.
    int last_identifier() const { return identifier_counter; }
    double last_update_time() const { return last_update; }
    std::mutex& lock() { return pool_lock; }

private:
    int capacity_value;
    int identifier_counter;
    std::mutex pool_lock;
    // Seconds; -1 until a frame updates the pool.
    double last_update = -1.0;
};

}  // namespace w
