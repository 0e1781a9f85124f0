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
#include <utility>

namespace w {

namespace tof_depth_impl {

constexpr float kNaNDepth = std::numeric_limits<float>::quiet_NaN();

inline bool valid_depth(float d) { return d > 0.001f; }

// Sliding-window medians over positions in a bucket order. The valid depths of a band of image
// columns are counting-sorted into narrow buckets of their bit patterns (positive floats, +inf
// included, order as their bit patterns), and every pixel gets its position in that order. A
// window is a bit set over the positions: its rank-k position lies in the bucket of the window's
// rank-k depth, every depth of the window in earlier buckets is smaller and every one in later
// buckets larger, so the exact rank-k depth, ties included, is found among the window's few
// depths in that one bucket. Bands of a few output columns keep the order and the windows' bit
// sets in cache.
class BandRanks {
public:
    static constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;

    // Orders the valid depths of columns x0..x1 - 1 of rows 0..rows - 1 (row stride `stride`).
    void build(const float* depth, int rows, std::size_t stride, int x0, int x1) {
        first_column = x0;
        width = std::size_t(x1 - x0);
        ranks.assign(std::size_t(rows) * width, kNoRank);
        keys.clear();
        std::uint32_t lo = 0xFFFFFFFFu, hi = 0;
        for (int y = 0; y < rows; ++y) {
            const float* row = depth + std::size_t(y) * stride + std::size_t(x0);
            for (std::size_t x = 0; x < width; ++x)
                if (valid_depth(row[x])) {
                    std::uint32_t bits;
                    std::memcpy(&bits, &row[x], sizeof bits);
                    lo = std::min(lo, bits);
                    hi = std::max(hi, bits);
                    keys.push_back((std::uint64_t(bits) << 32) | std::uint64_t(std::size_t(y) * width + x));
                }
        }
        const std::size_t n = keys.size();
        sorted.resize(n);
        bucket_of.resize(n);
        bucket_start.assign(2, 0);
        if (n == 0) return;
        // About one to two buckets per depth.
        shift = std::max(0, int(std::bit_width(hi - lo)) - int(std::bit_width(n)));
        const std::size_t buckets = std::size_t((hi - lo) >> shift) + 1;
        bucket_start.assign(buckets + 1, 0);
        // Raw pointers: stores through the vectors' own members would make the compiler reload
        // those members after every store.
        const std::uint64_t* key = keys.data();
        std::uint32_t* start = bucket_start.data();
        const int sh = shift;
        for (std::size_t i = 0; i < n; ++i) ++start[((std::uint32_t(key[i] >> 32) - lo) >> sh) + 1];
        for (std::size_t i = 1; i <= buckets; ++i) start[i] += start[i - 1];
        cursor.assign(bucket_start.begin(), bucket_start.end() - 1);
        std::uint32_t* next = cursor.data();
        float* depth_at = sorted.data();
        std::uint32_t* bucket_at = bucket_of.data();
        std::uint32_t* rank = ranks.data();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t bits = std::uint32_t(key[i] >> 32);
            const std::uint32_t b = (bits - lo) >> sh;
            const std::uint32_t pos = next[b]++;
            std::memcpy(&depth_at[pos], &bits, sizeof bits);
            bucket_at[pos] = b;
            rank[std::size_t(key[i] & 0xFFFFFFFFu)] = pos;
        }
    }

    std::size_t size() const { return sorted.size(); }
    // The ranks of row y from image column x on.
    const std::uint32_t* row(int y, int x) const {
        return ranks.data() + std::size_t(y) * width + std::size_t(x - first_column);
    }
    float depth(std::size_t pos) const { return sorted[pos]; }
    // The positions first..last - 1 of pos's bucket.
    std::pair<std::size_t, std::size_t> bucket_range(std::size_t pos) const {
        const std::uint32_t b = bucket_of[pos];
        return {bucket_start[b], bucket_start[std::size_t(b) + 1]};
    }

private:
    int first_column = 0;
    std::size_t width = 0;
    int shift = 0;
    std::vector<std::uint32_t> ranks;  // position of each pixel of the band, kNoRank when invalid
    std::vector<std::uint64_t> keys;   // bit pattern, pixel index
    std::vector<float> sorted;         // depth at each position
    std::vector<std::uint32_t> bucket_of, bucket_start, cursor;
};

// The window of one output column: a bit set over the band's positions. Its rank-k position is
// found by walking word by word from the previous median, which moves little from one output
// row to the next (a walk never passes more words than the band has).
class RankWindow {
public:
    void reset(std::size_t positions) {
        words.assign((positions + 63) / 64 + 1, 0);
        word = 0;
        below = 0;
        count = 0;
    }

