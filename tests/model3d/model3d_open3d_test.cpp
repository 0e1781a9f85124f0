// STL and text meshes read by the project's parsers against Open3D's readers (duplicate vertices
// merged and degenerate triangles removed, compared as sets), and the vertex index against
// Open3D's kd-tree.
#include "slam/model3d/model3d.h"

#include "tests/model3d/mesh_files.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>
#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>

namespace {

using Point = std::array<double, 3>;
using Triangle = std::array<Point, 3>;

// Vertices and triangles as sets; a triangle is rotated to start at its smallest corner, so its
// orientation is kept.
struct MeshSets {
    // A set hides repeated points, so equality of the sets alone would not show a vertex that was
    // left unmerged; the counts below do.
    std::set<Point> vertices;
    // A multiset, because the same triangle may legitimately occur twice and both sides must then
    // hold it twice.
    std::multiset<Triangle> triangles;
    std::size_t vertex_count = 0, triangle_count = 0;
};

// Corners compare lexicographically by x, y, z. Rotation keeps the cyclic order, so (b, c, a) and
// (a, b, c) become equal when a is smallest, while the flipped (a, c, b) stays different.
Triangle canonical(Point a, Point b, Point c) {
    Triangle t{a, b, c};
    const auto m = std::min_element(t.begin(), t.end()) - t.begin();
    std::rotate(t.begin(), t.begin() + m, t.end());
    return t;
}

// Triangles are stored by corner coordinates instead of indices, so the two readers may number
// their vertices differently. The checked access throws on an index outside the vertices.
MeshSets ours(const w::Container3D& mesh) {
    MeshSets s;
    const auto at = [&](int i) {
        const Eigen::Vector3d& v = mesh.vertices.at(std::size_t(i));
        return Point{v.x(), v.y(), v.z()};
    };
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) s.vertices.insert(at(int(i)));
    for (const auto& [a, b, c] : mesh.triangles) s.triangles.insert(canonical(at(a), at(b), at(c)));
    s.vertex_count = mesh.vertices.size();
    s.triangle_count = mesh.triangles.size();
    return s;
}

// divide brings Open3D's coordinates to the unit of the project's loader: 1000 for STL, read as
// millimetres and kept in metres, and 1 for text meshes.
MeshSets open3d_reading(const std::string& path, double divide) {
    open3d::geometry::TriangleMesh m;
    EXPECT_TRUE(open3d::io::ReadTriangleMesh(path, m)) << path;
    // Merging must come first: degenerate triangles are recognised by repeated vertex indices, and
    // two equal corners of a facet share an index only once duplicates are merged.
    m.RemoveDuplicatedVertices();
    m.RemoveDegenerateTriangles();
    MeshSets s;
    const auto at = [&](int i) {
        // The sets are compared exactly, so this division has to round to the very doubles the
        // loader stores; multiplying by 0.001 could differ in the last bit.
        const Eigen::Vector3d v = m.vertices_.at(std::size_t(i)) / divide;
        return Point{v.x(), v.y(), v.z()};
    };
    for (std::size_t i = 0; i < m.vertices_.size(); ++i) s.vertices.insert(at(int(i)));
    for (const auto& t : m.triangles_) s.triangles.insert(canonical(at(t[0]), at(t[1]), at(t[2])));
    s.vertex_count = m.vertices_.size();
    s.triangle_count = m.triangles_.size();
    return s;
}

// Non-fatal checks, so a mismatch reports counts and contents together and the remaining files are
// still compared.
void expect_same(const MeshSets& a, const MeshSets& b, const std::string& what) {
    EXPECT_EQ(a.vertex_count, b.vertex_count) << what;
    EXPECT_EQ(a.triangle_count, b.triangle_count) << what;
    EXPECT_TRUE(a.vertices == b.vertices) << what;
    EXPECT_TRUE(a.triangles == b.triangles) << what;
}

