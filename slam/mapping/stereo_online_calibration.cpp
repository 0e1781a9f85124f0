/*
 * Measures how well matched points of overlapping cameras agree after rectification, refines the
 * rig in place and measures again. refine drives this: it validates every stored pair first, then
 * calls print_errors on either side of the store's refinement, so each report reflects the rig as
 * it stands at that moment.
 */
#include "slam/mapping/stereo_online_calibration.h"

#include "slam/cameras/legacy_rig.h"
#include "slam/core/rotation_stats.h"
#include "slam/geometry/homography.h"
#include "slam/impl/log/couleur.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

void print_errors(const char* heading, const RecalibrateRotationFromMatches::Matches& matches,
                  const MultiCameras& rig, bool with_counts) {
    for (const auto& [key, points] : matches) {
        const auto [a, b] = key;
        const Camera& cam_a = rig.cameras[a];
        const Camera& cam_b = rig.cameras[b];
        // Computed afresh from the rig on each call, so the second report uses the refined
        // cameras.
        const auto [Ha, Hb] = compute_homography(cam_a.extrinsic(), cam_b.extrinsic(), cam_a.ucm, cam_b.ucm);
        std::vector<double> errors;
        const std::size_t n = std::min(points.first.size(), points.second.size());
        errors.reserve(n);
        // A pair without points keeps these starting values, 1e30 and 0, as its minimum and
        // maximum.
        double lo = 1e30, hi = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double e = rectified_error(cam_a.ucm, cam_b.ucm, Ha, Hb, points.first[i], points.second[i]);
            errors.push_back(e);
            lo = std::min(lo, e);
            hi = std::max(hi, e);
        }
        const double median = w::median(errors, 0.5);
        std::cout << couleur.bold() << couleur.white() << heading << " Overlap[" << a << "," << b
                  << "], Min,Max,Median : " << lo << ", " << hi << ", " << median << " / " << errors.size();
        if (with_counts) std::cout << " // " << points.first.size() << ", " << points.second.size();
        std::cout << couleur.reset() << std::endl;
    }
}

}  // namespace

void StereoOnlineCalibration::add(const ResultLoc&, const MultiCameras&, const std::vector<w::Overlap>&,
                                  const Config&) {}

void StereoOnlineCalibration::refine(MultiCameras& rig) {
    const auto n = static_cast<long long>(rig.size());
    for (const auto& [key, points] : store_.overlap_matches) {
        const auto [a, b] = key;
        // The whole store is checked before the first print, because print_errors indexes the
        // cameras unchecked. In a rig of 4 cameras the pair (0, 3) passes and (0, 4) throws;
        // negative numbers are caught by the signed comparison.
        if (a < 0 || b < 0 || a >= n || b >= n || points.first.size() != points.second.size())
            throw std::out_of_range("camera pair (" + std::to_string(a) + ", " + std::to_string(b) +
                                    ") outside the rig or of unequal lengths");
    }
    print_errors("Before", store_.overlap_matches, rig, true);
    store_.refine_intrinsic(rig);
    print_errors("After", store_.overlap_matches, rig, false);
}
