/*
 * Checks the conversions between 3D triangle meshes, pixel-and-depth meshes and depth tables
 * against a synthetic 640 × 480 pinhole sensor. The sensor carries its projection and ray casting
 * as callables, so a test can swap in counting stubs or leave them empty to see when the geometry
 * code calls them. Expected values come from hand-worked pixels, from a round trip through two
 * random rigid transforms, and from Open3D's point cloud of the same depth image. Random input
 * uses fixed seeds, and the tests share no state.
 */
#include "slam/geometry/mesh_projection.h"

#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/PointCloud.h>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// The principal point is the image centre in pixel-centre coordinates: (640 - 1) / 2 = 319.5 and
// (480 - 1) / 2 = 239.5.
constexpr double kF = 460.0, kCx = 319.5, kCy = 239.5;

// Neither callable checks the depth range or the image bounds, so any rejection seen in the tests
// comes from the functions that call them.
fq::DepthSensor sensor(double minDepth, double maxDepth) {
    fq::DepthSensor s;
    s.width = 640;
    s.height = 480;
    s.minDepth = minDepth;
    s.maxDepth = maxDepth;
    // lround takes halves away from zero, so a point on the optical axis lands at 319.5, 239.5 and
    // becomes pixel (320, 240). Depth is z, not the length of the ray.
    s.project = [](const Eigen::Vector3d& p) {
        return fq::PixelXYD{std::int32_t(std::lround(p.x() / p.z() * kF + kCx)),
                            std::int32_t(std::lround(p.y() / p.z() * kF + kCy)), p.z()};
    };
    s.raytrace = [](const fq::PixelXYD& px) {
        return Eigen::Vector3d((px.column - kCx) / kF * px.depth, (px.row - kCy) / kF * px.depth, px.depth);
    };
    return s;
}

// Four independent Gaussians, normalised, give a uniformly distributed rotation. C++ leaves the
// evaluation order of the g(rng) arguments open, so the same seed may give another transform under
// another compiler; callers should rely on properties, not on particular values.
fq::Transform_<double> randomTransform(std::mt19937& rng) {
    std::normal_distribution<double> g(0.0, 1.0);
    const Eigen::Quaterniond q(g(rng), g(rng), g(rng), g(rng));
    return fq::Transform_<double>(q.normalized().toRotationMatrix(), Eigen::Vector3d(g(rng), g(rng), g(rng)));
}

TEST(MeshProjection, ProjectKeepsTheDepthRangeAndTheImage) {
    const fq::DepthSensor s = sensor(0.5, 4.0);
    fq::MeshXYZ mesh;
    // The first two vertices sit exactly on the depth bounds and the next two just outside. The
    // fifth is in range, but its column is 10 · 460 + 319.5, far beyond 640.
    mesh.vertices = {{0, 0, 0.5}, {0, 0, 4.0}, {0, 0, 0.4999999}, {0, 0, 4.0000001}, {10, 0, 1.0}, {0.11, -0.21, 2.0}};
    mesh.triangles = {{0, 1, 5}};
    const fq::MeshXYD out = fq::project(mesh, s);
    ASSERT_EQ(out.pixels.size(), 6u);
    EXPECT_EQ(out.triangles, mesh.triangles);
    struct Row {
        int column, row;
        double depth;
    };
    // Both depth bounds are inclusive here. A rejected vertex stays in place as an all-zero pixel,
    // so triangle indices remain valid. The last row: 0.11 / 2 · 460 + 319.5 = 344.8 gives column
    // 345, and -0.21 / 2 · 460 + 239.5 = 191.2 gives row 191.
    const Row expected[] = {{320, 240, 0.5}, {320, 240, 4.0}, {0, 0, 0.0}, {0, 0, 0.0}, {0, 0, 0.0}, {345, 191, 2.0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out.pixels[i].column, expected[i].column) << i;
        EXPECT_EQ(out.pixels[i].row, expected[i].row) << i;
        EXPECT_EQ(out.pixels[i].depth, expected[i].depth) << i;
    }
}

