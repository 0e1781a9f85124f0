// The mixed-mode session on a test device and a scripted map module: records in, replies out,
// poses routed with and without a fusion filter, features, point matches, the map callback's
// cadence, the slow-reply watchdog, the status report and the single-use lifecycle.
#include "slam_api/src/mixed_mode_slam.h"

#include "slam/coordinator/simple_map.h"
#include "slam/features/points_matcher.h"
#include "slam/filters/async_fusion_filter.h"

#include "slam/map/solution.h"
#include "slam_api/include/fq/slam.h"
#include "slam_api/include/fq/slam_outputs.h"
#include "tests/session/host_slam_access.h"
#include "tests/session/mixed_mode_slam_access.h"
#include "tests/support/edge_records.h"
#include "tests/support/hang_guard.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_mixed_mode_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <sstream>
#include <streambuf>
#include <thread>

namespace {

using wq::test::EdgeDeviceRecord;
using wq::test::EdgeHostRecord;

// A map module that answers a known local base and grows its keyframes as a script says.
class ScriptedMapModule : public MapModule {
public:
    // Builds the one answer each update hands out: four points with identifiers 0 to 3, shared
    // between two cameras.
    ScriptedMapModule() {
        base.link_id = 3;
        for (int i = 0; i < 4; ++i) {
            // The x coordinate equals the point's index, so a test can tell from a reply which
            // point it is reading: point 3 comes back with x = 3.
            base.local_map.p3ds.emplace_back(float(i), 2.0f, 5.0f);
            base.local_map.i3ds.push_back(std::uint64_t(i));
            base.local_map.descriptors.emplace_back();
        }
        // The last two numbers of a range are its first index and its exclusive end: camera 0 has
        // points 0 and 1, camera 1 has points 2 and 3. The first test reads that final 4 back from
        // the reply.
        base.local_map.ranges = {{0, 0, 0, 2}, {0, 1, 2, 4}};
    }
    // Stands in for mapping: it counts the call, records what arrived, sets the keyframe count the
    // script asks for and refreshes the local base. Nothing is computed from the features.
    void update_map(const ResultLoc& r) override {
        // The count is read before it is raised, so the first update alone can block here. The
        // flag goes up before the wait, so a test that sees it knows a job is under way and stays
        // there until the future is ready.
        if (hold_first && updates == 0) {
            entered = true;
            hold_first->wait();
        }
        const std::size_t n = ++updates;
        // The state of a device record arrives as link_id: a record sent with state 4 leaves 4
        // here.
        seen_state = r.link_id;
        seen_time = r.pose.time;
        // Keyframes are counted by the size of poses, so resizing it is enough to make the map
        // grow. The poses themselves hold no meaningful values.
        map.poses.resize(keyframes_after(n));
        local_base = base;
        // The numbers change with each update: the first gives handle 0 and sequence 1, the second
        // 1 and 2. Tests use this to tell which update a reply came from.
        local_base.local_map.link_handle = n - 1;
        local_base.local_map.link_seq = n;
    }
    void optimize_map() override { ++optimisations; }
    const Solution& solution() const override { return map; }

