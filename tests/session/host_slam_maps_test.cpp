// The host session's map operations on a session started without data, with a built map put into
// its engine: save and copy, the CSLAM switch protocol, map sharing, the map output to onMap.
#include "slam_api/src/slam_host_mode/host_slam.h"

#include "slam/frontend/front_end.h"
#include "slam/map/map_file.h"
#include "slam/map/solution.h"
#include "tests/session/host_slam_access.h"
#include "tests/support/hang_guard.h"
#include "tests/support/map_builder.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_slam_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using Access = fq::HostSlamTestAccess;

// Maps from here carry the same uuid whatever their size, so the uuid tells a built map from an
// empty one but not one small map from another. Tests that must tell two apart use different
// keyframe counts (3, 4 or 5) or set a quality.
Solution small_map(int keyframes = 4) {
    wq::test::MapBuilderOptions options;
    options.keyframes = keyframes;
    options.points = 120;
    Solution map = wq::test::build_map(options);
    map.map_version.uuid = {0xabc, 0xdef};
    return map;
}

fq::SlamConfiguration base() {
    fq::SlamConfiguration c;
    c.filterType = 1;
    return c;
}

// Member order matters: the device is built before slam, which takes it in its constructor, and is
// destroyed after it. The constructor body runs once both exist, so the calibration reaches the
// device after HostSlam is constructed but before any start.
struct Session {
    Session() { device.set_fisheyes(wq::test::session_calibration()); }
    wq::test::TestSlamDevice device;
    fq::HostSlam slam{device};

    // Started on the map (the engine localises on it and keeps it; a plain start's first loop
    // pass would clear a map put in at once).
    void start_with(const Solution& map) {
        // The cast is there because serialize_to_string takes a non-const reference. The buffer
        // dies when this method returns, so start has to be finished with it by then.
        std::stringbuf buffer(serialize_to_string(const_cast<Solution&>(map)));
        // A failed ASSERT leaves this helper, not the test that called it; the test goes on with a
        // session that did not start as planned.
        ASSERT_TRUE(slam.start(base(), &buffer));
        ASSERT_EQ(slam.getSolution(false)->poses.size(), map.poses.size());
    }
    // The engine's map itself (or the map stop kept): only while no SLAM thread runs.
    Solution& engine_map() { return Access::engine_map(slam); }
};

// Waits until pred holds (the SLAM thread's restart, a worker's delivery).
template <typename Pred>
bool eventually(Pred pred) {
    // The steady clock keeps the deadline independent of changes to the system time. pred is tried
    // before the deadline is looked at, so a condition that already holds returns at once. It runs
    // on the calling thread about every 2 ms, so it should be cheap and free of side effects.
    const auto deadline = std::chrono::steady_clock::now() + wq::test::kHangGuard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Records done calls made on any thread.
struct Done {
    // Guards calls, which a SLAM or worker thread may fill while the test waits. The callables
    // from two() and one() hold a pointer to this object, so it has to outlive the last call made
    // through them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> calls;
    std::function<void(int, int)> two() {
        return [this](int status, int quality) { record(status, quality); };
    }
    std::function<void(int)> one() {
        // -1000 fills the second place as a marker, so a test can see that the callback was given
        // one number and not a status and a quality.
        return [this](int value) { record(value, -1000); };
    }
    // Calls are appended, not overwritten, so a test can also check that done was called exactly
    // once.
    void record(int a, int b) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(a, b);
        changed.notify_all();
    }
    // Returns the first recorded call without removing it, or nullopt when none came within the
    // guard time. The predicate covers a call recorded before the wait began as well as spurious
    // wakeups.
    std::optional<std::pair<int, int>> wait() {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, wq::test::kHangGuard, [this] { return !calls.empty(); })) return std::nullopt;
        return calls.front();
    }
};

