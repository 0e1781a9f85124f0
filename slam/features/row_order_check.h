// Debug check of the row order that the y-window matchers need of their second list: a list out
// of order aborts with the matcher's name and the first index out of place.
#pragma once

#include "slam/core/frame.h"

#include <cstdint>

namespace w {

// Aborts, after one line on standard error naming the matcher and the index, unless
// points[first, end) is sorted_by_row. Reached only through WQ_CHECK_ROW_ORDER.
void abort_unless_by_row(const Points2f& points, std::uint64_t first, std::uint64_t end, const char* matcher);

}  // namespace w

// On in debug builds, and wherever WQ_ROW_ORDER_CHECKS is defined (the address-sanitizer build
// defines it for the matchers' units); an unsorted list is memory-safe but misses candidates, so
// the release build does not pay for the scan.
#if !defined(NDEBUG) || defined(WQ_ROW_ORDER_CHECKS)
#define WQ_CHECK_ROW_ORDER(points, first, end, matcher) ::w::abort_unless_by_row(points, first, end, matcher)
#else
#define WQ_CHECK_ROW_ORDER(points, first, end, matcher) ((void)0)
#endif
