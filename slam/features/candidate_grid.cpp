// Column buckets and descriptor keys of a row-sorted list-2 slice.
#include "slam/features/candidate_grid.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace w::detail {

namespace {

using UnitVector16 = Eigen::Matrix<float, 16, 1>;
using ValueMap16 = Eigen::Map<const UnitVector16, Eigen::Aligned16>;

// Below this many list-1 x list-2 pairs, or this many points in a row window, the set-up costs
// more than the plain scan.
constexpr std::uint64_t kMinPairs = 1u << 14;
constexpr double kMinWindowPoints = 32.0;
// The box share of the slice above which the key order visits fewer entries than the columns.
constexpr double kKeysShare = 0.4;
// The main axes are those of at most this many of the slice's descriptors.
constexpr std::size_t kAxesSample = 256;

// The unit vector of a regular descriptor. A finite sum of squares in [1e-20, 1e20] has finite
// values; the stored norm must be within 1e-4 of theirs, so that a correlation divided by the
// stored norms stays a cosine to 2.1e-4.
bool unit_descriptor(const DescriptorFACD& d, UnitVector16& u) {
    if (d.is_binary) return false;
    const ValueMap16 v(d.values.data());
    const float sum = v.squaredNorm();
    // Negated so that a NaN sum fails too; the lower limit also keeps a zero vector from reaching
    // the division.
    if (!(sum >= 1e-20f && sum <= 1e20f)) return false;
    const float n = std::sqrt(sum);
    // The same negated form rejects a NaN stored norm.
    if (!(std::abs(d.norm - n) <= 1e-4f * n)) return false;
    u = v * (1.0f / n);
    return true;
}

}  // namespace

// Estimates the work as if the points were spread evenly over their bounding rectangle: a box
// covers 2 wx / span_x of the width and 2 wy / span_y of the height, each capped at 1.
CandidateGrid::Layout CandidateGrid::layout(const Points2f& points, const Range& range, std::uint64_t n1, double wx,
                                            double wy) {
    const std::uint64_t n2 = range.end > range.first ? range.end - range.first : 0;
    // An empty range makes the product 0 and returns here, before points[range.first] is read
    // below. The 32-bit limit exists because entries store their list-2 index as uint32.
    if (n1 * n2 < kMinPairs || range.end > points.size() ||
        range.end > std::uint64_t(std::numeric_limits<std::uint32_t>::max()))
        return Layout::Plain;
    double x_low = std::numeric_limits<double>::infinity(), x_high = -x_low;
    for (std::uint64_t i = range.first; i < range.end; ++i) {
        const Eigen::Vector2f& p = points[i];
        // The binary searches over y need ascending rows. A non-finite x is tolerated, as the
        // constructor drops such points.
        if (!std::isfinite(p.y()) || (i > range.first && p.y() < points[i - 1].y())) return Layout::Plain;
        if (std::isfinite(p.x())) {
            x_low = std::min(x_low, double(p.x()));
            x_high = std::max(x_high, double(p.x()));
        }
    }
    const double span_y = double(points[range.end - 1].y()) - double(points[range.first].y());
    const double share_y = span_y > 0.0 ? std::min(1.0, 2.0 * wy / span_y) : 1.0;
    // For 1000 points over 480 rows and wy = 12, the share is 24 / 480 = 0.05, so a window holds
    // about 50 points and the search goes on.
    if (double(n2) * share_y < kMinWindowPoints) return Layout::Plain;
    // Without a finite x this is minus infinity, and share_x falls back to 1.
    const double span_x = x_high - x_low;
    const double share_x = span_x > 0.0 ? std::min(1.0, 2.0 * wx / span_x) : 1.0;
    // With wx = 64 on a span of 640, share_x is 0.2; times a share_y of 0.05 that is 0.01, so
    // Columns. Shares of 0.9 and 1 give Keys.
    return share_x * share_y >= kKeysShare ? Layout::Keys : Layout::Columns;
}

namespace {

// Holds one entry's fields together while the order is being settled; the constructor then splits
// them into one array per field.
struct GridSlot {
    CandidateGrid::Key key;
    float x;
    float y;
    std::uint32_t j;
};

}  // namespace

