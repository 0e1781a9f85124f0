/*
 * Checks what the Algo base class does by itself, through a front end that overrides little more
 * than the access to its coordinator. Calls made on the front end go through the base to a
 * recording coordinator, which counts solution reads, keeps the addresses of shared maps and
 * stores jobs without running them. Its other operations throw, so an unexpected forward fails the
 * test. The remaining tests cover map switching, which answers false and logs an error line, and a
 * front end whose coordinator is null.
 */
#include "slam/frontend/algo.h"
#include "slam/frame/local_base.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/frame/result.h"
#include "tests/slam/misc_test_support.h"
#include "tests/support/text_count.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The map is opaque to the front-end interface; tests only need distinct objects to point at.
class Solution {
public:
    int tag = 0;
};

namespace {

// A coordinator that records what the front end hands it.
class RecordingMapping : public MappingInterface {
public:
    const Solution& get_solution() const override {
        ++const_calls;
        return live;
    }
    Solution& get_solution() override {
        ++calls;
        return live;
    }
    // Keeps the address, not a copy, so a test can check that the very same object arrived.
    void set_cslam_solution(const Solution& s) override { shared.push_back(&s); }
    // The job is stored and not run, which lets a test run it later, after the caller's function
    // object is destroyed.
    void apply_on_mapping(std::function<void(MappingInterface*)> f) override { jobs.push_back(std::move(f)); }

    // The rest of the coordinator is not reached through the front-end interface.
    std::vector<w::Overlap>& get_overlaps() override { throw unused(); }
    PoseGraph& get_pose_graph() override { throw unused(); }
    fq::LoopClosureManagerInterface* get_loop_closure_manager() override { throw unused(); }
    void update_other_stuff(ResultLoc&, std::size_t) override { throw unused(); }
    void map(ResultLoc&) override { throw unused(); }
    void call_loop() override { throw unused(); }
    void reset() override { throw unused(); }
    bool call_reloc(ResultLoc&, LocalBase&) override { throw unused(); }
    LocalBase update_kfs(ResultLoc&) override { throw unused(); }
    void update_objects(ResultLoc&) override { throw unused(); }
    LocalBase update_with_last_kf(ResultLoc&) override { throw unused(); }
    LocalBase update_more(ResultLoc&) override { throw unused(); }
    void reset_more() override { throw unused(); }
    void update_map() override { throw unused(); }
    void enable_optimization(bool) override { throw unused(); }
    void apply_on_solution(std::function<void(Solution&)>) override { throw unused(); }
    void pushRgb(const std::shared_ptr<FqSlamRGB>&, const w::PoseT&) override { throw unused(); }
    void pushTof(const std::shared_ptr<w::Frame>&, const w::PoseT&) override { throw unused(); }
    // Builds the exception for the overrides above to throw, which also spares those with a return
    // type from making up a value.
    static std::logic_error unused() { return std::logic_error("not part of the front-end interface"); }

    Solution live;
    // Mutable because the const overload of get_solution counts its calls too.
    mutable int const_calls = 0;
    int calls = 0;
    std::vector<const Solution*> shared;
    std::vector<std::function<void(MappingInterface*)>> jobs;
};

// The solution getters, set_cslam_solution, apply_on_mapping, the detector setters and the map
// switching calls are not overridden here, so the tests run the versions of Algo.
class TestFrontEnd : public Algo {
public:
    void reset(bool, bool) override {}
    bool slam(const w::Frames&, ResultLoc&, Config&) override { return true; }
    const LocalBase& get_local_base() const override { return local; }
    const MappingInterface* get_mapping() const override { return mapping; }
    MappingInterface* get_mapping() override { return mapping; }

