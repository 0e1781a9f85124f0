// Matching against another map: the window matcher against the cross-checked area matcher on
// random sets, its tie and bound rules, a keyframe relocalised in another map at the inlier bound,
// projected local-map points matched into a keyframe, and the keyframe list printers.
#include "slam/loopclosure/keyframe_map_matching.h"

#include "slam/features/points_matcher.h"
#include "slam/geometry/projection.h"
#include "slam/map/solution.h"
#include "tests/localisation/localisation_scene.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

using namespace wq::test;
using Pairs = std::vector<std::pair<int, int>>;

// Sixteen independent draws make two such descriptors unrelated, which is what the points without
// a partner need.
w::DescriptorFACD random_descriptor(std::mt19937& rng) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::array<float, 16> v{};
    for (float& x : v) x = n(rng);
    return w::DescriptorFACD(v);
}

// The noise is added to a copy of the values, so d stays usable as the reference. Its size is
// relative to the unit deviation of random_descriptor: 0.1 is a close copy, 0.4 a poorer one.
w::DescriptorFACD noisy(const w::DescriptorFACD& d, std::mt19937& rng, float noise) {
    std::normal_distribution<float> n(0.0f, noise);
    std::array<float, 16> v = d.values;
    for (float& x : v) x += n(rng);
    return w::DescriptorFACD(v);
}

// a[i] belongs with da[i] and b[i] with db[i], so whatever reorders one list must reorder its
// partner in the same way.
struct RandomSets {
    w::Points2f a, b;
    w::Descriptors da, db;
};

// B sorted by rows; half of A near a B point with a noisy copy of its descriptor.
RandomSets random_sets(std::uint32_t seed, bool sort_a) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(0, 640), y(0, 480), jitter(-6, 6);
    RandomSets s;
    for (int i = 0; i < 300; ++i) s.b.emplace_back(x(rng), y(rng));
    // The rows are sorted before any descriptor is drawn, so db is filled in the final order and
    // needs no permutation.
    std::sort(s.b.begin(), s.b.end(), [](const auto& p, const auto& q) { return p.y() < q.y(); });
    for (int i = 0; i < 300; ++i) s.db.push_back(random_descriptor(rng));
    std::uniform_int_distribution<int> pick(0, 299);
    for (int i = 0; i < 200; ++i) {
        // Even entries copy a random B point, moved by at most 6 pixels per axis and so still
        // inside the 10 by 12 window of the test. Two of them can draw the same j and then compete
        // for one partner. Odd entries are unrelated clutter.
        if (i % 2 == 0) {
            const int j = pick(rng);
            s.a.push_back(s.b[std::size_t(j)] + Eigen::Vector2f(jitter(rng), jitter(rng)));
            s.da.push_back(noisy(s.db[std::size_t(j)], rng, 0.3f));
        } else {
            s.a.emplace_back(x(rng), y(rng));
            s.da.push_back(random_descriptor(rng));
        }
    }
    if (sort_a) {
        std::vector<std::size_t> order(s.a.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // Sorting indices instead of points gives one permutation for both lists: rows {30, 10,
        // 20} yield the order {1, 2, 0}.
        std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) { return s.a[p].y() < s.a[q].y(); });
        w::Points2f a;
        w::Descriptors da;
        for (const std::size_t k : order) {
            a.push_back(s.a[k]);
            da.push_back(s.da[k]);
        }
        s.a = a;
        s.da = da;
    }
    return s;
}

