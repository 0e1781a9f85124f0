// Candidate search of the box matchers over a row-sorted list-2 slice: the slice bucketed into
// columns, or ordered by descriptor key when the box covers most of it.
#pragma once

#include "slam/core/descriptor_facd.h"
#include "slam/core/frame.h"
#include "slam/core/range.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace w::detail {

// Every descriptor is keyed by its unit vector's coordinates on the slice's main axes. A
// candidate's key lies within |u - v| of the query's key (u, v the two unit descriptors, the axes
// orthonormal), and the float correlation of two regular descriptors is within 2.2e-4 of
// cos(u, v) = 1 - |u - v|^2 / 2: a candidate whose squared key distance exceeds bound(best) scores
// strictly below best and can be passed over without changing the choice. Irregular descriptors
// (binary, a stored norm more than 1e-4 off their values' norm, a norm outside [1e-10, 1e10], a
// value not finite) carry NaN keys, which no bound excludes.
//
// Columns: a box query visits the columns its x bounds cover and, in each, the rows its y bounds
// cover. Keys: the slice ordered by the first key coordinate, a query visits it outwards from its
// own key until the bound stops both sides; irregular entries follow and are always visited.
// Visiting an entry that is no candidate (outside the box, or twice) is harmless: the caller tests
// each and keeps the lowest index among equal scores.
class CandidateGrid {
public:
    static constexpr int kAxes = 4;
    using Key = std::array<float, kAxes>;

    enum class Layout { Plain, Columns, Keys };

    // The search that serves n1 list-1 points against points[range) with box half-sizes (wx, wy):
    // Plain (the caller's row-window scan) for small work, for a slice whose rows are not all
    // finite and ascending (the row window is then the scan's own), or when a row window holds few
    // points; Keys when the box covers most of the slice; Columns otherwise.
    static Layout layout(const Points2f& points, const Range& range, std::uint64_t n1, double wx, double wy);

    // The slice's entries with finite coordinates (the others never pass a box); layout is Columns
    // (of wx pixels at least, 256 at most; without keys when a row run is expected to hold at most
    // kShortRun entries) or Keys.
    CandidateGrid(const Points2f& points, const Descriptors& descriptors, const Range& range, Layout layout,
                  double wx, double wy);

    // Runs this short are cheaper to score whole than to filter by the query's key.
    static constexpr std::size_t kShortRun = 6;

    // The key of a list-1 descriptor on the slice's axes (NaN for an irregular one).
    Key key(const DescriptorFACD& descriptor) const;

    // Squared key distance above which a candidate cannot reach a score of best.
    static float bound(float best) { return 2.0f * (1.0f - best + kMargin); }

    // Entry k: its list-2 index and position.
    std::uint32_t index(std::size_t k) const { return j_[k]; }
    float x(std::size_t k) const { return x_[k]; }
    float y(std::size_t k) const { return y_[k]; }
    float distance2(std::size_t k, const Key& key) const {
        float d2 = 0.0f;
        for (int a = 0; a < kAxes; ++a) {
            const float d = keys_[std::size_t(a)][k] - key[std::size_t(a)];
            d2 += d * d;
        }
        return d2;
    }

    // The entries of [first, end) whose squared key distance is not above r2 (NaN distances
    // included), ascending, written to out (room for end - first); returns their count.
    std::size_t survivors(std::size_t first, std::size_t end, const Key& key, float r2, std::uint32_t* out) const;

    // f(first, end) over runs of entries that hold every candidate of a query: every entry with
    // y_low <= y <= y_high and x in [x_low, x_high] (Columns), or every entry whose key is within
    // the bound r2 of key, r2 read before each run so that f may lower it (Keys). Runs hold at most
    // kRun entries and may hold entries outside the box or the bound.
    static constexpr std::size_t kRun = 32;
    bool by_keys() const { return keyed; }
    template <typename F>
    void visit(double x_low, double x_high, float y_low, float y_high, const Key& key, const float& r2, F&& f) const {
        if (j_.empty()) return;
        if (keyed) return visit_keys(key, r2, f);
        const int last = column(x_high);
        for (int c = column(x_low); c <= last; ++c) {
            const std::size_t first = lower_row(c, y_low);
            const std::size_t end = upper_row(c, first, y_high);
            for (std::size_t k = first; k < end; k += kRun) f(k, std::min(end, k + kRun));
        }
    }

private:
    // Slack on the cosine scale: covers the norm mismatch allowed of a regular descriptor (2e-4),
    // the float correlation's rounding and the keys' rounding, with room to spare.
    static constexpr float kMargin = 1e-3f;
    static constexpr int kMaxColumns = 256;
    static constexpr std::size_t kKeyRun = 16;

    template <typename F>
    void visit_keys(const Key& key, const float& r2, F&& f) const {
        const std::vector<float>& k0 = keys_[0];
        const float q = key[0];
        if (q != q) {
            for (std::size_t k = 0; k < regular_end; k += kRun) f(k, std::min(regular_end, k + kRun));
        } else {
            std::size_t left = std::size_t(std::partition_point(k0.begin(), k0.begin() + std::ptrdiff_t(regular_end),
                                                                [q](float v) { return v < q; }) -
                                           k0.begin());
            std::size_t right = left;
            for (;;) {
                const float gap_left = left > 0 ? q - k0[left - 1] : 0.0f;
                const float gap_right = right < regular_end ? k0[right] - q : 0.0f;
                const bool go_left = left > 0 && gap_left * gap_left <= r2;
                const bool go_right = right < regular_end && gap_right * gap_right <= r2;
                if (go_right && (!go_left || gap_right <= gap_left)) {
                    const std::size_t stop = std::min(regular_end, right + kKeyRun);
                    f(right, stop);
                    right = stop;
                } else if (go_left) {
                    const std::size_t stop = left - std::min(kKeyRun, left);
                    f(stop, left);
                    left = stop;
                } else {
                    break;
                }
            }
        }
        for (std::size_t k = regular_end; k < j_.size(); k += kRun) f(k, std::min(j_.size(), k + kRun));
    }

    // Monotone in x, so an entry inside [x_low, x_high] lies in a column between theirs.
    int column(double x) const {
        const double t = (x - x0) / width;
        if (!(t > 0.0)) return 0;
        if (t >= double(columns - 1)) return columns - 1;
        return int(t);
    }
    std::size_t lower_row(int c, float y) const;
    std::size_t upper_row(int c, std::size_t from, float y) const;

    Eigen::Matrix<float, kAxes, 16> axes;
    bool keyed = false;
    bool keyless = false;  // every key NaN
    double x0 = 0.0;
    double width = 1.0;
    int columns = 1;
    // The entries, one array per field. Columns: by column, each in slice order. Keys: the regular
    // entries by first key coordinate, then the irregular ones.
    std::array<std::vector<float>, kAxes> keys_;
    std::vector<float> x_, y_;
    std::vector<std::uint32_t> j_;
    std::vector<std::size_t> offsets;  // column c holds entries [offsets[c], offsets[c + 1])
    std::size_t regular_end = 0;
};

}  // namespace w::detail
