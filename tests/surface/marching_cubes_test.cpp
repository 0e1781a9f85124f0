/*
 * Checks the triangulation of a single cell case by case, then whole surfaces built from many
 * cells. Small cells get their corner values from cornerField and are compared with the corner and
 * edge tables written out here. For whole surfaces, meshCells runs a distance field over a grid
 * into one TestMesh; its area, volume, topology and normals are then compared with formulas and
 * with VTK on the same grid. Welding the mesh by exact position works only because neighbouring
 * cells give bit-identical vertices, which has a test of its own.
 */
#include "slam/surface/block_surface.h"
#include "slam/surface/marching_cubes.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkMarchingCubes.h>
#include <vtkMassProperties.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

// A mesh of the test's own: the triangulation only needs the three lists.
struct TestMesh {
    // Vertices are not shared between triangles: a triangle appends three of its own, so there are
    // three times as many vertices as triangles. normals runs parallel to this list.
    std::vector<Eigen::Vector3f> vertices;
    std::vector<Eigen::Vector3f> normals;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

// The corner table written out: corner k's (x, y, z), 0 for lo and 1 for hi.
const int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}};
// The two corners of each edge. Edges 0 to 3 run round the face y = lo, 4 to 7 round y = hi, and 8
// to 11 join the two faces. Edge e is bit e in the edge masks below.
const int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

Eigen::Vector3f cornerPoint(int k) { return Eigen::Vector3f(kCorner[k][0], kCorner[k][1], kCorner[k][2]); }

// The function of a unit cell with given corner values; the vector is the corner's own position.
sr::CellFunctionVect3f cornerField(const std::array<float, 8>& values) {
    // The values are captured by copy, so the function may outlive the array it was made from.
    // Comparing positions exactly is fine, because the cell's corners are made of the exact
    // numbers 0 and 1. Any other position is reported as a failure, which also shows that the
    // function is evaluated at corners only.
    return [values](const Eigen::Vector3f& p) {
        for (int k = 0; k < 8; ++k)
            if (p == cornerPoint(k)) return std::make_tuple(p, p, values[k]);
        ADD_FAILURE() << "evaluated at a point that is no corner";
        return std::make_tuple(p, p, 0.0f);
    };
}

// Names the edge a vertex lies on, or -1. It needs crossings at the exact middle, as values of -1
// and 1 give at iso 0. No two midpoints are closer than about 0.7, so at most one edge matches.
int edgeOfMidpoint(const Eigen::Vector3f& p) {
    for (int e = 0; e < 12; ++e)
        if ((p - 0.5f * (cornerPoint(kEdge[e][0]) + cornerPoint(kEdge[e][1]))).norm() < 1e-6f) return e;
    return -1;
}

const Eigen::Vector3f kLo(0, 0, 0), kHi(1, 1, 1);

// Every case with corner values ±1 (iso 0): the triangles use exactly the edges whose corners lie
// on different sides, and each triangle faces away from the corners below the iso level (summed
// over the three edges it crosses), so the whole table is wound one way.
TEST(MarchingCubes, EveryCaseUsesTheCrossedEdgesAndOneWinding) {
    for (int c = 0; c < 256; ++c) {
        std::array<float, 8> values;
        // Bit k of the case number set means that corner k is below the iso level: case 3 puts
        // corners 0 and 1 at -1 and the other six at 1.
        for (int k = 0; k < 8; ++k) values[k] = (c >> k & 1) ? -1.0f : 1.0f;
        int crossed = 0;
        // An edge is crossed when the bits of its two corners differ. For case 1 these are edges
        // 0, 3 and 8, so the mask is 1 + 8 + 256 = 265.
        for (int e = 0; e < 12; ++e)
            if (((c >> kEdge[e][0]) & 1) != ((c >> kEdge[e][1]) & 1)) crossed |= 1 << e;
        EXPECT_EQ(sr::marching_cubes::edgeTable[c], crossed) << "case " << c;

        TestMesh mesh;
        sr::triangulateVect3f(mesh, cornerField(values), 0.0f, kLo, kHi);
        ASSERT_EQ(mesh.vertices.size(), 3 * mesh.triangles.size());
        ASSERT_EQ(mesh.normals.size(), mesh.vertices.size());
        if (c == 0 || c == 255) {
            EXPECT_TRUE(mesh.triangles.empty());
        }
        int used = 0;
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
            const auto& tri = mesh.triangles[t];
            EXPECT_EQ(tri, (std::array<std::uint32_t, 3>{std::uint32_t(3 * t), std::uint32_t(3 * t + 1),
                                                          std::uint32_t(3 * t + 2)}));
            const Eigen::Vector3f& a = mesh.vertices[tri[0]];
            // The cross product gives the side the triangle faces by its vertex order. In case 1
            // it is (0.25, 0.25, 0.25), and the three crossed edges add 0.25 each, so facing is
            // 0.75. The opposite winding would give -0.75.
            const Eigen::Vector3f n = (mesh.vertices[tri[1]] - a).cross(mesh.vertices[tri[2]] - a);
            float facing = 0.0f;
            for (std::uint32_t v : tri) {
                const int e = edgeOfMidpoint(mesh.vertices[v]);
                ASSERT_GE(e, 0) << "case " << c;
                used |= 1 << e;
                // The vector of a midpoint is the mean of its corners' positions.
                EXPECT_EQ(mesh.normals[v], mesh.vertices[v]);
                // The set bit tells which end of the edge is below; the difference above - below
                // then points out of the low region.
                const int below = (c >> kEdge[e][0] & 1) ? kEdge[e][0] : kEdge[e][1];
                const int above = below == kEdge[e][0] ? kEdge[e][1] : kEdge[e][0];
                facing += n.dot(cornerPoint(above) - cornerPoint(below));
            }
            EXPECT_GT(facing, 0.0f) << "case " << c << " triangle " << t;
        }
        // Equality works both ways: no triangle uses an edge that is not crossed, and no crossed
        // edge is left without a vertex, which would be a hole in the surface.
        EXPECT_EQ(used, crossed) << "case " << c;
    }
}

