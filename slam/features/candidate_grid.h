// Candidate search of the box matchers over a row-sorted list-2 slice: the slice bucketed into
// columns, or ordered by descriptor key when the box covers most of it.
#pragma once

#include "slam/config/frame.h"
#include "slam/config/range.h"
#include "slam/features/descriptor_facd.h"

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
class CandidateGrid {
public:
    static constexpr int kAxes = 4;
    using Key = std::array<float, kAxes>;

    struct Entry {
        Key key;
        float x;
        float y;
        std::uint32_t j;  // index into the list-2 points
    };

    enum class Layout { Plain, Columns, Keys };

    // The search that serves n1 list-1 points against points[range) with box half-sizes (wx, wy):
    // Plain (the caller's row-window scan) for small work, for a slice whose rows are not all
    // finite and ascending (the row window is then the scan's own), or when a row window holds few
    // points; Keys when the box covers most of the slice; Columns otherwise.
    static Layout layout(const Points2f& points, const Range& range, std::uint64_t n1, double wx, double wy);

    // The slice's entries with finite coordinates (the others never pass a box); layout is Columns
    // (of wx / 2 pixels at least, 256 at most) or Keys.
    CandidateGrid(const Points2f& points, const Descriptors& descriptors, const Range& range, Layout layout,
                  double wx);

    // The key of a list-1 descriptor on the slice's axes (NaN for an irregular one).
    Key key(const DescriptorFACD& descriptor) const;

    // Squared key distance above which a candidate cannot reach a score of best.
    static float bound(float best) { return 2.0f * (1.0f - best + kMargin); }

    static float distance2(const Key& a, const Key& b) {
        float d2 = 0.0f;
        for (int k = 0; k < kAxes; ++k) {
            const float d = a[std::size_t(k)] - b[std::size_t(k)];
            d2 += d * d;
        }
        return d2;
    }

    // f(first, end) over runs of entries that hold every candidate of a query: every entry with
    // y_low <= y <= y_high and x in [x_low, x_high] (Columns), or every entry whose key is within
    // the bound r2 of key, r2 read before each run so that f may lower it (Keys). Runs may hold
    // entries outside the box or the bound; f tests each.
    template <typename F>
    void visit(double x_low, double x_high, float y_low, float y_high, const Key& key, const float& r2, F&& f) const {
        if (entries.empty()) return;
        if (by_keys) return visit_keys(key, r2, f);
        const int last = column(x_high);
        for (int c = column(x_low); c <= last; ++c) {
            const Entry* first = lower_row(c, y_low);
            const Entry* end = upper_row(c, first, y_high);
            if (first < end) f(first, end);
        }
    }

private:
    // Slack on the cosine scale: covers the norm mismatch allowed of a regular descriptor (2e-4),
    // the float correlation's rounding and the keys' rounding, with room to spare.
    static constexpr float kMargin = 1e-3f;
    static constexpr int kMaxColumns = 256;
    static constexpr std::ptrdiff_t kKeyRun = 16;

    template <typename F>
    void visit_keys(const Key& key, const float& r2, F&& f) const {
        const Entry* begin = entries.data();
        const Entry* end = begin + regular_end;
        const float q = key[0];
        if (q != q) {
            f(begin, end);
        } else {
            const Entry* left = std::partition_point(begin, end, [q](const Entry& e) { return e.key[0] < q; });
            const Entry* right = left;
            for (;;) {
                const float gap_left = left > begin ? q - left[-1].key[0] : 0.0f;
                const float gap_right = right < end ? right->key[0] - q : 0.0f;
                const bool go_left = left > begin && gap_left * gap_left <= r2;
                const bool go_right = right < end && gap_right * gap_right <= r2;
                if (go_right && (!go_left || gap_right <= gap_left)) {
                    const Entry* stop = right + std::min(kKeyRun, end - right);
                    f(right, stop);
                    right = stop;
                } else if (go_left) {
                    const Entry* stop = left - std::min(kKeyRun, left - begin);
                    f(stop, left);
                    left = stop;
                } else {
                    break;
                }
            }
        }
        if (end < begin + entries.size()) f(end, begin + entries.size());
    }

    // Monotone in x, so an entry inside [x_low, x_high] lies in a column between theirs.
    int column(double x) const {
        const double t = (x - x0) / width;
        if (!(t > 0.0)) return 0;
        if (t >= double(columns - 1)) return columns - 1;
        return int(t);
    }
    const Entry* lower_row(int c, float y) const;
    const Entry* upper_row(int c, const Entry* from, float y) const;

    Eigen::Matrix<float, kAxes, 16> axes;
    bool by_keys = false;
    double x0 = 0.0;
    double width = 1.0;
    int columns = 1;
    // Columns: by column, each in slice order. Keys: the regular entries by first key coordinate,
    // then the irregular ones.
    std::vector<Entry> entries;
    std::vector<std::size_t> offsets;  // column c holds entries [offsets[c], offsets[c + 1])
    std::size_t regular_end = 0;
};

}  // namespace w::detail