    // Takes the number of the update, starting at 1, and returns the keyframe count after it. The
    // default keeps the map at zero keyframes, with which the map callback is never called.
    // Replace it before start, since updates call it during jobs.
    std::function<std::size_t(std::size_t)> keyframes_after = [](std::size_t) { return std::size_t(0); };
    LocalBase base;
    Solution map;
    // These counters and seen values are atomic because tests read them from their own thread
    // while a job may be writing them. The map and the base are plain members, so tests fill them
    // before start.
    std::atomic<std::size_t> updates{0};
    std::atomic<int> optimisations{0};
    std::atomic<std::uint32_t> seen_state{0};
    std::atomic<double> seen_time{0.0};
    // When set, the first update waits for it (entered tells it has begun).
    std::optional<std::shared_future<void>> hold_first;
    std::atomic<bool> entered{false};
};

// A recording filter whose published states the test chooses.
class PublishingFilter : public wq::test::RecordingFilter {
public:
    // Calls the registered callback directly on the test's thread, with a state the test has made
    // up. Without a callback it does nothing.
    void publish(const OutputState& s) {
        if (result_callback) result_callback(s);
    }
};

// Two cameras of 100 features each; the first `used` features matched to map points 0, 1, ...
EdgeDeviceRecord localised_record(int used, std::int32_t state = 3) {
    EdgeDeviceRecord r;
    r.stereo_calibration().nb_cameras(2).state(state).feature_range(0, 0, 100).feature_range(1, 100, 200);
    // The pixel identifies the feature: feature i is at (i + 1, 2i), so feature 6 has x = 7 and
    // feature 101 has x = 102.
    for (std::size_t i = 0; i < 200; ++i) r.keypoint(0, i, std::uint16_t(i + 1), std::uint16_t(2 * i));
    // Match k pairs map point k with feature k. The feature index counts through the whole list of
    // 200, not within one camera.
    for (int k = 0; k < used; ++k) r.used(std::size_t(k), k, k);
    // The matches are split in half between the cameras: with used = 12, matches 0 to 5 belong to
    // camera 0 and 6 to 11 to camera 1. The callers pass even numbers, so the halves are equal.
    r.used_range(0, 0, used / 2).used_range(1, used / 2, used).used_i3d_size(used);
    r.translation({1, 2, 3});
    return r;
}

// A session wired to a test device, a scripted module and a recording filter. The member order
// matters: the session comes last, so it is built after the device it refers to and destroyed
// before the device, the module and the filter pointer.
struct Mixed {
    explicit Mixed(std::shared_ptr<fq::CalibrationModels> calibration = wq::test::session_calibration())
        : device(std::move(calibration)),
          slam(
              device, [this](std::shared_ptr<CalibrationXModel>) { return std::shared_ptr<MapModule>(module); },
              [this](int, fq::SlamDevice&, const Config&) {
                  // The session will own the filter, so its address is noted before ownership
                  // moves away. The pointer stays null when start asks for no filter, and it must
                  // not be used once the session has let the filter go.
                  auto f = std::make_unique<PublishingFilter>();
                  filter = f.get();
                  return std::unique_ptr<w::Filter>(std::move(f));
              }) {}

    // Returns once the reply is there and the job worker is idle, so results of the job can be
    // read next. A fatal assertion inside the helper ends the helper alone; the calling test
    // carries on with its next line.
    void exchange(const EdgeDeviceRecord& r, double time_s) { wq::test::exchange_record(device, slam, r.bytes, time_s); }

