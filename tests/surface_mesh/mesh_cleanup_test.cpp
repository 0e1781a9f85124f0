#include "slam/surface/mesh_cleanup.h"
#include "slam/surface/marching_cubes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using sr::DecimationStatistics;
using sr::Surface;
using V3 = Eigen::Vector3f;

Surface mesh(std::vector<V3> vertices, std::vector<Eigen::Matrix<std::uint32_t, 3, 1>> triangles) {
    Surface m;
    m.vertices = std::move(vertices);
    m.normals.assign(m.vertices.size(), V3(0, 0, 1));
    m.triangles = std::move(triangles);
    return m;
}

// A flat w × h grid of vertices in z = 0 (index y·w + x, 0.1 m spacing), two triangles per cell.
Surface grid(int w, int h) {
    std::vector<V3> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v.emplace_back(0.1f * x, 0.1f * y, 0.0f);
    std::vector<Eigen::Matrix<std::uint32_t, 3, 1>> t;
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const std::uint32_t a = std::uint32_t(y * w + x), b = a + 1, c = a + std::uint32_t(w), d = c + 1;
            t.push_back({a, b, d});
            t.push_back({a, d, c});
        }
    return mesh(std::move(v), std::move(t));
}

// Normal whose flatness against the z = 0 grid is 1 − z.
V3 tilted(float z) { return V3(std::sqrt(1.0f - z * z), 0.0f, z); }

