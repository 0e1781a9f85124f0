// The session base: the default slots with their notices, the registrations, the session ids,
// the pose getters over a scripted filter and the map statistics.
#include "slam_api/src/slam_algo.h"

#include "slam/impl/time/clock.h"
#include "slam/map/solution.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace {

using Array3 = fq::Array<double, 3>;

// Answers the getters' queries with a set state and records what it was asked.
class ScriptedFilter : public w::Filter {
public:
    // Both updates do nothing, so the state changes only when a test assigns it.
    void update_extero(const w::PoseT&, double, bool) override {}
    void update_imu(const ImuData&) override {}
    // The requested time is noted and the scripted state returned whatever that time is, so a test
    // can check the question and the answer separately.
    OutputState getStateAt(double t) override {
        asked_at = t;
        return state;
    }
    // The four arguments are stored in call order, which lets a test notice two of them being
    // swapped.
    OutputState getStateWithPred(double prediction, double linear, double angular, double extra) override {
        asked = {prediction, linear, angular, extra};
        return state;
    }

    // As long as this initial state stands, the getters treat the filter as having no state and
    // answer null.
    OutputState state = OutputState::Zero();
    // -9 is a value that no test passes in, so an entry still at -9 means the filter was not
    // asked.
    std::array<double, 4> asked{-9, -9, -9, -9};
    double asked_at = -9;
};

// Smallest session that can be created: the control operations give fixed answers, and the
// using-declarations make inherited members reachable from the tests. start() answers true without
// touching `running`, so a test that needs a running session sets the flag itself.
class TestSession : public fq::SlamAlgo {
public:
    bool start(const fq::SlamConfiguration&) override { return true; }
    bool start(const fq::SlamConfiguration&, std::streambuf*) override { return true; }
    bool stop() override { return true; }
    // Reports the inherited flag, so assigning `running` is enough to change the answer.
    bool isRunning() const override { return running; }
    bool cslamIsRunning() const override { return false; }

    using SlamAlgo::configuration;
    using SlamAlgo::features_callback;
    using SlamAlgo::filter;
    using SlamAlgo::dropped_fisheyes_callback;
    using SlamAlgo::fisheyes_callback;
    using SlamAlgo::get_pose_at_timing;
    using SlamAlgo::get_pose_timing;
    using SlamAlgo::imu_callback;
    using SlamAlgo::loc_info_callback;
    using SlamAlgo::lost_callback;
    using SlamAlgo::map_callback;
    using SlamAlgo::point_matches_callback;
    using SlamAlgo::pose_callback;
    using SlamAlgo::rgb_callback;
    using SlamAlgo::tof_callback;
    using SlamAlgo::pose_source_callbacks;
    using SlamAlgo::running;
    using SlamAlgo::status_callback;
    using SlamAlgo::status_period;

    // The session takes ownership, and the returned pointer stays valid for as long as it keeps
    // this filter. The raw pointer has to be read before the move, which leaves `f` null.
    ScriptedFilter* install_filter() {
        auto f = std::make_unique<ScriptedFilter>();
        ScriptedFilter* raw = f.get();
        filter = std::move(f);
        return raw;
    }
};

// A session whose map is set by the test.
class SessionWithMap : public TestSession {
public:
    // The flag is ignored and the member returned as it is, null included, so one class serves
    // both the case with a map and the one without.
    std::shared_ptr<Solution> getSolution(bool) override { return map; }
    std::shared_ptr<Solution> map;
};

// Every slot the base answers with the notice: the operation's name, and what it returns.
struct NoticeSlot {
    const char* name;  // as it appears in the signature text
    // Turns every answer into text, so that slots returning bool, a pointer or nothing can share
    // one table and one check.
    std::function<std::string(fq::SlamAlgo&)> call;
};

std::string b(bool v) { return v ? "true" : "false"; }
// Accepts anything that can be tested like a pointer; only whether it is set matters here, not
// what it points to.
template <typename P>
std::string p(const P& v) {
    return v ? "set" : "empty";
}