    wq::test::TestMixedModeDevice device;
    std::shared_ptr<ScriptedMapModule> module = std::make_shared<ScriptedMapModule>();
    PublishingFilter* filter = nullptr;
    fq::MixedModeSlam slam;
};

// Fusion is on in a default configuration, so tests that want the device's poses passed on
// directly, or no filter at all, must turn it off.
fq::SlamConfiguration without_filter() {
    fq::SlamConfiguration c;
    c.useFusionFilter = false;
    return c;
}

TEST(MixedModeSlam, OneReplyPerAcceptedRecord) {
    Mixed m;
    ASSERT_TRUE(m.slam.start(without_filter()));
    EXPECT_TRUE(m.slam.isRunning());
    {
        wq::test::SlamConsoleCapture errors(fq::log::ERROR);
        // One byte too short and one too long: a record must be exactly 74872 bytes. deliver still
        // returns true, because it tells that an input was connected and not that the record was
        // accepted.
        for (const std::size_t size : {std::size_t(74871), std::size_t(74873)})
            ASSERT_TRUE(m.device.deliver(std::vector<std::uint8_t>(size, 0), 1.0));
        EdgeDeviceRecord bad = localised_record(10);
        // The record has room for 768 features, so an end of 769 is one past what it can hold.
        bad.feature_range(1, 100, 769);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(m.device.deliver(bad.bytes, 1.0));
        EXPECT_NE(testing::internal::GetCapturedStdout().find(" DataFromDevice: Features range skipped:  100 ,  769"),
                  std::string::npos);
        const std::string err = errors.text();
        std::size_t size_lines = 0;
        // Counts the occurrences of the message. Stepping one character on after each hit keeps
        // find from returning the same place again.
        for (std::size_t at = 0; (at = err.find("RawDataFromDevice size does not match buffer size", at)) != std::string::npos; ++at)
            ++size_lines;
        EXPECT_EQ(size_lines, 2u) << err;
        EXPECT_NE(err.find("record dropped"), std::string::npos) << err;
    }
    // State 4 and time 7.25 occur in none of the rejected records, so finding them in the module
    // shows which record got through.
    m.exchange(localised_record(10, 4), 7.25);
    // Only the good record reached the map, with the buffer's time.
    EXPECT_EQ(m.module->updates.load(), 1u);
    EXPECT_EQ(m.module->seen_state.load(), 4u);
    EXPECT_EQ(m.module->seen_time.load(), 7.25);
    // Four records were delivered and one was answered: dropped records get no reply.
    ASSERT_EQ(m.device.reply_count(), 1u);
    const auto [bytes, size] = m.device.reply(0);
    ASSERT_EQ(size, 110704u);
    const EdgeHostRecord reply(reinterpret_cast<const std::uint8_t*>(bytes.get()));
    // This matches the link_id of the scripted base, 3, and not the state 4 that the device sent.
    EXPECT_EQ(reply.state(), 3u);
    EXPECT_EQ(reply.id_first(), 1u);
    EXPECT_EQ(reply.id_second(), 0u);
    EXPECT_EQ(reply.nb_points(), 4u);
    EXPECT_EQ(reply.point(false, 3, 0), 3.0f);
    EXPECT_EQ(reply.range(false, 1, 1), 4u);
}

TEST(MixedModeSlam, RecordsArrivingDuringAJobEachGetTheirReplyInOrder) {
    Mixed m;
    std::promise<void> gate;
    // Set before start, since the worker looks at it in its first update. The shared future
    // becomes ready when the gate's value is set.
    m.module->hold_first = gate.get_future().share();
    ASSERT_TRUE(m.slam.start(without_filter()));
    ASSERT_TRUE(m.device.deliver(localised_record(4).bytes, 1.0));
    // Waiting until the first update has begun ensures that the next three records arrive while a
    // job is running. Without it they might be handled one by one and the test would not exercise
    // the queue.
    ASSERT_TRUE(wq::test::eventually([&] { return m.module->entered.load(); }));
    for (int k = 2; k <= 4; ++k) ASSERT_TRUE(m.device.deliver(localised_record(4).bytes, double(k)));
    gate.set_value();
    // No fifth record comes: the three waiting ones must still be answered.
    ASSERT_TRUE(m.device.wait_replies(4)) << m.device.reply_count();
    // The module keeps the time of its latest update, so 4.0 shows that the last record delivered
    // was also the last processed.
    EXPECT_EQ(m.module->seen_time.load(), 4.0);
    for (std::size_t k = 0; k < 4; ++k) {
        const auto [bytes, size] = m.device.reply(k);
        ASSERT_EQ(size, 110704u);
        // Identifiers 1 to 4 in turn show that each record had an update of its own. Waiting
        // records merged into one job would repeat or skip numbers.
        EXPECT_EQ(EdgeHostRecord(reinterpret_cast<const std::uint8_t*>(bytes.get())).id_first(), k + 1) << k;
    }
    m.slam.stop();
}

// The default configuration asks filter kind 0: the session's own factory builds the asynchronous
// Lyapunov service for it, which runs until the stop.
TEST(MixedModeSlam, DefaultConfigurationFusesWithTheLyapunovService) {
    wq::test::TestMixedModeDevice device(wq::test::session_calibration());
    int kind = -1;
    bool service = false;
    fq::MixedModeSlam slam(device, [](std::shared_ptr<CalibrationXModel>) { return std::make_shared<ScriptedMapModule>(); },
                           [&](int type, fq::SlamDevice& d, const Config& config) {
                               // Wraps the session's own factory to note what it was asked for and
                               // what it built, then hands the filter on unchanged.
                               auto f = fq::make_fusion_filter(type, d, config);
                               kind = type;
                               service = dynamic_cast<w::AsyncFusionFilter*>(f.get()) != nullptr;
                               return f;
                           });
    ASSERT_TRUE(slam.start(fq::SlamConfiguration()));
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(service);
    auto sample = std::make_shared<fq::Imu>();
    sample->timestamp = 3.4;
    EXPECT_TRUE(device.imuInput(sample));  // the device's IMU samples reach the service
    EXPECT_TRUE(slam.stop());
}

TEST(MixedModeSlam, PosesWithAndWithoutTheFusionFilter) {
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused);
        Mixed m;
        std::mutex mutex;
        std::vector<std::shared_ptr<fq::Pose>> any, stereo;
        // Registered without a source, this callback receives the session's output pose: the
        // filter's when there is one, otherwise the device's.
        m.slam.onPose([&](std::shared_ptr<fq::Pose> p) {
            std::lock_guard<std::mutex> lock(mutex);
            any.push_back(p);
        });
        // Asking for the stereo source gives the device's pose in both cases, so the two lists
        // show how the poses are routed.
        m.slam.onPose(
            [&](std::shared_ptr<fq::Pose> p) {
                std::lock_guard<std::mutex> lock(mutex);
                stereo.push_back(p);
            },
            fq::Pose::FromStereo);
        fq::SlamConfiguration c = without_filter();
        c.useFusionFilter = fused;
        ASSERT_TRUE(m.slam.start(c));
        ASSERT_EQ(m.filter != nullptr, fused);
        // The device's IMU samples reach the filter only when there is one.
        auto sample = std::make_shared<fq::Imu>();
        sample->timestamp = 3.4;
        // The return value tells whether anyone takes the samples, so without a filter it must be
        // false.
        EXPECT_EQ(m.device.imuInput(sample), fused);
        if (fused) {
            m.device.imuInput(nullptr);  // an empty sample is skipped
            EXPECT_EQ(m.filter->imus.load(), 1);
        }
        m.exchange(localised_record(60), 3.5);
        if (fused) {
            EXPECT_EQ(m.filter->poses.load(), 1);  // the localised device pose fed the filter
            w::Filter::OutputState state;
            state.pose.time = 3.6;
            // Chosen to differ from the record's translation (1, 2, 3), so a filter pose cannot be
            // mistaken for the device's.
            state.pose.t = Eigen::Vector3d(9, 9, 9);
            state.confidence = 55.7;
            state.poseFrom = w::FromLyapunovFilter;
            m.filter->publish(state);
        }
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(stereo.size(), 1u);
        EXPECT_EQ(stereo[0]->source, fq::Pose::FromStereo);
        EXPECT_EQ(stereo[0]->timestamp, 3.5);
        EXPECT_EQ(stereo[0]->translation[2], 3.0);
        EXPECT_EQ(stereo[0]->confidence, 40);  // 60 used points − 20
        EXPECT_TRUE(stereo[0]->localized);
        // With fusion, the device's pose must not reach this list as well, or it would hold two
        // entries.
        ASSERT_EQ(any.size(), 1u);
        if (fused) {
            EXPECT_EQ(any[0]->source, fq::Pose::FromLyapunov);
            EXPECT_EQ(any[0]->translation[0], 9.0);
            // 55.7 is truncated to 55; rounding would have given 56.
            EXPECT_EQ(any[0]->confidence, 55);
        } else {
            // Compares pointers: both callbacks get the same pose object, not equal copies.
            EXPECT_EQ(any[0], stereo[0]);
        }
    }
}