// A buffer that refuses every byte.
struct FailingBuffer : std::streambuf {
    // The base class has no put area, so each character written lands here and is answered with
    // end of file; a block write stores nothing either.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// Sizes are asserted before the element loops, which index both maps with one counter and would
// run past the shorter one otherwise. Elements use EXPECT, so one run lists every difference.
void expect_same_map(const Solution& a, const Solution& b) {
    ASSERT_EQ(a.poses.size(), b.poses.size());
    for (std::size_t k = 0; k < a.poses.size(); ++k) EXPECT_EQ(a.poses[k], b.poses[k]) << "pose " << k;
    ASSERT_EQ(a.p3ds.size(), b.p3ds.size());
    for (std::size_t i = 0; i < a.p3ds.size(); ++i) EXPECT_EQ(a.p3ds[i], b.p3ds[i]) << "point " << i;
    ASSERT_EQ(a.p2ds.size(), b.p2ds.size());
    for (std::size_t i = 0; i < a.p2ds.size(); ++i) EXPECT_EQ(a.p2ds[i], b.p2ds[i]) << "observation " << i;
    EXPECT_EQ(a.i2d_to_i3d, b.i2d_to_i3d);
    EXPECT_EQ(a.i3d_to_i2d, b.i3d_to_i2d);
    ASSERT_EQ(a.ranges.size(), b.ranges.size());
    for (std::size_t i = 0; i < a.ranges.size(); ++i) {
        EXPECT_EQ(a.ranges[i].first, b.ranges[i].first);
        EXPECT_EQ(a.ranges[i].end, b.ranges[i].end);
        EXPECT_EQ(a.ranges[i].camera, b.ranges[i].camera);
        EXPECT_EQ(a.ranges[i].pose, b.ranges[i].pose);
    }
    ASSERT_EQ(a.descriptors.size(), b.descriptors.size());
    for (std::size_t i = 0; i < a.descriptors.size(); ++i)
        EXPECT_EQ(0, std::memcmp(&a.descriptors[i], &b.descriptors[i], sizeof(a.descriptors[i]))) << i;
    // Cameras are compared by count alone, unlike the poses, points and observations above.
    EXPECT_EQ(a.cameras.size(), b.cameras.size());
    EXPECT_EQ(a.map_version.uuid, b.map_version.uuid);
}

// Three views of one map have to agree: the bytes of saveMap read back, the copy from getSolution,
// and the engine's own map. The last may be touched only once no SLAM thread runs, hence the stop
// before the final comparison.
TEST(HostSlamMaps, SaveMapWritesTheEngineMap) {
    Session s;
    s.start_with(small_map());
    std::stringstream stream;
    ASSERT_TRUE(s.slam.saveMap(stream.rdbuf(), false));
    const std::shared_ptr<Solution> copy = s.slam.getSolution(false);
    ASSERT_TRUE(copy);
    Solution back;
    parse_solution_from_buf(stream.rdbuf(), back);
    expect_same_map(back, *copy);
    s.slam.stop();  // the engine ends, its map stays
    expect_same_map(*copy, s.engine_map());
}

// saveMap has to return false for three different reasons: no engine yet, a null buffer, and a
// buffer that takes no bytes. The inner scope ends the never started session before the started
// one is built.
TEST(HostSlamMaps, SaveMapRefusals) {
    {
        wq::test::TestSlamDevice device;
        fq::HostSlam never_started(device);
        std::stringbuf buffer;
        EXPECT_FALSE(never_started.saveMap(&buffer, false));
        EXPECT_FALSE(never_started.getSolution(false));
    }
    Session s;
    s.start_with(small_map());
    EXPECT_FALSE(s.slam.saveMap(nullptr, false));
    FailingBuffer failing;
    // Capturing begins after the null buffer case, so the message found below comes from the
    // failing write.
    wq::test::SlamConsoleCapture capture(fq::log::ERROR);
    EXPECT_FALSE(s.slam.saveMap(&failing, false));
    EXPECT_NE(capture.text().find("Saving Last map failed for some reasons"), std::string::npos);
}

// A one-keyframe map gets only the end of the loop closure: one progress line, (10, 10).
TEST(HostSlamMaps, SaveWithLoopClosureLogsItsProgress) {
    Session s;
    s.start_with(small_map(1));
    std::stringbuf buffer;
    wq::test::SlamConsoleCapture capture(fq::log::INFO);
    ASSERT_TRUE(s.slam.saveMap(&buffer, true));
    const std::string text = capture.text();
    std::size_t lines = 0;
    // Each hit is stored in at, and the ++at steps one past its start, so the next search cannot
    // find the same line again.
    for (std::size_t at = 0; (at = text.find("Save loop progress ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_NE(text.find("Save loop progress 10 / 10"), std::string::npos) << text;
}

TEST(HostSlamMaps, StopSlamAndSaveMapOutputsTwiceOnTheCallersThread) {
    Session s;
    s.start_with(small_map());
    std::vector<std::thread::id> threads;
    std::vector<std::size_t> keyframes;
    // The vectors are filled without a lock. That fits what the test expects, namely that both
    // calls come on this very thread from within stopSlamAndSaveMap.
    s.slam.onMap([&](std::shared_ptr<fq::Map> map) {
        threads.push_back(std::this_thread::get_id());
        keyframes.push_back(map->keyframes.size());
    });
    std::stringstream stream;
    ASSERT_TRUE(s.slam.stopSlamAndSaveMap(stream.rdbuf()));
    // Comparing whole vectors checks the number of calls and the thread of each in one go: exactly
    // two entries, both this thread's id.
    EXPECT_EQ(threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
    EXPECT_EQ(keyframes.size(), 2u);
    EXPECT_TRUE(s.slam.isRunning());  // the loop closure step marks the session running
    Solution back;
    parse_solution_from_buf(stream.rdbuf(), back);
    // The engine map is read before stop, although isRunning has just said true. This relies on
    // stopSlamAndSaveMap having ended the SLAM thread while the running mark was set again.
    EXPECT_EQ(back.poses.size(), s.engine_map().poses.size());
    s.slam.stop();
    EXPECT_FALSE(s.slam.isRunning());

    wq::test::TestSlamDevice device;
    fq::HostSlam never_started(device);
    wq::test::SlamConsoleCapture capture(fq::log::ERROR);
    EXPECT_FALSE(never_started.stopSlamAndSaveMap(stream.rdbuf()));
    EXPECT_NE(capture.text().find(" algo not defined "), std::string::npos);
}

// Every tenth byte of a saved map flipped.
std::string corrupt(std::string bytes) {
    // The first byte is hit too, so the damage starts at the very beginning; 25 bytes would change
    // at 0, 10 and 20. The length stays the same and the caller's string is untouched, since bytes
    // is a copy.
    for (std::size_t i = 0; i < bytes.size(); i += 10) bytes[i] = static_cast<char>(~bytes[i]);
    return bytes;
}

enum class Op { SWITCH, SAVE_SWITCH, LOAD_SWITCH };
enum class Buffer { NONE, GOOD, CORRUPT, FAILING };

// One row of the switch table. A save that fails is reported with -1 but the switch still happens,
// while a load that fails (-1 without a buffer, -2 for unreadable bytes) leaves the session
// mapping as before.
struct SwitchCase {
    const char* name;
    Op op;
    Buffer buffer;
    int status;     // the done's status (switchToCSlam: not passed)
    bool switches;  // the SLAM thread restarts in CSLAM on the switch map
};

// Every row runs on a fresh session: request the switch, see a second request refused, wait for
// done, then check either the restart in CSLAM or the untouched session, and stop.
TEST(HostSlamMaps, SwitchProtocol) {
    const std::vector<SwitchCase> cases = {
        {"switchToCSlam", Op::SWITCH, Buffer::NONE, 2, true},
        {"save, no buffer", Op::SAVE_SWITCH, Buffer::NONE, 2, true},
        {"save into a buffer", Op::SAVE_SWITCH, Buffer::GOOD, 2, true},
        {"save into a failing buffer", Op::SAVE_SWITCH, Buffer::FAILING, -1, true},
        {"load, no buffer", Op::LOAD_SWITCH, Buffer::NONE, -1, false},
        {"load a map", Op::LOAD_SWITCH, Buffer::GOOD, 2, true},
        {"load corrupt bytes", Op::LOAD_SWITCH, Buffer::CORRUPT, -2, false},
    };
    const Solution map = small_map();
    // Three keyframes and quality 77 set this map apart from the four-keyframe map the session
    // runs on, so the checks can tell which of the two was used.
    Solution other = small_map(3);
    other.map_version.quality = 77;
    const std::string other_bytes = serialize_to_string(other);
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.start_with(map);
        // The same stream is the source for a load and the target for a save, so it starts out
        // filled for the first and empty for the second.
        std::stringstream good(c.op == Op::LOAD_SWITCH ? other_bytes : std::string());
        std::stringbuf bad(corrupt(other_bytes));
        FailingBuffer failing;
        // Stays null for the rows with Buffer::NONE.
        std::streambuf* buffer = nullptr;
        if (c.buffer == Buffer::GOOD) buffer = good.rdbuf();
        if (c.buffer == Buffer::CORRUPT) buffer = &bad;
        if (c.buffer == Buffer::FAILING) buffer = &failing;
        Done done;
        // Filled without a lock and read only after done.wait has returned, so the last progress
        // call has to come before done.
        std::vector<std::pair<int, int>> progress;
        bool scheduled = false;
        if (c.op == Op::SWITCH) scheduled = s.slam.switchToCSlam(done.one(), [](float) {});
        if (c.op == Op::SAVE_SWITCH)
            scheduled = s.slam.saveMapAndSwitchToCslam(buffer, done.two(), {}, [&](int a, int b) { progress.emplace_back(a, b); });
        if (c.op == Op::LOAD_SWITCH) scheduled = s.slam.loadMapAndSwitchToCslam(buffer, done.two(), {});
        ASSERT_TRUE(scheduled);
        // True as soon as the request is accepted, even in the rows whose load will fail later.
        EXPECT_TRUE(s.slam.cslamIsRunning());
        // A second request while the first is pending (or done) is refused.
        Done second;
        EXPECT_FALSE(s.slam.switchToCSlam(second.one(), {}));
        // The null buffer is not what causes this refusal: in the row "load, no buffer" the same
        // argument is accepted and answered through done with -1. Here the false comes from the
        // switch already requested.
        EXPECT_FALSE(s.slam.loadMapAndSwitchToCslam(nullptr, second.two(), {}));

        const auto call = done.wait();
        ASSERT_TRUE(call);
        if (c.op == Op::SWITCH) {
            EXPECT_EQ(call->second, -1000) << "switchToCSlam's done gets one number";
            EXPECT_EQ(call->first, Access::switch_map(s.slam).get_loop_quality());
        } else {
            EXPECT_EQ(call->first, c.status);
            EXPECT_EQ(call->second, Access::switch_map(s.slam).get_loop_quality());
        }
        if (c.op == Op::LOAD_SWITCH) {
            // The 77 set on other has to survive writing, reading and the switch to arrive as
            // done's second number.
            EXPECT_EQ(call->second, c.switches ? 77 : 0);  // without a switch: the empty switch map
        }
        if (c.op == Op::SAVE_SWITCH) {
            ASSERT_FALSE(progress.empty());
            // Holds for all three save rows, including those with no buffer or a failing one: the
            // loop closure runs to its end whether or not the bytes can be stored.
            EXPECT_EQ(progress.back(), std::make_pair(10, 10));
            for (const auto& [step, total] : progress) EXPECT_EQ(total, 10);
        }
        if (c.buffer == Buffer::GOOD && c.op == Op::SAVE_SWITCH) {
            Solution back;
            parse_solution_from_buf(good.rdbuf(), back);
            EXPECT_EQ(back.poses.size(), map.poses.size());
        }
        if (c.switches) {
            // A loaded map has a known size, 3 keyframes. In the other rows the session made the
            // switch map itself, so the expected count is read from it.
            const std::size_t keyframes =
                c.op == Op::LOAD_SWITCH ? other.poses.size() : Access::switch_map(s.slam).poses.size();
            // Without this wait, stop could come before the SLAM thread had picked up the request,
            // and the checks after it would not see the restart.
            ASSERT_TRUE(eventually([&] { return !Access::switch_request(s.slam); }));  // the SLAM thread took it
            EXPECT_TRUE(s.slam.isRunning());
            EXPECT_TRUE(s.slam.cslamIsRunning());
            s.slam.stop();  // joins the SLAM thread, which has restarted on the switch map
            EXPECT_TRUE(Access::config(s.slam).cslam);
            EXPECT_EQ(s.engine_map().poses.size(), keyframes);
        } else {
            EXPECT_FALSE(Access::switch_request(s.slam));
            EXPECT_TRUE(s.slam.isRunning());  // keeps mapping
            // The reference still has the point count of the map the session was started on, so
            // the failed load replaced nothing.
            EXPECT_EQ(Access::reference_point_count(s.slam), static_cast<std::int32_t>(map.p3ds.size()));  // as started
            EXPECT_TRUE(Access::switch_map(s.slam).poses.empty());
        }
        // For the rows that switched this is a second stop, which has to be harmless.
        s.slam.stop();
        EXPECT_FALSE(s.slam.cslamIsRunning());
        // Counted after stop, so a late extra call would be noticed as well.
        EXPECT_EQ(done.calls.size(), 1u);
        EXPECT_TRUE(second.calls.empty());
    }
}

// Without a running session all three requests are turned down by their return value and done is
// never called, unlike a failed load on a running session, which is accepted first and reported
// through done.
TEST(HostSlamMaps, SwitchRefusedWhileNotRunning) {
    Session s;
    Done done;
    EXPECT_FALSE(s.slam.switchToCSlam(done.one(), {}));
    EXPECT_FALSE(s.slam.saveMapAndSwitchToCslam(nullptr, done.two(), {}, {}));
    EXPECT_FALSE(s.slam.loadMapAndSwitchToCslam(nullptr, done.two(), {}));
    EXPECT_FALSE(s.slam.cslamIsRunning());
    EXPECT_TRUE(done.calls.empty());
}

// Neither call needs a start beforehand: on a stopped session both startCslam and shareMap bring
// it up in CSLAM on the given map.
TEST(HostSlamMaps, StartCslamAndShareMapOnAStoppedSession) {
    const Solution map = small_map();
    const std::string bytes = serialize_to_string(const_cast<Solution&>(map));
    {
        Session s;
        std::stringbuf buffer(bytes);
        EXPECT_TRUE(s.slam.startCslam(base(), &buffer, [](float) {}));
        EXPECT_TRUE(s.slam.cslamIsRunning());
        EXPECT_EQ(Access::reference_map_id(s.slam), map.map_version.uuid);
        EXPECT_EQ(Access::reference_holder(s.slam).name(), "startCslam-localizedOnReference");
    }
    {
        Session s;
        EXPECT_FALSE(s.slam.shareMap({}, base(), {}));
        // The holder has this name even though the empty map was just refused.
        EXPECT_EQ(Access::shared_map_localisation_holder(s.slam).name(), "LocalizedOnSharedMap");
        // The same session accepts a good map right after the refusal, so a refused one leaves it
        // usable.
        EXPECT_TRUE(s.slam.shareMap(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), base(), [](float) {}));
        EXPECT_TRUE(s.slam.isRunning());
        EXPECT_TRUE(s.slam.cslamIsRunning());
        EXPECT_EQ(Access::reference_point_count(s.slam), static_cast<std::int32_t>(map.p3ds.size()));
    }
    {
        Session s;
        const std::string bad = corrupt(bytes);
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        EXPECT_FALSE(s.slam.shareMap(std::vector<std::uint8_t>(bad.begin(), bad.end()), base(), {}));
        // Unreadable bytes must leave the session stopped, with neither the running nor the CSLAM
        // mark set.
        EXPECT_FALSE(s.slam.isRunning());
        EXPECT_FALSE(s.slam.cslamIsRunning());
        EXPECT_NE(capture.text().find("HostSlam: cannot read the map to localise on: "), std::string::npos);
    }
}

TEST(HostSlamMaps, ShareMapWhileRunningWithoutEngine) {
    const Solution map = small_map();
    const std::string bytes = serialize_to_string(const_cast<Solution&>(map));
    {
        wq::test::TestSlamDevice device;
        fq::HostSlam no_engine(device);
        // Forces a state that a normal start does not give: marked running, but with no engine.
        // shareMap answers it with an exception instead of false.
        Access::running(no_engine) = true;
        try {
            no_engine.shareMap(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), base(), {});
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler and fails the test through the framework.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "shareMap running !algo");
        }
        // Put back so that the destructor meets a stopped session and not one that claims to run
        // without an engine.
        Access::running(no_engine) = false;
    }
}

TEST(HostSlamMaps, TrySwitchWhileRunning) {
    const Solution map = small_map();
    const std::string bytes = serialize_to_string(const_cast<Solution&>(map));
    Session s;
    s.start_with(small_map(3));
    const std::array<std::uint64_t, 2> before = Access::reference_map_id(s.slam);
    std::stringbuf bad(corrupt(bytes));
    {
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        EXPECT_FALSE(s.slam.trySwitchToMap(&bad, {}));
        EXPECT_FALSE(s.slam.trySwitchToMap(nullptr, {}));
        EXPECT_NE(capture.text().find("Cannot load map"), std::string::npos);
    }
    // Neither refused switch may have touched the reference the session localises on.
    EXPECT_EQ(Access::reference_map_id(s.slam), before);
    // On a running session shareMap adds the map beside the current mapping, so cslamIsRunning
    // stays false below; on a stopped session the same call turns it on.
    s.slam.shareMap(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), base(), {});
    EXPECT_EQ(Access::reference_map_id(s.slam), map.map_version.uuid);
    EXPECT_FALSE(s.slam.cslamIsRunning());  // a second map to localise on, mapping goes on
    s.slam.stopSwitchToMap();
}

