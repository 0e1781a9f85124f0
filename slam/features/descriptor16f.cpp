// 13 x 13 patches projected on the inner 169 rows of the upright base, singly or 32 at a time.
#include "slam/features/descriptor16f.h"

#include "slam/features/patch_coordinates.h"
#include "slam/features/ufacd.h"

#include <cmath>
#include <stdexcept>

namespace fq {

namespace {

// Row (r + 1) * 15 + (c + 1) of a 225 x 16 base for pixel (r, c) of the 13 x 13 patch.
using Base13 = Eigen::Matrix<float, 169, 16>;

// The inner 169 rows of the current upright base. The base reference is stable for the life of
// the process, so one copy per thread and per base is kept.
const Base13& upright_base_13x13() {
    const w::Base& base = w::UFACD::base(0.0f);
    thread_local const w::Base* key = nullptr;
    thread_local std::unique_ptr<Base13> inner;
    // The copy is rebuilt when this thread has none yet or the base address changed. The shape
    // check comes first because the loop reads base rows up to 13 * 15 + 13 = 208 and copies all
    // 16 columns.
    if (key != &base || !inner) {
        w::check_base_shape(base);
        inner = std::make_unique<Base13>();
        for (int r = 0; r < 13; ++r)
            for (int c = 0; c < 13; ++c) inner->row(r * 13 + c) = base.row((r + 1) * 15 + (c + 1));
        // Set last, so that a throw above leaves the old key in place and the next call tries
        // again.
        key = &base;
    }
    return *inner;
}

// At 7 pixels beyond an edge the window, 6 pixels to each side, misses the image: a column clamped
// to -7 covers -13 to -1, so far points give an all-zero patch.
constexpr float kMargin = 7.0f;

}  // namespace

Patch13x13 extract_patch_13x13(const std::uint8_t* pixels, int width, int height, int x, int y) {
    Patch13x13 patch{};
    if (!pixels || width <= 0 || height <= 0) return patch;
    for (int dy = -6; dy <= 6; ++dy) {
        // Added in 64 bits because x and y may be any int, and an offset of 6 near the int limits
        // would overflow.
        const long long r = (long long)y + dy;
        if (r < 0 || r >= height) continue;
        for (int dx = -6; dx <= 6; ++dx) {
            const long long c = (long long)x + dx;
            if (c < 0 || c >= width) continue;
            patch[std::size_t((dy + 6) * 13 + dx + 6)] = pixels[r * width + c];
        }
    }
    return patch;
}

// norm has to follow every write to values, so each path that fills them ends here.
void Descriptor16f::update_norm() {
    float s = 0.0f;
    for (float v : values) s += v * v;
    norm = std::sqrt(s);
}

// Value i is the dot product of the patch with column i of the inner base. The patch bytes are
// mapped in place, and their order has to match the rows of upright_base_13x13, r * 13 + c.
void Descriptor16f::project(const Patch13x13& patch) {
    const Eigen::Map<const Eigen::Matrix<std::uint8_t, 169, 1>> p(patch.data());
    const Eigen::Matrix<float, 16, 1> v = upright_base_13x13().transpose() * p.cast<float>();
    for (int i = 0; i < 16; ++i) values[std::size_t(i)] = v(i);
    update_norm();
}

// extract_descriptor builds the result through the Patch13x13 constructor of DescriptorRaw13x13,
// so the call does not come back here.
Descriptor16f::Descriptor16f(const fqMat& image, int x, int y)
    : Descriptor16f(extract_descriptor<Descriptor16f>(Frame(image), x, y)) {}

// Row-major storage lets the 169 bytes be copied straight into Patch13x13 order.
Descriptor16f::Descriptor16f(const Eigen::Matrix<std::uint8_t, 13, 13, Eigen::RowMajor>& patch) {
    Patch13x13 p;
    std::copy(patch.data(), patch.data() + 169, p.begin());
    project(p);
}

Descriptor16f::Descriptor16f(const std::array<std::int16_t, 16>& v) {
    for (std::size_t i = 0; i < 16; ++i) values[i] = float(v[i]);
    update_norm();
}

Descriptor16f::Descriptor16f(const std::array<float, 16>& v) : values(v) { update_norm(); }

Descriptor16f::Descriptor16f(const Eigen::Matrix<float, 16, 1>& v) {
    for (int i = 0; i < 16; ++i) values[std::size_t(i)] = v(i);
    update_norm();
}

Descriptor16f::Descriptor16f(int&, int&) {
    throw std::runtime_error("Descriptor16f::Descriptor16f(int&,int&) not supported");
}

// The limits are strict: with width 640 an x of 6.0 or 634.0 fails and 633.9 passes. A NaN
// coordinate fails its comparisons and gives false.
bool Descriptor16f::is_valid(const Eigen::Vector2d& p, int width, int height) {
    return p.x() > 6.0 && p.y() > 6.0 && p.x() < double(width) - 6.0 && p.y() < double(height) - 6.0;
}

// Handles either one block of N points or the whole rest, appending one descriptor per point in
// point order, so that out stays in step with points.
template <int N>
void load_n_descriptor(Descriptor16f::List& out, const fqMat& image, std::size_t k, const Points2f& points) {
    const std::size_t n = points.size();
    const auto pixel = [&](const Eigen::Vector2f& p, int& x, int& y) {
        if (!w::detail::finite_point(p)) return false;
        x = w::detail::truncated_coordinate(p.x(), image.cols, kMargin);
        y = w::detail::truncated_coordinate(p.y(), image.rows, kMargin);
        return true;
    };
    // Strictly less, so exactly N remaining points take the loop below. From k = 0, 70 points run
    // as blocks at 0 and 32 and then six single points; 64 points run as one block and 32 single
    // points.
    if (k + N < n) {
        Eigen::Matrix<float, N, 169, Eigen::RowMajor> patches;
        // Non-finite points skip their row below and rely on these zeros.
        patches.setZero();
        // Rows are written through raw pointers: one patch per row, 169 contiguous floats.
        for (int j = 0; j < N; ++j) {
            int x = 0, y = 0;
            if (!pixel(points[k + std::size_t(j)], x, y)) continue;
            float* row = patches.row(j).data();
            if (image.data && x >= 6 && y >= 6 && x + 6 < image.cols && y + 6 < image.rows) {
                // Inside the image: the 13 rows are read directly.
                const std::uint8_t* src = image.data.get() + std::ptrdiff_t(y - 6) * image.cols + (x - 6);
                for (int r = 0; r < 13; ++r, src += image.cols)
                    for (int c = 0; c < 13; ++c) row[r * 13 + c] = float(src[c]);
                continue;
            }
            // Near or beyond the border the bounds-checked extraction supplies zeros for the
            // pixels outside; it also covers a null image.
            const Patch13x13 p = extract_patch_13x13(image.data.get(), image.cols, image.rows, x, y);
            for (int e = 0; e < 169; ++e) row[e] = float(p[std::size_t(e)]);
        }
        // Row j of the product holds the 16 values of point k + j; the constructor then computes
        // its norm.
        const Eigen::Matrix<float, N, 16, Eigen::RowMajor> values = patches * upright_base_13x13();
        for (int j = 0; j < N; ++j) out.emplace_back(Eigen::Matrix<float, 16, 1>(values.row(j).transpose()));
        return;
    }
    for (std::size_t i = k; i < n; ++i) {
        int x = 0, y = 0;
        if (pixel(points[i], x, y))
            out.emplace_back(image, x, y);
        else
            out.emplace_back(Eigen::Matrix<std::uint8_t, 13, 13, Eigen::RowMajor>::Zero().eval());
    }
}

template void load_n_descriptor<32>(Descriptor16f::List&, const fqMat&, std::size_t, const Points2f&);

// The step has to equal N. A call that takes the single-point branch finishes the list with at
// most 32 points left, so the next k ends the loop.
void Descriptor16f::bulk_load(const fqMat& image, const Points2f& points, std::size_t first, List& out) {
    for (std::size_t k = first; k < points.size(); k += 32) load_n_descriptor<32>(out, image, k, points);
}

DescriptorRaw13x13::DescriptorRaw13x13(const fqMat& image, int x, int y)
    : DescriptorRaw13x13(extract_descriptor<DescriptorRaw13x13>(Frame(image), x, y)) {}

// raw is initialised before the body runs, so project can read it to fill the inherited values and
// norm.
DescriptorRaw13x13::DescriptorRaw13x13(const Patch13x13& patch) : raw(patch) { project(raw); }

void DescriptorRaw13x13::bulk_load(const fqMat& image, const Points2f& points, std::size_t first, List& out) {
    for (std::size_t i = first; i < points.size(); ++i) {
        const Eigen::Vector2f& p = points[i];
        if (!w::detail::finite_point(p)) {
            out.emplace_back(Patch13x13{});
            continue;
        }
        out.emplace_back(image, w::detail::truncated_coordinate(p.x(), image.cols, kMargin),
                         w::detail::truncated_coordinate(p.y(), image.rows, kMargin));
    }
}

template <>
Descriptor16f extract_descriptor<Descriptor16f>(const Frame& frame, int x, int y) {
    // The return converts to the base type, which keeps values and norm and drops the patch.
    return extract_descriptor<DescriptorRaw13x13>(frame, x, y);
}

template <>
DescriptorRaw13x13 extract_descriptor<DescriptorRaw13x13>(const Frame& frame, int x, int y) {
    return DescriptorRaw13x13(extract_patch_13x13(frame.data.get(), frame.width, frame.height, x, y));
}

template <>
w::DescriptorFACD extract_descriptor<w::DescriptorFACD>(const Frame& frame, int x, int y) {
    // fqMat takes rows before columns, hence height first. The base is the full one whose inner
    // rows serve the 13 x 13 patches.
    return w::DescriptorFACD(fqMat(frame.height, frame.width, 0, frame.data), x, y, w::UFACD::base(0.0f));
}

}  // namespace fq
