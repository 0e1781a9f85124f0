#include "tests/surface_mesh/reconstruction_access.h"
#include "slam/input/slam_records.h"
#include "tests/support/slam_console_capture.h"
#include "tests/surface_tof/tof_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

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
    const auto noPlanes = s.getPlanes();
    Access::mesh(s, scene.item);
    ASSERT_TRUE(s.waitUntilIdle(20s));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(s.getSurface()->surfaces.empty());
    EXPECT_FALSE(Access::blocks(s).empty());
    // The plane worker got the step's blocks: it installed a new list, holding the wall.
    ASSERT_NE(s.getPlanes(), noPlanes);
    ASSERT_FALSE(s.getPlanes()->empty());
    EXPECT_NEAR(std::abs(s.getPlanes()->front().normal[2]), 1.0, 1e-3);
}

// Texturing on: which image the new keyframe gets, which optimiser corrects the updated
// keyframes, and the published entries carrying coordinates and a texture.
struct TexturingRoute {
    const char* what;
    bool fisheye, multiresolution, multiviewKeyframe;
    bool grey;  // textureGrey made (else textureRgb)
};

struct OptimiserCalls {
    int colour = 0, grey = 0;
    std::set<int> ids;
};

std::unique_ptr<sr::SurfaceReconstruction> texturingObject(bool fisheye, bool multiresolution, bool fast = true) {
    Config c = tof_test::tofConfig();
    c.surface_enable_texturing = true;
    c.surface_use_fisheyes_texturing = fisheye;
    c.surface_enable_multiresolution_mesh = multiresolution;
    c.fisheyes_calibration = tof_test::pinholeCalibration(320, 240, 160);
    c.rgb_calibrations = {tof_test::pinholeCalibration(320, 240, 160)};
    sr::SurfaceReconstructionConfig settings(c);
    settings.voxelSize = 0.05;
    settings.fastTexturing = fast;
    return std::make_unique<sr::SurfaceReconstruction>(settings, nullptr, nullptr);
}

void countOptimisers(sr::SurfaceReconstruction& s, OptimiserCalls& calls) {
    Access::optimisers(
        s,
        [&calls](const sr::MeshingData&, const std::set<int>& ids, const sr::TextureModels&, float&) {
            ++calls.colour;
            calls.ids = ids;
        },
        [&calls](const sr::MeshingData&, const std::set<int>& ids, const sr::TextureModels&, float&) {
            ++calls.grey;
            calls.ids = ids;
        });
}

// A frame of 1.5·w·h bytes in a buffer of exactly data_size bytes, so that a read past it shows
// under the address sanitizer.
std::shared_ptr<FqSlamRGB> yuvFrame(int w, int h, std::uint8_t Y, std::int64_t dataSize = -1, int codec = 1) {
    auto f = std::make_shared<FqSlamRGB>();
    f->width = w;
    f->height = h;
    f->codec = codec;
    f->data_size = dataSize >= 0 ? dataSize : std::int64_t(w) * h * 3 / 2;
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::size_t(std::max<std::int64_t>(f->data_size, 1))]);
    for (std::int64_t i = 0; i < f->data_size; ++i) bytes[std::size_t(i)] = i < std::int64_t(w) * h ? Y : 128;
    f->data = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    return f;
}

