// Start-up: the command line through the parser and through the program, the context properties,
// the main page after the opening animation with no device, and the window's glyph caches.
#include "tests/viewer/viewer_fixture.h"
#include "viewer/src/gl_renderer.h"

#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QTimer>

namespace wq::test {
namespace {

struct LevelCase {
    QStringList arguments;
    int level;
    const char* message;  // logged, or null
};

// The console level of -d: each kind of Qt message is written from its own level down.
TEST(CommandLineTest, ConsoleLevelLowersTheMessagesWritten) {
    struct Row {
        int level;
        bool debug, info, warning, critical, fatal;
    };
    const Row rows[] = {
        {0, true, true, true, true, true},    {1, true, true, true, true, true},
        {2, false, true, true, true, true},   {3, false, false, true, true, true},
        {4, false, false, false, true, true}, {5, false, false, false, false, true},
        {6, false, false, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        EXPECT_EQ(viewer::passesLogLevel(QtDebugMsg, row.level), row.debug);
        EXPECT_EQ(viewer::passesLogLevel(QtInfoMsg, row.level), row.info);
        EXPECT_EQ(viewer::passesLogLevel(QtWarningMsg, row.level), row.warning);
        EXPECT_EQ(viewer::passesLogLevel(QtCriticalMsg, row.level), row.critical);
        EXPECT_EQ(viewer::passesLogLevel(QtFatalMsg, row.level), row.fatal);
    }
}

TEST(CommandLineTest, DebugLevels) {
    const LevelCase rows[] = {
        {{"-d", "0"}, 0, nullptr},
        {{"--debug", "6"}, 6, nullptr},
        {{"-d", "3"}, 3, nullptr},
        {{"-d", "7"}, 2, "Invalid debug level: 7"},
        {{"-d", "-1"}, 2, "Invalid debug level: -1"},
        {{"-d", "abc"}, 2, "Invalid debug level: abc"},
        {{}, 2, nullptr},
    };
    for (const LevelCase& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        takeQtMessages();
        viewer::ViewerOptions options;
        options.logLevel = -5;
        QString output;
        ASSERT_EQ(viewer::parseCommandLine(QStringList{"wqsdk-viewer"} + row.arguments, options, output),
                  viewer::ParseResult::Run);
        EXPECT_EQ(options.logLevel, row.level);
        if (row.message) {
            EXPECT_TRUE(takeQtMessages().contains(row.message));
        } else {
            EXPECT_FALSE(sawQtMessage("Invalid debug level"));
        }
    }
}

TEST(CommandLineTest, OptionsHelpAndVersion) {
    viewer::ViewerOptions options;
    QString output;
    ASSERT_EQ(viewer::parseCommandLine({"wqsdk-viewer", "-a", "-c", "--replay", "/tmp/rec"}, options, output),
              viewer::ParseResult::Run);
    EXPECT_TRUE(options.advanced);
    EXPECT_TRUE(options.console);
    EXPECT_EQ(options.replayFolder, "/tmp/rec");
    ASSERT_EQ(viewer::parseCommandLine({"wqsdk-viewer"}, options, output), viewer::ParseResult::Run);
    EXPECT_FALSE(options.advanced);
    EXPECT_FALSE(options.console);

    ASSERT_EQ(viewer::parseCommandLine({"wqsdk-viewer", "--help"}, options, output), viewer::ParseResult::ShowHelp);
    EXPECT_TRUE(output.contains("WQSDK Viewer"));
    EXPECT_TRUE(output.contains(QRegularExpression("\\n\\s+-c\\s+Show console")));
    // The help wraps long descriptions.
    EXPECT_TRUE(output.contains(QRegularExpression(
        "-d, --debug <debug>\\s+Debug level \\[debug=1, info=2, warn=3, err=4, critical=5,\\s+off=6\\]")));
    EXPECT_FALSE(output.contains("advanced"));
    EXPECT_FALSE(output.contains(QRegularExpression("\\s-a[,\\s]")));

    ASSERT_EQ(viewer::parseCommandLine({"wqsdk-viewer", "--version"}, options, output),
              viewer::ParseResult::ShowVersion);
    EXPECT_EQ(output, "WQSDK-Viewer 3.2.0-2-20240826");

    ASSERT_EQ(viewer::parseCommandLine({"wqsdk-viewer", "--bogus"}, options, output), viewer::ParseResult::Error);
    EXPECT_EQ(output, "Unknown option 'bogus'.");
}

// The program itself: what it prints and its exit code.
TEST(CommandLineTest, ProgramPrintsHelpVersionAndErrors) {
    struct Row {
        QStringList arguments;
        int exitCode;
        const char* out;
        const char* err;
    };
    const Row rows[] = {
        {{"--version"}, 0, "WQSDK-Viewer 3.2.0-2-20240826\n", ""},
        {{"--help"}, 0, "Show console", ""},
        {{"--bogus"}, 1, "", "Unknown option 'bogus'."},
        {{"-d"}, 1, "", "Missing value after '-d'."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        QProcess program;
        program.start(WQ_VIEWER_PROGRAM, row.arguments);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), row.exitCode);
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_TRUE(out.contains(row.out)) << out.toStdString();
        EXPECT_TRUE(err.contains(row.err)) << err.toStdString();
    }
}

using StartUpTest = ViewerFixture;

TEST_F(StartUpTest, ContextProperties) {
    viewer::ViewerOptions options = fastOptions();
    options.advanced = true;
    startViewer(options);
    QQmlContext* context = viewer->engine()->rootContext();
    EXPECT_EQ(context->contextProperty("advanced"), QVariant(true));
    EXPECT_EQ(context->contextProperty("version").toString(), "3.2.0-2-20240826");
    EXPECT_EQ(context->contextProperty("wq_sdk_version").toString(), "3.2.0-20240905");
    for (const char* name : {"TranslateController", "tools", "listener", "replay"}) {
        EXPECT_NE(context->contextProperty(name).value<QObject*>(), nullptr) << name;
    }
    // The documentation of a program in the build tree: the checkout's README, whether the build
    // folder lies inside the checkout or elsewhere.
    const QString readme = QFileInfo(QString::fromUtf8(WQ_VIEWER_SOURCE_DIR) + QStringLiteral("/../../README.md")).canonicalFilePath();
    ASSERT_FALSE(readme.isEmpty());
    EXPECT_EQ(QFileInfo(context->contextProperty("documentationUrl").toUrl().toLocalFile()).canonicalFilePath(), readme)
        << context->contextProperty("documentationUrl").toUrl().toString().toStdString();
    stopViewer();
    startViewer(fastOptions());
    EXPECT_EQ(viewer->engine()->rootContext()->contextProperty("advanced"), QVariant(false));
}

// "softwareGl" as the options force it, else from the renderer's name.
TEST_F(StartUpTest, SoftwareGlIsForcedByTheOptionsOrDetected) {
    const struct {
        std::optional<bool> forced;
        bool expected;
    } rows[] = {
        {true, true},
        {false, false},
        {std::nullopt, viewer::isSoftwareRenderer(viewer::currentGlRenderer())},
    };
    for (const auto& row : rows) {
        viewer::ViewerOptions options = fastOptions();
        options.softwareGl = row.forced;
        startViewer(options);
        const QVariant value = viewer->engine()->rootContext()->contextProperty("softwareGl");
        EXPECT_EQ(value.userType(), QMetaType::Bool);
        EXPECT_EQ(value.toBool(), row.expected) << (row.forced ? (*row.forced ? "forced on" : "forced off") : "detected");
        stopViewer();
    }
}

TEST_F(StartUpTest, StartPageThatCannotLoadEndsTheEventLoopWithMinusOne) {
    ScopedExpectedWarning failure("QQmlApplicationEngine failed to load component");
    ScopedExpectedWarning reason("missing_start.qml");
    viewer::ViewerOptions options = fastOptions();
    options.startUrl = QUrl("qrc:/missing_start.qml");
    startViewer(options);
    // A loop that the check does not end stops after 5 s with another code.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), -1);
    EXPECT_GE(failure.seen(), 1);
}

TEST_F(StartUpTest, WithoutDeviceTheMainPageFollowsTheAnimation) {
    startViewer();
    // The animation item goes once the main page exists.
    ASSERT_TRUE(waitFor([this] { return findObject("mainPage") && !findObject("startAnimation"); }, 5000));

    QObject* selector = findObject("deviceSelector");
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(QQmlProperty::read(selector, "displayText").toString(), "Add Source");
    EXPECT_EQ(QQmlProperty::read(selector, "count").toInt(), 0);
    EXPECT_FALSE(QQmlProperty::read(findObject("menuButton"), "enabled").toBool());
    EXPECT_FALSE(QQmlProperty::read(findObject("infoButton"), "enabled").toBool());
    EXPECT_EQ(QQmlProperty::read(findObject("swipeView"), "count").toInt(), 0);
    EXPECT_TRUE(QQmlProperty::read(findObject("emptyStateText"), "visible").toBool());
    EXPECT_EQ(QQmlProperty::read(findObject("emptyStateText"), "text").toString(),
              QString::fromUtf8("No device: plug one in, or replay a recording."));
    EXPECT_TRUE(QQmlProperty::read(findObject("replayButton"), "visible").toBool());

    // The selector's pop-up ends with the replay entry, outside the list of devices.
    QObject* popup = QQmlProperty::read(selector, "popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(popup, "open"));
    ASSERT_TRUE(waitFor([&] { return QQmlProperty::read(popup, "opened").toBool(); }, 2000));
    auto* content = QQmlProperty::read(popup, "contentItem").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    QObject* entry = nullptr;
    for (QQuickItem* item : content->childItems()) {
        if (item->objectName() == "replayEntry") {
            entry = item;
        }
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(content->childItems().last(), entry);
    QMetaObject::invokeMethod(popup, "close");

    // The tool bar's colour, away from its buttons.
    QQuickWindow* w = window();
    ASSERT_NE(w, nullptr);
    spin(100);
    const QImage image = w->grabWindow();
    ASSERT_FALSE(image.isNull());
    const qreal dpr = w->devicePixelRatio();
    EXPECT_EQ(image.pixelColor(static_cast<int>(w->width() / 2 * dpr), static_cast<int>(5 * dpr)).name(),
              QStringLiteral("#3e4d59"));
}

// A glyph that a window's distance-field cache lacks makes the cache grow, copying its texture,
// in the frame that first draws it (about 100 ms under a software rasteriser, frames of every
// stream lost). Once the main page is up, labels in the controls' font and in the application's,
// showing any printable ASCII text as a live number or name would, prepare no glyph: Qt's glyph
// timing log names every preparation.
TEST_F(StartUpTest, TextDrawnOnceTheWindowIsUpFindsItsGlyphsCached) {
    QLoggingCategory::setFilterRules(QStringLiteral("qt.scenegraph.time.glyph.debug=true"));
    struct RestoreRules {
        ~RestoreRules() { QLoggingCategory::setFilterRules(QString()); }
    } restore;
    const auto preparations = [] {
        QStringList found;
        for (const QString& message : takeQtMessages())
            if (message.contains(QLatin1String("glyphs prepared")))
                found.append(message);
        return found;
    };
    startViewer();
    ASSERT_TRUE(waitFor([this] { return findObject("mainPage") && !findObject("startAnimation"); }, 5000));
    spin(300);
    // The log is on and the window draws its text through distance fields.
    ASSERT_FALSE(preparations().isEmpty());

    QString printable;
    for (char c = 33; c < 127; ++c)
        printable.append(QLatin1Char(c));
    QQmlComponent component(viewer->engine());
    component.setData(QStringLiteral("import QtQuick 2.13\nimport QtQuick.Controls 2.13\n"
                                     "Column { property string shown\n"
                                     "Label { text: parent.shown }\nText { text: parent.shown } }")
                          .toUtf8(),
                      QUrl());
    QQuickWindow* w = window();
    ASSERT_NE(w, nullptr);
    std::unique_ptr<QObject> labels(component.createWithInitialProperties({{"shown", printable}}));
    ASSERT_NE(labels, nullptr) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(labels.get());
    item->setParentItem(w->contentItem());
    item->setZ(1000);
    // A grab syncs and renders the scene with the labels before it returns.
    ASSERT_FALSE(w->grabWindow().isNull());
    const QStringList late = preparations();
    EXPECT_TRUE(late.isEmpty()) << late.join('\n').toStdString();
}

}  // namespace
}  // namespace wq::test
