// Map merging: the rigid transform between two maps from pose pairs (plain or German-McClure
// Levenberg-Marquardt), merge_maps joining maps into the first one with point fusion and a final
// adjustment, quick_map_merge fusing the points of two keyframe clusters of one map.
#pragma once

#include "slam/core/transform.h"
#include "slam/lma/robust.h"
#include "slam/map/solution.h"

#include <Eigen/Core>

#include <cstdint>
#include <tuple>
#include <vector>

class PoseGraph;
class ResultLoc;
struct Config;

namespace map_merging_detail {

template <int Robust>
struct Weighting {};
template <>
struct Weighting<1> : lma::MEstimator<lma::GermanMcClure<double>> {};

}  // namespace map_merging_detail

// German-McClure multiplier of the robust transform estimate.
inline constexpr double kMergeRobustK = 5.0;

// One pose pair on the transform T from the other map to the reference map: translation
// R_T·t_O + t_T − t_P, then the rotation vector of (R_T·R_O)ᵀ·R_P. Central differences.
template <int Robust>
struct ErrorRT : map_merging_detail::Weighting<Robust> {
    static constexpr lma::Difference difference = lma::Difference::Central;

    fq::Transform_<double> other;      // pose in the map being moved
    fq::Transform_<double> reference;  // pose of the same frame in the reference map

    ErrorRT() = default;
    ErrorRT(const fq::Transform_<double>& other_, const fq::Transform_<double>& reference_)
        : other(other_), reference(reference_) {
        if constexpr (Robust == 1) this->k = kMergeRobustK;
    }

    bool operator()(const fq::Transform_<double>& T, Eigen::Matrix<double, 6, 1>& r) const;
};

// (pose in the reference map, pose in the other map).
using PosePair = std::tuple<fq::Transform_<double>, fq::Transform_<double>>;

// Least-squares T with T∘other ≈ reference from the identity (automatic damping, 20 iterations,
// RMS ratio 0.9999, dense LDLT). A non-finite cost: lma::NAN_ERROR.
fq::Transform_<double> estimate_transform(const std::vector<PosePair>& pairs);
// The same with every residual component weighted s/(r² + s²), s = m + 5·MAD of the components'
// magnitudes at the identity.
fq::Transform_<double> robust_estimate_transform(const std::vector<PosePair>& pairs);

// Moves every map after the first into the first one's frame (T from pose pairs: relocalisations
// of the reference keyframes in that map when search is set, plus the frame seen in both maps when
// both results have a time above 0; robust above 5 pairs) and appends one T per map to transforms,
// then appends their keyframes, points and links to the first map and fuses the points that
// keyframes at most 2 map units and 1.77 rad apart share. At least 100 fused points: pose 0 fixed,
// whole-map adjustment, inertial vectors sized, a copy of the merged map; otherwise an empty map.
// The maps are changed in place either way. No pose pair: "No contraintes ", an empty map.
Solution merge_maps(std::vector<Solution>& maps, ResultLoc& other_result, ResultLoc& reference_result, bool search,
                    std::vector<fq::Transform_<double>>& transforms);

// Fuses the points of the first two clusters: every keyframe of the newer cluster is matched
// against the older one's local map; an older point matched by exactly one newer point absorbs
// it; the graph is rebuilt and the map adjusted (INCREMENTAL_THRESHOLD × 4). Prints its progress
// to standard output. An empty cluster: ERROR "empty cluster", nothing changed.
void quick_map_merge(Solution& map, PoseGraph& graph, const std::vector<std::vector<std::uint32_t>>& clusters,
                     const Config& config);

// −1 for every argument.
float zenity_float(double value);
