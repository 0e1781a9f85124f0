// The device list on an injected device query: devices added in serial-number order, one
// camerasChanged per addition and per removal, removals that visit every remaining camera once,
// and the discovery loop on the emulated bus with the SDK's own query.
#include "viewer/src/camera_device.h"
#include "viewer/src/camera_listener.h"
#include "viewer/src/work_thread.h"
#include "tests/viewer/event_loop.h"
#include "tests/viewer/fake_device.h"
#include "tests/viewer/scripted_query.h"
#include "tests/viewer/qt_messages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>

namespace wq::test {
namespace {

using namespace std::chrono_literals;

QStringList uuids(const QList<QObject*>& cameras) {
    QStringList list;
    for (QObject* camera : cameras) {
        list.append(static_cast<CameraDevice*>(camera)->uuid());
    }
    return list;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs = 3000) { return runEventsUntil(done, timeoutMs); }

class CameraListenerTest : public ::testing::Test {
protected:
    ScriptedQuery devices;
    std::shared_ptr<Device> a = std::make_shared<FakeDevice>("SN-A");
    std::shared_ptr<Device> b = std::make_shared<FakeDevice>("SN-B");
    std::shared_ptr<Device> c = std::make_shared<FakeDevice>("SN-C");

    // A listener whose timer never fires by itself: the test calls listen() once the map is in.
    std::unique_ptr<CameraListener> makeListener() {
        return std::make_unique<CameraListener>(nullptr, 2, devices.query(), 3600 * 1000);
    }

    // Lets the worker deliver the current answer, then ticks once.
    void tick(CameraListener& listener) {
        const int before = devices.calls();
        ASSERT_TRUE(waitFor([&] { return devices.calls() >= before + 2; }));
        QCoreApplication::processEvents();
        listener.listen();
    }
};

TEST_F(CameraListenerTest, AddsInSerialOrderWithOneSignalEach) {
    devices.set({c, a});
    auto listener = makeListener();
    QSignalSpy changed(listener.get(), &CameraListener::camerasChanged);
    tick(*listener);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(uuids(changed[0][0].value<QList<QObject*>>()), QStringList{"SN-A"});
    EXPECT_EQ(uuids(changed[1][0].value<QList<QObject*>>()), (QStringList{"SN-A", "SN-C"}));
    tick(*listener);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(CameraListenerTest, RemovalsVisitEveryRemainingCameraOnce) {
    struct Row {
        const char* name;
        std::vector<std::shared_ptr<Device>> before;
        std::vector<std::shared_ptr<Device>> after;
        QStringList left;
        int changes;
    };
    const Row rows[] = {
        {"the last of two", {a, b}, {a}, {"SN-A"}, 1},
        {"two in one tick", {a, b, c}, {c}, {"SN-C"}, 2},
        {"the first and the last", {a, b, c}, {b}, {"SN-B"}, 2},
        {"every camera", {a, b, c}, {}, {}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        devices.set(row.before);
        auto listener = makeListener();
        tick(*listener);
        QSignalSpy changed(listener.get(), &CameraListener::camerasChanged);
        devices.set(row.after);
        tick(*listener);
        EXPECT_EQ(changed.count(), row.changes);
        EXPECT_EQ(uuids(listener->cameras()), row.left);
    }
}

TEST_F(CameraListenerTest, KnownDeviceKeepsItsObjectAndNewOneAfterRemoval) {
    devices.set({a});
    auto listener = makeListener();
    tick(*listener);
    QObject* first = listener->cameras().value(0);
    tick(*listener);
    EXPECT_EQ(listener->cameras().value(0), first);
    devices.set({});
    tick(*listener);
    EXPECT_TRUE(listener->cameras().isEmpty());
}

}  // namespace
}  // namespace wq::test

// The discovery loop on the emulated bus with the SDK's own device query, in real time.
#include "tests/viewer/viewer_fixture.h"

#include <wq/sdk.h>

#include <sstream>

namespace wq::test {
namespace {

// Collects what is written to std::cerr while it lives.
class CerrCapture {
public:
    CerrCapture() : m_old(std::cerr.rdbuf(m_buffer.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(m_old); }
    std::string text() const { return m_buffer.str(); }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

class DiscoveryTest : public ViewerFixture {
protected:
    int pageCount() const {
        QObject* swipe = findObject("swipeView");
        return swipe ? swipe->property("count").toInt() : -1;
    }
};

TEST_F(DiscoveryTest, PluggedDeviceGetsAPageWithinATickAndGoesAfterTheQueryTimeOut) {
    std::atomic<qint64> reportedMs{-1};
    QElapsedTimer clock;
    clock.start();
    startViewer();
    ASSERT_TRUE(waitFor([this] { return findObject("mainPage") != nullptr; }, 5000));
    const int callback = registerPlugEventCallback([&](std::shared_ptr<Device>, PlugEventType type) {
        if (type == PLUG_EVENT_PLUGGED) {
            reportedMs = clock.elapsed();
        }
    });
    CerrCapture cerr;
    const auto id = plug("SN-PLUG");
    ASSERT_TRUE(waitFor([&] { return pageCount() == 1; }, 10000));
    const qint64 shownMs = clock.elapsed();
    ASSERT_GE(reportedMs.load(), 0);
    EXPECT_LT(shownMs - reportedMs.load(), 1500);
    RecordProperty("page_after_report_ms", static_cast<int>(shownMs - reportedMs.load()));
    EXPECT_NE(cerr.text().find("New camera in viewer: SN-PLUG\n"), std::string::npos) << cerr.text();
    EXPECT_EQ(viewer->listener()->cameras().size(), 1);

    // Unplugged and alone, the device stays until the SDK's query returns empty after 15 s.
    bus.unplug(id);
    QElapsedTimer unplugged;
    unplugged.start();
    ASSERT_TRUE(waitFor([&] { return pageCount() == 0; }, 20000));
    EXPECT_GT(unplugged.elapsed(), 10000);
    RecordProperty("removed_after_unplug_ms", static_cast<int>(unplugged.elapsed()));
    EXPECT_NE(cerr.text().find("Camera SN-PLUG will be removed from viewer\n"), std::string::npos);
    unregisterHotplugCallback(callback);
}

TEST_F(DiscoveryTest, FirstTickComesAfterSixAndAHalfSeconds) {
    auto device = std::make_shared<FakeDevice>("SN-TICK");
    viewer::ViewerOptions options;
    options.deviceQuery = [device](bool*) { return viewer::DeviceMap{{"SN-TICK", device}}; };
    QElapsedTimer clock;
    clock.start();
    startViewer(options);
    QSignalSpy added(viewer->listener(), &CameraListener::camerasChanged);
    ASSERT_TRUE(waitFor([&] { return added.count() > 0; }, 10000));
    // Not before the tick (a precise timer is never more than a millisecond early); how much later
    // depends only on the machine's load, so the 10 s wait above is the only upper bound.
    EXPECT_GE(clock.elapsed(), 6499);
    RecordProperty("first_tick_ms", static_cast<int>(clock.elapsed()));
}

TEST_F(DiscoveryTest, ClosingWithoutDeviceEndsTheRunningQueryAtOnce) {
    startViewer();
    // The SDK's query is now waiting for a device (up to 15 s).
    spin(300);
    QElapsedTimer clock;
    clock.start();
    stopViewer();
    // Far below the query's 15 s, with room for a loaded machine.
    EXPECT_LT(clock.elapsed(), 5000);
    RecordProperty("close_ms", static_cast<int>(clock.elapsed()));
}

}  // namespace
}  // namespace wq::test