TEST(MixedModeSlam, FeaturesAndPointMatches) {
    Mixed m;
    m.module->map.p3ds.resize(10, Eigen::Vector3d(1, 2, 3));
    std::shared_ptr<fq::Detections> features;
    std::shared_ptr<fq::PointMatches> matches;
    m.slam.onFeatures([&](std::shared_ptr<fq::Detections> d) { features = d; });
    m.slam.onPointMatches([&](std::shared_ptr<fq::PointMatches> p) { matches = p; });
    ASSERT_TRUE(m.slam.start(without_filter()));
    EdgeDeviceRecord r = localised_record(12);  // identifiers 0-11, the map has 10 points
    // Feature 101 is the second one of camera 1, whose range starts at 100. The three values test
    // full scale in both directions and a small one: 100 / 32767 is about 0.003.
    r.descriptor(0, 101, {32767, -32767, 100});
    wq::test::SlamConsoleCapture errors(fq::log::ERROR);
    m.exchange(r, 1.0);
    ASSERT_TRUE(features);
    ASSERT_EQ(features->detections.size(), 2u);
    EXPECT_EQ(features->detections[1].points.size(), 100u);
    EXPECT_EQ(features->detections[1].points[1][0], 102.0f);
    // Camera 0-1 descriptors are scaled to ±1 on decoding, then truncated.
    EXPECT_EQ(features->detections[1].descriptors[1][0], 1);
    EXPECT_EQ(features->detections[1].descriptors[1][1], -1);
    EXPECT_EQ(features->detections[1].descriptors[1][2], 0);
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->matches.size(), 2u);
    EXPECT_EQ(matches->matches[0].size(), 6u);
    EXPECT_EQ(matches->matches[1].size(), 4u);  // points 10 and 11 are not in the map
    // Match 6 is the first of camera 1's half. Its pixel comes from feature 6, at x = 7, and its
    // position from the map point, whose z is 3.
    EXPECT_EQ(matches->matches[1][0].id, 6u);
    EXPECT_EQ(matches->matches[1][0].p2d[0], 7.0f);
    EXPECT_EQ(matches->matches[1][0].p3d[2], 3.0);
    EXPECT_NE(errors.text().find("left out 2 point match(es)"), std::string::npos);
}

