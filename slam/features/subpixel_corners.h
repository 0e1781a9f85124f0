// Sub-pixel refinement of the four corners of a quadrilateral by gradient orthogonality, and the
// bilinear sub-pixel rectangle extraction (border replication) it samples the image with.
#pragma once

#include "slam/core/image.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>

namespace fqcv {

struct TermCriteria {
    // Flags of type: the iteration count is given, epsilon is given (3 = both).
    enum : std::int32_t { COUNT = 1, MAX_ITER = 1, EPS = 2 };

    std::int32_t type = 0;
    std::int32_t max_count = 0;
    double epsilon = 0.0;

    TermCriteria() = default;
    TermCriteria(int type_, int max_count_, double epsilon_) : type(type_), max_count(max_count_), epsilon(epsilon_) {}
};

// Four corners, (x, y) = (column, row) in pixels.
using Corners = std::array<Eigen::Vector2d, 4>;

// Refines each corner in place by iterating the least-squares corner of the Gaussian-weighted
// gradients in the (2 height + 1) x (2 width + 1) window around the estimate: at most
// criteria.max_count steps (clamped to 1..100) when its COUNT bit is set, else 100; stops when a
// step moves by at most epsilon (EPS bit), when the estimate leaves the image or when the system is
// singular. A corner that moved by more than the half window in x or y keeps its input; a
// non-finite corner is left as it is. A window reaching past the border is sampled with border
// replication. Returns false, corners unchanged, for half window sizes below 1 or an image that
// is empty or not 8-bit; true otherwise.
bool cornerSubPix3(const fqMat& image, Corners& corners, fqSize win, const TermCriteria& criteria);

// The patch_size.height x patch_size.width float image (type 5) of the 8-bit image sampled
// bilinearly around center, pixels beyond the border replicated. patch_type is not read: the
// output is always float. False (patch left without data) for an empty or non-8-bit image, a
// non-positive size or a non-finite centre.
bool getRectSubPix3(const fqMat& image, fqSize patch_size, const Eigen::Vector2d& center, fqMat2& patch,
                    int patch_type);

// Weight and result conversions of the three extraction instances.
struct nop {
    float operator()(float v) const { return v; }
};
// Bilinear weights as 16.16 fixed point; the sums are rounded back by cast_8u.
struct scale_fixpt {
    int operator()(float w) const;
};
struct cast_8u {
    std::uint8_t operator()(int v) const;
};

// The win_size patch centred at center, interpolated from src with the four bilinear weights
// (converted by the weight functor; sums converted by the cast functor), border replicated,
// cn interleaved channels. Steps are in bytes. False, with nothing written, for a non-finite centre,
// a null image, an empty source or no channels.
template <typename TS, typename TD, typename WT, typename CastOp>
bool getRectSubPix_Cn_3(const TS* src, std::size_t src_step, fqSize src_size, TD* dst, std::size_t dst_step,
                        fqSize win_size, const Eigen::Vector2d& center, int cn);

extern template bool getRectSubPix_Cn_3<std::uint8_t, std::uint8_t, int, cast_8u>(
    const std::uint8_t*, std::size_t, fqSize, std::uint8_t*, std::size_t, fqSize, const Eigen::Vector2d&, int);
extern template bool getRectSubPix_Cn_3<std::uint8_t, float, float, nop>(const std::uint8_t*, std::size_t, fqSize,
                                                                         float*, std::size_t, fqSize,
                                                                         const Eigen::Vector2d&, int);
extern template bool getRectSubPix_Cn_3<float, float, float, nop>(const float*, std::size_t, fqSize, float*,
                                                                  std::size_t, fqSize, const Eigen::Vector2d&, int);

}  // namespace fqcv
