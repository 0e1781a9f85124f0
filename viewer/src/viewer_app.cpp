/*
 * Takes the program from its arguments to a running QML window and back to an exit code.
 * `runViewer` sets the order: process settings, application object, identity, command line,
 * message handler, then `startViewer` and the event loop. The parsed `ViewerOptions` carry the
 * choices from the command line into `startViewer`, which builds the replay, the device listener
 * and the tools, and shows them to QML as context properties before the start page loads. The
 * console level is the one value shared with the message handler.
 */
#include "viewer/src/viewer_app.h"

#include "viewer/src/camera_listener.h"
#include "viewer/src/gl_renderer.h"
#include "viewer/src/image_painter.h"
#include "viewer/src/objects_data.h"
#include "viewer/src/orientation_data.h"
#include "viewer/src/point_cloud.h"
#include "viewer/src/point_cloud_color.h"
#include "viewer/src/point_cloud_color_geometry.h"
#include "viewer/src/point_cloud_geometry.h"
#include "viewer/src/replay_source.h"
#include "viewer/src/stereo_data.h"
#include "viewer/src/tof3d_data.h"
#include "viewer/src/tools.h"
#include "viewer/src/trajectory.h"
#include "viewer/src/trajectory_geometry.h"
#include "viewer/src/translate_controller.h"
#include "viewer/src/camera_device.h"
#include "viewer/src/fisheye_data.h"
#include "viewer/src/imu_axis_data.h"

#include <wq/version.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QFont>
#include <QIcon>
#include <QPoint>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSurfaceFormat>
#include <QVector>
#include <QtQml>

#include <atomic>
#include <cstdio>
#include <exception>

// Resources of a static library are registered by hand, from outside any namespace.
static void initViewerResources() {
    Q_INIT_RESOURCE(viewer);
    Q_INIT_RESOURCE(viewer_translations);
    Q_INIT_RESOURCE(slam);
}

namespace viewer {
namespace {

// The version text, joined once before main runs.
const QString kApplicationVersion = QStringLiteral("3.2.0-2") + QStringLiteral("-20240826");

// Atomic because Qt calls the handler on whichever thread logs, and the discovery thread logs too.
std::atomic<int> g_consoleLevel{2};

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (!passesLogLevel(type, g_consoleLevel.load())) {
        return;
    }
    // Held in a variable so that the bytes `constData` points to outlive the print call.
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    // Qt aborts the process once the handler returns from a fatal message, so the text has to be
    // out by then.
    std::fflush(stderr);
}

}  // namespace

void registerQmlTypes() {
    // Makes repeated calls harmless, as when several viewers start in one process. The flag has no
    // lock, so calls belong on one thread.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    qmlRegisterType<ImagePainter>("ImagePainter", 1, 0, "ImagePainter");
    qmlRegisterType<ObjectsData>("ObjectsData", 1, 0, "ObjectsData");
    qmlRegisterType<Tof3dData>("Tof3dData", 1, 0, "Tof3dData");
    qmlRegisterType<StereoData>("StereoData", 1, 0, "StereoData");
    qmlRegisterType<PointCloud>("PointCloud", 1, 0, "PointCloud");
    qmlRegisterType<PointCloudGeometry>("PointCloudGeometry", 1, 0, "PointCloudGeometry");
    qmlRegisterType<PointCloudColor>("PointCloudColor", 1, 0, "PointCloudColor");
    qmlRegisterType<PointCloudColorGeometry>("PointCloudColorGeometry", 1, 0, "PointCloudColorGeometry");
    qmlRegisterType<Trajectory>("Trajectory", 1, 0, "Trajectory");
    qmlRegisterType<TrajectoryGeometry>("TrajectoryGeometry", 1, 0, "TrajectoryGeometry");

    // Registered under the written name, a type can be found by string, which queued connections
    // need for their arguments.
    qRegisterMetaType<ImageData*>("ImageData*");
    qRegisterMetaType<ImuData*>("ImuData*");
    qRegisterMetaType<ImuAxisData*>("ImuAxisData*");
    qRegisterMetaType<StereoData*>("StereoData*");
    qRegisterMetaType<FisheyeData*>("FisheyeData*");
    qRegisterMetaType<RgbData*>("RgbData*");
    qRegisterMetaType<RgbdData*>("RgbdData*");
    qRegisterMetaType<TofData*>("TofData*");
    qRegisterMetaType<TofIrData*>("TofIrData*");
    qRegisterMetaType<SgbmData*>("SgbmData*");
    qRegisterMetaType<SlamData*>("SlamData*");
    qRegisterMetaType<PositionData*>("PositionData*");
    qRegisterMetaType<OrientationData*>("OrientationData*");
    qRegisterMetaType<ObjectsData*>("ObjectsData*");
    qRegisterMetaType<PlanesData*>("PlanesData*");
    qRegisterMetaType<MapData*>("MapData*");
    qRegisterMetaType<Tof3dData*>("Tof3dData*");
    qRegisterMetaType<PointCloud*>("PointCloud*");
    qRegisterMetaType<PointCloudColor*>("PointCloudColor*");
    qRegisterMetaType<CameraDevice*>("CameraDevice*");
    qRegisterMetaType<QVector<QPoint>>("QVector<QPoint>");
    qRegisterMetaType<QList<QObject*>>("QList<QObject*>");
    qRegisterMetaType<QMatrix3x3>("QMatrix3x3");
    qRegisterMetaType<ImagePainter::ImageType>("ImagePainter::ImageType");
}

