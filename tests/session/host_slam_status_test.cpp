// The host session's status thread and report: its consumers, its 2 s pass, the report's parts
// (VO rows from the step timings, callbacks, the latest frame's summary, the surface lines).
#include "slam_api/src/slam_host_mode/host_slam.h"

#include "slam/frame/timing_table.h"
#include "slam/map/map_file.h"
#include "slam/map/solution.h"
#include "tests/session/host_slam_access.h"
#include "tests/support/hang_guard.h"
#include "tests/support/map_builder.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_slam_device.h"
#include "tests/support/thread_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Access = fq::HostSlamTestAccess;

// Filter kind 1 instead of the default 0, whose filter is a service with a thread of its own.
fq::SlamConfiguration base() {
    fq::SlamConfiguration c;
    c.filterType = 1;
    return c;
}

// Stands in for the status thread's timed wait: each pass waits for one permit from the test
// (or for the end), and records the period it was asked to wait.
struct Stepper {
    // Guards the four data members below. The status thread and the test wait on the same
    // condition variable, so every change is announced with notify_all: notify_one could wake the
    // wrong side.
    std::mutex mutex;
    std::condition_variable changed;
    // A count and not a flag, so a permit given while the thread is still busy with a pass is kept
    // for its next wait.
    int permits = 0;
    // Once set it stays set: from then on the wait returns at once, with or without a permit.
    bool ending = false;
    std::vector<std::chrono::milliseconds> periods;
    std::vector<std::string> reports;

    void install(fq::HostSlam& slam) {
        // The hook keeps a pointer to this stepper, and has to be in place before start() launches
        // the thread that calls it.
        Access::status_wait(slam) = [this](std::chrono::milliseconds period) {
            std::unique_lock<std::mutex> lock(mutex);
            // Recorded before blocking, so a new entry in periods tells the test that the thread
            // has arrived at its wait.
            periods.push_back(period);
            changed.notify_all();
            changed.wait(lock, [this] { return permits > 0 || ending; });
            // After end() the wait can return with no permit left; the count then stays at 0
            // instead of going negative.
            if (permits > 0) --permits;
        };
    }
    void report(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(text);
        changed.notify_all();
    }
    // One pass: its report arrives and the thread waits again.
    bool step() {
        // Both counts are taken under the lock before the permit is given, so the pass cannot slip
        // in between. With 1 report and 2 waits so far, the step is done at 2 reports and 3 waits.
        std::unique_lock<std::mutex> lock(mutex);
        const std::size_t n = reports.size(), waits = periods.size();
        ++permits;
        changed.notify_all();
        // The report alone would not do: the thread must also be back in its wait, so that the
        // next step starts from a parked thread. The result is false when the hang guard runs out
        // first.
        return changed.wait_for(lock, wq::test::kHangGuard,
                                [&] { return reports.size() > n && periods.size() > waits; });
    }
    // Has to come before the session's stop(): a status thread parked in the hook cannot leave it
    // without a permit or this flag.
    void end() {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
        changed.notify_all();
    }
    // Call this before the first step(). If the thread had not parked yet, step() would count 0
    // waits and take the first arrival for the return after the report.
    bool wait_first_pass() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, wq::test::kHangGuard, [&] { return !periods.empty(); });
    }
};

// The device is declared before the session that refers to it, so it is built first and destroyed
// last. The calibration arrives after the session's construction but before start(), which refuses
// a device without one.
struct Session {
    Session() { device.set_fisheyes(wq::test::session_calibration()); }
    wq::test::TestSlamDevice device;
    fq::HostSlam slam{device};
};

