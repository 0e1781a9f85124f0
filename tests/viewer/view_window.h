// One stream view filling a 640 × 480 window, on a device object given to QML as "testDevice".
#pragma once

#include "viewer/src/viewer_app.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <memory>

// The window of `viewType` (with objectName 'view'), shown and exposed; null, with a failure added,
// when it cannot be made.
inline std::unique_ptr<QQuickWindow> showViewWindow(QQmlEngine& engine, QObject* camera, const QByteArray& viewType) {
    viewer::registerQmlTypes();
    engine.rootContext()->setContextProperty("testDevice", camera);
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.13\nimport QtQuick.Window 2.13\n"
                      "Window { width: 640; height: 480; visible: true; color: 'black'\n  " +
                          viewType + " { objectName: 'view'; anchors.fill: parent; camera: testDevice } }",
                      QUrl("qrc:/view_test.qml"));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    if (!QTest::qWaitForWindowExposed(window.get())) {
        ADD_FAILURE() << viewType.constData() << " window not exposed";
        return nullptr;
    }
    return window;
}
