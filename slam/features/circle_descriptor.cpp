// Circle values read with a stride's offset table inside the image and through the clamped
// circle positions near its border.
#include "slam/features/circle_descriptor.h"

#include "slam/features/fast_score.h"
#include "slam/features/patch_coordinates.h"
#include "slam/features/pixel_offset.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>

namespace {

struct CirclePoint {
    int dx, dy;
};

// The (dx, dy) of the 16 circle points, decoded once from the offset table of a wide stride.
const std::array<CirclePoint, 16>& circle_points() {
    // A function-local static, so the table is decoded on the first call and shared by later ones.
    static const std::array<CirclePoint, 16> points = [] {
        constexpr int stride = 64;
        int table[25];
        makeOffsets16(table, stride);
        std::array<CirclePoint, 16> out{};
        for (int k = 0; k < 16; ++k) {
            // An entry is dy * 64 + dx, and rounding recovers dy while dx is small against the
            // stride: -189 / 64 rounds to -3, which leaves dx = -189 + 192 = 3.
            const int dy = int(std::lround(double(table[k]) / stride));
            out[std::size_t(k)] = {table[k] - dy * stride, dy};
        }
        return out;
    }();
    return points;
}

bool interior(const fqMat& image, int x, int y) {
    // The margin of 3 is the reach of the circle. A side of 7 has one interior coordinate, 3; a
    // smaller side has none.
    return x >= 3 && y >= 3 && x < image.cols - 3 && y < image.rows - 3;
}

// Pixel (x, y) minus the centre for the 16 circle points. Inside the image with the stride of
// offsets, the offsets are read directly; otherwise through (dx, dy) clamped into the image.
// Outside the image: zeros.
CircleValues circle_values(const fqMat& image, int x, int y, const int* offsets, int offsets_stride) {
    CircleValues out{};
    if (!has_gray8_pixels(image) || x < 0 || y < 0 || x >= image.cols || y >= image.rows) return out;
    const std::uint8_t* base = image.data.get();
    // Rows are addressed as lying back to back, with image.cols pixels per row and no padding.
    const std::uint8_t* c = base + std::ptrdiff_t(y) * image.cols + x;
    // Both conditions matter: offsets built for another width would land on wrong pixels, and near
    // the border they would leave the image or wrap into a neighbouring row.
    if (offsets_stride == image.cols && interior(image, x, y)) {
        for (int k = 0; k < 16; ++k) out[std::size_t(k)] = std::int16_t(int(c[offsets[k]]) - int(*c));
        return out;
    }
    const std::array<CirclePoint, 16>& points = circle_points();
    for (int k = 0; k < 16; ++k) {
        // At x = 0 a point with dx = -3 reads column 0, so border circles repeat edge pixels.
        const int px = std::clamp(x + points[std::size_t(k)].dx, 0, image.cols - 1);
        const int py = std::clamp(y + points[std::size_t(k)].dy, 0, image.rows - 1);
        out[std::size_t(k)] = std::int16_t(int(base[std::ptrdiff_t(py) * image.cols + px]) - int(*c));
    }
    return out;
}

float circle_similarity(const CircleValues& a, const CircleValues& b) {
    int s = 0;
    for (std::size_t k = 0; k < 16; ++k) s += std::abs(int(a[k]) - int(b[k]));
    // 4080 is 16 * 255. Equal circles score 1, a difference of 51 at every point gives 1 - 816 /
    // 4080 = 0.8, and a mean difference above 255 goes below 0.
    return float(1.0 - double(s) / 4080.0);
}

std::int16_t truncate_to_16(float v) {
    if (!(v == v)) return 0;
    // Clamped before the cast, since converting an out-of-range value to an integer is undefined:
    // 3.9 becomes 3, 40000 becomes 32767 and minus infinity -32768.
    return std::int16_t(std::clamp(std::trunc(double(v)), double(std::numeric_limits<std::int16_t>::min()),
                                   double(std::numeric_limits<std::int16_t>::max())));
}

void print_column(std::ostream& os, const CircleValues& circle) {
    // Mapped as a column vector, so Eigen prints one value per line.
    os << Eigen::Map<const Eigen::Matrix<std::int16_t, 16, 1>>(circle.data());
}

}  // namespace

float CircleDescriptor::compare(const CircleDescriptor& other) const { return circle_similarity(circle, other.circle); }

// Equality includes the score, which compare ignores.
bool CircleDescriptor::operator==(const CircleDescriptor& other) const {
    return score == other.score && circle == other.circle;
}

std::ostream& operator<<(std::ostream& os, const CircleDescriptor& d) {
    print_column(os, d.circle);
    return os << " : " << d.score;
}

// The stride is kept beside the table so that circle_values can tell whether the offsets fit a
// given image.
BuildCircleDescriptor::BuildCircleDescriptor(int stride) : stride_(stride) {
    pixel = CreatePixelOffset16(stride).pixel;
}

CircleValues BuildCircleDescriptor::build_descriptor(const fqMat& image, int x, int y) const {
    return circle_values(image, x, y, pixel.data(), stride_);
}

CircleDescriptor BuildCircleDescriptor::operator()(const fqMat& image, int x, int y) const {
    // Stays -1 when the circle does not fit inside the image; the circle values are still built,
    // through clamped positions.
    int score = -1;
    if (has_gray8_pixels(image) && interior(image, x, y)) {
        // For another image width the score needs offsets of that width, while build_descriptor
        // switches to the (dx, dy) positions by itself.
        const int* offsets = stride_ == image.cols ? pixel.data() : w::pixel_offset(image.cols).data();
        score = feature_score(image.data.get() + std::ptrdiff_t(y) * image.cols + x, offsets, 0);
    }
    return CircleDescriptor(build_descriptor(image, x, y), score);
}

// Takes the caller's score as it is, without computing or checking it.
CircleDescriptor BuildCircleDescriptor::operator()(const fqMat& image, int x, int y, int score) const {
    return CircleDescriptor(build_descriptor(image, x, y), score);
}

namespace w {

DescriptorCircle::DescriptorCircle(const fqMat& image, int x, int y) {
    is_binary = false;
    if (norm == 0.0f) norm = 1.0f;
    // The offsets are made for this image's own width, so interior positions take the direct path.
    circle = circle_values(image, x, y, pixel_offset(image.cols).data(), image.cols);
}

// Values are truncated and saturated one by one; unlike the image constructor, this one does not
// touch norm.
DescriptorCircle::DescriptorCircle(const std::array<float, 16>& v) {
    is_binary = false;
    for (std::size_t k = 0; k < 16; ++k) circle[k] = truncate_to_16(v[k]);
}

float DescriptorCircle::compare(const DescriptorCircle& other) const { return circle_similarity(circle, other.circle); }

// Appends one record per point from first on, in order. Unusable points get a record too, so that
// records and points stay in step.
void DescriptorCircle::bulk_load(const fqMat& image, const DescriptorFACD::Points& points, std::size_t first,
                                 List& out) {
    for (std::size_t i = first; i < points.size(); ++i) {
        const Eigen::Vector2f& p = points[i];
        if (!detail::finite_point(p)) {
            // An outside position: zero circle values, norm 1 as for every image-made record.
            out.emplace_back(image, -1, -1);
            continue;
        }
        out.emplace_back(image, detail::truncated_coordinate(p.x(), image.cols, 8.0f),
                         detail::truncated_coordinate(p.y(), image.rows, 8.0f));
    }
}

std::ostream& operator<<(std::ostream& os, const DescriptorCircle& d) {
    print_column(os, d.circle);
    return os;
}

}  // namespace w
