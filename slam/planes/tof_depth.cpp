#include "slam/planes/tof_depth.h"

#include "slam/impl/profiling/stopwatch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace w {

namespace tof_depth_impl {

constexpr float kNaNDepth = std::numeric_limits<float>::quiet_NaN();

inline bool valid_depth(float d) { return d > 0.001f; }

// Sliding-window medians by rank. Every valid depth of a band of image columns gets its position
// in the sorted order of the band's valid depths (ties in pixel order): ranks are distinct, and
// the map from rank to depth is non-decreasing, so the depth of the window's rank-k rank is
// exactly the window's rank-k depth, ties included. Bands of a few output columns keep the sort
// and the windows' bit sets in cache.
class BandRanks {
public:
    static constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;

    // Ranks the valid depths of columns x0..x1 - 1 of rows 0..rows - 1 (row stride `stride`).
    void build(const float* depth, int rows, std::size_t stride, int x0, int x1) {
        first_column = x0;
        width = std::size_t(x1 - x0);
        ranks.assign(std::size_t(rows) * width, kNoRank);
        keys.clear();
        for (int y = 0; y < rows; ++y) {
            const float* row = depth + std::size_t(y) * stride + std::size_t(x0);
            for (std::size_t x = 0; x < width; ++x)
                if (valid_depth(row[x])) {
                    // Positive floats (+inf included) order as their bit patterns.
                    std::uint32_t bits;
                    std::memcpy(&bits, &row[x], sizeof bits);
                    keys.push_back((std::uint64_t(bits) << 32) | std::uint64_t(std::size_t(y) * width + x));
                }
        }
        radix_sort_by_high_word(keys, tmp);
        sorted.resize(keys.size());
        for (std::size_t r = 0; r < keys.size(); ++r) {
            ranks[std::size_t(keys[r] & 0xFFFFFFFFu)] = std::uint32_t(r);
            const std::uint32_t bits = std::uint32_t(keys[r] >> 32);
            std::memcpy(&sorted[r], &bits, sizeof bits);
        }
    }

    std::size_t size() const { return sorted.size(); }
    const float* depths() const { return sorted.data(); }
    // The ranks of row y from image column x on.
    const std::uint32_t* row(int y, int x) const {
        return ranks.data() + std::size_t(y) * width + std::size_t(x - first_column);
    }

private:
    // Stable LSD radix sort of the pairs by their high 32 bits, in digits of at most 8 bits over
    // the bits in which the keys differ from their minimum (few buckets keep the scatter in
    // cache). Neighbouring depths mostly share their digits, so one counter would be incremented
    // in a chain of dependent stores: the list is cut into kStreams parts that are counted and
    // scattered side by side, part s going before part s + 1 within every bucket, which keeps the
    // sort stable.
    static void radix_sort_by_high_word(std::vector<std::uint64_t>& v, std::vector<std::uint64_t>& tmp) {
        constexpr int kMaxBits = 8, kStreams = 4;
        const std::size_t n = v.size();
        if (n < 2) return;
        std::uint32_t lo = 0xFFFFFFFFu, hi = 0;
        for (const std::uint64_t x : v) {
            lo = std::min(lo, std::uint32_t(x >> 32));
            hi = std::max(hi, std::uint32_t(x >> 32));
        }
        const int bits = std::bit_width(hi - lo);
        const int passes = (bits + kMaxBits - 1) / kMaxBits;
        if (passes == 0) return;
        const int digit_bits = (bits + passes - 1) / passes;
        const std::size_t buckets = std::size_t(1) << digit_bits;
        // The keys less their minimum, in the high word, keep the order.
        for (std::uint64_t& x : v) x -= std::uint64_t(lo) << 32;
        tmp.resize(n);
        const std::size_t part = n / kStreams;
        std::vector<std::uint32_t> counts(std::size_t(kStreams) * buckets);
        for (int pass = 0; pass < passes; ++pass) {
            const int shift = 32 + digit_bits * pass;
            auto digit = [shift, buckets](std::uint64_t x) { return std::size_t((x >> shift) & (buckets - 1)); };
            std::fill(counts.begin(), counts.end(), 0u);
            std::uint32_t* c = counts.data();
            for (std::size_t i = 0; i < part; ++i)
                for (int s = 0; s < kStreams; ++s) ++c[std::size_t(s) * buckets + digit(v[std::size_t(s) * part + i])];
            // The last part also holds the remainder.
            for (std::size_t i = kStreams * part; i < n; ++i) ++c[std::size_t(kStreams - 1) * buckets + digit(v[i])];
            std::uint32_t sum = 0;
            for (std::size_t d = 0; d < buckets; ++d)
                for (int s = 0; s < kStreams; ++s) {
                    const std::uint32_t here = c[std::size_t(s) * buckets + d];
                    c[std::size_t(s) * buckets + d] = sum;
                    sum += here;
                }
            for (std::size_t i = 0; i < part; ++i)
                for (int s = 0; s < kStreams; ++s) {
                    const std::uint64_t x = v[std::size_t(s) * part + i];
                    tmp[c[std::size_t(s) * buckets + digit(x)]++] = x;
                }
            for (std::size_t i = kStreams * part; i < n; ++i) {
                const std::uint64_t x = v[i];
                tmp[c[std::size_t(kStreams - 1) * buckets + digit(x)]++] = x;
            }
            v.swap(tmp);
        }
        for (std::uint64_t& x : v) x += std::uint64_t(lo) << 32;
    }

