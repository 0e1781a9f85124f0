// find_bracketing: the two neighbouring entries of a time-ordered range whose keys enclose a value,
// found by bisection.
#pragma once

#include "slam/filters/legacy/time_ordered_buffers.h"

#include <algorithm>
#include <utility>

// out = (a, b) with key(a) < value ≤ key(b), b the first element whose key is at least value and a
// the nearest element before b with a smaller key. False when value lies at or before the first
// key or after the last one, or when every key before b equals key(b).
template <typename It, typename T>
bool find_bracketing(It first, It last, double value, std::pair<It, It>& out, LessThan<T, double> cmp) {
    const It b = std::partition_point(first, last, [&](const T& x) { return cmp.key(x) < value; });
    out.second = b;
    if (b == first || b == last) return false;
    It a = b;
    do {
        --a;
    } while (a != first && !(cmp.key(*a) < cmp.key(*b)));
    out.first = a;
    return cmp.key(*a) < cmp.key(*b);
}
