// The mixed-mode map module driven directly with device results built from builder maps at known
// poses and a scripted localiser: its transition table, the numbering of the published local
// maps, the feature band, relocalisation of a lost device and hostile results.
#include "slam/coordinator/simple_map.h"

#include "slam/frame/result.h"
#include "slam/cameras/camera_system.h"
#include "slam/features/points_matcher.h"
#include "tests/mapping/coordinator_fakes.h"
#include "tests/mapping/mapping_test_support.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <tuple>
#include <vector>

namespace {

using namespace wq::test;
using mapping_test::coordinator_config;

constexpr std::uint32_t NO_MAP = 0, TRYING = 1, NEW_MAP_INIT = 2, NEW_MAP = 3, WAITING = 4, RELOC_DONE = 5;

// A module on the builder rig whose localiser answers `inliers` (or the script's next entry).
struct Module {
    mapping_test::FakeManagers managers;
    mapping_test::CountingServices optimisations;
    int localisations = 0;
    std::uint64_t inliers = 0;
    std::unique_ptr<SimpleMap> map;

    explicit Module(Config config = coordinator_config()) {
        MappingServices s = optimisations.make();
        managers.install(s);
        s.fast_result_localization = [this](ResultLoc& r, const LocalBase&, Config, bool) {
            ++localisations;
            r.nb_inliers = inliers;
        };
        map = std::make_unique<SimpleMap>(config, s);
        // The builder rig without keyframes, as a calibration gives it.
        adopt(0);
    }
    Mapping& mapping() { return *map->get_mapping(); }
    // The builder map of `keyframes` keyframes as the coordinator's map.
    void adopt(int keyframes) {
        MapBuilderOptions o;
        o.keyframes = keyframes;
        o.points = keyframes == 0 ? 0 : 400;
        o.step = 0.1;
        const Solution built = build_map(o);
        mapping().apply_on_solution([&](Solution& m) { m = built; });
        mapping().get_pose_graph().update(mapping().get_solution());
    }
};

// A device result at keyframe position k of the builder map: every feature matched to its point.
ResultLoc device_result(const Solution& map, double k, std::uint32_t state) {
    ResultLoc r = mapping_test::matched_frame(map, k);
    r.link_id = state;
    return r;
}

// A result of two builder cameras with `features` unmatched features split evenly.
ResultLoc features_only(std::size_t features, std::uint32_t state) {
    ResultLoc r;
    r.cameras = create_camera_system<float>(make_builder_rig(2, false));
    for (std::uint64_t c = 0; c < 2; ++c) {
        auto guard = w::add_range(0, c, r.ranges, r.p2ds);
        for (std::size_t j = 0; j < features / 2; ++j) {
            r.p2ds.emplace_back(float(10 + (j * 37) % 620), float(10 + (j * 53) % 460));
            r.descriptors.push_back(builder_descriptor(int(j), int(c)));
        }
    }
    r.feature_available.assign(r.p2ds.size(), true);
    r.link_id = state;
    return r;
}

enum class Rows { ascending, descending };

// The result with each camera's features put in row order (ties by column, so both orders hold the
// same features at mirrored places), the matches, extra points and flags naming the same features.
ResultLoc reordered(const ResultLoc& r, Rows rows) {
    ResultLoc out = r;
    std::vector<std::uint32_t> now(r.p2ds.size());
    std::iota(now.begin(), now.end(), 0u);
    for (const w::Range& range : r.ranges) {
        std::vector<std::uint32_t> order(range.end - range.first);
        std::iota(order.begin(), order.end(), std::uint32_t(range.first));
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const auto ka = std::make_tuple(r.p2ds[a].y(), r.p2ds[a].x());
            const auto kb = std::make_tuple(r.p2ds[b].y(), r.p2ds[b].x());
            return rows == Rows::ascending ? ka < kb : kb < ka;
        });
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t at = range.first + k;
            out.p2ds[at] = r.p2ds[order[k]];
            out.descriptors[at] = r.descriptors[order[k]];
            if (at < r.feature_available.size()) out.feature_available[at] = r.feature_available[order[k]];
            now[order[k]] = std::uint32_t(at);
        }
    }
    for (std::uint32_t& i2d : out.i2ds) i2d = now[i2d];
    for (More3dPointsResult::Obs& o : out.more_result.obs) o.i2d = std::int32_t(now[std::size_t(o.i2d)]);
    return out;
}

