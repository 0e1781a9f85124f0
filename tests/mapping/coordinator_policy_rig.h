// Either mapping coordinator on a builder map with the fake managers and a scripted localiser, for
// the tables that run one scenario on both and compare what their policies change (values and log
// lines): the localiser answers a set inlier count and records the pose time each attempt starts
// from.
#pragma once

#include "slam/coordinator/mixed_mapping.h"
#include "slam/coordinator/vezuzovizaze.h"
#include "slam/frame/result.h"
#include "tests/mapping/coordinator_fakes.h"
#include "tests/mapping/mapping_test_access.h"
#include "tests/mapping/mapping_test_support.h"
#include "tests/mapping/vezuzovizaze_test_access.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace mapping_test {

template <class Coordinator>
using AccessOf = std::conditional_t<std::is_same_v<Coordinator, Mapping>, MappingTestAccess, VezuzovizazeTestAccess>;

// Settings of the policy tables: a frame localises with 5 inliers and relocalises with 20.
inline Config policy_config() {
    Config c = coordinator_config();
    c.min_inlier_to_be_re_localized = 20;
    return c;
}

template <class Coordinator>
struct PolicyRig {
    FakeManagers managers;
    CountingServices optimisations;
    PreparedDetector* detector = nullptr;
    std::uint64_t inliers = 0;          // every localisation's answer
    std::vector<double> attempt_times;  // the pose time each localisation started from
    std::unique_ptr<Coordinator> coordinator;

    explicit PolicyRig(const Config& config = policy_config()) {
        MappingServices s = optimisations.make();
        managers.install(s);
        s.make_loop_detector = [this] {
            auto d = std::make_unique<PreparedDetector>();
            detector = d.get();
            return d;
        };
        s.fast_result_localization = [this](ResultLoc& r, const LocalBase&, Config, bool) {
            attempt_times.push_back(r.pose.time);
            r.nb_inliers = inliers;
        };
        coordinator = std::make_unique<Coordinator>(config, s);
    }
    // A builder map (step 0.1 m: every keyframe sees most points) as the live map, with its graph.
    void adopt(int keyframes, int points = 400) {
        wq::test::MapBuilderOptions o;
        o.keyframes = keyframes;
        o.points = points;
        o.step = 0.1;
        adopt(o);
    }
    void adopt(const wq::test::MapBuilderOptions& o) {
        const Solution built = wq::test::build_map(o);
        coordinator->apply_on_solution([&](Solution& m) { m = built; });
        coordinator->get_pose_graph().update(coordinator->get_solution());
    }
    // A frame matched at keyframe position k of the live map, stamped with the map's identifier.
    ResultLoc frame(double k) {
        ResultLoc r = matched_frame(coordinator->get_solution(), k);
        r.map_id = coordinator->get_solution().map_version.uuid;
        return r;
    }
    std::vector<unsigned>& local_keyframes() { return AccessOf<Coordinator>::local_keyframes(*coordinator); }
    std::vector<unsigned>& near_keyframes() { return AccessOf<Coordinator>::near_keyframes(*coordinator); }
    Coordinator* operator->() { return coordinator.get(); }
};

// One scenario run on each coordinator and the value it measures for each.
template <class Coordinator>
struct PolicyCase {
    const char* name;
    std::function<void(Config&)> configure;  // may be empty: policy_config() as it is
    std::function<std::int64_t(PolicyRig<Coordinator>&)> measure;
    std::int64_t mixed_mode;  // Mapping
    std::int64_t host_mode;   // Vezuzovizaze
};

template <class Coordinator>
void expect_policy_cases(const std::vector<PolicyCase<Coordinator>>& cases) {
    for (const PolicyCase<Coordinator>& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = policy_config();
        if (c.configure) c.configure(config);
        PolicyRig<Coordinator> rig(config);
        const std::int64_t expected = std::is_same_v<Coordinator, Mapping> ? c.mixed_mode : c.host_mode;
        EXPECT_EQ(c.measure(rig), expected);
    }
}

// What run writes to the logger (to standard output with standard_output) at DEV level.
template <class Run>
std::string logged(Run run, bool standard_output = false) {
    misc_test::LogLevels levels(10, 0);
    misc_test::StreamCapture out(std::cout);
    misc_test::StderrCapture err;
    run();
    return standard_output ? out.text() : err.text();
}

// Which coordinator's line the text holds: 1 the mixed mode's, 2 the host mode's, 3 both, 0
// neither (an empty line: that coordinator prints none). A line holds the level name, so
// "DEV: …" also pins the level.
inline std::int64_t printed(const std::string& text, const std::string& mixed_mode, const std::string& host_mode) {
    const auto holds = [&](const std::string& line) { return !line.empty() && text.find(line) != std::string::npos; };
    return (holds(mixed_mode) ? 1 : 0) + (holds(host_mode) ? 2 : 0);
}

}  // namespace mapping_test