TEST(HostSlamStatus, AStatusCallbackAloneGetsAReportEvery2Seconds) {
    Session s;
    Stepper stepper;
    stepper.install(s.slam);
    s.slam.onLogStatus([&](std::string text) { stepper.report(text); }, 0.25);
    ASSERT_TRUE(s.slam.start(base()));
    ASSERT_TRUE(stepper.wait_first_pass());
    std::string logged;
    {
        // The capture opens once the thread is parked and spans three full passes, so a report
        // written to the log in these passes would be caught.
        wq::test::SlamConsoleCapture capture(fq::log::INFO);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(stepper.step()) << "pass " << i;
        logged = capture.text();
    }
    // Lets the parked thread out of the hook, so that stop() can end it.
    stepper.end();
    s.slam.stop();
    EXPECT_EQ(logged.find("Callbacks status"), std::string::npos) << "logStatus is off: nothing logged";
    // Three steps leave at least four waits: the first arrival and one return after each step.
    ASSERT_GE(stepper.periods.size(), 4u);
    // The 0.25 given with the callback does not shorten the wait; each recorded period is 2000 ms.
    for (const auto& p : stepper.periods) EXPECT_EQ(p, std::chrono::milliseconds(2000));
    ASSERT_GE(stepper.reports.size(), 3u);
    const std::string& report = stepper.reports[1];
    EXPECT_NE(report.find("| VO processing status |"), std::string::npos);
    EXPECT_NE(report.find("fq::SlamAlgo::onLogStatus"), std::string::npos) << report;
    // The row has two independent words, the switch and the state: the surface tests get "OFF
    // Running" from the same row once the object runs.
    EXPECT_NE(report.find(" Surface recons      OFF Stopped\n"), std::string::npos) << report;
    EXPECT_NE(report.find(" Enable mesh old     OFF\n"), std::string::npos) << report;
}

// Here logStatus is itself the consumer, with no callback registered. The stepper therefore
// receives no report, and step(), which waits for one, cannot be used.
TEST(HostSlamStatus, WithLogStatusTheReportIsLogged) {
    // The process id keeps test processes that run side by side out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("wq_status_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Session s;
    Stepper stepper;
    stepper.install(s.slam);
    fq::SlamConfiguration c = base();
    c.logStatus = true;
    // The trailing slash makes the prefix name the folder itself; the log file is looked for
    // inside it below.
    c.pathPrefix = folder.string() + "/";
    std::string logged;
    {
        wq::test::SlamConsoleCapture capture(fq::log::INFO);
        ASSERT_TRUE(s.slam.start(c));
        ASSERT_TRUE(stepper.wait_first_pass());
        {
            std::lock_guard<std::mutex> lock(stepper.mutex);
            // One permit by hand, in place of step().
            ++stepper.permits;
            stepper.changed.notify_all();
        }
        std::unique_lock<std::mutex> lock(stepper.mutex);
        // The second arrival at the wait shows that the first pass is over, its log output
        // included.
        ASSERT_TRUE(stepper.changed.wait_for(lock, wq::test::kHangGuard, [&] { return stepper.periods.size() >= 2; }));
        // end() locks the same mutex, which is not recursive, and the status thread needs it to
        // leave the hook.
        lock.unlock();
        stepper.end();
        s.slam.stop();
        logged = capture.text();
    }
    EXPECT_NE(logged.find("| Callbacks status |"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder / ("fqslam_log_imu_" + std::to_string(s.slam.id()) + ".txt")));
    std::filesystem::remove_all(folder);
}

TEST(HostSlamStatus, NoConsumerNoStatusLoop) {
    Session s;
    Stepper stepper;
    stepper.install(s.slam);
    ASSERT_TRUE(s.slam.start(base()));
    // The status thread sees no consumer and ends; a callback registered after that is too late for
    // this run. (Registered before the thread's first look, it would be served.)
    EXPECT_TRUE(wq::test::threadEnded("wq_slam_status")) << "the status thread ended without a consumer";
    s.slam.onLogStatus([&](std::string text) { stepper.report(text); }, 2.0);
    stepper.end();  // a loop that did start ends with the session instead of waiting for a step
    s.slam.stop();
    // Stronger than the check on the reports: a loop parked in the hook would have recorded a
    // period without having reported anything.
    EXPECT_TRUE(stepper.periods.empty());
    EXPECT_TRUE(stepper.reports.empty());
}

