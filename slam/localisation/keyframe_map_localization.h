// The keyframe-map localiser of the older front end: detection, relocalisation back-off while
// lost, two-stage matching against the local base with extra stereo points and image search, and
// the optical-flow path that follows the previous inliers; with its statistics record.
#pragma once

#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/config/config.h"
#include "slam/features/detector.h"
#include "slam/localisation/info_loc.h"

#include <Eigen/Core>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

// Outcome of one frame: localised, and whether the attempt was skipped by the back-off.
struct LocStatus {
    bool localized = true;
    bool skipped = false;
};

// Counters of the optical-flow path.
struct LocOF {
    std::int32_t prev_inliers = 0;
    std::int32_t local_map = 0;
    std::int32_t of_candidate = 0;
    std::int32_t of_tracked = 0;
    std::int32_t of_inliers = 0;
    std::int32_t local_candidate = 0;
    std::int32_t local_searched = 0;
    std::int32_t local_found = 0;
    std::int32_t of_local_inliers = 0;
    std::int32_t final_inliers = 0;
};

// " === LocOF info === " then one labelled line per counter.
std::ostream& operator<<(std::ostream& os, const LocOF& info);

// Appends the pixel rounded to nearest (halves away from zero), x first.
void add_rounded_if_need(std::vector<Eigen::Matrix<std::uint16_t, 2, 1>>& pixels, const Eigen::Vector2f& pixel);

// Two-stage localisation of result against base from result.pose (timed steps "Matching-1",
// "ComputePose-1", "Matching-2", "LocSearchForFeatures", "ComputePose-2"). The first matching is
// kept only when its count exceeds half of min_inlier_to_be_localized. Without double_loc and
// update_translation_only the first pose's inliers are the result. Extra stereo points (ids of
// 10,000,000 and more) count in more_result. A base without cameras: empty report, nothing
// touched; a malformed local map: std::out_of_range, nothing touched.
InfoLoc match_loc_and_update_result(LocalBase& base, ResultLoc& result, Config config);

// The optical-flow path: the previous inliers and alive tracks are followed into the current
// images, confirmed, then the local map is searched in the images; result's features are the
// found ones. The tracker's error is logged and the search goes on without it.
InfoLoc match_loc_and_update_result_OF(const ResultLoc& previous, LocalBase& base, ResultLoc& result, Config config);

class Loc {
public:
    explicit Loc(const Config& config);
    ~Loc();

    // Forgets the previous result; back-off counters and the last good pose stay.
    void reset();
    LocStatus detect_and_localize(const w::Frames& frames, LocalBase& base, ResultLoc& result, const Config& config);
    // The frame set and configuration into result, and its features: with a map, by the tracking
    // detectors unless the previous result is localised in tracking_mode (features_deferred);
    // without, by the initial detectors.
    void detecte(const w::Frames& frames, ResultLoc& result, const Config& config);
    // Localises result and keeps a copy as the previous result; an unlocalised result gets its
    // starting pose back.
    InfoLoc localize(LocalBase& base, ResultLoc& result, Config config);

    bool last_failed = false;
    std::uint64_t successes = 0;
    std::int32_t skip_count = 0;
    std::int32_t period = 1;
    std::int32_t max_period = 1;
    std::int32_t growth_count = 0;
    std::int32_t growth_interval = 1;
    w::PoseT last_good_pose;
    std::vector<std::shared_ptr<Detector>> detectors;
    std::vector<std::shared_ptr<Detector>> init_detectors;
    ResultLoc previous;
};

// The three per-frame operations are virtual so that a front end can be driven over another
// engine of the same shape.
class Localization {
public:
    explicit Localization(const Config& config);
    virtual ~Localization();

    // std::out_of_range for an empty frame set. The result's pose time becomes the set's time;
    // afterwards the result carries the base's counts and its status line is logged.
    virtual LocStatus detect_and_localize(const w::Frames& frames, ResultLoc& result, Config config);
    virtual void reset();
    // The previous result becomes a copy of result with only the tracks made at its time.
    virtual void set_prev_result(const ResultLoc& result);
    // The local base's counts and statistics into result.
    void copy_variables(ResultLoc& result) const;

    LocalBase base;
    Loc loc;
};