// Collects the finite entries, derives the axes from their descriptors, projects each onto them,
// reorders the entries and splits them into arrays. For Columns the slice must already be in
// ascending rows, since nothing here sorts by y.
CandidateGrid::CandidateGrid(const Points2f& points, const Descriptors& descriptors, const Range& range, Layout layout,
                             double wx, double wy)
    : keyed(layout == Layout::Keys) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    if (!keyed && range.end > range.first) {
        // Columns whose row runs are expected short are searched without keys.
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (std::uint64_t j = range.first; j < range.end; ++j)
            if (std::isfinite(points[j].x())) low = std::min(low, double(points[j].x())), high = std::max(high, double(points[j].x()));
        const double span_x = high - low;
        const double span_y = double(points[range.end - 1].y()) - double(points[range.first].y());
        // A run lies within one column, so the share uses a single column width rather than the
        // whole box. With 500 points over 640 x 480, wx = 10 and wy = 12, about 0.4 entries are
        // expected per run, and the keys are skipped.
        const double share_x = span_x > 0.0 ? std::min(1.0, std::max(1.0, wx) / span_x) : 1.0;
        const double share_y = span_y > 0.0 ? std::min(1.0, 2.0 * wy / span_y) : 1.0;
        keyless = double(range.end - range.first) * share_x * share_y <= double(kShortRun);
    }
    std::vector<UnitVector16, Eigen::aligned_allocator<UnitVector16>> units;
    std::vector<GridSlot> slice;
    std::vector<bool> regular;
    slice.reserve(range.end - range.first);
    units.reserve(range.end - range.first);
    regular.reserve(range.end - range.first);
    std::size_t n_regular = 0;
    for (std::uint64_t j = range.first; j < range.end; ++j) {
        const Eigen::Vector2f& p = points[j];
        // From here on, positions in slice differ from list-2 indices, which is why each slot
        // carries j.
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
        UnitVector16 u;
        const bool ok = !keyless && unit_descriptor(descriptors[j], u);
        n_regular += ok ? 1 : 0;
        // The zero vector is a placeholder that keeps units, regular and slice aligned by index.
        units.push_back(ok ? u : UnitVector16::Zero());
        regular.push_back(ok);
        slice.push_back(GridSlot{Key{}, p.x(), p.y(), std::uint32_t(j)});
    }

    // The main axes of the slice's unit descriptors spread the keys most; any orthonormal rows
    // keep the bound valid.
    axes.setZero();
    // These first four coordinate axes remain in use when fewer than two descriptors are regular
    // or the eigen solver fails.
    for (int k = 0; k < kAxes; ++k) axes(k, k) = 1.0f;
    if (n_regular >= 2) {
        // Rounded up so that the sample never exceeds kAxesSample: 1000 regular descriptors give
        // stride 4 and 250 columns.
        const std::size_t stride = (n_regular + kAxesSample - 1) / kAxesSample;
        Eigen::Matrix<double, 16, Eigen::Dynamic> sample(16, Eigen::Index((n_regular + stride - 1) / stride));
        Eigen::Index n = 0;
        for (std::size_t k = 0, r = 0; k < units.size(); ++k) {
            if (!regular[k]) continue;
            if (r++ % stride == 0) sample.col(n++) = units[k].cast<double>();
        }
        sample.conservativeResize(16, n);
        const Eigen::Matrix<double, 16, 1> mean = sample.rowwise().mean();
        sample.colwise() -= mean;
        // Left undivided by the sample size, as scaling does not change the eigenvectors.
        const Eigen::Matrix<double, 16, 16> covariance = sample * sample.transpose();
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 16, 16>> solver(covariance);
        // The solver sorts eigenvalues in ascending order, so columns 15 down to 12 hold the
        // directions of largest spread, and key[0], the sort coordinate, gets the largest.
        if (solver.info() == Eigen::Success)
            for (int k = 0; k < kAxes; ++k) axes.row(k) = solver.eigenvectors().col(15 - k).transpose().cast<float>();
    }
    for (std::size_t k = 0; k < slice.size(); ++k) {
        if (!regular[k]) {
            slice[k].key.fill(nan);
            continue;
        }
        const Eigen::Matrix<float, kAxes, 1> key = axes * units[k];
        for (int a = 0; a < kAxes; ++a) slice[k].key[std::size_t(a)] = key[a];
    }
    // Leaves offsets empty; visit returns on an empty j_ before it would read them.
    if (slice.empty()) return;

    std::vector<GridSlot> ordered;
    if (keyed) {
        ordered = std::move(slice);
        // NaN keys have to leave the range before sorting, because they break the ordering that
        // the sort relies on. A key equal to itself is the test for not NaN.
        const auto irregular =
            std::stable_partition(ordered.begin(), ordered.end(), [](const GridSlot& e) { return e.key[0] == e.key[0]; });
        regular_end = std::size_t(irregular - ordered.begin());
        std::stable_sort(ordered.begin(), irregular, [](const GridSlot& a, const GridSlot& b) { return a.key[0] < b.key[0]; });
    } else {
        double low = slice.front().x, high = low;
        for (const GridSlot& e : slice) {
            low = std::min(low, double(e.x));
            high = std::max(high, double(e.x));
        }
        x0 = low;
        const double span = high - low;
        // A span of 5120 with wx = 12 gives max(12, 5120 / 256) = 20. The floor would then allow
        // 257 columns, so the count is capped at 256 and column() puts the right edge into the
        // last one.
        width = std::max(std::max(1.0, wx), span / kMaxColumns);
        // An infinite wx ends up here.
        if (!std::isfinite(width)) width = 1.0;
        columns = int(std::min<double>(kMaxColumns, std::floor(span / width) + 1.0));

        // A stable counting sort keeps each column in slice order, so in ascending rows.
        offsets.assign(std::size_t(columns) + 1, 0);
        std::vector<int> of(slice.size());
        for (std::size_t k = 0; k < slice.size(); ++k) {
            of[k] = column(slice[k].x);
            // Counts go one slot ahead so that the running sum below turns them into starts:
            // column sizes 2, 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
            ++offsets[std::size_t(of[k]) + 1];
        }
        for (int c = 0; c < columns; ++c) offsets[std::size_t(c) + 1] += offsets[std::size_t(c)];
        // A copy of the starts that advances as entries are placed, leaving offsets intact for the
        // row searches.
        std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
        ordered.resize(slice.size());
        for (std::size_t k = 0; k < slice.size(); ++k) ordered[next[std::size_t(of[k])]++] = slice[k];
        regular_end = ordered.size();
    }
    for (auto& k : keys_) k.resize(ordered.size());
    x_.resize(ordered.size());
    y_.resize(ordered.size());
    j_.resize(ordered.size());
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        for (int a = 0; a < kAxes; ++a) keys_[std::size_t(a)][k] = ordered[k].key[std::size_t(a)];
        x_[k] = ordered[k].x;
        y_[k] = ordered[k].y;
        j_[k] = ordered[k].j;
    }
}

