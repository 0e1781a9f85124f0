#include "slam/planes/tof_depth.h"

#include "slam/impl/profiling/stopwatch.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <deque>
#include <limits>

namespace w {

namespace tof_depth_impl {

constexpr float kNaNDepth = std::numeric_limits<float>::quiet_NaN();

bool valid_depth(float d) { return d > 0.001f; }

// The value of rank k (0-based, ascending) of values, which are all numbers. A guess from the
// medians above in the same output column, and a band half-width carried from cell to cell
// (delta, metres), take a first look: when the band [guess - delta, guess + delta] holds rank k, only its
// values are partially ordered. Neighbouring windows share most of their depths, so the band is
// usually small and the rank found in it; otherwise the whole list is ordered. Either way the
// result is the exact rank-k value.
float rank_value(const std::vector<float>& values, std::size_t k, float guess, float& delta,
                 std::vector<float>& scratch) {
    const std::size_t n = values.size();
    scratch.resize(n);
    // Two widenings by 4 before the whole list: a band that missed the rank by little costs one
    // more counting pass, not a full selection.
    for (int attempt = 0; attempt < 3 && std::isfinite(guess) && delta > 0; ++attempt, delta *= 4) {
        const float lo = guess - delta, hi = guess + delta;
        std::size_t below = 0, band = 0;
        for (const float v : values) {
            below += v < lo;
            scratch[band] = v;  // kept only when in the band: no branch on the value
            band += (v >= lo) & (v <= hi);
        }
        if (below > k || k >= below + band) continue;
        const auto nth = scratch.begin() + std::ptrdiff_t(k - below);
        std::nth_element(scratch.begin(), nth, scratch.begin() + std::ptrdiff_t(band));
        const float value = *nth;
        // Narrower from cell to cell, never below twice the miss of the guess.
        delta = std::max(std::max(0.8f * delta, 2.0f * std::abs(value - guess)), 1e-5f);
        return value;
    }
    std::copy(values.begin(), values.end(), scratch.begin());
    const auto nth = scratch.begin() + std::ptrdiff_t(k);
    std::nth_element(scratch.begin(), nth, scratch.end());
    const float value = *nth;
    delta = std::isfinite(guess) ? std::max(2.0f * std::abs(value - guess), 1e-4f) : 0.01f;
    return value;
}

// timer, when given, measures each median.
fqMat2 smooth(const float* depth, int rows, int columns, int half, int step, TicToc* timer) {
    fqMat2 out;
    if (!depth || rows <= 0 || columns <= 0 || half < 0 || step < 1) return out;
    const int out_rows = rows / step, out_cols = columns / step;
    out.create(out_rows, out_cols, 5);
    if (!out.data) return out;
    float* dst = reinterpret_cast<float*>(out.data.get());
    std::vector<float> list, scratch;
    const std::size_t side = 2 * std::size_t(half) + 1;
    list.reserve((side + 1) * side);
    scratch.reserve((side + 1) * side);
    std::deque<std::size_t> row_counts;
    auto append_row = [&](int y, int x0, int x1) {
        const float* row = depth + std::ptrdiff_t(y) * columns;
        std::size_t added = 0;
        for (int x = x0; x < x1; ++x)
            if (valid_depth(row[x])) {
                list.push_back(row[x]);
                ++added;
            }
        row_counts.push_back(added);
    };
    for (int c = 0; c < out_cols; ++c) {
        // The last two medians of this column: their linear extrapolation is the next guess.
        float previous = kNaNDepth, last = kNaNDepth, delta = 0.01f;
        const int x = c * step;
        const int x0 = std::max(0, x - half), x1 = std::min(columns, x + half + 1);
        list.clear();
        row_counts.clear();
        for (int y = 0; y < half && y < rows; ++y) append_row(y, x0, x1);
        // Rows past the last output row never reach a median.
        const int last_row = (out_rows - 1) * step;
        for (int y = 0; y <= last_row; ++y) {
            if (y > half && !row_counts.empty()) {
                list.erase(list.begin(), list.begin() + std::ptrdiff_t(row_counts.front()));
                row_counts.pop_front();
            }
            if (y + half < rows) append_row(y + half, x0, x1);
            if (y % step != 0) continue;
            float value = kNaNDepth;
            if (list.size() > std::size_t(half / 2)) {
                if (timer) timer->tic();
                const float guess = std::isfinite(previous) ? 2 * last - previous : last;
                value = rank_value(list, list.size() / 2, guess, delta, scratch);
                previous = last;
                last = value;
                if (timer) timer->toc();
            }
            dst[std::ptrdiff_t(y / step) * out_cols + c] = value;
        }
    }
    return out;
}

std::vector<float> valid_sorted(const std::vector<float>& values) {
    std::vector<float> kept;
    kept.reserve(values.size());
    for (float v : values)
        if (valid_depth(v)) kept.push_back(v);
    std::sort(kept.begin(), kept.end());
    return kept;
}

float median_of_sorted(const std::vector<float>& s) {
    const std::size_t n = s.size();
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0f;
}

}  // namespace tof_depth_impl

using namespace tof_depth_impl;

fqMat2 med_smooth_tof(const fqMat2& depth, int half, int step) {
    if (depth.type != 5 || !depth.data) return fqMat2();
    thread_local TicToc timer("med with vector");
    return smooth(reinterpret_cast<const float*>(depth.data.get()), depth.rows, depth.cols, half, step, &timer);
}

fqMat2 med_smooth_tof(const float* depth, int rows, int columns, int half, int step) {
    return smooth(depth, rows, columns, half, step, nullptr);
}

float median(const std::vector<float>& values) {
    const std::vector<float> s = valid_sorted(values);
    if (s.size() < 6) return kNaNDepth;
    return median_of_sorted(s);
}

float robust_mean(std::vector<float>& values) {
    const std::vector<float> s = valid_sorted(values);
    if (s.size() < 6) return kNaNDepth;
    const float m = median_of_sorted(s);
    double sum = 0.0;
    std::size_t count = 0;
    for (float v : s)
        if (std::abs(v - m) < 0.1f) {
            sum += v;
            ++count;
        }
    return count ? float(sum / double(count)) : kNaNDepth;
}

PlanePoints3d from_sensor_to_world_frame(const PlanePoints3d& points, const fq::Transform_<double>& a,
                                         const fq::Transform_<double>& b) {
    const Eigen::Matrix3d R = a.R * b.R;
    const Eigen::Vector3d t = a.R * b.t + a.t;
    PlanePoints3d out;
    out.reserve(points.size());
    for (const Eigen::Vector3d& p : points) out.push_back(R * p + t);
    return out;
}

}  // namespace w
