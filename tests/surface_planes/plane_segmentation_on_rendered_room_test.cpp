// The object's plane segmentation on the block meshes of the rendered ToF room, step by step as its
// incremental meshing at 5 cm rebuilds them: the published planes against the scene's faces and
// against Open3D's SegmentPlane applied repeatedly to the same meshes' vertices.
#include "tests/surface_planes/room_meshing.h"
#include "tests/support/one_openmp_thread.h"

#include <open3d/geometry/PointCloud.h>
#include <open3d/utility/Random.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

namespace {

constexpr double kRoomDegree = 3.14159265358979323846 / 180.0;

// (normal angle, offset) of a plane n·q = d against a face, the plane's sign taken to match.
std::pair<double, double> planeError(Eigen::Vector3d n, double d, const plane_test::SceneFace& face) {
    const double len = n.norm();
    n /= len;
    d /= len;
    if (n.dot(face.normal) < 0) {
        n = -n;
        d = -d;
    }
    return {std::atan2(n.cross(face.normal).norm(), n.dot(face.normal)), std::abs(d - face.offset)};
}

// The face nearest most of the points (each within 5 cm of a face), or -1.
int dominantFace(const std::vector<Eigen::Vector3d>& points, const std::vector<double>& weights,
                 const std::vector<plane_test::SceneFace>& faces, double* share = nullptr) {
    std::vector<double> on(faces.size(), 0.0);
    double total = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        total += weights[i];
        int best = -1;
        double bestDistance = 0.05;
        for (std::size_t f = 0; f < faces.size(); ++f) {
            const double dd = faces[f].distance(points[i]);
            if (dd <= bestDistance) {
                bestDistance = dd;
                best = int(f);
            }
        }
        if (best >= 0) on[std::size_t(best)] += weights[i];
    }
    const auto most = std::max_element(on.begin(), on.end());
    if (most == on.end() || *most <= 0.0) return -1;
    if (share) *share = *most / total;
    return int(most - on.begin());
}

struct Reference {
    int face;
    double angle, offset;
};

// Open3D's SegmentPlane (2 cm, 3 points, 1,000 iterations) until fewer than 500 points remain. Its
// RANSAC draws from one seeded generator on every OpenMP thread, so only one thread gives the same
// planes on every run.
std::vector<Reference> open3dPlanes(const std::vector<Eigen::Vector3d>& vertices,
                                    const std::vector<plane_test::SceneFace>& faces) {
    const wq::test::OneOpenMpThreadScope one_thread;
    open3d::utility::random::Seed(1);
    open3d::geometry::PointCloud cloud;
    cloud.points_ = vertices;
    std::vector<Reference> out;
    while (cloud.points_.size() >= 500) {
        const auto [model, inliers] = cloud.SegmentPlane(0.02, 3, 1000);
        if (inliers.size() < 3) break;
        std::vector<Eigen::Vector3d> points;
        for (std::size_t i : inliers) points.push_back(cloud.points_[i]);
        const int face = dominantFace(points, std::vector<double>(points.size(), 1.0), faces);
        if (face >= 0) {
            const auto [angle, offset] = planeError(model.head<3>(), -model(3), faces[std::size_t(face)]);
            out.push_back({face, angle, offset});
        }
        cloud = *cloud.SelectByIndex(inliers, true);
    }
    return out;
}

