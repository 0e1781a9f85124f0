// `ReplaySource`: plays a recording folder through the SDK's virtual device, whose device object
// then appears in the device list like a plugged one (QML: context property `replay`). The records
// flow from the moment the device's page turns its first stream on, so that stream shows the first.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class CameraDevice;
class CameraListener;
class QFileDialog;

namespace wq {
class Player;
}

class ReplaySource : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)

public:
    explicit ReplaySource(QObject* parent = nullptr);
    ~ReplaySource() override;

    // The SDK's log level (wq::LogLevel) kept over the player's own, which replays at trace level.
    void setLogLevel(int level) { m_logLevel = level; }

    // The list that shows the replayed device; a replay already running is handed to it.
    void setListener(CameraListener* listener);

    // Loaded, playing or waiting for the page.
    bool running() const;
    // The records are being delivered.
    bool playing() const;
    // Why the last folder cannot be played, or where its replay stopped short (a file cut short
    // is named with the byte offset it ends at); empty otherwise.
    QString message() const;

    // Replays the folder's "calibration.bin", "imu.bin", "fisheye_images.bin" and, when present,
    // "fisheye_keypoints.bin" (without it the page's host SLAM runs the host feature detector). False, with `message` set, when the recording cannot be played or a
    // USB device holds the virtual device's place; a new replay replaces the one before. It plays
    // once the page of the virtual device turns a stream on, at once when a page already has.
    Q_INVOKABLE bool start(QUrl folder);

    // Opens the folder dialog (object name "replayFolderDialog") without blocking; the folder it
    // chooses is replayed: the one selected in its list, or the one shown when none is selected.
    Q_INVOKABLE void chooseFolder();

signals:
    void runningChanged(bool running);
    void playingChanged(bool playing);
    void messageChanged(QString message);

private:
    void setMessage(const QString& message);
    void setRunning(bool running);
    void setPlaying(bool playing);
    // Follows the virtual device's page, whose first stream turned on starts the replay.
    void attachPages();
    // The virtual device's page; null while the list has none.
    CameraDevice* replayPage() const;
    void play();

    CameraListener* m_listener = nullptr;
    QFileDialog* m_dialog = nullptr;
    std::unique_ptr<wq::Player> m_player;
    bool m_running = false;
    bool m_playing = false;
    QString m_folder;  // of the loaded replay
    bool m_pageStreamOn = false;  // a page of the virtual device has turned a stream on
    // The loaded recording holds the device's keypoints; without them the page's host SLAM
    // detects the features itself.
    bool m_withKeypoints = false;
    int m_logLevel = 2;
    int m_generation = 0;  // of the loaded player
    QString m_message;
};
