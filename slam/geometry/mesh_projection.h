// Triangle meshes between a depth sensor's image and 3-D space: meshes of vertices and of depth
// pixels, the sensor's projection functions, and the frame changes and normals of such meshes.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace fq {

struct PixelXYD {
    std::int32_t column = 0;
    std::int32_t row = 0;
    double depth = 0.0;  // metres
};

struct MeshXYD {
    std::vector<PixelXYD> pixels;
    std::vector<Eigen::Vector3i> triangles;
};

struct MeshXYZ {
    std::vector<Eigen::Vector3d> vertices;
    std::vector<Eigen::Vector3i> triangles;
    std::vector<Eigen::Vector3d> vertexNormals;
    std::vector<Eigen::Vector3d> faceNormals;
    Transform_<double> transformA;
    Transform_<double> transformB;
    // Carried unchanged through the frame changes; no operation here interprets them.
    std::int32_t carriedInt = 0;
    double carriedDouble = std::numeric_limits<double>::max();
    std::uint64_t carriedWord = 0;
    // Not carried by the frame changes.
    std::vector<std::uint64_t> extraValues;
};

struct DepthSensor {
    std::int32_t id = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double minDepth = 0.0;  // metres
    double maxDepth = 0.0;
    // Sensor frame point → pixel with its depth, and back.
    std::function<PixelXYD(const Eigen::Vector3d&)> project;
    std::function<Eigen::Vector3d(const PixelXYD&)> raytrace;
};

// A depth image over memory it does not own: width × height floats, row-major, metres.
template <typename T>
struct Table {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const T* data = nullptr;
};

// Sum of the face normals of each vertex's triangles, normalised (a vertex of no triangle stays
// zero). Throws std::out_of_range for a triangle index outside the vertices or a triangle
// without its face normal.
std::vector<Eigen::Vector3d> compute_vertex_normals(const MeshXYZ& mesh);

// Vertices and normals moved by A·B; both recorded transforms become A.
MeshXYZ from_sensor_to_world_frame(const MeshXYZ& mesh, const Transform_<double>& A, const Transform_<double>& B);
// The inverse move; transformB becomes A, transformA stays the identity.
MeshXYZ from_world_to_sensor_frame(const MeshXYZ& mesh, const Transform_<double>& A, const Transform_<double>& B);

// One pixel per vertex: vertices outside [minDepth, maxDepth] or off the image give (0, 0, 0).
// A triangle index outside the vertices throws std::out_of_range before anything is projected.
MeshXYD project(const MeshXYZ& mesh, const DepthSensor& sensor);
// The pixels back to 3-D with normals turned toward the sensor (a triangle facing away has its
// last two indices swapped). A triangle index outside the pixels throws std::out_of_range.
MeshXYZ raytrace(const MeshXYD& mesh, const DepthSensor& sensor, const Transform_<double>& T);
// The vertices of every pixel with a depth strictly inside (minDepth, maxDepth). Negative sizes,
// or a null data with a non-zero size, throw std::invalid_argument.
MeshXYZ raytrace(const Table<float>& depth, const DepthSensor& sensor, const Transform_<double>& T);

}  // namespace fq