TEST(CrossMatch, SameMutualBestPairsAsTheAreaMatcher) {
    for (const std::uint32_t seed : {1u, 2u, 3u})
        for (const bool sort_a : {false, true})
            for (const bool by_score : {false, true}) {
                const RandomSets s = random_sets(seed, sort_a);
                w::PointsMatcherConfig setting;
                setting.min_score = 0.7f;
                setting.window_x = 10;
                setting.window_y = 12;
                setting.sort_by_score = by_score;
                // A slice of each list, so positions are global indices.
                const w::Range ra(0, 0, 20, 190), rb(0, 0, 10, 280);
                Pairs ours;
                w::cross_match(s.a, s.da, ra, s.b, s.db, rb, ours, setting);

                std::vector<bool> mask_a(s.a.size(), true), mask_b(s.b.size(), true);
                w::CM reference;
                w::match_cross_area(s.a, s.da, mask_a, ra, s.b, s.db, mask_b, rb, reference, setting, w::Ordered<1>{});
                Pairs expected;
                // The reference stores pointers into the point lists, so subtracting the start of
                // the list gives the global index, whatever slice was matched. The lists must not
                // be reallocated before this point.
                for (const auto& [pa, pb] : reference)
                    expected.emplace_back(int(pa - s.a.data()), int(pb - s.b.data()));
                // With A sorted, the lists are compared as they come, so the order of the pairs
                // has to agree too, with and without sorting by score.
                if (!sort_a) {
                    // The area matcher needs nothing of A's order; compare as sets then.
                    std::sort(ours.begin(), ours.end());
                    std::sort(expected.begin(), expected.end());
                }
                EXPECT_EQ(ours, expected) << "seed " << seed << " sorted " << sort_a << " by score " << by_score;
                // Two empty lists would also be equal; this makes sure the comparison had pairs to
                // work on.
                EXPECT_GT(ours.size(), 30u);
            }
}

TEST(CrossMatch, TiesAndTheScoreBound) {
    std::mt19937 rng(4);
    const w::DescriptorFACD target = random_descriptor(rng);
    const w::DescriptorFACD close = noisy(target, rng, 0.1f), far = noisy(target, rng, 0.4f);
    const w::Points2f b = {Eigen::Vector2f(100, 100)};
    const w::Descriptors db = {target};
    w::PointsMatcherConfig setting;
    setting.min_score = 0.5f;
    setting.window_x = setting.window_y = 5;
    struct Case {
        const char* what;
        w::Descriptors da;
        float min_score;
        Pairs expected;
    };
    // The bound cases need this exact float: as the bound itself it must reject the pair, and the
    // next float towards zero must accept it, so the test is a strict "greater than".
    const float s_far = far.compare(target);
    for (const Case& c : std::vector<Case>{
             {"the higher score wins", {far, close}, 0.5f, {{1, 0}}},
             {"the earlier wins on equal scores", {close, close}, 0.5f, {{0, 0}}},
             {"a score equal to the bound does not match", {far}, s_far, {}},
             {"just above the bound matches", {far}, std::nextafter(s_far, 0.0f), {{0, 0}}},
         }) {
        // The A points all lie one pixel from the target on both axes, well inside the window of
        // 5, so only scores and list order decide these cases.
        const w::Points2f a(c.da.size(), Eigen::Vector2f(101, 99));
        // The setting is shared, so the bound of the last case, just below s_far, stays in force
        // for the window checks after the loop.
        setting.min_score = c.min_score;
        Pairs out;
        w::cross_match(a, c.da, w::Range(0, 0, 0, a.size()), b, db, w::Range(0, 0, 0, 1), out, setting);
        EXPECT_EQ(out, c.expected) << c.what;
    }
    // Outside the window (both bounds included) and past the lists.
    Pairs out;
    // The first point is exactly 5 pixels away in x and in y, which still counts as inside. The
    // second is on the target's row but 5.5 pixels away in x, so it is outside.
    const w::Points2f edge = {Eigen::Vector2f(105, 95), Eigen::Vector2f(105.5f, 100)};
    w::cross_match(edge, {close, close}, w::Range(0, 0, 0, 2), b, db, w::Range(0, 0, 0, 1), out, setting);
    EXPECT_EQ(out, (Pairs{{0, 0}}));
    // Here A's range ends at 3 with only two points; the call below has B's range end at 2 with a
    // single point.
    EXPECT_THROW(w::cross_match(edge, {close, close}, w::Range(0, 0, 0, 3), b, db, w::Range(0, 0, 0, 1), out, setting),
                 std::out_of_range);
    EXPECT_THROW(w::cross_match(edge, {close, close}, w::Range(0, 0, 0, 2), b, db, w::Range(0, 0, 0, 2), out, setting),
                 std::out_of_range);
}

// The localisation tests' relocalisation settings, local maps of points seen twice.
Config matching_config() {
    Config c = loc_test::scene_config();
    c.loc_min_inlier_3d = 2;
    return c;
}

