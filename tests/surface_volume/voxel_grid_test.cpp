#include "slam/surface/voxel_grid.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <tuple>

namespace {

using sr::VoxelGrid;
using sr::VoxelKey;
using sr::VoxelSet;

VoxelKey keyOf(const VoxelGrid& g, const Eigen::Vector3f& p) {
    VoxelKey k;
    EXPECT_TRUE(g.keyOf(p, k));
    return k;
}

Eigen::Vector3f centreOf(const VoxelGrid& g, const VoxelKey& k) {
    return Eigen::Vector3f(g.centre(k.x), g.centre(k.y), g.centre(k.z));
}

std::set<std::tuple<int, int, int>> keys(const VoxelSet& s) {
    std::set<std::tuple<int, int, int>> out;
    for (const auto& [n, k] : s) {
        EXPECT_EQ(n, sr::voxelNumber(k));
        out.insert({k.x, k.y, k.z});
    }
    return out;
}

TEST(VoxelGrid, KeysAndPackedNumbers) {
    const VoxelGrid g(0.02);
    struct Row {
        Eigen::Vector3f p;
        VoxelKey key;
    };
    const Row rows[] = {
        {Eigen::Vector3f(0, 0, 0), {32768, 32768, 32768}},
        {Eigen::Vector3f(-0.0001f, 0, 0), {32767, 32768, 32768}},
        {Eigen::Vector3f(0.05f, -0.03f, 1.0f), {32770, 32766, 32818}},
    };
    for (const Row& r : rows) {
        const VoxelKey k = keyOf(g, r.p);
        EXPECT_EQ(k, r.key) << r.p.transpose();
    }
    EXPECT_EQ(sr::voxelNumber(VoxelKey{32767, 32768, 32768}),
              32767ull | (32768ull << 16) | (32768ull << 32));
    const VoxelKey k{65535, 1, 65534};
    EXPECT_EQ(sr::voxelKeyOf(sr::voxelNumber(k)), k);

    // Beyond ±32768 voxels, or not finite: no key instead of a wrapped one.
    VoxelKey out;
    for (const Eigen::Vector3f& p :
         {Eigen::Vector3f(655.4f, 0, 0), Eigen::Vector3f(0, -655.5f, 0), Eigen::Vector3f(0, 0, NAN),
          Eigen::Vector3f(INFINITY, 0, 0)})
        EXPECT_FALSE(g.keyOf(p, out)) << p.transpose();
}

TEST(VoxelGrid, DistinctVoxelsThatASumFormulaWouldMergeKeepTheirOwnEntries) {
    VoxelGrid g(0.02);
    const VoxelKey base{32900, 32800, 32770};
    const std::array<std::pair<VoxelKey, VoxelKey>, 2> pairs{{
        {VoxelKey{std::uint16_t(base.x - 196), std::uint16_t(base.y + 239), base.z},
         VoxelKey{base.x, base.y, std::uint16_t(base.z + 1)}},
        {VoxelKey{1447, 0, 5}, VoxelKey{0, 1, 5}},
    }};
    auto sum = [](const VoxelKey& k) { return std::uint64_t(k.z) * 345637 + std::uint64_t(k.y) * 1447 + k.x; };
    for (const auto& [a, b] : pairs) {
        ASSERT_EQ(sum(a), sum(b));
        EXPECT_NE(sr::voxelNumber(a), sr::voxelNumber(b));
        g.voxels.clear();
        std::mutex m;
        sr::Keyframe kf;
        kf.planes = sr::TangentPlanes(2, 1, 1);
        kf.planes.points[0] = centreOf(g, a);
        kf.planes.points[1] = centreOf(g, b);
        VoxelSet changed;
        sr::integrateKeyframe(g, m, kf, fq::Transform_<float>(), changed);
        EXPECT_FLOAT_EQ(g.voxels.at(sr::voxelNumber(a)).occupancy, 0.8f);
        EXPECT_FLOAT_EQ(g.voxels.at(sr::voxelNumber(b)).occupancy, 0.8f);
    }
}

TEST(VoxelGrid, CarvingWalksTheVoxelsBetweenOriginAndTarget) {
    const VoxelGrid g(0.02);
    struct Row {
        const char* name;
        VoxelKey origin;
        VoxelKey target;
        std::set<std::tuple<int, int, int>> free;
    };
    const Row rows[] = {
        {"along +x", {100, 50, 50}, {105, 50, 50}, {{101, 50, 50}, {102, 50, 50}, {103, 50, 50}, {104, 50, 50}}},
        {"along -y", {100, 50, 50}, {100, 47, 50}, {{100, 49, 50}, {100, 48, 50}}},
        // tMax y = z < x: z steps first, so (100, 51, 50) is never entered.
        {"y = z tie", {100, 50, 50}, {100, 53, 53},
         {{100, 50, 51}, {100, 51, 51}, {100, 51, 52}, {100, 52, 52}, {100, 52, 53}}},
        // All three equal: z, then y, then x.
        {"x = y = z tie", {100, 50, 50}, {102, 52, 52},
         {{100, 50, 51}, {100, 51, 51}, {101, 51, 51}, {101, 51, 52}, {101, 52, 52}}},
        {"origin voxel", {100, 50, 50}, {100, 50, 50}, {}},
    };
    for (const Row& r : rows) {
        VoxelSet occupied;
        VoxelSet free;
        EXPECT_EQ(g.computeOccupancyUpdate({centreOf(g, r.target)}, centreOf(g, r.origin), occupied, free), 0u);
        EXPECT_EQ(keys(occupied), (std::set<std::tuple<int, int, int>>{{r.target.x, r.target.y, r.target.z}}))
            << r.name;
        EXPECT_EQ(keys(free), r.free) << r.name;
    }
}

// The textbook traversal (Amanatides & Woo, 1987) in its own words, walking until it reaches the
// target's voxel or gives up after limit voxels.
struct Traversal {
    std::set<std::tuple<int, int, int>> visited;
    bool reached = false;
};
Traversal amanatidesWoo(const VoxelGrid& g, const Eigen::Vector3f& origin, const VoxelKey& target, int limit = 4096) {
    Traversal out;
    VoxelKey start;
    g.keyOf(origin, start);
    int X[3] = {start.x, start.y, start.z};
    const int T[3] = {target.x, target.y, target.z};
    if (X[0] == T[0] && X[1] == T[1] && X[2] == T[2]) {
        out.reached = true;
        return out;
    }
    const Eigen::Vector3f c(g.centre(target.x), g.centre(target.y), g.centre(target.z));
    const Eigen::Vector3f dir = (c - origin).normalized();
    int stepX[3];
    float tMax[3], tDelta[3];
    for (int a = 0; a < 3; ++a) {
        stepX[a] = dir[a] > 0 ? 1 : (dir[a] < 0 ? -1 : 0);
        if (stepX[a] == 0) {
            tMax[a] = tDelta[a] = std::numeric_limits<float>::max();
            continue;
        }
        const float boundary = (float(X[a]) + 0.5f) * g.cellSize - g.indexOffset + float(stepX[a]) * g.cellSize * 0.5f;
        tMax[a] = (boundary - origin[a]) / dir[a];
        tDelta[a] = g.cellSize / std::abs(dir[a]);
    }
    for (int n = 0; n < limit; ++n) {
        // Smallest tMax, equal values resolved z before y before x.
        int a = 2;
        if (tMax[1] < tMax[a]) a = 1;
        if (tMax[0] < tMax[a]) a = 0;
        X[a] += stepX[a];
        tMax[a] += tDelta[a];
        if (X[0] == T[0] && X[1] == T[1] && X[2] == T[2]) {
            out.reached = true;
            return out;
        }
        out.visited.insert({X[0], X[1], X[2]});
    }
    return out;
}

TEST(VoxelGrid, RandomRaysMatchTheTextbookTraversal) {
    const VoxelGrid g(0.05);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> room(-3.0f, 3.0f);
    int reached = 0;
    int missedRaysEnded = 0;
    for (int i = 0; i < 10000; ++i) {
        const Eigen::Vector3f origin(room(rng), room(rng), room(rng) * 0.5f);
        // Some targets on axis-aligned lines through the origin, so that zero steps occur.
        Eigen::Vector3f p(room(rng), room(rng), room(rng));
        if (i % 10 == 0) p.y() = origin.y();
        if (i % 20 == 0) p.z() = origin.z();
        VoxelSet occupied;
        VoxelSet free;
        g.computeOccupancyUpdate({p}, origin, occupied, free);
        ASSERT_EQ(occupied.size(), 1u);
        const VoxelKey t = occupied.begin()->second;
        const Traversal ref = amanatidesWoo(g, origin, t);
        EXPECT_EQ(free.count(sr::voxelNumber(t)), 0u);
        if (!ref.reached) {
            // The walk passed beside its target: ours still ends, within the target's distance.
            const VoxelKey c = keyOf(g, origin);
            EXPECT_LE(free.size(), std::size_t(std::abs(t.x - c.x) + std::abs(t.y - c.y) + std::abs(t.z - c.z)));
            ++missedRaysEnded;
            continue;
        }
        ++reached;
        ASSERT_EQ(keys(free), ref.visited) << "ray " << i;
    }
    EXPECT_GT(reached, 9900);
    RecordProperty("rays_passing_beside", missedRaysEnded);
}

// Many targets in one update: the rays walked several at a time, the walk of a box near a grid
// edge and that of a box too large for bit sets all carve the union of the textbook walks.
TEST(VoxelGrid, ManyRaysCarveTheUnionOfTheirWalks) {
    struct Row {
        const char* name;
        double voxel;
        Eigen::Vector3f origin;
        float spread;  // points within ±spread of the origin on each axis
        int points;
    };
    const Row rows[] = {
        {"room", 0.05, {0.3f, -0.2f, 1.1f}, 3.0f, 600},
        // The grid starts at −1638.4 m: the points below it are out of grid.
        {"at the grid's low edge", 0.05, {-1637.9f, 0.1f, 0.2f}, 1.5f, 300},
        {"box beyond the bit sets", 0.01, {0.0f, 0.0f, 0.0f}, 25.0f, 6},
    };
    for (const Row& r : rows) {
        const VoxelGrid g(r.voxel);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> offset(-r.spread, r.spread);
        std::vector<Eigen::Vector3f> points;
        std::set<std::tuple<int, int, int>> targets;
        std::set<std::tuple<int, int, int>> crossed;
        std::size_t outOfGrid = 0;
        for (int i = 0; int(points.size()) < r.points; ++i) {
            // Every other point halfway to the one before it, so that rays cross other targets.
            const Eigen::Vector3f p = i % 2 == 1 && !points.empty()
                                          ? Eigen::Vector3f(r.origin + 0.5f * (points.back() - r.origin))
                                          : Eigen::Vector3f(r.origin + Eigen::Vector3f(offset(rng), offset(rng), offset(rng)));
            VoxelKey t;
            if (!g.keyOf(p, t)) {
                points.push_back(p);
                ++outOfGrid;
                continue;
            }
            // Only rays the textbook walk brings to their target.
            const Traversal ref = amanatidesWoo(g, r.origin, t, 20000);
            if (!ref.reached) continue;
            points.push_back(p);
            targets.insert({t.x, t.y, t.z});
            crossed.insert(ref.visited.begin(), ref.visited.end());
        }
        ASSERT_GT(targets.size(), 1u) << r.name;
        for (const auto& t : targets) crossed.erase(t);
        VoxelSet occupied;
        VoxelSet free;
        EXPECT_EQ(g.computeOccupancyUpdate(points, r.origin, occupied, free), outOfGrid) << r.name;
        EXPECT_EQ(keys(occupied), targets) << r.name;
        EXPECT_EQ(keys(free), crossed) << r.name;
        RecordProperty(std::string("out_of_grid_") + std::to_string(&r - rows), int(outOfGrid));
    }
}

// A camera cloud with runs of points in one voxel, zero, NaN and far points, and a length that is
// not a multiple of four: the keyframe's update holds the voxels of its points mapped by Eigen.
TEST(VoxelGrid, IntegrateKeyframeCarvesWhatItsWorldPointsCarve) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    sr::Keyframe kf;
    kf.planes = sr::TangentPlanes(37, 29, 1);
    Eigen::Vector3f run = Eigen::Vector3f::Zero();
    for (std::size_t i = 0; i < kf.planes.points.size(); ++i) {
        if (rng() % 4 == 0) run = Eigen::Vector3f(u(rng), u(rng), 2.0f + u(rng));
        Eigen::Vector3f p = run + 0.004f * Eigen::Vector3f(u(rng), u(rng), u(rng));
        switch (rng() % 40) {
            case 0: p.setZero(); break;
            case 1: p.y() = NAN; break;
            case 2: p.x() = 2.0e4f; break;
            default: break;
        }
        kf.planes.points[i] = p;
    }
    const Eigen::Matrix3f R = Eigen::AngleAxisf(0.9f, Eigen::Vector3f(1, -2, 3).normalized()).toRotationMatrix();
    const fq::Transform_<float> pose(R, Eigen::Vector3f(0.31f, -1.2f, 0.57f));
    std::vector<Eigen::Vector3f> world;
    std::size_t outOfGrid = 0;
    VoxelGrid g(0.05);
    for (const Eigen::Vector3f& p : kf.planes.points) {
        if (p.x() == 0.0f && p.y() == 0.0f && p.z() == 0.0f) continue;
        world.push_back(pose.R * p + pose.t);
        VoxelKey k;
        outOfGrid += !g.keyOf(world.back(), k);
    }
    ASSERT_GT(outOfGrid, 10u);
    VoxelSet occupied;
    VoxelSet free;
    EXPECT_EQ(g.computeOccupancyUpdate(world, pose.t, occupied, free), outOfGrid);

