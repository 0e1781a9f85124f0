/*
 * Builds and caches 225 x 16 matrices whose columns are flattened 15 x 15 patches, one matrix per
 * image rotation in steps of 2 degrees. A request goes to one process-wide holder, which under its
 * mutex returns either the padded 13 x 13 table or the entry for the rounded angle. A missing
 * entry is made by reading the 15 x 15 table, turning each column as an image and scaling it to
 * unit length. Callers receive references into the holder, so its entries must stay in place after
 * the lock is released.
 */
#include "slam/features/ufacd.h"

#include "slam/features/ufacd_bases.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace w {

namespace {

// The table is row-major and must hold at least rows * 16 floats.
Eigen::MatrixXf read_table(const float* table, int rows) {
    Eigen::MatrixXf m(rows, 16);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 16; ++c) m(r, c) = table[r * 16 + c];
    return m;
}

}  // namespace

UFACD::UFACD() : unrotated_base(convert13x13to15x15(read_table(UFACD_BASE_13x13_16_NEW, 169))) {}

UFACD& UFACD::instance() {
    static UFACD holder;
    return holder;
}

// Assigning through the returned reference switches what later base calls return; references
// handed out earlier keep their matrix.
bool& isOld13x13() {
    static bool old = false;
    return old;
}

const Base& UFACD::base(float angle) {
    UFACD& self = instance();
    std::lock_guard<std::mutex> lock(self.mutex);
    if (isOld13x13()) return self.unrotated_base;
    const double degrees = double(angle) * 180.0 / std::numbers::pi;
    // Rounds to the nearest even degree: 31.2 degrees gives 15.6, then 16, then 32. Angles are not
    // wrapped, so 0 and 360 degrees get separate entries.
    const float key = float(std::round(degrees * 0.5) * 2.0 * std::numbers::pi / 180.0);
    auto it = self.rotated_bases.find(key);
    if (it == self.rotated_bases.end()) {
        FQ_LOG(fq::log::INFO) << "Add camera with " << double(key) * 180.0 / std::numbers::pi
                              << " degrees image rotation.";
        it = self.rotated_bases.emplace(key, generateRotInv15x15(key)).first;
    }
    return it->second;
}

Base UFACD::generateRotInv15x15(float angle) {
    Base b = read_table(UFACD_BASE_15x15_16_ROT_INV, 225);
    for (int c = 0; c < 16; ++c) {
        Eigen::Matrix<float, 15, 15> m;
        for (int a = 0; a < 15; ++a)
            for (int j = 0; j < 15; ++j) m(a, j) = b(a * 15 + j, c);
        const Eigen::Matrix<float, 15, 15> turned = imageRotate(m, angle);
        for (int a = 0; a < 15; ++a)
            for (int j = 0; j < 15; ++j) b(a * 15 + j, c) = turned(a, j);
        // Interpolation and the cut to the disc change a column's length, so it is normalised
        // again. An all-zero column is left alone to avoid dividing by zero.
        const float sum = b.col(c).squaredNorm();
        if (sum > 0.0f) b.col(c) /= std::sqrt(sum);
    }
    return b;
}

Base UFACD::generateRotInv13x13(float) { return Base(); }

// Leaves a border of zeros one cell wide: input row 0 lands in row 16 and input row 168 in row
// 208.
Base convert13x13to15x15(const Eigen::MatrixXf& base13) {
    Base b = Base::Zero(225, base13.cols());
    for (int r = 1; r <= 13; ++r)
        for (int c = 1; c <= 13; ++c) b.row(r * 15 + c) = base13.row((r - 1) * 13 + (c - 1));
    return b;
}

// The row test must come first, as it guards the table lookup. Row 0 admits columns 5 to 9.
bool in_disc_15x15(int row, int column) {
    static const int first[15] = {5, 3, 2, 1, 1, 0, 0, 0, 0, 0, 1, 1, 2, 3, 5};
    return row >= 0 && row < 15 && column >= first[row] && column <= 14 - first[row];
}

Eigen::Matrix<float, 15, 15> imageRotate(const Eigen::Matrix<float, 15, 15>& m, float angle) {
    Eigen::Matrix<float, 15, 15> out = Eigen::Matrix<float, 15, 15>::Zero();
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    for (int a = 0; a < 15; ++a)
        for (int b = 0; b < 15; ++b) {
            if (!in_disc_15x15(a, b)) continue;
            const float u = float(a - 7);
            const float v = float(b - 7);
            // Works backwards, sampling the source for each output cell, so the disc gets no
            // holes. A quarter turn fills (a, b) from (b, 14 - a).
            out(a, b) = bilinInterp15x15(m, c * u + s * v + 7.0f, -s * u + c * v + 7.0f);
        }
    return out;
}

float bilinInterp15x15(const Eigen::Matrix<float, 15, 15>& m, float a, float b) {
    // NaN compares false everywhere: clamp through ints of a finite floor only.
    const int i = std::isfinite(a) ? std::clamp(int(std::floor(std::clamp(a, -1.0f, 15.0f))), 0, 13) : 0;
    const int j = std::isfinite(b) ? std::clamp(int(std::floor(std::clamp(b, -1.0f, 15.0f))), 0, 13) : 0;
    // The fraction uses the unclamped coordinate: 14.0 gives i = 13 and fa = 1, exactly the last
    // row, while 14.2 gives fa = 1.2 and extrapolates. Rotated disc cells can reach about 7.28
    // from the centre, so this does occur.
    const float fa = a - float(i);
    const float fb = b - float(j);
    return (1 - fb) * (1 - fa) * m(i, j) + (1 - fb) * fa * m(i + 1, j) +
           (1 - fa) * fb * m(i, j + 1) + fa * fb * m(i + 1, j + 1);
}

}  // namespace w