// A one-keyframe source map at target keyframe 2's pose that observes exactly `shared` of the
// target's points (camera 0), with the target's descriptors, listed by ascending row or, with
// by_row false, by descending row.
Solution source_sharing(const Solution& target, int shared, std::vector<int>& ids, bool by_row = true) {
    // Camera and pose are the target's own, so the projected pixels are exact and the true pairs
    // are known in advance.
    Solution source;
    source.cameras = target.cameras;
    source.poses.push_back(target.poses[2]);
    ids.clear();
    const CameraPose camera = source.camera_pose(target.poses[2], 0);
    {
        // The braces end this guard's life before the one for camera 1 is created, so the
        // observations of camera 0 are all added first.
        auto guard = w::add_range(0, 0, source.ranges, source.p2ds);
        std::vector<std::pair<Eigen::Vector2f, int>> seen;
        // The loop also ends when the target runs out of points, which can leave fewer than
        // `shared`; callers check the size of ids before relying on it.
        for (std::size_t j = 0; j < target.p3ds.size() && int(seen.size()) < shared; ++j) {
            Eigen::Vector2d px;
            // Points with fewer than two observations are passed over, in line with
            // matching_config, which asks for points seen twice. Counting them as shared would
            // promise pairs the matching cannot give.
            if (target.i3d_to_i2d[j].size() < 2 || !project(camera, target.p3ds[j], px)) continue;
            seen.emplace_back(px.cast<float>(), int(j));
        }
        std::sort(seen.begin(), seen.end(), [](const auto& p, const auto& q) { return p.first.y() < q.first.y(); });
        if (!by_row) std::reverse(seen.begin(), seen.end());
        for (const auto& [px, j] : seen) {
            source.add(px, builder_descriptor(j, 0));
            // The source starts empty, so observation i2d is the i2d-th one added here and
            // ids[i2d] is the target point it must be paired with.
            ids.push_back(j);
        }
    }
    // Nothing is added while this guard lives: camera 1 gets its place in the ranges but sees none
    // of the points.
    auto guard = w::add_range(0, 1, source.ranges, source.p2ds);
    return source;
}

TEST(KeyframeRelocalisation, PairsOnlyAboveTheInlierMinimum) {
    MapBuilderOptions o;
    o.keyframes = 5;
    o.points = 400;
    const Solution target = build_map(o);
    // The values sit on both sides of the bound: 30 shared points give no pairs at all, 31 give
    // all 31, and 80 is well clear of it.
    for (const int shared : {30, 31, 80}) {
        std::vector<int> ids;
        const Solution source = source_sharing(target, shared, ids);
        ASSERT_EQ(int(ids.size()), shared);
        // The source keyframe stands at the pose of target keyframe 2, so the local map is built
        // around the place it actually sees.
        const auto pairs = localize_kf_and_get_2D_3D_match(source, 0, target, {1, 2, 3}, matching_config());
        if (shared == 30) {
            EXPECT_TRUE(pairs.empty());
            continue;
        }
        ASSERT_EQ(int(pairs.size()), shared);
        for (const auto& [i2d, i3d] : pairs) {
            ASSERT_GE(i2d, 0);
            ASSERT_LT(std::size_t(i2d), ids.size());
            EXPECT_EQ(i3d, ids[std::size_t(i2d)]);
        }
    }
    std::vector<int> ids;
    const Solution source = source_sharing(target, 40, ids);
    // The source has one pose, so 1 is the first index past the end. A negative index must throw
    // as well.
    EXPECT_THROW(localize_kf_and_get_2D_3D_match(source, 1, target, {1}, matching_config()), std::out_of_range);
    EXPECT_THROW(localize_kf_and_get_2D_3D_match(source, -1, target, {1}, matching_config()), std::out_of_range);
}

// A keyframe keeps its observations in the order it linked them, not by row: relocalising one
// whose observations run from the bottom row up finds every shared point, each paired with the
// observation that sees it.
TEST(KeyframeRelocalisation, ObservationsInAnyRowOrderGiveEveryPair) {
    MapBuilderOptions o;
    o.keyframes = 5;
    o.points = 400;
    const Solution target = build_map(o);
    std::vector<int> ids;
    const Solution source = source_sharing(target, 80, ids, false);
    const auto pairs = localize_kf_and_get_2D_3D_match(source, 0, target, {1, 2, 3}, matching_config());
    ASSERT_EQ(pairs.size(), 80u);
    for (const auto& [i2d, i3d] : pairs) {
        // A negative i2d becomes a huge std::size_t, so this one bound rejects it too.
        ASSERT_LT(std::size_t(i2d), ids.size());
        EXPECT_EQ(i3d, ids[std::size_t(i2d)]);
    }
}