    std::mutex m;
    VoxelSet changed;
    sr::integrateKeyframe(g, m, kf, pose, changed);
    auto expected = keys(occupied);
    const auto carved = keys(free);
    expected.insert(carved.begin(), carved.end());
    EXPECT_EQ(keys(changed), expected);
    for (const auto& [n, k] : occupied) EXPECT_EQ(g.voxels.at(n).occupancy, 0.8f);
    for (const auto& [n, k] : free) EXPECT_EQ(g.voxels.at(n).occupancy, 0.4f);
    EXPECT_EQ(g.voxels.size(), expected.size());
}

// Camera points whose voxel depends on the order of the sums in R·p + t (found by search, one more
// than a multiple of four) are hits in the voxels where Eigen's product puts them.
TEST(VoxelGrid, CameraPointsLandWhereEigensProductPutsThem) {
    VoxelGrid g(1.0e-4);
    const Eigen::Matrix3f R = Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()).toRotationMatrix();
    const fq::Transform_<float> pose(R, Eigen::Vector3f(3.1f, -2.7f, 1.3f));
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-0.05f, 0.05f);
    std::vector<Eigen::Vector3f> camera;
    for (int trial = 0; trial < 20000000 && camera.size() < 9; ++trial) {
        const Eigen::Vector3f p(u(rng), u(rng), 0.06f + u(rng));
        const Eigen::Vector3f w = pose.R * p + pose.t;
        Eigen::Vector3f other;
        for (int r = 0; r < 3; ++r) other[r] = ((R(r, 0) * p[0] + R(r, 1) * p[1]) + R(r, 2) * p[2]) + pose.t[r];
        VoxelKey a, b;
        if (g.keyOf(w, a) && g.keyOf(other, b) && !(a == b)) camera.push_back(p);
    }
    ASSERT_EQ(camera.size(), 9u);
    sr::Keyframe kf;
    kf.planes = sr::TangentPlanes(9, 1, 1);
    kf.planes.points = camera;
    std::mutex m;
    VoxelSet changed;
    sr::integrateKeyframe(g, m, kf, pose, changed);
    for (const Eigen::Vector3f& p : camera) {
        const auto it = g.voxels.find(sr::voxelNumber(keyOf(g, pose.R * p + pose.t)));
        ASSERT_NE(it, g.voxels.end()) << p.transpose();
        EXPECT_EQ(it->second.occupancy, 0.8f) << p.transpose();
    }
}

