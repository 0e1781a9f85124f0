#include "viewer/src/replay_source.h"

#include "viewer/src/camera_listener.h"
#include "viewer/src/sdk_call.h"

#include <wq/player.h>

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

ReplaySource::ReplaySource(QObject* parent) : QObject(parent) {}

ReplaySource::~ReplaySource() { delete m_dialog; }

void ReplaySource::setListener(CameraListener* listener) {
    m_listener = listener;
    if (m_listener && m_player) {
        m_listener->setExtraDevice(m_player->device());
    }
}

bool ReplaySource::running() const { return m_running; }
QString ReplaySource::message() const { return m_message; }

bool ReplaySource::start(QUrl folder) {
    const QDir dir(folder.isLocalFile() ? folder.toLocalFile() : folder.toString());
    const QString calibration = dir.filePath(QStringLiteral("calibration.bin"));
    const QString imu = dir.filePath(QStringLiteral("imu.bin"));
    const QString images = dir.filePath(QStringLiteral("fisheye_images.bin"));
    const QString keypoints = dir.filePath(QStringLiteral("fisheye_keypoints.bin"));

    // A folder that lacks one of the SDK's files: the session recording of the SLAM library has
    // other names, and both come from the EuRoC converter.
    for (const QString& needed : {calibration, imu, images}) {
        if (QFileInfo::exists(needed)) {
            continue;
        }
        const QString name = QFileInfo(needed).fileName();
        if (QFileInfo::exists(dir.filePath(QStringLiteral("calib_fisheyes.bin")))) {
            setMessage(tr("Cannot replay %1: it holds the SLAM library's session recording but no %2; "
                          "wq-euroc2rec EUROC_DIR OUT_DIR writes both forms into OUT_DIR")
                           .arg(dir.path(), name));
        } else {
            setMessage(tr("Cannot replay %1: there is no %2 (a recording holds calibration.bin, imu.bin and "
                          "fisheye_images.bin; wq-euroc2rec makes one from a EuRoC folder)")
                           .arg(dir.path(), name));
        }
        return false;
    }

    // The player of a replay before stops here; its device object stays in the list, and the new
    // player hands out the same virtual device.
    m_player.reset();
    setRunning(false);

    std::unique_ptr<wq::Player> player;
    try {
        player = std::make_unique<wq::Player>(calibration.toStdString(), imu.toStdString(), images.toStdString(),
                                              QFileInfo::exists(keypoints) ? keypoints.toStdString() : std::string());
    } catch (const std::exception& e) {
        setMessage(QStringLiteral("Cannot replay %1: %2").arg(dir.path(), QString::fromLocal8Bit(e.what())));
        return false;
    }
    const std::shared_ptr<wq::DeviceEx> device = player->device();
    if (!device) {
        setMessage(QStringLiteral("Cannot replay %1: the calibration did not load").arg(dir.path()));
        return false;
    }
    if (viewer::sdkCall("Device::id", [&] { return device->id(); }) != "virtual-sn") {
        setMessage(QStringLiteral("Cannot replay while a USB device is in use; start the viewer with --replay"));
        return false;
    }
    if (!viewer::sdkCall("Player::start", [&] { return player->start(); })) {
        setMessage(QStringLiteral("Cannot replay %1: the IMU recording did not load").arg(dir.path()));
        return false;
    }
    m_player = std::move(player);
    if (m_listener) {
        m_listener->setExtraDevice(device);
    }
    setMessage(QString());
    setRunning(true);
    return true;
}

void ReplaySource::chooseFolder() {
    if (!m_dialog) {
        // A widget dialog has no QObject parent here: it is a window of its own, deleted with the source.
        m_dialog = new QFileDialog(nullptr, tr("Replay recording"));
        m_dialog->setObjectName(QStringLiteral("replayFolderDialog"));
        m_dialog->setFileMode(QFileDialog::Directory);
        m_dialog->setOption(QFileDialog::ShowDirsOnly);
        // selectedFiles() holds the folder selected in the list (typed or clicked) and the folder
        // shown only when nothing is selected; the dialog's directory would be the parent of a
        // folder selected without entering it.
        connect(m_dialog, &QFileDialog::accepted, this, [this] {
            const QStringList chosen = m_dialog->selectedFiles();
            if (!chosen.isEmpty()) {
                start(QUrl::fromLocalFile(chosen.first()));
            }
        });
    }
    m_dialog->open();
}

void ReplaySource::setMessage(const QString& message) {
    if (!message.isEmpty()) {
        qDebug().noquote() << message;
    }
    if (message != m_message) {
        m_message = message;
        emit messageChanged(m_message);
    }
}

void ReplaySource::setRunning(bool running) {
    if (running != m_running) {
        m_running = running;
        emit runningChanged(m_running);
    }
}
