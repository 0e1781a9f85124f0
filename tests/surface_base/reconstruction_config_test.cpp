/*
 * Checks how sr::SurfaceReconstructionConfig is built from the general Config: its defaults, the
 * keys that override them, the values it replaces or refuses, and what a copy shares. The keys are
 * read in the constructor, so each case sets them first and then builds a new object. Bad
 * decimation factors are replaced with a warning, while bad voxel sizes throw.
 */
#include "slam/surface/reconstruction_config.h"

#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(ReconstructionConfig, DefaultsAndKeyedFields) {
    Config config;
    const sr::SurfaceReconstructionConfig d(config);
    EXPECT_FALSE(d.useFisheyes);
    // Exact comparison on purpose: a value that had passed through float would differ from the
    // double 0.1.
    EXPECT_EQ(d.voxelSize, 0.1);
    EXPECT_TRUE(d.fisheyeTexturing);
    EXPECT_FALSE(d.texturing);
    EXPECT_FALSE(d.enablePlanes);
    EXPECT_TRUE(d.enableInstantReconstruction);
    EXPECT_TRUE(d.enableInstantPlanes);
    EXPECT_EQ(d.tof.tofDecimation, 1);
    EXPECT_EQ(d.frameBufferSize, 15);
    EXPECT_EQ(d.blockVoxels, 5);
    EXPECT_EQ(d.keyframeAngle, 40.0);
    EXPECT_EQ(d.multiview.rectHalfSize, 3);
    EXPECT_EQ(d.multiview.maxViews, 3u);
    EXPECT_TRUE(d.multiview.unwarpers.empty());
    // Held in radians: 50 degrees are about 0.873.
    EXPECT_EQ(d.depthFieldOfView, 50.0 * M_PI / 180.0);
    EXPECT_EQ(d.cameras.size(), 0u);
    // Room is reserved although the list is empty, so the first four cameras can be added without
    // moving the elements.
    EXPECT_GE(d.cameras.cameras.capacity(), 4u);
    EXPECT_TRUE(d.depthExtrinsic.R.isIdentity(0) && d.depthExtrinsic.t.isZero(0));
    EXPECT_FALSE(d.depthModel);
    EXPECT_TRUE(d.textureModels.empty() && d.textureExtrinsics.empty() && d.textureRigs.empty());

    // Where a default was checked above, the key is set to the opposite, so a key that is ignored
    // shows up.
    config.surface_use_fisheyes = true;
    config.surface_enable_planes = true;
    config.surface_enable_texturing = true;
    config.surface_enable_multiresolution_mesh = true;
    config.surface_enable_mobile_objects = true;
    config.surface_enable_instant_reconstruction = false;
    config.surface_enable_instant_planes = false;
    config.surface_use_fisheyes_texturing = false;
    config.surface_min_voxel_size = 0.05;
    config.more_3d_points_size = 123;
    const sr::SurfaceReconstructionConfig k(config);
    EXPECT_TRUE(k.useFisheyes && k.enablePlanes && k.texturing && k.multiresolutionMesh && k.mobileObjects);
    EXPECT_FALSE(k.enableInstantReconstruction || k.enableInstantPlanes || k.fisheyeTexturing);
    EXPECT_EQ(k.voxelSize, 0.05);
    EXPECT_EQ(k.slamConfig.more_3d_points_size, 123) << "a whole copy of the configuration";
}

TEST(ReconstructionConfig, DepthRangesDecimationAndVoxelSize) {
    struct DepthCase {
        double minKey, maxKey;
        float tofMin, tofMax, mvMin, mvMax;
    };
    // A key of 0 or below leaves the defaults, which differ in the far limit: 7 for tof and 5 for
    // multiview. A positive key replaces both, so 3.5 becomes the maximum of each.
    for (const DepthCase& c : {DepthCase{-1, -1, 0.2f, 7.0f, 0.2f, 5.0f}, DepthCase{0, 3.5, 0.2f, 3.5f, 0.2f, 3.5f},
                               DepthCase{0.5, 0, 0.5f, 7.0f, 0.5f, 5.0f}}) {
        Config config;
        config.surface_min_depth = c.minKey;
        config.surface_max_depth = c.maxKey;
        const sr::SurfaceReconstructionConfig s(config);
        EXPECT_EQ(s.tof.tofMinDepth, c.tofMin) << c.minKey << " / " << c.maxKey;
        EXPECT_EQ(s.tof.tofMaxDepth, c.tofMax);
        EXPECT_EQ(s.multiview.minDepth, c.mvMin);
        EXPECT_EQ(s.multiview.maxDepth, c.mvMax);
    }

    misc_test::LogLevels levels(fq::log::WARNING, fq::log::NONE);
    // Factors below 1 become 1 and are reported by the name of the key; 1 itself passes without a
    // warning.
    for (const auto& [key, expected, warned] : {std::tuple{4, 4, false}, std::tuple{1, 1, false},
                                                std::tuple{0, 1, true}, std::tuple{-3, 1, true}}) {
        Config config;
        config.surface_point_cloud_decimation_factor = key;
        // Started before the constructor runs, since that is where the warning is written.
        misc_test::StderrCapture capture;
        const sr::SurfaceReconstructionConfig s(config);
        EXPECT_EQ(s.tof.tofDecimation, expected) << key;
        EXPECT_EQ(capture.text().find("surface_point_cloud_decimation_factor") != std::string::npos, warned) << key;
    }

    // NaN and infinity need their own check: NaN makes a test such as voxel <= 0 false, and
    // infinity is greater than 0.
    for (const double voxel : {-1.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()}) {
        Config config;
        config.surface_min_voxel_size = voxel;
        try {
            const sr::SurfaceReconstructionConfig s(config);
            ADD_FAILURE() << "accepted " << voxel;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "surface_min_voxel_size must be positive");
        }
    }
}

TEST(ReconstructionConfig, CopySharesModelsAndOwnsTables) {
    // The braces matter: with parentheses and Config() this would declare a function.
    sr::SurfaceReconstructionConfig a{Config{}};
    // Width, height, the two focals and the principal point. The element type, double here and
    // float below, selects the precision of the model.
    const double pinhole[] = {64, 48, 40, 40, 32, 24};
    a.depthModel = fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, pinhole);
    const float pinholef[] = {64, 48, 40, 40, 32, 24};
    a.textureModels[640] = fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, pinholef);
    a.textureExtrinsics[640] = fq::Transform_<double>();
    a.multiview.unwarpers.emplace_back(a.depthModel, -1);

    // The copy duplicates the shared pointers, not the models, whereas the maps and the unwarper
    // list become separate containers.
    sr::SurfaceReconstructionConfig b = a;
    EXPECT_EQ(b.depthModel.get(), a.depthModel.get());
    EXPECT_EQ(b.textureModels.at(640).get(), a.textureModels.at(640).get());
    b.textureExtrinsics[320] = fq::Transform_<double>();
    // Drops the reference held by b; the model lives on through the entry in a.
    b.textureModels.erase(640);
    b.multiview.unwarpers.clear();
    EXPECT_EQ(a.textureExtrinsics.size(), 1u);
    EXPECT_EQ(a.textureModels.size(), 1u);
    EXPECT_EQ(a.multiview.unwarpers.size(), 1u);
    // The two owners are a.depthModel and b.depthModel. The unwarper still held by a was built
    // from the same model, so the count also shows that it keeps no share of it.
    EXPECT_EQ(a.depthModel.use_count(), 2);
}

}  // namespace