// Built on the first call and shared afterwards. The entries take the base type, and TestSession
// overrides none of the listed operations, so each call ends in the base's own default. A slot
// that gains a real implementation there no longer belongs in this table.
const std::vector<NoticeSlot>& notice_slots() {
    static const std::vector<NoticeSlot> slots = {
        {"pause", [](fq::SlamAlgo& s) { return b(s.pause()); }},
        {"resume", [](fq::SlamAlgo& s) { return b(s.resume()); }},
        {"restart", [](fq::SlamAlgo& s) { return b(s.restart()); }},
        {"stopSlamAndSaveMap", [](fq::SlamAlgo& s) { return b(s.stopSlamAndSaveMap(nullptr)); }},
        {"shareMap", [](fq::SlamAlgo& s) { return b(s.shareMap({}, {}, {})); }},
        {"onSharedMap", [](fq::SlamAlgo& s) { s.onSharedMap({}); return std::string("void"); }},
        {"trySwitchToMap", [](fq::SlamAlgo& s) { return b(s.trySwitchToMap(nullptr, {})); }},
        {"stopSwitchToMap", [](fq::SlamAlgo& s) { return b(s.stopSwitchToMap()); }},
        {"startCslam", [](fq::SlamAlgo& s) { return b(s.startCslam({}, nullptr, {})); }},
        {"switchToCSlam", [](fq::SlamAlgo& s) { return b(s.switchToCSlam({}, {})); }},
        {"loadMapAndSwitchToCslam", [](fq::SlamAlgo& s) { return b(s.loadMapAndSwitchToCslam(nullptr, {}, {})); }},
        {"saveMapAndSwitchToCslam", [](fq::SlamAlgo& s) { return b(s.saveMapAndSwitchToCslam(nullptr, {}, {})); }},
        {"saveMap", [](fq::SlamAlgo& s) { return b(s.saveMap(nullptr, true)); }},
        {"getSolution", [](fq::SlamAlgo& s) { return p(s.getSolution(true)); }},
        {"getPointCloud", [](fq::SlamAlgo& s) { return p(s.getPointCloud()); }},
        {"getSurface", [](fq::SlamAlgo& s) { return p(s.getSurface()); }},
        {"onPointCloud", [](fq::SlamAlgo& s) { s.onPointCloud({}); return std::string("void"); }},
        {"onSurface", [](fq::SlamAlgo& s) { s.onSurface({}); return std::string("void"); }},
        {"onLocalizedOnReference", [](fq::SlamAlgo& s) { s.onLocalizedOnReference({}); return std::string("void"); }},
        {"onStereoPlanes", [](fq::SlamAlgo& s) { s.onStereoPlanes({}); return std::string("void"); }},
        {"resetStereoPlanes", [](fq::SlamAlgo& s) { return b(s.resetStereoPlanes()); }},
        {"onTofPlanes", [](fq::SlamAlgo& s) { s.onTofPlanes({}); return std::string("void"); }},
        {"resetTofPlanes", [](fq::SlamAlgo& s) { return b(s.resetTofPlanes()); }},
        {"addPlanarGridConstraint", [](fq::SlamAlgo& s) { return b(s.addPlanarGridConstraint("g", {}, {}, {}, {})); }},
        {"onAprilTag", [](fq::SlamAlgo& s) { return b(s.onAprilTag({})); }},
        {"startSurfaceReconstruction", [](fq::SlamAlgo& s) { return b(s.startSurfaceReconstruction()); }},
        {"stopSurfaceReconstruction", [](fq::SlamAlgo& s) { return b(s.stopSurfaceReconstruction()); }},
        {"startPlaneDetection", [](fq::SlamAlgo& s) { return b(s.startPlaneDetection()); }},
        {"stopPlaneDetection", [](fq::SlamAlgo& s) { return b(s.stopPlaneDetection()); }},
        {"setDetectorThreshold", [](fq::SlamAlgo& s) { s.setDetectorThreshold(3); return std::string("void"); }},
        {"setDetectorTarget", [](fq::SlamAlgo& s) { s.setDetectorTarget(3); return std::string("void"); }},
        {"setImageBlur", [](fq::SlamAlgo& s) { s.setImageBlur(3); return std::string("void"); }},
        {"setImuConstraint", [](fq::SlamAlgo& s) { s.setImuConstraint(0.5, 0.1); return std::string("void"); }},
        {"switchHostDetector", [](fq::SlamAlgo& s) { s.switchHostDetector(); return std::string("void"); }},
        {"switchEdgeDetector", [](fq::SlamAlgo& s) { s.switchEdgeDetector(); return std::string("void"); }},
        {"localization", [](fq::SlamAlgo& s) { s.localization(true); return std::string("void"); }},
    };
    return slots;
}

