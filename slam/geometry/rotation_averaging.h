// Single rotation averaging: the chordal mean of several estimates of one rotation.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <ostream>
#include <vector>

// The rotation nearest, in the Frobenius norm, to the sum of the inputs (U·Vᵀ of its SVD, with the
// last singular direction flipped when that has a negative determinant): it minimises the sum of
// squared Frobenius distances to the inputs. An empty list gives the identity, a single matrix comes
// back unchanged (not projected); a sum with a non-finite entry gives a NaN matrix. When verbose, the sum, its singular values, the result and its
// determinant are written to stream.
Eigen::Matrix3d linear_single_rotation_averaging(
    const std::vector<Eigen::Matrix3d, Eigen::aligned_allocator<Eigen::Matrix3d>>& rotations, bool verbose,
    std::ostream& stream);