// Projects onto the axes chosen for this slice, so a key is comparable only within the grid that
// made it. A NaN key makes every distance NaN, and survivors then keeps every entry.
CandidateGrid::Key CandidateGrid::key(const DescriptorFACD& descriptor) const {
    Key out;
    UnitVector16 u;
    if (keyless || !unit_descriptor(descriptor, u)) {
        out.fill(std::numeric_limits<float>::quiet_NaN());
        return out;
    }
    const Eigen::Matrix<float, kAxes, 1> k = axes * u;
    for (int a = 0; a < kAxes; ++a) out[std::size_t(a)] = k[a];
    return out;
}

// Writes entry positions, not list-2 indices; index() converts them.
std::size_t CandidateGrid::survivors(std::size_t first, std::size_t end, const Key& key, float r2,
                                     std::uint32_t* out) const {
    std::size_t m = 0;
    std::size_t k = first;
#if defined(__SSE2__)
    const __m128 q0 = _mm_set1_ps(key[0]), q1 = _mm_set1_ps(key[1]), q2 = _mm_set1_ps(key[2]),
                 q3 = _mm_set1_ps(key[3]), bound = _mm_set1_ps(r2);
    for (; k + 4 <= end; k += 4) {
        const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(keys_[0].data() + k), q0);
        const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(keys_[1].data() + k), q1);
        const __m128 d2 = _mm_sub_ps(_mm_loadu_ps(keys_[2].data() + k), q2);
        const __m128 d3 = _mm_sub_ps(_mm_loadu_ps(keys_[3].data() + k), q3);
        // The same sum, in the same order, as distance2.
        const __m128 s = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, d0), _mm_mul_ps(d1, d1)), _mm_mul_ps(d2, d2)),
                                    _mm_mul_ps(d3, d3));
        // Not greater: NaN distances survive.
        unsigned bits = unsigned(_mm_movemask_ps(_mm_cmpngt_ps(s, bound)));
        // Each set bit is one kept lane, lowest first: bits 1010 at k = 8 give entries 9 and 11.
        while (bits) {
            out[m++] = std::uint32_t(k + std::size_t(__builtin_ctz(bits)));
            bits &= bits - 1;
        }
    }
#endif
    for (; k < end; ++k) {
        // Stored before the test and kept only if m advances, so a rejected entry is overwritten
        // by the next. As m never passes k - first, the write stays within the promised room.
        out[m] = std::uint32_t(k);
        m += !(distance2(k, key) > r2);
    }
    return m;
}

// Needs the Columns layout, as offsets stays empty under Keys. The result is a position among all
// entries, not one relative to the column.
std::size_t CandidateGrid::lower_row(int c, float y) const {
    const auto first = y_.begin() + std::ptrdiff_t(offsets[std::size_t(c)]);
    const auto last = y_.begin() + std::ptrdiff_t(offsets[std::size_t(c) + 1]);
    return std::size_t(std::partition_point(first, last, [y](float v) { return v < y; }) - y_.begin());
}

// from must be lower_row's result for the same column; the search starts there, so the run's end
// cannot precede its start even when the y bounds are inverted. Entries exactly at y are included.
std::size_t CandidateGrid::upper_row(int c, std::size_t from, float y) const {
    const auto last = y_.begin() + std::ptrdiff_t(offsets[std::size_t(c) + 1]);
    return std::size_t(
        std::partition_point(y_.begin() + std::ptrdiff_t(from), last, [y](float v) { return !(v > y); }) - y_.begin());
}

}  // namespace w::detail
