#include "slam/surface/segmented_plane.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using V = Eigen::Vector3f;

sr::TriangleExt triangleOf(std::uint64_t mesh, std::uint64_t face, const V& a, const V& b, const V& c) {
    sr::TriangleExt t;
    t.meshId = mesh;
    t.faceIndex = face;
    t.vertices = {a, b, c};
    t.centroid = (a + b + c) * 0.33333334f;
    const V cr = (b - a).cross(c - a);
    t.normal = cr.normalized();
    t.area = 0.5f * cr.norm();
    return t;
}

struct CostRow {
    const char* name;
    V normal;       // the triangle's
    float cornerZ;  // of corner A, the plane being z = 0 through the origin
    V centroidShift;
    bool fits;
};

// The plane z = 0 (normal +z) through the origin, radius 5; a triangle near the origin.
TEST(SegmentedPlaneRecords, CostBoundariesFitWithEquality) {
    const sr::PlaneThresholds th = sr::planeThresholds(60.0f, 0.05f);
    ASSERT_EQ(th.cosMax, 0.5f);
    const float below = std::nextafter(0.5f, 0.0f);
    const float far = std::nextafter(0.05f, 1.0f);
    const std::vector<CostRow> rows = {
        {"in the plane", {0, 0, 1}, 0.0f, {0, 0, 0}, true},
        {"normal at exactly 60 degrees", {std::sqrt(0.75f), 0, 0.5f}, 0.0f, {0, 0, 0}, true},
        {"normal just past 60 degrees", {std::sqrt(1 - below * below), 0, below}, 0.0f, {0, 0, 0}, false},
        {"corner exactly dMax away", {0, 0, 1}, 0.05f, {0, 0, 0}, true},
        {"corner just past dMax", {0, 0, 1}, far, {0, 0, 0}, false},
        {"opposite normal, coplanar", {0, 0, -1}, 0.0f, {0, 0, 0}, false},
        {"centroid exactly at the radius", {0, 0, 1}, 0.0f, {5, 0, 0}, true},
        {"centroid past the radius", {0, 0, 1}, 0.0f, {std::nextafter(5.0f, 6.0f), 0, 0}, false},
        {"NaN normal", {std::numeric_limits<float>::quiet_NaN(), 0, 1}, 0.0f, {0, 0, 0}, false},
    };
    for (const CostRow& row : rows) {
        SCOPED_TRACE(row.name);
        const V a(0, 0, row.cornerZ), b(0.1f, 0, 0), c(0, 0.1f, 0);
        const float cost = sr::triangleToPlaneCost(th, a, b, c, row.centroidShift, row.normal, V::Zero(), V(0, 0, 1), 5.0f);
        EXPECT_EQ(!std::isnan(cost), row.fits) << cost;
        if (row.fits) {
            EXPECT_FLOAT_EQ(cost, row.centroidShift.norm() * 0.03f + row.cornerZ);
        }
    }
}

TEST(SegmentedPlaneRecords, RefitOfAnEmptiedPlaneIsZeroAndKeepsSideOtherwise) {
    sr::Plane plane;
    plane.normal = V(0, 0, -1);  // the side the plane was fitted with
    plane.add(triangleOf(4, 0, V(0, 0, -1), V(1, 0, -1), V(0, 1, -1)));
    plane.add(triangleOf(9, 0, V(1, 1, -1), V(0, 1, -1), V(1, 0, -1)));
    ASSERT_TRUE(sr::refitPlane(plane));
    // The estimator alone would point the normal at the origin (+z); the refit keeps the old side.
    EXPECT_EQ(plane.normal, V(0, 0, -1));
    EXPECT_TRUE(plane.center.isApprox(V(0.5f, 0.5f, -1)));
    EXPECT_FLOAT_EQ(plane.area, 1.0f);
    EXPECT_FALSE(plane.normalDirty);
    EXPECT_TRUE(plane.hullDirty);

    // remove returns the index that now holds the next triangle; groups stay, empty.
    plane.add(triangleOf(9, 1, V(2, 0, -1), V(3, 0, -1), V(2, 1, -1)));
    EXPECT_EQ(plane.remove(9, 0), 0u);
    EXPECT_EQ(plane.trianglesByMesh.at(9).front().faceIndex, 1u);
    plane.remove(9, 0);
    plane.remove(4, 0);
    EXPECT_EQ(plane.triangleCount, 0u);
    EXPECT_EQ(plane.trianglesByMesh.size(), 2u);
    ASSERT_TRUE(sr::refitPlane(plane));
    EXPECT_EQ(plane.center, V::Zero());
    EXPECT_EQ(plane.normal, V::Zero());
    EXPECT_EQ(plane.area, 0.0f);

    // A failed fit (a NaN corner) keeps the normal and leaves the centre at the (NaN) mean.
    sr::Plane broken;
    broken.normal = V(1, 0, 0);
    broken.add(triangleOf(1, 0, V(0, 0, 0), V(0, 1, 0), V(0, 0, std::numeric_limits<float>::quiet_NaN())));
    broken.add(triangleOf(1, 1, V(0, 2, 0), V(0, 3, 0), V(0, 2, 1)));
    EXPECT_FALSE(sr::refitPlane(broken));
    EXPECT_EQ(broken.normal, V(1, 0, 0));
    EXPECT_TRUE(std::isnan(broken.center.z()));
}