// Runs every table entry on one session and takes its output apart: the signature, a single line,
// a positive line number and the closing notice. Then it checks the slots that must stay silent.
TEST(SlamAlgo, DefaultSlotsPrintTheNoticeAndAnswerNothing) {
    TestSession session;
    for (const NoticeSlot& slot : notice_slots()) {
        // Output is captured for each slot separately, so a notice cannot be credited to the wrong
        // one.
        testing::internal::CaptureStdout();
        const std::string result = slot.call(session);
        const std::string out = testing::internal::GetCapturedStdout();
        // "true" or "set" would mean that a default slot claimed success or returned an object.
        EXPECT_TRUE(result == "false" || result == "empty" || result == "void") << slot.name << ": " << result;
        // The opening bracket ends the name, so "saveMap(" is not satisfied by a notice from
        // saveMapAndSwitchToCslam.
        const std::string signature = std::string("fq::SlamAlgo::") + slot.name + "(";
        EXPECT_NE(out.find(signature), std::string::npos) << slot.name << ": " << out;
        // One newline, together with the tail check below, means exactly one notice that ends the
        // output.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << slot.name << ": " << out;
        const std::string tail = " not implemented \n";
        // Stops here on short output, because the subtraction below would wrap around and substr
        // would throw.
        ASSERT_GE(out.size(), tail.size()) << slot.name;
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << slot.name;
        // Signature, ":", line number, notice.
        const std::size_t colon = out.rfind(':', out.size() - tail.size());
        // Searching backwards from the notice finds the colon before the line number and not the
        // ones in "fq::SlamAlgo::". Without a match, colon + 1 would wrap to 0 and the number
        // would be looked for at the start of the text.
        ASSERT_NE(colon, std::string::npos) << slot.name;
        // stoi stops at the first character that is not a digit: from "57 not implemented" it
        // reads 57. Text without a leading number makes it throw, which fails the test too.
        EXPECT_GT(std::stoi(out.substr(colon + 1)), 0) << slot.name;
    }

    // The slots the base answers itself print nothing.
    testing::internal::CaptureStdout();
    // The base reports a loader that is not empty, and both pose getters answer null because this
    // session is not running.
    EXPECT_FALSE(session.loaderIsEmpty());
    EXPECT_EQ(session.getPose(0.1), nullptr);
    EXPECT_EQ(session.getPoseAt(1.0), nullptr);
    // Passing an empty function is a valid registration that clears the slot, so it prints no
    // notice.
    session.onLost({});
    session.onImu({});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SlamAlgo, SessionIdsCountUpAcrossTheProcess) {
    // Lives outside the block so that the first id outlasts its session. The later ids are checked
    // relative to it, since other tests in the same process may have used up ids already.
    int first;
    {
        TestSession a;
        first = a.id();
        EXPECT_GT(first, 0);
    }
    TestSession b;
    TestSession c;
    EXPECT_EQ(b.id(), first + 1);  // the first one's destruction does not give its id back
    EXPECT_EQ(c.id(), first + 2);
}

