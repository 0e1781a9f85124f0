// The public road: a host session with surfaces from the fisheye cameras on the synthetic 20 s
// sequence, replayed through the device interface; meshes come out of fq::Slam and lie on the
// map's points, and the stop ends the reconstruction's workers.
#include "slam_api/include/fq/slam.h"

#include "slam/map/map_file.h"
#include "slam/map/solution.h"
#include "slam/surface/voxel_grid.h"
#include "slam/surface/work_items.h"
#include "slam_api/src/api_conversions.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/session_replay.h"
#include "tests/support/test_slam_device.h"
#include "tests/support/thread_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

namespace {

std::filesystem::path sequence() { return std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-20s" / "mav0"; }

// Point-to-triangle distance (Ericson's closest point on a triangle).
double pointTriangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
    // The regions are tried in a fixed order: corner a, corner b, edge ab, corner c, edge ac, edge
    // bc, then the inside. A triangle shrunk to a single point has d1 = d2 = 0 and leaves at once
    // with the distance to a.
    const Eigen::Vector3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return (p - a).norm();
    const Eigen::Vector3d bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return (p - b).norm();
    // vc, vb and va are the unnormalised barycentric weights of c, b and a. A weight at or below
    // zero puts the projection of p on or beyond the edge opposite that corner, and the two sign
    // conditions keep the foot between the edge's ends.
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return (p - (a + d1 / (d1 - d3) * ab)).norm();
    const Eigen::Vector3d cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return (p - c).norm();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return (p - (a + d2 / (d2 - d6) * ac)).norm();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return (p - (b + (d4 - d3) / ((d4 - d3) + (d5 - d6)) * (c - b))).norm();
    const double denom = 1 / (va + vb + vc);
    return (p - (a + ab * (vb * denom) + ac * (vc * denom))).norm();
}

// One match is enough, so true means that some worker runs, while false means that none of the
// five names is present. The test below relies on both directions.
bool hasReconstructionThread(const std::vector<std::string>& names) {
    for (const char* n : {sr::kTofThreadName, sr::kMultiviewThreadName, sr::kMeshingThreadName, sr::kInstantThreadName,
                          sr::kPlanesThreadName})
        if (std::find(names.begin(), names.end(), n) != names.end()) return true;
    return false;
}

TEST(MultiviewHostSession, MeshesFromTheFisheyesOfASyntheticSequence) {
    ASSERT_TRUE(std::filesystem::exists(sequence())) << "synthetic sequence missing: " << sequence();
    const auto rig = wq::test::read_euroc_rig(sequence());
    wq::test::TestSlamDevice device;
    device.set_fisheyes(std::make_shared<fq::CalibrationModels>(fq::core_to_api(rig.calibration())));
    fq::Slam slam(device);

    fq::SlamConfiguration configuration;
    configuration.replay = true;
    configuration.hostDetector = 1;
    configuration.fisheyes = true;
    configuration.reconstruction = true;
    configuration.texturing = false;
    configuration.planes = false;
    configuration.instantReconstruction = false;
    configuration.instantPlanes = false;
    configuration.voxelSize = 0.05;
    ASSERT_TRUE(slam.start(configuration));

    bool sawWorkers = false;
    wq::test::replay_in_lock_step(slam, device, sequence(), [&](std::size_t i) {
        // Sampled during the replay, on every 50th index until a worker is seen, since nothing is
        // left to observe once the session has stopped.
        if (!sawWorkers && i % 50 == 0) sawWorkers = hasReconstructionThread(wq::test::threadNames());
    });
    // The meshing runs behind the replay: wait, on the surface itself, for it to settle.
    std::size_t blocks = 0;
    // Settled means the same non-zero block count in two polls half a second apart: counts of 0,
    // 40, 55, 55 end the loop at the fourth. The wait gives up after 600 rounds, about five
    // minutes.
    for (int round = 0; round < 600; ++round) {
        const std::size_t now = slam.getSurface()->surfaces.size();
        if (now > 0 && now == blocks) break;
        blocks = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const auto surfaces = slam.getSurface();
    std::stringstream saved;
    // Surface and map are both taken while the session still runs; the map is parsed back from
    // these bytes after the stop.
    ASSERT_TRUE(slam.saveMap(saved.rdbuf(), false));
    slam.stop();
    // Without this the check after the stop would also pass if no worker had ever started.
    EXPECT_TRUE(sawWorkers) << "the reconstruction's workers ran";
    const std::vector<std::string> after = wq::test::threadNames();
    EXPECT_FALSE(hasReconstructionThread(after));

    ASSERT_TRUE(surfaces);
    ASSERT_FALSE(surfaces->surfaces.empty());
    Solution map;
    std::stringbuf copy(saved.str());
    parse_solution_from_buf(&copy, map);
    ASSERT_FALSE(map.p3ds.empty());

    const sr::VoxelGrid grid(configuration.voxelSize);
    // Voxels along a block's edge: with 0.05 m voxels a block spans 0.25 m.
    const int m = 5;
    std::vector<double> distances;
    for (const auto& p : map.p3ds) {
        sr::VoxelKey k;
        if (!grid.keyOf(p.cast<float>(), k)) continue;
        // Rounds each coordinate down to its block's first voxel, the key the surfaces are stored
        // under: 1003 becomes 1000.
        const sr::VoxelKey b{std::uint16_t(k.x - k.x % m), std::uint16_t(k.y - k.y % m), std::uint16_t(k.z - k.z % m)};
        const auto own = surfaces->surfaces.find(sr::voxelNumber(b));
        // Points in blocks without triangles are left out, so the median speaks only for places
        // that were meshed.
        if (own == surfaces->surfaces.end() || own->second.triangleCount == 0) continue;
        double best = std::numeric_limits<double>::infinity();
        // The closest triangle may lie across a block border, so the 26 neighbours are searched as
        // well. The point's own block is among the 27 and has triangles, so best does not stay
        // infinite.
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const sr::VoxelKey n{std::uint16_t(b.x + dx * m), std::uint16_t(b.y + dy * m), std::uint16_t(b.z + dz * m)};
                    const auto it = surfaces->surfaces.find(sr::voxelNumber(n));
                    if (it == surfaces->surfaces.end()) continue;
                    const fq::Surface& s = it->second;
                    auto v = [&](std::uint32_t i) {
                        return Eigen::Vector3d(s.vertices[3 * i], s.vertices[3 * i + 1], s.vertices[3 * i + 2]);
                    };
                    for (std::uint32_t t = 0; t < s.triangleCount; ++t)
                        best = std::min(best, pointTriangle(p, v(s.triangles[3 * t]), v(s.triangles[3 * t + 1]),
                                                            v(s.triangles[3 * t + 2])));
                }
        distances.push_back(best);
    }
    // Also keeps the median's index valid, as an empty list has no middle element.
    ASSERT_GT(distances.size(), 20u);
    std::nth_element(distances.begin(), distances.begin() + std::ptrdiff_t(distances.size() / 2), distances.end());
    const double median = distances[distances.size() / 2];
    std::printf("host session: %zu mesh blocks, %zu of %zu map points in meshed blocks, median distance %.4f m\n",
                surfaces->surfaces.size(), distances.size(), map.p3ds.size(), median);
    // The bound is one voxel edge. Taking the median lets a minority of stray map points lie far
    // from the mesh.
    EXPECT_LE(median, 0.05);
}

}  // namespace
