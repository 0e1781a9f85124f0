// The best-of-tile extraction shared by the two tiled corner selectors: the best corner of every
// tile first, then every tile's second, then the rest, up to the target count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace fast_detail {

// Appends up to `target` points of `tiles` to `out` and returns the number of first and second
// entries. Each tile list is in tile order (`better` first). `lowest` is the smallest score
// appended (255 when none). Ties that `better` leaves open keep tile order, so results are
// deterministic. The points appended are then sorted with `less`.
template <typename Pair, typename Points, typename Better, typename Less>
int extract_best_of_tiles(const std::vector<std::vector<Pair>>& tiles, int target, Points& out,
                          int& total, int& lowest, const Better& better, const Less& less) {
    std::vector<const Pair*> first, second, rest;
    total = 0;
    for (const auto& list : tiles) {
        total += int(list.size());
        if (list.size() >= 1) first.push_back(&list[0]);
        if (list.size() >= 2) second.push_back(&list[1]);
    }
    const std::size_t start = out.size();
    lowest = 255;
    auto append_best = [&](std::vector<const Pair*>& list, long long count) {
        if (count <= 0) return;
        if (std::size_t(count) < list.size()) {
            std::stable_sort(list.begin(), list.end(),
                             [&](const Pair* a, const Pair* b) { return better(*a, *b); });
            list.resize(std::size_t(count));
        }
        for (const Pair* p : list) {
            out.push_back(p->point);
            lowest = std::min(lowest, p->score);
        }
    };
    const int found = int(first.size() + second.size());
    append_best(first, first.size() > std::size_t(std::max(target, 0)) ? target : (long long)first.size());
    append_best(second, (long long)target - (long long)out.size());
    const long long remaining = (long long)target - (long long)out.size();
    if (remaining > 0) {
        for (const auto& list : tiles)
            for (std::size_t i = 2; i < list.size(); ++i) rest.push_back(&list[i]);
        append_best(rest, remaining);
    }
    std::stable_sort(out.begin() + std::ptrdiff_t(start), out.end(), less);
    return found;
}

}  // namespace fast_detail