TEST(PlaneSegmentationOnRenderedRoom, FacesAreFoundOnceAndAsWellAsByOpen3D) {
    plane_test::RoomMeshing room(true);
    room.meshRoomAndBoxes();
    const auto published = room.object->getPlanes();
    ASSERT_TRUE(published);

    const std::vector<plane_test::SceneFace> faces = plane_test::sceneFaces(room.renderer.scene());
    const auto blocks = room.blocks();
    // A face is expected when the mesh holds 0.25 m² on it (facing its way, within 3 cm).
    std::vector<double> meshed(faces.size(), 0.0);
    std::vector<Eigen::Vector3d> vertices;
    for (const auto& [id, mesh] : blocks) {
        for (const Eigen::Vector3f& v : mesh->vertices) vertices.push_back(v.cast<double>());
        for (const auto& t : mesh->triangles) {
            const Eigen::Vector3d a = mesh->vertices[t[0]].cast<double>(), b = mesh->vertices[t[1]].cast<double>(),
                                  c = mesh->vertices[t[2]].cast<double>();
            const Eigen::Vector3d cr = (b - a).cross(c - a);
            for (std::size_t f = 0; f < faces.size(); ++f)
                if (faces[f].distance((a + b + c) / 3.0) < 0.03 && std::abs(cr.normalized().dot(faces[f].normal)) > 0.9)
                    meshed[f] += 0.5 * cr.norm();
        }
    }
    std::set<int> expected;
    for (std::size_t f = 0; f < faces.size(); ++f)
        if (meshed[f] >= 0.25) expected.insert(int(f));
    // The four walls, the floor, and box and column sides.
    ASSERT_GE(expected.size(), 8u);

    // Each published plane belongs to the face under most of its hull; a face's error is that of
    // its largest plane.
    std::vector<int> planesOnFace(faces.size(), 0);
    std::vector<double> largest(faces.size(), 0.0), worstShare(faces.size(), 1.0);
    std::vector<std::pair<double, double>> ourError(faces.size(), {0.0, 0.0});
    const wq::test::TofPrimitive& sphere = room.renderer.scene().primitives.back();
    ASSERT_EQ(sphere.kind, wq::test::TofPrimitive::Kind::Sphere);
    for (const fq::Plane& p : *published) {
        // The share on the face leaves out the sphere's band: the sphere overhangs a box face by
        // 5 cm, and where its side runs along that face within the segmentation's tolerance a
        // plane of the face takes it in (it is bounded apart, under half the plane).
        std::vector<Eigen::Vector3d> centres;
        std::vector<double> areas;
        double onSphere = 0.0, total = 0.0;
        for (const auto& t : p.triangles) {
            const Eigen::Vector3d a(p.vertices[t[0]][0], p.vertices[t[0]][1], p.vertices[t[0]][2]);
            const Eigen::Vector3d b(p.vertices[t[1]][0], p.vertices[t[1]][1], p.vertices[t[1]][2]);
            const Eigen::Vector3d c(p.vertices[t[2]][0], p.vertices[t[2]][1], p.vertices[t[2]][2]);
            const Eigen::Vector3d centre = (a + b + c) / 3.0;
            const double area = 0.5 * (b - a).cross(c - a).norm();
            total += area;
            if (std::abs((centre - sphere.centre).norm() - sphere.radius) < 0.05) {
                onSphere += area;
                continue;
            }
            centres.push_back(centre);
            areas.push_back(area);
        }
        EXPECT_LT(onSphere, 0.5 * total) << p.id << " lies on the sphere";
        double share = 0.0;
        const int face = dominantFace(centres, areas, faces, &share);
        ASSERT_GE(face, 0) << p.id << " lies on no face";
        const std::size_t f = std::size_t(face);
        ++planesOnFace[f];
        worstShare[f] = std::min(worstShare[f], share);
        if (total > largest[f]) {
            largest[f] = total;
            ourError[f] = planeError(Eigen::Vector3d(p.normal[0], p.normal[1], p.normal[2]), p.distance, faces[f]);
        }
    }

    const std::vector<Reference> reference = open3dPlanes(vertices, faces);
    std::vector<std::pair<double, double>> referenceError(faces.size(), {-1.0, -1.0});
    for (const Reference& r : reference)
        if (referenceError[std::size_t(r.face)].first < 0) referenceError[std::size_t(r.face)] = {r.angle, r.offset};

    double ourAngle = 0, ourOffset = 0, refAngle = 0, refOffset = 0;
    int both = 0;
    for (int face : expected) {
        const std::size_t f = std::size_t(face);
        SCOPED_TRACE(face);
        const auto [angle, offset] = ourError[f];
        std::printf("face %2d (%5.2f m² meshed): %d plane(s), %.0f %% on the face, ours %.3f° %.4f m, "
                    "Open3D %.3f° %.4f m\n",
                    face, meshed[f], planesOnFace[f], 100.0 * worstShare[f], angle / kRoomDegree, offset,
                    referenceError[f].first / kRoomDegree, referenceError[f].second);
        EXPECT_EQ(planesOnFace[f], 1);
        EXPECT_LE(angle, 2.0 * kRoomDegree);
        // The room's faces as asked. The boxes' faces, under half a square metre at 5 cm voxels,
        // carry the meshing's rounded edges, which draw the mean of a plane's corners 1 to 3 cm
        // off and spread its hull past the face (Open3D is off by as much, and more, on them).
        const bool roomFace = face < 6;
        EXPECT_LE(offset, roomFace ? 0.015 : 0.035);
        EXPECT_GE(worstShare[f], roomFace ? 0.95 : 0.85);
        if (referenceError[f].first < 0) continue;
        ourAngle += angle;
        ourOffset += offset;
        refAngle += referenceError[f].first;
        refOffset += referenceError[f].second;
        ++both;
    }
    std::printf("mean over %d faces: ours %.3f° %.4f m, Open3D %.3f° %.4f m\n", both, ourAngle / both / kRoomDegree,
                ourOffset / both, refAngle / both / kRoomDegree, refOffset / both);
    EXPECT_EQ(both, int(expected.size())) << "Open3D missed faces that the planes found";
    EXPECT_LE(ourAngle, 1.5 * refAngle);
    EXPECT_LE(ourOffset, 1.5 * refOffset);
}

}  // namespace
