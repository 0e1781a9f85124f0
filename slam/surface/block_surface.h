// sr::Surface, the mesh of one block of voxels as the meshing worker keeps it (held by shared
// handle, keyed by the block number).
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

namespace sr {

struct Surface {
    // World frame, metres; normals one per vertex.
    std::vector<Eigen::Vector3f> vertices;
    std::vector<Eigen::Vector3f> normals;
    std::vector<Eigen::Matrix<std::uint32_t, 3, 1>> triangles;
    // When textured: corner j of triangle t at 3t + j (textured meshes give each triangle its own
    // vertices); empty otherwise.
    std::vector<Eigen::Vector2f> textureCoordinates;
    std::int32_t textureWidth = 0;
    std::int32_t textureHeight = 0;
    // textureWidth × textureHeight texels, R, G, B, A, rows from the top.
    std::shared_ptr<std::uint8_t[]> texture;
    Eigen::Vector3f center = Eigen::Vector3f::Zero();
};

}  // namespace sr