// A CSLAM switch ends the SLAM loop and starts it again on the switch map: the status thread
// serves both loops. Its pass is let through while the switch ends the first loop.
TEST(HostSlamStatus, ReportsGoOnAcrossACslamSwitch) {
    wq::test::MapBuilderOptions options;
    options.keyframes = 3;
    options.points = 120;
    Solution map = wq::test::build_map(options);
    // The switch gets a pointer to this buffer, so it is declared outside the call and stays alive
    // to the end of the test.
    std::stringbuf buffer(serialize_to_string(map));
    Session s;
    Stepper stepper;
    stepper.install(s.slam);
    s.slam.onLogStatus([&](std::string text) { stepper.report(text); }, 2.0);
    ASSERT_TRUE(s.slam.start(base()));
    ASSERT_TRUE(stepper.wait_first_pass());
    std::mutex mutex;
    std::condition_variable changed;
    // 0 stands for "not called yet"; the wait below ends when the callback stores another value.
    int status = 0;
    // The callback holds up its caller until a status pass has reported, which places that pass in
    // the middle of the switch. It uses the stepper's mutex and the test's own one after the
    // other, not nested.
    ASSERT_TRUE(s.slam.loadMapAndSwitchToCslam(&buffer, [&](int done, int) {
        {
            std::unique_lock<std::mutex> lock(stepper.mutex);
            const std::size_t n = stepper.reports.size();
            ++stepper.permits;
            stepper.changed.notify_all();
            stepper.changed.wait_for(lock, wq::test::kHangGuard, [&] { return stepper.reports.size() > n; });
        }
        std::lock_guard<std::mutex> lock(mutex);
        status = done;
        changed.notify_all();
    }, {}));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, wq::test::kHangGuard, [&] { return status != 0; }));
    }
    EXPECT_EQ(status, 2);
    // The request may still be pending when the callback has run, so its end is polled for before
    // the CSLAM state is read.
    ASSERT_TRUE(wq::test::eventually([&] { return !Access::switch_request(s.slam); }));
    EXPECT_TRUE(s.slam.cslamIsRunning());
    // Passes after the switch show that the thread outlived the first loop.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(stepper.step()) << "pass " << i << " after the switch";
    stepper.end();
    s.slam.stop();
    EXPECT_TRUE(wq::test::threadEnded("wq_slam_status"));
}

// Builds the report on the calling thread. The tests that use it need neither a started session
// nor a stepper.
std::string report_of(fq::HostSlam& slam) {
    std::ostringstream os;
    Access::build_status_report(slam, os);
    return os.str();
}

// Clears the four surface switches, so that a case sets the ones it is about and does not depend
// on the defaults.
void no_surface(Config& c) {
    c.surface_enable_reconstruction = false;
    c.surface_enable_planes = false;
    c.surface_enable_instant_reconstruction = false;
    c.surface_enable_instant_planes = false;
}