void registerLanguageType() {
    // QML can read the enumeration's values through this name, for example Language.Japanese as 2,
    // while trying to create the object reports the given text.
    qmlRegisterUncreatableType<TranslateController>("Nembra.Translate", 1, 0, "Language",
                                                    QStringLiteral("can not create TranslateController"));
}

QString applicationVersion() { return kApplicationVersion; }

// Prints nothing and never exits, leaving both to the caller. `options` is written only on the way
// to `Run`; the other results leave it as it was passed in.
ParseResult parseCommandLine(const QStringList& arguments, ViewerOptions& options, QString& output) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("WQSDK Viewer"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption console(QStringLiteral("c"), QCoreApplication::translate("main", "Show console"));
    const QCommandLineOption debug(
        QStringList{QStringLiteral("d"), QStringLiteral("debug")},
        QCoreApplication::translate("main", "Debug level [debug=1, info=2, warn=3, err=4, critical=5, off=6]"),
        QStringLiteral("debug"));
    QCommandLineOption advanced(QStringList{QStringLiteral("a"), QStringLiteral("advanced")},
                                QCoreApplication::translate("main", "advanced"));
    // Left out of the help text but parsed like the other options.
    advanced.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption replay(QStringLiteral("replay"),
                                    QCoreApplication::translate("main", "Replay the recording in folder DIR"),
                                    QStringLiteral("DIR"));
    parser.addOption(console);
    parser.addOption(debug);
    parser.addOption(advanced);
    parser.addOption(replay);

    // `parse` only reports a failure, where `process` would print the error and end the program
    // itself.
    if (!parser.parse(arguments)) {
        output = parser.errorText();
        return ParseResult::Error;
    }
    // Tested before the version, so a command line with both gives the help.
    if (parser.isSet(help)) {
        output = parser.helpText();
        return ParseResult::ShowHelp;
    }
    if (parser.isSet(version)) {
        // Reads the names set on the application, so `setApplicationIdentity` has to run first;
        // the text is then "WQSDK-Viewer 3.2.0-2-20240826".
        output = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
        return ParseResult::ShowVersion;
    }
    options.console = parser.isSet(console);
    // Set before the option is looked at, so that a rejected value leaves 2: "-d 7" and "-d abc"
    // both keep it, while "-d 4" gives 4.
    options.logLevel = 2;
    if (parser.isSet(debug)) {
        const QString text = parser.value(debug);
        bool ok = false;
        const int level = text.toInt(&ok, 10);
        if (!ok || level < 0 || level > 6) {
            // In `runViewer` this comes before the message handler is installed, so Qt's own
            // handler gets the message, whatever the level.
            qDebug().noquote() << "Invalid debug level: " + text;
        } else {
            options.logLevel = level;
        }
    }
    options.advanced = parser.isSet(advanced);
    // Empty when the option is absent, which `startViewer` takes as no replay.
    options.replayFolder = parser.value(replay);
    return ParseResult::Run;
}

// Has to run before the application object exists, since Qt reads the scaling attribute while
// constructing it.
void prepareProcess() {
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    QSurfaceFormat format;
    // One buffer swap per two screen refreshes: at most 30 frames a second on a 60 Hz display.
    format.setSwapInterval(2);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
}