TEST(Model3dAgainstOpen3d, StlFilesGiveOpen3dsMergedMesh) {
    wq::test::TestFolder folder;
    std::vector<wq::test::Facet> degenerate = wq::test::cube_facets(25.5f);
    // Placed second, between valid facets, so that dropping it shifts the triangles behind it. Its
    // points (1, 2, 3) and (4, 5, 6) belong to no other facet and remain as unused vertices on
    // both sides.
    degenerate.insert(degenerate.begin() + 1, wq::test::Facet{{0, 0, 1}, {{{1, 2, 3}, {1, 2, 3}, {4, 5, 6}}}});
    struct Case {
        const char* name;
        std::vector<wq::test::Facet> facets;
    };
    const Case cases[] = {
        {"cube", wq::test::cube_facets(12.25f)},
        {"sphere", wq::test::sphere_facets(50, 50, 80.3f, {3.5f, -2.0f, 10.0f})},  // 5000 facets, poles collapse
        {"degenerate", degenerate},
    };
    for (const Case& c : cases) {
        // Both encodings of the same facets are compared, so an error in either parser shows up
        // under its own file name.
        for (bool binary : {true, false}) {
            const std::string path = binary ? folder.write(std::string(c.name) + "_b.stl", wq::test::binary_stl(c.facets))
                                            : folder.write(std::string(c.name) + "_a.stl", wq::test::ascii_stl(c.facets));
            w::Container3D mesh;
            ASSERT_TRUE(w::load_fq_stl(mesh, path));
            expect_same(ours(mesh), open3d_reading(path, 1000.0), path);
        }
    }
}

TEST(Model3dAgainstOpen3d, TextMeshesGiveOpen3dsObjMesh) {
    wq::test::TestFolder folder;
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> U(-2, 2);
    std::ostringstream text;
    // 17 significant digits are enough to write any double so that it reads back unchanged.
    text.precision(17);
    const int n = 200;
    // Coordinates on a grid of 2⁻¹⁰, which Open3D's single-precision OBJ reading keeps exactly.
    const auto grid = [&] { return std::round(U(rng) * 1024) / 1024; };
    for (int i = 0; i < n; ++i) text << "v " << grid() << ' ' << grid() << ' ' << grid() << '\n';
    for (int i = 1; i + 2 <= n; i += 3) text << "f " << i << ' ' << i + 1 << ' ' << i + 2 << '\n';  // every vertex used
    std::uniform_int_distribution<int> I(1, n);
    for (int t = 0; t < 300; ++t) {
        int a = I(rng), b = I(rng), c = I(rng);
        // Triangles that repeat an index are left out because the two sides treat them
        // differently: load_fq keeps them, while open3d_reading removes them.
        if (a == b || b == c || a == c) continue;
        // Mixes the three word forms n, n/t and n//m in one face; only the number before the first
        // slash selects the vertex.
        text << "f " << a << ' ' << b << '/' << b << ' ' << c << "//" << c << '\n';
    }
    const std::string path = folder.write("random.obj", text.str());
    w::Container3D mesh;
    ASSERT_TRUE(w::load_fq(mesh, path));
    expect_same(ours(mesh), open3d_reading(path, 1.0), path);
}

TEST(Model3dAgainstOpen3d, NearestVertexAgreesWithOpen3dsKdTree) {
    wq::test::TestFolder folder;
    const std::string path = folder.write("sphere.stl", wq::test::binary_stl(wq::test::sphere_facets(40, 60, 90.0f)));
    w::Model3D model;
    ASSERT_TRUE(w::load3(model, path, ""));
    open3d::geometry::PointCloud cloud;
    // Taken from the loaded model, not from the file, because load3 moves the vertices to their
    // centroid; both searches then see the same points in the same order, so their indices can be
    // compared.
    cloud.points_.assign(model.mesh->vertices.begin(), model.mesh->vertices.end());
    const open3d::geometry::KDTreeFlann tree(cloud);
    std::mt19937 rng(6);
    // The sphere has a radius of 0.09 m, so a cube of ±0.12 m yields queries both inside and
    // outside it.
    std::uniform_real_distribution<double> U(-0.12, 0.12);
    std::vector<int> index;
    std::vector<double> d2;
    for (int q = 0; q < 2000; ++q) {
        const Eigen::Vector3d p(U(rng), U(rng), U(rng));
        const auto [i, d] = model.flann(p);
        ASSERT_EQ(tree.SearchKNN(p, 1, index, d2), 1);
        // SearchKNN returns squared distances, hence the root.
        EXPECT_NEAR(d, std::sqrt(d2[0]), 1e-12);
        // Either index is accepted on a tie, provided the model's vertex really lies at the
        // reported distance.
        if (std::size_t(index[0]) != i) EXPECT_NEAR((model.mesh->vertices[i] - p).norm(), d, 1e-12);  // a tie
    }
}

}  // namespace
