/*
 * Exercises the container that holds a rig, its 2D observations, 3D points and the matches between
 * them. Observations are addressed by camera and id, points by id, and a match needs both to exist
 * already unless the same call adds them. Most tests start from small_set(), make a few calls and
 * read the state back. A recurring rule is that a refused call throws with a fixed text and leaves
 * the counts, points and match lists as they were.
 */
#include "slam/localisation/relocalization_set.h"

#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using fq::CameraObs;
using fq::Localization;
using Key = Localization::P2dId;

// Runs f and returns the exception text, or "" when nothing was thrown; the kind must match.
template <typename E>
std::string thrown(const std::function<void()>& f) {
    // Catches E and types derived from it; anything else escapes and fails the test.
    // std::out_of_range is a logic_error, not a runtime_error, so the two kinds used below cannot
    // be mistaken for each other.
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

// Everything observable of a set, to show that a throwing call changed nothing.
std::string snapshot(const Localization& s) {
    // Points and matches are written in stored order, so a reordering shows up as a difference
    // too.
    std::string out = std::to_string(s.matches_nb()) + "|" + std::to_string(s.p2ds_nb()) + "|";
    for (const auto& p : s.p3ds()) out += std::to_string(p.id) + ":" + std::to_string(p.p3d.x()) + ",";
    // Walks the cameras of the rig only, since matched_points throws for a camera that has
    // observations but lies outside the rig.
    for (std::uint16_t c = 0; c < s.cameras().size(); ++c)
        for (const auto& m : s.matched_points(c))
            out += std::to_string(m.p2d_id) + ">" + std::to_string(m.p3d_id) + ";";
    return out;
}

// Three cameras; camera 0 holds observations 1..3, camera 1 observation 7; points 100 and 200.
Localization small_set() {
    // The rig has cameras 0 to 3. Cameras 2 and 3 get a match list but no observations, which the
    // Key{3, 1} case below depends on.
    Localization s(wq::test::make_builder_rig(4, false));
    s.add(Key{0, 1}, Eigen::Vector2d(10, 20));
    s.add(Key{0, 2}, Eigen::Vector2d(11, 21));
    s.add(Key{0, 3}, Eigen::Vector2d(12, 22));
    s.add(Key{1, 7}, Eigen::Vector2d(13, 23));
    // Both points are added without a match, so the set starts with zero matches.
    s.add_p3d(Eigen::Vector3d(1, 0, 0), 100);
    s.add_p3d(Eigen::Vector3d(2, 0, 0), 200);
    return s;
}

TEST(RelocalizationSet, ConstructionFromRigsAndObservations) {
    MultiCameras rig3 = wq::test::make_builder_rig(2, false);
    // Appends a copy of camera 0, which shows that camera ids follow the position in the rig and
    // not the content of the camera.
    rig3.cameras.push_back(rig3.cameras[0]);
    const Localization s(rig3);
    EXPECT_EQ(s.cameras().size(), 3u);
    EXPECT_EQ(s.matches_nb(), 0u);
    EXPECT_EQ(s.p2ds_nb(), 0u);
    EXPECT_TRUE(s.pose().R.isIdentity());
    EXPECT_TRUE(s.pose().t.isZero());
    for (std::uint16_t c = 0; c < 3; ++c) {
        EXPECT_EQ(s.cam_obs(c).cam_id(), c);
        EXPECT_TRUE(s.matched_points(c).empty());
    }
    EXPECT_EQ(thrown<std::out_of_range>([&] { s.cam_obs(3); }), "Unknown camera with id [3].");

    // From observation sets: every rig camera must have one; extra ones are not copied.
    const MultiCameras rig2 = wq::test::make_builder_rig(2, false);
    Localization::ObsMap obs;
    // Pixels and ids pair up by position: id 4 is (5, 2) and id 5 is (1, 2), as the lookup of id 5
    // below confirms.
    obs.emplace(0, CameraObs(0, {{5, 2}, {1, 2}}, {4, 5}));
    // Camera 1 is in the rig but not yet in the map, so construction is refused.
    EXPECT_EQ(thrown<std::out_of_range>([&] { Localization(rig2, obs); }), "Unknown camera with id [1].");
    obs.emplace(1, CameraObs(1, {{3, 1}}, {6}));
    obs.emplace(9, CameraObs(9, {{3, 1}}, {6}));
    // Three ids for two points are accepted and the spare id 12 is not used; the opposite, fewer
    // ids than points, is the invalid_argument case at the end.
    const Localization t(rig2, obs, {Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(4, 5, 6)}, {10, 11, 12});
    // Two observations from camera 0 and one from camera 1; the set for camera 9 is not counted.
    EXPECT_EQ(t.p2ds_nb(), 3u);
    EXPECT_EQ(t.p3ds().size(), 2u);
    EXPECT_EQ(t.p3d(11).p3d, Eigen::Vector3d(4, 5, 6));
    EXPECT_EQ(t.cam_obs(0).p2d(5), Eigen::Vector2d(1, 2));
    EXPECT_THROW(t.cam_obs(9), std::out_of_range);
    EXPECT_THROW(Localization(rig2, obs, {Eigen::Vector3d(1, 2, 3)}, {}), std::invalid_argument);
}

TEST(RelocalizationSet, KnownPointIdUpdatesInPlaceButNotRecordedMatches) {
    Localization s = small_set();
    s.add_match(100, Key{0, 1});
    s.add(Eigen::Vector3d(9, 9, 9), 100, Key{0, 2});  // known id: overwritten in place, then matched
    ASSERT_EQ(s.p3ds().size(), 2u);
    EXPECT_EQ(s.p3ds()[0].p3d, Eigen::Vector3d(9, 9, 9));
    ASSERT_EQ(s.matched_points(0).size(), 2u);
    // A match stores the point's coordinates at the time it was made, so code that moves a point
    // must not expect earlier matches to follow.
    EXPECT_EQ(s.matched_points(0)[0].p3d, Eigen::Vector3d(1, 0, 0));  // the copy taken earlier
    EXPECT_EQ(s.matched_points(0)[1].p3d, Eigen::Vector3d(9, 9, 9));
    EXPECT_EQ(s.p3dId(0, 2), 100u);
    // Id 7 is a marker: a failed lookup has to leave the output argument as it was.
    Localization::Point3D out{7, Eigen::Vector3d::Zero()};
    EXPECT_FALSE(s.has_p3d(Key{0, 3}, out));
    EXPECT_EQ(out.id, 7u);
    EXPECT_TRUE(s.has_p3d(Key{0, 1}, out));
    EXPECT_EQ(out.id, 100u);
}

TEST(RelocalizationSet, MatchCallsAreAllOrNothing) {
    struct Case {
        const char* what;
        std::function<void(Localization&)> call;
        // Selects which exception type is expected. The type is a template argument of thrown(),
        // so the loop has to branch on this value.
        enum { Runtime, Range } kind;
        std::string text;
    };
    const Case cases[] = {
        {"duplicate to another point", [](Localization& s) { s.add_match(200, Key{0, 1}); }, Case::Runtime,
         "Add a duplicated match but with a different 3D point."},
        {"duplicate through add(p3d)", [](Localization& s) { s.add(Eigen::Vector3d(5, 5, 5), 300, Key{0, 1}); },
         Case::Runtime, "Add a duplicated match but with a different 3D point."},
        {"duplicate through add(observation, p3d)",
         [](Localization& s) { s.add(Key{0, 1}, Eigen::Vector3d(5, 5, 5), 300, Eigen::Vector2d(1, 1)); },
         Case::Runtime, "Add a duplicated match but with a different 3D point."},
        {"unknown 3-D point", [](Localization& s) { s.add_match(999, Key{0, 2}); }, Case::Range,
         "Unknown 3D point with id [999]."},
        {"unknown observation", [](Localization& s) { s.add_match(200, Key{0, 42}); }, Case::Range,
         "Map has no 2D point with id [42]."},
        {"unknown observation through add(p3d)", [](Localization& s) { s.add(Eigen::Vector3d(5, 5, 5), 300, Key{1, 8}); },
         Case::Range, "Map has no 2D point with id [8]."},
        {"camera with a match list but no observations",
         [](Localization& s) { s.add_match(200, Key{3, 1}); }, Case::Range, "Map has no 2D point with id [1]."},
        {"camera outside the rig", [](Localization& s) { s.add_match(200, Key{9, 1}); }, Case::Range,
         "Add a match a unknwon camera id [9]."},
        {"new camera through add(observation, p3d)",
         [](Localization& s) { s.add(Key{9, 1}, Eigen::Vector3d(5, 5, 5), 300, Eigen::Vector2d(1, 1)); },
         Case::Range, "Add a match a unknwon camera id [9]."},
        {"failing pair after good ones",
         [](Localization& s) {
             // The first two pairs are valid, the third repeats the match already recorded, and
             // the last names an unknown point. The refusal must leave no trace of the first two.
             s.add_matches({{Key{0, 2}, 200}, {Key{1, 7}, 100}, {Key{0, 1}, 100}, {Key{0, 3}, 999}});
         },
         Case::Range, "Unknown 3D point with id [999]."},
        {"duplicate within one list",
         [](Localization& s) { s.add_matches({{Key{0, 2}, 200}, {Key{0, 2}, 100}}); }, Case::Runtime,
         "Add a duplicated match but with a different 3D point."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new set for each case, so that no case depends on the order of the table.
        Localization s = small_set();
        s.add_match(100, Key{0, 1});
        // Repeating a match with the same point is accepted silently; only a different point for
        // the same observation is an error.
        s.add_match(100, Key{0, 1});  // the same match again: no change
        EXPECT_EQ(s.matches_nb(), 1u);
        const std::string before = snapshot(s);
        // Matters most for the calls that bring their own observation: a refused add must not
        // leave the pixel behind for camera 9.
        const std::size_t observations = s.p2ds_nb();
        if (k.kind == Case::Runtime)
            EXPECT_EQ(thrown<std::runtime_error>([&] { k.call(s); }), k.text);
        else
            EXPECT_EQ(thrown<std::out_of_range>([&] { k.call(s); }), k.text);
        EXPECT_EQ(snapshot(s), before);
        EXPECT_EQ(s.p2ds_nb(), observations);
        // The set still works after the refusal.
        s.add_matches({{Key{0, 2}, 200}, {Key{1, 7}, 200}});
        // One match from the setup plus two new ones. Leftovers of a refused list, such as
        // observation 7 of camera 1 tied to point 100, would make this call throw instead.
        EXPECT_EQ(s.matches_nb(), 3u);
        EXPECT_EQ(s.matched_points(1).at(0).p2d, Eigen::Vector2d(13, 23));
    }
}

TEST(RelocalizationSet, ObservationOfNewCameraHasNoMatchList) {
    Localization s = small_set();
    // Camera 9 is outside the rig. A plain observation is still accepted and gets its own
    // observation set, but match lists exist for the rig's cameras only.
    s.add(Key{9, 4}, Eigen::Vector2d(1, 2));
    EXPECT_EQ(s.cam_obs(9).p2d(4), Eigen::Vector2d(1, 2));
    EXPECT_EQ(thrown<std::out_of_range>([&] { s.matched_points(9); }), "Unknown camera with id [9].");
    EXPECT_EQ(thrown<std::out_of_range>([&] { s.add_match(100, Key{9, 4}); }), "Add a match a unknwon camera id [9].");
    // Observation 3 exists but has no match, and this lookup by observation reports that with its
    // own text.
    EXPECT_EQ(thrown<std::out_of_range>([&] { s.p3d(Key{0, 3}); }),
              "No 3D point matched to 2D point with id [3] at camera [0].");
}

TEST(RelocalizationSet, RemovingMatchesAndPoints) {
    Localization s = small_set();
    s.add_matches({{Key{0, 1}, 100}, {Key{1, 7}, 200}});
    // Drops the matches alone; both points and all observations must still be there.
    s.remove_all_matches();
    EXPECT_EQ(s.matches_nb(), 0u);
    for (std::uint16_t c = 0; c < 4; ++c) EXPECT_TRUE(s.matched_points(c).empty());
    EXPECT_EQ(s.p3ds().size(), 2u);
    EXPECT_FALSE(s.has_p3d(Key{0, 1}));
    // This observation was tied to point 100 before. Accepting point 200 shows that the record
    // used to detect duplicates was cleared along with the lists.
    s.add_match(200, Key{0, 1});  // lists stay usable
    EXPECT_EQ(s.matched_points(0).size(), 1u);
    // Matches refer to points by id, so removing the points takes the matches with them, while the
    // four observations stay.
    s.remove_p3ds();
    EXPECT_TRUE(s.p3ds().empty());
    EXPECT_EQ(s.matches_nb(), 0u);
    EXPECT_EQ(thrown<std::out_of_range>([&] { s.p3d(std::uint64_t{100}); }), "Unknown 3D point with id [100].");
    EXPECT_EQ(s.p2ds_nb(), 4u);
}

TEST(RelocalizationSet, CopiesAreIndependent) {
    Localization a = small_set();
    a.add_match(100, Key{0, 1});
    // From here on only b changes, in its matches, observations and pose; storage shared between
    // the copies would show up in the checks on a.
    Localization b = a;
    b.add_match(200, Key{0, 2});
    b.add(Key{0, 8}, Eigen::Vector2d(0, 0));
    b.pose().t.x() = 3;
    EXPECT_EQ(a.matches_nb(), 1u);
    EXPECT_EQ(a.p2ds_nb(), 4u);
    EXPECT_EQ(a.pose().t.x(), 0);
    EXPECT_EQ(b.matches_nb(), 2u);
}

TEST(RelocalizationSet, HashWrapsInThirtyTwoBits) {
    const Localization::HashP2dId h;
    // The values fit observation id minus camera id: 1 - 3 = -2 wraps to 0xFFFFFFFE, and 7 - 2 =
    // 5. A 64-bit subtraction would set the upper half as well and fail here.
    EXPECT_EQ(h(Key{3, 1}), std::size_t{0xFFFFFFFEu});
    EXPECT_EQ(h(Key{2, 7}), std::size_t{5});
}

}  // namespace