// Start, second-map switches at once (against the loop start's front-end reset), a CSLAM switch
// with switches and copies while the SLAM thread replaces its front end, stop: in the thread pass.
TEST(HostSlamMaps, StartSwitchStopCycles) {
    const Solution map = small_map();
    const std::string bytes = serialize_to_string(const_cast<Solution&>(map));
    // One session serves all four cycles, so each stop has to leave it ready for another start.
    Session s;
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        // Starting on 3 keyframes and switching to a map of 4 lets the last check of the cycle
        // tell which map the engine ended up with.
        s.start_with(small_map(3));
        std::stringbuf first(bytes);
        EXPECT_TRUE(s.slam.trySwitchToMap(&first, {}));
        Done done;
        // Lives outside the inner loop, because the result of the load arrives through done and
        // the buffer must last until then.
        std::stringbuf cslam(bytes);
        ASSERT_TRUE(s.slam.loadMapAndSwitchToCslam(&cslam, done.two(), {}));
        for (int k = 0; k < 8; ++k) {
            // A fresh buffer for each request, since reading moves a buffer's position to its end.
            std::stringbuf again(bytes);
            EXPECT_TRUE(s.slam.trySwitchToMap(&again, {}));
            EXPECT_NE(s.slam.getSolution(false), nullptr);
        }
        const auto call = done.wait();
        ASSERT_TRUE(call);
        EXPECT_EQ(call->first, 2);
        ASSERT_TRUE(eventually([&] { return !Access::switch_request(s.slam); }));
        // By now the SLAM thread has taken the CSLAM switch, so this request meets the restarted
        // engine and has to work there too.
        std::stringbuf after(bytes);
        EXPECT_TRUE(s.slam.trySwitchToMap(&after, {}));
        EXPECT_TRUE(s.slam.stopSwitchToMap());
        EXPECT_TRUE(s.slam.isRunning());
        EXPECT_TRUE(s.slam.stop());
        EXPECT_EQ(s.engine_map().poses.size(), map.poses.size());
    }
}