// The loop layout lists each keyframe camera's observations by rows; with them reversed the same
// points find the same observations.
TEST(KeyframeMatching, LocalMapPointsFindTheirOwnObservations) {
    LoopMap loop = build_loop_map(LoopMapOptions{});
    Solution& map = loop.map;
    const Config config = matching_config();
    const LocalBase local = map.local2({5, 7}, config);
    // This is a copy, so the map's own pose 6 cannot change through the calls and both start from
    // the same value.
    w::PoseT pose = map.poses[6];
    const MiniBase set = match_with_keyframe(map, 6, local, pose, config);
    ASSERT_EQ(set.ranges.size(), local.local_map.ranges.size());
    // The lists of the set run in parallel: entry m is one match, with its point, its observation
    // index and its pixel.
    ASSERT_EQ(set.p3ds.size(), set.i2ds.size());
    EXPECT_GT(set.p3ds.size(), 50u);
    for (std::size_t c = 0; c < set.ranges.size(); ++c) {
        const w::Range& r = set.ranges[c];
        EXPECT_EQ(r.camera, local.local_map.ranges[c].camera);
        // Two index spaces meet here: r counts matches within the set, while kf counts
        // observations of the whole map. A match has to land in keyframe 6 and in the same camera
        // as the local-map range it came from.
        const w::Range& kf = map.keyframe_2_range(6, int(r.camera));
        for (std::uint64_t m = r.first; m < r.end; ++m) {
            EXPECT_GE(std::uint64_t(set.i2ds[m]), kf.first);
            EXPECT_LT(std::uint64_t(set.i2ds[m]), kf.end);
            // Following the observation's link in the map must lead back to the point that was
            // projected, which rules out a match to a neighbouring corner.
            EXPECT_EQ(map.i2d_to_i3d[std::size_t(set.i2ds[m])], set.i3ds[m]);
            EXPECT_EQ(set.p2ds[m], map.p2ds[std::size_t(set.i2ds[m])]);
        }
    }
    // A keyframe without ranges in the map.
    EXPECT_THROW(match_with_keyframe(map, 99, local, pose, config), std::out_of_range);

    // The map is changed in place while `local` is kept from before, so the two matchings differ
    // only in the order of keyframe 6's observations.
    for (int c = 0; c < int(map.ncam()); ++c) reverse_observations(map, 6, c);
    // The reversal has to move the links along with the observations; otherwise the checks below
    // would compare against a broken map.
    ASSERT_TRUE(map.check_link());
    const MiniBase reversed = match_with_keyframe(map, 6, local, pose, config);
    ASSERT_EQ(reversed.i2ds.size(), set.i2ds.size());
    // Reversing changes the observation indices and possibly the order of the matches, so only the
    // points are compared. A multiset also notices when a point matched twice before is matched
    // once after.
    std::multiset<std::int32_t> points_before(set.i3ds.begin(), set.i3ds.end());
    std::multiset<std::int32_t> points_after(reversed.i3ds.begin(), reversed.i3ds.end());
    EXPECT_EQ(points_after, points_before);
    for (std::size_t m = 0; m < reversed.i2ds.size(); ++m) {
        // The old indices no longer apply, so these matches are checked against the reversed map
        // and not against the first set.
        EXPECT_EQ(map.i2d_to_i3d[std::size_t(reversed.i2ds[m])], reversed.i3ds[m]);
        EXPECT_EQ(reversed.p2ds[m], map.p2ds[std::size_t(reversed.i2ds[m])]);
    }
}

// Separators go between elements only, so an empty list prints as bare brackets. The set comes out
// ascending whatever the order of insertion, while the vector keeps its own order.
TEST(KeyframeLists, Printers) {
    std::ostringstream a, b, c;
    a << std::set<int>{3, 1, 2};
    b << std::vector<unsigned>{};
    c << std::vector<unsigned>{7, 4};
    EXPECT_EQ(a.str(), "[1 2 3]");
    EXPECT_EQ(b.str(), "[]");
    EXPECT_EQ(c.str(), "[7 4]");
}

}  // namespace