// Follows one holder through registration, call, replacement and clearing, watching its name and
// call count, and then checks where pose registrations go with and without a source.
TEST(SlamAlgo, RegistrationsNameTheirStatistics) {
    TestSession session;
    int lost = 0;
    session.onLost([&](fq::Timestamp) { ++lost; });
    EXPECT_EQ(session.lost_callback.name(), "fq::SlamAlgo::onLost");
    // call_if_set() answers whether there was a function to call; here it ran once, so both the
    // counter and the statistic stand at 1.
    EXPECT_TRUE(session.lost_callback.call_if_set(fq::Timestamp{1.0}));
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(session.lost_callback.status().total, 1u);

    // Registering again resets the statistic; an empty function empties the holder.
    session.onLost([&](fq::Timestamp) { lost += 10; });
    // The count falls from 1 to 0 although the name stays the same: the statistic belongs to the
    // registered function, not to the slot.
    EXPECT_EQ(session.lost_callback.status().total, 0u);
    session.onLost({});
    EXPECT_FALSE(session.lost_callback);
    // With nothing set, the call is skipped and reported as false. `lost` is still 1, so the
    // replacement that adds 10 has not run either.
    EXPECT_FALSE(session.lost_callback.call_if_set(fq::Timestamp{2.0}));
    EXPECT_EQ(lost, 1);
    // Calling the holder directly, unlike call_if_set(), throws when it is empty. The count of 1
    // below comes from this call alone; the skipped one above added nothing.
    EXPECT_THROW(session.lost_callback(fq::Timestamp{3.0}), std::bad_function_call);
    EXPECT_EQ(session.lost_callback.status().total, 1u);  // the start was counted

    session.onLogStatus([](std::string) {}, 0.25);
    // The second argument of onLogStatus() is kept beside the callback as the status period.
    EXPECT_EQ(session.status_period, 0.25);
    EXPECT_EQ(session.status_callback.name(), "fq::SlamAlgo::onLogStatus");
    session.onFeatures([](std::shared_ptr<fq::Detections>) {});
    EXPECT_EQ(session.features_callback.name(), "fq::SlamAlgo::onFeatures");
    session.onPose([](std::shared_ptr<fq::Pose>) {});
    EXPECT_EQ(session.pose_callback.name(), "fq::SlamAlgo::onPose");

    // With a source given, the callback goes into a map keyed by that source. The second
    // FromStereo registration replaces the first, so three calls leave two entries.
    session.onPose([](std::shared_ptr<fq::Pose>) {}, fq::Pose::FromStereo);
    session.onPose([](std::shared_ptr<fq::Pose>) {}, fq::Pose::FromStereo);
    session.onPose([](std::shared_ptr<fq::Pose>) {}, fq::Pose::FromLyapunov);
    ASSERT_EQ(session.pose_source_callbacks.size(), 2u);
    // The source is appended to the name, which keeps these statistics apart from those of the
    // plain onPose() callback.
    EXPECT_EQ(session.pose_source_callbacks.at(fq::Pose::FromStereo).name(), "fq::SlamAlgo::onPose:FromStereo");
    EXPECT_EQ(session.pose_source_callbacks.at(fq::Pose::FromLyapunov).name(), "fq::SlamAlgo::onPose:FromLyapunov");
}

// Each registration fills its own holder under its own name, and only that holder.
TEST(SlamAlgo, EveryRegistrationFillsItsHolder) {
    // `name` is the full statistic name expected in the holder, and `register_one` performs just
    // that one registration.
    struct Registration {
        const char* name;
        std::function<void(TestSession&)> register_one;
    };
    // The order must match the list in holders() below, because the check pairs entry i with
    // holder i. A new registration has to be inserted at the same place in both.
    const Registration registrations[] = {
        {"fq::SlamAlgo::onLogStatus", [](TestSession& s) { s.onLogStatus([](std::string) {}, 1.0); }},
        {"fq::SlamAlgo::onLost", [](TestSession& s) { s.onLost([](fq::Timestamp) {}); }},
        {"fq::SlamAlgo::onPointMatches",
         [](TestSession& s) { s.onPointMatches([](std::shared_ptr<fq::PointMatches>) {}); }},
        {"fq::SlamAlgo::onFeatures", [](TestSession& s) { s.onFeatures([](std::shared_ptr<fq::Detections>) {}); }},
        {"fq::SlamAlgo::onLocInfo", [](TestSession& s) { s.onLocInfo([](std::shared_ptr<fq::LocInfo>) {}); }},
        {"fq::SlamAlgo::onMap", [](TestSession& s) { s.onMap([](std::shared_ptr<fq::Map>) {}); }},
        {"fq::SlamAlgo::onFisheyes",
         [](TestSession& s) { s.onFisheyes([](std::shared_ptr<fq::GrayscaleImages>) {}); }},
        {"fq::SlamAlgo::onDroppedFisheyes",
         [](TestSession& s) { s.onDroppedFisheyes([](std::shared_ptr<fq::GrayscaleImages>) {}); }},
        {"fq::SlamAlgo::onTof", [](TestSession& s) { s.onTof([](std::shared_ptr<fq::ToF>) {}); }},
        {"fq::SlamAlgo::onRGB", [](TestSession& s) { s.onRGB([](std::shared_ptr<fq::RGB>) {}); }},
        {"fq::SlamAlgo::onImu", [](TestSession& s) { s.onImu([](std::shared_ptr<fq::Imu>) {}); }},
        {"fq::SlamAlgo::onPose", [](TestSession& s) { s.onPose([](std::shared_ptr<fq::Pose>) {}); }},
    };
    // The twelve holders in member order, each as (is set, statistic name).
    const auto holders = [](TestSession& s) {
        // The flags and names are copied out in one go, so the checks run on a snapshot. The
        // explicit bool() asks each holder whether it has a function.
        return std::vector<std::pair<bool, std::string>>{
            {bool(s.status_callback), s.status_callback.name()},
            {bool(s.lost_callback), s.lost_callback.name()},
            {bool(s.point_matches_callback), s.point_matches_callback.name()},
            {bool(s.features_callback), s.features_callback.name()},
            {bool(s.loc_info_callback), s.loc_info_callback.name()},
            {bool(s.map_callback), s.map_callback.name()},
            {bool(s.fisheyes_callback), s.fisheyes_callback.name()},
            {bool(s.dropped_fisheyes_callback), s.dropped_fisheyes_callback.name()},
            {bool(s.tof_callback), s.tof_callback.name()},
            {bool(s.rgb_callback), s.rgb_callback.name()},
            {bool(s.imu_callback), s.imu_callback.name()},
            {bool(s.pose_callback), s.pose_callback.name()},
        };
    };
    for (std::size_t i = 0; i < std::size(registrations); ++i) {
        // A fresh session for each registration, so that nothing set in an earlier pass can hide a
        // callback landing in the wrong holder.
        TestSession session;
        testing::internal::CaptureStdout();
        registrations[i].register_one(session);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << registrations[i].name;  // no notice
        const auto state = holders(session);
        for (std::size_t h = 0; h < state.size(); ++h) {
            // Exactly one holder may be set: for i = 2 that is the point-matches one, and the
            // other eleven must be empty.
            EXPECT_EQ(state[h].first, h == i) << registrations[i].name << ", holder " << h;
            // Holders that were not registered must have an empty name as well, so a registration
            // cannot label a neighbour by mistake.
            EXPECT_EQ(state[h].second, h == i ? registrations[i].name : "") << registrations[i].name << ", holder " << h;
        }
        // The plain onPose() in the last entry must not spill into the map of callbacks by source.
        EXPECT_TRUE(session.pose_source_callbacks.empty()) << registrations[i].name;
    }
}