// The new keyframe's observations as (camera, pixel, point) triples.
std::set<std::tuple<std::uint64_t, float, float, std::int32_t>> keyframe_links(const Solution& map,
                                                                             std::uint64_t keyframe) {
    std::set<std::tuple<std::uint64_t, float, float, std::int32_t>> links;
    for (const w::Range& r : map.ranges) {
        if (r.pose != keyframe) continue;
        for (std::uint64_t i = r.first; i < r.end; ++i)
            if (map.i2d_to_i3d[i] >= 0) links.emplace(r.camera, map.p2ds[i].x(), map.p2ds[i].y(), map.i2d_to_i3d[i]);
    }
    return links;
}

std::pair<std::uint64_t, std::uint64_t> counters(const LocalBase& b) {
    return {b.local_map.link_seq, b.local_map.link_handle};
}

// Features alone cannot start a map (a keyframe without points is refused): the decision shows in
// the console line, and the refusal publishes NO_MAP.
TEST(SimpleMap, FirstSixResultsOnlyRenumberThenTheDecisionIsTaken) {
    Module m;
    const ResultLoc r = features_only(600, NO_MAP);
    use_acout = true;
    misc_test::StreamCapture out(std::cout);
    for (std::uint64_t i = 1; i <= 6; ++i) {
        m.map->update_map(r);
        EXPECT_EQ(m.map->local_base.link_id, NO_MAP) << i;
        EXPECT_TRUE(m.map->local_base.local_map.p3ds.empty()) << i;
        EXPECT_EQ(counters(m.map->local_base), std::make_pair(i, i - 1)) << i;
    }
    EXPECT_EQ(out.text().find("Try add keyframe from"), std::string::npos);
    m.map->update_map(r);
    use_acout = false;
    EXPECT_NE(out.text().find("Try add keyframe from"), std::string::npos);
    EXPECT_NE(out.text().find("Add keyframe failed, return NO_MAP"), std::string::npos);
    EXPECT_TRUE(m.mapping().get_solution().poses.empty());
    EXPECT_EQ(m.map->local_base.link_id, NO_MAP);
    EXPECT_EQ(counters(m.map->local_base), std::make_pair(std::uint64_t(7), std::uint64_t(6)));
}

TEST(SimpleMap, SkippedResultsPublishAFreshEmptyMapWithoutCounting) {
    misc_test::LogLevels levels(10, 0);
    Module m;
    m.map->update_map(features_only(600, NO_MAP));
    ASSERT_EQ(counters(m.map->local_base), std::make_pair(std::uint64_t(1), std::uint64_t(0)));
    m.map->update_map(features_only(600, NO_MAP));
    ASSERT_EQ(counters(m.map->local_base), std::make_pair(std::uint64_t(2), std::uint64_t(1)));

    ResultLoc no_cameras = features_only(600, NEW_MAP);
    no_cameras.cameras = fq::MultiCameras_<float>();
    misc_test::StderrCapture err;
    for (const ResultLoc& r : {features_only(600, TRYING), no_cameras}) {
        m.map->local_base.link_id = NEW_MAP;
        m.map->update_map(r);
        EXPECT_EQ(m.map->local_base.link_id, NO_MAP);
        EXPECT_EQ(counters(m.map->local_base), std::make_pair(std::uint64_t(1), std::uint64_t(0)));
        EXPECT_EQ(m.map->get_nb_results(), 2u);
        EXPECT_EQ(m.map->get_nb_images(), 2);
        EXPECT_EQ(m.map->get_nb_local_bases(), 2u);
    }
    EXPECT_NE(err.text().find("Received empty camera calibration from device"), std::string::npos);
}

// With T = 500 and two cameras the band is 167 to 749 features per camera.
TEST(SimpleMap, FeatureBandDecidesTheStart) {
    ASSERT_EQ(coordinator_config().loc_detection.target, 500);
    const struct {
        std::size_t features;
        bool tried;
    } cases[] = {{332, false}, {334, true}, {1498, true}, {1500, false}};
    for (const auto& c : cases) {
        Module m;
        const ResultLoc r = features_only(c.features, NO_MAP);
        use_acout = true;
        misc_test::StreamCapture out(std::cout);
        for (int i = 0; i < 7; ++i) m.map->update_map(r);
        use_acout = false;
        EXPECT_EQ(out.text().find("Try add keyframe from") != std::string::npos, c.tried) << c.features;
    }
}

