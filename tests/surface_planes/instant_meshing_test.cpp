/*
 * Follows the instant path from a label image to planes: junctions are found where several tangent
 * planes meet, their triangulation becomes a mesh in the world, and the adjacency drawn from the
 * same junctions seeds regions and grows them into planes. The single steps run on small hand-made
 * images whose results can be counted by eye. Growth is also compared with a slower loop that
 * sorts the seeds again before every step. The last tests push rendered ToF frames through the
 * whole reconstruction object and read what its callbacks delivered, which is complete only once
 * the object is idle.
 */
#include "slam/surface/instant_meshing.h"

#include "slam/map/pose_graph.h"
#include "slam/surface/surface_reconstruction.h"
#include "slam/surface/tof_tangent_planes.h"
#include "tof_fixture.h"

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Widened to the 64 bits of a junction's labels. It is larger than the plane numbers used here, so
// it comes last in a sorted set.
constexpr std::uint64_t kNo = sr::TangentPlanes::kNoPlane;

// A label image from rows of labels (-1: no plane), with `count` planes of no extent.
sr::TangentPlanes labelImage(const std::vector<std::vector<int>>& rows, int count = 8) {
    sr::TangentPlanes tp(int(rows[0].size()), int(rows.size()), 1);
    // The constructor sizes the planes by the image; they are replaced so that labels up to count
    // - 1 are valid however small the image is. All rows must be as long as the first.
    tp.planes.assign(std::size_t(count), sr::TangentPlane{});
    for (std::size_t j = 0; j < rows.size(); ++j)
        for (std::size_t k = 0; k < rows[j].size(); ++k)
            tp.planeIndex[j * rows[0].size() + k] = rows[j][k] < 0 ? sr::TangentPlanes::kNoPlane : std::uint32_t(rows[j][k]);
    return tp;
}

std::vector<std::uint64_t> labelsOf(const sr::JunctionLabels& set) { return {set.begin(), set.end()}; }