    std::size_t size() const { return count; }

    // One pixel at position r into (or out of) the words w; at is the walk's word.
    template <bool Add>
    static void step(std::uint64_t* w, std::uint32_t r, std::size_t at, std::size_t& held, std::size_t& lower) {
        if (r == BandRanks::kNoRank) return;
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

    // Adds (or takes out) the pixels at positions rk[0..n - 1]. Locals, not the members, carry
    // the counts through the loop: the words share their type, so stores to them would force
    // reloads of the members.
    template <bool Add>
    void update(const std::uint32_t* rk, std::size_t n) {
        std::uint64_t* w = words.data();
        const std::size_t at = word;
        std::size_t held = count, lower = below;
        for (std::size_t i = 0; i < n; ++i) step<Add>(w, rk[i], at, held, lower);
        count = held;
        below = lower;
    }

    // The rank-k depth of the window, k < size().
    float select(std::size_t k, const BandRanks& band) {
        // below counts the window's positions in the words before `word`.
        while (below > k) {
            --word;
            below -= std::size_t(std::popcount(words[word]));
        }
        for (std::size_t here; below + (here = std::size_t(std::popcount(words[word]))) <= k; ++word) below += here;
        std::uint64_t bits = words[word];
        for (std::size_t j = k - below; j > 0; --j) bits &= bits - 1;
        const std::size_t pos = word * 64 + std::size_t(std::countr_zero(bits));
        const auto [first, last] = band.bucket_range(pos);
        if (last - first == 1) return band.depth(pos);
        // The window's depths of the bucket, and how many of them lie before pos.
        in_bucket.clear();
        std::size_t before = 0;
        for (std::size_t wi = first >> 6; wi <= (last - 1) >> 6; ++wi) {
            std::uint64_t set = words[wi];
            if (wi == first >> 6) set &= ~std::uint64_t(0) << (first & 63);
            if (wi == (last - 1) >> 6 && (last & 63) != 0) set &= ~(~std::uint64_t(0) << (last & 63));
            for (; set; set &= set - 1) {
                const std::size_t p = wi * 64 + std::size_t(std::countr_zero(set));
                before += p < pos;
                in_bucket.push_back(band.depth(p));
            }
        }
        const auto nth = in_bucket.begin() + std::ptrdiff_t(before);
        std::nth_element(in_bucket.begin(), nth, in_bucket.end());
        return *nth;
    }

    // update on two windows with rows of the same length, in one loop: the two chains of stores
    // (neighbouring pixels often fall into one word) overlap.
    template <bool Add>
    static void update_pair(RankWindow& a, const std::uint32_t* ra, RankWindow& b, const std::uint32_t* rb,
                            std::size_t n) {
        std::uint64_t* wa = a.words.data();
        std::uint64_t* wb = b.words.data();
        const std::size_t at_a = a.word, at_b = b.word;
        std::size_t held_a = a.count, lower_a = a.below, held_b = b.count, lower_b = b.below;
        for (std::size_t i = 0; i < n; ++i) {
            step<Add>(wa, ra[i], at_a, held_a, lower_a);
            step<Add>(wb, rb[i], at_b, held_b, lower_b);
        }
        a.count = held_a;
        a.below = lower_a;
        b.count = held_b;
        b.below = lower_b;
    }

private:
    std::vector<std::uint64_t> words;
    std::vector<float> in_bucket;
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
            int j = 0;
            for (; j + 1 < lanes; j += 2) {
                const std::size_t a = std::size_t(j), b = a + 1;
                const std::size_t n = std::size_t(x1[a] - x0[a]);
                if (std::size_t(x1[b] - x0[b]) != n) break;
                if (add)
                    RankWindow::update_pair<true>(windows[a], band.row(y, x0[a]), windows[b], band.row(y, x0[b]), n);
                else
                    RankWindow::update_pair<false>(windows[a], band.row(y, x0[a]), windows[b], band.row(y, x0[b]), n);
            }
            for (; j < lanes; ++j) {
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
                    value = window.select(window.size() / 2, band);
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
