// w::Model3D: a rigid triangle mesh read from an STL or a text mesh file, centred, placed in the
// common frame by a pose and a scale, indexed by a kd-tree and asked for distances to points.
#pragma once

#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/StdVector>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace w {

using Vertices3d = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

// A raw mesh in its file's unit. Read from STL, normals hold one normal per vertex; read from a
// text file, a second copy of every vertex.
struct Container3D {
    Vertices3d vertices;
    Vertices3d normals;
    std::vector<std::tuple<int, int, int>> triangles;  // 0-based indices into vertices
};

// The vertex coordinates flat in vertex order and the index's matrix view of them
// (slam/model3d/flann3d_index.h).
struct VertexBuffer;
template <class T>
class Flann3dIndex;

// Copies share meshes, buffer and index. Queries are const and may run in parallel on a model
// nobody modifies; loading, apply_scale, genere_index, update_size, rescale and pose changes must
// not overlap queries or each other.
struct Model3D {
    fq::Transform_<double> pose;  // model to common frame
    double scale_factor = 0.0;    // a mesh point m stands at scale_factor·m in model coordinates
    double diameter = 0.0;        // largest distance between two vertices of mesh, mesh units
    boost::shared_ptr<Container3D> mesh;
    boost::shared_ptr<Container3D> dmesh;
    boost::shared_ptr<VertexBuffer> vertex_buffer;
    boost::shared_ptr<Flann3dIndex<double>> index;

    // Vertex i of mesh (dmesh) in the common frame; std::out_of_range for an index outside it.
    Eigen::Vector3d vertex(std::size_t i) const;
    Eigen::Vector3d dvertex(std::size_t i) const;
    // The nearest vertex of mesh to the common-frame point p by the kd-tree, and its distance in
    // common-frame units. std::logic_error without an index.
    std::pair<std::size_t, double> flann(const Eigen::Vector3d& p) const;
    // The same by scanning every vertex (the lowest index among equals), the distance in mesh
    // units; (SIZE_MAX, DBL_MAX) without vertices.
    std::pair<std::size_t, double> nearest(const Eigen::Vector3d& p) const;
    // (e1·P1 + e2·P2 + e3·P3)/(e1 + e2 + e3) of the three vertices nearest to q, ei their
    // distances: the weights grow with the distance. q and the result in mesh units and axes.
    // These and the distances built on them throw std::out_of_range with fewer than 3 vertices.
    Eigen::Vector3d barycenter(const Eigen::Vector3d& q) const;
    // |barycenter(q) − q|·scale_factor with q = p in mesh units.
    double distance(const Eigen::Vector3d& p) const;
    std::pair<double, bool> distance(const Eigen::Vector3d& p, double factor) const;
    // |scale_factor·v_i − p| in model axes; std::out_of_range outside the vertices.
    double distance(const Eigen::Vector3d& p, std::size_t i) const;
    // distance(p); i has no effect.
    double distance_barycenter(const Eigen::Vector3d& p, std::size_t i) const;
    // Distance from p to the plane through its three nearest vertices, in common-frame units;
    // std::out_of_range for k < 3.
    double face_distance(const Eigen::Vector3d& p, std::size_t k) const;

    double scale() const { return scale_factor; }
    double size() const { return diameter * scale_factor; }
    void rescale(double s) { scale_factor = s; }
    // diameter of mesh recomputed exactly, scale_factor 1.
    void update_size();
    // Prints " apply_scale with " and f on standard output, multiplies both meshes' vertices by f,
    // then update_size and genere_index.
    void apply_scale(double f);
    // A new buffer and a one-tree index over mesh's vertices (none for a mesh without vertices).
    void genere_index();

private:
    Eigen::Vector3d in_mesh_units(const Eigen::Vector3d& p) const;
    void knn(const Eigen::Vector3d& q, std::size_t k, std::vector<int>& indices, std::vector<double>& d2) const;
};

// The largest distance between two of the vertices (0 for fewer than two), exactly as comparing
// every pair would give it.
double mesh_diameter(const Vertices3d& vertices);

// Loads both meshes of the model: STL (millimetres, divided by 1000) when the first path ends in
// ".stl", text meshes otherwise, the first path deciding for both; an empty or unopenable second
// path loads the first file again. Both are centred on the first mesh's centroid, then the size
// and the index are built. On any failure (false, or an STL std::runtime_error) the model is
// exactly as before; a first mesh without vertices fails too.
bool load3(Model3D& model, std::string file1, std::string file2);
// Appends a text mesh file: "v x y z" vertices, "f a b c" faces (the first digit run of each word,
// 1-based), "s" and its word passed over, every other token ignored. False (one ERROR line naming
// the file and the fault) for an unopenable file, an unparsable or truncated record, or a face
// index outside the vertices; the mesh is then unchanged.
bool load_fq(Container3D& mesh, std::string path);
// Appends an STL file (read_stl_file), vertices divided by 1000; a vertex keeps the normal of the
// last triangle t that uses it, normal t being the file's t-th facet normal.
bool load_fq_stl(Container3D& mesh, std::string path);

}  // namespace w

// The process-wide model, created empty on first use (thread-safe).
w::Model3D& fqslam_get_model3d();
