// The ToF road's mesh of the rendered room (300 VGA frames once round the path, true poses, direct
// mode) against the room's analytic surface, beside Open3D's scalable TSDF mesh of the same frames.
#include "tests/support/room_meshing.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using wq::test::MeshFigures;

struct Figures {
    double voxel;
    std::size_t keyframes;
    // Open3D of every frame, and of the frames that became our keyframes.
    MeshFigures ours, open3d, open3dKeyframes;
};

// Both voxel sizes from one pass over the frames: each frame is rendered once per program and noise.
std::vector<Figures> figuresOf(const wq::test::TofNoise& noise) {
    wq::test::RoomMeshingRun run;
    run.noise = noise;
    run.voxelSizes = {0.05, 0.1};
    run.open3dReference = true;
    const wq::test::RoomMeshes meshes = wq::test::meshRenderedRoom(run);
    std::vector<Figures> out;
    for (std::size_t i = 0; i < run.voxelSizes.size(); ++i) {
        const double voxel = run.voxelSizes[i];
        Figures f{voxel, meshes.keyframes[i],
                  wq::test::meshFigures(wq::test::TriangleSoup::of(*meshes.surfaces[i]), run.scene, meshes.seen, voxel),
                  wq::test::meshFigures(meshes.open3d[i], run.scene, meshes.seen, voxel),
                  wq::test::meshFigures(meshes.open3dKeyframes[i], run.scene, meshes.seen, voxel)};
        std::printf("%s, %.0f cm voxels, %zu keyframes of %d frames; %zu seen points\n"
                    "  ours:   %6zu triangles, mean %.3f cm, p95 %.3f cm, complete %.2f %%\n"
                    "  Open3D: %6zu triangles, mean %.3f cm, p95 %.3f cm, complete %.2f %%\n"
                    "  Open3D of the keyframes' frames: %6zu triangles, mean %.3f cm, p95 %.3f cm, complete %.2f %%\n",
                    noise.sigmaConstant > 0.0 ? "noisy" : "noise-free", 100 * voxel, f.keyframes, run.frames,
                    meshes.seen.size(), f.ours.triangles, 100 * f.ours.meanDistance, 100 * f.ours.p95Distance,
                    100 * f.ours.completeness, f.open3d.triangles, 100 * f.open3d.meanDistance,
                    100 * f.open3d.p95Distance, 100 * f.open3d.completeness, f.open3dKeyframes.triangles,
                    100 * f.open3dKeyframes.meanDistance, 100 * f.open3dKeyframes.p95Distance,
                    100 * f.open3dKeyframes.completeness);
        out.push_back(f);
    }
    return out;
}

const std::vector<Figures>& noisy() {
    static const std::vector<Figures> figures = figuresOf(wq::test::TofNoise{});
    return figures;
}

TEST(IncrementalMeshingOnRenderedRoom, NoisyFramesAtFiveCentimetresLieOnTheRoomAsOpen3DDoes) {
    const Figures& f = noisy()[0];
    ASSERT_GT(f.ours.triangles, 10000u);
    EXPECT_LE(f.ours.meanDistance, 0.015);
    EXPECT_LE(f.ours.p95Distance, 0.04);
    EXPECT_GE(f.ours.completeness, 0.85);
    EXPECT_GE(f.ours.completeness, f.open3d.completeness - 0.05);
    // The object folds only its keyframes into the grid, so its mean is held against Open3D given
    // those frames alone; Open3D fed every frame averages about six times as many depths per voxel
    // (its mean, about half of ours, is printed above).
    EXPECT_LE(f.ours.meanDistance, 1.5 * f.open3dKeyframes.meanDistance);
    EXPECT_GE(f.ours.completeness, f.open3dKeyframes.completeness - 0.05);
}

// The default voxel: the same bounds in voxels.
TEST(IncrementalMeshingOnRenderedRoom, NoisyFramesAtTenCentimetres) {
    const Figures& f = noisy()[1];
    ASSERT_GT(f.ours.triangles, 2000u);
    EXPECT_LE(f.ours.meanDistance, 0.3 * f.voxel);
    EXPECT_LE(f.ours.p95Distance, 0.8 * f.voxel);
    EXPECT_GE(f.ours.completeness, 0.85);
}

// Without noise the distance is the meshing's own: a fifth of a voxel at most. The room's faces lie
// on voxel faces at both sizes. A suite of its own: it shares no frames with the noisy suite, whose
// cases share theirs, so the two can run in separate processes.
TEST(IncrementalMeshingOnNoiseFreeRoom, NoiseFreeFrames) {
    for (const Figures& f : figuresOf(wq::test::TofNoise::none())) {
        EXPECT_LE(f.ours.meanDistance, 0.2 * f.voxel) << f.voxel;
        EXPECT_LE(f.open3d.meanDistance, 0.2 * f.voxel) << f.voxel;
        EXPECT_GE(f.ours.completeness, 0.85) << f.voxel;
        EXPECT_GE(f.ours.completeness, f.open3d.completeness - 0.05) << f.voxel;
    }
}

}  // namespace