// The candidate's refit feeds only the triangles appended since its last fit: it must equal a fit
// of a new estimator over all of them, bit for bit, also after a removal.
TEST(SegmentedPlaneRecords, CandidateRefitEqualsAFreshFit) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    sr::PlaneCandidate candidate;
    auto fresh = [](const sr::PlaneCandidate& c, V& center, V& normal) {
        sr::PlaneEstimator e;
        for (const sr::TriangleExt& t : c.triangles)
            for (const V& v : t.vertices) e.add(v);
        EXPECT_TRUE(e.solve(center, normal));
        if (normal.dot(c.triangles.front().normal) < 0) normal = -normal;
    };
    for (int k = 0; k < 60; ++k) {
        const V a(u(rng), u(rng), 0.01f * u(rng) + 2), b = a + V(0.05f, 0, 0.001f * u(rng)), c = a + V(0, 0.05f, 0);
        candidate.triangles.push_back(triangleOf(std::uint64_t(k % 3), std::uint64_t(k), a, b, c));
        if (k == 40) {
            candidate.triangles.erase(candidate.triangles.begin() + 7);
            candidate.forgetFit();
        }
        candidate.dirty = true;
        if (k % 4 != 3 && k != 40) continue;
        ASSERT_TRUE(sr::refitCandidate(candidate));
        V center, normal;
        fresh(candidate, center, normal);
        EXPECT_EQ(candidate.center, center) << k;
        EXPECT_EQ(candidate.normal, normal) << k;
    }
    // A candidate that cannot be fitted takes its first triangle's normal.
    sr::PlaneCandidate flat;
    flat.triangles.push_back(triangleOf(0, 0, V(0, 0, 0), V(1, 0, 0), V(0, 0, std::numeric_limits<float>::quiet_NaN())));
    flat.triangles.front().normal = V(0, 1, 0);
    flat.dirty = true;
    EXPECT_FALSE(sr::refitCandidate(flat));
    EXPECT_EQ(flat.normal, V(0, 1, 0));
}

// The welding as written: for each corner, a scan of the vertex list from its start.
void scanWeld(const sr::Plane& plane, std::vector<V>& vertices, std::vector<Eigen::Matrix<std::uint32_t, 3, 1>>& faces) {
    for (const auto& [mesh, group] : plane.trianglesByMesh)
        for (const sr::TriangleExt& t : group) {
            Eigen::Matrix<std::uint32_t, 3, 1> f;
            for (int k = 0; k < 3; ++k) {
                const V& c = t.vertices[std::size_t(k)];
                std::size_t i = 0;
                while (i < vertices.size() && !((vertices[i].cast<double>() - c.cast<double>()).squaredNorm() < 1e-8)) ++i;
                if (i == vertices.size()) vertices.push_back(c);
                f[k] = std::uint32_t(i);
            }
            faces.push_back(f);
        }
    for (V& v : vertices) v -= (v - plane.center).dot(plane.normal) * plane.normal;
}

