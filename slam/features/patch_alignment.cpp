/*
 * Finds where a reference patch lies in a target image by least squares over a shift and a
 * brightness offset. The longer align_patch samples the template once with a border ring, takes
 * gradients and the 3 x 3 normal matrix from it, then repeatedly resamples the target at the
 * moving estimate and solves for a step. The shorter overload passes the identity map. The
 * sampling helpers report a patch that leaves its image, which ends the alignment, and correlation
 * is an optional last test of the settled result.
 */
#include "slam/features/patch_alignment.h"

#include <Eigen/Dense>

#include <array>
#include <cmath>

namespace w {

namespace {

constexpr int kSize = 8;
constexpr float kHalf = 0.5f * (kSize - 1);

// n x n bilinear samples of image at top-left + (j, i); false when a sample's four pixels are
// not all inside the image.
template <int n>
bool sample(const fqMat& image, float left, float top, std::array<float, n * n>& out) {
    if (!std::isfinite(left) || !std::isfinite(top)) return false;
    const float fx = std::floor(left), fy = std::floor(top);
    // Bilinear weights read one column and row past the patch. With n = 8 and 640 columns, fx may
    // be at most 631, so that column 639 is the last one read.
    if (fx < 0.0f || fy < 0.0f || fx + float(n) >= float(image.cols) || fy + float(n) >= float(image.rows))
        return false;
    const int x0 = int(fx), y0 = int(fy);
    const float a = left - fx, b = top - fy;
    // The samples are whole pixels apart, so they share one fraction and the four weights serve
    // the entire patch.
    const float w00 = (1 - a) * (1 - b), w01 = a * (1 - b), w10 = (1 - a) * b, w11 = a * b;
    const std::uint8_t* pixels = image.data.get();
    const std::size_t stride = std::size_t(image.cols);
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* r0 = pixels + std::size_t(y0 + i) * stride + std::size_t(x0);
        const std::uint8_t* r1 = r0 + stride;
        for (int j = 0; j < n; ++j)
            out[std::size_t(i * n + j)] = w00 * r0[j] + w01 * r0[j + 1] + w10 * r1[j] + w11 * r1[j + 1];
    }
    return true;
}

// n x n bilinear samples of image at centre + M (j - h, i - h), h = (n - 1) / 2; false when a
// sample's four pixels are not all inside the image.
template <int n>
bool sample_warped(const fqMat& image, const Eigen::Vector2f& centre, const Eigen::Matrix2f& M,
                   std::array<float, n * n>& out) {
    const std::uint8_t* pixels = image.data.get();
    const std::size_t stride = std::size_t(image.cols);
    const float h = 0.5f * (n - 1);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const Eigen::Vector2f p = centre + M * Eigen::Vector2f(float(j) - h, float(i) - h);
            // Tested before the conversion to an index, because NaN would pass the range
            // comparisons below and has no integer value.
            if (!p.allFinite()) return false;
            const float fx = std::floor(p.x()), fy = std::floor(p.y());
            if (fx < 0.0f || fy < 0.0f || fx + 1.0f >= float(image.cols) || fy + 1.0f >= float(image.rows)) return false;
            const float a = p.x() - fx, b = p.y() - fy;
            const std::uint8_t* r0 = pixels + std::size_t(fy) * stride + std::size_t(fx);
            const std::uint8_t* r1 = r0 + stride;
            out[std::size_t(i * n + j)] =
                (1 - a) * (1 - b) * r0[0] + a * (1 - b) * r0[1] + (1 - a) * b * r1[0] + a * b * r1[1];
        }
    return true;
}

// Normalised correlation of the template with the target patch at p (resampled there); -1 when
// the patch leaves the image or either is flat.
float correlation(const std::array<float, kSize * kSize>& templ, std::array<float, kSize * kSize>& patch,
                  const fqMat& target, const Eigen::Vector2f& p) {
    // The patch is resampled because the caller's copy was taken before its last step moved p.
    if (!sample<kSize>(target, p.x() - kHalf, p.y() - kHalf, patch)) return -1.0f;
    double st = 0, sp = 0, stt = 0, spp = 0, stp = 0;
    for (std::size_t k = 0; k < patch.size(); ++k) {
        const double t = templ[k], q = patch[k];
        st += t;
        sp += q;
        stt += t * t;
        spp += q * q;
        stp += t * q;
    }
    const double n = double(patch.size());
    const double vt = stt - st * st / n, vp = spp - sp * sp / n;
    if (!(vt > 0.0 && vp > 0.0)) return -1.0f;
    return float((stp - st * sp / n) / std::sqrt(vt * vp));
}

}  // namespace

