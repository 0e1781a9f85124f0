// MapCondition: the per-frame keyframe condition of the front ends: one-shot flags written once per
// frame, the feature-count trend, and the decision to start the map or to add a keyframe.
#pragma once

#include <cstdint>

struct MapCondition {
    // A flag that remembers whether it was assigned since the last clear.
    struct SetBool {
        bool value = false;
        bool set = false;

        // Logs a WARNING when the flag was already assigned since the last clear; the later value wins.
        SetBool& operator=(bool v);
        // The stored value, assigned since the last clear or not.
        operator bool() const { return value; }
        // Marks the flag unassigned; the value stays.
        void clear() { set = false; }
    };

    SetBool map_is_init;
    SetBool need_map_optimization;        // the map is not started from this frame
    SetBool number_of_features_is_good;   // the feature count per camera is in the accepted band
    SetBool b_is_localized;
    SetBool has_been_completely_lost;     // waiting for a relocalisation
    SetBool b_count_since_last_keyframe;  // enough localised frames since the last keyframe
    SetBool b_skip_keyframe;              // within the minimum distance and angle of a keyframe
    SetBool motion_too_fast;
    SetBool features_are_decreasing;  // written only by set_current_nb_features
    SetBool b_force_keyframe;         // beyond the maximum distance or angle of the keyframes
    SetBool b_enough_inlier;          // localisation strong enough that no keyframe is needed
    SetBool b_enough_images;          // enough frames seen to start the map
    std::uint64_t last_nb_features = 0;
    std::uint64_t nb_decreasing = 0;  // length of the current run of falling feature counts
    // Moved by the callers; only reset() zeroes it.
    std::int32_t nb_localized_since_keyframe = 0;

    // Marks every flag unassigned; values and counters stay.
    void clear();
    // clear() and zeroes the three counters; flag values stay.
    void reset();
    // A drop below the previous count extends the falling run, any other count ends it;
    // features_are_decreasing is assigned true for runs of 1 to 3 drops.
    void set_current_nb_features(std::uint64_t n);
    // Logs one ERROR line per unassigned flag among the first eleven, then decides from the stored
    // values: start branch (map not initialised, no pending optimisation, good feature count,
    // enough images), else keyframe branch (localised, not lost, enough frames counted, not
    // skipped, not too fast, features not decreasing, and forced or not enough inliers).
    explicit operator bool();
};