TEST(InstantJunctions, HandMadeLabelImages) {
    struct Case {
        std::string name;
        std::vector<std::vector<int>> rows;
        std::vector<Eigen::Vector2f> points;
        std::vector<std::vector<std::uint64_t>> labels;
    };
    // A junction needs three or more different labels in the 2 × 2 block that ends at its pixel.
    // In "three regions" the block ending at (2, 2) holds 0 and 1 above, 0 and 2 below, so {0, 1,
    // 2}; the block one row higher holds only 0 and 1. The labels come out sorted.
    const std::vector<Case> cases = {
        {"one plane", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {}, {}},
        {"one plane with holes", {{0, -1, 0}, {-1, 0, -1}, {0, 0, -1}}, {}, {}},
        {"two regions", {{0, 0, 1}, {0, 1, 1}, {0, 1, 1}}, {}, {}},
        // Left half, upper right, lower right: the block ending at column 2, row 2.
        {"three regions", {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 2, 2}, {0, 0, 2, 2}}, {{2, 2}}, {{0, 1, 2}}},
        // The first row and column end no block: stripes that reach them meet nothing there.
        {"stripes on the first row", {{0, 1, 2}, {0, 1, 2}}, {}, {}},
        {"no plane at the block's own pixel", {{0, 1}, {2, -1}}, {}, {}},
        {"no plane counts as a label", {{1, -1}, {-1, 0}}, {{1, 1}}, {{0, 1, kNo}}},
        {"four regions", {{0, 1}, {2, 3}}, {{1, 1}}, {{0, 1, 2, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sr::InstantJunctions j = sr::findInstantJunctions(labelImage(c.rows));
        // Asserted, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(j.points.size(), c.points.size());
        ASSERT_EQ(j.labels.size(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(j.points[i], c.points[i]);
            EXPECT_EQ(labelsOf(j.labels[i]), c.labels[i]);
        }
    }
    // The whole image gives one junction, as "four regions" shows. With one label too few for its
    // size the image gives none.
    sr::TangentPlanes cut = labelImage({{0, 1}, {2, 3}});
    cut.planeIndex.pop_back();
    EXPECT_TRUE(sr::findInstantJunctions(cut).points.empty());
}

sr::JunctionLabels set(std::initializer_list<std::uint64_t> labels) {
    sr::JunctionLabels s;
    // Labels are stored in the order given, neither sorted nor checked against the room in the
    // array.
    for (const std::uint64_t l : labels) s.labels[s.count++] = l;
    return s;
}

// Planes facing the camera at the given depths (z), with extent.
sr::TangentPlanes frontPlanes(const std::vector<float>& depths) {
    sr::TangentPlanes tp(4, 4, 1);
    tp.planes.assign(depths.size(), sr::TangentPlane{});
    for (std::size_t i = 0; i < depths.size(); ++i) {
        // The camera looks along +z, so a normal of -z faces it. The radius above 0 is what gives
        // a plane extent.
        tp.planes[i].point = Eigen::Vector3f(0, 0, depths[i]);
        tp.planes[i].normal = Eigen::Vector3f(0, 0, -1);
        tp.planes[i].radius = 0.05f;
    }
    return tp;
}

// Every pixel looks along the optical axis, offset by the pixel: rays (x/10, y/10, 1).
bool axisRay(const Eigen::Vector2f& p, Eigen::Vector3f& r) {
    r = Eigen::Vector3f(p.x() / 10, p.y() / 10, 1.0f);
    return true;
}

sr::InstantMeshSettings meshSettings() {
    sr::InstantMeshSettings s;
    // The steepest view allowed, as a cosine: cos 76° is about 0.242.
    s.cosA = float(std::cos(76.0 * 3.14159265358979323846 / 180.0));
    return s;
}

TEST(InstantMesh, FaceLabelsDepthsAndWorldVertices) {
    // Planes 0 to 3 are usable, at 0.1, 0.2, 0.15 and 1 m. Plane 4 loses its extent and plane 5 is
    // turned away: its cosine of about 0.196 is below the 0.242 of the settings. Labels 6 and 7
    // name no plane.
    sr::TangentPlanes tp = frontPlanes({0.1f, 0.2f, 0.15f, 1.0f, 0.1f, 1.0f});
    tp.planes[4].radius = 0.0f;
    tp.planes[5].normal = Eigen::Vector3f(1, 0, -0.2f).normalized();  // seen at about 79 degrees
    sr::InstantJunctions j;
    j.points = {{0, 0}, {1, 0}, {0, 1}};
    const Eigen::Matrix3f I = Eigen::Matrix3f::Identity();
    struct Case {
        std::string name;
        std::vector<sr::JunctionLabels> labels;
        int faceLabel;  // -1: no face
        std::vector<float> depths;
    };
    // A face needs a usable plane whose label all three corners share. Each corner then averages
    // that plane's depth with those of its other labels that lie close by: {0, 2} gives (0.1 +
    // 0.15) / 2 = 0.125, while plane 3 at 1 m is too far away to count.
    const std::vector<Case> cases = {
        {"the smaller common label", {set({0, 3, 7}), set({0, 3}), set({0, 3, kNo})}, 0, {0.1f, 0.1f, 0.1f}},
        {"only no plane in common", {set({0, kNo}), set({2, kNo}), set({3, kNo})}, -1, {}},
        {"a common label past the planes", {set({1, 6}), set({2, 6}), set({6, 7})}, -1, {}},
        {"a plane without extent", {set({4, 0}), set({4, 1}), set({4, 2})}, -1, {}},
        {"seen too obliquely", {set({5, 0}), set({5, 1}), set({5, 2})}, -1, {}},
        // 0.2 lies exactly 0.1 (in float) behind 0.1 and stays out; 0.15 is averaged in.
        {"neighbour depths", {set({0, 1}), set({0, 2}), set({0, 1, 2})}, 0, {0.1f, 0.125f, 0.125f}},
        {"a neighbour without extent", {set({0, 4}), set({0}), set({0})}, 0, {0.1f, 0.1f, 0.1f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three pixels stay the same from case to case; only their labels change.
        j.labels = c.labels;
        const sr::InstantMesh mesh = sr::buildInstantMesh(tp, j, {{0, 1, 2}}, axisRay, meshSettings(), I, Eigen::Vector3f::Zero());
        if (c.faceLabel < 0) {
            // A refused face must not leave its vertices behind either.
            EXPECT_TRUE(mesh.faces.empty());
            EXPECT_TRUE(mesh.vertices.empty());
            continue;
        }
        ASSERT_EQ(mesh.faces.size(), 1u);
        EXPECT_EQ(mesh.faceLabels[0], std::uint32_t(c.faceLabel));
        for (int v = 0; v < 3; ++v) {
            Eigen::Vector3f ray;
            axisRay(j.points[std::size_t(v)], ray);
            // Planes face the camera along z, so a corner's z is its plane's depth.
            EXPECT_NEAR(mesh.vertices[std::size_t(v)].z(), c.depths[std::size_t(v)], 1e-6f) << v;
            // With the identity as pose, camera and world agree, so a vertex has to lie on the ray
            // of its own pixel.
            EXPECT_NEAR(mesh.vertices[std::size_t(v)].normalized().dot(ray.normalized()), 1.0f, 1e-6f);
        }
    }

    // Two faces in the world: three vertices each, corners in order, frame applied.
    j.labels = {set({0, 3}), set({0, 3}), set({0, 3}), set({3})};
    j.points.push_back({1, 1});
    const Eigen::Matrix3f R = Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()).toRotationMatrix();
    const Eigen::Vector3f t(1, -2, 0.5f);
    // The third triple names junction 9 of only four and is dropped, which leaves two faces.
    const sr::InstantMesh mesh = sr::buildInstantMesh(tp, j, {{0, 1, 2}, {2, 1, 3}, {0, 1, 9}}, axisRay, meshSettings(), R, t);
    ASSERT_EQ(mesh.faces.size(), 2u);
    EXPECT_EQ(mesh.faces[0], (std::array<std::uint32_t, 3>{0, 1, 2}));
    // Faces share no vertices: the second uses junctions 2 and 1 again but gets 3, 4 and 5 of its
    // own, since its plane puts the same pixels at another depth.
    EXPECT_EQ(mesh.faces[1], (std::array<std::uint32_t, 3>{3, 4, 5}));
    EXPECT_EQ(mesh.faceLabels, (std::vector<std::uint32_t>{0, 3}));
    ASSERT_EQ(mesh.vertices.size(), 6u);
    ASSERT_EQ(mesh.normals.size(), 6u);
    for (int v = 0; v < 6; ++v) {
        // Maps each vertex back to its junction, from the triples (0, 1, 2) and (2, 1, 3).
        const int corner = std::array<int, 6>{0, 1, 2, 2, 1, 3}[std::size_t(v)];
        Eigen::Vector3f ray;
        axisRay(j.points[std::size_t(corner)], ray);
        const float depth = v < 3 ? 0.1f : 1.0f;
        // The ray is scaled until its z equals the depth: pixel (1, 0) has the ray (0.1, 0, 1),
        // which at a depth of 0.1 gives (0.01, 0, 0.1).
        const Eigen::Vector3f camera = ray.normalized() * (depth / ray.normalized().z());
        EXPECT_LT((mesh.vertices[std::size_t(v)] - (R * camera + t)).norm(), 1e-5f) << v;
        EXPECT_LT((mesh.normals[std::size_t(v)] - R * Eigen::Vector3f(0, 0, -1)).norm(), 1e-6f) << v;
    }

    // A pixel without a ray drops its face.
    j.labels = {set({0}), set({0}), set({0}), set({0})};
    // Only pixel (0, 0) has no ray. The first face uses it and goes; the second, on junctions 1, 2
    // and 3, stays.
    auto noRayAtOrigin = [](const Eigen::Vector2f& p, Eigen::Vector3f& r) { return p.squaredNorm() > 0 && axisRay(p, r); };
    EXPECT_EQ(sr::buildInstantMesh(tp, j, {{0, 1, 2}, {1, 2, 3}}, noRayAtOrigin, meshSettings(), R, t).faces.size(), 1u);
}

// Rays of a narrow camera centred on pixel (15, 6).
bool gridRay(const Eigen::Vector2f& p, Eigen::Vector3f& r) {
    // (15, 6) is the middle of the 30 × 12 pixels of a grid of 10 × 4 cells, the largest used
    // here.
    r = Eigen::Vector3f((p.x() - 15) / 60, (p.y() - 6) / 60, 1.0f);
    return true;
}

// A grid of square cells (side 3 pixels), every pixel labelled with its cell; cell planes are
// given in the camera frame.
struct CellGrid {
    sr::TangentPlanes tp;
    CellGrid(int cols, int rows) : tp(3 * cols, 3 * rows, 3) {
        // Integer division gives the cell: with 3 columns, pixel (4, 7) lies in row 2, column 1,
        // so in cell 2 × 3 + 1 = 7.
        for (int y = 0; y < tp.height; ++y)
            for (int x = 0; x < tp.width; ++x)
                tp.planeIndex[std::size_t(y * tp.width + x)] = std::uint32_t((y / 3) * cols + x / 3);
    }
    // The plane n·p = d (d < 0 so that the normal faces the camera) cut by each cell's central ray.
    void plane(const std::vector<int>& cells, const Eigen::Vector3f& n, float d) {
        // A later call overwrites the cells of an earlier one, which is how the tests lay one
        // plane and then move single cells off it.
        for (const int c : cells) {
            const Eigen::Vector2i px = tp.getRectCenterPixel(std::uint32_t(c));
            Eigen::Vector3f ray;
            gridRay(px.cast<float>(), ray);
            sr::TangentPlane& p = tp.planes[std::size_t(c)];
            // Solves n·(s ray) = d for s. With n = (0, 0, -1) and d = -1 the point lies at a depth
            // of 1 m, with d = -1.2 at 1.2 m. n need not have unit length, but d then scales with
            // it; the ray must not run parallel to the plane.
            p.point = ray * (d / n.dot(ray));
            p.normal = n.normalized();
            p.radius = 0.05f;
        }
    }
    std::vector<std::vector<std::uint32_t>> adjacency() const {
        // Taken from the labels alone, so moving a cell's plane changes no neighbour. Cells that
        // touch only at a corner count, because the junction there carries all four labels.
        return sr::instantAdjacency(sr::findInstantJunctions(tp), tp.planes.size());
    }
};

std::vector<int> range(int from, int to) {
    // Half open: range(0, 9) gives the cells 0 to 8.
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

TEST(InstantPlanes, SeedsNeedFourConsistentNeighbours) {
    // The cells are numbered row by row: 0 1 2, then 3 4 5, then 6 7 8.
    CellGrid g(3, 3);
    g.plane(range(0, 9), Eigen::Vector3f(0, 0, -1), -1.0f);
    const auto adjacency = g.adjacency();
    // Cells sharing a corner are neighbours: a corner cell has three, an edge cell five.
    EXPECT_EQ(adjacency[0], (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_EQ(adjacency[4].size(), 8u);
    const sr::InstantPlaneThresholds thresholds;
    sr::InstantRegions regions = sr::seedInstantRegions(g.tp, adjacency, thresholds);
    // The four corner cells have only three neighbours, one short of a seed, so the edge cells and
    // the centre remain, in ascending order.
    EXPECT_EQ(regions.seeds, (std::vector<std::uint64_t>{1, 3, 4, 5, 7}));
    for (const std::uint64_t s : regions.seeds) EXPECT_NEAR(regions.regions[s].meanSquaredDistance, 0.0f, 1e-10f);

    // The whole grid grows from the first of the equally good seeds: region 1 takes all nine.
    sr::growInstantRegions(g.tp, adjacency, thresholds, regions);
    for (std::size_t c = 0; c < 9; ++c) EXPECT_EQ(regions.regions[c].region, 1u) << c;
    EXPECT_EQ(regions.regions[1].members.size(), 9u);
    EXPECT_NEAR(regions.regions[1].plane.normal.z(), -1.0f, 1e-6f);

    // A cell tilted past 60 degrees and one 20 cm behind are nobody's consistent neighbours: the
    // edge cells 3, 5 and 7 keep four or five, the centre six, cell 1 three.
    CellGrid tilted(3, 3);
    tilted.plane(range(0, 9), Eigen::Vector3f(0, 0, -1), -1.0f);
    // This normal is about 73 degrees away from that of the other cells.
    tilted.plane({0}, Eigen::Vector3f(-1, 0, -0.3f), -1.0f);
    tilted.plane({2}, Eigen::Vector3f(0, 0, -1), -1.2f);  // 20 cm behind: inconsistent too
    // Cell 3, for example, touches 0, 1, 4, 6 and 7; without cell 0 four are left, just enough.
    const auto seeds = sr::seedInstantRegions(tilted.tp, tilted.adjacency(), thresholds).seeds;
    EXPECT_EQ(seeds, (std::vector<std::uint64_t>{3, 4, 5, 7}));  // 1 is left with three (3, 4, 5)
}

TEST(InstantPlanes, RegionsNumberedBySeedAndPublishedInOrder) {
    // Two planes side by side: a floor-like slab left (6 × 4 cells facing the camera at 1 m) and a
    // wall right turned 50 degrees away, each large enough to grow.
    CellGrid g(10, 4);
    std::vector<int> left, right;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c) (c < 6 ? left : right).push_back(r * 10 + c);
    g.plane(left, Eigen::Vector3f(0, 0, -1), -1.0f);
    // 0.87 rad is about 50 degrees. The normal has unit length here, so 0.8 is the plane's true
    // distance from the camera.
    g.plane(right, Eigen::Vector3f(std::sin(0.87f), 0, -std::cos(0.87f)), -0.8f);
    const auto junctions = sr::findInstantJunctions(g.tp);
    const auto adjacency = sr::instantAdjacency(junctions, g.tp.planes.size());
    const sr::InstantPlaneThresholds thresholds;
    sr::InstantRegions regions = sr::seedInstantRegions(g.tp, adjacency, thresholds);
    sr::growInstantRegions(g.tp, adjacency, thresholds, regions);
    // The set collects the region numbers of a slab's cells; a single entry means that one region
    // covers the slab whole.
    std::set<std::uint64_t> numbers;
    for (const int c : left) numbers.insert(regions.regions[std::size_t(c)].region);
    ASSERT_EQ(numbers.size(), 1u);
    const std::uint64_t leftRegion = *numbers.begin();
    numbers.clear();
    for (const int c : right) numbers.insert(regions.regions[std::size_t(c)].region);
    ASSERT_EQ(numbers.size(), 1u);
    const std::uint64_t rightRegion = *numbers.begin();
    // A region's number is its seed's tangent plane, itself a member.
    EXPECT_EQ(regions.regions[leftRegion].region, leftRegion);
    EXPECT_EQ(regions.regions[rightRegion].region, rightRegion);
    // The number has to name a cell of the left slab, or the comparison by region number below
    // would pair the wrong planes.
    EXPECT_TRUE(std::count(left.begin(), left.end(), int(leftRegion)));

    // The triangulation takes its list by non-const reference, so it gets a copy. The faces index
    // the junctions, whose order must be the same in both.
    std::vector<Eigen::Vector2f> points = junctions.points;
    const std::vector<sr::DelaunayTriple> faces = sr::delaunay_triangulation(points);
    const Eigen::Matrix3f R = Eigen::AngleAxisf(-1.2f, Eigen::Vector3f::UnitX()).toRotationMatrix();
    const Eigen::Vector3f t(0.5f, 0.2f, 1.4f);
    const sr::InstantMesh mesh = sr::buildInstantMesh(g.tp, junctions, faces, gridRay, meshSettings(), R, t);
    const std::vector<fq::Plane> planes = sr::publishInstantPlanes(regions, mesh, R, t);
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_EQ(planes[0].id, "SRIP0");
    EXPECT_EQ(planes[1].id, "SRIP1");
    // In increasing region number; world normals and offsets of the two planes.
    const bool leftFirst = leftRegion < rightRegion;
    const Eigen::Vector3d nLeft = (R * Eigen::Vector3f(0, 0, -1)).cast<double>();
    const fq::Plane& pl = planes[leftFirst ? 0 : 1];
    const Eigen::Vector3d n(pl.normal[0], pl.normal[1], pl.normal[2]), o(pl.origin[0], pl.origin[1], pl.origin[2]);
    EXPECT_NEAR(n.dot(nLeft), 1.0, 1e-6);
    EXPECT_NEAR(pl.distance, n.dot(o), 1e-6);
    // The camera-frame point (0, 0, 1) lies on the left plane. Moved into the world, its product
    // with the world normal is the expected offset.
    EXPECT_NEAR(pl.distance, nLeft.dot((R * Eigen::Vector3f(0, 0, 1) + t).cast<double>()), 1e-5);
    EXPECT_TRUE(pl.points.empty());
    EXPECT_EQ(pl.vertices.size(), 3 * pl.triangles.size());
    // The published triangles must lie on the plane itself, in world coordinates.
    for (const auto& v : pl.vertices) EXPECT_NEAR(n.dot(Eigen::Vector3d(v[0], v[1], v[2])), pl.distance, 1e-5);
}

TEST(InstantPlanes, GrowthStopsAtCellsOffThePlane) {
    // A 4 × 3 grid on one plane whose right column lies a metre behind: cells 2 and 10 fit only
    // three neighbours and are no seeds. All seeds fit perfectly, so the first (1) grows over
    // the nine near cells, the seeds it covers stay in it, and the far column stays outside.
    CellGrid g(4, 3);
    g.plane(range(0, 12), Eigen::Vector3f(0, 0, -1), -1.0f);
    // The last column moves to a depth of 2 m, which leaves a flat block of 3 × 3 cells at 1 m.
    g.plane({3, 7, 11}, Eigen::Vector3f(0, 0, -1), -2.0f);
    const auto adjacency = g.adjacency();
    const sr::InstantPlaneThresholds thresholds;
    sr::InstantRegions regions = sr::seedInstantRegions(g.tp, adjacency, thresholds);
    // Cell 6 still has 1, 2, 5, 9 and 10 on its plane, while cell 2 has only 1, 5 and 6.
    EXPECT_EQ(regions.seeds, (std::vector<std::uint64_t>{1, 4, 5, 6, 9}));
    sr::growInstantRegions(g.tp, adjacency, thresholds, regions);
    for (const int c : {0, 1, 2, 4, 5, 6, 8, 9, 10}) EXPECT_EQ(regions.regions[std::size_t(c)].region, 1u) << c;
    for (const int c : {3, 7, 11}) EXPECT_EQ(regions.regions[std::size_t(c)].region, sr::InstantPlaneRegion::kNone) << c;
    EXPECT_EQ(regions.regions[1].members.size(), 9u);
    // Cell 4 was a seed too, but region 1 took it in before it could start a region, so it has no
    // members of its own.
    EXPECT_TRUE(regions.regions[4].members.empty());
}

// The growth written out as the loop that sorts the seeds again (stably) before every step, with
// its own least-squares fit: the reference of the kept order.
void growBySorting(const sr::TangentPlanes& planes, const std::vector<std::vector<std::uint32_t>>& adjacency,
                   const sr::InstantPlaneThresholds& thresholds, sr::InstantRegions& state) {
    auto& regions = state.regions;
    auto& seeds = state.seeds;
    constexpr std::uint64_t none = sr::InstantPlaneRegion::kNone;
    constexpr float largest = std::numeric_limits<float>::max();
    // Fits a plane through the members' points, adding them in ascending order of their cells.
    // Fewer than three points, or no usable normal, return false and leave plane and msd as they
    // were.
    auto fit = [&](const std::set<std::uint64_t>& members, sr::TangentPlane& plane, float& msd) {
        std::vector<Eigen::Vector3f> points;
        for (const std::uint64_t m : members) points.push_back(planes.planes[m].point);
        if (points.size() < 3) return false;
        Eigen::Vector3f sum = Eigen::Vector3f::Zero();
        for (const auto& p : points) sum += p;
        const Eigen::Vector3f centre = sum / float(points.size());
        Eigen::Matrix3f scatter = Eigen::Matrix3f::Zero();
        for (const auto& p : points) scatter += (p - centre) * (p - centre).transpose();
        // Eigen sorts the eigenvalues in increasing order, so column 0 is the direction in which
        // the points spread least: the normal.
        Eigen::Vector3f normal = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f>(scatter).eigenvectors().col(0);
        const float len = normal.norm();
        if (std::isnan(len) || len < 0.001f) return false;
        normal /= len;
        // The camera is the origin. A normal that points away from it, along the centre, is turned
        // round.
        if (normal.dot(centre) > 0) normal = -normal;
        float squares = 0;
        for (const auto& p : points) squares += ((p - centre).dot(normal)) * ((p - centre).dot(normal));
        plane.point = centre;
        plane.normal = normal;
        msd = squares / float(points.size());
        return true;
    };
    std::set<std::uint64_t> changed;
    // Frees all cells of region o and takes it off the seeds for good. o must still be listed
    // there. The members are freed before the reset, which empties their list, and o leaves
    // changed so that it is not fitted again.
    auto dissolve = [&](std::uint64_t o) {
        changed.erase(o);
        for (const std::uint64_t m : regions[o].members) regions[m].region = none;
        seeds.erase(std::find(seeds.begin(), seeds.end(), o));
        regions[o].reset();
    };
    for (;;) {
        // Best fit first. The sort is stable, so equal errors keep the order they had, at the
        // start the ascending cell numbers; the growth under test must settle ties the same way.
        std::stable_sort(seeds.begin(), seeds.end(), [&](std::uint64_t a, std::uint64_t b) {
            return regions[a].meanSquaredDistance < regions[b].meanSquaredDistance;
        });
        const auto first = std::find_if(seeds.begin(), seeds.end(), [&](std::uint64_t x) { return !regions[x].closed; });
        if (first == seeds.end()) break;
        // The number is copied, because dissolving another region erases from seeds and makes the
        // iterator invalid.
        const std::uint64_t s = *first;
        auto& seed = regions[s];
        std::vector<std::uint64_t> candidates;
        if (seed.region == none) {
            for (const std::uint32_t H : adjacency[s])
                if (regions[H].region == none) candidates.push_back(H);
            // A seed that has lost its free neighbours to other regions since the seeding, with
            // fewer than four left, is given up.
            if (candidates.size() < 4) {
                seeds.erase(first);
                seed.reset();
                continue;
            }
            seed.region = seed.index;
            seed.members.insert(seed.index);
        } else {
            // A seed cell that another region has taken in has no members, so it finds no
            // candidates here and simply closes.
            std::vector<std::uint64_t> around;
            for (const std::uint64_t m : seed.members) around.insert(around.end(), adjacency[m].begin(), adjacency[m].end());
            // Neighbours of several members turn up repeatedly. Sorted and unique, each is tried
            // once and in ascending order.
            std::sort(around.begin(), around.end());
            around.erase(std::unique(around.begin(), around.end()), around.end());
            for (const std::uint64_t H : around) {
                const std::uint64_t o = regions[H].region;
                // Free cells may be taken, and cells of another region as long as that region is
                // no larger than this one.
                if (o == none || (o != seed.index && regions[o].members.size() <= seed.members.size())) candidates.push_back(H);
            }
        }
        // Closed unless this step takes a cell. A closed region opens again when another takes a
        // cell from it.
        seed.closed = true;
        changed.clear();
        for (const std::uint64_t H : candidates) {
            // The largest float is the answer for a cell that does not fit. The plane is the one
            // from before this step; it is fitted again only after all candidates have been tried.
            if (sr::instantPlaneDistance(thresholds, planes.planes[H], seed.plane) == largest) continue;
            // Read again for each candidate, since dissolving a region may have freed this cell a
            // moment ago.
            const std::uint64_t o = regions[H].region;
            if (o != none) {
                // A region of five or more can give up a cell and keep four. A smaller one, or one
                // that would lose the cell it is numbered by, is dissolved whole.
                if (regions[o].members.size() >= 5 && H != regions[o].index) {
                    regions[o].members.erase(H);
                    changed.insert(o);
                    regions[o].closed = false;
                } else {
                    dissolve(o);
                }
            }
            seed.members.insert(H);
            regions[H].region = seed.index;
            changed.insert(s);
            seed.closed = false;
        }
        // Iterates over a copy, because dissolve erases from changed while the loop runs.
        const std::set<std::uint64_t> refit = changed;
        for (const std::uint64_t r : refit) {
            if (!changed.count(r)) continue;
            if (!fit(regions[r].members, regions[r].plane, regions[r].meanSquaredDistance)) dissolve(r);
        }
    }
    // Back to ascending order, the form in which the seeds are compared.
    std::sort(seeds.begin(), seeds.end());
}

TEST(InstantPlanes, GrowthKeepsTheOrderOfSortingAgainAfterEveryStep) {
    // Noisy rendered frames (ties are rare, refits move seeds both ways) and a noise-free one of
    // flat walls (many seeds fit exactly: ties everywhere).
    const auto model = wq::test::tofDefaultModel();
    const sr::SurfaceReconstructionConfig config(tof_test::tofConfig());
    struct View {
        std::string name;
        fq::Transform_<double> pose;
        wq::test::TofNoise noise;
    };
    const std::vector<View> views = {
        {"room path 3 s", wq::test::tofPathPose(3.0), wq::test::TofNoise{}},
        {"room path 11 s", wq::test::tofPathPose(11.0), wq::test::TofNoise{}},
        {"room path 7 s, no noise", wq::test::tofPathPose(7.0), wq::test::TofNoise::none()},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model, v.noise);
        const sr::TangentPlanes tp =
            sr::tangentPlanesFromTof(std::make_shared<const w::Frame>(renderer.render(v.pose).asFrame()), model, config.tof);
        const auto adjacency = sr::instantAdjacency(sr::findInstantJunctions(tp), tp.planes.size());
        const sr::InstantPlaneThresholds thresholds;
        sr::InstantRegions ours = sr::seedInstantRegions(tp, adjacency, thresholds);
        // Both growths start from the same seeded state, so a difference can come only from the
        // growth.
        sr::InstantRegions reference = ours;
        // With only a few seeds, the order in which they are taken would hardly be put to the
        // test.
        ASSERT_GT(ours.seeds.size(), 50u);
        sr::growInstantRegions(tp, adjacency, thresholds, ours);
        growBySorting(tp, adjacency, thresholds, reference);
        EXPECT_EQ(ours.seeds, reference.seeds);
        std::size_t grown = 0;
        for (std::size_t i = 0; i < tp.planes.size(); ++i) {
            EXPECT_EQ(ours.regions[i].region, reference.regions[i].region) << i;
            EXPECT_EQ(ours.regions[i].members, reference.regions[i].members) << i;
            // Exact equality of floats: it holds only while both fits add the same points in the
            // same order with the same arithmetic.
            EXPECT_EQ(ours.regions[i].meanSquaredDistance, reference.regions[i].meanSquaredDistance) << i;
            // At least two regions of ten or more cells must come out, so that the agreement is
            // not one of regions that barely grew.
            grown += ours.regions[i].members.size() >= 10 ? 1 : 0;
        }
        EXPECT_GE(grown, 2u);
    }
}

// Through the reconstruction object: ToF frames of the rendered room, the instant outputs only.
struct InstantRoom {
    Config config;
    // The surface is given the addresses of map and graph, so both stand before it: built earlier
    // and destroyed later.
    Solution map = tof_test::mapWithFirstPose();
    PoseGraph graph;
    std::unique_ptr<sr::SurfaceReconstruction> surface;
    std::mutex mutex;
    std::vector<std::shared_ptr<const fq::Surfaces>> meshes;
    std::vector<std::shared_ptr<const std::vector<fq::Plane>>> planeLists;

    explicit InstantRoom(bool planes = true) : config(tof_test::tofConfig()) {
        // The regular reconstruction is off, so whatever reaches the callbacks comes from the
        // instant path.
        config.surface_enable_reconstruction = false;
        config.surface_enable_instant_reconstruction = true;
        config.surface_enable_instant_planes = planes;
        surface = std::make_unique<sr::SurfaceReconstruction>(sr::SurfaceReconstructionConfig(config), &map, &graph);
    }
    void listen(bool toPlanes = true) {
        // The callbacks append under the mutex, and the tests hold it while they read the lists.
        surface->onSurface([this](std::shared_ptr<const fq::Surfaces> s) {
            std::lock_guard<std::mutex> lock(mutex);
            meshes.push_back(std::move(s));
        });
        if (toPlanes)
            surface->onPlanes([this](std::shared_ptr<const std::vector<fq::Plane>> p) {
                std::lock_guard<std::mutex> lock(mutex);
                planeLists.push_back(std::move(p));
            });
    }
    void push(const wq::test::TofFrame& f, const fq::Transform_<double>& T) {
        surface->pushTof(std::make_shared<w::Frame>(f.asFrame()), w::PoseT(T, f.time));
        // Once idle, the frame's results are in the lists. A failed assertion returns from push
        // only; the calling test goes on.
        ASSERT_TRUE(surface->waitUntilIdle(20s));
    }
};

// Camera at `eye` looking at `target`, z up; the camera's y axis points down in the image.
fq::Transform_<double> lookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target) {
    // The columns of R are the camera's axes in the world. Looking along +x gives z = (1, 0, 0), x
    // = (0, -1, 0) and y = (0, 0, -1), which points down. A vertical view has no solution, because
    // its cross product with the z axis is zero.
    const Eigen::Vector3d z = (target - eye).normalized();
    const Eigen::Vector3d x = z.cross(Eigen::Vector3d::UnitZ()).normalized();
    const Eigen::Vector3d y = z.cross(x);
    Eigen::Matrix3d R;
    R << x, y, z;
    return fq::Transform_<double>(R, eye);
}

TEST(InstantReconstruction, RoomCornerGivesItsPlanesAndASurfaceOnTheWalls) {
    InstantRoom room;
    room.listen();
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), wq::test::tofDefaultModel());
    const fq::Transform_<double> T = lookAt(Eigen::Vector3d(2.0, 1.8, 1.6), Eigen::Vector3d(0.0, 0.0, 0.4));
    wq::test::TofFrame f = renderer.render(T);
    f.time = 1.0;
    room.push(f, T);

    std::lock_guard<std::mutex> lock(room.mutex);
    ASSERT_EQ(room.meshes.size(), 1u);
    ASSERT_EQ(room.meshes[0]->surfaces.size(), 1u);
    // The instant mesh is one surface, filed under the largest 64-bit number, which is also its
    // id.
    const auto entry = room.meshes[0]->surfaces.find(18446744073709551615ull);
    ASSERT_NE(entry, room.meshes[0]->surfaces.end());
    const fq::Surface& mesh = entry->second;
    EXPECT_EQ(mesh.id, 18446744073709551615ull);
    ASSERT_GT(mesh.triangleCount, 100u);
    EXPECT_EQ(mesh.vertexCount, 3 * mesh.triangleCount);
    // No vertex is shared between triangles, so the index list just counts up.
    for (std::uint32_t i = 0; i < 3 * mesh.triangleCount; ++i) ASSERT_EQ(mesh.triangles[i], i);
    double sum = 0;
    for (std::uint32_t v = 0; v < mesh.vertexCount; ++v) {
        const Eigen::Vector3d p(mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2]);
        sum += std::abs(renderer.scene().signedDistance(p));
        const Eigen::Vector3d n(mesh.vertexNormals[3 * v], mesh.vertexNormals[3 * v + 1], mesh.vertexNormals[3 * v + 2]);
        EXPECT_NEAR(n.norm(), 1.0, 1e-4);
    }
    const double mean = sum / mesh.vertexCount;
    // The mean runs over vertices, not over area: on average they must lie within 2 cm of the true
    // walls.
    EXPECT_LE(mean, 0.02);

    ASSERT_EQ(room.planeLists.size(), 1u);
    const std::vector<fq::Plane>& planes = *room.planeLists[0];
    struct Truth {
        std::string name;
        Eigen::Vector3d normal;
        double offset;
    };
    // The three surfaces meet in the origin, so each offset is 0; the normals point into the room.
    for (const Truth& truth : {Truth{"floor", Eigen::Vector3d::UnitZ(), 0.0}, Truth{"wall x = 0", Eigen::Vector3d::UnitX(), 0.0},
                               Truth{"wall y = 0", Eigen::Vector3d::UnitY(), 0.0}}) {
        SCOPED_TRACE(truth.name);
        // The largest instant plane facing the same way.
        const fq::Plane* best = nullptr;
        // A wall may be split into several planes. The one with the most triangles among those
        // within 10 degrees is taken, and then has to pass the stricter 3 degrees.
        for (const fq::Plane& p : planes) {
            const Eigen::Vector3d n(p.normal[0], p.normal[1], p.normal[2]);
            if (n.dot(truth.normal) < std::cos(10.0 * M_PI / 180.0)) continue;
            if (!best || p.triangles.size() > best->triangles.size()) best = &p;
        }
        ASSERT_NE(best, nullptr);
        const Eigen::Vector3d n(best->normal[0], best->normal[1], best->normal[2]);
        // Rounding can push the product just above 1, where acos would give NaN.
        EXPECT_LT(std::acos(std::min(1.0, n.dot(truth.normal))) * 180.0 / M_PI, 3.0);
        EXPECT_NEAR(best->distance, truth.offset, 0.03);
        EXPECT_GT(best->triangles.size(), 20u);
    }
    EXPECT_EQ(room.surface->instantPlaneSteps(), 1u);
    // The instant outputs leave the reconstruction's own results alone.
    EXPECT_TRUE(room.surface->getSurface()->surfaces.empty());
    EXPECT_TRUE(room.surface->getPlanes()->empty());
}

TEST(InstantReconstruction, NoPlaneWorkWithoutTheFlagOrAReceiver) {
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), wq::test::tofDefaultModel(),
                                         wq::test::TofNoise::none());
    const fq::Transform_<double> T = lookAt(Eigen::Vector3d(2.0, 1.8, 1.6), Eigen::Vector3d(0.0, 0.0, 0.4));
    wq::test::TofFrame f = renderer.render(T);
    f.time = 1.0;

    // Two ways to do without planes: the flag is off although a receiver listens, or the flag is
    // on and nobody listens.
    InstantRoom flagOff(false);
    flagOff.listen();
    flagOff.push(f, T);
    InstantRoom noReceiver;
    noReceiver.listen(false);
    noReceiver.push(f, T);
    for (InstantRoom* room : {&flagOff, &noReceiver}) {
        EXPECT_EQ(room->surface->instantPlaneSteps(), 0u);
        // The lock ends with each round of the loop. Held any longer, it would block the callbacks
        // of the next push.
        std::lock_guard<std::mutex> lock(room->mutex);
        EXPECT_EQ(room->meshes.size(), 1u);
        EXPECT_TRUE(room->planeLists.empty());
    }

    // Switched on later: the next frame gets its planes.
    flagOff.surface->startInstantPlaneDetection();
    f.time = 2.0;
    flagOff.push(f, T);
    EXPECT_EQ(flagOff.surface->instantPlaneSteps(), 1u);
    std::lock_guard<std::mutex> lock(flagOff.mutex);
    // Two meshes but one list of planes: the frame pushed before the switch gets none afterwards.
    EXPECT_EQ(flagOff.planeLists.size(), 1u);
    EXPECT_EQ(flagOff.meshes.size(), 2u);
}

}  // namespace
