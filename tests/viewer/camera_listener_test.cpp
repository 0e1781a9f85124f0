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
#include <QTimer>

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

// The discovery loop on the emulated bus with the SDK's own device query. The list's ticks are the
// test's own (its tick timer is stopped); what the query answered and when the worker began its
// next query are counted, so nothing is measured against the wall clock.
#include "tests/support/hang_guard.h"
#include "tests/viewer/viewer_fixture.h"

#include <wq/sdk.h>

#include <sstream>
#include <string>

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

// The SDK's device query, watched: the number of queries begun, the first query that answered
// with the serial number and the first that answered without it after that (−1: none). A map has
// reached the GUI thread's queue once the query after it has begun: the worker hands each answer
// over before it asks again. The first answers are kept: a device that stays answers every later
// query too, which begins and answers within a poll of this test, so the newest answer is almost
// never followed by a begun query when the test looks.
class WatchedQuery {
public:
    explicit WatchedQuery(std::string serial) : m_serial(std::move(serial)) {}

    viewer::DeviceQuery query() {
        return [this, sdk = viewer::sdkDeviceQuery()](bool* stop) {
            const int call = m_begun.fetch_add(1);
            viewer::DeviceMap map = sdk(stop);
            int none = -1;
            if (map.count(m_serial) != 0)
                m_firstWith.compare_exchange_strong(none, call);
            else if (m_firstWith.load() >= 0)
                m_firstWithout.compare_exchange_strong(none, call);
            return map;
        };
    }
    // An answer with the serial number, or one without it after one with it, has been handed to
    // the GUI thread.
    bool handedOver(bool with) const {
        const int call = (with ? m_firstWith : m_firstWithout).load();
        return call >= 0 && m_begun.load() > call + 1;
    }

private:
    std::string m_serial;
    std::atomic<int> m_begun{0};
    std::atomic<int> m_firstWith{-1};
    std::atomic<int> m_firstWithout{-1};
};

class DiscoveryTest : public ViewerFixture {
protected:
    int pageCount() const {
        QObject* swipe = findObject("swipeView");
        return swipe ? swipe->property("count").toInt() : -1;
    }
    // Delivers what the worker handed over, then ticks once.
    void tick() {
        QCoreApplication::processEvents();
        viewer->listener()->listen();
        QCoreApplication::processEvents();
    }
};

TEST_F(DiscoveryTest, PluggedDeviceGetsAPageAtTheNextTickAndGoesOnceTheQueryAnswersWithoutIt) {
    WatchedQuery watched("SN-PLUG");
    viewer::ViewerOptions options = fastOptions();
    options.deviceQuery = watched.query();
    startViewer(options);
    for (QTimer* timer : viewer->listener()->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
        timer->stop();
    }
    ASSERT_TRUE(waitFor([this] { return findObject("mainPage") != nullptr; }, 5000));
    CerrCapture cerr;
    const auto id = plug("SN-PLUG");
    ASSERT_TRUE(waitFor([&] { return watched.handedOver(true); }, 10000));
    QCoreApplication::processEvents();
    // The answer alone shows nothing; the next tick does.
    EXPECT_EQ(pageCount(), 0);
    tick();
    ASSERT_TRUE(waitFor([&] { return pageCount() == 1; }, 5000));
    EXPECT_NE(cerr.text().find("New camera in viewer: SN-PLUG\n"), std::string::npos) << cerr.text();
    EXPECT_EQ(viewer->listener()->cameras().size(), 1);

    // Unplugged and alone, the device stays while the stored answer holds it: the SDK's query now
    // waits for a device until its time-out, then answers without it.
    bus.unplug(id);
    tick();
    EXPECT_EQ(pageCount(), 1);
    ASSERT_TRUE(waitFor([&] { return watched.handedOver(false); }, 30000));
    tick();
    EXPECT_TRUE(waitFor([&] { return pageCount() == 0; }, 5000));
    EXPECT_NE(cerr.text().find("Camera SN-PLUG will be removed from viewer\n"), std::string::npos);
    EXPECT_TRUE(viewer->listener()->cameras().isEmpty());
    stopViewer();  // before `watched`, which the running query writes to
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

// Closing sets the running query's stop flag and waits for the query to return: a query that ends
// only on that flag (or, should the flag never come, after the hang guard) sees it.
TEST_F(DiscoveryTest, ClosingEndsTheRunningQueryThroughItsStopFlag) {
    std::atomic<bool> running{false}, stopped{false};
    viewer::ViewerOptions options = fastOptions();
    options.deviceQuery = [&](bool* stop) {
        running = true;
        stopped = eventually([stop] { return std::atomic_ref<bool>(*stop).load(); });
        return viewer::DeviceMap{};
    };
    startViewer(options);
    ASSERT_TRUE(waitFor([&] { return running.load(); }, 5000));
    stopViewer();
    EXPECT_TRUE(stopped.load());
}

}  // namespace
}  // namespace wq::test