TEST(MarchingCubes, CasesOneAndThreeByHand) {
    // Naming Vector3f evaluates the sum before returning. A bare Eigen expression would still
    // refer to the temporary corner points, which are gone by then.
    const auto mid = [](int a, int b) { return Eigen::Vector3f(0.5f * (cornerPoint(a) + cornerPoint(b))); };
    TestMesh mesh;
    mesh.vertices.assign(2, Eigen::Vector3f::Zero());  // appends after what the mesh holds
    mesh.normals.assign(2, Eigen::Vector3f::Zero());
    sr::triangulateVect3f(mesh, cornerField({-1, 1, 1, 1, 1, 1, 1, 1}), 0.0f, kLo, kHi);
    ASSERT_EQ(mesh.triangles.size(), 1u);
    EXPECT_EQ(mesh.triangles[0], (std::array<std::uint32_t, 3>{2, 3, 4}));
    EXPECT_EQ(mesh.vertices[2], mid(0, 1));  // edge 0
    EXPECT_EQ(mesh.vertices[3], mid(0, 4));  // edge 8
    EXPECT_EQ(mesh.vertices[4], mid(3, 0));  // edge 3

    TestMesh three;
    // Corners 0 and 1 below cross edges 1, 3, 8 and 9. The four points form a quad, split along
    // the diagonal between edges 1 and 8, whose two vertices therefore appear twice in the list.
    sr::triangulateVect3f(three, cornerField({-1, -1, 1, 1, 1, 1, 1, 1}), 0.0f, kLo, kHi);
    ASSERT_EQ(three.triangles.size(), 2u);
    const std::vector<Eigen::Vector3f> expected = {mid(1, 2), mid(0, 4), mid(3, 0), mid(1, 5), mid(0, 4), mid(1, 2)};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(three.vertices[i], expected[i]) << i;
}

