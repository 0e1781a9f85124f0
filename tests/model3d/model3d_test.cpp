// The 3-D model: text and STL files (tokens, binary and ASCII detection, merging, dropped facets
// and their normals, millimetres), the refusals of malformed files leaving the model unchanged,
// the kd-tree against the scan, the exact diameter against brute force, and the queries.
#include "slam/model3d/model3d.h"

#include "slam/model3d/stl_file.h"
#include "tests/model3d/mesh_files.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>

namespace {

using wq::test::TestFolder;

TEST(Model3dText, TokenTable) {
    TestFolder folder;
    struct Case {
        const char* text;
        bool ok;
        std::size_t vertices;
        std::vector<std::tuple<int, int, int>> triangles;
    };
    // Words are separated by any white space, so a whole mesh may stand on one line. A face word
    // gives the first number in it, minus one: "7/3" and "7//3" both give 6, and "x1" gives 0. The
    // face 6, 6, 0 shows that the text reader keeps degenerate triangles, unlike the STL reader.
    const Case cases[] = {
        {"v 0 0 0 v 1 0 0 v 0 1 0 f 1 2 3", true, 3, {{0, 1, 2}}},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/4/7 2/5/8 3/6/9\n", true, 3, {{0, 1, 2}}},
        {"v 0 0 0 v 1 0 0 v 0 1 0 v 1 1 1 v 2 2 2 v 3 3 3 v 4 4 4\nf 7/3 7//3 1\n", true, 7, {{6, 6, 0}}},
        {"# comment vn 1 2 3\ns off\nv 0 0 0 v 1 0 0 v 0 1 0\ng group\nf 3 2 1\n", true, 3, {{2, 1, 0}}},
        {"v 1e-3 -2.5 +3 v 0 0 0 v 1 1 1 f x1 y2 z3", true, 3, {{0, 1, 2}}},
        {"", true, 0, {}},
        // Refused: the mesh is left as it was.
        {"v 0 0 0 v 1 0 0 v 0 1 0 f 1 2 4", false, 0, {}},      // index beyond the vertices
        {"v 0 0 0 v 1 0 0 v 0 1 0 f 0 1 2", false, 0, {}},      // index 0: before the first vertex
        {"v 0 0 0 v 1 0 0 v 0 1 0 f a 2 3", false, 0, {}},      // a word without digits
        {"v 0 0 0 v 1 0 0 v 0 1 0 f 1 2 99999999999", false, 0, {}},  // beyond int
        {"v 0 0 0 v 1 zero 0", false, 0, {}},                    // unparsable coordinate
        {"v 0 0 0 v 1 nan 0", false, 0, {}},                     // not finite
        {"v 0 0", false, 0, {}},                                 // cut short
        {"v 0 0 0 v 1 0 0 v 0 1 0 f 1 2", false, 0, {}},
    };
    for (const Case& c : cases) {
        w::Container3D mesh;
        const bool ok = w::load_fq(mesh, folder.write("mesh.txt", std::string(c.text)));
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.text;
        // Text meshes carry one normal per vertex, so the two sizes agree, and both are zero after
        // a refusal.
        EXPECT_EQ(mesh.normals.size(), c.vertices) << c.text;
        EXPECT_EQ(mesh.triangles, c.triangles) << c.text;
    }
    // One ERROR line naming the file and the fault.
    struct Message {
        const char* text;
        const char* fault;
    };
    const Message messages[] = {{"v 0 0 0 v 1 0 0 v 0 1 0 f 1 2 4", "face index 4 outside the 3 vertices"},
                                {"v 0 0 0 f 1 x 1", "face word \"x\" holds no vertex number"},
                                {"v 0 0 1.5.2", "vertex coordinate \"1.5.2\" is not a finite number"}};
    for (const Message& m : messages) {
        const std::string path = folder.write("message.txt", std::string(m.text));
        w::Container3D refused;
        // A fresh capture for each message keeps the earlier refusals out of the count of ERROR
        // lines below.
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        EXPECT_FALSE(w::load_fq(refused, path));
        const std::string text = capture.text();
        ASSERT_NE(text.find("ERROR"), std::string::npos) << text;
        // The first and last occurrence coincide only when the word appears once.
        EXPECT_EQ(text.find("ERROR"), text.rfind("ERROR")) << text;  // one line
        EXPECT_NE(text.find(path + ": " + m.fault), std::string::npos) << text;
    }
    w::Container3D mesh;
    // A path that cannot be read makes the text reader return false; the STL reader throws in the
    // same situations.
    EXPECT_FALSE(w::load_fq(mesh, ""));
    EXPECT_FALSE(w::load_fq(mesh, folder.path("missing.txt")));
    EXPECT_FALSE(w::load_fq(mesh, folder.path("")));  // a folder
}

// Takes its bytes by value, so shortening them leaves the caller's good file intact for the next
// case.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST(Model3dStl, BinaryOrAsciiMergedCornersDroppedFacetsAndNormals) {
    TestFolder folder;
    // The second facet is degenerate: dropped, and the third facet (now triangle 1) takes its normal.
    const std::vector<wq::test::Facet> facets = {
        {{0, 0, 1}, {{{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}}}},
        {{0, 1, 0}, {{{5, 5, 5}, {5, 5, 5}, {6, 6, 6}}}},
        {{1, 0, 0}, {{{1000, 0, 0}, {0, 0, -0.0f}, {0, 0, 1000}}}},
    };
    // The second header starts with "solid", just like an ASCII file, so that word alone cannot
    // decide the format.
    for (const std::string& header : {std::string("binary"), std::string("solid but binary")}) {
        const std::string path = folder.write("three.stl", wq::test::binary_stl(facets, header));
        const w::StlMesh stl = w::read_stl_file(path);
        // The arrays are flat, three numbers per vertex. Nine corners merge into six vertices, and
        // those of the dropped facet stay, which is why z has index 5.
        EXPECT_EQ(stl.vertices.size(), 3u * 6);  // 0, x, y, (5,5,5), (6,6,6), z; −0 merged with +0
        // Normals of all three facets are kept although only two triangles remain; this is what
        // makes triangle 1 read the normal of the dropped facet.
        EXPECT_EQ(stl.normals.size(), 9u);
        EXPECT_EQ(stl.triangles, (std::vector<std::uint32_t>{0, 1, 2, 1, 0, 5}));
        w::Container3D mesh;
        ASSERT_TRUE(w::load_fq_stl(mesh, path));
        EXPECT_EQ(mesh.vertices[1], Eigen::Vector3d(1.0, 0, 0));  // millimetres to metres
        EXPECT_EQ(mesh.normals[5], Eigen::Vector3d(0, 1, 0));     // triangle 1 has normal 1 of the file
        EXPECT_EQ(mesh.normals[0], Eigen::Vector3d(0, 1, 0));     // the last triangle using a vertex wins
        // Vertex 2 occurs in triangle 0 only, so nothing overwrites that triangle's normal.
        EXPECT_EQ(mesh.normals[2], Eigen::Vector3d(0, 0, 1));
    }
    const std::string ascii = folder.write("three_a.stl", wq::test::ascii_stl(facets));
    const w::StlMesh fromText = w::read_stl_file(ascii);
    EXPECT_EQ(fromText.triangles, (std::vector<std::uint32_t>{0, 1, 2, 1, 0, 5}));