// The host's map module keeps the copy it works on, for the round trip below.
class WatchedMap : public SimpleMap {
public:
    using SimpleMap::SimpleMap;
    void update_map(const ResultLoc& r) override {
        // Keeps the copy that check_input makes, which the test below expects in row order, and
        // then runs the real update on the record as it came.
        seen = check_input(r, false);
        SimpleMap::update_map(r);
    }
    // Written during a job without a lock, so the test reads it after stopping the session.
    ResultLoc seen;
};

// A device sends its features bottom-up with matches naming them by its own indices. The host's map
// works on them by row with each match naming the same feature, while everything the session hands
// back speaks in the device's order: the features as sent, and each point match at the pixel of
// the feature the device named.
TEST(MixedModeSlam, DeviceIndicesSurviveTheHostsRowOrder) {
    wq::test::TestMixedModeDevice device(wq::test::session_calibration());
    std::shared_ptr<WatchedMap> module;
    fq::MixedModeSlam slam(device, [&](std::shared_ptr<CalibrationXModel> c) {
        module = std::make_shared<WatchedMap>(SimpleMap::make_config(c));
        // Points for the matches to name.
        module->get_mapping()->apply_on_solution([](Solution& map) { map.p3ds.resize(40, Eigen::Vector3d(1, 2, 3)); });
        return std::shared_ptr<MapModule>(module);
    });
    std::shared_ptr<fq::Detections> features;
    std::shared_ptr<fq::PointMatches> matches;
    slam.onFeatures([&](std::shared_ptr<fq::Detections> d) { features = d; });
    slam.onPointMatches([&](std::shared_ptr<fq::PointMatches> p) { matches = p; });
    ASSERT_TRUE(slam.start(without_filter()));

    // Feature i at (i % 50 + 1, 400 - 2i): rows fall along the list. Match k names feature 7k + 3.
    EdgeDeviceRecord r;
    r.stereo_calibration().nb_cameras(2).state(3).feature_range(0, 0, 100).feature_range(1, 100, 200);
    auto pixel = [](std::size_t i) { return Eigen::Vector2f(float(i % 50 + 1), float(400 - 2 * i)); };
    for (std::size_t i = 0; i < 200; ++i) {
        r.keypoint(0, i, std::uint16_t(pixel(i).x()), std::uint16_t(pixel(i).y()));
        // The first descriptor value is different for each feature, which lets the test check that
        // descriptors move together with their pixels when the rows are sorted.
        r.descriptor(0, i, {std::int16_t(100 + i), 7});
    }
    const int used = 28;
    // Match 13 names feature 94 and match 14 names feature 101, so splitting the matches at 14
    // agrees with the camera boundary at feature 100. Match 27 names feature 192, still within the
    // 200.
    auto feature = [](int k) { return std::size_t(7 * k + 3); };
    for (int k = 0; k < used; ++k) r.used(std::size_t(k), k, std::int32_t(feature(k)));
    r.used_range(0, 0, 14).used_range(1, 14, used).used_i3d_size(used);
    wq::test::exchange_record(device, slam, r.bytes, 1.0);
    slam.stop();

    const ResultLoc& seen = module->seen;
    ASSERT_EQ(seen.ranges.size(), 2u);
    // Each camera's features are sorted within their own range; the order does not run across the
    // boundary.
    for (const w::Range& range : seen.ranges) EXPECT_TRUE(w::sorted_by_row(seen.p2ds, range.first, range.end));
    ASSERT_EQ(seen.i2ds.size(), std::size_t(used));
    for (int k = 0; k < used; ++k) {
        // The index has changed with the sorting, but following it must lead to the pixel of the
        // feature the device named.
        EXPECT_TRUE(seen.p2ds[seen.i2ds[std::size_t(k)]] == pixel(feature(k))) << k;
        EXPECT_EQ(seen.descriptors[seen.i2ds[std::size_t(k)]].values[0], float(100 + feature(k)) / 32767.0f) << k;
    }

    ASSERT_TRUE(features);
    ASSERT_EQ(features->detections.size(), 2u);
    for (std::size_t i = 0; i < 200; ++i) {
        const auto& p = features->detections[i / 100].points[i % 100];
        EXPECT_EQ(Eigen::Vector2f(p[0], p[1]), pixel(i)) << i;
    }
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->matches.size(), 2u);
    ASSERT_EQ(matches->matches[0].size() + matches->matches[1].size(), std::size_t(used));
    for (int k = 0; k < used; ++k) {
        const auto& t = matches->matches[k < 14 ? 0 : 1][std::size_t(k < 14 ? k : k - 14)];
        EXPECT_EQ(t.id, std::uint32_t(k));
        EXPECT_EQ(Eigen::Vector2f(t.p2d[0], t.p2d[1]), pixel(feature(k))) << k;
    }
}