// Values at or near the iso level, signed zeros and NaN: how many triangles, and where the vertex
// of edge 0 lands when there is one.
TEST(MarchingCubes, NearIsoZeroAndNanRows) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* what;
        float iso;
        std::array<float, 8> values;
        std::size_t triangles;
        // Not looked at when the row expects no triangle.
        float edge0x;  // x of the first vertex, when there is a triangle
    };
    // A value within 1e-5 of the iso level is replaced by 1e-5 with the value's own sign. At iso 0
    // a corner at -0 becomes -1e-5, which puts the crossing at 1e-5 / (1 + 1e-5). At iso 0.5 a
    // corner at 0.5 becomes +1e-5, far below the level, so the crossing moves to about 0.499995. A
    // NaN drops the whole cell, even at corner 7, which touches none of the edges that case 1
    // uses.
    const Row rows[] = {
        {"corner 0 at +0 counts as above", 0.0f, {0.0f, 1, 1, 1, 1, 1, 1, 1}, 0, 0},
        {"corner 0 at -0 counts as below", 0.0f, {-0.0f, 1, 1, 1, 1, 1, 1, 1}, 1, 1e-5f / (1 + 1e-5f)},
        {"within 1e-5 above", 0.0f, {5e-6f, 1, 1, 1, 1, 1, 1, 1}, 0, 0},
        {"within 1e-5 below becomes -1e-5", 0.0f, {-5e-6f, 1, 1, 1, 1, 1, 1, 1}, 1, 1e-5f / (1 + 1e-5f)},
        {"replacement ignores the iso level", 0.5f, {0.5f, 1, 1, 1, 1, 1, 1, 1}, 1, (0.5f - 1e-5f) / (1 - 1e-5f)},
        {"NaN at corner 0", 0.0f, {nan, 1, 1, 1, 1, 1, 1, 1}, 0, 0},
        {"NaN at corner 7 of case 1", 0.0f, {-1, 1, 1, 1, 1, 1, 1, nan}, 0, 0},
        {"all below", 0.0f, {-1, -1, -1, -1, -1, -1, -1, -1}, 0, 0},
        {"all above", 0.0f, {2, 2, 2, 2, 2, 2, 2, 2}, 0, 0},
    };
    for (const Row& row : rows) {
        int calls = 0;
        const auto field = cornerField(row.values);
        TestMesh mesh;
        sr::triangulateVect3f(
            mesh,
            [&](const Eigen::Vector3f& p) {
                ++calls;
                return field(p);
            },
            row.iso, kLo, kHi);
        // Eight evaluations, one per corner's worth, also when the cell gives no triangle or holds
        // a NaN. The function may be costly, so nothing is evaluated again for the crossings.
        EXPECT_EQ(calls, 8) << row.what;
        ASSERT_EQ(mesh.triangles.size(), row.triangles) << row.what;
        if (row.triangles) {
            EXPECT_FLOAT_EQ(mesh.vertices[0].x(), row.edge0x) << row.what;
        }
    }
}

TEST(MarchingCubes, EmptyFunctionThrowsBeforeOutput) {
    TestMesh mesh;
    // Calling an empty std::function throws std::bad_function_call. Both forms must let it pass
    // before they append anything to the mesh.
    EXPECT_THROW(sr::triangulateVect3f(mesh, sr::CellFunctionVect3f{}, 0.0f, kLo, kHi), std::bad_function_call);
    EXPECT_THROW(sr::triangulate(mesh, sr::CellFunction{}, 0.0f, kLo, kHi), std::bad_function_call);
    EXPECT_TRUE(mesh.vertices.empty() && mesh.normals.empty() && mesh.triangles.empty());
}

// Positions the function moves out of the cell: the vector form drops those triangles, the plain
// form keeps them. Crossed edges that meet at one point drop the triangles that use both.
TEST(MarchingCubes, OutsideAndCoincidentVertices) {
    // Case 1 with its three crossings at z = 0, 0 and 0.5. The shift raises them to 0.75, 0.75 and
    // 1.25, so one vertex ends above the cell's top at z = 1.
    const std::array<float, 8> values = {-1, 1, 1, 1, 1, 1, 1, 1};
    const auto shifted = [&](const Eigen::Vector3f& p) {
        const auto [position, vector, value] = cornerField(values)(p);
        return std::make_tuple(Eigen::Vector3f(position + Eigen::Vector3f(0, 0, 0.75f)), vector, value);
    };
    TestMesh vect;
    sr::triangulateVect3f(vect, shifted, 0.0f, kLo, kHi);
    EXPECT_TRUE(vect.triangles.empty());
    TestMesh plain;
    sr::triangulate(
        plain,
        [&](const Eigen::Vector3f& p) {
            const auto [position, vector, value] = shifted(p);
            return std::make_tuple(position, value);
        },
        0.0f, kLo, kHi);
    ASSERT_EQ(plain.triangles.size(), 1u);
    EXPECT_FLOAT_EQ(plain.vertices[0].z(), 0.75f);
    // The plain form gets no vector from the function, so the normal it stores is zero.
    EXPECT_EQ(plain.normals[0], Eigen::Vector3f::Zero());

    // Corners 1 and 4 returned at corner 0's position: edges 0 and 8 of case 1 meet at one point.
    TestMesh collapsed;
    sr::triangulateVect3f(
        collapsed,
        [&](const Eigen::Vector3f& p) {
            auto [position, vector, value] = cornerField(values)(p);
            // Both ends of edges 0 and 8 now lie at the origin, so their crossings coincide
            // whatever the interpolation weight. The triangle has no area and no usable normal,
            // and is dropped.
            if (p == cornerPoint(1) || p == cornerPoint(4)) position = Eigen::Vector3f::Zero();
            return std::make_tuple(position, vector, value);
        },
        0.0f, kLo, kHi);
    EXPECT_TRUE(collapsed.triangles.empty());
}

