// The cross check shared by the 2-D matchers: every list-1 point picks its best candidate, and a
// pair survives when the candidate's own best list-1 partner is that point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace w::detail {

// The choice of one list-1 point: list-2 index (-1 for none) and its score.
struct Pick {
    std::int64_t j = -1;
    float score = 0.0f;
};

// The best-score choice among one list-1 point's candidates: a candidate is taken when its score
// is strictly above the best so far (which starts at the bound), so the first of equal scores
// stays.
class BestScore {
public:
    explicit BestScore(float s0) : best(s0) {}
    // True when j was taken.
    bool offer(std::size_t j, float score) {
        if (!(score > best)) return false;
        best = score;
        chosen = {static_cast<std::int64_t>(j), score};
        return true;
    }
    Pick pick() const { return chosen; }

private:
    float best;
    Pick chosen;
};

// pick(i) chooses for list-1 point i (skipping unavailable points itself); emit(i, j, score) is
// called for every accepted pair in ascending i. Only scores strictly above s0 take part: a
// pick's score must exceed s0, and a list-2 point's best partner changes only on a strictly
// greater score, so ties keep the earlier list-1 point.
template <typename PickFn, typename EmitFn>
void cross_check(std::size_t first1, std::size_t end1, std::size_t size2, float s0, PickFn&& pick, EmitFn&& emit) {
    std::vector<std::int64_t> partner(size2, -1);
    std::vector<float> partner_score(size2, s0);
    std::vector<std::pair<std::size_t, std::size_t>> picked;
    picked.reserve(end1 > first1 ? end1 - first1 : 0);
    for (std::size_t i = first1; i < end1; ++i) {
        const Pick p = pick(i);
        if (p.j < 0 || !(p.score > s0)) continue;
        const auto j = static_cast<std::size_t>(p.j);
        picked.emplace_back(i, j);
        if (p.score > partner_score[j]) {
            partner_score[j] = p.score;
            partner[j] = static_cast<std::int64_t>(i);
        }
    }
    for (const auto& [i, j] : picked)
        if (partner[j] == static_cast<std::int64_t>(i)) emit(i, j, partner_score[j]);
}

}  // namespace w::detail
