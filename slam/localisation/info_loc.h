// The localisation report of one frame (InfoLoc) and the diagnostics of its robust pose
// computations (InfoRobusteComputePose, one InfoCompusePose per solver pass).
#pragma once

#include "slam/core/range.h"
#include "slam/core/transform.h"

#include <array>
#include <cstdint>
#include <vector>

// One solver pass. -1 marks a value the pass did not reach.
struct InfoCompusePose {
    // Appended before its iteration runs; every field is 32 bits.
    struct Iteration {
        std::int32_t nb_enabled = -1;  // -1 plus the observations accumulated into the normal equations
        std::int32_t reserved = -1;
        std::int32_t inliers = -1;     // at the stepped pose
        std::array<float, 6> step{};   // translation then rotation vector
        float cost = -1.0f;            // at the stepped pose
        float lambda = -1.0f;          // damping after the update
        float gain_ratio = -1.0f;      // actual over predicted cost decrease
    };

    fq::Transform_<float> start;
    fq::Transform_<float> end;  // written by the second pass of the inertial variant only
    float scale = -1.0f;        // median + k·MAD of the absolute residual components at the start
    float median = -1.0f;
    float cost = -1.0f;
    float lambda = -1.0f;
    std::vector<Iteration> iterations;
};

struct InfoRobusteComputePose {
    w::PoseT initial_pose;
    w::PoseT final_pose;  // written only when the computation ran
    bool inertial = false;
    InfoCompusePose stage_1;
    InfoCompusePose stage_2;
};

struct InfoLoc {
    std::uint32_t nb_cameras = 0;
    w::PoseT initial_pose;
    w::PoseT final_pose;
    std::vector<w::Range> feature_ranges;
    std::vector<w::Range> map_ranges;
    std::uint32_t nb_projected = 0;
    std::uint32_t nb_projected_more = 0;
    std::vector<std::uint32_t> matches_1;  // per local-map range
    std::vector<std::uint32_t> matches_2;
    std::uint32_t nb_matches_1 = 0;
    std::uint32_t nb_matches_2 = 0;
    InfoRobusteComputePose info_pose_0;
    InfoRobusteComputePose info_pose_1;
    InfoRobusteComputePose info_pose_2;
};