bool align_patch(const fqMat& reference, const Eigen::Vector2f& at, const fqMat& target, Eigen::Vector2f& position,
                 const PatchAlignment& settings) {
    return align_patch(reference, at, Eigen::Matrix2f::Identity(), target, position, settings);
}

bool align_patch(const fqMat& reference, const Eigen::Vector2f& at, const Eigen::Matrix2f& reference_from_target,
                 const fqMat& target, Eigen::Vector2f& position, const PatchAlignment& settings) {
    if (!has_gray8_pixels(reference) || !has_gray8_pixels(target)) return false;

    // The template with a one-sample ring for its central-difference gradients, in target offsets.
    constexpr int kRing = kSize + 2;
    std::array<float, kRing * kRing> ring;
    // The comparison is exact: a map that differs from the identity in one bit takes the slower
    // route with weights per sample.
    const bool plain = reference_from_target == Eigen::Matrix2f::Identity();
    if (plain ? !sample<kRing>(reference, at.x() - kHalf - 1.0f, at.y() - kHalf - 1.0f, ring)
              : !sample_warped<kRing>(reference, at, reference_from_target, ring))
        return false;
    std::array<float, kSize * kSize> templ, gx, gy;
    Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
    for (int i = 0; i < kSize; ++i)
        for (int j = 0; j < kSize; ++j) {
            const std::size_t k = std::size_t(i * kSize + j);
            // Patch sample (i, j) sits at ring cell (i + 1, j + 1). For k = 0 that is c = 11, with
            // horizontal neighbours 10 and 12 and vertical neighbours 1 and 21, so the differences
            // stay inside the ring.
            const std::size_t c = std::size_t((i + 1) * kRing + j + 1);
            templ[k] = ring[c];
            gx[k] = 0.5f * (ring[c + 1] - ring[c - 1]);
            gy[k] = 0.5f * (ring[c + kRing] - ring[c - kRing]);
            const Eigen::Vector3d J(gx[k], gy[k], 1.0);
            H += J * J.transpose();
        }
    // Texture in both directions, the brightness offset's share removed (Schur complement).
    const Eigen::Matrix2d G = H.topLeftCorner<2, 2>() - H.topRightCorner<2, 1>() * H.bottomLeftCorner<1, 2>() / H(2, 2);
    const double smallest = 0.5 * (G.trace() - std::sqrt(std::max(0.0, (G(0, 0) - G(1, 1)) * (G(0, 0) - G(1, 1)) +
                                                                        4.0 * G(0, 1) * G(0, 1))));
    // The default 4 asks for 256 over the 64 samples. The negated test also turns down NaN.
    if (!(smallest >= double(settings.min_gradient) * kSize * kSize)) return false;
    // Inverted once, since the template and its gradients stay fixed while the estimate moves.
    const Eigen::Matrix3d H_inverse = H.inverse();

    const Eigen::Vector2f start = position;
    Eigen::Vector2f p = position;
    double offset = 0.0;
    std::array<float, kSize * kSize> patch;
    for (int iteration = 0; iteration < settings.max_iterations; ++iteration) {
        if (!sample<kSize>(target, p.x() - kHalf, p.y() - kHalf, patch)) return false;
        Eigen::Vector3d b = Eigen::Vector3d::Zero();
        for (std::size_t k = 0; k < patch.size(); ++k) {
            // A target 10 grey levels brighter at the right place gives r = 10 everywhere and a
            // step of (0, 0, 10), so the position is not dragged along.
            const double r = double(patch[k]) - double(templ[k]) - offset;
            b += Eigen::Vector3d(gx[k], gy[k], 1.0) * r;
        }
        const Eigen::Vector3d step = H_inverse * b;
        // The template's warp is inverted into the estimate: it moves against the step.
        p -= step.head<2>().cast<float>();
        offset += step.z();
        if (!p.allFinite() || (p - start).norm() > settings.max_shift) return false;
        // The shift alone decides convergence, and the step just taken is already part of p.
        if (step.head<2>().norm() < double(settings.min_step)) {
            if (settings.min_correlation > 0.0f && !(correlation(templ, patch, target, p) >= settings.min_correlation))
                return false;
            // The one write to the caller's position, so the failing returns leave it as it was.
            position = p;
            return true;
        }
    }
    return false;
}

}  // namespace w