TEST(MeshCleanup, MergingKeepsTheFirstMemberAndCountsNullAreaTriangles) {
    struct Row {
        const char* name;
        float gap;  // between vertices 0 and 1, metres
        int afterMerging;
        int nullArea;
    };
    const Row rows[] = {{"0.9 mm merges", 0.0009f, 5, 1}, {"1.1 mm stays", 0.0011f, 6, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Surface m = mesh({V3(0, 0, 0), V3(r.gap, 0, 0), V3(0, 1, 0), V3(5, 0, 0), V3(6, 0, 0), V3(5, 1, 0)},
                         {{0, 1, 2}, {3, 4, 5}});
        DecimationStatistics s;
        sr::cleanAndDecimate(m, s, false);
        EXPECT_EQ(s.verticesBeforeMerging, 6);
        EXPECT_EQ(s.verticesAfterMerging, r.afterMerging);
        EXPECT_EQ(s.nullAreaTriangles, r.nullArea);
        // Border edges only: nothing collapses.
        EXPECT_EQ(s.verticesAfterDecimation, r.afterMerging);
        EXPECT_EQ(s.trianglesAfterDecimation, 2 - r.nullArea);
        EXPECT_EQ(m.vertices[0], V3(0, 0, 0));
    }

    // A–B and B–C under 1 mm, A–C over: all three join A, at A's position (nothing averaged).
    Surface chain = mesh({V3(0, 0, 0), V3(0.0007f, 0, 0), V3(0.0014f, 0, 0), V3(0, 1, 0), V3(1, 0, 0)},
                         {{0, 3, 4}, {2, 4, 3}});
    // The two triangles become one double-sided pair; zero normals keep it from collapsing.
    chain.normals.assign(chain.vertices.size(), V3::Zero());
    DecimationStatistics s;
    sr::cleanAndDecimate(chain, s, false);
    EXPECT_EQ(s.verticesAfterMerging, 3);
    EXPECT_EQ(chain.vertices[0], V3(0, 0, 0));
    for (const auto& t : chain.triangles) EXPECT_EQ(t[0], 0u);

    // Two vertices left after merging: the mesh is emptied and adds nothing after decimation.
    Surface two = mesh({V3(0, 0, 0), V3(0.0005f, 0, 0), V3(1, 0, 0)}, {{0, 1, 2}});
    DecimationStatistics e;
    sr::cleanAndDecimate(two, e, false);
    EXPECT_TRUE(two.vertices.empty() && two.normals.empty() && two.triangles.empty());
    EXPECT_EQ(e.nullAreaTriangles, 1);
    EXPECT_EQ(e.verticesAfterDecimation + e.trianglesAfterDecimation, 0);
}

TEST(MeshCleanup, OnlyFlatInteriorEdgesCollapse) {
    // 4 × 3 grid: vertices 5 and 6 are the only interior ones; their edge is the only candidate.
    struct Row {
        float normalZ;
        int vertices;
    };
    for (const Row r : {Row{0.9f, 12}, Row{0.901f, 11}, Row{1.0f, 11}}) {
        SCOPED_TRACE(r.normalZ);
        Surface m = grid(4, 3);
        m.normals[5] = m.normals[6] = tilted(r.normalZ);
        const std::vector<V3> before = m.vertices;
        DecimationStatistics s;
        sr::cleanAndDecimate(m, s, false);
        EXPECT_EQ(s.verticesAfterDecimation, r.vertices);
        EXPECT_EQ(int(m.vertices.size()), r.vertices);
        // Border vertices never move; a collapse leaves the pair's midpoint.
        for (int i : {0, 1, 2, 3, 4}) EXPECT_EQ(m.vertices[std::size_t(i)], before[std::size_t(i)]);
        if (r.vertices == 11) {
            EXPECT_TRUE(m.vertices[5].isApprox(V3(0.15f, 0.1f, 0.0f)));
            EXPECT_EQ(s.trianglesAfterDecimation, 12 - 2);
        }
    }

    // A border edge used three times fixes both its vertices even when they are interior elsewhere.
    Surface m = grid(4, 3);
    m.triangles.push_back({5, 6, 1});
    DecimationStatistics s;
    sr::cleanAndDecimate(m, s, false);
    EXPECT_EQ(s.verticesAfterDecimation, 12);
}

TEST(MeshCleanup, ATouchedVertexWaitsForTheSecondPass) {
    // 5 × 3 grid, interior 6, 7, 8: edge 6–7 costs 0.01, edge 7–8 costs 0.02. Pass 1 collapses
    // 6–7 only (7 is touched); pass 2 collapses their midpoint with 8.
    Surface m = grid(5, 3);
    m.normals[6] = m.normals[7] = tilted(0.99f);
    m.normals[8] = tilted(0.98f);
    const V3 expected = (0.5f * (m.vertices[6] + m.vertices[7]) + m.vertices[8]) * 0.5f;
    DecimationStatistics s;
    sr::cleanAndDecimate(m, s, false);
    EXPECT_EQ(s.verticesAfterDecimation, 13);
    EXPECT_NEAR(m.vertices[6].x(), expected.x(), 1e-6f);
    EXPECT_NEAR(m.vertices[6].y(), expected.y(), 1e-6f);
}

TEST(MeshCleanup, TexturingGivesEachTriangleItsOwnVertices) {
    Surface m = grid(4, 3);
    DecimationStatistics s;
    sr::cleanAndDecimate(m, s, true);
    const std::size_t T = m.triangles.size();
    ASSERT_GT(T, 0u);
    EXPECT_EQ(m.vertices.size(), 3 * T);
    EXPECT_EQ(m.normals.size(), 3 * T);
    EXPECT_EQ(s.verticesAfterDecimation, int(3 * T));
    for (std::size_t t = 0; t < T; ++t)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(m.triangles[t][c], std::uint32_t(3 * t + std::size_t(c)));
}

TEST(MeshCleanup, PercentagesAndTheStatisticsText) {
    struct Row {
        int before, after, percent;
    };
    for (const Row r : {Row{1000, 650, -35}, Row{10, 10, 0}, Row{0, 0, 0}, Row{8, 7, -13}, Row{3, 1, -67}})
        EXPECT_EQ(sr::decimationPercent(r.before, r.after), r.percent) << r.before << " -> " << r.after;

    DecimationStatistics s{1000, 650, 3, 650, 400, 1200, 700};
    EXPECT_EQ(sr::decimationStatisticsText(s),
              "\nVertex merging: -35% | 1000 ->  650\nDeleted null area triangles: 3\n"
              "Vertex decimation: -38% | 650 -> 400\nTriangle decimation: -42% | 1200 -> 700");
}

// Marching cubes over random spheres: after clean-up every triangle has three distinct valid
// indices and the lists stay parallel.
TEST(MeshCleanup, RandomMarchingCubesMeshesStayValid) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.05f, 0.05f);
    for (int trial = 0; trial < 20; ++trial) {
        const V3 c(0.125f + u(rng), 0.125f + u(rng), 0.125f + u(rng));
        const float radius = 0.06f + 0.5f * std::fabs(u(rng));
        auto sdf = [&](const V3& p) {
            const V3 d = p - c;
            return std::make_tuple(p, V3(d.normalized()), d.norm() - radius);
        };
        for (bool texturing : {false, true}) {
            Surface m;
            const float s = 0.05f;
            for (int x = 0; x < 5; ++x)
                for (int y = 0; y < 5; ++y)
                    for (int z = 0; z < 5; ++z) {
                        const V3 lo(x * s, y * s, z * s);
                        sr::triangulateVect3f(m, sdf, 0.0f, lo, V3(lo + V3::Constant(s)));
                    }
            DecimationStatistics st;
            sr::cleanAndDecimate(m, st, texturing);
            ASSERT_EQ(m.vertices.size(), m.normals.size());
            EXPECT_LE(st.verticesAfterMerging, st.verticesBeforeMerging);
            for (const auto& t : m.triangles) {
                for (int k = 0; k < 3; ++k) ASSERT_LT(t[k], m.vertices.size());
                if (!texturing) EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
                else EXPECT_TRUE(m.vertices[t[0]] != m.vertices[t[1]] || m.vertices[t[1]] != m.vertices[t[2]]);
            }
        }
    }
}

}  // namespace
