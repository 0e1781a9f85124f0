/*
 * Turns the flags written during one frame into the decision to start the map or to add a
 * keyframe. Every assignment goes through SetBool, which records that the flag was written, so
 * that the conversion to bool can report flags left out since the last clear. Clearing keeps the
 * values, so a flag left out takes part in the decision with the value of an earlier frame, not as
 * false.
 */
#include "slam/mapping/map_condition.h"

#include "slam/impl/log/logger.h"

MapCondition::SetBool& MapCondition::SetBool::operator=(bool v) {
    if (set) FQ_LOG(fq::log::WARNING) << "Setting SetBool which is already set";
    value = v;
    set = true;
    return *this;
}

void MapCondition::clear() {
    for (SetBool* flag : {&map_is_init, &need_map_optimization, &number_of_features_is_good, &b_is_localized,
                          &has_been_completely_lost, &b_count_since_last_keyframe, &b_skip_keyframe, &motion_too_fast,
                          &features_are_decreasing, &b_force_keyframe, &b_enough_inlier, &b_enough_images})
        flag->clear();
}

void MapCondition::reset() {
    clear();
    last_nb_features = 0;
    nb_decreasing = 0;
    nb_localized_since_keyframe = 0;
}

void MapCondition::set_current_nb_features(std::uint64_t n) {
    // Counts 100, 90, 80, 80 after a reset give runs 0, 1, 2, 0: an equal count ends the run too.
    // A fourth drop in a row makes the run 4, which turns the flag false again, so a long decline
    // stops blocking keyframes.
    nb_decreasing = last_nb_features > n ? nb_decreasing + 1 : 0;
    features_are_decreasing = nb_decreasing >= 1 && nb_decreasing <= 3;
    last_nb_features = n;
}

MapCondition::operator bool() {
    const struct {
        const SetBool& flag;
        const char* name;
    } reported[] = {{map_is_init, "map_is_init"},
                    {need_map_optimization, "need_map_optimization"},
                    {number_of_features_is_good, "number_of_features_is_good"},
                    {b_is_localized, "b_is_localized"},
                    {has_been_completely_lost, "has_been_completely_lost"},
                    {b_count_since_last_keyframe, "b_count_since_last_keyframe"},
                    {b_skip_keyframe, "b_skip_keyframe"},
                    {motion_too_fast, "motion_too_fast"},
                    {features_are_decreasing, "features_are_decreasing"},
                    {b_force_keyframe, "b_force_keyframe"},
                    {b_enough_inlier, "b_enough_inlier"}};
    for (const auto& r : reported)
        if (!r.flag.set) FQ_LOG(fq::log::ERROR) << "MapCondition: " << r.name << " not set";

    // A frame that fails this test is not rejected yet, it still goes through the keyframe test
    // below.
    if (!map_is_init && !need_map_optimization && number_of_features_is_good && b_enough_images) return true;
    return b_is_localized && !has_been_completely_lost && b_count_since_last_keyframe && !b_skip_keyframe &&
           !motion_too_fast && !features_are_decreasing && (b_force_keyframe || !b_enough_inlier);
}