// The VO rows come from the step timings; the plane and mesh rows only with their switches on.
// The host report never has a HostMapping row.
TEST(HostSlamStatus, VoRowsFromTheStepTimings) {
    struct Case {
        // The name under which the step is timed; it can differ from the label of its row.
        const char* step;
        const char* row;
        std::function<void(Config&)> switches;
        bool shown;
    };
    const auto none = [](Config&) {};
    const std::vector<Case> cases = {
        {"PROCESS-FRAME", "|    Fisheye", none, true},
        {"PROCESS-IMU", "|        IMU", none, true},
        {"PROCESS-ToF", "|        ToF", none, true},
        {"PROCESS-RGB", "|        RGB", none, true},
        {"HostMapping", "HostMapping", none, false},
        {"PROCESS-Old-Stereo-Plane", "Fsh-Planes", none, false},
        {"PROCESS-Old-Stereo-Plane", "Fsh-Planes", [](Config& c) { c.enable_plan_stereo = true; }, true},
        {"ASYNC-Old-ToF-Plane", "ToF-Planes", [](Config& c) { c.enable_plan_tof = true; }, true},
        {"PROCESS-Mesh-ToF", "Mesh-ToF", [](Config& c) { no_surface(c); c.surface_use_fisheyes = true; }, false},
        {"PROCESS-Mesh-ToF", "Mesh-ToF",
         [](Config& c) {
             // One surface switch together with surface_use_fisheyes brings the Mesh-ToF row; the
             // case above, with the four switches off, has none.
             no_surface(c);
             c.surface_enable_reconstruction = true;
             c.surface_use_fisheyes = true;
         },
         true},
        {"PROCESS-Mesh-FSH", "Mesh-FSH",
         [](Config& c) {
             // The opposite value of surface_use_fisheyes goes with the Mesh-FSH row, and instant
             // planes are enough as the surface switch.
             no_surface(c);
             c.surface_enable_instant_planes = true;
             c.surface_use_fisheyes = false;
         },
         true},
        {"PROCESS-Mesh-FSH", "Mesh-FSH",
         [](Config& c) {
             // A surface switch is on here as well, yet with surface_use_fisheyes set the Mesh-FSH
             // timing gets no row.
             c.surface_enable_planes = true;
             c.surface_use_fisheyes = true;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        wq::test::TestSlamDevice device;
        fq::HostSlam slam(device);
        // No SLAM thread runs, so the configuration can be changed directly.
        c.switches(Access::config(slam));
        Access::output(slam, w::ProxyOutput());  // publishes the switches, as after each frame
        for (int i = 0; i < 3; ++i) {
            Access::timings(slam).tic(c.step);
            Access::timings(slam).toc(c.step);
        }
        const std::string text = report_of(slam);
        const std::size_t at = text.find(c.row);
        EXPECT_EQ(at != std::string::npos, c.shown) << text;
        if (c.shown) {
            // Three tics, on the row after the label.
            EXPECT_EQ(text.substr(at + std::string(c.row).size(), 12), std::string(11, ' ') + "3");
        }
    }
}

TEST(HostSlamStatus, TheReportTakesTheLatestFrameSummaryOnce) {
    wq::test::TestSlamDevice device;
    fq::HostSlam slam(device);
    Access::configuration(slam).logStatus = true;
    ResultLoc r;
    w::ProxyOutput out;
    out.status = "Localized";
    out.result = &r;
    Access::output(slam, out);
    out.status = "Lost";
    // Takes the place of the first summary, as no report was built in between; "Lost" is what
    // remains to be printed.
    Access::output(slam, out);
    const std::string first = report_of(slam);
    EXPECT_NE(first.find("| SLAM status= Lost\n"), std::string::npos);
    EXPECT_EQ(first.find("| SLAM status= Localized\n"), std::string::npos);
    EXPECT_EQ(report_of(slam).find("| SLAM status="), std::string::npos);  // no frame since
}

TEST(HostSlamStatus, CallbacksOfTheReport) {
    wq::test::TestSlamDevice device;
    fq::HostSlam slam(device);
    slam.onMap([](std::shared_ptr<fq::Map>) {});
    slam.onPose([](std::shared_ptr<fq::Pose>) {}, fq::Pose::FromLyapunov);
    slam.onTofPlanes([](std::shared_ptr<const std::vector<fq::Plane>>) {});
    const std::string text = report_of(slam);
    // The closing bar is part of the search, so a longer name that merely starts the same does not
    // match.
    const std::size_t map = text.find("fq::SlamAlgo::onMap|");
    const std::size_t planes = text.find("fq::HostSlam::onTofPlanes|");
    const std::size_t lyapunov = text.find("fq::SlamAlgo::onPose:FromLyapunov|");
    EXPECT_NE(map, std::string::npos) << text;
    EXPECT_NE(planes, std::string::npos) << text;
    EXPECT_NE(lyapunov, std::string::npos) << text;
    // The rows do not follow the order of registration: the pose callback was registered before
    // the planes but is listed after them.
    EXPECT_LT(map, planes);
    EXPECT_LT(planes, lyapunov);
    EXPECT_EQ(text.find("getPose"), std::string::npos);  // never called: not listed
    EXPECT_NE(text.find("inf"), std::string::npos);      // never called: infinite since last call
}

}  // namespace