void setApplicationIdentity(QGuiApplication& app) {
    QCoreApplication::setOrganizationName(QStringLiteral("Nembra"));
    QCoreApplication::setApplicationName(QStringLiteral("WQSDK-Viewer"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("WQSDK Viewer"));
    QCoreApplication::setApplicationVersion(kApplicationVersion);
    // Comes before the icon, whose ":/" path is looked up in the registered resources.
    initViewerResources();
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/images/nembra_ico")));
    // Asked for by name; fontconfig substitutes a family the system has.
    QFont font(QStringLiteral("Calibri"));
    font.setWeight(75);
    app.setFont(font);
}

// Ranks the message type and compares it with the level: at 3 a warning (3) passes and an info
// message (2) does not. Levels 0 and 1 let everything through, 5 and 6 only fatal messages.
bool passesLogLevel(QtMsgType type, int level) {
    int rank = 1;
    switch (type) {
    case QtDebugMsg: rank = 1; break;
    case QtInfoMsg: rank = 2; break;
    case QtWarningMsg: rank = 3; break;
    case QtCriticalMsg: rank = 4; break;
    case QtFatalMsg: return true;
    }
    return rank >= level;
}

void installMessageHandler(int level) {
    // Stored before the handler goes in, so that its first message is already filtered by this
    // level.
    g_consoleLevel = level;
    qInstallMessageHandler(messageHandler);
}

// The engine goes first because its QML refers to the other three through context properties. The
// replay goes before the listener it was given in `startViewer`.
Viewer::~Viewer() {
    m_engine.reset();
    delete m_replay;
    delete m_listener;
    delete m_tools;
}

std::unique_ptr<Viewer> startViewer(QApplication& app, const ViewerOptions& options) {
    // Repeated for callers that skip `setApplicationIdentity`; the default start page is itself a
    // resource.
    initViewerResources();
    const QString sdkVersion = QString::fromStdString(wq::version().toString());
    qDebug().noquote() << "WQSDK" << sdkVersion;
    qDebug().noquote() << "Viewer" << kApplicationVersion;

    // The types must be known before the engine loads a page that imports them.
    registerQmlTypes();

    auto viewer = std::unique_ptr<Viewer>(new Viewer);
    // A replay is built before discovery starts, so that the player gets the virtual device.
    viewer->m_replay = new ReplaySource(&app);
    viewer->m_replay->setLogLevel(options.logLevel);
    if (!options.replayFolder.isEmpty()) {
        viewer->m_replay->start(QUrl::fromLocalFile(options.replayFolder));
    }
    viewer->m_listener = new CameraListener(&app, options.logLevel,
                                            options.deviceQuery ? options.deviceQuery : sdkDeviceQuery(),
                                            options.firstTickMs);
    // Handed over afterwards because the listener does not exist yet when the replay is built.
    viewer->m_replay->setListener(viewer->m_listener);

    registerLanguageType();

    viewer->m_engine = std::make_unique<QQmlApplicationEngine>();
    QQmlApplicationEngine* engine = viewer->m_engine.get();
    // One controller serves the whole process, so a second viewer gets the same one, and its
    // engine is adopted only if the earlier engine is gone.
    TranslateController* translator = TranslateController::instance(engine);
    viewer->m_tools = new Tools(&app);
    // All properties are set before `load`, since the start page's bindings look the names up as
    // it is created.
    QQmlContext* context = engine->rootContext();
    context->setContextProperty(QStringLiteral("TranslateController"), translator);
    context->setContextProperty(QStringLiteral("version"), kApplicationVersion);
    context->setContextProperty(QStringLiteral("advanced"), options.advanced);
    context->setContextProperty(QStringLiteral("wq_sdk_version"), sdkVersion);
    context->setContextProperty(QStringLiteral("tools"), viewer->m_tools);
    context->setContextProperty(QStringLiteral("documentationUrl"), Tools::documentationUrl());
    context->setContextProperty(QStringLiteral("listener"), viewer->m_listener);
    context->setContextProperty(QStringLiteral("replay"), viewer->m_replay);
    // Tests whether the option is set, not its value, so an explicit false is kept and the
    // renderer is asked only when it is empty.
    const bool softwareGl = options.softwareGl ? *options.softwareGl : isSoftwareRenderer(currentGlRenderer());
    context->setContextProperty(QStringLiteral("softwareGl"), softwareGl);

    const QUrl url = options.startUrl;
    // Connected before `load`, which can create the page at once. Queued, because `exit` has no
    // effect until the event loop runs; a direct call would be lost and the program would go on
    // without a window.
    QObject::connect(
        engine, &QQmlApplicationEngine::objectCreated, &app,
        [url](QObject* object, const QUrl& objectUrl) {
            // A null object marks a failed load; the address check limits the exit to the start
            // page.
            if (!object && url == objectUrl) {
                QCoreApplication::exit(-1);
            }
        },
        Qt::QueuedConnection);
    engine->load(url);
    return viewer;
}

int runViewer(int argc, char** argv) {
    try {
        prepareProcess();
        QApplication app(argc, argv);
        setApplicationIdentity(app);
        ViewerOptions options;
        QString output;
        switch (parseCommandLine(QCoreApplication::arguments(), options, output)) {
        case ParseResult::ShowHelp:
        case ParseResult::ShowVersion:
            std::fprintf(stdout, "%s\n", qPrintable(output));
            return 0;
        case ParseResult::Error:
            std::fprintf(stderr, "%s\n", qPrintable(output));
            return 1;
        case ParseResult::Run:
            break;
        }
        // With -c the handler is not installed, and the level then does not filter Qt's messages.
        if (!options.console) {
            installMessageHandler(options.logLevel);
        }
        // Declared after `app`, so it is destroyed first, while the application object still
        // exists.
        const std::unique_ptr<Viewer> viewer = startViewer(app, options);
        return app.exec();
    } catch (const std::exception& e) {
        // Unwinding has already destroyed the viewer and the application here, so the text goes
        // straight to standard error.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace viewer
