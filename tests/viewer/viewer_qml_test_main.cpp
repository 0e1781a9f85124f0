// The QML component tests: the viewer's QML types and context properties (no discovery loop), and
// a message handler under which any Qt or QML warning fails the run.
#include "tests/viewer/qt_messages.h"
#include "viewer/src/tools.h"
#include "viewer/src/translate_controller.h"
#include "viewer/src/viewer_app.h"

#include <wq/version.h>

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> g_unexpectedWarnings{0};

void countWarning(const QString&) { g_unexpectedWarnings.fetch_add(1); }

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        viewer::setApplicationIdentity(*qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
        viewer::registerQmlTypes();
        viewer::registerLanguageType();
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        // Qt Test replaces it while a test function runs (CTest fails a QWARN line there); it
        // catches the warnings of loading and of the engine outside them.
        wq::test::installFailingMessageHandler(&countWarning);
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("TranslateController"), TranslateController::instance(engine));
        context->setContextProperty(QStringLiteral("version"), viewer::applicationVersion());
        context->setContextProperty(QStringLiteral("advanced"), false);
        context->setContextProperty(QStringLiteral("wq_sdk_version"), QString::fromStdString(wq::version().toString()));
        context->setContextProperty(QStringLiteral("tools"), new Tools(engine));
    }

    void cleanupTestCase() {
        if (g_unexpectedWarnings.load() > 0) {
            std::fprintf(stderr, "FAIL: %d Qt warnings during the QML tests\n", g_unexpectedWarnings.load());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(viewer_qml, Setup)

#include "viewer_qml_test_main.moc"
