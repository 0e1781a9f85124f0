// The keyframe condition: its diagnostics, the feature trend and the decision table of both branches.
#include "slam/mapping/map_condition.h"

#include "tests/support/slam_console_capture.h"
#include "tests/support/text_count.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Every flag assigned for a frame on an initialised map that passes every keyframe test and has
// enough inliers (so the decision is false until one flag changes).
void assign_all(MapCondition& c, std::uint64_t features = 100) {
    c.clear();
    c.map_is_init = true;
    c.need_map_optimization = false;
    c.number_of_features_is_good = true;
    c.b_is_localized = true;
    c.has_been_completely_lost = false;
    c.b_count_since_last_keyframe = true;
    c.b_skip_keyframe = false;
    c.motion_too_fast = false;
    c.b_force_keyframe = false;
    c.b_enough_inlier = true;
    c.b_enough_images = true;
    c.set_current_nb_features(features);
}

TEST(MapCondition, NewObjectReportsElevenUnsetFlagsAndSaysNo) {
    MapCondition c;
    wq::test::SlamConsoleCapture capture(1);
    EXPECT_FALSE(bool(c));
    const std::string log = capture.text();
    EXPECT_EQ(count_of(log, " not set"), 11) << log;
    for (const char* name : {"map_is_init", "need_map_optimization", "number_of_features_is_good", "b_is_localized",
                             "has_been_completely_lost", "b_count_since_last_keyframe", "b_skip_keyframe",
                             "motion_too_fast", "features_are_decreasing", "b_force_keyframe", "b_enough_inlier"})
        EXPECT_EQ(count_of(log, std::string("MapCondition: ") + name + " not set"), 1) << name;
    EXPECT_EQ(count_of(log, "b_enough_images"), 0);
}

TEST(MapCondition, FeatureTrendFlagsRunsOfOneToThreeDrops) {
    MapCondition c;
    const struct {
        std::uint64_t count;
        bool decreasing;
    } steps[] = {{100, false}, {90, true}, {80, true}, {70, true}, {60, false},  // a fourth drop ends it
                 {90, false},  {90, false},                                      // equal starts again
                 {80, true},   {85, false}};
    for (const auto& s : steps) {
        c.clear();
        c.set_current_nb_features(s.count);
        EXPECT_EQ(bool(c.features_are_decreasing), s.decreasing) << s.count;
        EXPECT_TRUE(c.features_are_decreasing.set);
    }
    wq::test::SlamConsoleCapture capture(2);
    c.set_current_nb_features(10);  // twice between clears
    EXPECT_EQ(count_of(capture.text(), "Setting SetBool which is already set"), 1);
}

TEST(MapCondition, DecisionTable) {
    const struct {
        const char* what;
        std::function<void(MapCondition&)> change;
        bool decision;
    } cases[] = {
        {"localised with enough inliers", [](MapCondition&) {}, false},
        {"not enough inliers", [](MapCondition& c) { c.b_enough_inlier.value = false; }, true},
        {"forced", [](MapCondition& c) { c.b_force_keyframe.value = true; }, true},
        {"forced but lost", [](MapCondition& c) { c.b_force_keyframe.value = c.has_been_completely_lost.value = true; }, false},
        {"forced but skipped", [](MapCondition& c) { c.b_force_keyframe.value = c.b_skip_keyframe.value = true; }, false},
        {"forced but too fast", [](MapCondition& c) { c.b_force_keyframe.value = c.motion_too_fast.value = true; }, false},
        {"forced but features falling",
         [](MapCondition& c) { c.b_force_keyframe.value = c.features_are_decreasing.value = true; }, false},
        {"forced but not localised",
         [](MapCondition& c) {
             c.b_force_keyframe.value = true;
             c.b_is_localized.value = false;
         },
         false},
        {"forced but too few frames counted",
         [](MapCondition& c) {
             c.b_force_keyframe.value = true;
             c.b_count_since_last_keyframe.value = false;
         },
         false},
        // The keyframe branch ignores map_is_init.
        {"forced on an empty map pending optimisation",
         [](MapCondition& c) {
             c.b_force_keyframe.value = true;
             c.map_is_init.value = false;
             c.need_map_optimization.value = true;
         },
         true},
        // Start branch: localisation and tracker state do not matter.
        {"start unlocalised",
         [](MapCondition& c) {
             c.map_is_init.value = false;
             c.b_is_localized.value = false;
             c.has_been_completely_lost.value = true;
         },
         true},
        {"start with too few images",
         [](MapCondition& c) {
             c.map_is_init.value = false;
             c.b_enough_images.value = false;
         },
         false},
        {"start with a bad feature count",
         [](MapCondition& c) {
             c.map_is_init.value = false;
             c.number_of_features_is_good.value = false;
         },
         false},
    };
    for (const auto& k : cases) {
        MapCondition c;
        assign_all(c);
        k.change(c);
        wq::test::SlamConsoleCapture capture(1);
        EXPECT_EQ(bool(c), k.decision) << k.what;
        EXPECT_EQ(capture.text(), "") << k.what;
    }
}

TEST(MapCondition, ClearKeepsValuesAndResetZeroesOnlyTheCounters) {
    MapCondition c;
    assign_all(c, 120);
    assign_all(c, 90);  // a falling run of 1
    c.map_is_init.value = false;
    c.nb_localized_since_keyframe = 7;
    ASSERT_TRUE(bool(c));

    c.clear();
    EXPECT_FALSE(c.b_is_localized.set);
    {
        wq::test::SlamConsoleCapture capture(1);
        EXPECT_TRUE(bool(c)) << "stored values still decide";
        EXPECT_EQ(count_of(capture.text(), " not set"), 11);
    }
    EXPECT_EQ(c.last_nb_features, 90u);
    EXPECT_EQ(c.nb_decreasing, 1u);
    EXPECT_EQ(c.nb_localized_since_keyframe, 7);

    assign_all(c, 80);
    c.reset();
    EXPECT_EQ(c.last_nb_features, 0u);
    EXPECT_EQ(c.nb_decreasing, 0u);
    EXPECT_EQ(c.nb_localized_since_keyframe, 0);
    EXPECT_TRUE(c.features_are_decreasing.value);
    EXPECT_TRUE(c.map_is_init.value);
    EXPECT_FALSE(c.map_is_init.set || c.b_enough_images.set || c.features_are_decreasing.set);
}

}  // namespace
