// Overlapping camera pairs of a rig: the pair list (best first), the pair record with its
// epipolar pre-matcher and extra-point pool, the process-wide overlap cache, and pair matching.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/frame.h"
#include "slam/core/range.h"
#include "slam/features/epipolar_pre_matcher.h"
#include "slam/features/points_matcher.h"
#include "slam/geometry/epipolar.h"
#include "slam/stereo/more3d_points.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct Config;

namespace w {

// One overlapping camera pair; copies share the pre-matcher and the pool.
struct Overlap {
    std::uint64_t first_camera = 0;
    std::uint64_t second_camera = 0;
    std::shared_ptr<EpipolarPreMatcher> pre_matcher;
    std::shared_ptr<More3dPoints> more_points;

    // Builds the pre-matcher from camera a towards camera b, cell size 4 pixels.
    Overlap(std::uint64_t a, std::uint64_t b, const Camera& camera_a, const Camera& camera_b);

    // The last record of each camera of the pair (searched from the end); a camera without a
    // record logs "range <camera> not found" at ERROR and leaves its half zeroed.
    std::pair<Range, Range> get_last_stereo_range(const std::vector<Range>& ranges) const;
};

// The overlapping pairs (i < j) of the rig: more than 20 % of camera i's 10-pixel lattice,
// raytraced at unit distance, lands inside camera j. Best ratio first (equal ratios in pair
// order), at most four; one INFO line per kept pair.
std::vector<std::pair<int, int>> get_list_of_overlaps(const MultiCameras& rig);

// Cross-checked matching of one camera pair: the candidates of point i are the pre-matcher's
// cells, filtered by the constraint's line (second camera's rays with z <= 0.01 count as
// (0, 0, 0)), best score strictly above min_score. Pairs are appended to out in list-1 order.
// Descriptor lists shorter than their points: std::out_of_range, nothing changed.
void stereo_cross_match_epipolar(const Points2f& points1, const Descriptors& descriptors1, const Points2f& points2,
                                 const Descriptors& descriptors2, CM& out, float min_score,
                                 const EpipolarPreMatcher& pre_matcher, EpipolarConstraint constraint);

}  // namespace w

// The overlap lists per calibration, kept for the process; never evicts.
class ServerOverlaps {
public:
    // The cached list for the settings' device and calibration (built on first request): a copy
    // sharing the pre-matchers, with new extra-point pools, the g-th based at
    // 10000000 + 2·g·"more_3d_points_size". Throws std::runtime_error "Cannot create overlap with
    // less than 2 cameras" or "No overlaps found" (nothing cached), or naming
    // "more_3d_points_size" when that size is negative or its pools leave the 32-bit identifiers.
    std::vector<w::Overlap> get(const Config& config);

    // The text key of a calibration: device, first value of camera 0's K and R ("%f"), and a
    // hex FNV-1a-64 of every camera's type, K, R and T.
    static std::string key(const Config& config);

private:
    std::map<std::string, std::vector<w::Overlap>> cache;
};

// The overlap list of the process-wide cache; safe from any thread (one lock serialises lookups
// and builds).
std::vector<w::Overlap> create_overlaps(const Config& config);