TEST(VoxelGrid, VoxelHoldingAPointIsNeverCarvedByAnotherRay) {
    const VoxelGrid g(0.05);
    const Eigen::Vector3f origin(0.01f, 0.02f, 0.03f);
    // The first point lies on the second point's ray.
    const std::vector<Eigen::Vector3f> points{Eigen::Vector3f(1.0f, 0.5f, 0.25f), Eigen::Vector3f(2.0f, 1.0f, 0.5f)};
    VoxelSet occupied;
    VoxelSet free;
    g.computeOccupancyUpdate(points, origin, occupied, free);
    ASSERT_EQ(occupied.size(), 2u);
    for (const auto& entry : occupied) EXPECT_EQ(free.count(entry.first), 0u);
    // Without the first point, the second ray carves the first point's voxel.
    VoxelSet occupied2;
    VoxelSet free2;
    g.computeOccupancyUpdate({points[1]}, origin, occupied2, free2);
    EXPECT_EQ(free2.count(sr::voxelNumber(keyOf(g, points[0]))), 1u);
}

TEST(VoxelGrid, OccupancySequencesBitForBit) {
    struct Row {
        const char* name;
        float a, b;
        float start;
        std::vector<float> expected;
    };
    const Row rows[] = {
        {"hits", sr::kHitFactorA, sr::kHitFactorB, 0.5f, {0.8f, 0.94117647f, 0.95f}},
        {"carvings", sr::kFreeFactorA, sr::kFreeFactorB, 0.5f, {0.4f, 0.30769232f, 0.22857143f}},
        {"hit after the floor", sr::kHitFactorA, sr::kHitFactorB, 0.05f, {0.17391308f}},
    };
    for (const Row& r : rows) {
        float p = r.start;
        for (float e : r.expected) {
            p = sr::occupancyUpdate(p, r.a, r.b);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(p), std::bit_cast<std::uint32_t>(e)) << r.name << " " << p;
        }
    }
    float p = 0.5f;
    for (int i = 0; i < 20; ++i) p = sr::occupancyUpdate(p, sr::kFreeFactorA, sr::kFreeFactorB);
    EXPECT_EQ(p, 0.05f);
}

