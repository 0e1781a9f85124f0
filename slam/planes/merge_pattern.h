// The merging pattern of plane detection: repeated passes in which each surface absorbs the later
// surfaces near it, until a pass merges nothing, then a size filter. Internal header.
#pragma once

#include "slam/impl/profiling/stopwatch.h"

#include <cstddef>
#include <vector>

namespace w::planes_detail {

// near(j, i): j may join i; absorb(i, j): i takes j and keeps its identity; keep(s): the filter.
// The result holds the surviving entries in their first order. The stage is timed by timer.
template <class Surface, class Near, class Absorb, class Keep>
std::vector<Surface> merge_surfaces(TicToc& timer, const std::vector<Surface>& in, Near near, Absorb absorb, Keep keep) {
    timer.tic();
    std::vector<Surface> work = in;
    std::vector<bool> merged(work.size(), false);
    bool any = true;
    while (any) {
        any = false;
        for (std::size_t i = 0; i < work.size(); ++i) {
            if (merged[i]) continue;
            for (std::size_t j = i + 1; j < work.size(); ++j) {
                if (merged[j] || !near(work[j], work[i])) continue;
                absorb(work[i], work[j]);
                merged[j] = true;
                any = true;
            }
        }
    }
    std::vector<Surface> out;
    for (std::size_t i = 0; i < work.size(); ++i)
        if (!merged[i] && keep(work[i])) out.push_back(std::move(work[i]));
    timer.toc_and_disp();
    return out;
}

}  // namespace w::planes_detail
