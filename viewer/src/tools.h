// `Tools`: stateless helpers the QML files call through the context property `tools`: quaternion
// and matrix arithmetic, file URLs, the clipboard and the desktop's URL handler.
#pragma once

#include <QMatrix4x4>
#include <QObject>
#include <QQuaternion>
#include <QString>
#include <QUrl>
#include <QVector3D>

class Tools : public QObject {
    Q_OBJECT

public:
    explicit Tools(QObject* parent = nullptr);
    ~Tools() override;

    Q_INVOKABLE QQuaternion inverted(QQuaternion q);
    Q_INVOKABLE QVector3D rotatedVector(QQuaternion q, QVector3D v);
    // Identity, translated by `translation`, then rotated by `rotation`: T·R.
    Q_INVOKABLE QMatrix4x4 apply(QVector3D translation, QQuaternion rotation);
    // The point v mapped by m, translation and projective division included.
    Q_INVOKABLE QVector3D mapVector(QMatrix4x4 m, QVector3D v);
    Q_INVOKABLE QString filename(QUrl url);
    Q_INVOKABLE QString filepath(QUrl url);
    Q_INVOKABLE QString folder(QUrl url);
    Q_INVOKABLE QUrl folderUrl(QUrl url);
    Q_INVOKABLE bool fileExists(QUrl url);
    Q_INVOKABLE void copyToClipboard(QString text);
    Q_INVOKABLE bool openUrl(QUrl url);
    // The documentation for the window's documentation button (context property
    // `documentationUrl`), looked up beside this program; empty when there is none (the button is
    // then hidden).
    static QUrl documentationUrl();
    // The first that exists of: "share/doc/wqsdk/index.html" installed beside the program (one
    // folder up from `programDir`), `systemIndex`, the "README.md" installed there, a "README.md"
    // in `programDir` or up to three folders above it (a build tree inside its checkout), and the
    // "README.md" of `sourceDir` (the checkout the program was built from, wherever its build
    // folder lies; empty for none); empty for none.
    static QUrl documentationUrl(const QString& programDir, const QString& systemIndex,
                                 const QString& sourceDir = QString());
    Q_INVOKABLE void clearEvents();
};