TEST(SimpleMap, LocalisedResultsGetTheNextLocalMapAndKeyframes) {
    Module m;
    m.adopt(4);
    const Solution& map = m.mapping().get_solution();
    // Six results to get past the start; then a localised result is answered with the map's local
    // map, whether or not it also became a keyframe.
    for (int i = 0; i < 6; ++i) m.map->update_map(device_result(map, 3.0, NEW_MAP));
    EXPECT_EQ(m.map->local_base.link_id, NO_MAP);
    EXPECT_TRUE(m.map->local_base.local_map.p3ds.empty());
    for (int i = 0; i < 3; ++i) {
        m.map->update_map(device_result(map, 3.0 + 0.2 * i, NEW_MAP));
        EXPECT_EQ(m.map->local_base.link_id, NEW_MAP) << i;
        EXPECT_FALSE(m.map->local_base.local_map.p3ds.empty()) << i;
        EXPECT_EQ(counters(m.map->local_base), std::make_pair(std::uint64_t(7 + i), std::uint64_t(6 + i)));
    }
}

TEST(SimpleMap, LostDeviceIsRelocalisedOnlyOnAMapWithKeyframes) {
    // Empty map: nothing is tried and the features alone start nothing with the lost flag.
    {
        Module m;
        for (int i = 0; i < 8; ++i) m.map->update_map(features_only(100, WAITING));
        EXPECT_EQ(m.localisations, 0);
        EXPECT_EQ(m.map->local_base.link_id, NO_MAP);
        EXPECT_TRUE(m.mapping().get_solution().poses.empty());
    }
    // A map with keyframes: success publishes 5 with the coordinator's local map, failure 0.
    for (const bool success : {true, false}) {
        Module m;
        m.adopt(4);
        m.managers.current->candidates = {2, 1, 0};
        m.inliers = success ? 300 : 0;
        const Solution& map = m.mapping().get_solution();
        for (int i = 0; i < 6; ++i) m.map->update_map(features_only(100, NO_MAP));
        ResultLoc lost = device_result(map, 2.0, WAITING);
        lost.nb_inliers = 0;
        lost.i3ds.clear();
        lost.i2ds.clear();
        lost.inlier_ranges.clear();
        m.map->update_map(lost);
        EXPECT_GT(m.localisations, 0) << success;
        EXPECT_EQ(m.map->local_base.link_id, success ? RELOC_DONE : NO_MAP) << success;
        EXPECT_EQ(m.map->local_base.local_map.p3ds.empty(), !success) << success;
        EXPECT_EQ(counters(m.map->local_base), std::make_pair(std::uint64_t(7), std::uint64_t(6)));
    }
}

// Device results whose indices or lengths leave their lists: no crash, the map unchanged, and a
// lost device with bad matches is not relocalised.
TEST(SimpleMap, HostileDeviceResults) {
    misc_test::LogLevels levels(10, 0);
    using Edit = void (*)(ResultLoc&, std::size_t points);
    const struct {
        const char* name;
        Edit edit;
        bool unusable;  // answered like a result without cameras
    } cases[] = {
        {"i3d past the map", [](ResultLoc& r, std::size_t points) { r.i3ds[3] = std::uint32_t(points); }, false},
        {"huge i3d", [](ResultLoc& r, std::size_t) { r.i3ds.back() = 0xffffffffu; }, false},
        {"range past the points", [](ResultLoc& r, std::size_t) { r.ranges.back().end = r.p2ds.size() + 5; }, true},
        {"range past the descriptors", [](ResultLoc& r, std::size_t) { r.descriptors.resize(r.descriptors.size() - 1); },
         true},
        {"reversed range", [](ResultLoc& r, std::size_t) { std::swap(r.ranges[0].first, r.ranges[0].end); }, true},
        {"i2d past the features", [](ResultLoc& r, std::size_t) { r.i2ds[1] = std::uint32_t(r.p2ds.size()); }, false},
        {"i2ds shorter than i3ds", [](ResultLoc& r, std::size_t) { r.i2ds.pop_back(); }, false},
        {"inlier range past i3ds", [](ResultLoc& r, std::size_t) { r.inlier_ranges.back().end = r.i3ds.size() + 1; },
         false},
        {"camera beyond the rig", [](ResultLoc& r, std::size_t) { r.ranges.back().camera = 7; }, true},
        {"triplet past the features",
         [](ResultLoc& r, std::size_t) { r.more_result.add(0, std::int32_t(r.p2ds.size()), true); }, false},
        {"negative triplet", [](ResultLoc& r, std::size_t) { r.more_result.add(0, -1, true); }, false},
        {"NaN pose", [](ResultLoc& r, std::size_t) { r.pose.t.x() = std::numeric_limits<double>::quiet_NaN(); },
         true},
    };
    for (const auto& c : cases) {
        for (const std::uint32_t state : {NEW_MAP, WAITING}) {
            Module m;
            m.adopt(4);
            m.managers.current->candidates = {2, 1, 0};
            m.inliers = 300;
            const Solution& map = m.mapping().get_solution();
            const mapping_test::MapSnapshot before(map, m.mapping().get_pose_graph());
            for (int i = 0; i < 6; ++i) m.map->update_map(features_only(100, NO_MAP));
            ResultLoc r = device_result(map, 4.0, state);
            c.edit(r, map.p3ds.size());
            if (!c.unusable) {
                const ResultLoc checked = m.map->check_input(r, false);
                EXPECT_EQ(checked.link_id, NO_MAP) << c.name;
                EXPECT_TRUE(checked.i3ds.empty() && checked.i2ds.empty() && checked.inlier_ranges.empty() &&
                            checked.matched_p3ds.empty() && checked.more_result.obs.empty())
                    << c.name;
                EXPECT_EQ(checked.p2ds.size(), r.p2ds.size()) << c.name << ": the features stay";
            }
            m.map->update_map(r);
            EXPECT_EQ(m.map->local_base.link_id, NO_MAP) << c.name << " state " << state;
            EXPECT_EQ(m.localisations, 0) << c.name << " state " << state;
            mapping_test::expect_same(before, mapping_test::MapSnapshot(map, m.mapping().get_pose_graph()));
            EXPECT_EQ(m.map->get_nb_local_bases(), c.unusable ? 6u : 7u) << c.name;
        }
    }
}

