#include "slam/surface/surface_reconstruction.h"
#include "tests/support/slam_console_capture.h"
#include "tests/surface_tof/tof_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace sr {
struct SurfaceReconstructionAccess {
    static void mesh(SurfaceReconstruction& s, MeshingData& item) { s.updateMeshIncremental(item); }
    static VoxelGrid& grid(SurfaceReconstruction& s) { return s.voxelGrid; }
    static const std::unordered_map<std::uint64_t, std::shared_ptr<Surface>>& blocks(const SurfaceReconstruction& s) {
        return s.blockMeshes;
    }
};
}  // namespace sr

namespace {

using Access = sr::SurfaceReconstructionAccess;
using namespace std::chrono_literals;

std::unique_ptr<sr::SurfaceReconstruction> makeObject(Config c, double voxelSize) {
    sr::SurfaceReconstructionConfig settings(c);
    settings.voxelSize = voxelSize;
    return std::make_unique<sr::SurfaceReconstruction>(settings, nullptr, nullptr);
}

// A keyframe whose only depth point lies in the voxel key and whose camera sits in the same voxel,
// so that it changes exactly that voxel (no ray crosses another).
void addPointKeyframe(sr::MeshingData& item, const sr::VoxelGrid& grid, std::int32_t id, const sr::VoxelKey& key) {
    auto kf = std::make_shared<sr::Keyframe>();
    kf->id = id;
    kf->planes = sr::TangentPlanes(1, 1, 1);
    kf->planes.points[0] = Eigen::Vector3f(0.0f, 0.0f, 0.1f * grid.cellSize);
    kf->planes.pointCount = 1;
    w::PoseT pose;
    pose.t = Eigen::Vector3d(grid.centre(key.x), grid.centre(key.y), grid.centre(key.z) - 0.05 * grid.cellSize);
    kf->depthPose = pose;
    item.keyframes[id] = kf;
    item.safeKeyframes[id] = sr::SafeKeyframe(*kf);
    item.updatedIds[id] = 1;
}

// Block membership, the strict occupancy threshold and the DEBUG lines of one step, in order.
TEST(IncrementalMeshing, BlocksGatherChangedVoxelsAndTriangulateOnlyOccupiedOnes) {
    auto s = makeObject(tof_test::tofConfig(true), 0.05);
    sr::VoxelGrid& grid = Access::grid(*s);
    constexpr std::uint16_t b = 32770;  // a multiple of 5
    sr::MeshingData item;
    // x = 10, 12, 14 against 15 (relative to b).
    const std::uint16_t xs[] = {10, 12, 14, 15};
    for (int i = 0; i < 4; ++i) addPointKeyframe(item, grid, i, sr::VoxelKey{std::uint16_t(b + xs[i]), b, b});
    // Entries made only as samples keep 0.5 and are not triangulated; just above 0.5 is.
    grid.getVoxel(sr::voxelNumber(sr::VoxelKey{std::uint16_t(b + 11), b, b})).occupancy = 0.5f;
    grid.getVoxel(sr::voxelNumber(sr::VoxelKey{std::uint16_t(b + 13), b, b})).occupancy = std::nextafter(0.5f, 1.0f);

    std::shared_ptr<const fq::Surfaces> received;
    s->onSurface([&](std::shared_ptr<const fq::Surfaces> u) { received = u; });
    const std::string log = wq::test::slam_console_text(fq::log::DEBUG, [&] { Access::mesh(*s, item); });

    const std::uint64_t first = sr::voxelNumber(sr::VoxelKey{std::uint16_t(b + 10), b, b});
    const std::uint64_t next = sr::voxelNumber(sr::VoxelKey{std::uint16_t(b + 15), b, b});
    ASSERT_TRUE(received);
    ASSERT_EQ(received->surfaces.size(), 2u);
    ASSERT_TRUE(received->surfaces.count(first));
    ASSERT_TRUE(received->surfaces.count(next));

    // Voxels 10, 12, 13, 14 and 15 are triangulated: their corner samples span x = 10..16, 2 × 2 in y, z.
    const char* expected[] = {
        "occupancy octree updated with 4 point-clouds (4 voxels changed)",
        "2 meshes need to be updated",
        "5 voxels need to be triangulated (28 SDF samples need update)",
        "SDF samples successfully updated",
        "triangles generated",
        "Mesh decimation stats: [delta ",
        "Deleted null area triangles: 0\n",
        "Mesh update finished",
        "Total geometry count: ",
    };
    std::size_t at = 0;
    for (const char* line : expected) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
    EXPECT_NE(log.find("(4 voxels changed) [delta "), std::string::npos);
    EXPECT_NE(log.find("Mesh update finished [total "), std::string::npos);

    // No tangent plane faces these samples: both blocks are empty, stored as empty handles and
    // published with zero counts so receivers drop their old geometry.
    for (std::uint64_t id : {first, next}) {
        ASSERT_TRUE(Access::blocks(*s).count(id));
        EXPECT_FALSE(Access::blocks(*s).at(id));
        const fq::Surface& e = received->surfaces.at(id);
        EXPECT_EQ(e.id, id);
        EXPECT_EQ(e.vertexCount, 0u);
        EXPECT_EQ(e.triangleCount, 0u);
        EXPECT_FALSE(e.vertices);
    }
}

TEST(IncrementalMeshing, ItemWithoutDepthOrWithMissingKeyframesPublishesNothingAndKeepsTheWorker) {
    auto s = makeObject(tof_test::tofConfig(true), 0.05);
    int calls = 0;
    s->onSurface([&](std::shared_ptr<const fq::Surfaces>) { ++calls; });

    sr::MeshingData empty;
    auto kf = std::make_shared<sr::Keyframe>();
    kf->id = 3;
    empty.keyframes[3] = kf;
    empty.safeKeyframes[3] = sr::SafeKeyframe(*kf);
    empty.newKeyframe = kf;
    // Ids 7 and 8 have no keyframe, 9 no snapshot: skipped with one WARNING for the item.
    empty.updatedIds = {{3, 1}, {7, 1}, {8, 1}, {9, 1}};
    empty.keyframes[9] = kf;
    const std::string log = wq::test::slam_console_text(fq::log::DEBUG, [&] { Access::mesh(*s, empty); });
    EXPECT_NE(log.find("occupancy octree updated with 1 point-clouds (0 voxels changed)"), std::string::npos) << log;
    EXPECT_EQ(log.find("meshes need to be updated"), std::string::npos);
    std::size_t warnings = 0;
    for (std::size_t p = log.find("lacks keyframe"); p != std::string::npos; p = log.find("lacks keyframe", p + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(s->getSurface()->surfaces.empty());
}

// A camera at the origin looking at the wall z = 1.02 (off the voxel faces), meshed at 5 cm.
struct WallScene {
    std::unique_ptr<sr::SurfaceReconstruction> s;
    sr::MeshingData item;
    static constexpr double kWallZ = 1.02;

    explicit WallScene(Config c, double wallZ = kWallZ) : s(makeObject(std::move(c), 0.05)) {
        const auto model = s->settings().depthModel;
        auto kf = tof_test::wallKeyframe(*model, fq::Transform_<double>(), Eigen::Vector3d(0, 0, 1), wallZ, 0);
        item.newKeyframe = kf;
        item.keyframes[0] = kf;
        item.safeKeyframes[0] = sr::SafeKeyframe(*kf);
    }
};

TEST(IncrementalMeshing, WallIsMeshedStoredAndPublished) {
    WallScene scene(tof_test::tofConfig());
    sr::SurfaceReconstruction& s = *scene.s;
    std::shared_ptr<const fq::Surfaces> received, seenInside;
    s.onSurface([&](std::shared_ptr<const fq::Surfaces> u) {
        received = u;
        seenInside = s.getSurface();  // the callback runs without surfaceMutex held
    });
    const auto before = s.getSurface();
    Access::mesh(s, scene.item);

    ASSERT_TRUE(received);
    ASSERT_FALSE(received->surfaces.empty());
    EXPECT_TRUE(before->surfaces.empty()) << "a set handed out must never change";
    ASSERT_TRUE(seenInside);
    std::uint64_t triangles = 0;
    for (const auto& [id, e] : received->surfaces) {
        ASSERT_TRUE(seenInside->surfaces.count(id));
        EXPECT_EQ(seenInside->surfaces.at(id).triangles, e.triangles);
        const auto& stored = Access::blocks(s).at(id);
        EXPECT_EQ(e.id, id);
        // Block numbers name a block's first voxel: every coordinate is a multiple of 5.
        const sr::VoxelKey k = sr::voxelKeyOf(id);
        EXPECT_EQ(k.x % 5 + k.y % 5 + k.z % 5, 0);
        // Texturing off: no coordinates, 0 × 0 texture.
        EXPECT_FALSE(e.textureCoordinates);
        EXPECT_EQ(e.textureWidth + e.textureHeight, 0u);
        EXPECT_FALSE(e.texture);
        if (!stored) {
            EXPECT_EQ(e.vertexCount + e.triangleCount, 0u);
            continue;
        }
        ASSERT_EQ(e.vertexCount, stored->vertices.size());
        ASSERT_EQ(e.triangleCount, stored->triangles.size());
        triangles += e.triangleCount;
        for (std::uint32_t i = 0; i < e.triangleCount * 3; ++i) ASSERT_LT(e.triangles[i], e.vertexCount);
        for (std::uint32_t v = 0; v < e.vertexCount; ++v) {
            EXPECT_NEAR(e.vertices[3 * v + 2], WallScene::kWallZ, 0.01) << "block " << id;
            EXPECT_FLOAT_EQ(e.vertices[3 * v], stored->vertices[v].x());
            EXPECT_FLOAT_EQ(e.vertexNormals[3 * v + 2], stored->normals[v].z());
        }
        // The centre of the block: its first voxel's centre plus two voxels on each axis.
        for (int a = 0; a < 3; ++a) {
            const std::uint16_t c = a == 0 ? k.x : a == 1 ? k.y : k.z;
            EXPECT_NEAR(stored->center[a], (c + 2.5f) * 0.05f - 32768 * 0.05f, 1e-3f);
        }
    }
    EXPECT_GT(triangles, 100u);
    EXPECT_EQ(s.getSurface()->surfaces.size(), received->surfaces.size());

    // The same frame again changes voxels in a subset of the blocks only: the complete set keeps
    // the others, the update carries only the rebuilt ones.
    const auto firstSet = s.getSurface();
    received.reset();
    Access::mesh(s, scene.item);
    ASSERT_TRUE(received);
    EXPECT_LE(received->surfaces.size(), firstSet->surfaces.size());
    EXPECT_EQ(s.getSurface()->surfaces.size(), firstSet->surfaces.size());
    for (const auto& [id, e] : received->surfaces) EXPECT_EQ(s.getSurface()->surfaces.at(id).triangles, e.triangles);
}

TEST(IncrementalMeshing, ReconstructionOffWithPlanesOnStoresAndQueuesWithoutCallback) {
    Config c = tof_test::tofConfig();
    c.surface_enable_reconstruction = false;
    c.surface_enable_planes = true;
    WallScene scene(c);
    sr::SurfaceReconstruction& s = *scene.s;
    int calls = 0;
    s.onSurface([&](std::shared_ptr<const fq::Surfaces>) { ++calls; });
    ASSERT_FALSE(s.reconstructionRunning());
    ASSERT_TRUE(s.planeDetectionRunning());
    // The plane stage of this build logs one WARNING when it receives an item.
    const std::string log = wq::test::slam_console_text(fq::log::WARNING, [&] {
        Access::mesh(s, scene.item);
        ASSERT_TRUE(s.waitUntilIdle(20s));
    });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(s.getSurface()->surfaces.empty());
    EXPECT_FALSE(Access::blocks(s).empty());
    EXPECT_NE(log.find("Surface: plane segmentation not available in this build"), std::string::npos) << log;
}

// A wall on a face shared by the voxels it occupies and the free ones before it: the samples on
// that face hold zero up to rounding, whichever side it falls on the wall is meshed.
TEST(IncrementalMeshing, WallOnVoxelFacesIsMeshed) {
    for (const double z : {1.0, 1.5}) {
        WallScene scene(tof_test::tofConfig(), z);
        Access::mesh(*scene.s, scene.item);
        std::size_t triangles = 0;
        for (const auto& [id, e] : scene.s->getSurface()->surfaces) {
            triangles += e.triangleCount;
            for (std::uint32_t v = 0; v < e.vertexCount; ++v) ASSERT_NEAR(e.vertices[3 * v + 2], z, 1e-3) << z;
        }
        EXPECT_GT(triangles, 100u) << z;
    }
}

}  // namespace