// Keyframe k's observations in both cameras of the builder rig: point p is seen in the first
// n_p keyframes.
Solution map_seen(const std::vector<int>& seen_in, int keyframes) {
    // Indexed by keyframe, then camera. Only camera 0 gets entries, camera 1 keeps empty lists.
    // With seen_in {1, 2, 0} and 2 keyframes, keyframe 0 lists points 0 and 1, keyframe 1 lists
    // point 1, and point 2 is seen nowhere. No entry of seen_in may exceed keyframes, or links is
    // indexed past its end.
    std::vector<std::vector<std::vector<int>>> links(keyframes, std::vector<std::vector<int>>(2));
    for (int p = 0; p < static_cast<int>(seen_in.size()); ++p)
        for (int k = 0; k < seen_in[p]; ++k) links[k][0].push_back(p);
    return wq::test::map_from_links(2, links, static_cast<int>(seen_in.size()));
}

// The cases follow a limit of 3 keyframes, lowered to the number of keyframes when the map has
// fewer. With 4 keyframes and counts 1, 2, 3, 4, points 2 and 3 stay; with 2 keyframes a count of
// 2 is enough.
TEST(HostSlamMaps, MapOutputKeepsPointsSeenInEnoughKeyframes) {
    struct Case {
        int keyframes;
        std::vector<int> seen_in;
        std::vector<int> kept;
    };
    const std::vector<Case> cases = {
        {4, {1, 2, 3, 4}, {2, 3}},  // at least 3
        {2, {1, 2, 0}, {1}},        // at least 2: as many as there are keyframes
        {1, {1, 0}, {0}},
    };
    for (const Case& c : cases) {
        wq::test::TestSlamDevice device;
        fq::HostSlam slam(device);
        std::vector<std::shared_ptr<fq::Map>> got;
        slam.onMap([&](std::shared_ptr<fq::Map> m) { got.push_back(m); });
        Solution map = map_seen(c.seen_in, c.keyframes);
        // The x coordinate is set to the point's index, so the output, which carries only
        // coordinates, still shows which points were kept.
        for (std::size_t i = 0; i < map.p3ds.size(); ++i) map.p3ds[i] = Eigen::Vector3d(double(i), 1, 2);
        Access::try_to_output_map(slam, map);
        // Checked without waiting: called directly like this, the output reaches onMap before the
        // call returns.
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0]->keyframes.size(), static_cast<std::size_t>(c.keyframes));
        for (int k = 0; k < c.keyframes; ++k) {
            EXPECT_DOUBLE_EQ(got[0]->keyframes[k].translation[0], map.poses[k].t.x());
            EXPECT_EQ(got[0]->keyframes[k].rotation, (fq::Array<double, 9>{{1, 0, 0, 0, 1, 0, 0, 0, 1}}));
        }
        ASSERT_EQ(got[0]->points.size(), c.kept.size());
        for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(got[0]->points[i][0], double(c.kept[i]));
    }
    wq::test::TestSlamDevice device;
    fq::HostSlam slam(device);
    int calls = 0;
    // Has to come before onMap is set on the next line, as it covers the session with no receiver.
    Access::try_to_output_map(slam, map_seen({1}, 1));  // no onMap: nothing
    slam.onMap([&](std::shared_ptr<fq::Map>) { ++calls; });
    Access::try_to_output_map(slam, Solution());  // no keyframe: nothing
    EXPECT_EQ(calls, 0);
}

