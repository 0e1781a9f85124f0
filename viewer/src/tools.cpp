/*
 * Gives QML thin wrappers over Qt's quaternion, matrix, URL, clipboard and desktop calls, and
 * finds the documentation to open. The search builds an ordered list of candidate paths and
 * returns the first that is a regular file, so the order of insertion is the order of preference.
 */
#include "viewer/src/tools.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

Tools::Tools(QObject* parent) : QObject(parent) {}
Tools::~Tools() = default;

QQuaternion Tools::inverted(QQuaternion q) { return q.inverted(); }

QVector3D Tools::rotatedVector(QQuaternion q, QVector3D v) { return q.rotatedVector(v); }

QMatrix4x4 Tools::apply(QVector3D translation, QQuaternion rotation) {
    QMatrix4x4 m;
    // Each call multiplies on the right, so a point is rotated first and then moved. With a
    // quarter turn about z and a translation of (1,0,0), the point (1,0,0) maps to (1,1,0);
    // swapping the calls would give (0,2,0).
    m.translate(translation);
    m.rotate(rotation);
    return m;
}

QVector3D Tools::mapVector(QMatrix4x4 m, QVector3D v) { return m.map(v); }

QString Tools::filename(QUrl url) { return url.fileName(QUrl::FullyDecoded); }

QString Tools::filepath(QUrl url) { return url.toLocalFile(); }

QString Tools::folder(QUrl url) { return QFileInfo(url.path(QUrl::FullyDecoded)).absoluteDir().absolutePath(); }

QUrl Tools::folderUrl(QUrl url) { return QUrl::fromLocalFile(folder(url)); }

bool Tools::fileExists(QUrl url) { return QFileInfo::exists(url.path(QUrl::FullyDecoded)); }

void Tools::copyToClipboard(QString text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
}

bool Tools::openUrl(QUrl url) {
    const bool opened = QDesktopServices::openUrl(url);
    qDebug() << "Open URL" << url << opened;
    return opened;
}

// The checkout this program was built from, from a unit the build generates.
extern "C" const char* wq_viewer_source_dir();

QUrl Tools::documentationUrl() {
    return documentationUrl(QCoreApplication::applicationDirPath(), QStringLiteral("/usr/share/doc/wqsdk/index.html"),
                            QString::fromUtf8(wq_viewer_source_dir()));
}

QUrl Tools::documentationUrl(const QString& programDir, const QString& systemIndex, const QString& sourceDir) {
    const QDir program(programDir);
    const QString installed = program.filePath(QStringLiteral("../share/doc/wqsdk"));
    QStringList candidates{QDir(installed).filePath(QStringLiteral("index.html")), systemIndex,
                           QDir(installed).filePath(QStringLiteral("README.md"))};
    QString folder = program.absolutePath();
    // Four folders are tried, the program's own and three above it: for /a/b/c/d these are
    // /a/b/c/d, /a/b/c, /a/b and /a.
    for (int up = 0; up <= 3 && !folder.isEmpty(); ++up) {
        candidates << QDir(folder).filePath(QStringLiteral("README.md"));
        const QString parent = QFileInfo(folder).dir().absolutePath();
        // The root is its own parent, so the climb ends there instead of adding the same candidate
        // again.
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    if (!sourceDir.isEmpty()) {
        candidates << QDir(sourceDir).filePath(QStringLiteral("README.md"));
    }
    for (const QString& candidate : candidates) {
        // isFile() also rejects a folder that happens to bear the candidate's name.
        if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) {
            return QUrl::fromLocalFile(QFileInfo(candidate).absoluteFilePath());
        }
    }
    return {};
}

// Pending events are handled before this returns, so their handlers may run in the middle of the
// calling QML code.
void Tools::clearEvents() { QCoreApplication::processEvents(); }
