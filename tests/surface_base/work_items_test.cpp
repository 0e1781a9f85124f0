/*
 * Checks three properties of the surface records: the values a default-built one holds, what a
 * snapshot of a keyframe keeps once the keyframe changes, and which buffers a copy shares with its
 * source. Sharing is tested by comparing raw pointers and by counting shared owners, so an added
 * or dropped owner fails a test even when the contents still match.
 */
#include "slam/surface/work_items.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

TEST(SurfaceRecords, Defaults) {
    const sr::Keyframe k;
    EXPECT_EQ(k.id, -1);
    EXPECT_FALSE(k.registered);
    EXPECT_EQ(k.bodyPose.time, -1.0);
    EXPECT_EQ(k.depthPose.time, -1.0);
    // Tolerance 0 demands the exact identity, not one within rounding.
    EXPECT_TRUE(k.depthPose.R.isIdentity(0));
    EXPECT_EQ(k.textureRgb.width, 0);
    EXPECT_FALSE(k.rgb);
    EXPECT_TRUE(k.neighbors.empty());

    const sr::InputDataTof tof;
    EXPECT_FALSE(tof.frame);
    EXPECT_EQ(tof.pose.time, -1.0);
    const sr::MeshingData meshing;
    EXPECT_FALSE(meshing.currentFrame);
    EXPECT_EQ(meshing.snapshot.id, -1);
    const sr::Surface s;
    EXPECT_TRUE(s.vertices.empty() && s.triangles.empty() && s.textureCoordinates.empty());
    EXPECT_EQ(s.textureWidth, 0);
    EXPECT_FALSE(s.texture);

}

TEST(SurfaceRecords, SnapshotKeepsItsValues) {
    sr::Keyframe k;
    k.id = 7;
    k.depthPose.t = Eigen::Vector3d(1, 2, 3);
    k.neighbors[3] = 40;
    k.textureCameraPose.time = 5.0;
    const sr::SafeKeyframe snap(k);
    k.depthPose.t = Eigen::Vector3d(9, 9, 9);
    // One entry is overwritten here and one added below, so a snapshot sharing the map would show
    // both.
    k.neighbors[3] = 1;
    k.neighbors[4] = 2;
    k.id = 8;
    EXPECT_EQ(snap.id, 7);
    EXPECT_EQ(snap.depthPose.t, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(snap.neighbors, (std::map<std::int32_t, std::int32_t>{{3, 40}}));
    EXPECT_EQ(snap.textureCameraPose.time, 5.0);

    sr::SafeKeyframe moved;
    moved = sr::SafeKeyframe(snap);
    EXPECT_EQ(moved.id, 7);
    EXPECT_EQ(moved.neighbors.at(3), 40);
}

TEST(SurfaceRecords, CopiesShareBuffers) {
    sr::InputDataTof tof;
    auto frame = std::make_shared<w::Frame>();
    std::vector<std::uint8_t> pixels(16, 3);
    frame->image.create_by_copy(4, 4, 0, pixels.data());
    tof.frame = frame;
    fqMat fisheye;
    fisheye.create_by_copy(4, 4, 0, pixels.data());
    tof.fisheyes.push_back(fisheye);
    const sr::InputDataTof copy = tof;
    EXPECT_EQ(copy.frame.get(), frame.get());
    // The owners are frame, tof.frame and copy.frame.
    EXPECT_EQ(frame.use_count(), 3);
    EXPECT_EQ(copy.fisheyes[0].data.get(), fisheye.data.get());
    EXPECT_EQ(fisheye.data.use_count(), 3);

    sr::MeshingData meshing;
    meshing.currentFrame = std::make_shared<sr::Keyframe>();
    meshing.currentFrame->planes = sr::TangentPlanes(14, 7, 7);
    meshing.keyframes[0] = meshing.currentFrame;
    meshing.safeKeyframes[0] = sr::SafeKeyframe(*meshing.currentFrame);
    const sr::MeshingData copied = meshing;
    EXPECT_EQ(copied.currentFrame.get(), meshing.currentFrame.get());
    // Two handles in meshing and the same two in copied make four; the snapshot in safeKeyframes
    // adds none.
    EXPECT_EQ(meshing.currentFrame.use_count(), 4);
    EXPECT_EQ(copied.keyframes.at(0)->planes.planeIndex.data(), meshing.currentFrame->planes.planeIndex.data())
        << "the tangent planes are not copied";

    sr::PlaneSegmentationData planes;
    planes.meshes[12] = std::make_shared<sr::Surface>();
    // A null mesh is still an entry: at(13) on the copy would throw if copying dropped it.
    planes.meshes[13] = nullptr;
    const sr::PlaneSegmentationData planesCopy = planes;
    EXPECT_EQ(planesCopy.meshes.at(12).get(), planes.meshes.at(12).get());
    EXPECT_FALSE(planesCopy.meshes.at(13));
}

}  // namespace