TEST(MixedModeSlam, MapCallbackCadenceOver250Jobs) {
    struct Case {
        const char* what;
        std::function<std::size_t(std::size_t)> keyframes_after;
        int calls;
    };
    // In the third row the map goes from 1 to 50 keyframes between jobs 1 and 101, so a second
    // call follows; at job 201 it still has 50 and there is no third. In the second row nothing
    // changes after job 1.
    const Case cases[] = {
        {"a keyframe per job", [](std::size_t n) { return n; }, 3},       // jobs 1, 101 and 201
        {"one keyframe from job 1 on", [](std::size_t) { return std::size_t(1); }, 1},
        {"keyframes stop at 50", [](std::size_t n) { return std::min<std::size_t>(n, 50); }, 2},  // jobs 1, 101
        {"no keyframe", [](std::size_t) { return std::size_t(0); }, 0},
    };
    const EdgeDeviceRecord r = localised_record(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mixed m;
        m.module->keyframes_after = c.keyframes_after;
        std::atomic<int> calls{0};
        m.slam.onMap([&](std::shared_ptr<fq::Map>) { ++calls; });
        ASSERT_TRUE(m.slam.start(without_filter()));
        // Each exchange waits for its job to end, so the 250 records make 250 separate jobs and
        // the job numbers in the table hold.
        for (int job = 0; job < 250; ++job) m.exchange(r, 1.0 + job);
        EXPECT_EQ(calls.load(), c.calls);
        // The map grew on a job: the module was optimised after it.
        EXPECT_EQ(m.module->optimisations.load(), int(std::min<std::size_t>(c.keyframes_after(250), 250)));
    }
}

