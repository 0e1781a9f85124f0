// Rotation-matrix helpers shared by the pose decoders and the exported coordinate functions.
// Matrices are nine doubles row by row; quaternions x, y, z, w.
#pragma once

#include <array>

namespace FqSlam::detail {

// The trace branch is taken when the trace is >= 0 (`traceBranchAtZero`, the pose decoders) or
// > 0 (convert_to_quaternion); otherwise the branch of the largest diagonal element (ties keep
// the earlier one).
std::array<double, 4> matrixToQuaternion(const double* R, bool traceBranchAtZero);

// Angles about y, z and x, in that order, of R = Rz(z) Ry(y) Rx(x).
std::array<double, 3> matrixToAngles(const double* R);

// The rotation matrix of the quaternion (w, x, y, z); not normalised first.
std::array<double, 9> quaternionToMatrix(double w, double x, double y, double z);

}  // namespace FqSlam::detail
