// `ReplaySource`: plays a recording folder through the SDK's virtual device, whose device object
// then appears in the device list like a plugged one (QML: context property `replay`).
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class CameraListener;
class QFileDialog;

namespace wq {
class Player;
}

class ReplaySource : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    explicit ReplaySource(QObject* parent = nullptr);
    ~ReplaySource() override;

    // The list that shows the replayed device; a replay already running is handed to it.
    void setListener(CameraListener* listener);

    bool running() const;
    QString message() const;

    // Replays the folder's "calibration.bin", "imu.bin", "fisheye_images.bin" and, when present,
    // "fisheye_keypoints.bin". False, with `message` set, when the recording cannot be played or a
    // USB device holds the virtual device's place; a new replay replaces the one before.
    Q_INVOKABLE bool start(QUrl folder);

    // Opens the folder dialog (object name "replayFolderDialog") without blocking; the folder it
    // chooses is replayed: the one selected in its list, or the one shown when none is selected.
    Q_INVOKABLE void chooseFolder();

signals:
    void runningChanged(bool running);
    void messageChanged(QString message);

private:
    void setMessage(const QString& message);
    void setRunning(bool running);

    CameraListener* m_listener = nullptr;
    QFileDialog* m_dialog = nullptr;
    std::unique_ptr<wq::Player> m_player;
    bool m_running = false;
    QString m_message;
};
