// The relocalisation road both coordinators share, run with each one's policy: one table of what
// the policies set apart, the values and the log lines each coordinator prints on the road.
#include "slam/impl/log/couleur.h"
#include "tests/mapping/coordinator_policy_rig.h"

#include <gtest/gtest.h>

namespace {

using namespace mapping_test;

// Each of these three turns one switch on in the fresh policy_config() of a table row.
// expect_policy_cases calls it before it builds the row's rig, so the coordinator is constructed
// with the switch already set and the next row starts without it.
void with_cslam(Config& c) { c.cslam = true; }
void with_loop_closure(Config& c) { c.enable_online_loop_closure = true; }
void with_loop_detection(Config& c) { c.enable_loop_detection = true; }

// relocalization3 on these vocabulary candidates of the current map.
template <class C>
bool relocalize_on_current(PolicyRig<C>& rig, std::vector<std::uint32_t> candidates) {
    // The coordinator owns the index and the rig holds a plain pointer to it, set when the
    // coordinator creates its first index. The candidates have to be in place before the search,
    // since the fake answers from them at the moment it is queried.
    rig.managers.current->candidates = std::move(candidates);
    // frame() reads the live map and takes its identifier, so the caller must have adopted a map
    // first. Rows that leave rig.inliers at 0 get 0 inliers from every attempt.
    ResultLoc r = rig.frame(2.0);
    LocalBase local;
    return rig->relocalization3(r, local, false);
}

// An update with a loop detection ready: keyframe 1 found among 7 candidates with 40 inliers, the
// detector's local map holding keyframe 4.
template <class C>
LocalBase adopt_detection(PolicyRig<C>& rig) {
    // The numbers are chosen to be told apart: the log row expects "7 / 6" from one coordinator
    // and "1 / 6" from the other, and the detected keyframe (1) differs from the detector's own
    // local keyframe (4), so a row can see which of the two was followed.
    fq::descriptors::LoopDetectionResult found;
    found.detections = 7;
    found.inliers = 40;
    found.detected_keyframe = 1;
    found.local_base.keyframes = {4};
    // The fake detector gives this result to the first pop_result and is empty afterwards, so one
    // update can adopt it and a second would find nothing.
    rig.detector->ready = found;
    ResultLoc r = rig.frame(2.0);
    return rig->update_kfs(r);
}

// Runs the whole road for its log lines alone: the frame and the local map are dropped. The caller
// adopts the map beforehand.
template <class C>
void relocalize(PolicyRig<C>& rig) {
    ResultLoc r = rig.frame(2.0);
    LocalBase local;
    rig->relocalization(r, local);
}

// Relocalised on candidate 3 of the current map.
template <class C>
void found_on_current(PolicyRig<C>& rig) {
    // 300 inliers clear the relocalisation threshold of 20 by far, and the reference index has no
    // candidates, so the vocabulary success comes from the current map. The map is adopted here,
    // so callers must not rely on one of their own.
    rig.adopt(6);
    rig.managers.current->candidates = {3};
    rig.inliers = 300;
    ResultLoc r = rig.frame(2.0);
    LocalBase local;
    rig->relocalization(r, local);
}

// An update after loop closure handed over the live map as the corrected one.
template <class C>
void fetch_corrected(PolicyRig<C>& rig) {
    // managers.loop_closure stays null until the coordinator asks for such a manager; both rows
    // that come here switch enable_online_loop_closure on. The optional holds its own copy of the
    // map, so the hand-back replaces the live map with an equal one.
    rig.adopt(6);
    rig.managers.loop_closure->corrected = rig->get_solution();
    ResultLoc r = rig.frame(2.0);
    rig->update_kfs(r);
}

// The table is instantiated once per coordinator, so each lambda must compile against both
// classes. The two numbers that close a row are the expected values of Mapping, then of
// Vezuzovizaze; a bool is measured as 0 or 1. Rows where they are equal pin behaviour that the
// policies must not change.
template <class C>
std::vector<PolicyCase<C>> relocalization_policy_cases() {
    using Rig = PolicyRig<C>;
    return {
        {"vocabulary candidates asked for", {},
         [](Rig& rig) {
             // What is measured is the count the coordinator asks for, not the count it gets: a
             // request for 20 is recorded as 20 although the fake can return only the six
             // candidates. at(0) throws if no query was made, so a skipped search fails the row.
             rig.adopt(6);
             relocalize_on_current(rig, {0, 1, 2, 3, 4, 5});
             return std::int64_t(rig.managers.current->asked.at(0));
         },
         20, 5},
        {"relocalization4 keeps an attempt localised below the relocalisation threshold", {},
         [](Rig& rig) {
             // 10 inliers lie between the two thresholds of policy_config(), 5 to localise and 20
             // to relocalise, which is the one range where the two policies can disagree.
             rig.adopt(6);
             rig.managers.current->candidates = {2};
             rig.inliers = 10;
             ResultLoc r = rig.frame(2.0);
             bool found = false;
             // The text is thrown away; the capture only keeps the attempt lines out of the test's
             // output.
             logged([&] { found = rig->relocalization4(r); }, true);
             return std::int64_t(found);
         },
         1, 0},
        {"a best neighbour of a tried candidate is tried too", {},
         [](Rig& rig) {
             rig.adopt(6);
             std::uint32_t neighbour = 0;
             for (std::uint32_t k : rig->get_pose_graph().best_neighbours(0, 3))
                 if (k != 0) neighbour = k;
             // With rig.inliers at 0 the first attempt does not succeed, so the search goes on to
             // the second candidate. Two attempts mean the neighbour was tried, one that it was
             // passed over because keyframe 0 had been.
             relocalize_on_current(rig, {0, neighbour});
             return std::int64_t(rig.attempt_times.size());
         },
         2, 1},
        {"an attempt starts at its candidate's pose", {},
         [](Rig& rig) {
             rig.adopt(6);
             relocalize_on_current(rig, {3});
             // The scripted localiser records the pose time, which here identifies the start pose.
             // Comparing with a one-element vector also demands that exactly one attempt was made.
             return std::int64_t(rig.attempt_times == std::vector<double>{rig->get_solution().poses[3].time});
         },
         0, 1},
        {"cslam without a new keyframe still searches the current map", with_cslam,
         [](Rig& rig) {
             rig.adopt(6);
             // All six poses become fixed ones, which leaves no new keyframe. Candidate 2 is still
             // scripted, so a query count of 0 shows that the index was not consulted, rather than
             // that it had nothing to offer.
             rig->apply_on_solution([](Solution& m) { m.nb_fixed_poses = m.poses.size(); });
             rig.managers.current->candidates = {2};
             ResultLoc r = rig.frame(2.0);
             LocalBase local;
             rig->relocalization(r, local);
             return std::int64_t(rig.managers.current->queries);
         },
         1, 0},
        {"cslam tries a received keyframe on the current map", with_cslam,
         [](Rig& rig) {
             rig.adopt(6);
             // Keyframes 0 to 2 are now the received ones and candidate 1 is among them, so the
             // attempt count tells whether it was tried or filtered out.
             rig->apply_on_solution([](Solution& m) { m.nb_fixed_poses = 3; });
             relocalize_on_current(rig, {1});
             return std::int64_t(rig.attempt_times.size());
         },
         1, 0},
        {"the relocalised inliers go to the local map", {},
         [](Rig& rig) {
             rig.adopt(6);
             // Neither index has candidates in this row, so the success cannot come from a
             // vocabulary search; it has to start from the local keyframes.
             rig.local_keyframes() = {2};
             rig.inliers = 300;
             ResultLoc r = rig.frame(2.0);
             LocalBase local;
             rig->relocalization(r, local);
             return std::int64_t(local.reloc_inliers);
         },
         0, 300},
        {"a received map's velocity table is sized to its keyframes", {},
         [](Rig& rig) {
             wq::test::MapBuilderOptions o;
             o.keyframes = 3;
             rig->set_cslam_solution(wq::test::build_map(o));
             return std::int64_t(rig->get_solution().velocities.size());
         },
         0, 3},
        {"an adopted loop detection is marked as mode 5", with_loop_detection,
         [](Rig& rig) {
             rig.adopt(6);
             return std::int64_t(adopt_detection(rig).reloc_mode);
         },
         0, 5},
        {"an adopted loop detection takes the detected keyframe's best neighbours", with_loop_detection,
         [](Rig& rig) {
             rig.adopt(6);
             adopt_detection(rig);
             // The neighbours are those of keyframe 1, the detected one, and not of keyframe 4
             // from the detector's local map. The vectors are compared element by element, so the
             // order of the neighbours counts too.
             const std::vector<std::uint32_t> best =
                 rig->get_pose_graph().best_neighbours(1, rig->get_config().nb_opt_key_frames);
             return std::int64_t(rig->get_local_keyframes() == std::vector<unsigned>(best.begin(), best.end()));
         },
         1, 0},

        // Alike in both: a relocalisation comes from an attempt, never from the result handed in.
        {"relocalization3 without an attempt, on a relocalised result", {},
         [](Rig& rig) {
             rig.adopt(6);
             return std::int64_t(relocalize_on_current(rig, {}));
         },
         0, 0},
        {"relocalization4 without an attempt, on a result localised by its extra points", {},
         [](Rig& rig) {
             rig.adopt(6);
             ResultLoc r = rig.frame(2.0);
             // The result counts as localised through more_result alone, 10 against a threshold of
             // 5. As no candidate is scripted, a true could come only from these numbers.
             r.nb_inliers = 0;
             r.more_result.nb_inliers = 10;
             return std::int64_t(rig->relocalization4(r));
         },
         0, 0},

        // The log lines: 1 the mixed mode's line printed, 2 the host mode's.
        {"relocalization's first line", {},
         [](Rig& rig) {
             rig.adopt(6);
             // The closing line break matters: without it the text would also be found at the
             // start of the "relocalization3" line.
             return printed(logged([&] { relocalize(rig); }), "DEV: Mapping::relocalization\n",
                            "DEV: Vezuzovizaze::relocalization\n");
         },
         1, 2},
        {"method 1's keyframes", {},
         [](Rig& rig) {
             rig.adopt(6);
             rig.local_keyframes() = {2};
             ResultLoc r = rig.frame(2.0);
             LocalBase local;
             // An empty text is never counted as found. For Mapping the expected 0 therefore says
             // that the host mode's line is absent, not that nothing was logged.
             return printed(logged([&] { rig->relocalization(r, local); }), "",
                            "DEV: fast_relocalization with KFS: 2\n");
         },
         0, 2},
        {"relocalization3's first line", {},
         [](Rig& rig) {
             rig.adopt(6);
             return printed(logged([&] { relocalize(rig); }), "DEV: Mapping::relocalization3\n",
                            "DEV: Vezuzovizaze::relocalization3: Using relocalization on current map \n");
         },
         1, 2},
        {"the candidates of a vocabulary search", {},
         [](Rig& rig) {
             return printed(logged([&] { found_on_current(rig); }), "",
                            "DEBUG:  KFS to try relocalization on : 3\n");
         },
         0, 2},
        {"one vocabulary attempt", {},
         [](Rig& rig) {
             return printed(logged([&] { found_on_current(rig); }), "DEV: 1501 reloc methode 2 with [3] -> (",
                            "DEV: " + couleur.orange() + " reloc methode 2 with [3] -> (");
         },
         1, 2},
        {"the time of a vocabulary search", {},
         [](Rig& rig) {
             // Only the start of the line is compared, because the measured time changes from run
             // to run.
             return printed(logged([&] { found_on_current(rig); }), "", "DEV:  TIME SPENT IN RELOC ");
         },
         0, 2},
        {"relocalised on the current map", {},
         [](Rig& rig) {
             return printed(logged([&] { found_on_current(rig); }), "DEV: 1226 relocalization3  true with ",
                            "DEV:  relocalization3  true with ");
         },
         1, 2},
        {"relocalised on the reference map", with_cslam,
         [](Rig& rig) {
             rig.adopt(6);
             // The candidate goes to the reference index while the current one stays empty, so the
             // success is the reference map's.
             rig.managers.reference->candidates = {3};
             rig.inliers = 300;
             ResultLoc r = rig.frame(2.0);
             LocalBase local;
             return printed(logged([&] { rig->relocalization(r, local); }), "DEV: 1220 relocalization2  true with ",
                            "DEV:  relocalization2  true with ");
         },
         1, 2},
        {"cslam without a new keyframe", with_cslam,
         [](Rig& rig) {
             rig.adopt(6);
             rig->apply_on_solution([](Solution& m) { m.nb_fixed_poses = m.poses.size(); });
             return printed(logged([&] { relocalize(rig); }), "",
                            "INFO:  no new keyframes to test relocalization with current map \n");
         },
         0, 2},
        {"relocalization4's attempts on standard output: the matched points, else the local map's", {},
         [](Rig& rig) {
             rig.adopt(6);
             rig.managers.current->candidates = {2};
             const std::vector<std::uint32_t> around = rig->get_pose_graph().best_neighbours(2, 3);
             const std::size_t points =
                 rig->get_solution().local2({around.begin(), around.end()}, rig->get_config()).local_map.p3ds.size();
             // With 0 points the two expected lines would be the same text and printed() would
             // answer 3 for either coordinator.
             EXPECT_GT(points, 0u);
             ResultLoc r = rig.frame(2.0);
             return printed(logged([&] { rig->relocalization4(r); }, true), "<10 : 2 0\n",
                            "<10 : 2 " + std::to_string(points) + "\n");
         },
         1, 2},
        {"a corrected map fetched", with_loop_closure,
         [](Rig& rig) {
             return printed(logged([&] { fetch_corrected(rig); }),
                            "DEV: LP-Mapping Succeed to fetch new map from loop closure, loop-closure processing "
                            "time: ",
                            "INFO: Vezuzovizaze-LP: Succeed to fetch new map ");
         },
         1, 2},
        {"the pose graph kept for a roll-back", with_loop_closure,
         [](Rig& rig) {
             return printed(logged([&] { fetch_corrected(rig); }), "", "DEBUG:  Time to copy posegraph ");
         },
         0, 2},
        {"a loop detection checked", with_loop_detection,
         [](Rig& rig) {
             rig.adopt(6);
             return printed(logged([&] { adopt_detection(rig); }),
                            "VERBOSE: CSLAM check for loop detection: 1 / 6 and 40 inliers \n",
                            "VERBOSE: CSLAM check for loop detection: 7 / 6 and 40 inliers \n");
         },
         1, 2},
        {"a loop detection adopted", with_loop_detection,
         [](Rig& rig) {
             rig.adopt(6);
             // The two lines differ in their level alone, so it is the level name in the searched
             // text that separates 1 from 2.
             return printed(logged([&] { adopt_detection(rig); }), "DEV:  CSLAM loop detection succeed to relocate \n",
                            "INFO:  CSLAM loop detection succeed to relocate \n");
         },
         1, 2},
        {"a received map", {},
         [](Rig& rig) {
             wq::test::MapBuilderOptions o;
             o.keyframes = 3;
             // The map is built outside the capture, so only what set_cslam_solution writes is
             // searched.
             const Solution received = wq::test::build_map(o);
             return printed(logged([&] { rig->set_cslam_solution(received); }), "",
                            "DEBUG:  END OF MAKE SHARED MAP \n");
         },
         0, 2},
    };
}

// The coordinator type selects both the rig and the expected column, so the two tests share one
// table.
TEST(CoordinatorRelocalizationPolicy, Mapping) { expect_policy_cases(relocalization_policy_cases<Mapping>()); }

TEST(CoordinatorRelocalizationPolicy, Vezuzovizaze) {
    expect_policy_cases(relocalization_policy_cases<Vezuzovizaze>());
}

}  // namespace
