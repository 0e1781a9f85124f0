// A host SLAM run (default front end, inertial fusion) whose local-map points feed a stereo plane
// detector as the loop's plane manager feeds it: after each frame, the points not fed before.
#pragma once

#include "slam/planes/planes_detector.h"
#include "tests/support/euroc_slam_run.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace wq::test {

struct PlanesSlamRun {
    SlamRunReport report;
    w::PlanesDetector detector;              // after the run's batches
    std::vector<w::PlanePoints3d> batches;   // the non-empty batches, in order
    w::PlanePoints3d map_points;             // the final map's
    // What the loop's own plane manager published last (key to surface), and how often it did.
    std::map<std::uint64_t, w::PlanarSurface> published;
    std::size_t publications = 0;
};

PlanesSlamRun run_with_planes(const std::filesystem::path& mav0);

}  // namespace wq::test