TEST(MeshProjection, RaytraceTurnsFacesTowardTheSensor) {
    const fq::DepthSensor s = sensor(0.1, 10.0);
    fq::MeshXYD mesh;
    // A square at 2 m; the first triangle counter-clockwise seen from the sensor (y down), the
    // second clockwise, and a fifth vertex that no triangle uses.
    mesh.pixels = {{300, 200, 2.0}, {340, 200, 2.0}, {340, 240, 2.0}, {300, 240, 2.0}, {10, 10, 1.0}};
    mesh.triangles = {{0, 2, 1}, {0, 2, 3}};
    fq::Transform_<double> T;
    T.t = Eigen::Vector3d(1, 2, 3);
    const fq::MeshXYZ out = fq::raytrace(mesh, s, T);
    ASSERT_EQ(out.faceNormals.size(), 2u);
    EXPECT_EQ(out.triangles[0], Eigen::Vector3i(0, 2, 1));
    // The clockwise triangle {0, 2, 3} had its normal along +z, away from the sensor; swapping its
    // last two indices turns it to -z.
    EXPECT_EQ(out.triangles[1], Eigen::Vector3i(0, 3, 2));
    for (const Eigen::Vector3d& n : out.faceNormals) EXPECT_NEAR((n - Eigen::Vector3d(0, 0, -1)).norm(), 0.0, 1e-12);
    ASSERT_EQ(out.vertexNormals.size(), 5u);
    // A vertex without faces keeps a zero normal rather than NaN from normalising a zero sum.
    EXPECT_TRUE(out.vertexNormals[4].isZero());
    EXPECT_NEAR((out.vertexNormals[0] - Eigen::Vector3d(0, 0, -1)).norm(), 0.0, 1e-12);
    EXPECT_EQ(out.transformA.t, T.t);
    EXPECT_EQ(out.transformB.t, T.t);
}

TEST(MeshProjection, FrameChangesRoundTrip) {
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, 1.0);
    fq::MeshXYZ mesh;
    for (int i = 0; i < 50; ++i) {
        mesh.vertices.emplace_back(g(rng), g(rng), g(rng) + 3);
        // These normals are unrelated to the triangles' geometry, so they survive the round trip
        // only if they are rotated, not recomputed from the vertices.
        mesh.vertexNormals.push_back(Eigen::Vector3d(g(rng), g(rng), g(rng)).normalized());
    }
    mesh.triangles = {{0, 1, 2}, {3, 4, 5}};
    mesh.faceNormals = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY()};
    mesh.carriedInt = 7;
    mesh.carriedDouble = 2.5;
    mesh.carriedWord = 0x1234;
    mesh.extraValues = {1, 2, 3};
    const fq::Transform_<double> A = randomTransform(rng);
    const fq::Transform_<double> B = randomTransform(rng);
    const fq::MeshXYZ world = fq::from_sensor_to_world_frame(mesh, A, B);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
        EXPECT_NEAR((world.vertices[i] - A * (B * mesh.vertices[i])).norm(), 0.0, 1e-12);
    EXPECT_EQ(world.transformA.R, A.R);
    // B acts on the vertices first, then A, yet both transforms of the result hold A.
    EXPECT_EQ(world.transformB.R, A.R);
    EXPECT_TRUE(world.extraValues.empty());
    const fq::MeshXYZ back = fq::from_world_to_sensor_frame(world, A, B);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        EXPECT_NEAR((back.vertices[i] - mesh.vertices[i]).norm(), 0.0, 1e-12);
        EXPECT_NEAR((back.vertexNormals[i] - mesh.vertexNormals[i]).norm(), 0.0, 1e-12);
    }
    EXPECT_NEAR((back.faceNormals[1] - Eigen::Vector3d::UnitY()).norm(), 0.0, 1e-12);
    EXPECT_EQ(back.triangles, mesh.triangles);
    EXPECT_EQ(back.carriedInt, 7);
    EXPECT_EQ(back.carriedDouble, 2.5);
    EXPECT_EQ(back.carriedWord, 0x1234u);
    EXPECT_TRUE(back.transformA.R.isIdentity());
    EXPECT_EQ(back.transformB.R, A.R);
}