// Two cells sharing the face x = hi, with the same samples at the shared corners: every vertex on
// that face is bit-identical in both, though the two cells walk the shared edges in opposite
// directions.
TEST(MarchingCubes, SharedEdgesGiveBitIdenticalVertices) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const Eigen::Vector3f lo(0.1f, 0.3f, -0.7f);
    const float h = 0.13f;
    int shared = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const Eigen::Vector3f n = Eigen::Vector3f(u(rng), u(rng), u(rng)).normalized();
        // Puts a point of the plane within 0.3 h of the shared face, so that many trials cross its
        // edges. The sine term below bends the surface, so values do not change linearly along an
        // edge.
        const Eigen::Vector3f c = lo + Eigen::Vector3f(h * (1 + 0.3f * u(rng)), 0.5f * h, 0.5f * h);
        const float q = 7.0f * u(rng);
        const sr::CellFunctionVect3f field = [&](const Eigen::Vector3f& p) {
            const float value = n.dot(p - c) + 0.01f * std::sin(q * p.y() + p.z());
            return std::make_tuple(p, Eigen::Vector3f(std::sin(p.x() * q), std::cos(p.y()), p.z() * p.z()), value);
        };
        TestMesh left, right;
        // Computed with the same additions as the left cell's upper corner. Both cells therefore
        // pass identical coordinates for the shared corners and get identical samples.
        const Eigen::Vector3f mid = lo + Eigen::Vector3f(h, 0, 0);
        sr::triangulateVect3f(left, field, 0.0f, lo, lo + Eigen::Vector3f::Constant(h));
        sr::triangulateVect3f(right, field, 0.0f, mid, mid + Eigen::Vector3f::Constant(h));
        for (std::size_t i = 0; i < left.vertices.size(); ++i) {
            // Exact comparison picks the vertices on the shared face; the others have no partner
            // in the right cell.
            if (left.vertices[i].x() != mid.x()) continue;
            bool found = false;
            // Compares the bits of position and normal. This is stricter than ==, which would
            // accept +0 for -0, a difference that welding by bits would not forgive.
            for (std::size_t j = 0; j < right.vertices.size() && !found; ++j)
                found = std::memcmp(left.vertices[i].data(), right.vertices[j].data(), sizeof(float) * 3) == 0 &&
                        std::memcmp(left.normals[i].data(), right.normals[j].data(), sizeof(float) * 3) == 0;
            EXPECT_TRUE(found) << "trial " << trial;
            ++shared;
        }
    }
    // Guards against a run in which hardly any surface met the shared face and the loop compared
    // nothing.
    EXPECT_GT(shared, 100);
}

// A signed-distance field on a regular grid, meshed cell by cell and by VTK.
struct Grid {
    Eigen::Vector3f origin;
    float spacing;
    int cells;
    // Each point comes from its indices and not from a running sum, so neighbouring cells compute
    // the same bits for a shared corner. The welding in topology() relies on that.
    Eigen::Vector3f point(int i, int j, int k) const {
        return origin + spacing * Eigen::Vector3f(float(i), float(j), float(k));
    }
};

struct Field {
    // Negative inside the body and positive outside. Inside is thus the side below iso 0, and the
    // triangles face outwards.
    std::function<float(const Eigen::Vector3f&)> distance;
    std::function<Eigen::Vector3f(const Eigen::Vector3f&)> normal;
};

TestMesh meshCells(const Grid& grid, const Field& field) {
    // The normal travels in the vector slot, so the mesh's normals are interpolated from those at
    // the corners.
    const sr::CellFunctionVect3f sample = [&](const Eigen::Vector3f& p) {
        return std::make_tuple(p, field.normal(p), field.distance(p));
    };
    TestMesh mesh;
    for (int k = 0; k < grid.cells; ++k)
        for (int j = 0; j < grid.cells; ++j)
            for (int i = 0; i < grid.cells; ++i)
                sr::triangulateVect3f(mesh, sample, 0.0f, grid.point(i, j, k), grid.point(i + 1, j + 1, k + 1));
    return mesh;
}

struct Measures {
    double area = 0, volume = 0;
};

