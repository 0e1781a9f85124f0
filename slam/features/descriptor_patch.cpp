// Descriptors made from images: patch extraction, projection on a base, batches, re-detection
// near a prediction and the canonical 90-degree orientation.
#include "slam/core/descriptor_facd.h"

#include "slam/features/fast_score.h"
#include "slam/features/patch_coordinates.h"
#include "slam/features/pixel_offset.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace w {

namespace {

// A finite coordinate clamped to 8 pixels beyond the image, so that the conversion to int is
// defined and the (empty or clipped) patch is the one of the nearest sensible position.
constexpr float kMargin = 8.0f;

// Rounds half away from zero after the clamp, so -0.5 gives -1. std::clamp lets NaN through, so
// callers test finite() first. For size 640 the range is -8 to 648, and at either end the 15 x 15
// window misses the image.
int rounded(float v, int size) { return int(std::lround(std::clamp(v, -kMargin, float(size) + kMargin))); }
int truncated(float v, int size) { return detail::truncated_coordinate(v, size, kMargin); }

bool finite(const Eigen::Vector2f& p) { return detail::finite_point(p); }

[[noreturn]] void throw_shape(long rows) {
    throw std::runtime_error("Cannot create descriptor because patch 225x1 does not match base size " +
                             std::to_string(rows));
}

}  // namespace

void check_base_shape(const Eigen::MatrixXf& base) {
    // A base with the right rows but another column count would write past the 16 values.
    if (base.rows() != 225 || base.cols() != 16) throw_shape(long(base.rows()));
}

void DescriptorFACD::extract_square_patch(int rows, int cols, const std::uint8_t* pixels, int y,
                                          int x, float* patch) {
    // Cleared first because the loops below write just the part of the window that lies inside the
    // image.
    std::fill(patch, patch + 225, 0.0f);
    if (!pixels) return;
    const int r0 = std::max(y - 7, 0), r1 = std::min(rows - 1, y + 7);
    const int c0 = std::max(x - 7, 0), c1 = std::min(cols - 1, x + 7);
    // Writing starts at patch element 0: x = 3 in a wide image reads columns 0 to 10 into patch
    // columns 0 to 10 and leaves 11 to 14 at zero. A window wholly outside has r1 < r0 or c1 < c0
    // and copies nothing.
    for (int i = 0; i <= r1 - r0; ++i) {
        const std::uint8_t* row = pixels + std::ptrdiff_t(r0 + i) * cols + c0;
        for (int j = 0; j <= c1 - c0; ++j) patch[i * 15 + j] = float(row[j]);
    }
}

void DescriptorFACD::project(const Patch& patch, const Eigen::MatrixXf& base) {
    check_base_shape(base);
    // compare depends on the kind, so the flag has to change together with values; the record may
    // have been binary before.
    is_binary = false;
    const Eigen::Matrix<float, 16, 1> v = base.transpose() * patch;
    for (int i = 0; i < 16; ++i) values[std::size_t(i)] = v(i);
    update_norm();
}

void DescriptorFACD::init(const fqMat& image, int x, int y, const Eigen::MatrixXf& base) {
    // Needs no initial value, since extract_square_patch clears all 225 elements even for a null
    // pixel pointer.
    Patch patch;
    extract_square_patch(image.rows, image.cols, image.data.get(), y, x, patch.data());
    project(patch, base);
}

DescriptorFACD::DescriptorFACD(const fqMat& image, int x, int y, const Eigen::MatrixXf& base) {
    init(image, x, y, base);
}

DescriptorFACD::DescriptorFACD(const fqView& view, int x, int y, const Eigen::MatrixXf& base) {
    Patch patch;
    // The sizes are unsigned 32-bit; the cap at 2^30 keeps them from turning negative as int.
    extract_square_patch(int(std::min<std::uint32_t>(view.height, 1u << 30)),
                         int(std::min<std::uint32_t>(view.width, 1u << 30)), view.data, y, x,
                         patch.data());
    project(patch, base);
}

// Turns the patch by a multiple of 90 degrees so that the brighter corner of the more contrasting
// diagonal lands top left. With tl = 10, br = 50, bl = 30 and tr = 20 the differences are 40 and
// 10, and br is brighter, so the patch is turned by 180 degrees.
DescriptorFACD::Patch DescriptorFACD::patch_orientation_90(const Patch& patch) {
    const auto p = [&](int r, int c) { return patch(r * 15 + c); };
    const auto block = [&](int r0, int c0) {
        float s = 0.0f;
        for (int r = r0; r < r0 + 7; ++r)
            for (int c = c0; c < c0 + 7; ++c) s += p(r, c);
        return s;
    };
    // Each corner block is 7 x 7, so row 7 and column 7, the middle ones, count for none of them.
    const float tl = block(0, 0), tr = block(0, 8), bl = block(8, 0), br = block(8, 8);
    Patch out;
    const auto fill = [&](auto source) {
        for (int r = 0; r < 15; ++r)
            for (int c = 0; c < 15; ++c) out(r * 15 + c) = source(r, c);
    };
    if (std::abs(tl - br) > std::abs(bl - tr)) {
        if (tl > br) return patch;
        fill([&](int r, int c) { return p(14 - r, 14 - c); });
    } else if (bl > tr) {
        // A clockwise quarter turn: out(0, 0) reads p(14, 0), the bottom-left corner.
        fill([&](int r, int c) { return p(14 - c, r); });
    } else {
        // A counterclockwise quarter turn: out(0, 0) reads p(0, 14), the top-right corner. Ties
        // end here too, when both diagonals differ equally and bl equals tr.
        fill([&](int r, int c) { return p(c, 14 - r); });
    }
    return out;
}