TEST(VoxelGrid, IntegrateKeyframeCarvesRaisesAndReportsChanges) {
    VoxelGrid g(0.1);
    std::mutex m;
    sr::Keyframe kf;
    kf.planes = sr::TangentPlanes(4, 1, 1);
    // Camera frame points; the pose moves the camera to (0.05, 0.05, 0.05) looking along world +x.
    kf.planes.points[0] = Eigen::Vector3f(0, 0, 0.5f);
    kf.planes.points[1] = Eigen::Vector3f(0, 0, 0);                // no point
    kf.planes.points[2] = Eigen::Vector3f(NAN, 0, 0);              // not a zero point, but off the grid
    kf.planes.points[3] = Eigen::Vector3f(0, 0, 0.5f);             // same voxel as the first
    Eigen::Matrix3f R;
    R << 0, 0, 1, 0, 1, 0, -1, 0, 0;
    const fq::Transform_<float> pose(R, Eigen::Vector3f(0.05f, 0.05f, 0.05f));
    VoxelSet changed;
    sr::integrateKeyframe(g, m, kf, pose, changed);
    const auto hit = keyOf(g, Eigen::Vector3f(0.55f, 0.05f, 0.05f));
    EXPECT_EQ(g.voxels.at(sr::voxelNumber(hit)).occupancy, 0.8f);
    for (int x = 1; x < 5; ++x) {
        const auto k = keyOf(g, Eigen::Vector3f(0.05f + 0.1f * x, 0.05f, 0.05f));
        EXPECT_EQ(g.voxels.at(sr::voxelNumber(k)).occupancy, 0.4f) << x;
    }
    EXPECT_EQ(g.voxels.size(), 5u);
    EXPECT_EQ(changed.size(), 5u);
    EXPECT_TRUE(m.try_lock());
    m.unlock();

    // A keyframe without points changes nothing.
    sr::Keyframe empty;
    VoxelSet none;
    sr::integrateKeyframe(g, m, empty, pose, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(g.voxels.size(), 5u);
}

TEST(VoxelGrid, SamplesSitAtTheMinimumCorner) {
    VoxelGrid g(0.02);
    const VoxelKey k{32768, 32770, 32700};
    const Eigen::Vector3f p = sr::samplePosition(g, k);
    EXPECT_NEAR(p.x(), 0.0f, 1e-4f);
    EXPECT_NEAR(p.y(), 0.04f, 1e-4f);
    EXPECT_NEAR(p.z(), -68 * 0.02f, 1e-4f);

    // An unseen sample: NaN distance, zero normal, a new entry.
    const auto [pos, n, sdf] = sr::sampleAt(g, p);
    EXPECT_EQ(pos, p);
    EXPECT_TRUE(n.isZero());
    EXPECT_TRUE(std::isnan(sdf));
    ASSERT_EQ(g.voxels.size(), 1u);
    EXPECT_EQ(g.voxels.begin()->first, sr::voxelNumber(k));

    // Every sample position of a block of voxels finds its own voxel.
    for (std::uint16_t x = 32760; x < 32776; ++x)
        for (std::uint16_t y = 100; y < 104; ++y) {
            const VoxelKey key{x, y, 65000};
            g.getVoxel(sr::voxelNumber(key)).sdf = float(x) + 0.25f * y;
            EXPECT_EQ(std::get<2>(sr::sampleAt(g, sr::samplePosition(g, key))), float(x) + 0.25f * y);
        }
}

}  // namespace