TEST(SimpleMap, CheckInputCompletesTheMatchedPoints) {
    Module m;
    m.adopt(3);
    const Solution& map = m.mapping().get_solution();
    const ResultLoc r = device_result(map, 1.0, NEW_MAP);
    ASSERT_FALSE(r.i3ds.empty());
    const ResultLoc checked = m.map->check_input(r, false);
    EXPECT_EQ(checked.link_id, NEW_MAP);
    ASSERT_EQ(checked.matched_p3ds.size(), r.i3ds.size());
    for (std::size_t j = 0; j < r.i3ds.size(); ++j)
        EXPECT_TRUE(checked.matched_p3ds[j] == map.p3ds[r.i3ds[j]].cast<float>()) << j;
    const ResultLoc without = m.map->check_input(r, true);
    EXPECT_TRUE(without.i3ds.empty());
    EXPECT_TRUE(without.inlier_ranges.empty());
}

// The host's copy lists each camera's features by row whatever order the device sent them in, and
// every match, extra point and flag still names the feature the device meant; the device's own
// result keeps its indices.
TEST(SimpleMap, CheckInputOrdersTheFeaturesByRowAndKeepsWhatTheirIndicesName) {
    Module m;
    m.adopt(3);
    const Solution& map = m.mapping().get_solution();
    ResultLoc device = device_result(map, 1.0, NEW_MAP);
    ASSERT_GE(device.i2ds.size(), 20u);
    for (std::size_t k = 0; k < device.p2ds.size(); ++k) device.feature_available.push_back(k % 3 != 0);
    // Extra points on every fifth feature.
    for (std::size_t k = 0; k < device.p2ds.size(); k += 5) device.more_result.add(int(10000000 + k), int(k), true);
    for (const Rows rows : {Rows::descending, Rows::ascending}) {
        const ResultLoc sent = reordered(device, rows);
        for (const bool without_coordinator : {false, true}) {
            const ResultLoc checked = m.map->check_input(sent, without_coordinator);
            ASSERT_EQ(checked.p2ds.size(), sent.p2ds.size());
            ASSERT_EQ(checked.ranges.size(), sent.ranges.size());
            for (const w::Range& r : checked.ranges) EXPECT_TRUE(w::sorted_by_row(checked.p2ds, r.first, r.end));
            if (without_coordinator) continue;
            ASSERT_EQ(checked.i2ds.size(), sent.i2ds.size());
            for (std::size_t j = 0; j < sent.i2ds.size(); ++j) {
                EXPECT_TRUE(checked.p2ds[checked.i2ds[j]] == sent.p2ds[sent.i2ds[j]]) << j;
                EXPECT_EQ(checked.descriptors[checked.i2ds[j]].values, sent.descriptors[sent.i2ds[j]].values) << j;
                EXPECT_EQ(checked.i3ds[j], sent.i3ds[j]) << j;
            }
            ASSERT_EQ(checked.more_result.obs.size(), sent.more_result.obs.size());
            for (std::size_t j = 0; j < sent.more_result.obs.size(); ++j) {
                const auto& a = checked.more_result.obs[j];
                const auto& b = sent.more_result.obs[j];
                EXPECT_EQ(a.i3d, b.i3d);
                EXPECT_TRUE(checked.p2ds[std::size_t(a.i2d)] == sent.p2ds[std::size_t(b.i2d)]) << j;
            }
            // Every feature keeps its flag: the pixels of one camera are distinct.
            ASSERT_EQ(checked.feature_available.size(), sent.feature_available.size());
            for (std::size_t k = 0; k < sent.p2ds.size(); ++k) {
                const auto same = std::find(checked.p2ds.begin(), checked.p2ds.end(), sent.p2ds[k]);
                ASSERT_NE(same, checked.p2ds.end());
                EXPECT_EQ(checked.feature_available[std::size_t(same - checked.p2ds.begin())], sent.feature_available[k]);
            }
        }
        // The device's result is left in its own order.
        const ResultLoc again = reordered(device, rows);
        EXPECT_TRUE(sent.p2ds == again.p2ds);
        EXPECT_EQ(sent.i2ds, again.i2ds);
    }
}