std::vector<std::uint8_t> greyPattern(int w, int h) {
    std::vector<std::uint8_t> p(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[std::size_t(y) * std::size_t(w) + std::size_t(x)] = std::uint8_t(20 + (x + 2 * y) % 200);
    return p;
}

TEST(IncrementalMeshing, TexturingRoutesPickTheImageAndTheOptimiser) {
    const TexturingRoute routes[] = {
        {"fisheye, grey", true, false, false, true},
        {"fisheye with multiresolution: grey in three channels", true, true, false, false},
        {"multiview keyframe: its unwarped camera-0 image", true, false, true, true},
        {"colour frame", false, false, false, false},
        {"colour frame with multiresolution", false, true, false, false},
    };
    const std::vector<std::uint8_t> pattern = greyPattern(320, 240);
    for (const TexturingRoute& r : routes) {
        auto s = texturingObject(r.fisheye, r.multiresolution);
        OptimiserCalls calls;
        countOptimisers(*s, calls);
        WallScene scene(tof_test::tofConfig());
        sr::MeshingData& item = scene.item;
        sr::Keyframe& K = *item.newKeyframe;
        item.updatedIds = {{0, 1}, {2, 1}};
        if (!r.fisheye) {
            K.rgb = yuvFrame(320, 240, 235);
        } else if (r.multiviewKeyframe) {
            std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[pattern.size()]);
            std::copy(pattern.begin(), pattern.end(), bytes.get());
            K.images.push_back(sr::Image<const std::uint8_t>(320, 240, std::shared_ptr<const std::uint8_t[]>(bytes)));
        } else {
            fqMat f;
            f.create_by_copy(240, 320, 0, pattern.data());
            K.fisheyes.push_back(f);
        }
        std::shared_ptr<const fq::Surfaces> received;
        s->onSurface([&](std::shared_ptr<const fq::Surfaces> u) { received = u; });
        const std::string log = wq::test::slam_console_text(fq::log::DEBUG, [&] { Access::mesh(*s, item); });

        EXPECT_EQ(calls.grey, r.grey ? 1 : 0) << r.what;
        EXPECT_EQ(calls.colour, r.grey ? 0 : 1) << r.what;
        EXPECT_EQ(calls.ids, (std::set<int>{0, 2})) << r.what;
        if (r.grey) {
            ASSERT_EQ(K.textureGrey.width, 320) << r.what;
            EXPECT_TRUE(K.textureRgb.empty()) << r.what;
            // Pinhole to the same pinhole: the unwarped centre pixel is the source's.
            EXPECT_FLOAT_EQ(K.textureGrey(160, 120), pattern[120 * 320 + 160]) << r.what;
            EXPECT_EQ(K.greyHigh, 254.0f);
            EXPECT_EQ(K.greyLow, 10.0f);
        } else {
            ASSERT_EQ(K.textureRgb.width, 320) << r.what;
            EXPECT_TRUE(K.textureGrey.empty()) << r.what;
            const float expected = r.fisheye ? float(pattern[120 * 320 + 160]) : 254.0f;  // Y 235 → 254
            for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(K.textureRgb.at(160, 120, c), expected) << r.what;
            EXPECT_EQ(K.colourHigh, Eigen::Vector3f::Constant(254.0f));
            EXPECT_EQ(K.colourLow, Eigen::Vector3f::Constant(10.0f));
            EXPECT_FALSE(K.rgb) << "a decoded colour frame is released";
        }

        // The image line comes first, the texturing line between decimation and storing.
        const char* order[] = {"Surface::updateMeshIncremental: texturing image stitched (HDR) [delta ",
                               "occupancy octree updated", "Mesh decimation stats:",
                               "Surface::UpdateMeshIncremental: Triangles textured [delta ", "Mesh update finished"};
        std::size_t at = 0;
        for (const char* line : order) {
            const std::size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << r.what << ": " << line << "\n" << log;
            at = found;
        }

        ASSERT_TRUE(received) << r.what;
        int textured = 0;
        for (const auto& [id, e] : received->surfaces) {
            if (e.triangleCount == 0) continue;
            // Textured meshes give each triangle its own three vertices and one coordinate each.
            ASSERT_EQ(e.vertexCount, 3 * e.triangleCount) << r.what;
            ASSERT_TRUE(e.textureCoordinates) << r.what;
            ASSERT_TRUE(e.texture) << r.what;
            for (std::uint32_t i = 0; i < 2 * e.vertexCount; ++i) {
                ASSERT_GE(e.textureCoordinates[i], 0.0f);
                ASSERT_LE(e.textureCoordinates[i], 1.0f);
            }
            if (e.textureWidth > 1) ++textured;
        }
        EXPECT_GT(textured, 0) << r.what;
    }
}