    int first_column = 0;
    std::size_t width = 0;
    std::vector<std::uint32_t> ranks;
    std::vector<std::uint64_t> keys, tmp;
    std::vector<float> sorted;
};

// The window of one output column: a bit set over the band's ranks. Its rank-k element is found
// by walking word by word from the previous median, which moves little from one output row to
// the next (a walk never passes more words than the band has).
class RankWindow {
public:
    void reset(std::size_t ranks) {
        words.assign((ranks + 63) / 64 + 1, 0);
        word = 0;
        below = 0;
        count = 0;
    }

    std::size_t size() const { return count; }

    // Adds (or takes out) the ranked pixels rk[0..n - 1]. Locals, not the members, carry the
    // counts through the loop: the words share their type, so stores to them would force
    // reloads of the members.
    template <bool Add>
    void update(const std::uint32_t* rk, std::size_t n) {
        std::uint64_t* w = words.data();
        const std::size_t at = word;
        std::size_t held = count, lower = below;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t r = rk[i];
            if (r == BandRanks::kNoRank) continue;
            const std::size_t wi = r >> 6;
            const std::uint64_t bit = std::uint64_t(1) << (r & 63);
            if constexpr (Add) {
                w[wi] |= bit;
                ++held;
                lower += wi < at;
            } else {
                w[wi] &= ~bit;
                --held;
                lower -= wi < at;
            }
        }
        count = held;
        below = lower;
    }

    // The rank-k depth of the window, k < size().
    float select(std::size_t k, const float* depths) {
        // below counts the window's ranks in the words before `word`.
        while (below > k) {
            --word;
            below -= std::size_t(std::popcount(words[word]));
        }
        for (std::size_t here; below + (here = std::size_t(std::popcount(words[word]))) <= k; ++word) below += here;
        std::uint64_t bits = words[word];
        for (std::size_t j = k - below; j > 0; --j) bits &= bits - 1;
        return depths[word * 64 + std::size_t(std::countr_zero(bits))];
    }

private:
    std::vector<std::uint64_t> words;
    std::size_t word = 0, below = 0, count = 0;
};

// timer, when given, measures each median.
fqMat2 smooth(const float* depth, int rows, int columns, int half, int step, TicToc* timer) {
    fqMat2 out;
    if (!depth || rows <= 0 || columns <= 0 || half < 0 || step < 1) return out;
    // Pixel indices and ranks are 32-bit.
    if (std::uint64_t(rows) * std::uint64_t(columns) >= BandRanks::kNoRank) return out;
    const int out_rows = rows / step, out_cols = columns / step;
    out.create(out_rows, out_cols, 5);
    if (!out.data) return out;
    float* dst = reinterpret_cast<float*>(out.data.get());
    if (out_rows == 0 || out_cols == 0) return out;
    // Reused from call to call on the thread.
    thread_local BandRanks reused_band;
    thread_local std::array<RankWindow, 4> reused_windows;
    BandRanks& band = reused_band;
    // Neighbouring output columns slide down side by side: their windows are independent, so
    // the updates of one overlap those of the others.
    std::array<RankWindow, 4>& windows = reused_windows;
    constexpr int kLanes = 4;
    // Rows past the last output row never reach a median, nor rows further below it.
    const int last_row = (out_rows - 1) * step;
    const int used_rows = std::min(rows, last_row + half + 1);
    constexpr int kBandColumns = 16;  // output columns per band
    std::array<int, kLanes> x0{}, x1{};
    for (int c0 = 0; c0 < out_cols; c0 += kLanes) {
        const int lanes = std::min(kLanes, out_cols - c0);
        for (int j = 0; j < lanes; ++j) {
            const int x = (c0 + j) * step;
            x0[std::size_t(j)] = std::max(0, x - half);
            x1[std::size_t(j)] = std::min(columns, x + half + 1);
        }
        if (c0 % kBandColumns == 0) {
            const int last = std::min(out_cols, c0 + kBandColumns) - 1;
            band.build(depth, used_rows, std::size_t(columns), x0[0], std::min(columns, last * step + half + 1));
        }
        for (int j = 0; j < lanes; ++j) windows[std::size_t(j)].reset(band.size());
        auto rows_update = [&](int y, bool add) {
            for (int j = 0; j < lanes; ++j) {
                const std::uint32_t* rk = band.row(y, x0[std::size_t(j)]);
                const std::size_t n = std::size_t(x1[std::size_t(j)] - x0[std::size_t(j)]);
                if (add)
                    windows[std::size_t(j)].update<true>(rk, n);
                else
                    windows[std::size_t(j)].update<false>(rk, n);
            }
        };
        // The windows hold rows max(0, y - half)..min(rows - 1, y + half).
        for (int y = 0; y < half && y < rows; ++y) rows_update(y, true);
        for (int y = 0; y <= last_row; ++y) {
            if (y > half) rows_update(y - half - 1, false);
            if (y + half < rows) rows_update(y + half, true);
            if (y % step != 0) continue;
            for (int j = 0; j < lanes; ++j) {
                RankWindow& window = windows[std::size_t(j)];
                float value = kNaNDepth;
                if (window.size() > std::size_t(half / 2)) {
                    if (timer) timer->tic();
                    value = window.select(window.size() / 2, band.depths());
                    if (timer) timer->toc();
                }
                dst[std::ptrdiff_t(y / step) * out_cols + c0 + j] = value;
            }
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
