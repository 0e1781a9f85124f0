// The viewer on emulated devices: the USB bus (hot-plug capable) with its HID face and the capture
// fake installed before the first SDK call, on the system clock (the viewer runs in real time);
// the viewer started as the program starts it, torn down before the SDK's device registry.
#pragma once

#include "sdk/core/device_registry.h"
#include "tests/support/emulated_devices.h"
#include "tests/viewer/event_loop.h"
#include "tests/viewer/qt_messages.h"
#include "transport/hid/src/hid_binding.h"
#include "viewer/src/viewer_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace wq::test {

class ViewerFixture : public ::testing::Test {
protected:
    EmulatedUsbBus bus;
    EmulatedHid hid{bus};
    FakeCapture capture;
    ScopedUsbBackend usbScope{bus};
    ScopedHidBackend hidScope{hid};
    ScopedCaptureLayer captureScope{capture};
    std::unique_ptr<viewer::Viewer> viewer;

    void SetUp() override {
        FqSlam::detail::resetHidBindingTable();
        takeQtMessages();
        // Tests of one program share a process and its HOME: each starts with nothing stored, as
        // the viewer does on a fresh account.
        QSettings settings;
        settings.clear();
        settings.sync();
    }

    void TearDown() override {
        stopViewer();
        detail::resetDeviceRegistry();
    }

    // Options for a test: the first tick after 100 ms instead of 6.5 s, the real device query.
    static viewer::ViewerOptions fastOptions() {
        viewer::ViewerOptions options;
        options.firstTickMs = 100;
        return options;
    }

    viewer::Viewer& startViewer(const viewer::ViewerOptions& options = fastOptions()) {
        viewer = viewer::startViewer(*qApp, options);
        return *viewer;
    }

    void stopViewer() {
        viewer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    static bool waitFor(const std::function<bool()>& done, int timeoutMs) { return runEventsUntil(done, timeoutMs); }

    // Runs the event loop for `ms` milliseconds.
    static void spin(int ms) {
        runEventsUntil([] { return false; }, ms);
    }

    // The first object named `name` among the engine's root objects, their QObject children and
    // their visual children; null when there is none.
    QObject* findObject(const QString& name) const {
        if (!viewer || !viewer->engine()) {
            return nullptr;
        }
        for (QObject* root : viewer->engine()->rootObjects()) {
            if (QObject* found = findIn(root, name)) {
                return found;
            }
        }
        return nullptr;
    }

    QQuickWindow* window() const {
        if (!viewer || !viewer->engine() || viewer->engine()->rootObjects().isEmpty()) {
            return nullptr;
        }
        return qobject_cast<QQuickWindow*>(viewer->engine()->rootObjects().first());
    }

    // Plugs an emulated device whose USB serial text and HID uuid are `serial`, on its own port.
    EmulatedUsbBus::DeviceId plug(const std::string& serial, uint32_t features = 0,
                                  const std::string& versionText = "V2.3P5|GRAYFINCH|x|V1.3") {
        return plugTracker(hid, m_nextPort++, serial, features, versionText);
    }

private:
    static QObject* findIn(QObject* object, const QString& name) {
        if (object->objectName() == name) {
            return object;
        }
        for (QObject* child : object->children()) {
            if (QObject* found = findIn(child, name)) {
                return found;
            }
        }
        if (auto* window = qobject_cast<QQuickWindow*>(object)) {
            return findIn(window->contentItem(), name);
        }
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            for (QQuickItem* child : item->childItems()) {
                if (child->parent() != item) {
                    if (QObject* found = findIn(child, name)) {
                        return found;
                    }
                }
            }
        }
        return nullptr;
    }

    uint8_t m_nextPort = 1;
};

}  // namespace wq::test