TEST(MixedModeSlam, MapPointsNeedThreeObservationsOrOnePerKeyframe) {
    for (const std::size_t keyframes : {std::size_t(1), std::size_t(3), std::size_t(5)}) {
        SCOPED_TRACE(keyframes);
        Mixed m;
        m.module->keyframes_after = [keyframes](std::size_t) { return keyframes; };
        // Points seen 0, 1, 2, 3 and 4 times.
        for (int i = 0; i < 5; ++i) {
            m.module->map.p3ds.emplace_back(i, 0, 0);
            // Makes a list of i zeros. Its length is the number of observations; the values do not
            // matter here.
            m.module->map.i3d_to_i2d.emplace_back(std::size_t(i), 0);
        }
        std::shared_ptr<fq::Map> map;
        m.slam.onMap([&](std::shared_ptr<fq::Map> out) { map = out; });
        ASSERT_TRUE(m.slam.start(without_filter()));
        m.exchange(localised_record(4), 1.0);
        ASSERT_TRUE(map);
        // The threshold is the smaller of 3 and the keyframe count. With one keyframe, the points
        // seen 1 to 4 times pass; with three or five, those seen 3 and 4 times do.
        ASSERT_EQ(map->points.size(), keyframes == 1 ? 4u : 2u);
        // Each point's x is its observation count, so the first point shows where the cut was
        // made.
        EXPECT_EQ(map->points[0][0], keyframes == 1 ? 1.0 : 3.0);
    }
}

TEST(MixedModeSlam, SlowRepliesAreReportedByTheWatchdog) {
    struct Case {
        double delay_s;
        bool warned;
    };
    // One delay on each side of the watchdog's limit: the warning must appear for 0.3 s and stay
    // away for 0.05 s.
    for (const Case c : {Case{0.3, true}, Case{0.05, false}}) {
        SCOPED_TRACE(c.delay_s);
        Mixed m;
        ASSERT_TRUE(m.slam.start(without_filter()));
        m.device.reply_delay_s = c.delay_s;
        wq::test::SlamConsoleCapture warnings(fq::log::WARNING);
        m.exchange(localised_record(4), 1.0);
        m.slam.stop();
        const std::string text = warnings.text();
        EXPECT_EQ(text.find(" Warning: VSC send takes more than ") != std::string::npos, c.warned) << text;
    }
}

TEST(MixedModeSlam, StatusReportOnACallbackRegisteredAfterConstruction) {
    Mixed m;
    std::mutex mutex;
    std::condition_variable got;
    std::string report;
    m.slam.onLogStatus(
        [&](std::string text) {
            std::lock_guard<std::mutex> lock(mutex);
            report = text;
            got.notify_all();
        },
        0.05);
    ASSERT_TRUE(m.slam.start(without_filter()));
    // A job has to finish first, so that the console has the status text of a last job to print.
    m.exchange(localised_record(4), 1.0);
    testing::internal::CaptureStdout();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Reports may have come before the capture began. Clearing the text makes the wait below
        // end on a newer one, whose console output is captured.
        report.clear();
        ASSERT_TRUE(got.wait_for(lock, std::chrono::seconds(10), [&] { return !report.empty(); }));
    }
    m.slam.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("Edge"), std::string::npos) << report;
    // The console gets the report and the last job's status text.
    EXPECT_NE(out.find("| SLAM status=  chépo\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HostMapping"), std::string::npos) << out;
}

// The status loop reads the period each pass while the application sets it again (thread pass).
TEST(MixedModeSlam, StatusPeriodSetWhileTheStatusLoopRuns) {
    Mixed m;
    std::atomic<int> reports{0};
    m.slam.onLogStatus([&](std::string) { ++reports; }, 0.001);
    ASSERT_TRUE(m.slam.start(without_filter()));
    testing::internal::CaptureStdout();
    int i = 0;
    const bool reported = wq::test::eventually([&] {
        // The period cycles through 1, 2 and 3 ms, and the callback is replaced each time too,
        // while the loop is using both.
        m.slam.onLogStatus([&](std::string) { ++reports; }, 0.001 * (1 + i % 3));
        // The counter is raised first, so it advances on each pass whatever the reports do. Asking
        // for 200 settings as well as two reports ensures that the loop really ran while the
        // period was changing.
        return ++i >= 200 && reports.load() >= 2;
    });
    m.slam.stop();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reported);
}

