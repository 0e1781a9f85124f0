// The viewer tests' main: the process steps of start-up, one application object for all tests,
// the failing message handler, then GoogleTest. run_headless.sh gives each run its own display,
// HOME and XDG folders; a run may hold many tests (the fixtures clear what the viewer stores).
#include "tests/viewer/qt_messages.h"
#include "viewer/src/viewer_app.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    viewer::prepareProcess();
    QApplication app(argc, argv);
    viewer::setApplicationIdentity(app);
    wq::test::installFailingMessageHandler();
    // The plain fake devices (fake_device.h) have no on-device SLAM stream, which the device
    // object reports at critical level; devices of the SDK always have one.
    const wq::test::ScopedExpectedWarning noEdge(QStringLiteral("No edge"));
    return RUN_ALL_TESTS();
}