Measures measure(const TestMesh& mesh) {
    Measures m;
    for (const auto& t : mesh.triangles) {
        const Eigen::Vector3d a = mesh.vertices[t[0]].cast<double>();
        const Eigen::Vector3d b = mesh.vertices[t[1]].cast<double>();
        const Eigen::Vector3d c = mesh.vertices[t[2]].cast<double>();
        m.area += 0.5 * (b - a).cross(c - a).norm();
        // The signed volume of the tetrahedron between the triangle and the origin. Over a closed
        // surface the parts outside the body cancel, wherever the origin lies. The sum is positive
        // because the triangles face outwards; reversed winding would make it negative.
        m.volume += a.dot(b.cross(c)) / 6.0;
    }
    return m;
}

Measures vtkMeasures(const Grid& grid, const Field& field) {
    const int n = grid.cells + 1;
    vtkNew<vtkImageData> image;
    image->SetDimensions(n, n, n);
    image->SetOrigin(grid.origin.x(), grid.origin.y(), grid.origin.z());
    image->SetSpacing(grid.spacing, grid.spacing, grid.spacing);
    vtkNew<vtkFloatArray> values;
    values->SetNumberOfValues(vtkIdType(n) * n * n);
    // VTK expects x to run fastest. With n = 61, point (1, 2, 3) goes to (3 · 61 + 2) · 61 + 1 =
    // 11286. The samples are taken at the same points the cells use, so both meshes see the same
    // field.
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                values->SetValue((vtkIdType(k) * n + j) * n + i, field.distance(grid.point(i, j, k)));
    image->GetPointData()->SetScalars(values);
    vtkNew<vtkMarchingCubes> cubes;
    cubes->SetInputData(image);
    cubes->SetValue(0, 0.0);
    vtkNew<vtkMassProperties> mass;
    mass->SetInputConnection(cubes->GetOutputPort());
    // Runs the whole pipeline, marching cubes included; the measures are only available after it.
    mass->Update();
    return {mass->GetSurfaceArea(), mass->GetVolume()};
}

// Welds bit-identical positions; returns V − E + F and whether every edge has exactly two
// triangles.
std::pair<long, bool> topology(const TestMesh& mesh) {
    std::map<std::array<std::uint32_t, 3>, std::uint32_t> ids;
    std::vector<std::uint32_t> weld(mesh.vertices.size());
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        std::array<std::uint32_t, 3> key;
        std::memcpy(key.data(), mesh.vertices[v].data(), sizeof key);
        // A new position gets the next free number. For a known one emplace inserts nothing and
        // returns the existing entry, so equal vertices share an id.
        weld[v] = ids.emplace(key, std::uint32_t(ids.size())).first->second;
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (const auto& t : mesh.triangles)
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = weld[t[e]], b = weld[t[(e + 1) % 3]];
            // Ordering the two ids makes an edge the same key from both sides, though its two
            // triangles walk it in opposite directions.
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    // A count of 1 would be a hole and a count above 2 a place where sheets meet. An empty mesh
    // gives characteristic 0 and true, just what the torus expects, so it is the area and volume
    // checks that rule it out.
    bool manifold = true;
    for (const auto& [edge, count] : edges) manifold = manifold && count == 2;
    return {long(ids.size()) - long(edges.size()) + long(mesh.triangles.size()), manifold};
}

double maxNormalErrorDeg(const TestMesh& mesh, const Field& field) {
    double worst = 0;
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        const double c = mesh.normals[v].normalized().cast<double>().dot(
            field.normal(mesh.vertices[v]).cast<double>().normalized());
        // Rounding can push the cosine slightly above 1, where acos returns NaN. std::max would
        // then keep the old value and the vertex would drop out of the check, hence the limit.
        worst = std::max(worst, std::acos(std::min(1.0, c)) * 180.0 / M_PI);
    }
    return worst;
}

// Meshes the field cell by cell and checks it against the analytic area and volume, VTK's marching
// cubes on the same grid, the expected Euler characteristic and the true normals.
void checkClosedSurface(const Grid& grid, const Field& field, double area, double volume, long euler) {
    const TestMesh mesh = meshCells(grid, field);
    const Measures ours = measure(mesh);
    const Measures vtk = vtkMeasures(grid, field);
    // Flat triangles only approximate a curved surface, so the formulas are met within 1 %. VTK
    // triangulates the same samples, so there the limit is ten times tighter.
    EXPECT_NEAR(ours.area / area, 1.0, 0.01);
    EXPECT_NEAR(ours.volume / volume, 1.0, 0.01);
    EXPECT_NEAR(ours.area / vtk.area, 1.0, 1e-3);
    EXPECT_NEAR(ours.volume / vtk.volume, 1.0, 1e-3);
    const auto [characteristic, manifold] = topology(mesh);
    EXPECT_TRUE(manifold);
    EXPECT_EQ(characteristic, euler);
    EXPECT_LT(maxNormalErrorDeg(mesh, field), 2.0);
}