template <int N>
void load_n_descriptor(DescriptorFACD::List& out, const fqMat& image, std::size_t k,
                       const DescriptorFACD::Points& points, const Eigen::MatrixXf& base) {
    check_base_shape(base);
    const std::size_t n = points.size();
    if (k + N < n) {
        // Heap matrices: the product then takes the blocked matrix-matrix path.
        Eigen::MatrixXf patches(225, N);
        // The matrix starts uninitialised, so each column has to be written, with zeros for a
        // non-finite point. Eigen's default column-major storage makes a column 225 contiguous
        // floats, as extract_square_patch needs.
        for (int j = 0; j < N; ++j) {
            const Eigen::Vector2f& p = points[k + std::size_t(j)];
            if (finite(p))
                DescriptorFACD::extract_square_patch(image.rows, image.cols, image.data.get(),
                                                     rounded(p.y(), image.rows),
                                                     rounded(p.x(), image.cols),
                                                     patches.col(j).data());
            else
                patches.col(j).setZero();
        }
        // One 16 x N product; each point's values are then a contiguous column.
        Eigen::MatrixXf values(16, N);
        values.noalias() = base.transpose() * patches;
        for (int j = 0; j < N; ++j) {
            DescriptorFACD d;
            // Sets values and norm together; is_binary keeps its default of false.
            d.descriptor(values.col(j).transpose());
            out.push_back(d);
        }
        return;
    }
    // A non-finite point still appends a default descriptor, so that out keeps one entry per
    // point. Its norm of 0 makes compare return -1.
    for (std::size_t i = k; i < n; ++i) {
        const Eigen::Vector2f& p = points[i];
        if (!finite(p))
            out.emplace_back();
        else
            out.emplace_back(image, truncated(p.x(), image.cols), truncated(p.y(), image.rows),
                             base);
    }
}

template void load_n_descriptor<32>(DescriptorFACD::List&, const fqMat&, std::size_t,
                                    const DescriptorFACD::Points&, const Eigen::MatrixXf&);

void DescriptorFACD::bulk_load(const fqMat& image, const Points& points, std::size_t first,
                               List& out, const Eigen::MatrixXf& base) {
    // Checked before the loop, so a wrong base throws even when there are no points to load.
    check_base_shape(base);
    for (std::size_t k = first; k < points.size(); k += 32)
        load_n_descriptor<32>(out, image, k, points, base);
}

std::tuple<Eigen::Vector2f, DescriptorFACD, bool> DescriptorFACD::look_for_feature(
    const fqMat& image, const DescriptorFACD& reference, const Eigen::Vector2f& predicted,
    int radius, float min_score, bool centroid, const Eigen::MatrixXf& base) {
    // Failure hands back the caller's own prediction and reference, so the tuple always holds
    // usable values.
    const auto not_found = std::make_tuple(predicted, reference, false);
    if (!finite(predicted) || !image.data) return not_found;
    const int w = image.cols, h = image.rows;
    const long x0 = rounded(predicted.x(), w), y0 = rounded(predicted.y(), h);
    // A negative radius becomes -1, which makes the ranges below empty and ends in not_found;
    // radius 0 scores the predicted pixel alone.
    const long r = std::max(radius, -1);
    // Only pixels whose radius-3 circle lies inside the image are scored.
    const long ya = std::max(y0 - r, 3L), yb = std::min(y0 + r, long(h) - 4);
    const long xa = std::max(x0 - r, 3L), xb = std::min(x0 + r, long(w) - 4);
    const std::array<int, 25>& offsets = pixel_offset(w);
    // The starting value is also the threshold: a score has to be above 6 to count as a corner.
    int best = 6;
    double sum = 0.0, sum_x = 0.0, sum_y = 0.0;
    long best_x = 0, best_y = 0;
    for (long y = ya; y <= yb; ++y)
        for (long x = xa; x <= xb; ++x) {
            const int s = feature_score(image.data.get() + y * w + x, offsets.data(), 0);
            if (centroid) {
                // Negative scores get weight 0. Scores from 1 to 6 do add to the centroid, but
                // some pixel must still exceed 6 for the search to succeed.
                const int m = std::max(s, 0);
                best = std::max(best, m);
                sum += m;
                sum_x += double(m) * double(x);
                sum_y += double(m) * double(y);
            } else if (s > best) {
                // Strictly greater, so the first of equal scores in row order stays.
                best = s;
                best_x = x;
                best_y = y;
            }
        }
    // Passing this test in centroid mode means sum is above 6, so the divisions below are defined.
    // Weights 10 at x = 20 and 30 at x = 24 give 920 / 40 = 23.
    if (best <= 6) return not_found;
    Eigen::Vector2f found;
    if (centroid)
        found = Eigen::Vector2f(float(sum_x / sum), float(sum_y / sum));
    else
        found = Eigen::Vector2f(float(best_x), float(best_y));
    // The descriptor is taken at the nearest whole pixel, while the returned position keeps its
    // fraction.
    DescriptorFACD d(image, int(std::lround(found.x())), int(std::lround(found.y())), base);
    // When the score is too low, the new position and descriptor are still returned with false,
    // unlike not_found. A binary reference scores -1 here because d is a float descriptor.
    const bool ok = d.compare(reference) > min_score;
    return {found, d, ok};
}

}  // namespace w