// Takes the getters through their refusals first (not running, no filter, no state), then through
// a full state to see how its fields reach the pose, and last through the prediction settings. The
// order matters, because each step builds on what the earlier ones set.
TEST(SlamAlgo, PoseGettersReadTheFilter) {
    TestSession session;
    EXPECT_EQ(session.getPose(0.5), nullptr);  // not running: nothing timed
    EXPECT_EQ(session.get_pose_timing.count(), 0u);
    session.running = true;
    // Null again, but this time the call is timed: the running check comes before the timing and
    // the filter check after it starts.
    EXPECT_EQ(session.getPose(0.5), nullptr);  // no filter
    EXPECT_EQ(session.get_pose_timing.count(), 1u);

    // The returned pointer lets the test rewrite the state while the session owns the filter.
    ScriptedFilter* filter = session.install_filter();
    EXPECT_EQ(session.getPose(0.5), nullptr);  // the filter has no state (negative time)

    // A turn of 0.3 rad about z, translation (1, 2, 3) and time 10.0. The time is no longer
    // negative, so the getters now accept the state.
    filter->state.pose = w::PoseT(fq::Transform_<double>(Eigen::Matrix3d(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ())),
                                                         Eigen::Vector3d(1, 2, 3)),
                                  10.0);
    filter->state.confidence = 42.7;
    // The vectors all hold different numbers, so a mix-up between velocity and acceleration, or
    // between linear and angular, would show. The exception is the gyro, which repeats the
    // translation.
    filter->state.speed = Eigen::Vector3d(0.1, 0.2, 0.3);
    filter->state.gyro = Eigen::Vector3d(1, 2, 3);
    filter->state.linAcc = Eigen::Vector3d(4, 5, 6);
    filter->state.angAcc = Eigen::Vector3d(7, 8, 9);
    filter->state.poseFrom = w::FromGyroFilter;
    // Three different values, so that the order in which they reach the filter can be checked.
    session.configuration.accelTranslation = 0.75;
    session.configuration.accelRotation = 0.25;
    session.configuration.extraPrediction = 0.01;

    const auto pose = session.getPose(0.5);
    ASSERT_NE(pose, nullptr);
    // The filter receives the requested prediction, then accelTranslation, accelRotation and
    // extraPrediction from the configuration.
    EXPECT_EQ(filter->asked, (std::array<double, 4>{0.5, 0.75, 0.25, 0.01}));
    EXPECT_EQ(pose->source, fq::Pose::FromLyapunov);  // whatever the filter kind
    // 42.7 loses its fraction on conversion to an integer; it is not rounded to 43.
    EXPECT_EQ(pose->confidence, 42);
    EXPECT_EQ(pose->tracking_state, 1);
    // The filter's own time is passed on unchanged; the prediction of 0.5 is reported in its own
    // field and not added here.
    EXPECT_EQ(pose->timestamp, 10.0);
    EXPECT_EQ(pose->translation, (Array3{{1, 2, 3}}));
    // A rotation about z has -sin in row 0, column 1, here about -0.2955. Stored by columns, index
    // 1 would hold +sin, so the sign tells the two layouts apart.
    EXPECT_NEAR(pose->rotation[1], -std::sin(0.3), 1e-15);  // row-major: R(0, 1)
    EXPECT_EQ(pose->linear_velocity, (Array3{{0.1, 0.2, 0.3}}));
    EXPECT_EQ(pose->angular_velocity, (Array3{{1, 2, 3}}));
    EXPECT_EQ(pose->linear_acceleration, (Array3{{4, 5, 6}}));
    EXPECT_EQ(pose->angular_acceleration, (Array3{{7, 8, 9}}));
    EXPECT_EQ(pose->prediction, 0.5);

    // A negative confidence turns the tracking state from 1 to 0, yet a pose is still returned.
    filter->state.confidence = -1.0;
    EXPECT_EQ(session.getPose(0.5)->tracking_state, 0);

    // Prediction is switched off before the query: the filter is asked for 0 and the pose reports
    // 0, although the caller passed 0.5.
    session.configuration.disablePrediction = true;
    EXPECT_EQ(session.getPose(0.5)->prediction, 0.0);
    EXPECT_EQ(filter->asked[0], 0.0);

    // The getter reads the clock somewhere between these two readings, so its value can be bounded
    // but not known exactly.
    const double before = w::now();
    const auto at = session.getPoseAt(before - 1.0);
    const double after = w::now();
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(filter->asked_at, before - 1.0);
    // The reported prediction is the requested time minus the current time. For a query one second
    // back it is at most -1, and lower by at most the time that passed between the two clock
    // readings; 1e-9 allows for rounding.
    EXPECT_LE(at->prediction, -1.0 + 1e-9);
    EXPECT_GE(at->prediction, before - 1.0 - after - 1e-9);
    EXPECT_EQ(at->source, fq::Pose::FromLyapunov);
    // getPoseAt() has a timing of its own, which the earlier getPose() calls have not touched.
    EXPECT_EQ(session.get_pose_at_timing.count(), 1u);
}