TEST(MeshProjection, DepthImageMatchesOpen3D) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> depth(0.3f, 6.0f);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    open3d::geometry::Image image;
    image.Prepare(640, 480, 1, 4);
    float* d = image.PointerAs<float>();
    for (int i = 0; i < 640 * 480; ++i) {
        const double r = u(rng);
        // About 5 % of the pixels are zero and 3 % NaN; the rest lie between 0.3 and 6.
        d[i] = r < 0.05 ? 0.0f : r < 0.08 ? NAN : depth(rng);
    }
    const open3d::camera::PinholeCameraIntrinsic intrinsic(640, 480, kF, kF, kCx, kCy);
    const auto cloud = open3d::geometry::PointCloud::CreateFromDepthImage(image, intrinsic, Eigen::Matrix4d::Identity(),
                                                                         1.0, 1000.0);
    // The lower bound of 0 is exclusive for depth tables, which drops the zero pixels as Open3D
    // does. The comparison goes index by index, so the vertices must also come out in Open3D's
    // row-by-row order.
    const fq::MeshXYZ out = fq::raytrace(fq::Table<float>{640, 480, d}, sensor(0.0, 1000.0), {});
    ASSERT_EQ(out.vertices.size(), cloud->points_.size());
    for (std::size_t i = 0; i < out.vertices.size(); ++i)
        ASSERT_NEAR((out.vertices[i] - cloud->points_[i]).norm(), 0.0, 1e-6) << i;
    EXPECT_TRUE(out.triangles.empty());
    EXPECT_TRUE(out.vertexNormals.empty());

    // Pixels at either bound, or NaN, give no vertex.
    const float small[4] = {0.5f, 4.0f, NAN, 2.0f};
    // Unlike projecting a mesh, both bounds are exclusive here. Only the last entry survives, at
    // column 1, row 1, depth 2.
    const fq::MeshXYZ bounded = fq::raytrace(fq::Table<float>{2, 2, small}, sensor(0.5, 4.0), {});
    ASSERT_EQ(bounded.vertices.size(), 1u);
    EXPECT_NEAR((bounded.vertices[0] - Eigen::Vector3d((1 - kCx) / kF * 2, (1 - kCy) / kF * 2, 2)).norm(), 0.0, 1e-12);
}

TEST(MeshProjection, BadInputThrowsBeforeAnyCall) {
    fq::DepthSensor s = sensor(0.1, 10.0);
    int calls = 0;
    s.project = [&](const Eigen::Vector3d&) {
        ++calls;
        return fq::PixelXYD{};
    };
    s.raytrace = [&](const fq::PixelXYD&) {
        ++calls;
        return Eigen::Vector3d(0, 0, 1);
    };
    fq::MeshXYZ mesh;
    mesh.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    fq::MeshXYD pixels;
    pixels.pixels.resize(3);
    // Index 3 is the first past three vertices, and -1 catches a missing sign check. The valid
    // triangle comes first, so a zero call count shows that the whole list is checked before any
    // vertex is converted.
    for (const Eigen::Vector3i& bad : {Eigen::Vector3i(0, 1, 3), Eigen::Vector3i(-1, 1, 2)}) {
        mesh.triangles = {{0, 1, 2}, bad};
        pixels.triangles = mesh.triangles;
        EXPECT_THROW(fq::project(mesh, s), std::out_of_range);
        EXPECT_THROW(fq::raytrace(pixels, s, {}), std::out_of_range);
        mesh.faceNormals.assign(2, Eigen::Vector3d::UnitZ());
        EXPECT_THROW(fq::compute_vertex_normals(mesh), std::out_of_range);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(fq::raytrace(fq::Table<float>{2, 2, nullptr}, s, {}), std::invalid_argument);
    EXPECT_THROW(fq::raytrace(fq::Table<float>{-1, 2, nullptr}, s, {}), std::invalid_argument);
    // A table with no pixels is valid even with null data and gives an empty mesh.
    EXPECT_TRUE(fq::raytrace(fq::Table<float>{0, 5, nullptr}, s, {}).vertices.empty());

    fq::DepthSensor empty;
    empty.minDepth = 0.1;
    empty.maxDepth = 10;
    empty.width = empty.height = 640;
    // The bad triangle left from the loop would throw out_of_range before the empty callable is
    // reached.
    mesh.triangles.clear();
    EXPECT_THROW(fq::project(mesh, empty), std::bad_function_call);
    // A depth of 1 lies strictly between 0.1 and 10, so the pixel is not skipped and the empty
    // raytrace is called.
    const float one = 1.0f;
    EXPECT_THROW(fq::raytrace(fq::Table<float>{1, 1, &one}, empty, {}), std::bad_function_call);
}

}  // namespace