    LocalBase local;
    // Not owned. While it is null the front end has no coordinator; a test that wants one must
    // keep it alive as long as the front end uses it.
    MappingInterface* mapping = nullptr;
};

TEST(Algo, DefaultsForwardToTheCoordinator) {
    RecordingMapping mapping;
    TestFrontEnd algo;
    algo.mapping = &mapping;
    EXPECT_FALSE(algo.mapping_allowed);

    EXPECT_EQ(&algo.get_solution(), &mapping.live);
    // The cast selects the const overload, which has to reach the coordinator's const getter: one
    // call on each counter, not two on the same one.
    EXPECT_EQ(&static_cast<const Algo&>(algo).get_solution(), &mapping.live);
    EXPECT_EQ(mapping.calls, 1);
    EXPECT_EQ(mapping.const_calls, 1);

    Solution other;
    algo.set_cslam_solution(other);
    ASSERT_EQ(mapping.shared.size(), 1u);
    EXPECT_EQ(mapping.shared[0], &other);

    // The coordinator gets its own copy of the job: it still runs after the caller's is gone.
    int runs = 0;
    MappingInterface* ran_on = nullptr;
    {
        std::function<void(MappingInterface*)> job = [&](MappingInterface* m) {
            ++runs;
            ran_on = m;
        };
        algo.apply_on_mapping(job);
        // Still holding its target after the call, the caller's function was copied and not moved
        // from.
        EXPECT_TRUE(bool(job));
    }
    ASSERT_EQ(mapping.jobs.size(), 1u);
    // Forwarding alone must not run the job; the count goes from 0 to 1 when the test calls the
    // stored copy itself.
    EXPECT_EQ(runs, 0);
    mapping.jobs[0](&mapping);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ran_on, &mapping);

    // The detector setters of the base do nothing; they must not reach the coordinator either.
    algo.set_detector_threshold(10);
    algo.set_detector_target(500);
    algo.set_detector_blur(2);
    // The two getter calls above account for 1 + 1 = 2, so the setters have added none.
    EXPECT_EQ(mapping.calls + mapping.const_calls, 2);
}

TEST(Algo, SwitchingMapsIsUnimplementedByDefault) {
    misc_test::LogLevels levels(fq::log::ERROR, 0);
    TestFrontEnd algo;
    Solution map;
    Config config;
    // The shared pointer's use count reveals leftover copies of the callback: the lambda's capture
    // raises it above 1, and it returns to 1 once every copy of the lambda is destroyed.
    auto captured = std::make_shared<int>(0);
    bool called = false;
    std::string text;
    {
        misc_test::StderrCapture err;
        // Two attempts here and one stop below give the 3 lines counted at the end, so the message
        // is repeated on each call and not logged just once.
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(algo.try_switch_to_map(map, [&called, captured](fq::Transform_<double>) { called = true; },
                                                config));
            EXPECT_EQ(captured.use_count(), 1) << "the function object is not retained";
        }
        EXPECT_FALSE(algo.stop_switch_to_map());
        // Copied out here because the capture object ends with this block.
        text = err.text();
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(count_of(text, "ERROR: UNIMPLEMENTED !!! "), 3) << text;
}

TEST(Algo, UnimplementedLineFollowsTheLogLevels) {
    // With both levels at 0 the same call still returns false but writes nothing, unlike with the
    // ERROR level of the test above.
    misc_test::LogLevels levels(0, 0);
    TestFrontEnd algo;
    misc_test::StderrCapture err;
    EXPECT_FALSE(algo.stop_switch_to_map());
    EXPECT_EQ(err.text(), "");
}

// The coordinator pointer stays null. The getters must return a reference and have none to give,
// so they throw; the two forwarding calls at the end have to return without an exception.
TEST(Algo, WithoutCoordinator) {
    misc_test::LogLevels levels(0, 0);
    TestFrontEnd algo;
    EXPECT_THROW(algo.get_solution(), std::logic_error);
    EXPECT_THROW(static_cast<const Algo&>(algo).get_solution(), std::logic_error);
    Solution map;
    algo.set_cslam_solution(map);
    algo.apply_on_mapping([](MappingInterface*) {});
}

}  // namespace