    // Refusals: the runtime error names the file.
    const auto good = wq::test::binary_stl(facets);
    auto wrongCount = good;
    // Byte 80 is the low byte of the facet count. It now claims 200 facets, or 10084 bytes, while
    // the file holds 234.
    wrongCount[80] = 200;
    const std::string text = wq::test::ascii_stl(facets);
    struct Bad {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // Cutting to 83 bytes leaves the count incomplete, and dropping the last byte leaves a record
    // incomplete even though only its attribute is affected. The text cases each spoil one thing:
    // a closing word, a number, or everything after the first word.
    const Bad bad[] = {
        {"short.stl", cut(good, 83)},
        {"truncated.stl", cut(good, good.size() - 1)},
        {"count.stl", wrongCount},
        {"noendsolid.stl", bytes(text.substr(0, text.rfind("endsolid")))},
        {"noendloop.stl", bytes("solid x\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endfacet\nendsolid\n")},
        {"badnumber.stl", bytes("solid x\nfacet normal 0 0 1 outer loop vertex 0 0 zero vertex 1 0 0 vertex 0 1 0 endloop endfacet\nendsolid\n")},
        {"nan.stl", bytes("solid x\nfacet normal 0 0 1 outer loop vertex 0 0 nan vertex 1 0 0 vertex 0 1 0 endloop endfacet\nendsolid\n")},
        {"oneline.stl", bytes("solid")},
    };
    for (const Bad& b : bad) {
        const std::string path = folder.write(b.name, b.bytes);
        w::Container3D mesh;
        try {
            w::load_fq_stl(mesh, path);
            // Reached only when the load returns without throwing; whatever it returns, the file
            // counts as accepted.
            ADD_FAILURE() << b.name << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        // A refused file must leave the target mesh untouched, not half filled.
        EXPECT_TRUE(mesh.vertices.empty()) << b.name;
    }
    w::Container3D mesh;
    // No file has been written under this name, so the error comes from opening it, not from its
    // contents.
    EXPECT_THROW(w::load_fq_stl(mesh, folder.path("missing.stl")), std::runtime_error);
    EXPECT_THROW(w::load_fq_stl(mesh, folder.path("")), std::runtime_error);  // a folder
}

// A model loaded from a file, to be refused loads over it.
struct Loaded {
    // Kept beside the model so that tests can write further files into the same folder after
    // construction.
    TestFolder folder;
    w::Model3D model;
    Loaded() {
        // The edge of 2000 mm becomes 2 m, which gives the diameter 2·√3 that the refusal test
        // expects.
        const std::string path = folder.write("cube.stl", wq::test::binary_stl(wq::test::cube_facets(2000)));
        // A non-fatal check, because the ASSERT macros return from the enclosing function and
        // cannot be used in a constructor.
        EXPECT_TRUE(w::load3(model, path, ""));
    }
};

TEST(Model3dLoad, RefusedFilesLeaveTheModelAsItWas) {
    Loaded l;
    w::Model3D& model = l.model;
    // A scale other than the 1 that a successful load sets, so a refused load that reset it would
    // be noticed.
    model.rescale(2.5);
    // These copy the pointers, so comparing them later shows whether a mesh was replaced; the copy
    // of the vertices below shows whether it was altered in place.
    const auto mesh = model.mesh, dmesh = model.dmesh;
    const auto index = model.index;
    const auto vertices = model.mesh->vertices;
    struct Case {
        const char* first;
        std::string content;  // empty: no such file
        bool throws;
    };
    // The flag follows the reader: malformed text returns false, while a malformed or absent .stl
    // throws. "novertex.txt" and "empty.stl" are refused for another reason, having no vertices;
    // load_fq by itself accepts text without any.
    const Case cases[] = {
        {"missing.txt", "", false},
        {"badface.txt", "v 0 0 0 v 1 0 0 v 0 1 0 f 1 2 q", false},
        {"range.txt", "v 0 0 0 v 1 0 0 v 0 1 0 f 1 2 5", false},
        {"truncated.txt", "v 0 0 0 v 1 0", false},
        {"empty.txt", "s 1 f", false},
        {"novertex.txt", "# nothing", false},
        {"missing.stl", "", true},
        {"short.stl", "solid x\nfacet normal 0 0 1\n", true},
        {"empty.stl", std::string("binary", 6) + std::string(78, '\0'), false},  // 84 bytes, no facet: no vertex
    };
    for (const Case& c : cases) {
        // With empty content only the path is formed and nothing is written, which produces the
        // missing-file cases.
        const std::string path = c.content.empty() ? l.folder.path(c.first) : l.folder.write(c.first, c.content);
        if (c.throws)
            EXPECT_THROW(w::load3(model, path, ""), std::runtime_error) << c.first;
        else
            EXPECT_FALSE(w::load3(model, path, "")) << c.first;
        EXPECT_EQ(model.mesh, mesh) << c.first;
        EXPECT_EQ(model.dmesh, dmesh) << c.first;
        EXPECT_EQ(model.index, index) << c.first;
        EXPECT_EQ(model.mesh->vertices, vertices) << c.first;
        EXPECT_EQ(model.scale(), 2.5) << c.first;
        // The diameter is that of the unscaled mesh: 2·√3, without the factor 2.5.
        EXPECT_DOUBLE_EQ(model.diameter, 2.0 * std::sqrt(3.0)) << c.first;
    }
    // A bad second file refuses the whole load.
    const std::string good = l.folder.write("good.txt", "v 0 0 0 v 1 0 0 v 0 1 0 f 1 2 3");
    // The face needs three vertices and the file has one. The first file is valid, so both have to
    // be read before anything is stored in the model.
    const std::string bad = l.folder.write("bad.txt", "v 0 0 0 f 1 2 3");
    EXPECT_FALSE(w::load3(model, good, bad));
    EXPECT_EQ(model.mesh, mesh);
}

TEST(Model3dLoad, CentringScaleAndTheSecondMesh) {
    TestFolder folder;
    const std::string first = folder.write("a.txt", "v 0 0 0 v 2 0 0 v 0 1 0 v 1 1 1 f 1 2 3");
    const std::string second = folder.write("b.txt", "v 10 10 10 f 1 1 1");
    w::Model3D model;
    ASSERT_TRUE(w::load3(model, first, second));
    // The mean of the first file's four vertices: x = (0 + 2 + 0 + 1) / 4, y = (0 + 0 + 1 + 1) /
    // 4, z = 1 / 4.
    const Eigen::Vector3d c(0.75, 0.5, 0.25);
    EXPECT_EQ(model.mesh->vertices[1], Eigen::Vector3d(2, 0, 0) - c);
    // The second mesh is shifted by the centroid of the first, not its own, so the two keep their
    // relative position; its only vertex lands at (9.25, 9.5, 9.75) and not at the origin.
    EXPECT_EQ(model.dmesh->vertices[0], Eigen::Vector3d(10, 10, 10) - c);
    EXPECT_EQ(model.mesh->normals[1], Eigen::Vector3d(2, 0, 0));  // text normals: the vertex as read
    EXPECT_EQ(model.scale(), 1.0);
    // The farthest pair is (2, 0, 0) and (0, 1, 0), at √(4 + 1).
    EXPECT_DOUBLE_EQ(model.size(), std::sqrt(5.0));
    // An empty second path loads the first file again; ".STL" is not the STL reader.
    ASSERT_TRUE(w::load3(model, first, ""));
    EXPECT_EQ(model.mesh->vertices, model.dmesh->vertices);
    // The content is text, so this load succeeds only if the upper-case suffix leads to the text
    // reader.
    const std::string upper = folder.write("c.STL", "v 0 0 0 v 1 0 0 v 0 1 0");
    ASSERT_TRUE(w::load3(model, upper, ""));
    EXPECT_EQ(model.mesh->vertices.size(), 3u);
    // A vertex at 1000 mm is at 1 m.
    const std::string stl = folder.write("m.stl", wq::test::binary_stl({{{0, 0, 1}, {{{1000, 0, 0}, {0, 0, 0}, {0, 1000, 0}}}}}));
    ASSERT_TRUE(w::load3(model, stl, ""));
    // Centring subtracted the mean x of the three vertices, (1 + 0 + 0) / 3; adding it back gives
    // the position in metres.
    EXPECT_NEAR(model.mesh->vertices[0].x() + 1.0 / 3.0, 1.0, 1e-15);
}

TEST(Model3dQueries, KdTreeAgreesWithTheScanUnderPoseAndScale) {
    TestFolder folder;
    const std::string path = folder.write("s.stl", wq::test::binary_stl(wq::test::sphere_facets(30, 40, 120.0f)));
    w::Model3D model;
    ASSERT_TRUE(w::load3(model, path, ""));
    // At scale 3 the 0.12 m sphere has a radius of 0.36 m, so the queries drawn within ±0.6 m fall
    // both inside and outside it.
    model.rescale(3.0);
    model.pose = fq::Transform_<double>(Eigen::AngleAxisd(0.8, Eigen::Vector3d(1, -1, 2).normalized()).toRotationMatrix(),
                                        Eigen::Vector3d(0.4, -1.2, 2.0));
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> U(-0.6, 0.6);
    for (int q = 0; q < 10000; ++q) {
        // The point is drawn around the model and then carried through the pose, so it stays near
        // the model wherever the pose puts it.
        const Eigen::Vector3d p = model.pose * Eigen::Vector3d(U(rng), U(rng), U(rng));
        const auto [fi, fd] = model.flann(p);
        const auto [ni, nd] = model.nearest(p);
        // flann reports the distance in posed, scaled space and nearest reports it in the model's
        // own units, so the ratio is the scale. Code that swaps one for the other must convert.
        ASSERT_NEAR(fd / nd, 3.0, 1e-12) << q;
        if (fi != ni)  // two vertices at the same distance
            ASSERT_NEAR((model.vertex(ni) - p).norm(), fd, 1e-12) << q;
        // The overload taking an index, and vertex() itself, both work in posed, scaled space and
        // must therefore agree with flann.
        ASSERT_NEAR(model.distance(p, fi), fd, 1e-12);
        ASSERT_NEAR((model.vertex(fi) - p).norm(), fd, 1e-12);
    }
}

TEST(Model3dQueries, DiameterEqualsBruteForce) {
    std::mt19937 rng(2);
    std::normal_distribution<double> N(0, 1);
    // Sizes run from 50 to 2050 points; even clouds are stretched Gaussians, odd ones lie on the
    // unit sphere.
    for (int cloud = 0; cloud < 6; ++cloud) {
        w::Vertices3d v;
        const int n = 50 + 400 * cloud;
        for (int i = 0; i < n; ++i) {
            Eigen::Vector3d p(N(rng), 0.3 * N(rng), 2 * N(rng));
            if (cloud % 2) p.normalize();  // on a sphere every vertex is as far from the centroid
            v.push_back(p);
        }
        double brute = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) brute = std::max(brute, (v[std::size_t(i)] - v[std::size_t(j)]).norm());
        // Exact equality is intended: the result has to be the rounded norm of an actual vertex
        // pair, not a bound or an estimate.
        EXPECT_EQ(w::mesh_diameter(v), brute) << cloud;
    }
    // With no vertex, one vertex, or two coinciding ones there is no extent, and the result is 0.
    EXPECT_EQ(w::mesh_diameter({}), 0.0);
    EXPECT_EQ(w::mesh_diameter({Eigen::Vector3d(1, 2, 3)}), 0.0);
    EXPECT_EQ(w::mesh_diameter({Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(1, 2, 3)}), 0.0);
}

TEST(Model3dQueries, BarycenterPlaneAndScale) {
    TestFolder folder;
    // Vertices 0 and 1 equally near the origin after centring; the rest far away.
    const std::string path = folder.write("q.txt", "v -1 0 0 v 1 0 0 v 0 4 0 v 0 -5 0 v 0 0 9 v 0 0 -9");
    w::Model3D model;
    ASSERT_TRUE(w::load3(model, path, ""));
    // The centroid is (0, -1/6, 0), so vertices 0 and 1 move to (-1, 1/6, 0) and (1, 1/6, 0), at
    // equal distance from the origin.
    EXPECT_EQ(model.nearest(Eigen::Vector3d::Zero()).first, 0u);  // the lower of two equal
    // The farthest pair is vertices 4 and 5, at z = 9 and z = -9.
    EXPECT_EQ(model.size(), 18.0);

    // On a vertex: its weight is 0, so the point is not returned.
    const Eigen::Vector3d q = model.mesh->vertices[1];
    // Each of the three nearest vertices is weighted by its distance to the query, so nearer ones
    // count less, contrary to the usual interpolation.
    const Eigen::Vector3d b = model.barycenter(q);
    EXPECT_GT((b - q).norm(), 0.1);
    // The three nearest are vertices 1 (weight 0), 0 and 2.
    const Eigen::Vector3d P0 = model.mesh->vertices[0], P2 = model.mesh->vertices[2];
    // The distances are 2 and √17, about 4.12, so the farther vertex 2 pulls harder and the result
    // has x = -2 / 6.12, about -0.33.
    const double e0 = (P0 - q).norm(), e2 = (P2 - q).norm();
    EXPECT_LT((b - (e0 * P0 + e2 * P2) / (e0 + e2)).norm(), 1e-12);
    const Eigen::Vector3d p(0.3, 0.2, -0.1);
    // The values 0 and 5 for the second argument give the same result here, equal to the plain
    // distance.
    EXPECT_EQ(model.distance_barycenter(p, 0), model.distance(p));
    EXPECT_EQ(model.distance_barycenter(p, 5), model.distance(p));
    // A floating-point second argument selects the overload that multiplies the distance by it and
    // returns a pair with a flag.
    EXPECT_EQ(model.distance(p, 2.0), std::make_pair(2.0 * model.distance(p), true));
    // The plane through the three nearest vertices of (0.3, 0.2, −0.1): 0, 1, 2, that is z = 0.
    EXPECT_NEAR(model.face_distance(p, 3), 0.1, 1e-12);
    // Asking for more neighbours than the six vertices is allowed and gives the same plane.
    EXPECT_NEAR(model.face_distance(p, 50), 0.1, 1e-12);
    model.rescale(2.0);
    // This is the earlier point doubled along with the model, so the result doubles from 0.1 to
    // 0.2: face_distance answers in scaled units.
    EXPECT_NEAR(model.face_distance(Eigen::Vector3d(0.6, 0.4, -0.2), 4), 0.2, 1e-12);

    // The capture must be closed by GetCapturedStdout before another one can start.
    testing::internal::CaptureStdout();
    model.apply_scale(2.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " apply_scale with 2\n");
    // The factor now sits in the vertices: the scale is back at 1, the size grows from 18 to 36
    // and vertex 4 moves from z = 9 to z = 18.
    EXPECT_EQ(model.scale(), 1.0);
    EXPECT_EQ(model.size(), 36.0);
    EXPECT_EQ(model.mesh->vertices[4].z(), 18.0 - 0.0);
    EXPECT_EQ(model.flann(Eigen::Vector3d(0, 0, 17)).first, 4u);

    // Valid indices run from 0 to 5. The second mesh ends at the same place, since an empty second
    // path loaded the same file.
    EXPECT_THROW(model.vertex(6), std::out_of_range);
    EXPECT_THROW(model.dvertex(6), std::out_of_range);
    // The cast selects the overload taking a vertex index, not the one taking a factor.
    EXPECT_THROW(model.distance(p, std::size_t(6)), std::out_of_range);
    // Two neighbours do not determine a plane, so at least three must be requested.
    EXPECT_THROW(model.face_distance(p, 2), std::out_of_range);
    // Two vertices without a face still load; the queries are what fail, since the barycentre, the
    // plain distance and the plane each need three vertices.
    ASSERT_TRUE(w::load3(model, folder.write("two.txt", "v 0 0 0 v 1 0 0"), ""));
    EXPECT_THROW(model.barycenter(Eigen::Vector3d::Zero()), std::out_of_range);
    EXPECT_THROW(model.distance(p), std::out_of_range);
    EXPECT_THROW(model.face_distance(p, 3), std::out_of_range);

    const w::Model3D empty;
    // Without vertices there is no index to return, so the largest size_t stands for none; callers
    // must check it before using it as an index.
    EXPECT_EQ(empty.nearest(p).first, std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(&fqslam_get_model3d(), &fqslam_get_model3d());
    // A loaded model has scale 1, so 0 marks one that was never loaded. The instance is shared
    // across the process, so this check fails if an earlier test in the same run loads it.
    EXPECT_EQ(fqslam_get_model3d().scale(), 0.0);
}

}  // namespace
