// Tracks: the feature tracks of the keyframe-map localiser (per camera a range over the track list,
// each track with its pose and pixel at creation, its last pixel and its descriptor).
#pragma once

#include "slam/core/descriptor_facd.h"
#include "slam/core/range.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <vector>

namespace fq {
template <typename T>
struct MultiCameras_;
}

struct Tracks {
    struct Track {
        w::PoseT pose;  // body pose when the track was created
        Eigen::Vector2f first_pixel = Eigen::Vector2f::Zero();
        Eigen::Vector2f last_pixel = Eigen::Vector2f::Zero();
        double unused[3] = {0, 0, 0};
        w::DescriptorFACD descriptor;
        bool moved = false;  // the last pixel is more than 10 pixels from the first
        bool alive = true;
    };

    std::vector<w::Range> ranges;  // one per camera over track_list
    std::vector<Track, Eigen::aligned_allocator<Track>> track_list;

    // Keeps, camera by camera, the tracks created at exactly this time; the ranges are rebuilt.
    void keep_last_tracks(double time);
    // Marks the alive tracks that moved more than 10 pixels. Their triangulation is not part of
    // this library: with any alive track it logs an ERROR and throws std::runtime_error
    // " REFAIRE TRIANGULE AND OPTIMISE AVEC fq::MultiCameras_<>".
    void update(const w::PoseT& pose, const fq::MultiCameras_<float>& rig);
};
