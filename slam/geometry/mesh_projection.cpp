/*
 * Converts triangle meshes between depth pixels and 3-D points and moves them between frames.
 * Vertex order is kept when a mesh is projected, raytraced or moved, so triangle indices stay
 * valid across the conversions. Raytracing a pixel mesh also builds normals: face normals come
 * from the geometry, vertex normals from those, and the stored face normals are then replaced by
 * averages of the vertex normals. The depth-image overload of raytrace yields loose vertices
 * without triangles or normals.
 */
#include "slam/geometry/mesh_projection.h"

#include <Eigen/Geometry>

#include <stdexcept>
#include <string>

namespace fq {
namespace {

// Runs before any vertex is addressed through a triangle. The prefix in what names the public
// function in the message, as in "fq::project: triangle 4 index 9 outside 8 vertices".
void checkTriangles(const std::vector<Eigen::Vector3i>& triangles, std::size_t vertexCount, const char* what) {
    for (std::size_t i = 0; i < triangles.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const int index = triangles[i][c];
            if (index < 0 || std::size_t(index) >= vertexCount)
                throw std::out_of_range(std::string(what) + ": triangle " + std::to_string(i) + " index " +
                                        std::to_string(index) + " outside " + std::to_string(vertexCount) +
                                        " vertices");
        }
}

// Starts the result of a frame change with what does not depend on the frame. Vertices, normals
// and transforms are left at their defaults for the caller to fill.
MeshXYZ carried(const MeshXYZ& mesh) {
    MeshXYZ out;
    out.triangles = mesh.triangles;
    out.carriedInt = mesh.carriedInt;
    out.carriedDouble = mesh.carriedDouble;
    out.carriedWord = mesh.carriedWord;
    return out;
}

}  // namespace

std::vector<Eigen::Vector3d> compute_vertex_normals(const MeshXYZ& mesh) {
    checkTriangles(mesh.triangles, mesh.vertices.size(), "fq::compute_vertex_normals");
    // Surplus face normals are accepted; only the first triangles.size() entries are read.
    if (mesh.faceNormals.size() < mesh.triangles.size())
        throw std::out_of_range("fq::compute_vertex_normals: " + std::to_string(mesh.faceNormals.size()) +
                                " face normals for " + std::to_string(mesh.triangles.size()) + " triangles");
    std::vector<Eigen::Vector3d> normals(mesh.vertices.size(), Eigen::Vector3d::Zero());
    // Each face counts equally when its normal has unit length, whatever the triangle's area; a
    // zero normal adds nothing.
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
        for (int c = 0; c < 3; ++c) normals[std::size_t(mesh.triangles[i][c])] += mesh.faceNormals[i];
    // Normals that cancel out exactly stay zero, as dividing by their length would give NaN.
    for (Eigen::Vector3d& n : normals)
        if (n.squaredNorm() > 0.0) n /= n.norm();
    return normals;
}

MeshXYZ from_sensor_to_world_frame(const MeshXYZ& mesh, const Transform_<double>& A, const Transform_<double>& B) {
    const Transform_<double> T = w::from_coordinate_system_of(A, B);
    MeshXYZ out = carried(mesh);
    out.vertices.reserve(mesh.vertices.size());
    for (const Eigen::Vector3d& p : mesh.vertices) out.vertices.push_back(T.R * p + T.t);
    // Normals are directions, so they are rotated but not translated.
    for (const Eigen::Vector3d& n : mesh.vertexNormals) out.vertexNormals.push_back(T.R * n);
    for (const Eigen::Vector3d& n : mesh.faceNormals) out.faceNormals.push_back(T.R * n);
    out.transformA = A;
    out.transformB = A;
    return out;
}

MeshXYZ from_world_to_sensor_frame(const MeshXYZ& mesh, const Transform_<double>& A, const Transform_<double>& B) {
    const Transform_<double> T = w::from_coordinate_system_of(A, B);
    // For a rotation the transpose is the inverse, so Rt·(p − t) undoes the R·p + t of
    // from_sensor_to_world_frame.
    const Eigen::Matrix3d Rt = T.R.transpose();
    MeshXYZ out = carried(mesh);
    out.vertices.reserve(mesh.vertices.size());
    for (const Eigen::Vector3d& p : mesh.vertices) out.vertices.push_back(Rt * (p - T.t));
    for (const Eigen::Vector3d& n : mesh.vertexNormals) out.vertexNormals.push_back(Rt * n);
    for (const Eigen::Vector3d& n : mesh.faceNormals) out.faceNormals.push_back(Rt * n);
    out.transformB = A;
    return out;
}

MeshXYD project(const MeshXYZ& mesh, const DepthSensor& sensor) {
    checkTriangles(mesh.triangles, mesh.vertices.size(), "fq::project");
    MeshXYD out;
    out.triangles = mesh.triangles;
    out.pixels.reserve(mesh.vertices.size());
    for (const Eigen::Vector3d& p : mesh.vertices) {
        // A rejected vertex still gets this placeholder, because dropping it would shift the later
        // pixels away from their triangle indices.
        PixelXYD pixel{0, 0, 0.0};
        // Both depth limits are inclusive: with a range of 0.4 to 5, a z of 5 is projected and 5.1
        // is not. The sensor's function is not called for a depth outside the range.
        if (!(p.z() < sensor.minDepth) && !(p.z() > sensor.maxDepth)) {
            const PixelXYD q = sensor.project(p);
            if (q.column >= 0 && q.column < sensor.width && q.row >= 0 && q.row < sensor.height) pixel = q;
        }
        out.pixels.push_back(pixel);
    }
    return out;
}

MeshXYZ raytrace(const MeshXYD& mesh, const DepthSensor& sensor, const Transform_<double>& T) {
    checkTriangles(mesh.triangles, mesh.pixels.size(), "fq::raytrace");
    MeshXYZ out;
    out.triangles = mesh.triangles;
    out.vertices.reserve(mesh.pixels.size());
    for (const PixelXYD& pixel : mesh.pixels) out.vertices.push_back(sensor.raytrace(pixel));
    out.faceNormals.reserve(out.triangles.size());
    for (Eigen::Vector3i& tri : out.triangles) {
        const Eigen::Vector3d& P0 = out.vertices[std::size_t(tri[0])];
        const Eigen::Vector3d& P1 = out.vertices[std::size_t(tri[1])];
        const Eigen::Vector3d& P2 = out.vertices[std::size_t(tri[2])];
        // Coincident or collinear corners give a zero cross product, which is kept as a zero
        // normal.
        Eigen::Vector3d n = (P1 - P0).cross(P2 - P0);
        if (n.squaredNorm() > 0.0) n /= n.norm();
        // The sensor sits at the origin, so a positive dot product means the normal points away
        // from it. For (0,0,2), (1,0,2), (0,1,2) the normal is (0,0,1) and the product 2, so it
        // becomes (0,0,−1). Swapping two corners keeps the winding in agreement with the flipped
        // normal.
        if (n.dot(P0) > 0.0) {
            n = -n;
            std::swap(tri[1], tri[2]);
        }
        out.faceNormals.push_back(n);
    }
    // Needs the geometric face normals of the whole mesh, so it must run before the loop below
    // overwrites them.
    out.vertexNormals = compute_vertex_normals(out);
    for (std::size_t i = 0; i < out.triangles.size(); ++i) {
        const Eigen::Vector3i& tri = out.triangles[i];
        // The mean is not normalised again, so a stored face normal is shorter than one where its
        // vertex normals diverge.
        out.faceNormals[i] = (out.vertexNormals[std::size_t(tri[0])] + out.vertexNormals[std::size_t(tri[1])] +
                              out.vertexNormals[std::size_t(tri[2])]) /
                             3.0;
    }
    out.transformA = T;
    out.transformB = T;
    return out;
}

MeshXYZ raytrace(const Table<float>& depth, const DepthSensor& sensor, const Transform_<double>& T) {
    if (depth.width < 0 || depth.height < 0)
        throw std::invalid_argument("fq::raytrace: negative depth image size");
    const std::size_t n = std::size_t(depth.width) * std::size_t(depth.height);
    if (n > 0 && !depth.data) throw std::invalid_argument("fq::raytrace: depth image without data");
    MeshXYZ out;
    // The limits are narrowed to float so that the comparison uses the precision of the image.
    const float lo = float(sensor.minDepth);
    const float hi = float(sensor.maxDepth);
    for (std::size_t i = 0; i < n; ++i) {
        const float d = depth.data[i];
        // The negated form also skips NaN depths. Skipped pixels leave no gap, so a vertex's
        // position in the result does not tell its pixel.
        if (!(d > lo && d < hi)) continue;
        // In an image 640 wide, i = 1283 is column 3 of row 2. A zero width makes n zero, so this
        // division is not reached.
        const PixelXYD pixel{std::int32_t(i % std::size_t(depth.width)), std::int32_t(i / std::size_t(depth.width)),
                             double(d)};
        out.vertices.push_back(sensor.raytrace(pixel));
    }
    out.transformA = T;
    out.transformB = T;
    return out;
}

}  // namespace fq