// A device result whose features run bottom-up becomes the same keyframe, linked to the same points
// at the same pixels, as the one sent by row: keyframe insertion matches the projected map points
// against the features by row.
TEST(SimpleMap, KeyframeFromFeaturesInAnyRowOrderLinksTheSamePoints) {
    std::vector<std::set<std::tuple<std::uint64_t, float, float, std::int32_t>>> links;
    for (const Rows rows : {Rows::ascending, Rows::descending}) {
        // No inlier ratio is enough: a localised result becomes a keyframe once it is far enough.
        Config config = coordinator_config();
        config.ratio = 2.0;
        Module m(config);
        m.adopt(4);
        const Solution& map = m.mapping().get_solution();
        const ResultLoc device = device_result(map, 5.0, NEW_MAP);
        ASSERT_TRUE(device.localized(config));
        for (int i = 0; i < 6; ++i) m.map->update_map(device);
        const std::size_t before = map.poses.size();
        m.map->update_map(reordered(device, rows));
        ASSERT_EQ(map.poses.size(), before + 1) << "the result becomes a keyframe";
        links.push_back(keyframe_links(map, before));
    }
    EXPECT_GE(links[0].size(), 100u);
    EXPECT_EQ(links[1].size(), links[0].size());
    EXPECT_TRUE(links[1] == links[0]);
}

TEST(SimpleMap, ConsoleLinesOnlyWithTheSwitch) {
    Module m;
    const ResultLoc r = features_only(600, TRYING);
    {
        misc_test::StreamCapture out(std::cout);
        m.map->update_map(r);
        EXPECT_EQ(out.text(), "");
    }
    use_acout = true;
    misc_test::StreamCapture out(std::cout);
    m.map->update_map(r);
    ResultLoc odd = features_only(600, 9);
    m.map->update_map(odd);
    use_acout = false;
    EXPECT_NE(out.text().find("[MAP] "), std::string::npos);
    EXPECT_NE(out.text().find("Skipping data because state is NO_MAP_TRYING_ORIENTATION"), std::string::npos);
    EXPECT_NE(out.text().find("Receives results with state:  UNKNOWN"), std::string::npos);
}

TEST(SimpleMap, StateNames) {
    EXPECT_STREQ(map_exchange_state_name(0), "NO_MAP");
    EXPECT_STREQ(map_exchange_state_name(1), "NO_MAP_TRYING_ORIENTATION");
    EXPECT_STREQ(map_exchange_state_name(2), "NEW_MAP_INIT");
    EXPECT_STREQ(map_exchange_state_name(3), "NEW_MAP");
    EXPECT_STREQ(map_exchange_state_name(4), "LOC_WAITING_RELOC");
    EXPECT_STREQ(map_exchange_state_name(5), "RELOC_DONE");
    EXPECT_STREQ(map_exchange_state_name(6), "UNKNOWN");
}

}  // namespace