TEST(MixedModeSlam, StartRefusals) {
    Mixed m;
    fq::SlamConfiguration tags = without_filter();
    tags.tags["25h9"].push_back({1, 0.1});
    EXPECT_THROW(
        {
            try {
                m.slam.start(tags);
            } catch (const std::runtime_error& e) {
                // The message is checked here and the exception is thrown again, because
                // EXPECT_THROW must still see it leave the block.
                EXPECT_STREQ(e.what(), "Only tag family supported: 36h11,41h12");
                throw;
            }
        },
        std::runtime_error);

    std::stringbuf map("map bytes");
    wq::test::SlamConsoleCapture errors(fq::log::ERROR);
    // An initial map is refused by returning false with a logged error, unlike the unsupported tag
    // family, which throws.
    EXPECT_FALSE(m.slam.start(without_filter(), &map));
    EXPECT_NE(errors.text().find(" MIXED CSLAM NOT EFFECTIVE"), std::string::npos);
    EXPECT_FALSE(m.slam.isRunning());
}

TEST(MixedModeSlam, DeviceWithoutCalibration) {
    // Capturing starts before the session is built, so anything logged by its constructor is
    // included.
    wq::test::SlamConsoleCapture errors(fq::log::ERROR);
    Mixed m(nullptr);
    // The session takes the device's buffers from construction on, so the delivery succeeds before
    // start; the record is then dropped and never answered.
    ASSERT_TRUE(m.device.deliver(localised_record(4).bytes, 1.0));
    EXPECT_FALSE(m.slam.start(without_filter()));
    const std::string text = errors.text();
    EXPECT_NE(text.find("SlamDevice does not have a valid fisheyeCalibration"), std::string::npos);
    EXPECT_NE(text.find("buffer dropped"), std::string::npos);
    EXPECT_EQ(m.device.reply_count(), 0u);
}

TEST(MixedModeSlam, SingleUseAndIndependentMapCopies) {
    Mixed m;
    m.module->map.p3ds.emplace_back(1, 2, 3);
    ASSERT_TRUE(m.slam.start(without_filter()));
    std::shared_ptr<Solution> copy = m.slam.getSolution(false);
    ASSERT_EQ(copy->p3ds.size(), 1u);
    // Changes the copy and then looks at the module's own map: getSolution must not share its
    // points with the caller.
    copy->p3ds[0].x() = 100;
    EXPECT_EQ(m.module->map.p3ds[0].x(), 1.0);

    EXPECT_TRUE(m.slam.stop());
    EXPECT_FALSE(m.slam.isRunning());
    // The device's inputs are free again.
    EXPECT_FALSE(m.device.deliver(localised_record(4).bytes, 1.0));
    wq::test::SlamConsoleCapture errors(fq::log::ERROR);
    // Refused with false and a log message rather than an exception; using the device again takes
    // a new session.
    EXPECT_FALSE(m.slam.start(without_filter()));
    EXPECT_NE(errors.text().find("MixedModeSlam: a stopped session cannot be started again"), std::string::npos);
    EXPECT_FALSE(m.slam.isRunning());
}

TEST(MixedModeSlam, FacadeOnAMixedModeDevice) {
    wq::test::TestMixedModeDevice device(wq::test::session_calibration());
    {
        fq::Slam slam(device);
        EXPECT_TRUE(static_cast<bool>(device.edgeBufferInput));
        EXPECT_TRUE(slam.start(without_filter()));
        EXPECT_TRUE(slam.isRunning());
    }
    // The facade was destroyed without a call to stop, and its destructor must still disconnect
    // the input. Otherwise the device would keep a callback into an object that no longer exists.
    EXPECT_FALSE(static_cast<bool>(device.edgeBufferInput));
}

}  // namespace
