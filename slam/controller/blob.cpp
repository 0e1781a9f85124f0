#include "slam/controller/blob.h"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace ctrl {

namespace {

// Pixels tested at once for background: LED images are mostly dark, and a block of pixels at or
// below the threshold is passed over after one test of its largest value.
constexpr int kBlock = 32;

// True when one of the kBlock pixels from p lies above the threshold.
inline bool blockHasForeground(const std::uint8_t* p, std::uint8_t threshold) {
    std::uint8_t most = 0;
    for (int i = 0; i < kBlock; ++i) most = std::max(most, p[i]);
    return most > threshold;
}

}  // namespace

RemSP::RemSP(std::uint32_t capacity) : parent_(new std::uint32_t[std::max<std::uint32_t>(capacity, 1)]) {
    parent_[0] = 0;
}

std::uint32_t RemSP::merge(std::uint32_t i, std::uint32_t j) {
    std::uint32_t* p = parent_.get();
    while (p[i] != p[j]) {
        if (p[i] > p[j]) {
            if (i == p[i]) {
                p[i] = p[j];
                return p[i];
            }
            const std::uint32_t z = p[i];
            p[i] = p[j];
            i = z;
        } else {
            if (j == p[j]) {
                p[j] = p[i];
                return p[i];
            }
            const std::uint32_t z = p[j];
            p[j] = p[i];
            j = z;
        }
    }
    return p[i];
}

std::uint32_t RemSP::flatten() {
    std::uint32_t* p = parent_.get();
    std::uint32_t k = 1;
    for (std::uint32_t i = 1; i < next_; ++i) p[i] = p[i] < i ? p[p[i]] : k++;
    return k;
}

void ctbLabeling(int width, int height, const std::uint8_t* pixels, std::uint8_t threshold, std::uint32_t* labels,
                 std::uint32_t& labelCount) {
    labelCount = 1;
    if (width <= 0 || height <= 0) return;
    const std::size_t w = std::size_t(width);
    std::fill(labels, labels + w * std::size_t(height), 0u);
    // A new provisional label opens only after a column without foreground in the stripe, so a
    // stripe opens at most ⌈w/2⌉ of them.
    RemSP sets(std::uint32_t(((width + 1) / 2) * ((height + 1) / 2) + 1));
    for (int r = 0; r < height; r += 2) {
        const bool twoRows = r + 1 < height;
        const std::uint8_t* top = pixels + std::size_t(r) * w;
        const std::uint8_t* bottom = twoRows ? top + w : nullptr;
        std::uint32_t* labelTop = labels + std::size_t(r) * w;
        std::uint32_t* labelBottom = twoRows ? labelTop + w : nullptr;
        const std::uint32_t* labelAbove = r > 0 ? labelTop - w : nullptr;
        std::uint32_t left = 0;  // label of the previous column's pair, 0 when it had no foreground
        for (int x = 0; x < width; ++x) {
            // A background block leaves its labels 0 and ends the run of the previous column.
            while (x + kBlock <= width && !blockHasForeground(top + x, threshold) &&
                   (!twoRows || !blockHasForeground(bottom + x, threshold))) {
                left = 0;
                x += kBlock;
            }
            if (x >= width) break;
            const bool a = top[x] > threshold;
            const bool b = twoRows && bottom[x] > threshold;
            if (!a && !b) {
                left = 0;
                continue;
            }
            // Both pixels of the previous column touch a and b; the row above touches only a.
            std::uint32_t label = left;
            if (a && labelAbove) {
                const int x0 = std::max(0, x - 1), x1 = std::min(width - 1, x + 1);
                for (int xx = x0; xx <= x1; ++xx) {
                    const std::uint32_t up = labelAbove[xx];
                    if (up) label = label ? sets.merge(label, up) : up;
                }
            }
            if (!label) label = sets.newLabel();
            if (a) labelTop[x] = label;
            if (b) labelBottom[x] = label;
            left = label;
        }
    }
    labelCount = sets.flatten();
    // A pixel has a label exactly when it lies above the threshold.
    const std::size_t n = w * std::size_t(height);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kBlock <= n && !blockHasForeground(pixels + i, threshold)) {
            i += kBlock - 1;
            continue;
        }
        if (labels[i]) labels[i] = sets.parent(labels[i]);
    }
}

