// Start-up of the viewer: process preparation, the command line, the QML registrations and the
// engine with its context properties; `runViewer` is the whole program, `startViewer` the part
// that tests run on their own application object.
#pragma once

#include "viewer/src/device_map.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QApplication;
class QGuiApplication;
class QQmlApplicationEngine;
class CameraListener;
class ReplaySource;
class Tools;

namespace viewer {

// "3.2.0-2-20240826".
QString applicationVersion();

struct ViewerOptions {
    bool console = false;   // -c: Qt's own message handler stays
    int logLevel = 2;       // -d: wq::LogLevel, 0 trace .. 6 off
    bool advanced = false;  // -a
    QString replayFolder;   // --replay DIR
    // Not on the command line: the first tick of the device list and the device query.
    int firstTickMs = 6500;
    DeviceQuery deviceQuery;  // empty: wq::getDevices
    // Whether the 3-D scenes draw for a software rasteriser; empty: from the GL renderer's name.
    std::optional<bool> softwareGl;
    QUrl startUrl = QUrl(QStringLiteral("qrc:/start.qml"));
};

enum class ParseResult { Run, ShowHelp, ShowVersion, Error };

// Parses `arguments` (program name first). For ShowHelp, ShowVersion and Error, `output` holds the
// text to print (help and version to standard output, the error to standard error).
ParseResult parseCommandLine(const QStringList& arguments, ViewerOptions& options, QString& output);

// Steps before the application object: no QML disk cache, swap interval 2, high-DPI scaling.
void prepareProcess();
// Organisation and application names, version, icon and font.
void setApplicationIdentity(QGuiApplication& app);
// Sends every Qt message, without prefix, to standard error.
void installMessageHandler(int level);
// Whether the message handler writes a message of `type` at the console level `level` (the
// numbering of wq::LogLevel: debug messages from 1, info from 2, warnings from 3, critical from 4;
// fatal ones always).
bool passesLogLevel(QtMsgType type, int level);

// The eight creatable QML types (module URI = type name, 1.0) and the meta-types of the classes.
void registerQmlTypes();
// The uncreatable type Language of "Nembra.Translate" 1.0, for TranslateController's enumeration.
void registerLanguageType();

// The running viewer: destroying it tears down the engine first, then the discovery loop.
class Viewer {
public:
    ~Viewer();
    QQmlApplicationEngine* engine() const { return m_engine.get(); }
    CameraListener* listener() const { return m_listener; }
    ReplaySource* replay() const { return m_replay; }
    Tools* tools() const { return m_tools; }

private:
    friend std::unique_ptr<Viewer> startViewer(QApplication& app, const ViewerOptions& options);
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    CameraListener* m_listener = nullptr;
    ReplaySource* m_replay = nullptr;
    Tools* m_tools = nullptr;
};

// Registers the QML types, starts discovery (and the replay of --replay), builds the engine with its
// context properties ("softwareGl": the renderer is a software rasteriser) and loads the start
// page. The event loop ends with -1 when the start page cannot be created.
std::unique_ptr<Viewer> startViewer(QApplication& app, const ViewerOptions& options);

// The program: returns the exit code; 1 after an escaped exception.
int runViewer(int argc, char** argv);

}  // namespace viewer