// Colour frames the decoder must not read: no texture image, earlier images stay, one WARNING
// for a bad size and for too few bytes, none for another codec.
TEST(IncrementalMeshing, BadColourFramesGiveNoTextureImage) {
    struct Row {
        const char* what;
        int w, h, codec;
        std::int64_t dataSize;  // −1: exactly 1.5·w·h
        int warnings;
        bool decoded;
    };
    const Row rows[] = {
        {"another codec", 64, 48, 2, -1, 0, false},
        {"odd width", 63, 48, 1, 63 * 48 * 2, 1, false},
        {"odd height", 64, 47, 1, 64 * 47 * 2, 1, false},
        {"no pixels", 0, 48, 1, 0, 1, false},
        {"one byte short", 64, 48, 1, 64 * 48 * 3 / 2 - 1, 1, false},
        {"exactly the bytes of 4:2:0", 64, 48, 1, -1, 0, true},
    };
    for (const Row& r : rows) {
        auto s = texturingObject(false, false);
        sr::MeshingData item;
        auto K = std::make_shared<sr::Keyframe>();
        K->id = 0;
        K->textureRgb = sr::Image<float, 3>::filled(2, 2, 77.0f);
        const auto earlier = K->textureRgb.data;
        K->rgb = yuvFrame(r.w, r.h, 100, r.dataSize, r.codec);
        item.newKeyframe = K;
        item.keyframes[0] = K;
        item.safeKeyframes[0] = sr::SafeKeyframe(*K);
        const std::string log = wq::test::slam_console_text(fq::log::WARNING, [&] { Access::mesh(*s, item); });
        int warnings = 0;
        for (std::size_t at = log.find("Surface: colour frame"); at != std::string::npos;
             at = log.find("Surface: colour frame", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, r.warnings) << r.what << "\n" << log;
        if (r.decoded) {
            EXPECT_EQ(K->textureRgb.width, 64) << r.what;
            EXPECT_FALSE(K->rgb) << r.what;
        } else {
            EXPECT_EQ(K->textureRgb.data, earlier) << r.what;
            EXPECT_TRUE(K->rgb) << r.what;
        }
    }
}

// Fisheye frames the unwarper cannot take: no texture image, one WARNING each.
TEST(IncrementalMeshing, FisheyeFramesOfAnotherSizeOrDepthGiveNoTextureImage) {
    struct Row {
        const char* what;
        int cols, rows, type;
    };
    const Row rows[] = {{"another size than the camera", 100, 80, 0}, {"16-bit pixels", 320, 240, 2}};
    for (const Row& r : rows) {
        auto s = texturingObject(true, false);
        sr::MeshingData item;
        auto K = std::make_shared<sr::Keyframe>();
        K->id = 0;
        const std::vector<std::uint8_t> bytes(std::size_t(r.cols) * std::size_t(r.rows) * 2, 50);
        fqMat f;
        f.create_by_copy(r.rows, r.cols, r.type, bytes.data());
        K->fisheyes.push_back(f);
        item.newKeyframe = K;
        item.keyframes[0] = K;
        item.safeKeyframes[0] = sr::SafeKeyframe(*K);
        const std::string log = wq::test::slam_console_text(fq::log::WARNING, [&] { Access::mesh(*s, item); });
        EXPECT_NE(log.find("no texture image"), std::string::npos) << r.what << "\n" << log;
        EXPECT_TRUE(K->textureGrey.empty()) << r.what;
        EXPECT_TRUE(K->textureRgb.empty()) << r.what;
    }
}

// An optimisation that refuses the item (a keyframe or model it needs is missing) is reported
// and meshing goes on.
TEST(IncrementalMeshing, RefusedExposureCorrectionStillMeshesAndPublishes) {
    auto s = texturingObject(false, false);
    auto refuse = [](const sr::MeshingData&, const std::set<int>&, const sr::TextureModels&, float&) {
        throw std::out_of_range("map::at");
    };
    Access::optimisers(*s, refuse, refuse);
    WallScene scene(tof_test::tofConfig());
    scene.item.updatedIds = {{0, 1}};
    int calls = 0;
    s->onSurface([&](std::shared_ptr<const fq::Surfaces>) { ++calls; });
    const std::string log = wq::test::slam_console_text(fq::log::WARNING, [&] { Access::mesh(*s, scene.item); });
    EXPECT_NE(log.find("Surface: exposure correction skipped: map::at"), std::string::npos) << log;
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(s->getSurface()->surfaces.empty());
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