TEST(MarchingCubes, SphereAgainstFormulasAndVtk) {
    const float r = 0.5f;
    // The centre is off the grid points, so the cells cut the surface unevenly and not in mirrored
    // pairs. The grid spans -0.6 to 0.6 and leaves the sphere of radius 0.5 several cells of room;
    // if it touched the border, the mesh would be open.
    const Eigen::Vector3f centre(0.0031f, -0.0047f, 0.0063f);
    const Field sphere{[&](const Eigen::Vector3f& p) { return (p - centre).norm() - r; },
                       [&](const Eigen::Vector3f& p) { return Eigen::Vector3f((p - centre).normalized()); }};
    checkClosedSurface({Eigen::Vector3f::Constant(-0.6f), 0.02f, 60}, sphere, 4 * M_PI * r * r,
                       4.0 / 3.0 * M_PI * r * r * r, 2);
}

TEST(MarchingCubes, TorusAgainstVtk) {
    // The torus reaches 0.3 + 0.12 = 0.42 from its centre and the grid ends at 0.46, so the
    // surface stays closed. Its Euler characteristic is 0, against 2 for the sphere.
    const float major = 0.3f, minor = 0.12f;
    const Eigen::Vector3f centre(0.0071f, 0.0023f, -0.0052f);
    const auto ring = [&](const Eigen::Vector3f& p) {
        const Eigen::Vector3f q = p - centre;
        const Eigen::Vector2f radial = Eigen::Vector2f(q.x(), q.y());
        // The vector from the nearest point of the centre circle to p. Its length less the minor
        // radius is the signed distance, and its direction is the normal. For q = (0.42, 0, 0) the
        // circle point is (0.3, 0, 0) and the rest is 0.12 long, so the distance is 0.
        return Eigen::Vector3f(q - Eigen::Vector3f(radial.x(), radial.y(), 0).normalized() * major);
    };
    const Field torus{[&](const Eigen::Vector3f& p) { return ring(p).norm() - minor; },
                      [&](const Eigen::Vector3f& p) { return Eigen::Vector3f(ring(p).normalized()); }};
    checkClosedSurface({Eigen::Vector3f::Constant(-0.46f), 0.02f, 46}, torus, 4 * M_PI * M_PI * major * minor,
                       2 * M_PI * M_PI * major * minor * minor, 0);
}

// sr::Surface through the library's instances (std::function) gives what an inlined lambda gives.
TEST(MarchingCubes, SurfaceInstancesMatchInlinedCalls) {
    const auto plane = [](const Eigen::Vector3f& p) { return std::make_tuple(p, p.x() + p.y() + p.z() - 1.5f); };
    // The four corners at y = 0 have values -1.2 or -0.2 and those at y = 1 have 0.8 or 1.8. The
    // surface crosses the four edges along y, at 0.6 for x = 0 and at 0.1 for x = 1.
    const auto planeVect = [](const Eigen::Vector3f& p) { return std::make_tuple(p, p, p.x() + 2 * p.y() - 1.2f); };
    sr::Surface surface, vect;
    sr::triangulate(surface, sr::CellFunction(plane), 0.0f, kLo, kHi);
    sr::triangulateVect3f(vect, sr::CellFunctionVect3f(planeVect), 0.0f, kLo, kHi);
    EXPECT_EQ(surface.triangles.size(), 4u);  // the hexagon of corners {0, 1, 3, 4} below
    TestMesh inlined, inlinedVect;
    sr::triangulate(inlined, plane, 0.0f, kLo, kHi);
    sr::triangulateVect3f(inlinedVect, planeVect, 0.0f, kLo, kHi);
    // Exact equality of the lists: the way the function is passed must change neither the order of
    // the vertices nor their values.
    EXPECT_EQ(surface.vertices, inlined.vertices);
    EXPECT_EQ(vect.vertices, inlinedVect.vertices);
    EXPECT_EQ(vect.normals, inlinedVect.normals);
    EXPECT_FALSE(vect.triangles.empty());
}

}  // namespace
