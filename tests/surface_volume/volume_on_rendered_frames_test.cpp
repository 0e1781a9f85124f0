// The grid and its samples on noisy rendered frames of the room at their true poses, against the
// room's analytic surface and signed distance.
#include "slam/surface/sdf_update.h"
#include "slam/surface/tof_tangent_planes.h"
#include "slam/surface/voxel_grid.h"

#include "tests/support/tof_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

// Fuses every rendered frame into one grid at its true pose, then checks the result in two stages.
// Occupancy is tested both ways: occupied voxels must lie near the analytic surface, and surface
// points the camera saw must fall in occupied voxels. Distances are then computed at the corners
// of the occupied voxels and compared with the scene's signed distance, so the second stage
// depends on the occupancy left by the first.
TEST(VolumeOnRenderedFrames, OccupiedVoxelsAndSamplesFollowTheRoom) {
    // The device's default ToF mode (224 × 172), 60 frames over the 20 s loop.
    const auto model = wq::test::tofDefaultModel();
    const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model);
    const std::vector<wq::test::TofFrame> frames = renderer.renderPath(60, 0.0, 3.0);

    sr::SurfaceReconstructionConfig config{Config()};
    config.voxelSize = 0.05;
    config.depthModel = model;
    sr::VoxelGrid grid(config.voxelSize);
    std::mutex meshMutex;
    sr::MeshingData item;
    std::map<std::int32_t, w::PoseT> poses;
    sr::VoxelSet changed;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto kf = std::make_shared<sr::Keyframe>();
        kf->planes = sr::tangentPlanesFromTof(std::make_shared<w::Frame>(frames[i].asFrame()), model, config.tof);
        kf->id = std::int32_t(i);
        kf->depthPose = w::PoseT(frames[i].T_world_camera, frames[i].time);
        sr::integrateKeyframe(grid, meshMutex, *kf, frames[i].T_world_camera.cast<float>(), changed);
        // Built from the keyframe's current state, so planes, id and pose are filled in
        // beforehand.
        item.safeKeyframes[kf->id] = sr::SafeKeyframe(*kf);
        poses[kf->id] = kf->depthPose;
        // The move empties kf only inside the assignment, after kf->id has been read for the
        // index.
        item.keyframes[kf->id] = std::move(kf);
    }

    const double diagonal = std::sqrt(3.0) * config.voxelSize;
    auto centre = [&](const sr::VoxelKey& k) {
        return Eigen::Vector3d(grid.centre(k.x), grid.centre(k.y), grid.centre(k.z));
    };
    std::size_t occupied = 0, nearSurface = 0;
    sr::VoxelSet corners;
    for (const auto& [number, v] : grid.voxels) {
        // In a fresh grid one hit gives 0.8 and one carving 0.4, so 0.5 separates hit from carved.
        if (v.occupancy <= 0.5f) continue;
        ++occupied;
        const sr::VoxelKey k = sr::voxelKeyOf(number);
        nearSurface += std::abs(renderer.scene().signedDistance(centre(k))) <= diagonal;
        // The bits of c choose the offsets: c = 5 gives (+1, 0, +1). Samples sit at a voxel's
        // minimum corner, so these eight keys enclose voxel k; corners shared by neighbours are
        // stored once.
        for (int c = 0; c < 8; ++c) {
            const sr::VoxelKey q{std::uint16_t(k.x + (c & 1)), std::uint16_t(k.y + ((c >> 1) & 1)),
                                 std::uint16_t(k.z + ((c >> 2) & 1))};
            corners.emplace(sr::voxelNumber(q), q);
        }
    }
    ASSERT_GT(occupied, 1000u);
    const double nearFraction = double(nearSurface) / double(occupied);

    const std::vector<Eigen::Vector3d> seen = renderer.seenSurface(frames, 8);
    std::size_t inOccupied = 0;
    for (const Eigen::Vector3d& p : seen) {
        sr::VoxelKey k;
        // A point off the grid is skipped here but still counts in the divisor, lowering the
        // fraction.
        if (!grid.keyOf(p.cast<float>(), k)) continue;
        const auto it = grid.voxels.find(sr::voxelNumber(k));
        inOccupied += it != grid.voxels.end() && it->second.occupancy > 0.5f;
    }
    const double seenFraction = double(inOccupied) / double(seen.size());

    const int updated = sr::updateSamples(grid, corners, poses, item, config);
    double errorSum = 0.0;
    std::size_t errorCount = 0;
    for (const auto& [number, key] : corners) {
        const sr::VoxelData& v = grid.voxels.at(number);
        // NaN marks a sample no keyframe observed.
        if (std::isnan(v.sdf)) continue;
        // Measured at the minimum corner, not the centre: for key 32770 that is 0.10 m, not 0.125
        // m.
        errorSum += std::abs(double(v.sdf) - renderer.scene().signedDistance(sr::samplePosition(grid, key).cast<double>()));
        ++errorCount;
    }
    ASSERT_EQ(std::size_t(updated), errorCount);
    // Also keeps the divisor of the mean above zero.
    ASSERT_GT(errorCount, corners.size() / 2);
    const double meanErrorVoxels = errorSum / double(errorCount) / config.voxelSize;

    std::printf("occupied voxels %zu: %.1f %% within a voxel diagonal of the surface; seen surface in an occupied "
                "voxel %.1f %% of %zu; samples %zu of %zu observed, mean |sdf error| %.3f voxel\n",
                occupied, 100 * nearFraction, 100 * seenFraction, seen.size(), errorCount, corners.size(),
                meanErrorVoxels);
    EXPECT_GE(nearFraction, 0.95);
    EXPECT_GE(seenFraction, 0.90);
    // 0.3 voxel is 15 mm here.
    EXPECT_LE(meanErrorVoxels, 0.3);
}

}  // namespace