// From counter 90 with period 100 the eleventh result hands the map over; an unchanged newest
// keyframe and a held map lock skip. The per-frame handler runs on the SLAM thread: here it runs
// on the test's, the session stopped and given an engine on the map again.
TEST(HostSlamMaps, MapOutputPacing) {
    Session s;
    s.start_with(small_map());
    s.slam.stop();
    Access::algo(s.slam) = std::make_unique<fq::Algo3>(Access::config(s.slam));
    // Gives the hand-made engine its map; the one from before belonged to the engine that stop
    // ended.
    Access::algo(s.slam)->set_cslam_solution(small_map());
    Access::map_output_counter(s.slam) = 90;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
    std::vector<std::size_t> sizes;
    s.slam.onMap([&](std::shared_ptr<fq::Map> m) {
        // The handler runs on a delivery thread while the test reads the same vectors, so both
        // sides take the mutex.
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        sizes.push_back(m->keyframes.size());
        changed.notify_all();
    });
    // Takes the mutex itself, so it must not be called while the test already holds it.
    const auto deliveries = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return sizes.size();
    };
    for (int i = 0; i < 10; ++i) Access::output_map(s.slam);
    EXPECT_EQ(Access::last_map_output_time(s.slam), -1.0);  // nothing handed over
    Access::output_map(s.slam);
    // The time of the newest keyframe is noted by output_map itself, so it can be checked at once,
    // whereas the delivery to the handler has to be waited for.
    const double newest = s.engine_map().poses.back().time;
    EXPECT_EQ(Access::last_map_output_time(s.slam), newest);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, wq::test::kHangGuard, [&] { return !sizes.empty(); }));
        EXPECT_NE(threads[0], std::this_thread::get_id());
        EXPECT_EQ(sizes[0], s.engine_map().poses.size());
    }
    // Lets the first delivery finish completely, so that the skips below cannot be put down to a
    // worker that is still busy.
    ASSERT_TRUE(eventually([&] { return Access::map_output(s.slam).idle(); }));

    // The counter is pushed well past the period before each of the following calls, so that
    // pacing is not the reason when one of them hands nothing over.
    Access::map_output_counter(s.slam) = 200;
    Access::output_map(s.slam);  // same newest keyframe
    {
        // The lock is held by the very thread that calls output_map, so that call has to give up
        // when it cannot get the lock; waiting for it would hang the test.
        std::lock_guard<std::mutex> lock(Access::block_map_update(s.slam));
        Access::map_output_counter(s.slam) = 300;
        // The new map ends in a later keyframe, which rules out the unchanged keyframe as the
        // cause of this skip and leaves the held lock.
        s.engine_map() = small_map(5);
        Access::output_map(s.slam);  // the map is being changed
    }
    // One check for both skips: neither the repeated keyframe nor the locked map moved the time.
    EXPECT_EQ(Access::last_map_output_time(s.slam), newest);
    Access::map_output_counter(s.slam) = 400;
    Access::output_map(s.slam);
    // With the lock released, the same five-keyframe map goes out, and its last keyframe is later
    // than that of the first map.
    EXPECT_GT(Access::last_map_output_time(s.slam), newest);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, wq::test::kHangGuard, [&] { return sizes.size() >= 2; }));
        EXPECT_EQ(sizes[1], 5u);
    }
    // Fourteen calls of output_map in all, two deliveries: the eleventh and the last.
    EXPECT_EQ(deliveries(), 2u);
}

}  // namespace
