/*
 * Forwards step timings to an optional timer and judges from inlier counts how well a frame is
 * localised. Without a timer, the timing calls do nothing.
 */
#include "slam/algo/result.h"

#include <algorithm>

Result::~Result() = default;
void Result::tic(const std::string&) {}
void Result::toc(const std::string&) {}

ResultLoc::ResultLoc() = default;
ResultLoc::~ResultLoc() = default;

void ResultLoc::tic(const std::string& name) {
    if (timings) timings->tic(name);
}

void ResultLoc::tic(const std::string& name, double t) {
    if (timings) timings->tic(name, t);
}

void ResultLoc::toc(const std::string& name) {
    if (timings) timings->toc(name);
}

// -1 means that no timer is attached.
double ResultLoc::dt(const std::string& name) { return timings ? timings->dt(name) : -1.0; }

bool ResultLoc::localized(const Config& config) const {
    // Stereo-pool inliers count here, but not in the two on-map tests below.
    return static_cast<double>(nb_inliers) + static_cast<double>(more_result.nb_inliers) >=
           static_cast<double>(config.min_inlier_to_be_localized);
}

bool ResultLoc::is_localized_on_map(const Config& config) const {
    return nb_inliers >= config.min_inlier_to_be_localized;
}

bool ResultLoc::is_well_localized_on_map(const Config& config) const {
    return nb_inliers >= 2 * config.min_inlier_to_be_localized;
}

double ResultLoc::confidence(const Config& config) const {
    const std::uint64_t n =
        nb_inliers > config.min_inlier_to_be_localized ? nb_inliers + more_result.nb_inliers : 0;
    // The cap keeps the cast to 32 bits in range. With a minimum of 30, 50 map and 10 extra
    // inliers give 60 - 20 = 40; exactly 30 map inliers give 0.
    const auto c = static_cast<std::int32_t>(std::min<std::uint64_t>(n, 1u << 30));
    return std::clamp(static_cast<double>(c) - 20.0, 0.0, 100.0);
}