namespace {

// Incremental weighted mean and spread of one coordinate, in float.
struct WeightedAxis {
    float mean = 0, W = 0, W2 = 0, S = 0;
    void add(float coordinate, float w) {
        W += w;
        W2 += w * w;
        const float delta = coordinate - mean;
        mean += (w / W) * delta;
        S += delta * w * (coordinate - mean);
    }
    // Unbiased weighted standard deviation: 0/0 (NaN) for a single pixel.
    float spread() const { return std::sqrt(S / (W - W2 / W)); }
};

struct RegionStats {
    WeightedAxis x, y;
    std::int32_t count = 0;
    std::uint8_t max = 0;
};

}  // namespace

void detectBlobs(const BlobParams& params, const fqMat& image, int minArea, std::vector<Blob>& blobs) {
    if (!has_gray8_pixels(image)) return;
    const int width = image.cols, height = image.rows;
    const std::size_t n = std::size_t(width) * std::size_t(height);
    // Every entry is written by the labelling.
    const std::unique_ptr<std::uint32_t[]> labels(new std::uint32_t[n]);
    std::uint32_t labelCount = 0;
    const std::uint8_t* pixels = image.data.get();
    const std::uint8_t threshold = std::uint8_t(params.blobThreshold - 1);
    ctbLabeling(width, height, pixels, threshold, labels.get(), labelCount);
    // Indexed by label, so the regions come out in increasing label order; the background
    // (label 0) is never read and is not accumulated.
    std::vector<RegionStats> stats(labelCount);
    for (int r = 0; r < height; ++r) {
        const std::size_t row = std::size_t(r) * std::size_t(width);
        for (int c = 0; c < width; ++c) {
            if (c + kBlock <= width && !blockHasForeground(pixels + row + c, threshold)) {
                c += kBlock - 1;
                continue;
            }
            const std::uint32_t label = labels[row + c];
            if (!label) continue;
            const int I = pixels[row + c];
            const int excess = I - params.blobThreshold + 1;
            const float w = float(excess * excess);
            RegionStats& s = stats[label];
            s.x.add(float(c), w);
            s.y.add(float(r), w);
            ++s.count;
            s.max = std::max<std::uint8_t>(s.max, std::uint8_t(I));
        }
    }
    for (std::uint32_t label = 1; label < labelCount; ++label) {
        const RegionStats& s = stats[label];
        if (s.count < minArea || s.count > params.blobMaxArea) continue;
        if (s.max < params.blobMinPeak) continue;
        if (s.count >= params.blobLargeArea && s.max < params.blobMinPeakLarge) continue;
        const float sx = s.x.spread(), sy = s.y.spread();
        const double elongation = sx > sy ? double(sx / sy) : double(sy / sx);
        if (s.count > params.blobElongationMinArea && elongation > params.blobMaxElongation) continue;
        Blob blob;
        blob.center = Eigen::Vector2d(double(s.x.mean), double(s.y.mean));
        blob.area = s.count;
        blob.squaredRadius = double(s.count) / M_PI;
        blobs.push_back(blob);
    }
}

void enhanceBlobImage(fqMat& image) {
    if (!has_gray8_pixels(image)) return;
    const int width = image.cols, height = image.rows;
    const std::size_t n = std::size_t(width) * std::size_t(height);
    std::shared_ptr<std::uint8_t[]> buffer(new std::uint8_t[n]());
    const std::uint8_t* in = image.data.get();
    std::uint8_t* out = buffer.get();
    for (int r = 1; r + 1 < height; ++r) {
        for (int c = 1; c + 1 < width; ++c) {
            const std::size_t i = std::size_t(r) * std::size_t(width) + std::size_t(c);
            const int v = in[i];
            int sum = 0;
            for (int dr = -1; dr <= 1; ++dr) {
                const std::uint8_t* row = in + i + std::ptrdiff_t(dr) * width;
                for (int dc = -1; dc <= 1; ++dc) sum += std::max(0, v - int(row[dc]));
            }
            out[i] = std::uint8_t(std::min(sum, 255));
        }
    }
    image.data = std::shared_ptr<const std::uint8_t>(buffer, buffer.get());
}

template bool isOutsideImage<5>(const Eigen::Vector2d&, int, int);

double roundAt(int digits, double x) {
    const double f = std::pow(10.0, digits);
    return std::round(x * f) / f;
}

}  // namespace ctrl
