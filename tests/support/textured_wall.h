// A textured wall seen by four posed pinhole keyframes with known exposure gains and vignetting,
// and the grey observation pairs the texture optimisation samples from it (tests and benchmarks).
#pragma once

#include "slam/surface/texture_optimisation.h"

#include <Eigen/Core>

#include <vector>

namespace wq::test {

// The wall z = 2 m; cameras 320 × 240, focal 200 px, principal point (160, 120), looking along +z.
// Each keyframe's tangent-plane points are the wall in its camera frame (the depth camera is the
// texture camera); its images hold the wall's brightness I over gain and vignetting of radius
// 300 px: I / (g·V(r)), grey from channel 0 of the gains, colour channel c scaled by 1 − 0.1·c.
// Keyframe k neighbours every other keyframe.
struct TexturedWall {
    static constexpr int width = 320, height = 240;
    static constexpr float focal = 200, u0 = 160, v0 = 120, radius = 300;
    sr::MeshingData data;
    sr::TextureModels models;
    std::vector<Eigen::Vector3f> gains;
};

TexturedWall makeTexturedWall(const std::vector<Eigen::Vector3f>& gains);

// Camera of keyframe k of the wall in the world.
fq::Transform_<double> texturedWallPose(int k);

// One pair of grey observations as the grey driver forms it: a is the smaller keyframe id when
// both are in ids (relative), b the fixed keyframe otherwise (absolute).
struct GreyPair {
    int a, b;
    bool relative;
    float intensityA, intensityB, distanceA, distanceB;
};

// The pairs of the grey problem over ids, sampled as the driver samples them (every fifth point,
// 5-pixel borders, nearest pixels, brightness range [10, 254)).
std::vector<GreyPair> texturedWallGreyPairs(const TexturedWall& wall, const std::set<int>& ids);

}  // namespace wq::test
