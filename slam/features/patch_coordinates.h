// Float feature positions turned into the integer pixels that the descriptor kinds read: a
// finiteness test and a truncation that stays defined for any finite value.
#pragma once

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace w::detail {

inline bool finite_point(const Eigen::Vector2f& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// v truncated towards zero after clamping to [-margin, size + margin]: past the margin every
// position reads the same (empty or border) patch, and the conversion to int cannot overflow.
inline int truncated_coordinate(float v, int size, float margin) {
    return int(std::clamp(v, -margin, float(size) + margin));
}

}  // namespace w::detail