// Checks the statistics without a map and then with a small one. Without a map the numbers must be
// plain zeros and not the result of a division by zero.
TEST(SlamAlgo, MapStatistics) {
    SessionWithMap session;
    const fq::MapStat none = session.getMapStat(true);
    // `first` is 1 even when there is no map.
    EXPECT_EQ(none.first, 1);
    EXPECT_EQ(none.keyframes, 0);
    EXPECT_EQ(none.mean, 0);
    EXPECT_EQ(none.ratio_2d_3d, 0.0f);

    session.map = std::make_shared<Solution>();
    session.map->poses.resize(3);
    // 4 + 5 + 7 = 16 links over three keyframes; the sum is chosen not to divide evenly, so the
    // test shows how the mean is brought to an integer.
    session.map->keyframe_link_counts = {4, 5, 7};
    const fq::MapStat stat = session.getMapStat(true);
    EXPECT_EQ(stat.keyframes, 3);
    EXPECT_EQ(stat.mean, 5);  // 16 / 3 truncated
    // Narrowed to float like the stored field; compared as a double, the same ratio could differ
    // in its last digits.
    const float ratio = static_cast<float>(session.map->ratio_2d_3d());
    // NaN is not equal to itself, so a map whose ratio is undefined needs a check of its own;
    // EXPECT_EQ would fail even on matching results.
    if (std::isnan(ratio))
        EXPECT_TRUE(std::isnan(stat.ratio_2d_3d));
    else
        EXPECT_EQ(stat.ratio_2d_3d, ratio);
}

}  // namespace