TEST(SegmentedPlaneRecords, HullWeldingSharesCornersWithinTheWeldDistance) {
    sr::Plane plane;
    sr::updateHulls(plane);  // never had a triangle: untouched
    EXPECT_TRUE(plane.hullVertices.empty());

    plane.normal = V(0, 0, 1);
    plane.center = V(0, 0, 0.5f);
    plane.add(triangleOf(1, 0, V(0, 0, 0.5f), V(1, 0, 0.5f), V(0, 1, 0.5f)));
    plane.add(triangleOf(1, 1, V(1, 0, 0.5f), V(1, 1, 0.5f), V(0, 1, 0.5f)));
    sr::updateHulls(plane);
    EXPECT_FALSE(plane.hullDirty);
    ASSERT_EQ(plane.hullVertices.size(), 4u);
    ASSERT_EQ(plane.hullFaces.size(), 2u);
    EXPECT_EQ(plane.hullFaces[1], (Eigen::Matrix<std::uint32_t, 3, 1>(1, 3, 2)));

    // 0.9e-4 away welds into the first such vertex; 1.1e-4 away does not. Off-plane corners are
    // projected onto the plane.
    plane.add(triangleOf(2, 0, V(0.9e-4f, 0, 0.5f), V(0, 1.1e-4f, 0.5f), V(2, 2, 0.7f)));
    sr::updateHulls(plane);
    ASSERT_EQ(plane.hullVertices.size(), 6u);
    EXPECT_EQ(plane.hullFaces[2], (Eigen::Matrix<std::uint32_t, 3, 1>(0, 4, 5)));
    EXPECT_FLOAT_EQ(plane.hullVertices[5].z(), 0.5f);

    // A jittered grid of corners, some within and some beyond the weld distance of several
    // vertices at once, against the scan.
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> cell(0, 30);
    std::uniform_real_distribution<float> jitter(-1.2e-4f, 1.2e-4f);
    sr::Plane big;
    big.normal = V(0.6f, 0, 0.8f);
    big.center = V(0.1f, 0.2f, 0.3f);
    for (int k = 0; k < 800; ++k) {
        auto corner = [&] { return V(0.01f * cell(rng) + jitter(rng), 0.01f * cell(rng) + jitter(rng), 1.0f + jitter(rng)); };
        big.add(triangleOf(std::uint64_t(k % 5), std::uint64_t(k), corner(), corner(), corner()));
    }
    std::vector<V> vertices;
    std::vector<Eigen::Matrix<std::uint32_t, 3, 1>> faces;
    scanWeld(big, vertices, faces);
    sr::updateHulls(big);
    EXPECT_EQ(big.hullVertices, vertices);
    EXPECT_EQ(big.hullFaces, faces);
    EXPECT_LT(vertices.size(), 2000u) << "too few welds to test";
}

TEST(SegmentedPlaneRecords, BringLargestForwardKeepsTheFirstOfEquals) {
    auto counts = [](std::vector<sr::PlaneCandidate>& list) {
        std::vector<std::size_t> out;
        for (const auto& c : list) out.push_back(c.triangles.size() * 10 + std::size_t(c.area));
        return out;
    };
    std::vector<sr::PlaneCandidate> list(4);
    const std::size_t sizes[] = {2, 5, 5, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        list[i].triangles.resize(sizes[i]);
        list[i].area = float(i);  // tells equal counts apart
    }
    sr::bringLargestForward(list, 0);
    EXPECT_EQ(counts(list), (std::vector<std::size_t>{51, 20, 52, 13}));
    sr::bringLargestForward(list, 1);
    EXPECT_EQ(counts(list), (std::vector<std::size_t>{51, 52, 20, 13}));
    sr::bringLargestForward(list, 4);  // past the end
    std::vector<sr::PlaneCandidate> empty(3);
    sr::bringLargestForward(empty, 0);  // all empty: nothing moves
    EXPECT_EQ(counts(list), (std::vector<std::size_t>{51, 52, 20, 13}));
}

TEST(SegmentedPlaneRecords, PublishedRecordHoldsDistanceAndHull) {
    sr::Plane plane;
    plane.id = 12;
    plane.normal = V(0, 0, 1);
    plane.center = V(1, 2, 3);
    plane.hullVertices = {V(0.1f, 0, 3), V(1, 0, 3), V(0, 1, 3)};
    plane.hullFaces = {Eigen::Matrix<std::uint32_t, 3, 1>(0, 1, 2)};
    const fq::Plane p = sr::publishPlane(plane, "SRP12");
    EXPECT_EQ(p.id, "SRP12");
    EXPECT_EQ(p.distance, 3.0);
    EXPECT_EQ(p.normal[2], 1.0);
    EXPECT_EQ(p.origin[1], 2.0);
    EXPECT_TRUE(p.points.empty());
    ASSERT_EQ(p.vertices.size(), 3u);
    EXPECT_EQ(p.vertices[0][0], double(0.1f));
    ASSERT_EQ(p.triangles.size(), 1u);
    EXPECT_EQ(p.triangles[0][2], 2u);
}

}  // namespace
